#include "jsonstring.h"

namespace JsonString {

static inline bool isHighSurrogate(ushort c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
static inline bool isLowSurrogate(ushort c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

static inline char shortEscape(ushort c)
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
// that is escaped unless it is half of a pair. Branch-free, so that the scan
// of ordinary text vectorises.
static inline int isSpecial(ushort c)
{
    return (c < 0x20) | (c == '"') | (c == '\\') | ((c & 0xF800) == 0xD800);
}

static inline bool isPairAt(const ushort *text, StringSize i, StringSize size)
{
    return isHighSurrogate(text[i]) && i + 1 < size && isLowSurrogate(text[i + 1]);
}

// Sizes are counted in 64 bits: an escape takes up to six characters, so the
// escaped size of a large text does not fit the size type of Qt 5's QString.
Escaped::Escaped(const QString &text) : m_text(text), m_size(text.size())
{
    const ushort *const data = reinterpret_cast<const ushort *>(text.constData());
    const StringSize size = text.size();
    StringSize specials = 0;
    for (StringSize i = 0; i < size; ++i)
        specials += isSpecial(data[i]);
    if (specials == 0)
        return;
    for (StringSize i = 0; i < size; ++i) {
        const ushort c = data[i];
        if (!isSpecial(c))
            continue;
        if (isPairAt(data, i, size))
            ++i;
        else
            m_size += shortEscape(c) ? 1 : 5;
    }
}

QChar *Escaped::write(QChar *out) const
{
    static const char hex[] = "0123456789abcdef";
    const StringSize size = m_text.size();
    if (m_size == size) {
        std::memcpy(out, m_text.constData(), size * sizeof(QChar));
        return out + size;
    }
    const ushort *const data = reinterpret_cast<const ushort *>(m_text.constData());
    for (StringSize i = 0; i < size; ++i) {
        const ushort c = data[i];
        if (!isSpecial(c)) {
            *out++ = QChar(c);
        } else if (isPairAt(data, i, size)) {
            *out++ = QChar(c);
            *out++ = QChar(data[++i]);
        } else if (const char letter = shortEscape(c)) {
            *out++ = QLatin1Char('\\');
            *out++ = QLatin1Char(letter);
        } else {
            *out++ = QLatin1Char('\\');
            *out++ = QLatin1Char('u');
            *out++ = QLatin1Char(hex[c >> 12]);
            *out++ = QLatin1Char(hex[(c >> 8) & 0xF]);
            *out++ = QLatin1Char(hex[(c >> 4) & 0xF]);
            *out++ = QLatin1Char(hex[c & 0xF]);
        }
    }
    return out;
}

void appendEscaped(QString &out, const QString &text)
{
    const Escaped escaped(text);
    escaped.write(extend(out, escaped.size()));
}

} // namespace JsonString
