// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "backpressure.h"

#include "registrylimits.h"

#include "../common/registrynames.h"

using namespace RegistryLimits;

void BackPressure::answer(const QDBusMessage &call, const QDBusMessage &reply)
{
    if (call.isReplyRequired())
        m_bus.send(reply);
    release(call);
}

void BackPressure::release(const QDBusMessage &call)
{
    if (m_release)
        m_release(call);
}

// Replies wait in the connection until the bus reads them, and a peer that
// asks and never reads would have them pile up: while the queue is over its
// bound, a reply is replaced by a short error.
Refusal BackPressure::replyRefusal(const QDBusMessage &call, qint64 replyBytes, qint64 bound) const
{
    if (!m_outgoingBytes || !call.isReplyRequired())
        return Refusal();
    const qint64 queued = m_outgoingBytes();
    if (queued + replyBytes <= bound)
        return Refusal();
    return {
        QLatin1String(RegistryNames::busyError),
        QStringLiteral("%1 bytes of replies are waiting for the bus; try again later").arg(queued)};
}

// Every change sends a signal with it; while the bus has not taken the
// earlier ones, the changes wait, and so do the calls behind them.
bool BackPressure::signalsBacklogged() const
{
    return m_outgoingBytes && m_outgoingBytes() > maxQueuedSignalBytes;
}

// A caller that sends changes faster than the file can be written would fill
// the next save alone, and keep every other caller's calls queued behind its
// own on the bus: what it may have waiting is bounded, and beyond that its
// changes are refused at once, which keeps the registry reading.
Refusal BackPressure::chargeBatch(const Change &change)
{
    qint64 &waiting = m_batchBytes[change.sender()];
    if (waiting == 0 || waiting + change.bytes() <= maxCallerBatchBytes) {
        waiting += change.bytes();
        return Refusal();
    }
    return {QLatin1String(RegistryNames::busyError),
            QStringLiteral("%1 bytes of this caller's changes are waiting to be saved; try again "
                           "once they are acknowledged")
                .arg(waiting)};
}

// Until the caller is known, its changes wait, and with them the calls that
// count against what libdbus reads ahead. So what one caller, and all callers
// together, may have waiting is bounded; were it not, calls waiting for
// answers that only reading can bring would stop the reading.
Refusal BackPressure::chargeLookup(const Change &change)
{
    const qint64 bytes = change.bytes();
    qint64 &callerBytes = m_lookupCallerBytes[change.sender()];
    if ((callerBytes > 0 && callerBytes + bytes > maxCallerBatchBytes) ||
        (m_lookupBytes > 0 && m_lookupBytes + bytes > maxLookupBytes)) {
        if (callerBytes == 0)
            m_lookupCallerBytes.remove(change.sender());
        return {QLatin1String(RegistryNames::busyError),
                QStringLiteral("%1 bytes of changes are waiting until the bus says who sent "
                               "them; try again later")
                    .arg(m_lookupBytes)};
    }
    callerBytes += bytes;
    m_lookupBytes += bytes;
    return Refusal();
}

void BackPressure::clearLookup(const QString &sender)
{
    m_lookupBytes -= m_lookupCallerBytes.take(sender);
}
