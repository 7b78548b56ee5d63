// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A QJsonObjectBrenk of the test executable's own, exported from it, that
// records every call instead of building JSON. Because the class is resolved
// in the process that loads libCapability, the library must reach this one
// and not the stand-in library that it links against.
#ifndef CAPABILITY_TESTS_RECORDINGBUILDER_H
#define CAPABILITY_TESTS_RECORDINGBUILDER_H

#include <QList>
#include <QString>
#include <QStringList>

namespace Recording {

struct Call
{
    // Serial number of the builder, counted from 1 by construction; 0 if the
    // call was made on an object that was not (or no longer) constructed.
    int builder;
    QString operation;
    QStringList arguments;

    bool operator==(const Call &other) const
    {
        return builder == other.builder && operation == other.operation &&
               arguments == other.arguments;
    }
};

// Forgets all calls and settings; the next builder is number 1.
void reset();
QList<Call> calls();
int liveBuilders();

// What getJsonOutput returns; by default (a null text) the text of
// defaultOutput() for the builder's serial.
void setOutput(const QString &text);
QString defaultOutput(int builder);

// A host builder's own style of text: what getJsonOutput returns, made from
// the name and the state that the builder was given. Takes precedence over
// setOutput; null (the default) turns it off.
typedef QString (*Style)(const QString &name, int state);
void setStyle(Style style);
// The value object that defaultOutput(builder) holds.
QString defaultValueObject(int builder);

// Makes the named operation of the given builder throw BuilderError.
void throwAt(int builder, const QString &operation);
struct BuilderError
{
};

// The calls that one capability text takes, in order, for builder @p builder.
QList<Call> expectedCalls(int builder, const QString &name, int state);

} // namespace Recording

char *toString(const Recording::Call &call);

#endif // CAPABILITY_TESTS_RECORDINGBUILDER_H
