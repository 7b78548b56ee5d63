// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_CAPABILITYINPUT_H
#define CAPABILITY_CLIENT_CAPABILITYINPUT_H

#include "outcome.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>

struct TypeFunctions;

// The JSON that set takes, as checked: the capability, or why it is not one.
struct CapabilityInput
{
    Outcome outcome;
    QVariant capability; // from the library's convertCapabilityFromJson
    // What set says once the registry has stored it: the members the JSON
    // left out, and what they became. Empty when it gave both.
    QString note;
};

// The JSON that set takes, checked so that only what the library reads
// exactly reaches the registry, and read with FUNCTIONS.
CapabilityInput parseCapability(QByteArray text, const TypeFunctions &functions);

namespace JsonMembers {

// The members in the text of a valid JSON document: one ':' outside strings
// each, repeated ones included.
int written(const QByteArray &text);

// The members that Qt parsed from it, which keeps only the last of a
// member written twice.
int parsed(const QJsonValue &value);

} // namespace JsonMembers

#endif // CAPABILITY_CLIENT_CAPABILITYINPUT_H
