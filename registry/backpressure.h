// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_BACKPRESSURE_H
#define CAPABILITY_REGISTRY_BACKPRESSURE_H

#include "change.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>

#include <functional>

/**
 * Back-pressure: what peers can make the registry hold for them is bounded,
 * and every reply of the registry goes out through answer().
 *
 * A peer that asks and never reads would have replies pile up in the
 * connection; one that sends changes faster than the file can be written
 * would fill the saves alone; and the changes of callers whose credentials
 * the bus has not yet reported wait, with their calls, which count against
 * what libdbus reads ahead. Each of these is counted here and refused with
 * org.example.CapabilityRegistry.Error.Busy beyond its bound in
 * RegistryLimits. A refused call changes nothing and may be tried again.
 */
class BackPressure
{
public:
    /// The bus that replies go out on.
    void setBus(const QDBusConnection &bus) { m_bus = bus; }
    /// How to learn the bytes of replies that the bus has not yet taken.
    void setOutgoingBytes(std::function<qint64()> outgoingBytes)
    {
        m_outgoingBytes = std::move(outgoingBytes);
    }
    /// What to hand every call to once the registry is done with it.
    void setRelease(std::function<void(const QDBusMessage &)> release)
    {
        m_release = std::move(release);
    }

    /**
     * The one way out: sends @p reply, a reply or an error, to @p call when
     * its caller waits for one, and releases the call. Every reply and error
     * of the registry goes through here, and a call is done with once it is.
     */
    void answer(const QDBusMessage &call, const QDBusMessage &reply);

    /// Hands @p call to be freed where the bus connection frees its calls;
    /// see BusQueues.
    void release(const QDBusMessage &call);

    /// Why a reply of @p replyBytes to @p call may not be queued now, bounded
    /// by @p bound bytes of replies waiting for the bus; nothing when it may.
    Refusal replyRefusal(const QDBusMessage &call, qint64 replyBytes, qint64 bound) const;

    /// Whether so much that was sent, signals above all, waits for the bus
    /// that a save should wait too.
    bool signalsBacklogged() const;

    /**
     * Counts @p change towards what its caller has waiting for the next save,
     * or refuses it when that is beyond RegistryLimits::maxCallerBatchBytes
     * (a caller's first change is always taken).
     */
    Refusal chargeBatch(const Change &change);
    /// The changes waiting for the next save were taken by a save.
    void clearBatch() { m_batchBytes.clear(); }

    /**
     * Counts @p change towards what waits for its caller's credentials, or
     * refuses it when that is beyond the bounds for one caller or for all
     * callers (RegistryLimits::maxLookupBytes).
     */
    Refusal chargeLookup(const Change &change);
    /// The changes that waited for @p sender's credentials are dealt with.
    void clearLookup(const QString &sender);

private:
    QDBusConnection m_bus{QString()};
    std::function<qint64()> m_outgoingBytes;
    std::function<void(const QDBusMessage &)> m_release;
    QHash<QString, qint64> m_batchBytes;
    QHash<QString, qint64> m_lookupCallerBytes;
    qint64 m_lookupBytes = 0;
};

#endif // CAPABILITY_REGISTRY_BACKPRESSURE_H
