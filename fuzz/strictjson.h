// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A small, strict JSON reader for the fuzz targets (RFC 8259).
//
// It reads the library's UTF-16 text as it is, without a UTF-8 round trip,
// and keeps what general-purpose parsers drop: every member of an object, in
// order, repeated names included; and a \uXXXX escape of a lone surrogate,
// which decodes to that one UTF-16 code unit, so that any QString key can be
// compared exactly. Anything outside the grammar is an error: raw control
// characters and raw lone surrogates in strings, unknown escapes, leading
// zeros, trailing text.
#ifndef CAPABILITY_FUZZ_STRICTJSON_H
#define CAPABILITY_FUZZ_STRICTJSON_H

#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace StrictJson {

// Turns one UTF-16 JSON text into a tree of Value nodes by recursive descent. Parser::parse()
// calls value(), which picks a reader from the next character; object() and array() call value()
// again for what they contain. All readers share the position i: each starts on the first
// character of its construct and, on success, leaves i just past the last. A failure records its
// message and position once, then passes up as false through every caller. show() is separate and
// makes a QString printable as ASCII.
struct Value
{
    // Tells which of the fields below are meaningful; the others keep their defaults.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    // Numbers: the text as written; isInteger when it has neither fraction
    // nor exponent and fits in 64 bits, then integer holds it.
    std::string numberText;
    bool isInteger = false;
    int64_t integer = 0;
    QString string;
    std::vector<Value> elements;
    std::vector<std::pair<QString, Value>> members;
};

// Good for one parse() only: neither the position nor the error is ever reset. It keeps a raw
// pointer into the text, so the QString must outlive the parser and stay unmodified.
class Parser
{
public:
    explicit Parser(const QString &text) : s(text.constData()), n(text.size()) {}

    // Parses the whole text as one value; on failure returns false and sets error.
    bool parse(Value &out)
    {
        // Readers don't skip blanks around themselves, so whoever calls them must. Empty or blank
        // input reaches value() with nothing left and fails with "no value".
        skipSpace();
        // The readers append to out's string, numberText and lists without clearing them, so out
        // should be a fresh Value. After a failure it may be partly filled.
        if (!value(out, 0))
            return false;
        skipSpace();
        if (i != n)
            return fail("text after the value");
        return true;
    }

    std::string error;
    // Index in UTF-16 units, not characters or bytes; -1 as long as nothing has failed.
    int errorAt = -1;

private:
    const QChar *s;
    int n;
    int i = 0;

    bool fail(const char *what)
    {
        // The first failure wins, so the innermost message and position survive. Returning false
        // lets callers write "return fail(...)".
        if (error.empty()) {
            error = what;
            errorAt = i;
        }
        return false;
    }
    // Gives 0 at the end, which matches no character the grammar looks for, so callers can test
    // without a bounds check. A real U+0000 in the text also gives 0; where the difference
    // matters, compare i with n.
    ushort peek() const { return i < n ? s[i].unicode() : 0; }
    void skipSpace()
    {
        while (i < n && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++i;
    }
    bool literal(const char *word)
    {
        // Advances while comparing, so a mismatch is reported at the offending character. What
        // follows the word is left to the caller: "truex" passes here and fails on the 'x'.
        for (const char *p = word; *p; ++p, ++i)
            if (i >= n || s[i].unicode() != ushort(*p))
                return fail("bad literal");
        return true;
    }

    bool value(Value &out, int depth)
    {
        // Bounds the recursion, and so the stack used. The outermost value has depth 0: 64 nested
        // arrays may hold a number, and a 65th may only be empty.
        if (depth > 64)
            return fail("nested too deep");
        switch (peek()) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out.kind = Value::String;
            return string(out.string);
        case 't':
            out.kind = Value::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = Value::Bool;
            out.boolean = false;
            return literal("false");
        case 'n':
            out.kind = Value::Null;
            return literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number(out);
            return fail("no value");
        }
    }

    bool object(Value &out, int depth)
    {
        out.kind = Value::Object;
        ++i; // {
        skipSpace();
        // An empty object is accepted only here. After a comma the loop insists on a name, so
        // {"a":1,} fails with "member name expected".
        if (peek() == '}') {
            ++i;
            return true;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"')
                return fail("member name expected");
            std::pair<QString, Value> member;
            if (!string(member.first))
                return false;
            skipSpace();
            if (peek() != ':')
                return fail("':' expected");
            ++i;
            skipSpace();
            if (!value(member.second, depth + 1))
                return false;
            // Added only once its value has been read completely, so members never holds a
            // half-read pair.
            out.members.push_back(std::move(member));
            skipSpace();
            if (peek() == ',') {
                ++i;
                continue;
            }
            if (peek() == '}') {
                ++i;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    bool array(Value &out, int depth)
    {
        out.kind = Value::Array;
        ++i; // [
        skipSpace();
        if (peek() == ']') {
            ++i;
            return true;
        }
        for (;;) {
            skipSpace();
            Value element;
            // After a comma a value must follow: [1,] gets here with ']' next and fails with "no
            // value".
            if (!value(element, depth + 1))
                return false;
            out.elements.push_back(std::move(element));
            skipSpace();
            if (peek() == ',') {
                ++i;
                continue;
            }
            if (peek() == ']') {
                ++i;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    bool hex4(ushort &out)
    {
        out = 0;
        for (int k = 0; k < 4; ++k, ++i) {
            const ushort c = peek();
            int d;
            // Separates text that ends inside the escape from a wrong digit, since peek() gives 0
            // at the end.
            if (i >= n)
                return fail("short \\u escape");
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return fail("bad hex digit");
            // Shifts in one digit at a time, highest first: 00e9 gives 0, 0, 0xe, then 0xe9.
            out = ushort(out << 4 | d);
        }
        return true;
    }

    bool string(QString &out)
    {
        ++i; // opening quote
        for (;;) {
            if (i >= n)
                return fail("unterminated string");
            const ushort c = s[i].unicode();
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20)
                return fail("raw control character in string");
            // An unescaped pair is checked and copied as a whole, so a low half met at the top of
            // the loop has no partner.
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 >= n || s[i + 1].unicode() < 0xDC00 || s[i + 1].unicode() > 0xDFFF)
                    return fail("raw lone high surrogate");
                out += s[i];
                out += s[i + 1];
                i += 2;
                continue;
            }
            if (c >= 0xDC00 && c <= 0xDFFF)
                return fail("raw lone low surrogate");
            if (c != '\\') {
                out += s[i++];
                continue;
            }
            ++i;
            const ushort e = peek();
            ++i;
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                ushort u;
                if (!hex4(u))
                    return false;
                // A pair may come as two escapes; either half alone stays one unit.
                out += QChar(u);
                break;
            }
            default:
                // Steps back so that errorAt names the character after the backslash, or the end
                // of the text if there is none.
                --i;
                return fail("unknown escape");
            }
        }
    }

    bool number(Value &out)
    {
        out.kind = Value::Number;
        const int start = i;
        if (peek() == '-')
            ++i;
        // A leading zero ends the integer part. For "01" the reader stops at the '1', which the
        // caller then rejects.
        if (peek() == '0') {
            ++i;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++i;
        } else {
            return fail("digit expected");
        }
        bool integral = true;
        if (peek() == '.') {
            integral = false;
            ++i;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("digit expected after '.'");
            while (peek() >= '0' && peek() <= '9')
                ++i;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++i;
            if (peek() == '+' || peek() == '-')
                ++i;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("digit expected in exponent");
            while (peek() >= '0' && peek() <= '9')
                ++i;
        }
        // Only ASCII digits, signs, '.', 'e' and 'E' got this far, so narrowing to char loses
        // nothing.
        for (int k = start; k < i; ++k)
            out.numberText += char(s[k].unicode());
        if (integral) {
            // Overflow-checked reading of an integer of any length.
            bool negative = out.numberText[0] == '-';
            uint64_t magnitude = 0;
            bool fits = true;
            for (size_t k = negative ? 1 : 0; k < out.numberText.size(); ++k) {
                const unsigned d = unsigned(out.numberText[k] - '0');
                // Tests before multiplying, so magnitude never wraps. With magnitude
                // 1844674407370955161, a next digit 5 just reaches UINT64_MAX, while 6 is refused.
                // Such a number still parses, but only as text.
                if (magnitude > (UINT64_MAX - d) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + d;
            }
            // The negative side reaches one further: -9223372036854775808 is an integer,
            // 9223372036854775808 is not. Negating in unsigned arithmetic avoids signed overflow
            // at that limit.
            if (fits && magnitude <= (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) {
                out.isInteger = true;
                out.integer = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
            }
        }
        return true;
    }
};

inline std::string show(const QString &s)
{
    std::string out;
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u < 0x7F) {
            out += char(u);
        } else {
            // Six characters and the terminating null need 7 bytes, as a 16-bit unit never takes
            // more than four hex digits.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        }
    }
    return out;
}

} // namespace StrictJson

#endif // CAPABILITY_FUZZ_STRICTJSON_H
