// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_BUSCONNECTION_H
#define CAPABILITY_COMMON_BUSCONNECTION_H

#include <QDBusConnection>
#include <QString>

// The session or the system bus, opened so that its messages are handled in
// the order in which they arrive from the first one on.
//
// QDBusConnection::sessionBus() and systemBus(), first asked for in the main
// thread, hold back every message that comes before the main thread's event
// loop runs, and let them go from that loop's first pass. Qt D-Bus then
// handles first whatever libdbus has read meanwhile and only after it the
// messages it held (QDBusConnectionPrivate::doDispatch, in Qt 5.15 and 6.4
// alike), so that a program that makes blocking calls before its loop runs
// sees, for example, the changes 985 to 999 before 980 to 984. A connection
// of the program's own, by name, holds nothing back, as one to an address
// does.
namespace BusConnection {

inline QDBusConnection openStandardBus(QDBusConnection::BusType type, const QString &name)
{
    return QDBusConnection::connectToBus(type, name);
}

} // namespace BusConnection

#endif // CAPABILITY_COMMON_BUSCONNECTION_H
