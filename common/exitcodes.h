// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_EXITCODES_H
#define CAPABILITY_COMMON_EXITCODES_H

// The exit codes of both programs, in one place. A name means the same in
// both; the numbers are those the programs have always had, and scripts rely
// on them, so a new outcome gets a new number and no number changes meaning.

// capability-registry
namespace RegistryExit {
enum Code {
    Ok = 0,        // stopped by SIGINT or SIGTERM
    Internal = 1,  // an internal error
    Usage = 2,     // bad arguments
    NoBus = 3,     // no bus, or the bus was lost
    NameTaken = 4, // the bus name is already owned
    State = 5,     // the state directory or file cannot be used
};
} // namespace RegistryExit

// capability-client
namespace ClientExit {
enum Code {
    Ok = 0,
    Failed = 1, // the service refused the call
    Usage = 2,
    BadJson = 3,
    NotObject = 4,
    UnknownKey = 5,
    NoService = 6,
    NoBus = 7,
    NoLibrary = 8,
    NoOutput = 9,
    NoReply = 10, // the outcome is not known
    NotCapability = 11,
};
} // namespace ClientExit

#endif // CAPABILITY_COMMON_EXITCODES_H
