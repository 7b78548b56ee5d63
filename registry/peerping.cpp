// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "peerping.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <climits>

void PeerPing::ping(QDBusConnection bus, const QString &connection, const Done &done)
{
    // At the root path, as the shipped policy allows it: libdbus, GDBus,
    // sd-bus and Qt D-Bus answer Peer at any path.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        connection, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping"));
    // INT_MAX is libdbus's DBUS_TIMEOUT_INFINITE: a timeout here would come
    // from libdbus, not from the caller, and prove nothing.
    QDBusPendingCallWatcher *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(ping, INT_MAX), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [connection, done](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                done(isProof(reply, connection),
                     reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
            });
}

bool PeerPing::isProof(const QDBusMessage &reply, const QString &connection)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return reply.type() == QDBusMessage::ErrorMessage && !connection.isEmpty() &&
           reply.service() == connection;
}
