// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The one terminal escaper that the client and the registry's log share, in
// both of its notations, and the client's texts made of it.
#include "../../common/terminalescape.h"
#include "terminaltext.h"

#include <QJsonDocument>
#include <QtTest>

// Checks by tables that unsafe characters in text come out as visible escapes and that readable
// text stays as it is. Qt Test runs a slot ending in _data first, then its namesake once for each
// row, which fetches the columns by name. The tables share no state, so rows can be added or moved
// freely. The escaper is tested directly in both notations, then through the client's functions
// for plain text, JSON and length-limited peer text.
class TerminalTextTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escaped_data();
    void escaped();
    void jsonKeepsItsValue_data();
    void jsonKeepsItsValue();
    void shortened_data();
    void shortened();
};

namespace {

// A character beyond U+FFFF, as its two UTF-16 units.
QString pair(uint ucs4)
{
    // The high unit must come first. U+1F600 becomes D83D DE00; a value below U+10000 has no such
    // pair and must not be passed.
    return QString(QChar(QChar::highSurrogate(ucs4))) + QChar(QChar::lowSurrogate(ucs4));
}

} // namespace

void TerminalTextTest::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("unicode");
    QTest::addColumn<QString>("quoted");
    // The same string fills all three columns, so neither notation may touch it. The no-break and
    // ideographic spaces count as readable here, unlike the zero-width ones below.
    const QString kept = QStringLiteral(u"Kämera ✓ 中 אב اب a\u00a0b\u3000c ") + pair(0x1f600);
    QTest::newRow("letters, symbols and spaces of any script") << kept << kept << kept;
    QTest::newRow("a terminal escape")
        << QStringLiteral("\x1b]0;t\x07") << QStringLiteral("\\u001b]0;t\\u0007")
        << QStringLiteral("\\x1b]0;t\\x07");
    // Quoted has a short form for the line feed, but the carriage return still becomes two hex
    // digits.
    QTest::newRow("a fake line") << QStringLiteral("k\nline\r")
                                 << QStringLiteral("k\\u000aline\\u000d")
                                 << QStringLiteral("k\\nline\\x0d");
    QTest::newRow("DEL and C1") << QStringLiteral(u"\x7f\u0085\u009b")
                                << QStringLiteral("\\u007f\\u0085\\u009b")
                                << QStringLiteral("\\x7f\\x85\\x9b");
    QTest::newRow("quote and backslash")
        << QStringLiteral("a\"b\\c") << QStringLiteral("a\"b\\c") << QStringLiteral("a\\\"b\\\\c");
    QTest::newRow("bidi override and isolate")
        << QStringLiteral(u"\u202etxt\u2066") << QStringLiteral("\\u202etxt\\u2066")
        << QStringLiteral("\\u202etxt\\u2066");
    QTest::newRow("bidi marks: RLM, ALM, LRM")
        << QStringLiteral(u"a\u200fb\u061cc\u200e") << QStringLiteral("a\\u200fb\\u061cc\\u200e")
        << QStringLiteral("a\\u200fb\\u061cc\\u200e");
    QTest::newRow("zero-width space, joiners, word joiner")
        << QStringLiteral(u"\u200b\u200c\u200d\u2060")
        << QStringLiteral("\\u200b\\u200c\\u200d\\u2060")
        << QStringLiteral("\\u200b\\u200c\\u200d\\u2060");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral(u"\u2028\u2029") << QStringLiteral("\\u2028\\u2029")
        << QStringLiteral("\\u2028\\u2029");
    // The two sides of Quoted's width limit: U+00AD fits in two hex digits, U+FEFF needs the
    // four-digit form.
    QTest::newRow("soft hyphen and U+FEFF")
        << QStringLiteral(u"\u00ad\ufeff") << QStringLiteral("\\u00ad\\ufeff")
        << QStringLiteral("\\xad\\ufeff");
    // Each UTF-16 unit is escaped by itself: 0xE0041 - 0x10000 = 0xD0041, whose upper ten bits
    // give DB40 and lower ten DC41.
    QTest::newRow("a tag, beyond U+FFFF")
        << pair(0xe0041) << QStringLiteral("\\udb40\\udc41") << QStringLiteral("\\udb40\\udc41");
    QTest::newRow("variation selector, grapheme joiner, fillers")
        << QStringLiteral(u"e\ufe0f\u034f\u3164\uffa0")
        << QStringLiteral("e\\ufe0f\\u034f\\u3164\\uffa0")
        << QStringLiteral("e\\ufe0f\\u034f\\u3164\\uffa0");
    QTest::newRow("a joiner between emoji")
        << pair(0x1f468) + QChar(0x200d) + pair(0x1f469)
        << pair(0x1f468) + QStringLiteral("\\u200d") + pair(0x1f469)
        << pair(0x1f468) + QStringLiteral("\\u200d") + pair(0x1f469);
    QTest::newRow("private use") << QStringLiteral(u"\ue000") + pair(0xf0000)
                                 << QStringLiteral("\\ue000\\udb80\\udc00")
                                 << QStringLiteral("\\ue000\\udb80\\udc00");
    QTest::newRow("unassigned, noncharacter")
        << QStringLiteral(u"\u0378\uffff") << QStringLiteral("\\u0378\\uffff")
        << QStringLiteral("\\u0378\\uffff");
    // Built from QChar because a literal cannot name a surrogate. The high one stands last, so the
    // escaper also meets a text that ends where a low unit should follow.
    QTest::newRow("lone surrogates")
        << QStringLiteral("a") + QChar(0xdc00) + QStringLiteral("b") + QChar(0xd800)
        << QStringLiteral("a\\udc00b\\ud800") << QStringLiteral("a\\udc00b\\ud800");
}

void TerminalTextTest::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, unicode);
    QFETCH(QString, quoted);
    QCOMPARE(TerminalEscape::escaped(text, TerminalEscape::Unicode), unicode);
    QCOMPARE(terminalSafe(text), unicode);
    QCOMPARE(TerminalEscape::escaped(text, TerminalEscape::Quoted), quoted);
}

void TerminalTextTest::jsonKeepsItsValue_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing to escape")
        << QStringLiteral(u"{\"k\": \"Kämera \\\"q\\\" \\\\ \\u0001\"}")
        << QStringLiteral(u"{\"k\": \"Kämera \\\"q\\\" \\\\ \\u0001\"}");
    QTest::newRow("JSON's white space between the members")
        << QStringLiteral("{\n\t\"k\" : 1,\r\n \"l\" : 2\n}")
        << QStringLiteral("{\n\t\"k\" : 1,\r\n \"l\" : 2\n}");
    QTest::newRow("marks and controls in a key and a value")
        << QStringLiteral(u"{\"a\u202eb\":\"\u200f\u061c\u200b\u2028\"}")
        << QStringLiteral("{\"a\\u202eb\":\"\\u200f\\u061c\\u200b\\u2028\"}");
    // Taking the escaped quote for the string's end would leave U+200F outside it and unescaped.
    // The closing quote follows an escaped backslash and does end the string.
    QTest::newRow("after an escaped quote, still inside the string")
        << QStringLiteral(u"{\"k\":\"\\\"\u200f\\\\\"}")
        << QStringLiteral("{\"k\":\"\\\"\\u200f\\\\\"}");
    QTest::newRow("a tag beyond U+FFFF")
        << QStringLiteral("{\"k\":\"t") + pair(0xe0041) + QStringLiteral("\"}")
        << QStringLiteral("{\"k\":\"t\\udb40\\udc41\"}");
}

// What JSON printed by the client reads as: the same value as before.
void TerminalTextTest::jsonKeepsItsValue()
{
    QFETCH(QString, json);
    QFETCH(QString, shown);
    const QString safe = jsonTerminalSafe(json);
    QCOMPARE(safe, shown);
    QCOMPARE(QJsonDocument::fromJson(safe.toUtf8()), QJsonDocument::fromJson(json.toUtf8()));
    // Two failed parses give equal null documents, so the comparison above would pass on broken
    // JSON without this.
    QVERIFY(!QJsonDocument::fromJson(safe.toUtf8()).isNull());
}

void TerminalTextTest::shortened_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short enough") << QStringLiteral("refused") << 10 << QStringLiteral("refused");
    QTest::newRow("cut, with the dots within the length")
        << QString(300, QLatin1Char('x')) << 200 << QString(197, QLatin1Char('x')) + "...";
    // Three of the 20 units go to the dots. Two escapes of six take 12 of the other 17, and a
    // third would need 18.
    QTest::newRow("never inside an escape")
        << QString(50, QChar(0x1b)) << 20 << QStringLiteral("\\u001b\\u001b...");
    // Five units remain beside the dots: the two emoji take four, and the tag's escaped pair needs
    // 12, so it is dropped whole.
    QTest::newRow("never inside a pair, as it is or escaped")
        << pair(0x1f600) + pair(0x1f600) + pair(0xe0041) + QStringLiteral("tail") << 8
        << pair(0x1f600) + pair(0x1f600) + QStringLiteral("...");
    // The cut comes at the line feed although the text is far below 200, and the dots replace the
    // rest.
    QTest::newRow("only the first line")
        << QStringLiteral("first\nsecond") << 200 << QStringLiteral("first...");
}

void TerminalTextTest::shortened()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QFETCH(QString, shown);
    QCOMPARE(peerText(text, length), shown);
    QVERIFY(peerText(text, length).size() <= length);
}

QTEST_GUILESS_MAIN(TerminalTextTest)
#include "tst_terminaltext.moc"
