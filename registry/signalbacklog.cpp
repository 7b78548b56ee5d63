// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "signalbacklog.h"

namespace {
// The ceiling of the credit, in the units of m_credit: a signal's byte costs refillMs units and a
// millisecond earns refillBytes of them, so 30000 ms earn exactly half of refillBytes in bytes.
constexpr qint64 full = SignalBacklog::burstBytes * SignalBacklog::refillMs;
}

bool SignalBacklog::backlogged(qint64 outgoingBytes)
{
    return outgoingBytes > RegistryLimits::maxQueuedSignalBytes;
}

void SignalBacklog::refill(qint64 nowMs)
{
    // The first call just starts the clock, since the credit begins as a full burst.
    if (!m_started) {
        m_started = true;
        m_atMs = nowMs;
        return;
    }
    // A clock that steps back earns nothing and leaves m_atMs where it was, so that no stretch of
    // time is credited twice.
    if (nowMs <= m_atMs)
        return;
    // Capped before multiplying: a registry quiet for a year must not overflow.
    const qint64 elapsed = qMin(nowMs - m_atMs, refillMs * (full / refillBytes + 1));
    m_credit = qMin(full, m_credit + elapsed * refillBytes);
    m_atMs = nowMs;
}

bool SignalBacklog::send(const QString &key, qint64 bytes, qint64 nowMs)
{
    refill(nowMs);
    // Credit alone is not enough: while any key waits, a new signal queues behind it.
    if (m_order.isEmpty() && m_credit >= bytes * refillMs) {
        m_credit -= bytes * refillMs;
        return true;
    }
    if (m_held.contains(key))
        return false;
    const qint64 keyBytes = RegistryLimits::utf8Size(key);
    if (m_heldBytes + keyBytes > maxHeldBackBytes) {
        ++m_dropped;
        return false;
    }
    m_held.insert(key, true);
    m_order.append(key);
    m_heldBytes += keyBytes;
    return false;
}

QStringList SignalBacklog::due(qint64 nowMs, const std::function<qint64(const QString &)> &bytesOf)
{
    refill(nowMs);
    QStringList due;
    while (!m_order.isEmpty()) {
        const qint64 bytes = bytesOf(m_order.first());
        if (m_credit < bytes * refillMs)
            break;
        m_credit -= bytes * refillMs;
        const QString key = m_order.takeFirst();
        m_held.remove(key);
        m_heldBytes -= RegistryLimits::utf8Size(key);
        due.append(key);
    }
    return due;
}

qint64 SignalBacklog::msUntilDue(qint64 bytes, qint64 nowMs)
{
    if (m_order.isEmpty())
        return -1;
    refill(nowMs);
    const qint64 wanted = qMin(bytes, burstBytes) * refillMs;
    // Rounded up: a shortfall of 1 unit gives 1 ms, not 0.
    return m_credit >= wanted ? 0 : (wanted - m_credit + refillBytes - 1) / refillBytes;
}
