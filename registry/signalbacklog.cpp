// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "signalbacklog.h"

#include "registrylimits.h"

bool SignalBacklog::backlogged(qint64 outgoingBytes)
{
    return outgoingBytes > RegistryLimits::maxQueuedSignalBytes;
}
