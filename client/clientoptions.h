// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_CLIENTOPTIONS_H
#define CAPABILITY_CLIENT_CLIENTOPTIONS_H

#include <QByteArray>
#include <QList>

enum BusKind { SessionBus, SystemBus, AddressedBus };

// What the command line asks for, checked whole before anything is loaded
// or connected.
struct ClientOptions
{
    BusKind bus = SessionBus;
    QByteArray address;
    int timeoutMs = 25 * 1000;
    QByteArray command;          // list, get, set, remove or watch
    QList<QByteArray> arguments; // the command's, in UTF-8
};

// parseCommandLine's answer when the command is to be run.
const int runCommand = -1;

// Reads the arguments after the program's name. Returns runCommand, or the
// exit code to end with: after --help or --version, or a usage error that it
// has reported.
int parseCommandLine(QList<QByteArray> args, ClientOptions *options);

#endif // CAPABILITY_CLIENT_CLIENTOPTIONS_H
