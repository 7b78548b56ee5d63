// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_TERMINALESCAPE_H
#define CAPABILITY_COMMON_TERMINALESCAPE_H

#include <QChar>
#include <QString>

// Text from a peer, shown on a terminal or in a log, as both programs show
// it. A character that the terminal would act on, or that would show as
// nothing, is written as an escape instead, so that the text can neither
// move the cursor, set a title, start a new line, turn what follows it
// around, nor pass for another text of the same look. Those are:
//
// - the controls (C0, DEL, C1), the line and paragraph separators U+2028 and
//   U+2029;
// - every format character: the bidi marks, embeddings, overrides and
//   isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
//   the zero-width space and joiners (U+200B to U+200D), the word joiner
//   and invisible operators (U+2060 to U+2064), U+FEFF, the soft hyphen
//   U+00AD, the tags (U+E0001, U+E0020 to U+E007F), ...;
// - the other characters that Unicode says a renderer shows as nothing (the
//   default ignorable ones): the variation selectors, the combining
//   grapheme joiner U+034F and the Hangul fillers;
// - surrogates that stand alone, private use characters and code points
//   that Unicode has not assigned (as far as the Qt in use knows), which a
//   terminal may take for anything.
//
// Letters, marks, digits, punctuation, symbols and spaces of every script
// show as they are.
namespace TerminalEscape {

// How an escape is written.
enum Notation {
    // \uXXXX for each UTF-16 unit: what JSON reads as the same character,
    // so that JSON text keeps its value. Nothing else is changed.
    Unicode,
    // For text shown between double quotes: \\ and \" as well, \n for a line
    // feed, \xHH below U+0100 and \uHHHH above.
    Quoted,
};

inline bool isDefaultIgnorableMark(uint ucs4)
{
    return ucs4 == 0x034f || ucs4 == 0x115f || ucs4 == 0x1160 || ucs4 == 0x17b4 || ucs4 == 0x17b5 ||
           (ucs4 >= 0x180b && ucs4 <= 0x180f) || ucs4 == 0x3164 ||
           (ucs4 >= 0xfe00 && ucs4 <= 0xfe0f) || ucs4 == 0xffa0 ||
           (ucs4 >= 0xe0100 && ucs4 <= 0xe01ef);
}

// Whether the code point UCS4 shows as itself.
inline bool isShown(uint ucs4)
{
    if (ucs4 < 0x80)
        return ucs4 >= 0x20 && ucs4 < 0x7f;
    switch (QChar::category(ucs4)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return !isDefaultIgnorableMark(ucs4);
    }
}

// The character that begins at AT in TEXT: its code point, and in LENGTH
// the UTF-16 units it takes (2 for a pair, else 1).
inline uint codePointAt(const QString &text, int at, int *length)
{
    const QChar unit = text.at(at);
    if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(unit, text.at(at + 1));
    }
    *length = 1;
    return unit.unicode();
}

// Whether NOTATION writes the code point UCS4 as it is.
inline bool isKept(uint ucs4, Notation notation)
{
    if (notation == Quoted && (ucs4 == '\\' || ucs4 == '"'))
        return false;
    return isShown(ucs4);
}

// The characters that NOTATION writes for the code point UCS4, which takes
// LENGTH UTF-16 units.
inline int escapedWidth(uint ucs4, int length, Notation notation)
{
    if (isKept(ucs4, notation))
        return length;
    if (notation == Quoted && (ucs4 == '\\' || ucs4 == '"' || ucs4 == '\n'))
        return 2;
    if (notation == Quoted && ucs4 < 0x100)
        return 4;
    return 6 * length;
}

// Appends to OUT the code point UCS4, which takes LENGTH units at AT in
// TEXT, as NOTATION writes it.
inline void appendCharacter(QString *out, const QString &text, int at, int length, uint ucs4,
                            Notation notation)
{
    static const char hex[] = "0123456789abcdef";
    if (isKept(ucs4, notation)) {
        out->append(text.constData() + at, length);
    } else if (notation == Quoted && (ucs4 == '\\' || ucs4 == '"' || ucs4 == '\n')) {
        out->append(QLatin1Char('\\'));
        out->append(QLatin1Char(ucs4 == '\n' ? 'n' : char(ucs4)));
    } else if (notation == Quoted && ucs4 < 0x100) {
        const QChar escape[4] = {QLatin1Char('\\'), QLatin1Char('x'), QLatin1Char(hex[ucs4 >> 4]),
                                 QLatin1Char(hex[ucs4 & 0xf])};
        out->append(escape, 4);
    } else {
        for (int i = at; i < at + length; ++i) {
            const ushort unit = text.at(i).unicode();
            const QChar escape[6] = {QLatin1Char('\\'),
                                     QLatin1Char('u'),
                                     QLatin1Char(hex[unit >> 12]),
                                     QLatin1Char(hex[(unit >> 8) & 0xf]),
                                     QLatin1Char(hex[(unit >> 4) & 0xf]),
                                     QLatin1Char(hex[unit & 0xf])};
            out->append(escape, 6);
        }
    }
}

// Where the first character in TEXT from FROM on that NOTATION escapes
// begins, or TEXT's size: most texts have none.
inline int firstEscaped(const QString &text, Notation notation, int from = 0)
{
    const int size = text.size();
    int length = 1;
    for (int i = from; i < size; i += length) {
        if (!isKept(codePointAt(text, i, &length), notation))
            return i;
    }
    return size;
}

// TEXT with every character that it must not show as itself escaped.
inline QString escaped(const QString &text, Notation notation)
{
    const int size = text.size();
    const int first = firstEscaped(text, notation);
    if (first == size)
        return text;
    QString out = text.left(first);
    out.reserve(size + 16);
    int length = 1;
    for (int i = first; i < size; i += length) {
        const uint ucs4 = codePointAt(text, i, &length);
        appendCharacter(&out, text, i, length, ucs4, notation);
    }
    return out;
}

} // namespace TerminalEscape

#endif // CAPABILITY_COMMON_TERMINALESCAPE_H
