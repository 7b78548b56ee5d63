// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REPLYPATH_H
#define CAPABILITY_REGISTRY_REPLYPATH_H

#include "heldreplies.h"
#include "replybudget.h"

#include <QDBusMessage>
#include <QElapsedTimer>

#include <functional>
#include <memory>

#include <sys/types.h>

class BackPressure;
class Callers;
struct Credentials;

/**
 * The one way out: every reply and error of the registry goes out through
 * answer(), counted against its caller's user (ReplyBudget), whose uid the
 * bus reports (Callers). A caller's replies wait until the bus has said who
 * it is, within HeldReplies' bounds, and then meet BackPressure's bound on
 * what waits for the bus. A call is done with, and released, once it is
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

    /// Counts every reply against its caller's user from now on, root and
    /// @p ownUid apart.
    void count(uid_t ownUid);

    /**
     * Sends @p reply, a reply or an error, to @p call when its caller waits
     * for one, and releases the call. @p bodyBytes is what the reply's body
     * takes, for a reply that is not an error.
     */
    void answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes = 0);

    /// Hands @p call to be freed where the bus connection frees its calls;
    /// see BusQueues.
    void release(const QDBusMessage &call);

    /// Whether replies wait for their callers' credentials, their calls
    /// held until then.
    bool holdsCalls() const { return !m_held.isEmpty(); }

    /// The uid that replies to callers not yet known count under: no user's.
    static constexpr uid_t unknownCallers = uid_t(-1);

private:
    struct Held
    {
        QDBusMessage call;
        QDBusMessage reply;
        qint64 bytes;
        qint64 callBytes;
    };
    bool replyRequired(const QDBusMessage &call) const;
    void send(const QDBusMessage &message);
    void deliver(const Held &held, uid_t uid);
    void credentialsArrived(const Held &held, const Credentials &credentials);

    Callers *m_callers;
    const BackPressure *m_backPressure;
    HeldReplies m_held;
    std::unique_ptr<ReplyBudget> m_budget;
    QElapsedTimer m_clock;
    std::function<bool(const QDBusMessage &)> m_send;
    std::function<void(const QDBusMessage &)> m_release;
    std::function<bool(const QDBusMessage &)> m_replyRequired;
};

#endif // CAPABILITY_REGISTRY_REPLYPATH_H
