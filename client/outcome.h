// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_OUTCOME_H
#define CAPABILITY_CLIENT_OUTCOME_H

#include "../common/exitcodes.h"

#include <QString>

// What a step of the client came to: success, or the exit code to end with
// and the line that tells the person why. The rooms return it and print
// nothing; main() reports it.
struct Outcome
{
    int code = ClientExit::Ok;
    QString error;

    bool ok() const { return code == ClientExit::Ok; }

    static Outcome failure(int code, const QString &error)
    {
        Outcome outcome;
        outcome.code = code;
        outcome.error = error;
        return outcome;
    }
};

#endif // CAPABILITY_CLIENT_OUTCOME_H
