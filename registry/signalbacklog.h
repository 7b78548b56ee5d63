// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_SIGNALBACKLOG_H
#define CAPABILITY_REGISTRY_SIGNALBACKLOG_H

#include <QtGlobal>

/**
 * The signals that wait for the bus: every change sends one, and while the
 * bus has not taken the earlier ones, a save waits, and so do the calls
 * behind it.
 */
class SignalBacklog
{
public:
    /// Whether so much of what was sent, @p outgoingBytes, waits for the bus
    /// that a save should wait too.
    static bool backlogged(qint64 outgoingBytes);
};

#endif // CAPABILITY_REGISTRY_SIGNALBACKLOG_H
