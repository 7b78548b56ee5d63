// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_CALLGATE_H
#define CAPABILITY_REGISTRY_CALLGATE_H

#include "change.h"

#include <QDBusConnection>
#include <QString>

/**
 * The gate in front of Qt D-Bus: every call that reaches the registry's
 * connection is looked at as libdbus read it, before Qt D-Bus takes its
 * arguments apart (which it does for every call, in its own filter, before
 * the registry sees any), and one that the registry would refuse anyway is
 * refused there (CallRules): a call that carries Unix file descriptors, one
 * of a signature that no method takes, and one whose strings are beyond what
 * its method can take. Such a call is freed at once, its descriptors closed,
 * and Qt D-Bus gets a bare call of the same caller and serial instead, at a
 * path under refusedPath, which RegistryObject answers with the refusal
 * through the one way out, counted like any reply.
 *
 * It rests on Qt D-Bus adding its filter to libdbus through the dynamic
 * linker; see callgate.cpp. install() checks that, and the registry does not
 * serve when it does not hold.
 */
class CallGate
{
public:
    /// Where the bare calls are handed on; no object of the registry's.
    static constexpr char refusedPath[] = "/org/example/CapabilityRegistry/refused/";

    /// Puts the gate in front of Qt D-Bus's filter for @p bus; on failure
    /// returns why, and the registry must not serve.
    static QString install(const QDBusConnection &bus);

    /// The refusal of the call that the gate handed on at @p path, once;
    /// nothing for a path that the gate did not give.
    static Refusal takeRefusal(const QString &path);
};

#endif // CAPABILITY_REGISTRY_CALLGATE_H
