// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "replybudget.h"

namespace {
// Rations reply bytes with one bucket of credit for each counted uid. spend(), available() and
// msUntil() first call settle(), which refills the buckets and recomputes the totals, so the
// limits are checked against the present. Credit is in bytes times refillMs: a whole bucket is
// 1048576 * 60000 = 62914560000.
constexpr qint64 full = ReplyBudget::burstBytes * ReplyBudget::refillMs;
}

void ReplyBudget::refill(Bucket &bucket, qint64 nowMs) const
{
    if (nowMs <= bucket.atMs)
        return;
    // Capped before multiplying: a user silent for a year must not overflow.
    const qint64 elapsed = qMin(nowMs - bucket.atMs, refillMs * (full / refillBytes + 1));
    // After 30000 ms, half of refillMs, 524288 bytes are back.
    bucket.credit = qMin(full, bucket.credit + elapsed * refillBytes);
    bucket.atMs = nowMs;
}

// The totals over all users, as of now; a user whose budget is whole again
// is forgotten, so that only those who spent recently are kept.
void ReplyBudget::settle(qint64 nowMs)
{
    m_outstanding = 0;
    m_debt = 0;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(it.value(), nowMs);
        if (it.value().credit >= full) {
            it = m_buckets.erase(it);
            continue;
        }
        // A 16 MiB reply from a whole bucket leaves a level of -15 MiB: 16 MiB outstanding, 15 MiB
        // of it debt.
        const qint64 level = it.value().credit / scale;
        m_outstanding += burstBytes - level;
        if (level < 0)
            m_debt -= level;
        ++it;
    }
}

ReplyBudget::Bucket &ReplyBudget::bucket(uid_t uid, qint64 nowMs)
{
    auto it = m_buckets.find(uid);
    if (it == m_buckets.end())
        it = m_buckets.insert(uid, Bucket{full, nowMs});
    return it.value();
}

ReplyBudget::Verdict ReplyBudget::spend(uid_t uid, qint64 replyBytes, qint64 refusalBytes,
                                        qint64 nowMs)
{
    if (!counts(uid))
        return Send;
    settle(nowMs);
    // The reference lasts only until the hash changes, so settle(), which erases, has to run
    // first.
    Bucket &user = bucket(uid, nowMs);
    const qint64 level = user.credit / scale;
    const auto fits = [this](qint64 bytes) { return m_outstanding + bytes <= maxOutstandingBytes; };
    const auto take = [this, &user](qint64 bytes) {
        user.credit -= bytes * scale;
        m_outstanding += bytes;
    };
    // A reply above the burst needs a whole bucket and room among the debts; any other needs
    // enough credit.
    if (fits(replyBytes) &&
        (level >= replyBytes || (replyBytes > burstBytes && user.credit >= full &&
                                 m_debt + (replyBytes - burstBytes) <= maxDebtBytes))) {
        if (replyBytes > level)
            m_debt += replyBytes - qMax<qint64>(level, 0);
        take(replyBytes);
        return Send;
    }
    if (level >= refusalBytes && fits(refusalBytes)) {
        take(refusalBytes);
        return Refuse;
    }
    // Removes the whole bucket that the lookup above may have just added, so users() does not
    // count it.
    if (user.credit >= full)
        m_buckets.remove(uid);
    return Drop;
}

qint64 ReplyBudget::available(uid_t uid, qint64 nowMs)
{
    if (!counts(uid))
        return maxOutstandingBytes;
    settle(nowMs);
    const auto it = m_buckets.constFind(uid);
    return it == m_buckets.constEnd() ? burstBytes : it.value().credit / scale;
}

qint64 ReplyBudget::msUntil(uid_t uid, qint64 bytes, qint64 nowMs)
{
    if (!counts(uid))
        return 0;
    settle(nowMs);
    const auto it = m_buckets.constFind(uid);
    // Capped, as credit never exceeds the burst; a bigger reply waits for a whole bucket.
    const qint64 wanted = qMin(bytes, burstBytes) * scale;
    if (it == m_buckets.constEnd() || it.value().credit >= wanted)
        return 0;
    // Rounded up, so that the credit is there once the wait is over.
    return (wanted - it.value().credit + refillBytes - 1) / refillBytes;
}
