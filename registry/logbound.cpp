// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "logbound.h"

// Meters lines by credit: a line costs refillMs and each millisecond earns refillLines, so 6000 ms
// buy one line (6000 * 10 = 60000).
bool LogBound::allow(qint64 nowMs, qint64 *leftOut)
{
    const qint64 full = qint64(burstLines) * refillMs;
    if (!m_started) {
        m_started = true;
        m_atMs = nowMs;
    } else if (nowMs > m_atMs) {
        // Capping the elapsed time first keeps the product below from overflowing after a long
        // pause.
        const qint64 elapsed = qMin(nowMs - m_atMs, refillMs * burstLines);
        m_credit = qMin(full, m_credit + elapsed * refillLines);
        m_atMs = nowMs;
    }
    if (m_credit < refillMs) {
        ++m_leftOut;
        return false;
    }
    m_credit -= refillMs;
    if (leftOut)
        *leftOut = m_leftOut;
    m_leftOut = 0;
    return true;
}
