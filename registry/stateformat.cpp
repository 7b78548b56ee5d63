// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "stateformat.h"

#include "log.h"
#include "registrylimits.h"

#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// text() copies these pieces and the measuring functions count the same arrays, so a piece and its
// size cannot drift apart. The parser looks for the names "type", "value", "name" and "state" on
// its own: a renamed member has to change there too.
const char header[] = "{\"type\":\"Capabilitymap\", \"value\":{";
const char closing[] = "}}\n";
const char separator[] = ", ";
// An entry is "KEY":{ "name" : "NAME", "state" : STATE }
const char beforeName[] = "\":{ \"name\" : \"";
const char beforeState[] = "\", \"state\" : ";
const char afterState[] = " }";

// The length without the terminating NUL, which N counts: separator is a char[3] and gives 2.
template <int N> constexpr qint64 size(const char (&)[N])
{
    return N - 1;
}

// What an entry takes besides its key, name and number: 2 + 1 + 14 + 13 + 2 = 32 bytes, where the
// 1 is the quote that opens the key.
const qint64 entryFrameBytes =
    size(separator) + 1 + size(beforeName) + size(beforeState) + size(afterState);

// The letter of a character's short escape (\" \\ \b \t \n \f \r), or 0 for
// one that takes \u and four digits.
inline char shortEscape(ushort unit)
{
    switch (unit) {
    case '"':
    case '\\':
        return char(unit);
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

// Which ASCII characters are written as they are: U+0020 to U+007F but '"'
// and '\'.
struct AsciiPlain
{
    bool plain[128];
    // The initializer clears the table, so the controls below 0x20 stay false. The table ends at
    // 0x7F: check a unit against 0x80 before indexing with it.
    constexpr AsciiPlain() : plain()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr AsciiPlain ascii;

const ushort byteOrderMark = 0xFEFF;

inline bool isHighSurrogate(ushort unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool isLowSurrogate(ushort unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

#if defined(__SSE2__)
// Whether the eight units at @p data are all plain ASCII, each one byte of
// UTF-8 as it is. Units from 0x8000 up compare below 0x20 as signed
// numbers, and so are not plain either.
inline bool plainBlock(const ushort *data, __m128i *units)
{
    *units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
    __m128i special = _mm_or_si128(_mm_cmplt_epi16(*units, _mm_set1_epi16(0x20)),
                                   _mm_cmpgt_epi16(*units, _mm_set1_epi16(0x7F)));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(*units, _mm_set1_epi16('"')));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(*units, _mm_set1_epi16('\\')));
    return _mm_movemask_epi8(special) == 0;
}
#endif

// One walk over a key or name, for its measure and for its writing alike,
// so that the two cannot disagree: the text is written into a buffer of the
// size measured. Keys and names are mostly plain ASCII, which is taken
// eight units at a time where SSE2 is.
template <typename Sink> void escape(const QString &text, Sink &sink)
{
    const ushort *data = reinterpret_cast<const ushort *>(text.constData());
    const qint64 length = text.size();
    for (qint64 i = 0; i < length; ++i) {
#if defined(__SSE2__)
        __m128i units;
        // The length check keeps the load inside the string. A block with a special unit in it is
        // left to the code below for a single unit, and the next turn tries a block again from the
        // unit after that.
        while (i + 8 <= length && plainBlock(data + i, &units)) {
            sink.plainBlock(units);
            i += 8;
        }
        // The blocks may have used up the text; data[i] would then lie past its last unit.
        if (i == length)
            break;
#endif
        const ushort unit = data[i];
        if (unit < 0x80 && ascii.plain[unit]) {
            sink.byte(char(unit));
        } else if (unit < 0x80) {
            sink.escaped(unit);
        } else if (unit < 0x800) {
            sink.byte(char(0xC0 | (unit >> 6)));
            sink.byte(char(0x80 | (unit & 0x3F)));
        } else if (isHighSurrogate(unit) && i + 1 < length && isLowSurrogate(data[i + 1])) {
            // Joins the pair and steps over its low half: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, written as F0 9F 98 80.
            const uint code = 0x10000 + ((uint(unit) - 0xD800) << 10) + (data[++i] - 0xDC00);
            sink.byte(char(0xF0 | (code >> 18)));
            sink.byte(char(0x80 | ((code >> 12) & 0x3F)));
            sink.byte(char(0x80 | ((code >> 6) & 0x3F)));
            sink.byte(char(0x80 | (code & 0x3F)));
        } else if ((unit & 0xF800) == 0xD800 || unit == byteOrderMark) {
            sink.escaped(unit);
        } else {
            sink.byte(char(0xE0 | (unit >> 12)));
            sink.byte(char(0x80 | ((unit >> 6) & 0x3F)));
            sink.byte(char(0x80 | (unit & 0x3F)));
        }
    }
}

// A sink for escape() that adds up lengths. Each method has to add exactly what Writer's method of
// the same name puts out, or text() would write beyond its buffer or leave a part of it unset.
struct Measure
{
    qint64 bytes = 0;
#if defined(__SSE2__)
    void plainBlock(__m128i)
    {
        bytes += 8;
    }
#endif
    void byte(char)
    {
        ++bytes;
    }
    void escaped(ushort unit)
    {
        bytes += shortEscape(unit) ? 2 : 6;
    }
};

// Writes without checking the space left: out must have room for the escapedBytes() of the same
// text.
struct Writer
{
    char *out;
#if defined(__SSE2__)
    void plainBlock(__m128i units)
    {
        // The units are all below 0x80, so packing them to bytes changes no value; the low eight
        // bytes of the result are the ones stored.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
        out += 8;
    }
#endif
    void byte(char c)
    {
        *out++ = c;
    }
    void escaped(ushort unit)
    {
        static const char hex[] = "0123456789abcdef";
        *out++ = '\\';
        if (const char letter = shortEscape(unit)) {
            *out++ = letter;
            return;
        }
        *out++ = 'u';
        *out++ = hex[unit >> 12];
        *out++ = hex[(unit >> 8) & 0xF];
        *out++ = hex[(unit >> 4) & 0xF];
        *out++ = hex[unit & 0xF];
    }
};

// The bytes of @p text escaped, without the quotes.
qint64 escapedBytes(const QString &text)
{
    Measure measure;
    escape(text, measure);
    return measure.bytes;
}

// Returns the place after the last byte written, where the next piece goes; put() and putDecimal()
// do the same.
char *putEscaped(char *out, const QString &text)
{
    Writer writer{out};
    escape(text, writer);
    return writer.out;
}

inline char *put(char *out, const char *piece, qint64 bytes)
{
    std::memcpy(out, piece, size_t(bytes));
    return out + bytes;
}

// Must count what putDecimal() writes: -120 takes 1 for the first digit, 1 for the sign and 2 for
// the divisions by ten, so 4.
int decimalBytes(int value)
{
    // Widened to 64 bits, so that INT_MIN can be negated.
    qint64 magnitude = value;
    int bytes = 1;
    if (magnitude < 0) {
        magnitude = -magnitude;
        ++bytes;
    }
    for (; magnitude >= 10; magnitude /= 10)
        ++bytes;
    return bytes;
}

char *putDecimal(char *out, int value)
{
    // Room for the longest value, -2147483648 with its 11 characters. The digits come out lowest
    // first, so they are filled in from the end.
    char digits[12];
    int at = sizeof digits;
    qint64 magnitude = value < 0 ? -qint64(value) : qint64(value);
    do {
        digits[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--at] = '-';
    return put(out, digits + at, qint64(sizeof digits) - at);
}

// Reads JSON text byte by byte, as RFC 8259 has it, and says where and why
// it stops. Strings are decoded from strict UTF-8; nesting beyond
// maxDepth is taken for damage, so that no text can exhaust the stack.
class Parser
{
public:
    // Keeps pointers into the text, not a copy: the byte array must outlive the parser and stay
    // unchanged. A parser reads its text once, since m_at moves only forward.
    explicit Parser(const QByteArray &text)
        : m_begin(text.constData()), m_at(m_begin), m_end(m_begin + text.size())
    {
    }

    StateFormat::Reading read();

private:
    static const int maxDepth = 64;

    // A string whose extent is known but whose content is not text is
    // Bad; Broken is the end of what can be read.
    enum Outcome { Good, Bad, Broken };

    qint64 offset() const { return m_at - m_begin; }
    bool atEnd() const { return m_at == m_end; }
    void skipSpace();
    bool expect(char c);
    Outcome string(QString *text, QString *why);
    Outcome number(double *value, QString *why);
    Outcome value(int depth, QString *why);
    Outcome entries(StateFormat::Reading *reading);
    Outcome entry(QString *name, double *state, QString *why);
    void broken(const QString &why);

    const char *const m_begin;
    const char *m_at;
    const char *const m_end;
    QString m_unreadable;
};

void Parser::skipSpace()
{
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
        ++m_at;
}

// Where the text can be read no further: cut off, or not JSON from here on,
// where @p expected should have come.
void Parser::broken(const QString &expected)
{
    // The first reason stays, since it names the place where reading stopped. At the end of the
    // text, what was expected does not matter and is not told.
    if (m_unreadable.isEmpty())
        m_unreadable = atEnd() ? QStringLiteral("it is cut off at byte %1").arg(offset())
                               : QStringLiteral("it is not JSON from byte %1 on, where %2 "
                                                "should be")
                                     .arg(offset())
                                     .arg(expected);
}

bool Parser::expect(char c)
{
    // The white space is consumed even when the answer is false, and m_at then stands on the
    // character that did not match, or at the end.
    skipSpace();
    if (atEnd() || *m_at != c)
        return false;
    ++m_at;
    return true;
}

// The next code point of strict UTF-8 at m_at, or -1 after stepping over
// the bytes of what is not one.
int decodeUtf8(const char *&at, const char *end)
{
    // Reads a byte at once: the caller makes sure that at is not end.
    const unsigned char lead = static_cast<unsigned char>(*at++);
    int length;
    uint code;
    uint least;
    if (lead < 0x80)
        return lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return -1;
    }
    for (int i = 0; i < length; ++i) {
        // The byte that does not fit is not consumed: in E2 82 followed by a quote, the quote
        // still closes the string.
        if (at == end || (static_cast<unsigned char>(*at) & 0xC0) != 0x80)
            return -1;
        code = (code << 6) | (static_cast<unsigned char>(*at++) & 0x3F);
    }
    // An overlong form is refused (E0 80 AF would give 0x2F, below 0x800), and so are surrogates
    // and what lies above U+10FFFF (F4 90 80 80).
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    return int(code);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Scans to the closing quote even after a problem, so that Bad leaves m_at behind the string and
// the caller can go on with what follows. The first problem is the one reported in why; text then
// holds what came before it. With a null text the string is checked and stepped over.
Parser::Outcome Parser::string(QString *text, QString *why)
{
    skipSpace();
    if (atEnd() || *m_at != '"') {
        broken(QStringLiteral("a string"));
        return Broken;
    }
    ++m_at;
    if (text)
        text->clear();
    QString problem;
    while (m_at != m_end) {
        const char c = *m_at;
        if (c == '"') {
            ++m_at;
            if (problem.isEmpty())
                return Good;
            *why = problem;
            return Bad;
        }
        if (c == '\\') {
            if (++m_at == m_end)
                break;
            const char escaped = *m_at++;
            ushort unit = 0;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                unit = ushort(escaped);
                break;
            case 'b':
                unit = '\b';
                break;
            case 'f':
                unit = '\f';
                break;
            case 'n':
                unit = '\n';
                break;
            case 'r':
                unit = '\r';
                break;
            case 't':
                unit = '\t';
                break;
            case 'u': {
                int value = 0;
                for (int i = 0; i < 4 && problem.isEmpty(); ++i) {
                    const int digit = m_at == m_end || *m_at == '"' ? -1 : hexDigit(*m_at);
                    if (digit < 0)
                        problem = QStringLiteral("a \\u escape without four hexadecimal "
                                                 "digits at byte %1")
                                      .arg(offset());
                    else
                        ++m_at;
                    value = value * 16 + digit;
                }
                // One UTF-16 unit for each escape: the two halves of a pair arrive as two escapes
                // and stand side by side in the text, and a lone half is kept as it is.
                unit = ushort(value);
                break;
            }
            default:
                if (problem.isEmpty())
                    problem = QStringLiteral("an unknown escape at byte %1").arg(offset() - 2);
            }
            if (text && problem.isEmpty())
                text->append(QChar(unit));
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            if (problem.isEmpty())
                problem = QStringLiteral("a control character that is not escaped at byte %1")
                              .arg(offset());
            ++m_at;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            // Most of a key or name is plain ASCII: taken a run at a time.
            const char *run = m_at;
            // Stops before whatever needs one of the other branches. The first character has
            // passed those tests already, so the run holds at least one byte and the outer loop
            // moves on.
            while (m_at != m_end && static_cast<unsigned char>(*m_at) >= 0x20 &&
                   static_cast<unsigned char>(*m_at) < 0x80 && *m_at != '"' && *m_at != '\\')
                ++m_at;
            if (text && problem.isEmpty())
                text->append(QLatin1String(run, int(m_at - run)));
            continue;
        }
        const qint64 start = offset();
        const int code = decodeUtf8(m_at, m_end);
        if (code < 0) {
            if (problem.isEmpty())
                problem = QStringLiteral("a byte that is not UTF-8 at byte %1").arg(start);
        } else if (text && problem.isEmpty()) {
            if (code >= 0x10000) {
                text->append(QChar(QChar::highSurrogate(uint(code))));
                text->append(QChar(QChar::lowSurrogate(uint(code))));
            } else {
                text->append(QChar(ushort(code)));
            }
        }
    }
    broken(QStringLiteral("a string"));
    return Broken;
}

Parser::Outcome Parser::number(double *value, QString *why)
{
    skipSpace();
    const char *start = m_at;
    auto digits = [this] {
        const char *from = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != from;
    };
    if (m_at != m_end && *m_at == '-')
        ++m_at;
    // A leading zero stands alone, as in JSON: of 012 the 0 is taken, and the caller then finds a
    // 1 where a comma or a closing bracket should be.
    if (m_at != m_end && *m_at == '0')
        ++m_at;
    else if (!digits()) {
        broken(QStringLiteral("a value"));
        return Broken;
    }
    if (m_at != m_end && *m_at == '.') {
        ++m_at;
        if (!digits()) {
            broken(QStringLiteral("a number"));
            return Broken;
        }
    }
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        if (!digits()) {
            broken(QStringLiteral("a number"));
            return Broken;
        }
    }
    bool ok = false;
    // Qt's conversion, unlike strtod(), takes no locale's decimal point.
    *value = QByteArray(start, int(m_at - start)).toDouble(&ok);
    // The number's extent is known, so 1e999 spoils its entry but not the rest of the text.
    if (!ok || !std::isfinite(*value)) {
        *why = QStringLiteral("a number beyond what a double holds");
        return Bad;
    }
    return Good;
}

// Any value, stepped over: Bad is a string in it that is not text.
Parser::Outcome Parser::value(int depth, QString *why)
{
    skipSpace();
    if (atEnd()) {
        broken(QStringLiteral("a value"));
        return Broken;
    }
    // Callers start at 1 or 2. From 1, 64 arrays can be nested as long as the innermost is empty;
    // anything in it would be at depth 65.
    if (depth > maxDepth) {
        broken(QStringLiteral("no value nested more than %1 deep").arg(maxDepth));
        return Broken;
    }
    Outcome outcome = Good;
    // Remembers a Bad part without stopping; only Broken ends the walk. A Good part after it does
    // not wipe out the Bad.
    auto worst = [&outcome](Outcome next) {
        if (next != Good)
            outcome = next;
        return next != Broken;
    };
    const char c = *m_at;
    if (c == '"')
        return string(nullptr, why);
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++m_at;
        // The one place where a container may close without a value before it: after a comma a
        // value must follow, so [1,] fails in number() at the bracket.
        if (expect(close))
            return Good;
        do {
            if (c == '{') {
                if (!worst(string(nullptr, why)))
                    return Broken;
                if (!expect(':')) {
                    broken(QStringLiteral("'%1'").arg(QLatin1Char(':')));
                    return Broken;
                }
            }
            if (!worst(value(depth + 1, why)))
                return Broken;
        } while (expect(','));
        if (!expect(close)) {
            broken(QStringLiteral("',' or '%1'").arg(QLatin1Char(close)));
            return Broken;
        }
        return outcome;
    }
    // What follows a literal is not looked at here: of truex the x is left for the caller, whose
    // next expect() does not find its character.
    for (const char *literal : {"true", "false", "null"}) {
        const qint64 length = qint64(std::strlen(literal));
        if (m_end - m_at >= length && std::memcmp(m_at, literal, size_t(length)) == 0) {
            m_at += length;
            return Good;
        }
    }
    double ignored;
    return number(&ignored, why);
}

// An entry's value: an object with a string "name" and an integral "state",
// and anything else beside them.
Parser::Outcome Parser::entry(QString *name, double *state, QString *why)
{
    skipSpace();
    if (atEnd() || *m_at != '{') {
        // Stepped over, so that the entries after it can still be read; whatever was wrong inside
        // it, the reason given is that it is not an object.
        const Outcome skipped = value(1, why);
        if (skipped != Broken)
            *why = QStringLiteral("it is not an object");
        return skipped == Broken ? Broken : Bad;
    }
    ++m_at;
    bool haveName = false;
    bool haveState = false;
    bool stateIsNumber = true;
    QString problem;
    if (!expect('}')) {
        do {
            QString member;
            QString memberWhy;
            const Outcome key = string(&member, &memberWhy);
            if (key == Broken)
                return Broken;
            if (!expect(':')) {
                broken(QStringLiteral("'%1'").arg(QLatin1Char(':')));
                return Broken;
            }
            const bool isName = key == Good && member == QLatin1String("name");
            const bool isState = key == Good && member == QLatin1String("state");
            if ((isName && haveName) || (isState && haveState)) {
                if (problem.isEmpty())
                    problem = QStringLiteral("it has \"%1\" twice").arg(member);
            }
            skipSpace();
            Outcome got;
            if (isName && !atEnd() && *m_at == '"') {
                got = string(name, &memberWhy);
                haveName = true;
            } else if (isState && !atEnd() && (*m_at == '-' || (*m_at >= '0' && *m_at <= '9'))) {
                got = number(state, &memberWhy);
                haveState = true;
            } else {
                // Depth 2, since the entry's own object is depth 1. A name or state of the wrong
                // kind comes here and counts as present, so that it is not reported as missing.
                got = value(2, &memberWhy);
                if (isName) {
                    haveName = true;
                    if (problem.isEmpty())
                        problem = QStringLiteral("its \"name\" is not a string");
                }
                if (isState) {
                    haveState = true;
                    stateIsNumber = false;
                }
            }
            if (got == Broken)
                return Broken;
            if ((got == Bad || key == Bad) && problem.isEmpty())
                problem = memberWhy;
        } while (expect(','));
        if (!expect('}')) {
            broken(QStringLiteral("',' or '}'"));
            return Broken;
        }
    }
    if (problem.isEmpty() && !haveName)
        problem = QStringLiteral("it has no \"name\"");
    if (problem.isEmpty() && !haveState)
        problem = QStringLiteral("it has no \"state\"");
    // Checked as a double, before any cast: 3.0 and 1e2 pass, 1.5 and 2147483648 do not. entries()
    // converts to int relying on this, and a double outside the range of int has no defined
    // conversion.
    if (problem.isEmpty() &&
        (!stateIsNumber || std::floor(*state) != *state || *state < INT_MIN || *state > INT_MAX))
        problem = QStringLiteral("its \"state\" is not an integer from %1 to %2")
                      .arg(INT_MIN)
                      .arg(INT_MAX);
    if (problem.isEmpty())
        return Good;
    *why = problem;
    return Bad;
}

// Bad entries are counted in reading and stepped over, not returned: the outcome is Good once the
// closing brace is found and Broken otherwise, and the entries read until then stay in reading. It
// must be called with m_at on the opening brace.
Parser::Outcome Parser::entries(StateFormat::Reading *reading)
{
    ++m_at; // the '{' that opens them
    if (expect('}'))
        return Good;
    do {
        skipSpace();
        const qint64 start = offset();
        QString key;
        QString why;
        Outcome outcome = string(&key, &why);
        const bool keyIsText = outcome == Good;
        if (outcome != Broken && !expect(':')) {
            broken(QStringLiteral("'%1'").arg(QLatin1Char(':')));
            outcome = Broken;
        }
        QString name;
        double state = 0;
        if (outcome != Broken) {
            QString entryWhy;
            const Outcome value = entry(&name, &state, &entryWhy);
            if (value != Good)
                outcome = value;
            if (keyIsText && value == Bad)
                why = entryWhy;
        }
        // Of two entries with the same key the first stays; the second counts as bad.
        if (outcome == Good && reading->state.map.contains(key)) {
            outcome = Bad;
            why = QStringLiteral("its key came before");
        }
        if (outcome == Good) {
            Capability capability;
            capability.setName(name);
            capability.setState(int(state));
            // Both sums cover just the entries that go into the map. The one for the file is
            // measured as text() would write the entry, not as it stood in the text read.
            reading->state.bytes += RegistryLimits::entrySize(key, capability);
            reading->state.fileBytes += StateFormat::entryBytes(key, capability);
            reading->state.map.insert(key, capability);
            continue;
        }
        ++reading->badEntries;
        if (reading->firstBadEntry.isEmpty())
            reading->firstBadEntry =
                outcome == Broken
                    ? QStringLiteral("the entry at byte %1 cannot be read to its end").arg(start)
                : keyIsText ? QStringLiteral("the entry \"%1\" at byte %2: %3")
                                  .arg(Log::escaped(RegistryLimits::shown(key)))
                                  .arg(start)
                                  .arg(why)
                            : QStringLiteral("the entry at byte %1: its key is not text (%2)")
                                  .arg(start)
                                  .arg(why);
        if (outcome == Broken)
            return Broken;
    } while (expect(','));
    if (!expect('}')) {
        broken(QStringLiteral("',' or '}'"));
        return Broken;
    }
    return Good;
}

StateFormat::Reading Parser::read()
{
    StateFormat::Reading reading;
    bool typeIsOurs = false;
    bool valueIsObject = false;
    // A byte order mark, which Qt's JSON parser took too.
    if (m_end - m_at >= 3 && std::memcmp(m_at, "\xEF\xBB\xBF", 3) == 0)
        m_at += 3;
    Outcome outcome = Good;
    if (!expect('{')) {
        broken(QStringLiteral("'{'"));
        outcome = Broken;
    } else if (!expect('}')) {
        do {
            QString member;
            QString why;
            outcome = string(&member, &why);
            if (outcome == Broken)
                break;
            if (!expect(':')) {
                broken(QStringLiteral("'%1'").arg(QLatin1Char(':')));
                outcome = Broken;
                break;
            }
            skipSpace();
            if (member == QLatin1String("type") && !atEnd() && *m_at == '"') {
                QString type;
                outcome = string(&type, &why);
                typeIsOurs = outcome == Good && type == QLatin1String("Capabilitymap");
            } else if (member == QLatin1String("value") && !atEnd() && *m_at == '{') {
                // Set before the entries are read: a file cut off in the middle of them still
                // counts as a state, if its type came first, and the entries before the cut are
                // kept.
                valueIsObject = true;
                outcome = entries(&reading);
            } else {
                // Other members are stepped over. So is a type that is not a string or a value
                // that is not an object, and either undoes a good one that came earlier.
                outcome = value(1, &why);
                if (member == QLatin1String("type"))
                    typeIsOurs = false;
                if (member == QLatin1String("value"))
                    valueIsObject = false;
            }
            if (outcome == Broken)
                break;
        } while (expect(','));
        if (outcome != Broken && !expect('}')) {
            broken(QStringLiteral("',' or '}'"));
            outcome = Broken;
        }
    }
    if (outcome != Broken) {
        skipSpace();
        // Only white space may follow the last brace. Anything else is reported, but does not cost
        // the entries that were read.
        if (!atEnd())
            m_unreadable = QStringLiteral("more follows its end, from byte %1 on").arg(offset());
    }
    reading.unreadable = m_unreadable;
    // Decided after the whole walk, because "type" may come after "value"; entries gathered by
    // then are dropped below when the type turns out wrong.
    reading.isState = typeIsOurs && valueIsObject;
    if (!typeIsOurs)
        reading.notState = QStringLiteral("its \"type\" is not \"Capabilitymap\"");
    else if (!valueIsObject)
        reading.notState = QStringLiteral("its \"value\" is not an object");
    if (!reading.isState) {
        // Not a registry's state: nothing in it is taken for an entry.
        reading.state = RegistryState();
        reading.badEntries = 0;
        reading.firstBadEntry.clear();
    }
    return reading;
}

} // namespace

namespace StateFormat {

// Charges a separator to every entry, so that an entry's size does not depend on its place in the
// map; frameBytes() takes the surplus one off.
qint64 entryBytes(const QString &key, const Capability &capability)
{
    return entryFrameBytes + escapedBytes(key) + escapedBytes(capability.getName()) +
           decimalBytes(capability.getState());
}

qint64 frameBytes(int entries)
{
    // 34 + 3 = 37 bytes for an empty map, otherwise 35: a map with one entry of key a, name b and
    // state 0 takes 35 + 32 + 3 = 70.
    return size(header) + size(closing) - (entries > 0 ? size(separator) : 0);
}

// Measures all the entries first, then allocates once and writes through a moving pointer. The
// total has to fit an int, which the buffer's size is cast to.
QByteArray text(const CapabilityMap &map)
{
    qint64 bytes = frameBytes(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        bytes += entryBytes(it.key(), it.value());
    QByteArray text(int(bytes), Qt::Uninitialized);
    char *out = put(text.data(), header, size(header));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            out = put(out, separator, size(separator));
        *out++ = '"';
        out = putEscaped(out, it.key());
        out = put(out, beforeName, size(beforeName));
        out = putEscaped(out, it.value().getName());
        out = put(out, beforeState, size(beforeState));
        out = putDecimal(out, it.value().getState());
        out = put(out, afterState, size(afterState));
    }
    out = put(out, closing, size(closing));
    // Keys and names are measured and written by one walk, escape(), and
    // the pieces by their sizes: what is written fills the text exactly.
    Q_ASSERT(out == text.constData() + text.size());
    return text;
}

Reading read(const QByteArray &text)
{
    return Parser(text).read();
}

} // namespace StateFormat
