// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "log.h"

#include <cstdio>

namespace {

void write(const char *label, const QString &text)
{
    std::fprintf(stderr, "capability-registry: %s%s\n", label, qPrintable(text));
    std::fflush(stderr);
}

} // namespace

namespace Log {

void error(const QString &text)
{
    write("", text);
}

void warning(const QString &text)
{
    write("warning: ", text);
}

void notice(const QString &text)
{
    write("", text);
}

void info(const QString &text)
{
    write("", text);
}

QString escaped(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort unit = c.unicode();
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            shown += QLatin1Char('\\');
            shown += c;
        } else if (c == QLatin1Char('\n')) {
            shown += QLatin1String("\\n");
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() &&
                   QChar::isPrint(QChar::surrogateToUcs4(c, text.at(i + 1)))) {
            shown += c;
            shown += text.at(++i);
        } else if (unit < 0x80 ? unit >= 0x20 && unit < 0x7f : c.isPrint()) {
            shown += c;
        } else if (unit < 0x100) {
            shown += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

} // namespace Log
