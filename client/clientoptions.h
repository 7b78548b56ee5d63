// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_CLIENTOPTIONS_H
#define CAPABILITY_CLIENT_CLIENTOPTIONS_H

#include "bus.h"
#include "outcome.h"

#include <QByteArray>
#include <QList>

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

// What the command line comes to.
struct CommandLine
{
    enum Request { Run, Help, Version };
    Request request = Run;
    Outcome outcome; // a usage error, or success
    ClientOptions options;
};

// Reads the arguments after the program's name.
CommandLine parseCommandLine(QList<QByteArray> args);

// --timeout's VALUE, seconds as a person writes them, in MILLISECONDS.
Outcome parseTimeout(const QByteArray &value, int *milliseconds);

// What --help prints.
QByteArray usageText();

#endif // CAPABILITY_CLIENT_CLIENTOPTIONS_H
