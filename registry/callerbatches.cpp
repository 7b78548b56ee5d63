// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "callerbatches.h"

#include "registrylimits.h"

#include "../common/registrynames.h"

// Adds the change's bytes to its sender's running total, or answers Busy and leaves the total as
// it was; the total grows until clear() empties the hash.
Refusal CallerBatches::charge(const Change &change)
{
    // A sender not seen since then starts at 0.
    qint64 &waiting = m_bytes[change.sender()];
    if (waiting == 0 || waiting + change.bytes() <= RegistryLimits::maxCallerBatchBytes) {
        waiting += change.bytes();
        return Refusal();
    }
    return {QLatin1String(RegistryNames::busyError),
            QStringLiteral("%1 bytes of this caller's changes are waiting to be saved; try again "
                           "once they are acknowledged")
                .arg(waiting)};
}
