// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_TERMINALTEXT_H
#define CAPABILITY_CLIENT_TERMINALTEXT_H

#include <QString>

// Any process of the caller's uid may own the registry's name on a session
// bus, so every text that the client prints may come from a hostile peer.
// What a terminal would act on, or show as nothing, is printed as \uXXXX
// instead (common/terminalescape.h lists it), a form that JSON reads as the
// same character.

// The start of a text that may be megabytes long, or span lines.
QString shortened(const QString &text, int length = 200);

// TEXT with every such character written as \uXXXX.
QString terminalSafe(const QString &text);

// The first line of a text that a peer sent, terminal-safe and at most
// LENGTH characters long as printed, "..." included when it was cut.
QString peerText(const QString &text, int length = 200);

// One line of the client's error output, the program's name excluded: every
// error text goes through here, however long and whatever it holds.
QString errorLine(const QString &message);

// JSON TEXT with every such character inside its strings written as
// \uXXXX, which leaves its value as it was; outside them only JSON's own
// white space can stand, which is kept.
QString jsonTerminalSafe(const QString &text);

// TEXT as one JSON string, quotes included.
QString jsonString(const QString &text);

#endif // CAPABILITY_CLIENT_TERMINALTEXT_H
