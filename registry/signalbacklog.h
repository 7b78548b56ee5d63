// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_SIGNALBACKLOG_H
#define CAPABILITY_REGISTRY_SIGNALBACKLOG_H

#include "registrylimits.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

/**
 * The signals that wait for the bus, and those the registry holds back.
 *
 * Every change sends a signal, and while the bus has not taken the earlier
 * ones, a save waits, and so do the calls behind it (backlogged()).
 *
 * The bus daemon keeps every signal that a subscriber has not read, and
 * counts it against the registry; a subscriber that never reads would have
 * the daemon stop reading from the registry once that count reaches its
 * limit, for everyone. The bus does not say who subscribes, nor whether they
 * read, so no proof can come back as for replies (ReplyCredit): what the
 * registry sends in signals is bounded instead, a burst of burstBytes and
 * then refillBytes a minute. Past it a change's signal is held back, one for
 * each key, and sent once there is room again, with what the key holds then:
 * a subscriber that reads sees every key's last state, in order, if not
 * every state between.
 */
class SignalBacklog
{
public:
    static constexpr qint64 burstBytes = RegistryLimits::maxStateBytes / 2;
    static constexpr qint64 refillBytes = RegistryLimits::mebibyte;
    static constexpr qint64 refillMs = 60 * 1000;
    /// What the keys held back may take; beyond, their signals are dropped.
    static constexpr qint64 maxHeldBackBytes = RegistryLimits::maxStateBytes;

    /// Whether so much of what was sent, @p outgoingBytes, waits for the bus
    /// that a save should wait too.
    static bool backlogged(qint64 outgoingBytes);

    /**
     * Whether @p key's signal of @p bytes may go out at @p nowMs: counted
     * when it may, and otherwise held back. A key already held back stays
     * so, in its place, so that signals keep their order.
     */
    bool send(const QString &key, qint64 bytes, qint64 nowMs);

    /// The keys held back whose signals may go out now, in order; the caller
    /// sends each with what the key holds now, and counts it with sent().
    QStringList due(qint64 nowMs, const std::function<qint64(const QString &)> &bytesOf);

    /// In how many ms a held back signal of @p bytes may go out; -1 when
    /// none is held back.
    qint64 msUntilDue(qint64 bytes, qint64 nowMs);

    bool holdsBack() const { return !m_order.isEmpty(); }
    QString firstHeldBack() const { return m_order.value(0); }
    int heldBack() const { return m_order.size(); }
    /// Signals dropped because too many keys were held back.
    qint64 dropped() const { return m_dropped; }

private:
    void refill(qint64 nowMs);

    // In units of 1/refillMs of a byte, so that refilling loses nothing.
    qint64 m_credit = burstBytes * refillMs;
    qint64 m_atMs = 0;
    bool m_started = false;
    QStringList m_order;
    QHash<QString, bool> m_held;
    qint64 m_heldBytes = 0;
    qint64 m_dropped = 0;
};

#endif // CAPABILITY_REGISTRY_SIGNALBACKLOG_H
