// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_DBUSCAST_P_H
#define CAPABILITY_DBUSCAST_P_H

#include "qtcompat_p.h"

#include <QDBusArgument>
#include <QMap>
#include <QMultiMap>
#include <QVariant>

namespace CapabilityPrivate {

typedef QMap<QString, Capability> CapabilityMap;
// A received dictionary may hold a key twice. A Qt 6 QMap keeps only one of
// the two; a QMultiMap, in both majors, keeps both and puts the one read last
// first, as Qt 5's own reading of a QMap does.
typedef QMultiMap<QString, Capability> ReceivedCapabilityMap;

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

// Reads an a{s(si)} dictionary that is known to be one, as the public map
// operators do once they have checked it.
inline ReceivedCapabilityMap readKnownCapabilityMap(const QDBusArgument &argument)
{
    ReceivedCapabilityMap map;
    CapabilityDBus::readKnownMap(argument, map);
    return map;
}

// Qt 5 registers the map's converter to its iterable form at the first
// request of the map's id, after looking whether one is there already: two
// threads that make that first request at once can both register it, and the
// second prints "Type conversion already registered". Every request of the
// library goes through here, so the first is made once, under thread-safe
// static initialisation, and every other finds the id cached.
inline int capabilityMapTypeId()
{
    static const int id = qMetaTypeId<CapabilityMap>();
    return id;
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
    // A copy: its first read, beginStructure(), detaches it from the
    // caller's variant, which keeps its place.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (CapabilityDBus::holdsCapability(argument))
        return readKnownCapability(argument);
    return Capability();
}

/// The capability map that a variant holding a D-Bus argument carries:
/// anything but a received a{s(si)} gives an empty map.
inline ReceivedCapabilityMap receivedCapabilityMap(const QVariant &value)
{
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (CapabilityDBus::holdsCapabilityMap(argument))
        return readKnownCapabilityMap(argument);
    return ReceivedCapabilityMap();
}

} // namespace CapabilityPrivate

#endif // CAPABILITY_DBUSCAST_P_H
