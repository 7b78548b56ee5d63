// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_LOG_H
#define CAPABILITY_REGISTRY_LOG_H

#include <QString>

// Everything the registry has to say goes to stderr through here, one line
// each. On a terminal or in a file, a line starts with "capability-registry: ".
// When stderr is the journal's stream (JOURNAL_STREAM names its device and
// inode, as systemd sets it), a line starts instead with its priority, "<3>"
// for an error, as sd-daemon(3) describes, and the journal adds the name.
namespace Log {

/// Something failed: the registry does not start, or a change is refused.
void error(const QString &text);
/// Something is wrong, and the registry goes on; "warning: " on a terminal.
void warning(const QString &text);
/// Something an operator should know, such as a state file moved aside.
void notice(const QString &text);
/// The ordinary course of things, such as the start.
void info(const QString &text);

/// Qt's own messages to the journal with their priorities too; elsewhere
/// they stay as Qt prints them.
void routeQtMessages();

/// @p text as it may be shown: every character that is not printable, and
/// the backslash and the double quote, written as an escape (\\, \", \n,
/// \xHH, \uHHHH), so that text from a peer cannot act on a terminal or fake
/// a line of the log.
QString escaped(const QString &text);

} // namespace Log

#endif // CAPABILITY_REGISTRY_LOG_H
