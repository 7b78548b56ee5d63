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

// capability-client. Its --help and man page list these, and no other
// (tests/demo/clientdocs.sh checks both).
namespace ClientExit {
enum Code {
    Ok = 0,
    Failed = 1,         // the service refused the call
    Usage = 2,          // a bad command line
    BadJson = 3,        // JSON that cannot be parsed
    NotObject = 4,      // JSON that is not an object
    UnknownKey = 5,     // no capability under that key
    NoService = 6,      // the registry is not running, and the bus cannot start it
    NoBus = 7,          // no bus, or watch lost it
    NoLibrary = 8,      // the library cannot be loaded
    NoOutput = 9,       // the output cannot be written
    NoReply = 10,       // no reply: the outcome is not known
    NotCapability = 11, // a JSON object that is not a capability as given
    Busy = 12,          // the registry is busy: nothing was changed; try again
    FellBehind = 13,    // watch's output was read too slowly: changes were missed
};
} // namespace ClientExit

#endif // CAPABILITY_COMMON_EXITCODES_H
