// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The longest error line, in characters: room for the longest of the
// client's own texts with a peer's message of 400 characters and an error
// name of 255 (the most D-Bus allows) in it.
const int errorLineLength = 700;
// "\uXXXX"
const int escapeLength = 6;

bool isControl(ushort unit)
{
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f) || (unit >= 0x202a && unit <= 0x202e) ||
           (unit >= 0x2066 && unit <= 0x2069) || unit == 0x2028 || unit == 0x2029;
}

void appendEscaped(QString *out, ushort unit)
{
    static const char hex[] = "0123456789abcdef";
    const QChar escape[escapeLength] = {QLatin1Char('\\'),
                                        QLatin1Char('u'),
                                        QLatin1Char(hex[unit >> 12]),
                                        QLatin1Char(hex[(unit >> 8) & 0xf]),
                                        QLatin1Char(hex[(unit >> 4) & 0xf]),
                                        QLatin1Char(hex[unit & 0xf])};
    out->append(escape, escapeLength);
}

int printedWidth(ushort unit)
{
    return isControl(unit) ? escapeLength : 1;
}

// TEXT made terminal-safe, and cut so that it is at most LENGTH characters
// long with "..." after it: never inside an escape or a surrogate pair.
QString safeAndShort(const QString &text, int length)
{
    const int size = text.size();
    int width = 0;
    for (int i = 0; i < size && width <= length; ++i)
        width += printedWidth(text.at(i).unicode());
    if (width <= length)
        return terminalSafe(text);
    const QString ellipsis = QStringLiteral("...");
    QString out;
    out.reserve(length);
    for (int i = 0; i < size; ++i) {
        const ushort unit = text.at(i).unicode();
        const int pair = QChar::isHighSurrogate(unit) && i + 1 < size ? 2 : 1;
        if (out.size() + qMax(printedWidth(unit), pair) > length - ellipsis.size())
            break;
        if (isControl(unit))
            appendEscaped(&out, unit);
        else
            out.append(text.constData() + i, pair);
        i += pair - 1;
    }
    return out + ellipsis;
}

// Where the first character that needs escaping stands, or the size: most
// texts have none and are returned as they are.
int firstControl(const QString &text)
{
    int first = 0;
    while (first < text.size() && !isControl(text.at(first).unicode()))
        ++first;
    return first;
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
    const int size = text.size();
    const int first = firstControl(text);
    if (first == size)
        return text;
    QString out = text.left(first);
    for (int i = first; i < size; ++i) {
        const ushort unit = text.at(i).unicode();
        if (isControl(unit))
            appendEscaped(&out, unit);
        else
            out.append(QChar(unit));
    }
    return out;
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
    const int first = firstControl(text);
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
    for (int i = first; i < size; ++i) {
        const ushort unit = text.at(i).unicode();
        if (isControl(unit) &&
            (inString || (unit != ' ' && unit != '\t' && unit != '\n' && unit != '\r'))) {
            appendEscaped(&out, unit);
            continue;
        }
        out.append(QChar(unit));
        if (inString && unit == '\\' && i + 1 < size && !isControl(text.at(i + 1).unicode()))
            out.append(text.at(++i));
        else if (unit == '"')
            inString = !inString;
    }
    return out;
}

QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
