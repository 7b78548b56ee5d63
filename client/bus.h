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

// Whether the session bus named by ADDRESS (DBUS_SESSION_BUS_ADDRESS, empty
// when it is not set) is the one of the user's login: RUNTIME_DIR/bus, as
// systemd and pam start it for a login and libdbus finds it when the
// variable is not set (RUNTIME_DIR is XDG_RUNTIME_DIR, or /run/user/UID
// without it). A bus that a script or a test started has an address of its
// own.
bool isLoginSessionBus(const QByteArray &address, const QByteArray &runtimeDir, uint uid);

#endif // CAPABILITY_CLIENT_BUS_H
