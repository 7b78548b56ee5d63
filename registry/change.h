// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_CHANGE_H
#define CAPABILITY_REGISTRY_CHANGE_H

#include <capability.h>

#include <QDBusMessage>
#include <QMap>
#include <QString>

typedef QMap<QString, Capability> CapabilityMap;

/// A whole registry and what it counts towards RegistryLimits::maxStateBytes.
struct RegistryState
{
    CapabilityMap map;
    qint64 bytes = 0;
    /// What its entries take in the state file (StateFormat::entryBytes()).
    qint64 fileBytes = 0;
};

/**
 * A Set or Remove on its way: checked, batched, saved, and then answered,
 * always through BackPressure::answer(), which also releases its call.
 */
struct Change
{
    QString key;
    Capability capability;
    bool removed;
    QDBusMessage call; // the call that brought it, which waits for the outcome
    // Measured once: a name may be 64 KiB, and a flood sends many.
    qint64 keyBytes;
    qint64 nameBytes;

    qint64 bytes() const { return keyBytes + nameBytes; }
    /// Who sent it: the bus's unique name of its caller.
    QString sender() const { return call.service(); }
};

/// Why a change or a call is refused: a D-Bus error name and its text.
struct Refusal
{
    QString error;
    QString text;

    bool isEmpty() const { return error.isEmpty(); }
};

#endif // CAPABILITY_REGISTRY_CHANGE_H
