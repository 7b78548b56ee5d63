// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "jsonstring.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace JsonString {

namespace {

inline bool isHighSurrogate(ushort c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool isLowSurrogate(ushort c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

inline char shortEscape(ushort c)
{
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// U+FEFF is written as an escape: Qt's JSON parser decodes a string's UTF-8
// as QString::fromUtf8() does, which drops it as a byte order mark when it
// opens the string, so a name beginning with it would come back shorter.
const ushort byteOrderMark = 0xFEFF;

// Whether c, seen on its own, needs a closer look: an escape, or a surrogate
// that is escaped unless it is half of a pair.
inline bool isSpecial(ushort c)
{
    return c < 0x20 || c == '"' || c == '\\' || (c & 0xF800) == 0xD800 || c == byteOrderMark;
}

inline bool isPairAt(const ushort *text, StringSize i, StringSize size)
{
    return isHighSurrogate(text[i]) && i + 1 < size && isLowSurrogate(text[i + 1]);
}

// The plain loop: one character at a time.
inline StringSize copyPlainTail(ushort *out, const ushort *text, StringSize size)
{
    StringSize i = 0;
    for (; i < size && !isSpecial(text[i]); ++i)
        out[i] = text[i];
    return i;
}

#if defined(__SSE2__)
// One bit per byte of the eight units that needs a closer look.
inline int specialMask(__m128i units)
{
    const __m128i zero = _mm_setzero_si128();
    // A unit below 0x20 saturates to zero when 0x1F is taken from it.
    __m128i special = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x1F)), zero);
    special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16('"')));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(short(byteOrderMark))));
    special =
        _mm_or_si128(special, _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(short(0xF800))),
                                              _mm_set1_epi16(short(0xD800))));
    return _mm_movemask_epi8(special);
}

// The same test, coarser and cheaper, for the copy: every unit from 0xD800 up
// is taken for one that needs a closer look, so the few that need none (the
// private use area and what follows it, both halves of a pair) leave the
// rest of the text to the plain loop, which tells them apart.
inline int copyMask(__m128i units)
{
    // Below 0x20, or from 0xD800 up, a unit wraps beyond 0xD7DF once 0x20
    // is taken from it.
    const __m128i shifted = _mm_sub_epi16(units, _mm_set1_epi16(0x20));
    const __m128i inRange = _mm_cmpeq_epi16(_mm_subs_epu16(shifted, _mm_set1_epi16(short(0xD7DF))),
                                            _mm_setzero_si128());
    const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')),
                                        _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
    return _mm_movemask_epi8(_mm_andnot_si128(quotes, inRange)) ^ 0xFFFF;
}

// Where the first unit that needs a closer look stands among the eight that
// @p mask, a specialMask(), covers.
inline StringSize firstSpecial(int mask)
{
    return StringSize(__builtin_ctz(unsigned(mask)) / 2);
}
#endif

// Copies text[0, size) to out while no character needs a closer look, and
// returns how many it copied. Most names and keys need no escape at all, so
// the copy is the whole work: eight characters at a time where SSE2 is
// there, the last eight overlapping those before, then four, then one.
inline __attribute__((always_inline)) StringSize copyPlain(ushort *out, const ushort *text,
                                                           StringSize size)
{
    StringSize i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        if (copyMask(units) != 0)
            return i + copyPlainTail(out + i, text + i, size - i);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), units);
    }
    if (i == size)
        return i;
    if (size >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + size - 8));
        if (copyMask(units) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size - 8), units);
            return size;
        }
    } else if (i + 4 <= size) {
        const __m128i units = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + i));
        if ((copyMask(units) & 0xFF) == 0) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), units);
            i += 4;
        }
    }
#endif
    return i + copyPlainTail(out + i, text + i, size - i);
}

// The copy of the runs between escapes: copyPlain() with the exact test, as
// such a run mostly ends in a character that needs a closer look. A block is
// stored whole even where it holds one: out has room for all of text, and
// whatever stands beyond the characters copied is written again by the
// caller.
inline StringSize copyRun(ushort *out, const ushort *text, StringSize size)
{
    StringSize i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), units);
        if (const int special = specialMask(units))
            return i + firstSpecial(special);
    }
    if (i == size)
        return i;
    if (size >= 8) {
        // Every unit before i has passed already, so the first one found
        // here stands at i or beyond.
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + size - 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size - 8), units);
        const int special = specialMask(units);
        return special ? size - 8 + firstSpecial(special) : size;
    }
    if (i + 4 <= size) {
        const __m128i units = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), units);
        // Only the lower four are the text's.
        if (const int special = specialMask(units) & 0xFF)
            return i + firstSpecial(special);
        i += 4;
    }
#endif
    return i + copyPlainTail(out + i, text + i, size - i);
}

// How many units from text[0] on need no closer look, without copying them.
StringSize scanPlain(const ushort *text, StringSize size)
{
    StringSize i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= size; i += 8) {
        const int mask = specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)));
        if (mask != 0)
            return i + firstSpecial(mask);
    }
    // The last eight, overlapping those before, spare the loop below.
    if (i != size && size >= 8 &&
        specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + size - 8))) == 0)
        return size;
#endif
    while (i < size && !isSpecial(text[i]))
        ++i;
    return i;
}

// The size of text[0, size) escaped, in 64 bits: six characters for each
// one of the text do not fit the size type of Qt 5's QString. The runs
// between the characters that need a closer look are skipped eight at a
// time.
qint64 escapedSize(const ushort *text, StringSize size)
{
    qint64 escaped = size;
    StringSize i = 0;
    for (;;) {
        i += scanPlain(text + i, size - i);
        if (i == size)
            return escaped;
        if (isPairAt(text, i, size)) {
            i += 2;
        } else {
            escaped += shortEscape(text[i]) ? 1 : 5;
            ++i;
        }
    }
}

// The runs between the characters that need a closer look are copied as
// copyPlain() copies a whole name, so that a text with an escape here and
// there costs little more than one without.
ushort *writeEscaped(ushort *out, const ushort *text, StringSize size)
{
    static const char hex[] = "0123456789abcdef";
    StringSize i = 0;
    for (;;) {
        const StringSize plain = copyRun(out, text + i, size - i);
        out += plain;
        i += plain;
        if (i == size)
            return out;
        const ushort c = text[i];
        if (isPairAt(text, i, size)) {
            out[0] = c;
            out[1] = text[i + 1];
            out += 2;
            i += 2;
            continue;
        }
        if (const char letter = shortEscape(c)) {
            out[0] = '\\';
            out[1] = ushort(letter);
            out += 2;
        } else {
            out[0] = '\\';
            out[1] = 'u';
            out[2] = ushort(hex[c >> 12]);
            out[3] = ushort(hex[(c >> 8) & 0xF]);
            out[4] = ushort(hex[(c >> 4) & 0xF]);
            out[5] = ushort(hex[c & 0xF]);
            out += 6;
        }
        ++i;
    }
}

} // namespace

StringSize copyUnescaped(QChar *out, const QString &text)
{
    return copyPlain(reinterpret_cast<ushort *>(out),
                     reinterpret_cast<const ushort *>(text.constData()), text.size());
}

qint64 escapedSize(const QString &text, StringSize from)
{
    return escapedSize(reinterpret_cast<const ushort *>(text.constData()) + from,
                       text.size() - from);
}

QChar *writeEscaped(QChar *out, const QString &text, StringSize from)
{
    return reinterpret_cast<QChar *>(writeEscaped(
        reinterpret_cast<ushort *>(out), reinterpret_cast<const ushort *>(text.constData()) + from,
        text.size() - from));
}

StringSize plainPrefixSize(const QChar *text, StringSize size)
{
    return scanPlain(reinterpret_cast<const ushort *>(text), size);
}

void appendEscaped(QString &out, const char16_t *prefix, StringSize prefixSize, const QString &text,
                   const char16_t *suffix, StringSize suffixSize)
{
    const ushort *const units = reinterpret_cast<const ushort *>(text.constData());
    const StringSize size = text.size();
    const StringSize start = out.size();
    // Room for the text as it is; it grows again only if something in it
    // needs an escape.
    ushort *dest = reinterpret_cast<ushort *>(extend(out, qint64(prefixSize) + size + suffixSize));
    if (prefixSize)
        std::memcpy(dest, prefix, size_t(prefixSize) * sizeof(ushort));
    dest += prefixSize;
    const StringSize plain = copyPlain(dest, units, size);
    if (plain == size) {
        if (suffixSize)
            std::memcpy(dest + size, suffix, size_t(suffixSize) * sizeof(ushort));
        return;
    }
    // The rest in one pass where the text has room for the most that it can
    // take already, cut back to what it took; otherwise it is measured
    // first, so that the text grows by what it takes, no more.
    const StringSize rest = size - plain;
    const qint64 most = maxEscapedSize(rest);
    const bool onePass = rest <= onePassSize && qint64(out.capacity()) - out.size() >= most - rest;
    extend(out, (onePass ? most : escapedSize(units + plain, rest)) - rest);
    ushort *const base = reinterpret_cast<ushort *>(out.data());
    dest = writeEscaped(base + start + prefixSize + plain, units + plain, rest);
    if (suffixSize)
        std::memcpy(dest, suffix, size_t(suffixSize) * sizeof(ushort));
    if (onePass)
        out.resize(StringSize(dest - base) + suffixSize);
}

} // namespace JsonString
