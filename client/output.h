// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_OUTPUT_H
#define CAPABILITY_CLIENT_OUTPUT_H

#include "outcome.h"

#include <QByteArray>
#include <QString>

// Reports MESSAGE on stderr as the client's, one terminal-safe line.
void report(const QString &message);

// Qt's own warnings, which may quote what a peer sent, printed as the
// client's errors are: terminal-safe and short.
void installMessageHandler();

// Writes BYTES to FD whole: success, or why not (ClientExit::NoOutput).
Outcome writeAll(int fd, const QByteArray &bytes);

#endif // CAPABILITY_CLIENT_OUTPUT_H
