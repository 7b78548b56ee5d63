// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REPLYPATH_H
#define CAPABILITY_REGISTRY_REPLYPATH_H

#include "change.h"
#include "heldreplies.h"
#include "peerping.h"
#include "replycredit.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <functional>

#include <sys/types.h>

class BackPressure;
class Callers;
struct Credentials;

/**
 * The one way out: every reply and error of the registry goes out through
 * answer(), counted against its caller's user (ReplyCredit), whose uid the
 * bus reports (Callers), until the caller's connection answers a Ping sent
 * after it. A caller's replies wait until the bus has said who it is,
 * within HeldReplies' bounds, and then meet BackPressure's bound on what
 * waits for the bus. A call is done with, and released, once it is
 * answered.
 */
class ReplyPath
{
public:
    ReplyPath(Callers *callers, const BackPressure *backPressure);
    ~ReplyPath();

    /// How a message goes out: on the bus.
    void setSend(std::function<bool(const QDBusMessage &)> send) { m_send = std::move(send); }
    /// What to hand every call to once the registry is done with it.
    void setRelease(std::function<void(const QDBusMessage &)> release)
    {
        m_release = std::move(release);
    }
    /// Whether a call waits for a reply; QDBusMessage::isReplyRequired()
    /// unless a test says otherwise.
    void setReplyRequired(std::function<bool(const QDBusMessage &)> required)
    {
        m_replyRequired = std::move(required);
    }

    /// How a connection is pinged, for a time in ms or with none where it
    /// is negative: @p done is told how the Ping ended (PeerPing).
    typedef std::function<void(const QString &connection, int timeoutMs,
                               std::function<void(PeerPing::Outcome, const QString &why)> done)>
        Ping;
    void setPing(Ping ping) { m_ping = std::move(ping); }

    /// Counts every reply against its caller's user from now on, whoever
    /// the caller is.
    void count() { m_counting = true; }

    /// @p connection left the bus: what it was sent is no longer held.
    void left(const QString &connection);

    const ReplyCredit &credit() const { return m_credit; }

    /**
     * Sends @p reply, a reply or an error, to @p call when its caller waits
     * for one, and releases the call. @p bodyBytes is what the reply's body
     * takes, for a reply that is not an error.
     */
    void answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes = 0)
    {
        answer(call, reply, bodyBytes, false);
    }
    /// The same for the outcome of a change that was taken, which is sent
    /// whatever the credit: refusal() let the change in.
    void answerOutcome(const QDBusMessage &call, const QDBusMessage &reply);

    /// Why a change from @p call's caller, of @p uid, is refused before it
    /// is taken: its user is past its credit; nothing when it is not.
    Refusal refusal(const QDBusMessage &call, uid_t uid) const;

    /// Hands @p call to be freed where the bus connection frees its calls;
    /// see BusQueues.
    void release(const QDBusMessage &call);

    /// Whether replies wait for their callers' credentials, their calls
    /// held until then.
    bool holdsCalls() const { return !m_held.isEmpty() || !m_waiting.isEmpty(); }

    /// The uid that replies to callers not yet known count under: no user's.
    static constexpr uid_t unknownCallers = uid_t(-1);

private:
    struct Held
    {
        QDBusMessage call;
        QDBusMessage reply;
        qint64 bytes;
        qint64 callBytes;
        bool outcome;
    };
    void answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes,
                bool outcome);
    bool replyRequired(const QDBusMessage &call) const;
    void send(const QDBusMessage &message);
    void deliver(const Held &held, uid_t uid, bool mayWait = true);
    void waitedTooLong(const QString &connection);
    void sendPings(uid_t uid);
    void pingAnswered(const QString &connection, uid_t uid, PeerPing::Outcome outcome,
                      const QString &why);
    void credentialsArrived(const Held &held, const Credentials &credentials);

    Callers *m_callers;
    const BackPressure *m_backPressure;
    HeldReplies m_held;
    ReplyCredit m_credit;
    bool m_counting = false;
    bool m_toldPingsRefused = false;
    // The reply on each connection that waits for the answer to its Ping.
    struct Waiting
    {
        Held held;
        uid_t uid;
        qint64 sinceMs;
    };
    void waitsOver();
    QElapsedTimer m_clock;
    QTimer m_waitTimer;
    QHash<QString, Waiting> m_waiting;
    Ping m_ping;
    std::function<bool(const QDBusMessage &)> m_send;
    std::function<void(const QDBusMessage &)> m_release;
    std::function<bool(const QDBusMessage &)> m_replyRequired;
};

#endif // CAPABILITY_REGISTRY_REPLYPATH_H
