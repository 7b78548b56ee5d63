/*
 * Scans UTF-16 text once and copies it in runs: a character that needs no escape only lengthens
 * the current run, and one that does flushes the run before its escape is written. Text without
 * escapes thus costs a single append.
 */
#include "jsonstring.h"

#include <QString>

namespace JsonString {

static inline bool isHighSurrogate(ushort c) { return c >= 0xD800 && c <= 0xDBFF; }
static inline bool isLowSurrogate(ushort c) { return c >= 0xDC00 && c <= 0xDFFF; }

static void appendEscape(QString &out, ushort c)
{
    static const char hex[] = "0123456789abcdef";
    char shortForm = 0;
    switch (c) {
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    case '\b': shortForm = 'b'; break;
    case '\f': shortForm = 'f'; break;
    case '\n': shortForm = 'n'; break;
    case '\r': shortForm = 'r'; break;
    case '\t': shortForm = 't'; break;
    default: break;
    }
    if (shortForm) {
        const QChar escape[2] = {QLatin1Char('\\'), QLatin1Char(shortForm)};
        out.append(escape, 2);
        return;
    }
    const QChar escape[6] = {QLatin1Char('\\'),           QLatin1Char('u'),
                             QLatin1Char(hex[c >> 12]),   QLatin1Char(hex[(c >> 8) & 0xF]),
                             QLatin1Char(hex[(c >> 4) & 0xF]), QLatin1Char(hex[c & 0xF])};
    out.append(escape, 6);
}

void appendEscaped(QString &out, const QString &text)
{
    const QChar *const data = text.constData();
    const int size = text.size();
    int pending = 0; // start of the run of characters still to be copied unchanged
    for (int i = 0; i < size; ++i) {
        const ushort c = data[i].unicode();
        if (c >= 0x20 && c != '"' && c != '\\' && (c < 0xD800 || c > 0xDFFF))
            continue;
        // Steps over both halves, or the low one would be escaped as lone in the next round.
        if (isHighSurrogate(c) && i + 1 < size && isLowSurrogate(data[i + 1].unicode())) {
            ++i;
            continue;
        }
        // For a"b this appends a, then the escape, and leaves pending at 2, so the last append
        // adds b.
        out.append(data + pending, i - pending);
        appendEscape(out, c);
        pending = i + 1;
    }
    out.append(data + pending, size - pending);
}

} // namespace JsonString
