// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "bus.h"

#include "../common/busconnection.h"
#include "terminaltext.h"

QDBusConnection openBus(BusKind kind, const QByteArray &address)
{
    switch (kind) {
    case SystemBus:
        return BusConnection::openStandardBus(QDBusConnection::SystemBus, QStringLiteral("bus"));
    case SessionBus:
        return BusConnection::openStandardBus(QDBusConnection::SessionBus, QStringLiteral("bus"));
    case AddressedBus:
        break;
    }
    return QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("bus"));
}

QString busDescription(BusKind kind, const QByteArray &address)
{
    switch (kind) {
    case SystemBus:
        return QStringLiteral("system bus");
    case SessionBus:
        return QStringLiteral("session bus");
    case AddressedBus:
        break;
    }
    return QStringLiteral("bus at ") + shortened(QString::fromUtf8(address));
}
