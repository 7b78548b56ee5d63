// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REPLYBUDGET_H
#define CAPABILITY_REGISTRY_REPLYBUDGET_H

#include "registrylimits.h"

#include <QHash>
#include <QtGlobal>

#include <sys/types.h>

/**
 * What each user may have of the registry's replies: a budget of bytes for
 * each uid, which refills with time.
 *
 * The bus daemon keeps every message that the registry sent until the
 * caller reads it, and counts it against the registry's own connection; once
 * that count reaches its limit, the daemon stops reading from the registry,
 * and every caller waits. The registry cannot tell a caller that reads from
 * one that does not, so what a user can make the daemon hold is bounded by
 * what the registry sends it at all: a burst of burstBytes, refilled at
 * refillBytes per refillMs. Past its budget a user's calls are refused with
 * a short Busy while that still fits, and otherwise left unanswered, which
 * costs the daemon nothing towards the registry; the caller's own bus limit
 * of pending replies bounds how many it can have waiting.
 *
 * Root and the registry's own uid are not counted: they can stop the
 * registry anyway, and the tests and tools that run as them may read a lot.
 * Time is given in ms by the caller, from a monotonic clock.
 */
class ReplyBudget
{
public:
    /// The most that the bus daemon holds of what one connection sent and
    /// the recipients have not read: dbus-daemon's max_incoming_bytes for
    /// the registry's connection, 127 MiB unless the configuration of the
    /// system bus sets another.
    static constexpr qint64 busQueueBytes = 133169152;
    /// Kept out of every budget: for callers that are not counted, and for
    /// replies on their way to callers that do read. Two full GetAll replies.
    static constexpr qint64 reserveBytes = 2 * RegistryLimits::maxStateBytes + 1024 * 1024;
    /// What a user may have at once.
    static constexpr qint64 burstBytes = 1024 * 1024;
    /// What a user gets back, at a steady rate, in each refillMs.
    static constexpr qint64 refillBytes = 1024 * 1024;
    static constexpr qint64 refillMs = 60 * 1000;
    /**
     * A reply bigger than the burst, a GetAll of a registry of more than
     * 1 MiB, goes out when the user's budget is whole, as a debt that the
     * refill pays back; the debts of all users together are at most this,
     * one full GetAll.
     */
    static constexpr qint64 maxDebtBytes = RegistryLimits::maxStateBytes + 1024 * 1024;
    /// What all users together may have outstanding at once: what the daemon
    /// holds beyond the reserve. The budget is sized so that this many users
    /// can take their whole burst at once and leave room for a debt.
    static constexpr qint64 maxOutstandingBytes = busQueueBytes - reserveBytes;
    static constexpr qint64 sizedForUsers = (maxOutstandingBytes - maxDebtBytes) / burstBytes;
    static_assert(sizedForUsers >= 64, "the budget leaves room for too few users");

    enum Verdict {
        Send,   ///< the reply goes out, counted
        Refuse, ///< a short Busy goes out instead, counted
        Drop    ///< nothing goes out
    };

    /// Root and @p ownUid are not counted.
    explicit ReplyBudget(uid_t ownUid) : m_ownUid(ownUid) {}

    bool counts(uid_t uid) const { return uid != 0 && uid != m_ownUid; }

    /**
     * Whether a reply of @p replyBytes to a caller of @p uid may go out at
     * @p nowMs; when not, whether a refusal of @p refusalBytes may. What goes
     * out is taken from the budget.
     */
    Verdict spend(uid_t uid, qint64 replyBytes, qint64 refusalBytes, qint64 nowMs);

    /// What @p uid may have now, in bytes; below zero while it pays back a debt.
    qint64 available(uid_t uid, qint64 nowMs);

    /// In how many ms @p uid may have @p bytes again.
    qint64 msUntil(uid_t uid, qint64 bytes, qint64 nowMs);

    /// The users whose budget is not whole.
    int users() const { return m_buckets.size(); }

private:
    // In units of 1/refillMs of a byte, so that refilling loses nothing.
    struct Bucket
    {
        qint64 credit;
        qint64 atMs;
    };
    static constexpr qint64 scale = refillMs;
    Bucket &bucket(uid_t uid, qint64 nowMs);
    void refill(Bucket &bucket, qint64 nowMs) const;
    void settle(qint64 nowMs);

    uid_t m_ownUid;
    QHash<uid_t, Bucket> m_buckets;
    // Over all users: bytes taken and not yet refilled, and debts.
    qint64 m_outstanding = 0;
    qint64 m_debt = 0;
};

#endif // CAPABILITY_REGISTRY_REPLYBUDGET_H
