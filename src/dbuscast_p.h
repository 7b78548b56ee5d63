// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_DBUSCAST_P_H
#define CAPABILITY_DBUSCAST_P_H

#include "qtcompat_p.h"

#include <QDBusArgument>
#include <QLatin1String>
#include <QMap>
#include <QMultiMap>
#include <QVariant>

namespace CapabilityPrivate {

typedef QMap<QString, Capability> CapabilityMap;
// A received dictionary may hold a key twice. A Qt 6 QMap keeps only one of
// the two; a QMultiMap, in both majors, keeps both and puts the one read last
// first, as Qt 5's own reading of a QMap does.
typedef QMultiMap<QString, Capability> ReceivedCapabilityMap;

const char capabilitySignature[] = "(si)";
const char capabilityMapSignature[] = "a{s(si)}";

// Qt D-Bus extracts blindly: reading an argument of another shape can abort
// inside libdbus or crash. Everything the library reads is checked first.
inline bool hasSignature(const QDBusArgument &argument, const char *signature)
{
    return argument.currentSignature() == QLatin1String(signature);
}

// An argument still being written has a signature too, but reading it only
// gives warnings and zeroes: it is no value to read. Its current type,
// unlike any read, is reported without a warning.
inline bool isReadable(const QDBusArgument &argument)
{
    return argument.currentType() != QDBusArgument::UnknownType;
}

// Reads a (si) structure that is known to be one: no signature lookup.
inline Capability readKnownCapability(const QDBusArgument &argument)
{
    QString name;
    int state = Capability::UNKNOWN;
    argument.beginStructure();
    argument >> name >> state;
    argument.endStructure();
    Capability capability;
    capability.setName(name);
    capability.setState(state);
    return capability;
}

// Reads an a{s(si)} dictionary that is known to be one. Its signature fixes
// the shape of every entry, so none is looked up again. The entries go in as
// Qt D-Bus's own reading of a map puts them.
inline ReceivedCapabilityMap readKnownCapabilityMap(const QDBusArgument &argument)
{
    ReceivedCapabilityMap map;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        argument.beginMapEntry();
        argument >> key;
        const Capability capability = readKnownCapability(argument);
        argument.endMapEntry();
        map.insert(key, capability);
    }
    argument.endMap();
    return map;
}

/**
 * qdbus_cast<Capability>() for a variant that may hold an undecoded D-Bus
 * argument, made safe: an argument that is not a (si) structure received is
 * treated like a variant of another type and gives a default capability.
 */
inline Capability capabilityFromVariant(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return qvariant_cast<Capability>(value);
    // A copy, so that reading it leaves the caller's variant where it was.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (isReadable(argument) && hasSignature(argument, capabilitySignature))
        return readKnownCapability(argument);
    return Capability();
}

/// The capability map that a variant holding a D-Bus argument carries:
/// anything but a received a{s(si)} gives an empty map.
inline ReceivedCapabilityMap receivedCapabilityMap(const QVariant &value)
{
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (isReadable(argument) && hasSignature(argument, capabilityMapSignature))
        return readKnownCapabilityMap(argument);
    return ReceivedCapabilityMap();
}

} // namespace CapabilityPrivate

#endif // CAPABILITY_DBUSCAST_P_H
