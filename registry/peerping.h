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

    /// How a Ping ended.
    enum Outcome {
        Proof,  ///< the connection answered: it read what came before
        Lapsed, ///< no answer came within the Ping's time
        NoProof ///< an error that shows nothing: the bus refused or lost it
    };

    /// What @p done is told: how the Ping ended, and if not in proof why.
    typedef std::function<void(Outcome outcome, const QString &why)> Done;

    /// Pings @p connection on @p bus, for @p timeoutMs, or with no time limit
    /// where it is negative: a caller that never answers then keeps its
    /// Ping, bounded by ReplyCredit, until it leaves.
    void ping(QDBusConnection bus, const QString &connection, int timeoutMs, const Done &done);

    /// What @p reply to a Ping of @p connection shows: an answer, or an
    /// error that the connection itself sent, shows that it read; libdbus's
    /// own NoReply, which has no sender, that the Ping's time ran out. Any
    /// other error, from the bus (its policy, its limits, a caller that
    /// left), shows nothing.
    static Outcome outcome(const QDBusMessage &reply, const QString &connection);
};

#endif // CAPABILITY_REGISTRY_PEERPING_H
