// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "backpressure.h"

#include "signalbacklog.h"

#include "../common/registrynames.h"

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

bool BackPressure::signalsBacklogged() const
{
    return m_outgoingBytes && SignalBacklog::backlogged(m_outgoingBytes());
}
