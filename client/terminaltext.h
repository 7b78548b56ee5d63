// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_TERMINALTEXT_H
#define CAPABILITY_CLIENT_TERMINALTEXT_H

#include <QString>

// The start of a text that may be megabytes long, or span lines.
QString shortened(const QString &text, int length = 200);

// TEXT as one JSON string, quotes included.
QString jsonString(const QString &text);

#endif // CAPABILITY_CLIENT_TERMINALTEXT_H
