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

// Whether c, seen on its own, needs a closer look: an escape, or a surrogate
// that is escaped unless it is half of a pair.
inline bool isSpecial(ushort c)
{
    return c < 0x20 || c == '"' || c == '\\' || (c & 0xF800) == 0xD800;
}

inline bool isPairAt(const ushort *text, StringSize i, StringSize size)
{
    return isHighSurrogate(text[i]) && i + 1 < size && isLowSurrogate(text[i + 1]);
}

// Copies text[0, size) to out while no character needs a closer look, and
// returns how many it copied. Most names and keys need no escape at all, so
// the copy is the whole work; eight characters at a time where SSE2 is there.
StringSize copyPlain(ushort *out, const ushort *text, StringSize size)
{
    StringSize i = 0;
#if defined(__SSE2__)
    const __m128i controlsEnd = _mm_set1_epi16(0x1F);
    const __m128i zero = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    const __m128i surrogateMask = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        // A unit below 0x20 saturates to zero when 0x1F is taken from it.
        __m128i special = _mm_cmpeq_epi16(_mm_subs_epu16(units, controlsEnd), zero);
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, quote));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, backslash));
        special =
            _mm_or_si128(special, _mm_cmpeq_epi16(_mm_and_si128(units, surrogateMask), surrogate));
        if (_mm_movemask_epi8(special) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), units);
    }
#endif
    for (; i < size && !isSpecial(text[i]); ++i)
        out[i] = text[i];
    return i;
}

// The size of text[0, size) escaped, in 64 bits: six characters for each
// one of the text do not fit the size type of Qt 5's QString.
qint64 escapedSize(const ushort *text, StringSize size)
{
    qint64 escaped = size;
    for (StringSize i = 0; i < size; ++i) {
        const ushort c = text[i];
        if (!isSpecial(c))
            continue;
        if (isPairAt(text, i, size))
            ++i;
        else
            escaped += shortEscape(c) ? 1 : 5;
    }
    return escaped;
}

ushort *writeEscaped(ushort *out, const ushort *text, StringSize size)
{
    static const char hex[] = "0123456789abcdef";
    for (StringSize i = 0; i < size; ++i) {
        const ushort c = text[i];
        if (!isSpecial(c)) {
            *out++ = c;
        } else if (isPairAt(text, i, size)) {
            *out++ = c;
            *out++ = text[++i];
        } else if (const char letter = shortEscape(c)) {
            *out++ = '\\';
            *out++ = ushort(letter);
        } else {
            *out++ = '\\';
            *out++ = 'u';
            *out++ = ushort(hex[c >> 12]);
            *out++ = ushort(hex[(c >> 8) & 0xF]);
            *out++ = ushort(hex[(c >> 4) & 0xF]);
            *out++ = ushort(hex[c & 0xF]);
        }
    }
    return out;
}

} // namespace

void appendEscaped(QString &out, const QString &text)
{
    const ushort *const units = reinterpret_cast<const ushort *>(text.constData());
    const StringSize size = text.size();
    const StringSize start = out.size();
    // Room for the text as it is; it grows only if something needs an escape.
    ushort *dest = reinterpret_cast<ushort *>(extend(out, size));
    const StringSize plain = copyPlain(dest, units, size);
    if (plain == size)
        return;
    const qint64 rest = escapedSize(units + plain, size - plain);
    extend(out, rest - (size - plain));
    dest = reinterpret_cast<ushort *>(out.data()) + start + plain;
    writeEscaped(dest, units + plain, size - plain);
}

} // namespace JsonString
