// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Texts that are hard to carry through JSON, for names and keys, and a way to
// have Python's json module read JSON texts and report what it read.
#ifndef CAPABILITY_TESTS_JSONTEXTS_H
#define CAPABILITY_TESTS_JSONTEXTS_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace JsonTexts {

using NamedText = QPair<QByteArray, QString>;

inline QString units(std::initializer_list<char16_t> codeUnits)
{
    QString text;
    for (char16_t unit : codeUnits)
        text += QChar(ushort(unit));
    return text;
}

// Every row name is kebab-case and unique.
inline QList<NamedText> awkward()
{
    QList<NamedText> texts;
    QString allControls;
    for (ushort c = 0; c < 0x20; ++c) {
        texts << NamedText(QByteArray("control-") +
                               QByteArray::number(c, 16).rightJustified(2, '0'),
                           QStringLiteral("a") + QChar(c) + QStringLiteral("b"));
        allControls += QChar(c);
    }
    texts << NamedText("all-controls", allControls);
    texts << NamedText("only-nul", QString(QChar(0)));
    texts << NamedText("quote", QStringLiteral("say \"cheese\""));
    texts << NamedText("backslash", QStringLiteral("C:\\dir\\"));
    texts << NamedText("backslash-quote", QStringLiteral("\\\""));
    texts << NamedText("slash", QStringLiteral("a/b</script>"));
    texts << NamedText("del", QStringLiteral("a\x7f"
                                             "b"));
    texts << NamedText("c1-control", units({u'a', 0x85, 0x9f, u'b'}));
    texts << NamedText("line-and-paragraph-separator", units({0x2028, u'x', 0x2029}));
    texts << NamedText("non-ascii", QStringLiteral("K\u00e4mera \u00df \u4e2d\u6587 \u05e2\u05d1"));
    texts << NamedText("bom-and-nonchar", units({u'a', 0xfeff, 0xfffe, 0xffff}));
    // QJsonDocument drops a raw U+FEFF that opens a string, but not an escape.
    texts << NamedText("bom-first", units({0xfeff, u'c', u'a', u'm'}));
    texts << NamedText("only-boms", units({0xfeff, 0xfeff}));
    texts << NamedText("emoji", QStringLiteral("smile \U0001F600!"));
    texts << NamedText("lone-high-surrogate", units({u'a', 0xd800, u'b'}));
    texts << NamedText("lone-low-surrogate", units({u'a', 0xdfff, u'b'}));
    texts << NamedText("high-surrogate-at-end", units({u'a', 0xdbff}));
    texts << NamedText("low-surrogate-at-start", units({0xdc00, u'a'}));
    texts << NamedText("surrogates-reversed", units({0xde00, 0xd83d}));
    texts << NamedText("two-high-surrogates-then-low", units({0xd83d, 0xd83d, 0xde00}));
    texts << NamedText("value", QStringLiteral("value"));
    texts << NamedText("quoted-value-member", QStringLiteral("\"value\" : { \"name\" : \"x\""));
    texts << NamedText("closing-braces", QStringLiteral("} }"));
    texts << NamedText("place-markers", QStringLiteral("%1 %2 %L1 %n %%1"));
    texts << NamedText("member-injection", QStringLiteral("\", \"state\" : 5, \"x\" : \""));
    texts << NamedText("empty", QString(QLatin1String("")));
    texts << NamedText("long", QString(5000, QLatin1Char('v')) + QChar(0x1f));
    return texts;
}

// UTF-16 code units as hexadecimal text, four digits each, so that every
// difference, a lone surrogate included, shows in a comparison.
inline QString hexUnits(const QString &text)
{
    QString hex;
    for (QChar c : text)
        hex += QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
    return hex;
}

// Python code that defines hexunits(s): the same as hexUnits() above, for a
// Python string that may hold lone surrogates.
inline QByteArray pythonHexUnits()
{
    return "def hexunits(s):\n"
           "    return s.encode('utf-16-be', 'surrogatepass').hex()\n";
}

// Runs @p script with python3, giving it @p texts as UTF-8 on standard
// input, one per line, and returns its standard output split into lines.
// The texts must hold no line feed; JSON texts of ours never do. Python must
// split on line feeds alone: str.splitlines() would also split at U+2028.
// On failure returns an empty list and sets @p error.
inline QStringList runPython(const QByteArray &script, const QStringList &texts, QString *error)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        *error = QStringLiteral("python3 is not on PATH");
        return {};
    }
    QByteArray input;
    for (const QString &text : texts) {
        if (text.contains(QLatin1Char('\n'))) {
            *error = QStringLiteral("a JSON text holds a raw line feed: ") + text;
            return {};
        }
        input += text.toUtf8() + '\n';
    }
    QProcess process;
    process.start(python, {QStringLiteral("-c"), QString::fromUtf8(pythonHexUnits() + script)});
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("python3 did not start: ") + process.errorString();
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error =
            QStringLiteral("python3 failed: ") + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace JsonTexts

#endif // CAPABILITY_TESTS_JSONTEXTS_H
