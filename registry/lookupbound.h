// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_LOOKUPBOUND_H
#define CAPABILITY_REGISTRY_LOOKUPBOUND_H

#include "change.h"

#include <QHash>
#include <QString>

/**
 * The bound on changes that wait for their callers' credentials.
 *
 * Until the caller is known, its changes wait, and with them the calls that
 * count against what libdbus reads ahead. So what one caller, and all
 * callers together, may have waiting is bounded, calls and all
 * (RegistryLimits::maxCallerBatchBytes, RegistryLimits::maxLookupBytes);
 * were it not, calls waiting for answers that only reading can bring would
 * stop the reading. Beyond it a change is refused with Busy.
 */
class LookupBound
{
public:
    /**
     * Counts @p change, and its call, or refuses it when that is beyond the
     * bounds for one caller or for all callers. A change beyond the limits
     * of one entry must have been refused before.
     */
    Refusal charge(const Change &change);
    /// The changes that waited for @p sender's credentials are dealt with.
    void clear(const QString &sender);

private:
    QHash<QString, qint64> m_callerBytes;
    qint64 m_bytes = 0;
};

#endif // CAPABILITY_REGISTRY_LOOKUPBOUND_H
