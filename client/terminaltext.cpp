// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "terminaltext.h"

#include "../common/terminalescape.h"

#include <QJsonArray>
#include <QJsonDocument>

using TerminalEscape::Unicode;

namespace {

// The longest error line, in characters: room for the longest of the
// client's own texts with a peer's message of 400 characters and an error
// name of 255 (the most D-Bus allows) in it.
const int errorLineLength = 700;

// TEXT made terminal-safe, and cut so that it is at most LENGTH characters
// long with "..." after it: never inside an escape or a surrogate pair.
QString safeAndShort(const QString &text, int length)
{
    const int size = text.size();
    int width = 0;
    int units = 1;
    for (int i = 0; i < size && width <= length; i += units) {
        const uint ucs4 = TerminalEscape::codePointAt(text, i, &units);
        width += TerminalEscape::escapedWidth(ucs4, units, Unicode);
    }
    if (width <= length)
        return terminalSafe(text);
    const QString ellipsis = QStringLiteral("...");
    QString out;
    out.reserve(length);
    for (int i = 0; i < size; i += units) {
        const uint ucs4 = TerminalEscape::codePointAt(text, i, &units);
        if (out.size() + TerminalEscape::escapedWidth(ucs4, units, Unicode) >
            length - ellipsis.size())
            break;
        TerminalEscape::appendCharacter(&out, text, i, units, ucs4, Unicode);
    }
    return out + ellipsis;
}

bool isJsonSpace(uint ucs4)
{
    return ucs4 == ' ' || ucs4 == '\t' || ucs4 == '\n' || ucs4 == '\r';
}

} // namespace

QString shortened(const QString &text, int length)
{
    QString line = text.section(QLatin1Char('\n'), 0, 0);
    if (line.size() <= length && line.size() == text.size())
        return line;
    line.truncate(length);
    if (!line.isEmpty() && line.at(line.size() - 1).isHighSurrogate())
        line.chop(1);
    return line + QStringLiteral("...");
}

QString terminalSafe(const QString &text)
{
    return TerminalEscape::escaped(text, Unicode);
}

QString peerText(const QString &text, int length)
{
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    if (lineEnd < 0)
        return safeAndShort(text, length);
    QString line = safeAndShort(text.left(lineEnd), length);
    return line.endsWith(QLatin1String("...")) ? line : line + QStringLiteral("...");
}

QString errorLine(const QString &message)
{
    return safeAndShort(message, errorLineLength);
}

QString jsonTerminalSafe(const QString &text)
{
    const int size = text.size();
    // Most texts need nothing, and the scan starts where the first character
    // that may need it stands: JSON's white space is kept outside strings.
    const int first = TerminalEscape::firstEscaped(text, Unicode);
    if (first == size)
        return text;
    // Where the scan begins, inside a string or not.
    bool inString = false;
    for (int i = 0; i < first; ++i) {
        const ushort unit = text.at(i).unicode();
        if (inString && unit == '\\')
            ++i;
        else if (unit == '"')
            inString = !inString;
    }
    QString out = text.left(first);
    out.reserve(size + 64);
    int units = 1;
    for (int i = first; i < size; i += units) {
        const uint ucs4 = TerminalEscape::codePointAt(text, i, &units);
        if (!TerminalEscape::isShown(ucs4) && (inString || !isJsonSpace(ucs4))) {
            TerminalEscape::appendCharacter(&out, text, i, units, ucs4, Unicode);
            continue;
        }
        out.append(text.constData() + i, units);
        if (inString && ucs4 == '\\' && i + 1 < size &&
            TerminalEscape::isShown(text.at(i + 1).unicode())) {
            // An escape: the character after the backslash is part of it.
            out.append(text.at(i + 1));
            ++i;
        } else if (ucs4 == '"') {
            inString = !inString;
        }
    }
    return out;
}

QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
