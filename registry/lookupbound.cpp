// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "lookupbound.h"

#include "registrylimits.h"

#include "../common/registrynames.h"

using namespace RegistryLimits;

// With the replies that wait as well, what waits stays far below what
// libdbus reads ahead, and any change within the limits of one entry fits.
static_assert(maxLookupBytes + maxHeldCallsBytes <= maxReadAheadBytes / 2,
              "what waits for credentials must leave libdbus reading");
static_assert(maxKeyBytes + maxNameBytes + changeCallBytes <= maxCallerBatchBytes &&
                  maxCallerBatchBytes <= maxLookupBytes,
              "a single change of one entry must never be refused for waiting");

Refusal LookupBound::charge(const Change &change)
{
    const qint64 bytes = change.bytes() + changeCallBytes;
    qint64 &callerBytes = m_callerBytes[change.sender()];
    if (callerBytes + bytes > maxCallerBatchBytes || m_bytes + bytes > maxLookupBytes) {
        if (callerBytes == 0)
            m_callerBytes.remove(change.sender());
        return {QLatin1String(RegistryNames::busyError),
                QStringLiteral("%1 bytes of changes are waiting until the bus says who sent "
                               "them; try again later")
                    .arg(m_bytes)};
    }
    callerBytes += bytes;
    m_bytes += bytes;
    return Refusal();
}

void LookupBound::clear(const QString &sender)
{
    m_bytes -= m_callerBytes.take(sender);
}
