// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_OUTPUT_H
#define CAPABILITY_CLIENT_OUTPUT_H

#include <QByteArray>
#include <QString>

// Reports MESSAGE on stderr as the client's.
void report(const QString &message);

// Reports MESSAGE; returns CODE.
int fail(int code, const QString &message);

// Qt's own warnings, which may quote what a peer sent, printed as the
// client's errors are: terminal-safe and short.
void installMessageHandler();

// Writes BYTES to stdout whole; returns ClientExit::Ok, or ClientExit::NoOutput
// after reporting why not.
int writeOutput(const QByteArray &bytes);

// TEXT and a line feed, as UTF-8.
int printLine(const QString &text);

#endif // CAPABILITY_CLIENT_OUTPUT_H
