// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_PEERPING_H
#define CAPABILITY_REGISTRY_PEERPING_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

/**
 * The registry's org.freedesktop.DBus.Peer.Ping of a caller's connection,
 * whose answer shows that the caller read everything the registry sent it
 * before (ReplyCredit).
 */
class PeerPing : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// What @p done is told: whether the answer is proof, and if not why.
    typedef std::function<void(bool proof, const QString &why)> Done;

    /// Pings @p connection on @p bus, with no time limit: a caller that
    /// never answers keeps its Ping, bounded by ReplyCredit, until it leaves.
    void ping(QDBusConnection bus, const QString &connection, const Done &done);

    /// Whether @p reply to a Ping of @p connection shows that it read: an
    /// answer, or an error that the connection itself sent. An error from
    /// the bus (its policy, its limits, a caller that left) or from libdbus
    /// here shows nothing.
    static bool isProof(const QDBusMessage &reply, const QString &connection);
};

#endif // CAPABILITY_REGISTRY_PEERPING_H
