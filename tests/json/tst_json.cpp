// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// One capability to JSON text with the stand-in builder, read back by two
// JSON parsers, and a parsed JSON object back to a capability.
#include "jsontexts.h"

#include <capability.h>

#include "makecapability.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// Both ends of int and the unknown state -1 are covered. Several tests cycle through this array
// with a literal i++ % 5, so a change in its length means changing each of those divisors too.
const int states[] = {-1, 0, 7, INT_MIN, INT_MAX};

// The content of a JSON string, one character at a time, for comparison.
QString referenceEscape(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // Works on UTF-16 code units, not characters, so that surrogates can be told apart: a
        // proper pair is copied, a lone half is escaped.
        const ushort c = text[i].unicode();
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1].unicode() >= 0xDC00 &&
            text[i + 1].unicode() <= 0xDFFF) {
            out += text.mid(i, 2);
            // Passes the low half of the pair, which would otherwise be taken for a lone surrogate
            // on the next round and escaped as well.
            ++i;
        } else if (c == '"' || c == '\\') {
            out += QLatin1Char('\\') + QChar(c);
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c == '\b') {
            out += QLatin1String("\\b");
        } else if (c == '\f') {
            out += QLatin1String("\\f");
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF) {
            out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        } else {
            out += QChar(c);
        }
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the one of the same
// name with _data added, so the two must be renamed together. The tests cover three ways:
// capability to text, map or parsed JSON to capability, and a round trip through both.
class tst_Json : public QObject
{
    Q_OBJECT

private slots:
    void builderText();
    void escapesAtEveryPosition();
    void textReadsBack_data();
    void textReadsBack();
    void pythonReadsBack();
    void fromJson_data();
    void fromJson();
    void fromJsonText_data();
    void fromJsonText();
    void fromJsonThenToJson();
};

// Pins the exact text, blanks included, which the tests that parse the text cannot do. An invalid
// QVariant still gives a complete object, with an empty name and state -1; the other direction
// differs, as an empty map in fromJson_data gives state 0.
void tst_Json::builderText()
{
    QCOMPARE(
        convertCapabilityToJson(QVariant::fromValue(makeCapability("camera", 2))),
        QStringLiteral(
            "{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"camera\", \"state\" : 2 } }"));
    QCOMPARE(convertCapabilityToJson(QVariant()),
             QStringLiteral(
                 "{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"\", \"state\" : -1 } }"));
}

void tst_Json::escapesAtEveryPosition()
{
    // Plain text is copied in blocks of eight and four characters: a
    // character that needs an escape, or a surrogate pair, at any place in
    // texts of every length up to three blocks must come out the same.
    const QString specials[] = {
        QStringLiteral("\""),   QStringLiteral("\\"),         QString(QChar(1)),
        QStringLiteral("\n"),   QString(QChar(0x1f)),         QString(QChar(0xd800)),
        QString(QChar(0xdfff)), QStringLiteral("\U0001F600"), QString(QChar(0x20)),
        QString(QChar(0xffff)), QString(QChar(0xfeff))};
    const QString prefix =
        QStringLiteral("{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"");
    // The insertion place runs from before the first letter to after the last, so size 0 tests the
    // special alone. That makes 378 pairs of size and place, each tried with the 11 specials: 4158
    // texts.
    for (int size = 0; size <= 26; ++size) {
        for (int at = 0; at <= size; ++at) {
            for (const QString &special : specials) {
                QString name(size, QLatin1Char('a'));
                // With at most 26 letters none occurs twice, so a block that is copied twice, left
                // out or put in the wrong place changes the text. A name of one repeated letter
                // would hide some of these.
                for (int i = 0; i < size; ++i)
                    name[i] = QLatin1Char(char('a' + i % 26));
                name.insert(at, special);
                const QString text =
                    convertCapabilityToJson(QVariant::fromValue(makeCapability(name, 3)));
                // The whole name goes through referenceEscape, not just the special, so the
                // letters around it are checked too. A lone surrogate stays lone, because its
                // neighbours are plain letters.
                const QString expected =
                    prefix + referenceEscape(name) + QStringLiteral("\", \"state\" : 3 } }");
                // The message gives the name through hexUnits because it can hold control
                // characters and lone surrogates, which do not print legibly.
                QVERIFY2(text == expected, qPrintable(QStringLiteral("size %1, at %2: %3")
                                                          .arg(size)
                                                          .arg(at)
                                                          .arg(JsonTexts::hexUnits(name))));
            }
        }
    }
}

void tst_Json::textReadsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    // Pairs each awkward name with one state in turn rather than with all five. The state rows
    // below then make sure that each state is tried, however many names there are.
    int i = 0;
    for (const JsonTexts::NamedText &text : JsonTexts::awkward())
        QTest::newRow(text.first.constData()) << text.second << states[i++ % 5];
    for (int state : states)
        QTest::addRow("state-%d", state) << QStringLiteral("camera") << state;
}

void tst_Json::textReadsBack()
{
    QFETCH(QString, name);
    QFETCH(int, state);

    const QString text = convertCapabilityToJson(QVariant::fromValue(makeCapability(name, state)));
    QVERIFY2(!text.contains(QLatin1Char('\n')), "a raw line feed in the text");
    QCOMPARE(JsonTexts::hexUnits(QString::fromUtf8(text.toUtf8())), JsonTexts::hexUnits(text));

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError,
             qPrintable(error.errorString() + QStringLiteral(" in ") + text));
    const QJsonObject top = document.object();
    // QJsonObject gives its keys sorted, so this shows which members there are but not their order
    // in the text. pythonReadsBack checks the order.
    QCOMPARE(top.keys(), QStringList({"type", "value"}));
    QCOMPARE(top.value("type").toString(), QStringLiteral("Capability"));
    const QJsonObject value = top.value("value").toObject();
    QCOMPARE(value.keys(), QStringList({"name", "state"}));
    QCOMPARE(JsonTexts::hexUnits(value.value("name").toString()), JsonTexts::hexUnits(name));
    QVERIFY(value.value("state").isDouble());
    // A double holds each int exactly, INT_MIN and INT_MAX included, so nothing is lost in the
    // comparison.
    QCOMPARE(value.value("state").toDouble(), double(state));

    // The shape that the map text's cut relies on: the value object begins 9
    // characters after the first "value" and 2 characters follow it.
    const int valueAt = text.indexOf(QLatin1String("value"));
    // In the text for "camera" and 2, the first "value" is at 26 and the object's brace at 35. The
    // last two characters dropped are the blank and the outer closing brace. The search cannot hit
    // a name that contains "value", since the key comes before the name.
    const QString cut = text.mid(valueAt + 9, text.size() - 2 - (valueAt + 9));
    const QJsonDocument cutDocument = QJsonDocument::fromJson(cut.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + cut));
    QCOMPARE(cutDocument.object(), value);
    QVERIFY(cut.startsWith(QLatin1Char('{')) && cut.endsWith(QLatin1Char('}')));
}

// Builds the texts and the expected lines in the same order, so that row n of Python's output can
// be compared with row n of expected. An expected line is the row's tag, the name's code units and
// the state.
void tst_Json::pythonReadsBack()
{
    QStringList texts;
    QStringList expected;
    int i = 0;
    for (const JsonTexts::NamedText &row : JsonTexts::awkward()) {
        const int state = states[i++ % 5];
        texts << convertCapabilityToJson(QVariant::fromValue(makeCapability(row.second, state)));
        // The arg() with two strings fills %1 and %2 in one pass; the one after it takes %3, the
        // lowest marker left.
        expected << QStringLiteral("%1 %2 %3")
                        .arg(QString::fromLatin1(row.first), JsonTexts::hexUnits(row.second))
                        .arg(state);
    }
    for (int state : states) {
        texts << convertCapabilityToJson(QVariant::fromValue(makeCapability("camera", state)));
        // One arg(state) replaces both %1 markers, so state 7 gives a line that starts with
        // "state-7" and ends in 7.
        expected << QStringLiteral("state-%1 %2 %1").arg(state).arg(JsonTexts::hexUnits("camera"));
    }
    // Python sees only the JSON texts and not the tags, so the tags are kept here to be put back
    // in front of its output lines. This takes the part up to the first blank, so a tag must not
    // contain one.
    QStringList names;
    for (const QString &line : expected)
        names << line.section(QLatin1Char(' '), 0, 0);

    // Python keeps lone surrogates from \u escapes, so it gives back every
    // code unit; strict mode rejects raw control characters in strings.
    const QByteArray script =
        "import json, sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    o = json.loads(line, strict=True)\n"
        "    assert list(o) == ['type', 'value'] and o['type'] == 'Capability'\n"
        "    v = o['value']\n"
        "    assert list(v) == ['name', 'state'] and type(v['state']) is int\n"
        "    print(hexunits(v['name']), v['state'])\n";
    QString error;
    // The script splits its input at line feeds and drops the last piece, so a text must be a
    // single line; a raw line feed inside one would break it into two invalid ones.
    const QStringList lines = JsonTexts::runPython(script, texts, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Must come before the loop: a failing QCOMPARE leaves the function, so names and expected are
    // not indexed out of range if Python printed more lines.
    QCOMPARE(lines.size(), expected.size());
    for (int row = 0; row < lines.size(); ++row)
        QCOMPARE(names[row] + QLatin1Char(' ') + lines[row], expected[row]);
}

void tst_Json::fromJson_data()
{
    QTest::addColumn<QVariantMap>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    const QVariant camera = QStringLiteral("camera");
    // The state is taken as a QVariant so that a row decides its stored type as well as its value;
    // the same number as text, double or QJsonValue can give different results below.
    auto with = [&camera](const QVariant &state) {
        return QVariantMap{{"name", camera}, {"state", state}};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("name-and-state") << with(2) << "camera" << 2;
    QTest::newRow("state-unknown") << with(-1) << "camera" << -1;
    QTest::newRow("state-7") << with(7) << "camera" << 7;
    // A missing member is no error: the name becomes empty and the state 0, not the -1 that stands
    // in the text of an invalid QVariant.
    QTest::newRow("empty-map") << QVariantMap() << "" << 0;
    QTest::newRow("state-missing") << QVariantMap{{"name", camera}} << "camera" << 0;
    QTest::newRow("name-missing") << QVariantMap{{"state", 2}} << "" << 2;
    QTest::newRow("state-invalid-variant") << with(QVariant()) << "camera" << 0;
    // Keys must match exactly, case and blanks included; near misses count as missing members.
    QTest::newRow("keys-in-other-case")
        << QVariantMap{{"Name", camera}, {"STATE", 2}, {"nAme", camera}, {"State", 1}} << "" << 0;
    QTest::newRow("keys-with-blanks") << QVariantMap{{" name", camera}, {"state ", 2}} << "" << 0;
    // Only the top level of the map is read, so a name and state inside "value" or a list are not
    // found.
    QTest::newRow("members-nested")
        << QVariantMap{{"value", QVariantMap{{"name", camera}, {"state", 2}}},
                       {"capability", QVariantList{camera, 2}}}
        << "" << 0;
    QTest::newRow("other-entries-ignored")
        << QVariantMap{{"name", camera},
                       {"state", 2},
                       {"type", "Capability"},
                       {"value", QVariantMap{{"name", "other"}, {"state", 1}}},
                       {"names", "x"}}
        << "camera" << 2;
    // A number or a bool as the name gives its text form, while a list gives the empty name even
    // if its one element is a string.
    QTest::newRow("name-number") << QVariantMap{{"name", 42}, {"state", 1}} << "42" << 1;
    QTest::newRow("name-bool") << QVariantMap{{"name", true}} << "true" << 0;
    QTest::newRow("name-list-no-text") << QVariantMap{{"name", QVariantList{camera}}} << "" << 0;
    QTest::newRow("name-awkward") << QVariantMap{{"name", "\"\\\n\u00e4\U0001F600%1"}}
                                  << "\"\\\n\u00e4\U0001F600%1" << 0;

    QTest::newRow("state-text-2") << with("2") << "camera" << 2;
    QTest::newRow("state-text-minus-1") << with("-1") << "camera" << -1;
    QTest::newRow("state-text-not-number") << with("two") << "camera" << 0;
    QTest::newRow("state-text-empty") << with("") << "camera" << 0;
    // Text must be a whole integer: "1.9" gives 0, although the double 1.9 is rounded to 2 further
    // down.
    QTest::newRow("state-text-decimal") << with("1.9") << "camera" << 0;
    QTest::newRow("state-text-int-max") << with("2147483647") << "camera" << INT_MAX;
    QTest::newRow("state-text-int-min") << with("-2147483648") << "camera" << INT_MIN;
    QTest::newRow("state-text-above-int") << with("2147483648") << "camera" << 0;
    // This number fits in 64 bits but not in an int. Cutting it to its low 32 bits would give
    // 1215752191 instead of 0. The next row's number does not fit in 64 bits either.
    QTest::newRow("state-text-99999999999") << with("99999999999") << "camera" << 0;
    QTest::newRow("state-text-beyond-64-bit") << with("99999999999999999999") << "camera" << 0;
    // Blanks around the digits are any Unicode blanks, in both builds, as
    // Qt 5 has always read them; other invisible characters are no blanks.
    const struct
    {
        const char *tag;
        ushort blank;
    } blanks[] = {{"tab", 0x9},
                  {"next-line", 0x85},
                  {"no-break-space", 0xa0},
                  {"ogham-space", 0x1680},
                  {"en-quad", 0x2000},
                  {"hair-space", 0x200a},
                  {"line-separator", 0x2028},
                  {"narrow-no-break-space", 0x202f},
                  {"ideographic-space", 0x3000}};
    // Each blank gives two rows: one on both sides of the digit, and two in front of a minus sign.
    for (const auto &b : blanks) {
        const QString blank(QChar(b.blank));
        QTest::addRow("state-text-2-between-%s", b.tag)
            << with(blank + QStringLiteral("2") + blank) << "camera" << 2;
        QTest::addRow("state-text-minus-2-after-%s", b.tag)
            << with(blank + blank + QStringLiteral("-2")) << "camera" << -2;
    }
    QTest::newRow("state-text-after-zero-width-space")
        << with(QString(QChar(0x200b)) + QStringLiteral("2")) << "camera" << 0;
    QTest::newRow("state-text-after-bom")
        << with(QString(QChar(0xfeff)) + QStringLiteral("2")) << "camera" << 0;
    QTest::newRow("state-text-blank-inside")
        << with(QStringLiteral("2") + QChar(0xa0) + QStringLiteral("3")) << "camera" << 0;

    QTest::newRow("state-double-1.9") << with(1.9) << "camera" << 2;
    QTest::newRow("state-double-minus-1.9") << with(-1.9) << "camera" << -2;
    QTest::newRow("state-double-2.0") << with(2.0) << "camera" << 2;
    // A half rounds up, negative ones too, as Qt 5's qRound64() does and
    // Qt 6's does not: states stored under Qt 5 read back the same.
    QTest::newRow("state-double-2.5") << with(2.5) << "camera" << 3;
    QTest::newRow("state-double-minus-2.5") << with(-2.5) << "camera" << -2;
    QTest::newRow("state-double-minus-0.5") << with(-0.5) << "camera" << 0;
    QTest::newRow("state-double-0.5") << with(0.5) << "camera" << 1;
    QTest::newRow("state-double-1.5") << with(1.5) << "camera" << 2;
    QTest::newRow("state-double-minus-1.5") << with(-1.5) << "camera" << -1;
    // Just below and above a half, where adding 0.5 first rounds the sum.
    QTest::newRow("state-double-just-below-0.5") << with(0.49999999999999994) << "camera" << 0;
    QTest::newRow("state-double-just-above-0.5") << with(0.5000000000000001) << "camera" << 1;
    QTest::newRow("state-double-just-above-minus-0.5")
        << with(-0.49999999999999994) << "camera" << 0;
    QTest::newRow("state-double-just-below-minus-0.5")
        << with(-0.5000000000000001) << "camera" << -1;
    QTest::newRow("state-double-just-below-2.5") << with(2.4999999999999996) << "camera" << 2;
    QTest::newRow("state-double-smallest") << with(5e-324) << "camera" << 0;
    // The range applies to the rounded value: 2147483646.5 rounds up to INT_MAX and is kept,
    // 2147483647.5 rounds up to one above it and gives 0, and -2147483648.5, though below INT_MIN
    // itself, rounds up to INT_MIN and is kept.
    QTest::newRow("state-double-int-max-minus-half") << with(2147483646.5) << "camera" << INT_MAX;
    QTest::newRow("state-double-int-max-plus-half") << with(2147483647.5) << "camera" << 0;
    QTest::newRow("state-double-int-min-minus-half") << with(-2147483648.5) << "camera" << INT_MIN;
    QTest::newRow("state-double-1e10") << with(1e10) << "camera" << 0;
    QTest::newRow("state-double-minus-1e10") << with(-1e10) << "camera" << 0;
    QTest::newRow("state-double-int-max") << with(2147483647.0) << "camera" << INT_MAX;
    QTest::newRow("state-double-above-int-max") << with(2147483648.0) << "camera" << 0;
    QTest::newRow("state-double-int-min") << with(-2147483648.0) << "camera" << INT_MIN;
    QTest::newRow("state-double-below-int-min") << with(-2147483649.0) << "camera" << 0;
    // This is 2^32 + 2, whose low 32 bits are 2: a conversion that cuts off the upper bits would
    // give a plausible state instead of 0.
    QTest::newRow("state-double-4294967298") << with(4294967298.0) << "camera" << 0;
    // Beyond a signed 64-bit integer as well. Converting such a double, an infinity or a NaN to an
    // integer type is undefined in C++, so the range has to be settled before any cast.
    QTest::newRow("state-double-1e19") << with(1e19) << "camera" << 0;
    QTest::newRow("state-double-1e300") << with(1e300) << "camera" << 0;
    // Comparisons with NaN are false, so a check that only asks whether the value is below the
    // minimum or above the maximum lets it through.
    QTest::newRow("state-double-nan") << with(nan) << "camera" << 0;
    QTest::newRow("state-double-inf") << with(inf) << "camera" << 0;
    QTest::newRow("state-double-minus-inf") << with(-inf) << "camera" << 0;
    QTest::newRow("state-float-1e10") << with(QVariant::fromValue(1e10f)) << "camera" << 0;
    QTest::newRow("state-float-2.6") << with(QVariant::fromValue(2.6f)) << "camera" << 3;

    QTest::newRow("state-longlong-5") << with(qlonglong(5)) << "camera" << 5;
    QTest::newRow("state-longlong-int-min") << with(qlonglong(INT_MIN)) << "camera" << INT_MIN;
    // The cast widens INT_MIN before 1 is subtracted; in int the subtraction would overflow.
    QTest::newRow("state-longlong-below-int") << with(qlonglong(INT_MIN) - 1) << "camera" << 0;
    QTest::newRow("state-longlong-2-pow-32") << with(qlonglong(1) << 32) << "camera" << 0;
    QTest::newRow("state-ulonglong-5") << with(qulonglong(5)) << "camera" << 5;
    QTest::newRow("state-ulonglong-above-int") << with(qulonglong(INT_MAX) + 1) << "camera" << 0;
    // All 64 bits are set, so reading it as signed would give -1, which is a valid state. The
    // largest uint in the next row has the same trap in 32 bits.
    QTest::newRow("state-ulonglong-max")
        << with(std::numeric_limits<qulonglong>::max()) << "camera" << 0;
    QTest::newRow("state-uint-max") << with(std::numeric_limits<uint>::max()) << "camera" << 0;
    QTest::newRow("state-bool-true") << with(true) << "camera" << 1;
    QTest::newRow("state-bool-false") << with(false) << "camera" << 0;
    // A QJsonValue is read as the number it holds; any other JSON value in it
    // has no integer reading.
    QTest::newRow("state-json-value-2") << with(QJsonValue(2)) << "camera" << 2;
    QTest::newRow("state-json-value-2.5") << with(QJsonValue(2.5)) << "camera" << 3;
    QTest::newRow("state-json-value-minus-2.5") << with(QJsonValue(-2.5)) << "camera" << -2;
    QTest::newRow("state-json-value-1.9") << with(QJsonValue(1.9)) << "camera" << 2;
    // 0.49999999999999994 + 0.5 is exactly 1.0 in a double, so a plain floor(x + 0.5) would give 1
    // here instead of 0.
    QTest::newRow("state-json-value-just-below-0.5")
        << with(QJsonValue(0.49999999999999994)) << "camera" << 0;
    QTest::newRow("state-json-value-1e10") << with(QJsonValue(1e10)) << "camera" << 0;
    QTest::newRow("state-json-value-text-2")
        << with(QJsonValue(QStringLiteral("2"))) << "camera" << 0;
    // Differs from the plain bool above, which gives 1: the type inside the QVariant decides, not
    // just the JSON value it stands for.
    QTest::newRow("state-json-value-true") << with(QJsonValue(true)) << "camera" << 0;
    QTest::newRow("state-json-value-null") << with(QJsonValue()) << "camera" << 0;
    QTest::newRow("state-list") << with(QVariantList{2}) << "camera" << 0;
    QTest::newRow("state-map") << with(QVariantMap{{"state", 2}}) << "camera" << 0;
}

void tst_Json::fromJson()
{
    QFETCH(QVariantMap, json);
    QFETCH(QString, name);
    QFETCH(int, state);

    // Kept to show that the conversion leaves its argument as it was. Looking up a missing key
    // with a non-const operator[], for one, would insert it.
    const QVariantMap before = json;
    const QVariant result = convertCapabilityFromJson(json);
    QCOMPARE(json, before);
    QCOMPARE(json.keys(), before.keys());

    // The validity and type checks come before the cast because qvariant_cast returns a
    // default-constructed Capability when the type does not fit, which would hide a failed
    // conversion.
    QVERIFY(result.isValid());
    QCOMPARE(result.userType(), qMetaTypeId<Capability>());
    const Capability capability = qvariant_cast<Capability>(result);
    QCOMPARE(JsonTexts::hexUnits(capability.getName()), JsonTexts::hexUnits(name));
    QCOMPARE(capability.getState(), state);
}

// These rows start from JSON text, so they show what Qt's parser and toVariantMap() hand to the
// conversion, where fromJson_data builds the variants directly. The raw string literals leave the
// backslashes for the JSON parser.
void tst_Json::fromJsonText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    QTest::newRow("integer") << QByteArray(R"({"name":"x","state":2})") << "x" << 2;
    QTest::newRow("int-max") << QByteArray(R"({"name":"x","state":2147483647})") << "x" << INT_MAX;
    QTest::newRow("int-min") << QByteArray(R"({"name":"x","state":-2147483648})") << "x" << INT_MIN;
    QTest::newRow("above-int-max") << QByteArray(R"({"name":"x","state":2147483648})") << "x" << 0;
    QTest::newRow("1e10") << QByteArray(R"({"name":"x","state":1e10})") << "x" << 0;
    QTest::newRow("minus-1e10") << QByteArray(R"({"name":"x","state":-1e10})") << "x" << 0;
    QTest::newRow("1.9") << QByteArray(R"({"name":"x","state":1.9})") << "x" << 2;
    QTest::newRow("minus-2.5") << QByteArray(R"({"name":"x","state":-2.5})") << "x" << -2;
    QTest::newRow("text-2") << QByteArray(R"({"name":"x","state":"2"})") << "x" << 2;
    QTest::newRow("null-members") << QByteArray(R"({"name":null,"state":null})") << "" << 0;
    // toVariantMap() turns the JSON true into a plain bool, so the state is 1 here, unlike a
    // QJsonValue that holds true.
    QTest::newRow("true") << QByteArray(R"({"state":true})") << "" << 1;
    // The complete text of a capability is not accepted as input: its members sit one level down,
    // so fromJsonThenToJson takes out the "value" object first.
    QTest::newRow("nested") << QByteArray(R"({"type":"Capability","value":{"name":"x","state":1}})")
                            << "" << 0;
    QTest::newRow("escapes") << QByteArray(R"({"name":"a\"\\\n\u0000\ud800\ud83d\ude00"})")
                             << JsonTexts::units(
                                    {u'a', u'"', u'\\', u'\n', 0, 0xd800, 0xd83d, 0xde00})
                             << 0;
    QTest::newRow("our-own-value-object")
        << QByteArray(R"({ "name" : "camera", "state" : 2 })") << "camera" << 2;
}

void tst_Json::fromJsonText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(int, state);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Without this check a row with a typing error in its JSON would go on with an empty object
    // and be reported as a wrong name or state.
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const Capability capability =
        qvariant_cast<Capability>(convertCapabilityFromJson(document.object().toVariantMap()));
    QCOMPARE(JsonTexts::hexUnits(capability.getName()), JsonTexts::hexUnits(name));
    QCOMPARE(capability.getState(), state);
}

void tst_Json::fromJsonThenToJson()
{
    // A capability's own value object, parsed and converted back, gives the
    // same text again, for every awkward name.
    int i = 0;
    for (const JsonTexts::NamedText &row : JsonTexts::awkward()) {
        const Capability original = makeCapability(row.second, states[i++ % 5]);
        const QString text = convertCapabilityToJson(QVariant::fromValue(original));
        // If the parse failed or "value" were missing, each step here would give an empty object
        // rather than an error; the comparison below then fails, because an empty map converts
        // back with an empty name and state 0.
        const QJsonObject value =
            QJsonDocument::fromJson(text.toUtf8()).object().value("value").toObject();
        const QString again =
            convertCapabilityToJson(convertCapabilityFromJson(value.toVariantMap()));
        // Comparing texts covers name and state at once, and the row's tag in the message tells
        // which name failed.
        QVERIFY2(again == text, row.first.constData());
    }
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Json)
#include "tst_json.moc"
