// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_LOG_H
#define CAPABILITY_REGISTRY_LOG_H

#include <QString>

// Everything the registry has to say goes to stderr through here, one line
// each, prefixed with "capability-registry: ".
namespace Log {

/// Something failed: the registry does not start, or a change is refused.
void error(const QString &text);
/// Something is wrong, and the registry goes on; prefixed with "warning: ".
void warning(const QString &text);
/// Something an operator should know, such as a state file moved aside.
void notice(const QString &text);
/// The ordinary course of things, such as the start.
void info(const QString &text);

} // namespace Log

#endif // CAPABILITY_REGISTRY_LOG_H
