// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "capability.h"

#include "dbuscast_p.h"

#include <QDBusMetaType>

#include <utility>

// The values are in the class; these definitions make the constants the
// library's exported read-only data, as clients built before them expect.
const int Capability::UNKNOWN;
const int Capability::AVAILABLE;
const int Capability::UNAVAILABLE;
const int Capability::TEMPORARY_UNAVAILABLE;

QString Capability::getName() const
{
    return name;
}

void Capability::setName(QString newName)
{
    name = std::move(newName);
}

int Capability::getState() const
{
    return state;
}

void Capability::setState(int newState)
{
    state = newState;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Capability &capability)
{
    argument.beginStructure();
    argument << capability.getName() << capability.getState();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Capability &capability)
{
    QString name;
    int state = Capability::UNKNOWN;
    // Nothing is read of an argument still being written, nor of another
    // shape, which is stepped over without moving any other copy of it.
    if (CapabilityDBus::holdsCapability(argument)) {
        argument.beginStructure();
        argument >> name >> state;
        argument.endStructure();
    } else {
        CapabilityDBus::skipElement(argument);
    }
    capability.setName(name);
    capability.setState(state);
    return argument;
}

namespace {

// Qt D-Bus works a type's signature out at its first request and caches it,
// but two threads that make that first request at once can each store their
// own copy, and one of them is left returning freed text. The first
// registration therefore fills the cache while other first callers wait.
bool cacheSignatures()
{
    CapabilityPrivate::dbusSignature(qMetaTypeId<Capability>());
    CapabilityPrivate::dbusSignature(qMetaTypeId<QMap<QString, Capability>>());
    return true;
}

} // namespace

void registerDBusCapability()
{
    qRegisterMetaType<Capability>("Capability");
    qDBusRegisterMetaType<Capability>();
    CapabilityPrivate::capabilityMapTypeId();
    qDBusRegisterMetaType<QMap<QString, Capability>>();
    static const bool signaturesCached = cacheSignatures();
    Q_UNUSED(signaturesCached);
    // Once: Qt 5 warns of a comparator or debug operator registered twice.
    static const bool operatorsRegistered = CapabilityPrivate::registerValueOperators();
    Q_UNUSED(operatorsRegistered);
}
