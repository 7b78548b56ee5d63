// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_CAPABILITYINPUT_H
#define CAPABILITY_CLIENT_CAPABILITYINPUT_H

#include <QByteArray>
#include <QString>
#include <QVariant>

// The JSON that set takes, checked so that only what the library reads
// exactly reaches the registry. Returns ClientExit::Ok and the capability, or
// the exit code after reporting what is wrong.
int parseCapability(QByteArray text, QVariant *capability);

// Why a key or a name that begins with U+FEFF cannot be taken.
QString startsWithBom(const char *what);

#endif // CAPABILITY_CLIENT_CAPABILITYINPUT_H
