// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_JSONSTRING_H
#define CAPABILITY_JSONSTRING_H

#include <QString>

#include <cstring>
#include <limits>
#include <new>

namespace JsonString {

/*
 * The content of a JSON string, without the surrounding quotes: '"', '\\' and
 * U+0000..U+001F are escaped (RFC 8259, section 7), and so is a lone UTF-16
 * surrogate, which has no UTF-8 form, and U+FEFF, which a reader may take for
 * a byte order mark. Everything else, non-ASCII text and surrogate pairs
 * included, is copied unchanged.
 */

/// Which escaping this is. Two copies of this code, built into different
/// libraries, escape alike if their styles are equal: a change to what is
/// escaped, or to the form of an escape, takes a new style.
const int escapeStyle = 1;

/// The type of a QString's size and indices: int in Qt 5, wider in Qt 6.
typedef decltype(QString().size()) StringSize;

/// The most characters a QString can hold. Qt allocates the characters, a
/// terminating null and its header in one block whose size it counts in a
/// StringSize of bytes.
const qint64 maxStringSize =
    (qint64(std::numeric_limits<StringSize>::max()) - 64) / qint64(sizeof(QChar)) - 1;

/// Throws std::bad_alloc, as Qt's own string growth does, unless @p size
/// characters fit a QString.
inline void checkStringSize(qint64 size)
{
    if (size < 0 || size > maxStringSize)
        throw std::bad_alloc();
}

/// Appends @p prefix, @p text escaped and @p suffix to @p out, growing it once
/// unless @p text needs an escape. Throws std::bad_alloc if that makes @p out
/// longer than a QString can hold (an escape takes up to six characters);
/// @p out then holds a part of it.
void appendEscaped(QString &out, const char16_t *prefix, StringSize prefixSize, const QString &text,
                   const char16_t *suffix, StringSize suffixSize);

/// Copies @p text to @p out, which has room for all of it, up to the first
/// character that needs an escape or is half of a surrogate pair, and
/// returns how many characters come before it: the size of @p text in most
/// names and keys. What it leaves in @p out beyond those is to be written
/// again, by writeEscaped() from there.
StringSize copyUnescaped(QChar *out, const QString &text);

/// The size of @p text escaped from @p from onwards, in 64 bits.
qint64 escapedSize(const QString &text, StringSize from);

/// The most characters that @p count characters can take escaped: six each.
inline qint64 maxEscapedSize(qint64 count)
{
    return count * 6;
}

/// Up to this many characters, the rest of a string may be escaped in one
/// pass, into room for the most that it can take, where the text has that
/// room already; a longer rest is measured with escapedSize() first.
const StringSize onePassSize = 4096;

/// Writes @p text escaped from @p from onwards at @p out, which has room for
/// escapedSize(text, from) characters (maxEscapedSize() of the rest will
/// always do), and returns the end of what it wrote.
QChar *writeEscaped(QChar *out, const QString &text, StringSize from);

/// How many of the @p size characters at @p text, from the first on, need
/// no escape and are no surrogate: all of them in most names and keys.
StringSize plainPrefixSize(const QChar *text, StringSize size);

/// Makes room for @p extra more characters at the end of @p text and returns
/// where they go; the caller fills all of them. Throws std::bad_alloc, leaving
/// @p text as it was, if the text would outgrow a QString. Beyond its capacity
/// the text grows by an eighth, not by Qt's doubling, so that a long text
/// never holds much more memory than its characters take.
inline QChar *extend(QString &text, qint64 extra)
{
    const StringSize size = text.size();
    const qint64 needed = qint64(size) + extra;
    checkStringSize(needed);
    if (needed > text.capacity()) {
        const qint64 grown = needed + needed / 8;
        text.reserve(StringSize(grown < maxStringSize ? grown : maxStringSize));
    }
    text.resize(StringSize(needed));
    return text.data() + size;
}

/// Writes the literal @p piece (a u"" string) at @p out.
template <int N> inline QChar *writeLiteral(QChar *out, const char16_t (&piece)[N])
{
    std::memcpy(out, piece, (N - 1) * sizeof(QChar));
    return out + (N - 1);
}

template <int N> constexpr StringSize literalSize(const char16_t (&)[N])
{
    return N - 1;
}

} // namespace JsonString

#endif // CAPABILITY_JSONSTRING_H
