// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REGISTRYOPTIONS_H
#define CAPABILITY_REGISTRY_REGISTRYOPTIONS_H

#include <QString>
#include <QStringList>

#include <sys/types.h>

/// The registry's command line, parsed; nothing is touched to parse it.
struct RegistryOptions
{
    enum Action {
        Serve,
        ShowHelp,    // print text to stdout, exit 0
        ShowVersion, // print text to stdout, exit 0
        UsageError,  // print text to stderr, exit RegistryExit::Usage
    };
    Action action = Serve;
    QString text;

    bool system = false;
    bool hasAddress = false;
    QString address;
    QString stateDir; // absolute
    bool hasWritersGroup = false;
    gid_t writersGroup = 0;
    QString writersGroupName;
    QString warning; // about the default writers group, for the log

    /// Where the bus is, for messages.
    QString busName() const;
};

/// Parses @p arguments, the program's name first.
RegistryOptions parseRegistryOptions(const QStringList &arguments);

#endif // CAPABILITY_REGISTRY_REGISTRYOPTIONS_H
