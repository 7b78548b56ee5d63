// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_CALLRULES_H
#define CAPABILITY_REGISTRY_CALLRULES_H

#include "change.h"

#include <QString>

/**
 * Which calls the registry serves, from their header alone, and how it
 * refuses the others: what RegistryObject answers, and what the gate in
 * front of Qt D-Bus (CallGate) refuses before Qt D-Bus takes a call apart.
 *
 * A call of a signature that no method takes is refused from its header;
 * one of a method's signature whose strings are beyond what the method can
 * take is refused from the strings' sizes and starts, which the gate reads
 * without copying them.
 */
namespace CallRules {

enum Method {
    Refused,
    GetAll,
    Get,
    Set,
    Remove,
    Introspect,
    PropertiesGetAll,
    PropertiesGet,
    PropertiesSet,
};

struct Header
{
    QString path;
    QString interface;
    QString member;
    QString signature;
};

/// What @p header asks for; Refused with @p refusal set when the registry
/// serves no such call.
Method method(const Header &header, Refusal *refusal);

/// A string of a call as the gate sees it: its size in bytes of UTF-8 and
/// its start, enough to show it.
struct Text
{
    qint64 bytes = 0;
    QString start;
};

/// The longest string that @p method may take as its first argument (the
/// key, or the interface) and as its second (the name, or the property), in
/// bytes of UTF-8, for the call to be served at all.
qint64 maxFirstBytes(Method method);
qint64 maxSecondBytes(Method method);

/**
 * Why a call of @p method with strings beyond those bounds, or a
 * Properties.Set, which the registry never takes, is refused: what the
 * registry would answer had it read the whole call.
 */
Refusal beyond(Method method, const Header &header, const Text &first, const Text &second);

/// Why a call that carries Unix file descriptors is refused: the registry
/// takes none.
Refusal withUnixFds();

/// What the registry answers to Properties calls from their strings.
Refusal propertiesRefusal(Method method, const QString &path, const QString &interface,
                          const QString &property);

} // namespace CallRules

#endif // CAPABILITY_REGISTRY_CALLRULES_H
