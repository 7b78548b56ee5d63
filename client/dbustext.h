// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_DBUSTEXT_H
#define CAPABILITY_CLIENT_DBUSTEXT_H

#include <QByteArray>
#include <QString>

// What a D-Bus string carries unchanged to the registry, and why a text
// would not reach it as given. A key comes from the command line as bytes,
// a name from JSON as text; both are held to the same rules.
namespace DBusText {

// The offset of the first byte of BYTES that is not strict UTF-8 (an
// overlong form, a surrogate, a code point above U+10FFFF, a sequence cut
// short), or -1. Qt's own decoding would turn each bad byte into U+FFFD
// without a word, and two different keys into one.
int invalidUtf8At(const QByteArray &bytes);

// Why BYTES, WHAT (such as "the key"), cannot be taken as UTF-8; empty when
// it can.
QString notUtf8(const QByteArray &bytes, const char *what);

// Why TEXT, WHAT (such as "the name"), would not reach the registry as it
// is: Qt D-Bus drops a U+FEFF that begins a string it receives, D-Bus cuts
// a string at U+0000, and UTF-8 cannot hold a lone surrogate. Empty when it
// would.
QString notCarried(const QString &text, const char *what);

// The same for text given as UTF-8, such as a key on the command line:
// QString::fromUtf8() itself drops a U+FEFF at the start, so it is looked
// for in the bytes.
QString notCarried(const QByteArray &utf8, const char *what);

// JSON with every U+FEFF written as such turned into its escape, \ufeff.
// Qt's JSON parser decodes a string's UTF-8 as Qt D-Bus does, and drops a
// U+FEFF that begins it, so that "\xEF\xBB\xBFname" would pass for the
// member "name"; the escape means the same character and is kept, so that
// notCarried() sees it.
QByteArray escapeByteOrderMarks(QByteArray json);

} // namespace DBusText

#endif // CAPABILITY_CLIENT_DBUSTEXT_H
