// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_CALLERBATCHES_H
#define CAPABILITY_REGISTRY_CALLERBATCHES_H

#include "change.h"

#include <QHash>
#include <QString>

/**
 * The bound on what one caller may have waiting for the next save.
 *
 * A caller that sends changes faster than the file can be written would
 * fill the next save alone, and keep every other caller's calls queued
 * behind its own on the bus: beyond RegistryLimits::maxCallerBatchBytes of
 * keys and names its changes are refused at once with Busy, which keeps the
 * registry reading. A caller's first change is always taken.
 */
class CallerBatches
{
public:
    /// Counts @p change, or refuses it.
    Refusal charge(const Change &change);
    /// The changes waiting for the next save were taken by a save.
    void clear() { m_bytes.clear(); }

private:
    QHash<QString, qint64> m_bytes;
};

#endif // CAPABILITY_REGISTRY_CALLERBATCHES_H
