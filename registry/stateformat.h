// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_STATEFORMAT_H
#define CAPABILITY_REGISTRY_STATEFORMAT_H

#include "change.h"

#include <QByteArray>
#include <QString>

/**
 * The text of the state file, written and read by the registry's own code,
 * whatever JSON text builder the process has. It is one line of JSON in
 * UTF-8, then a line feed:
 *
 *     {"type":"Capabilitymap", "value":{"KEY":{ "name" : "NAME", "state" : STATE }, ...}}
 *
 * - the entries in the order of their keys (QString's: by UTF-16 code
 *   units), each key once, separated by a comma and a blank;
 * - STATE in decimal, with a minus sign when negative;
 * - in KEY and NAME, '"' and '\' are written with a backslash before them;
 *   U+0008, U+0009, U+000A, U+000C and U+000D as \b, \t, \n, \f and \r; the
 *   rest of U+0000 to U+001F, U+FEFF and a UTF-16 surrogate that is not half
 *   of a pair as \u and four small hexadecimal digits; every other character
 *   as UTF-8.
 *
 * These are the bytes that releases 1.0 to 1.2 wrote with the library's
 * stand-in builder, but for U+FEFF, which 1.0 and 1.1 wrote as it is.
 *
 * read() takes any JSON text of that shape, as releases 1.0 to 1.2 wrote it
 * with any builder: members in any order and spacing, other members beside
 * them, any escape, and a "state" that is any JSON number of an integral
 * value in int's range. It reads every entry that it can, and tells of each
 * one that it cannot.
 */
namespace StateFormat {

/// The text of the state file that holds @p map.
QByteArray text(const CapabilityMap &map);

/// What one entry adds to the state file's size beyond the bytes of
/// frameBytes(), the comma and blank before it included.
qint64 entryBytes(const QString &key, const Capability &capability);

/// The state file's size apart from its entries: the first and last piece,
/// the line feed, less the comma and blank that no first entry has.
qint64 frameBytes(int entries);

/// What the state file of @p state takes, from its entries' entryBytes().
inline qint64 fileBytes(const RegistryState &state)
{
    return frameBytes(state.map.size()) + state.fileBytes;
}

/// What read() made of a state file's text.
struct Reading
{
    /// The entries that could be read, with their measures.
    RegistryState state;
    /// Whether the text is a registry's state at all: a JSON object whose
    /// "type" is "Capabilitymap". When it is not, nothing is read from it.
    bool isState = false;
    /// Why it is not, when it is not.
    QString notState;
    /// How many entries could not be read, and why the first could not.
    int badEntries = 0;
    QString firstBadEntry;
    /// Why the text could not be read on from some point, if it could not:
    /// what follows was not looked at.
    QString unreadable;

    bool damaged() const { return !isState || badEntries > 0 || !unreadable.isEmpty(); }
};

/// Reads a state file's @p text. An entry is read when its key is a JSON
/// string and its value an object with a string "name" and an integral
/// "state"; a key that comes again is not read the second time.
Reading read(const QByteArray &text);

} // namespace StateFormat

#endif // CAPABILITY_REGISTRY_STATEFORMAT_H
