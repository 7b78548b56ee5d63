// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_BUS_H
#define CAPABILITY_CLIENT_BUS_H

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

// Which bus the client talks on.
enum BusKind { SessionBus, SystemBus, AddressedBus };

// Connects to the bus of KIND; ADDRESS is --address's.
QDBusConnection openBus(BusKind kind, const QByteArray &address);

// "session bus", "system bus", or "bus at ADDRESS", for messages.
QString busDescription(BusKind kind, const QByteArray &address);

#endif // CAPABILITY_CLIENT_BUS_H
