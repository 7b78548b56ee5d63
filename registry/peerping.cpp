// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "peerping.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <climits>

void PeerPing::ping(QDBusConnection bus, const QString &connection, int timeoutMs, const Done &done)
{
    // At the root path, as the shipped policy allows it: libdbus, GDBus,
    // sd-bus and Qt D-Bus answer Peer at any path.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        connection, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping"));
    // INT_MAX is libdbus's DBUS_TIMEOUT_INFINITE. A Ping's time running out
    // is told apart from any answer: it comes from libdbus, not from the
    // caller, and proves nothing.
    QDBusPendingCallWatcher *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(ping, timeoutMs < 0 ? INT_MAX : timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [connection, done](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                done(outcome(reply, connection),
                     reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
            });
}

PeerPing::Outcome PeerPing::outcome(const QDBusMessage &reply, const QString &connection)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Proof;
    if (reply.type() != QDBusMessage::ErrorMessage)
        return NoProof;
    if (!connection.isEmpty() && reply.service() == connection)
        return Proof;
    if (reply.service().isEmpty() &&
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        return Lapsed;
    return NoProof;
}
