// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REPLYCREDIT_H
#define CAPABILITY_REGISTRY_REPLYCREDIT_H

#include "registrylimits.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

/**
 * What each user may have of the registry's replies that it has not been
 * shown to read: credit that comes back on proof of reading, not with time.
 *
 * The bus daemon keeps every message that the registry sent until the
 * caller reads it, and counts it against the registry's own connection; once
 * that count reaches its limit, the daemon stops reading from the registry,
 * and every caller waits. Messages to one connection are delivered in order,
 * so when a caller answers a Ping that the registry sent after its replies,
 * it has read those replies; libdbus, GDBus, sd-bus and Qt D-Bus answer
 * org.freedesktop.DBus.Peer.Ping on their own as a connection reads.
 *
 * So every reply counts as unconfirmed against its caller's user, root and
 * the registry's own uid included, until the caller's connection answers a
 * Ping sent after it, or leaves the bus. A connection is pinged once it has
 * pingBytes unconfirmed, or any, while its user is past half its credit;
 * one Ping at a time on a connection, at most maxPingsPerUser for a user
 * and maxPings for all, so that silent connections cannot fill the daemon's
 * bound on the replies that the registry waits for. Past its credit, a
 * user's calls get a short Busy while its refusals take no more than
 * refusalCreditBytes, or the connection's no more than
 * connectionRefusalBytes, and otherwise no reply at all; a reply bigger than
 * the credit goes out while the user is within its credit.
 *
 * A caller that reads and never answers a Ping (a python3-dbus caller with
 * no main loop, a libdbus loop of blocking calls) gets its credit and then
 * Busy, for as long as its connection stays open; a new connection starts
 * afresh once the old one has closed.
 */
class ReplyCredit
{
public:
    enum Verdict {
        Send,   ///< the reply goes out, counted
        Wait,   ///< the reply waits for the answer to the connection's Ping
        Refuse, ///< a short Busy goes out instead, counted
        Drop    ///< nothing goes out
    };
    /// Why a reply is refused: the user's own credit, or all users'.
    enum Bound { UserCredit, AllUsers };

    /// What one user may have unconfirmed.
    static constexpr qint64 creditBytes = RegistryLimits::mebibyte;
    /// Beyond the credit, what a user's Busy refusals may take, and one
    /// connection's, whatever others of its user took: a caller is told
    /// Busy rather than nothing while another of its user's connections
    /// holds the credit.
    static constexpr qint64 refusalCreditBytes = creditBytes / 16;
    static constexpr qint64 connectionRefusalBytes = refusalCreditBytes / 4;
    /// What a connection may have unconfirmed before it is pinged.
    static constexpr qint64 pingBytes = creditBytes / 16;
    /// How long a reply waits for the answer to its connection's Ping, in
    /// ms, before it is refused: a caller that reads answers within
    /// milliseconds, one that never answers gets Busy rather than nothing.
    static constexpr int maxWaitMs = 1000;
    /// Pings in flight, for one user and for all: the daemon holds at most
    /// 128 replies that the registry waits for (the system bus's
    /// max_replies_per_connection), and each Ping is one of them.
    static constexpr int maxPingsPerUser = 4;
    static constexpr int maxPings = 64;
    /// The bus daemon drops a caller's answer to a Ping while the registry's
    /// queue in the daemon is full (a flood of calls from anyone), and the
    /// caller, who read, would stay past its credit until it leaves. So a
    /// Ping to a connection that has answered one before lapses when it is
    /// not answered in pingLapseMs, twice that after one lapse, and so on,
    /// and the connection is pinged again; after maxLapsesPerConnection
    /// lapses, or while its user has maxLapsedPingsPerUser or all users
    /// maxLapsedPings of them, its Ping waits for good, as every Ping to a
    /// connection that never answered does. A lapsed Ping leaves the Pings
    /// in flight but stays counted on its own until its connection answers
    /// a later one or leaves: the daemon may still wait for its answer.
    static constexpr int pingLapseMs = 5000;
    static constexpr int maxLapsesPerConnection = 3;
    static constexpr int maxLapsedPingsPerUser = 4;
    static constexpr int maxLapsedPings = 16;
    /// The most that the bus daemon holds of what one connection sent and
    /// the recipients have not read: dbus-daemon's max_incoming_bytes for
    /// the registry's connection, 127 MiB unless the configuration of the
    /// system bus sets another.
    static constexpr qint64 busQueueBytes = 127 * RegistryLimits::mebibyte;
    /// What all users together may have unconfirmed, and the part of it
    /// that big replies (a GetAll's) may take, so that a Get is still
    /// answered once they have; the rest of what the daemon holds is for
    /// signals (SignalCredit) and Pings.
    static constexpr qint64 maxUnconfirmedBigBytes =
        4 * (RegistryLimits::maxStateBytes + RegistryLimits::mebibyte);
    static constexpr qint64 maxUnconfirmedBytes =
        maxUnconfirmedBigBytes + RegistryLimits::maxStateBytes + RegistryLimits::mebibyte;

    /**
     * Whether a reply of @p replyBytes on @p connection, of a caller of
     * @p uid, may go out now; when not, whether a refusal of @p refusalBytes
     * may (@p bound says why). What goes out is counted. A big reply is one
     * bigger than any reply to a Get. A reply past the user's credit only by
     * what the user's Pings in flight would confirm waits for their answers,
     * one reply for each connection; spend() is asked again once one comes,
     * or after maxWaitMs with @p mayWait false.
     */
    Verdict spend(const QString &connection, uid_t uid, qint64 replyBytes, qint64 refusalBytes,
                  Bound *bound = nullptr, bool mayWait = true);
    /// Counts a reply that goes out whatever the credit: the outcome of a
    /// change that was taken, which overCredit() let in.
    void spendAnyway(const QString &connection, uid_t uid, qint64 replyBytes);
    /// Whether @p uid is past its credit, beyond what its Pings in flight
    /// would confirm: a change is then refused before it is taken, as its
    /// outcome could not be told. A caller whose Pings are never answered
    /// has at most its credit beyond them.
    bool overCredit(uid_t uid) const;

    /// The connections of @p uid, and of the users that waited for a Ping
    /// to be free, to ping now; each is counted as pinged from here on, and
    /// what it was sent until now is confirmed by the answer.
    QStringList duePings(uid_t uid);

    /// How long the Ping of @p connection that duePings() just gave may go
    /// unanswered before it lapses, in ms; -1 for no limit.
    int pingTimeoutMs(const QString &connection) const;
    /// @p connection answered its Ping: what it was sent before it is read,
    /// and the earlier Pings that lapsed were answered too.
    void answered(const QString &connection);
    /// @p connection's Ping went unanswered for its time (pingTimeoutMs()):
    /// it may be pinged again.
    void lapsed(const QString &connection);
    /// The reply that waited on @p connection is asked for again.
    void stopWaiting(const QString &connection);
    /// @p connection's Ping came back without proof (the bus refused it or
    /// lost it): it is not pinged again, and its replies stay unconfirmed
    /// until it leaves.
    void unanswered(const QString &connection);
    /// @p connection left the bus: nothing it was sent is held any more.
    void left(const QString &connection);

    qint64 unconfirmed(uid_t uid) const;
    qint64 unconfirmed() const { return m_total; }
    int pingsInFlight(uid_t uid) const;
    int pingsInFlight() const { return m_pings; }
    /// Lapsed Pings that the daemon may still wait for.
    int lapsedPings() const { return m_lapsed; }
    int connections() const { return m_connections.size(); }

private:
    struct Connection
    {
        uid_t uid;
        qint64 unconfirmed = 0;
        qint64 refused = 0; // of it, refusals
        qint64 pinged = 0;  // what the Ping in flight confirms
        qint64 pingedRefused = 0;
        bool pinging = false;
        bool unpingable = false;
        bool waiting = false; // a reply waits for the Ping's answer
        bool answers = false; // it has answered a Ping
        int lapsed = 0;       // its Pings that lapsed since it last answered
    };
    struct User
    {
        qint64 unconfirmed = 0;
        qint64 refused = 0;
        qint64 pinged = 0;
        int pings = 0;
        int lapsed = 0;
        QSet<QString> connections;
    };
    Connection &connection(const QString &name, uid_t uid);
    bool due(const Connection &connection, const User &user) const;
    void endPing(Connection &connection, User &user);
    void forgetLapsed(Connection &connection, User &user);

    QHash<QString, Connection> m_connections;
    QHash<uid_t, User> m_users;
    // Users that have a connection due while all Pings are in flight.
    QSet<uid_t> m_waitingForPings;
    qint64 m_total = 0;
    int m_pings = 0;
    int m_lapsed = 0;
};

#endif // CAPABILITY_REGISTRY_REPLYCREDIT_H
