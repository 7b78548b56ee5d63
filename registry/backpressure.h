// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_BACKPRESSURE_H
#define CAPABILITY_REGISTRY_BACKPRESSURE_H

#include "callerbatches.h"
#include "change.h"

#include <QDBusMessage>

#include <functional>

/**
 * The bounds of what goes out: replies and signals wait in the registry's
 * connection until the bus takes them, and a peer that asks and never reads
 * would have them pile up there. While too much waits, a reply is replaced
 * by a short org.example.CapabilityRegistry.Error.Busy, and a save waits
 * (SignalBacklog). A refused call changes nothing and may be tried again.
 *
 * It also hands the save queue the bound on each caller's batch
 * (CallerBatches), which the save queue reaches through it.
 */
class BackPressure
{
public:
    /// How to learn the bytes of what was sent that the bus has not yet taken.
    void setOutgoingBytes(std::function<qint64()> outgoingBytes)
    {
        m_outgoingBytes = std::move(outgoingBytes);
    }

    /// Why a reply of @p replyBytes to @p call may not be queued now, bounded
    /// by @p bound bytes of what waits for the bus; nothing when it may.
    Refusal replyRefusal(const QDBusMessage &call, qint64 replyBytes, qint64 bound) const;

    /// Whether so much that was sent, signals above all, waits for the bus
    /// that a save should wait too.
    bool signalsBacklogged() const;

    /// For the save queue: CallerBatches::charge() and clear().
    Refusal chargeBatch(const Change &change) { return m_batches.charge(change); }
    void clearBatch() { m_batches.clear(); }

private:
    std::function<qint64()> m_outgoingBytes;
    CallerBatches m_batches;
};

#endif // CAPABILITY_REGISTRY_BACKPRESSURE_H
