// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_LOGBOUND_H
#define CAPABILITY_REGISTRY_LOGBOUND_H

#include <QtGlobal>

/**
 * The bound on the log lines of one kind that callers can cause: burstLines
 * at once, then refillLines a minute. The lines left out are counted, and
 * the next line that is written says how many.
 *
 * A writer that sends a change and leaves the bus at once is told of in the
 * log, and the bus can no longer say who it was, so no user can be singled
 * out: such lines are bounded together.
 */
class LogBound
{
public:
    static constexpr int burstLines = 10;
    static constexpr int refillLines = 10;
    static constexpr qint64 refillMs = 60 * 1000;

    /// Whether a line may be written at @p nowMs; when it may, @p leftOut
    /// gets how many were left out since the last one.
    bool allow(qint64 nowMs, qint64 *leftOut);

private:
    // In units of 1/refillMs of a line.
    qint64 m_credit = qint64(burstLines) * refillMs;
    qint64 m_atMs = 0;
    bool m_started = false;
    qint64 m_leftOut = 0;
};

#endif // CAPABILITY_REGISTRY_LOGBOUND_H
