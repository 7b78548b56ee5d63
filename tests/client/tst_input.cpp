// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The JSON that set takes, read with functions of the test's own in place of
// the library's: what reaches them, what is refused, and what set says.
#include "capabilityinput.h"
#include "capabilitylibrary.h"

#include <QJsonDocument>
#include <QtTest>

// Runs JSON texts through the member counts of JsonMembers and through parseCapability, and checks
// what is read, refused or remarked on. The counts come first because they show how a member
// written twice is noticed: the text then holds more members than the parsed object. For
// parseCapability, testFunctions() supplies a conversion that returns its map unchanged, so a
// capability in these tests is simply the map that reached the library's side. Accepted input must
// give that map and the exact note, refused input an exit code, part of a message and no
// capability.
class InputTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void members_data();
    void members();
    void taken_data();
    void taken();
    void refused_data();
    void refused();
};

namespace {

// Hands back what it is given, so that the test sees what the library
// would read.
QVariant fromJson(QMap<QString, QVariant> map)
{
    return QVariant(map);
}

// The returned TypeFunctions has only fromJson set, so a test that needs another conversion has to
// add it here.
TypeFunctions testFunctions()
{
    TypeFunctions functions;
    functions.fromJson = fromJson;
    return functions;
}

} // namespace

// The column written counts the members in the raw text, parsed those left in the object. They
// differ only where a member is repeated, because a JSON object in Qt holds one value for a name.
void InputTest::members_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("parsed");
    QTest::newRow("none") << QByteArray("{}") << 0 << 0;
    QTest::newRow("two") << QByteArray("{\"name\":\"c\",\"state\":2}") << 2 << 2;
    // Here and in the next row a colon stands inside a string and must not count as a member's.
    QTest::newRow("a colon in a string") << QByteArray("{\"name\":\"a:b\"}") << 1 << 1;
    QTest::newRow("an escaped quote and a colon")
        << QByteArray("{\"name\":\"x\\\":\\\\\",\"state\":1}") << 2 << 2;
    QTest::newRow("written twice") << QByteArray("{\"name\":\"a\",\"name\":\"b\"}") << 2 << 1;
    // Nested members count too: type, value and state twice make 4 in the text, and one state is
    // lost in parsing, which leaves 3.
    QTest::newRow("written twice, nested")
        << QByteArray("{\"type\":\"Capability\",\"value\":{\"state\":1,\"state\":2}}") << 4 << 3;
    // The count goes through arrays as well: type, value, name, x and the a inside the array make
    // 5.
    QTest::newRow("in an array")
        << QByteArray("{\"type\":\"Capability\",\"value\":{\"name\":\"w\"},\"x\":[{\"a\":1}]}") << 5
        << 5;
}

void InputTest::members()
{
    QFETCH(QByteArray, json);
    QFETCH(int, written);
    QFETCH(int, parsed);
    QCOMPARE(JsonMembers::written(json), written);
    QCOMPARE(JsonMembers::parsed(QJsonDocument::fromJson(json).object()), parsed);
}

void InputTest::taken_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariantMap>("read");
    QTest::addColumn<QString>("note");
    QVariantMap camera;
    camera.insert(QStringLiteral("name"), QStringLiteral("camera"));
    camera.insert(QStringLiteral("state"), 2);
    QTest::newRow("both members") << QByteArray("{\"name\":\"camera\",\"state\":2}") << camera
                                  << QString();
    // The outer object with type and value is taken off, so what get prints can be given back to
    // set. The state 2.0 is a whole number and equals the 2 of the row above.
    QTest::newRow("what get prints")
        << QByteArray("{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"camera\", "
                      "\"state\" : 2.0 } }")
        << camera << QString();
    // Missing members are no error. The map is passed on empty, without defaults filled in, and
    // the note tells the user what is stored.
    QTest::newRow("neither") << QByteArray("{}") << QVariantMap()
                             << QStringLiteral("the JSON gives no \"name\" and no \"state\": "
                                               "stored the empty name and the state 0 "
                                               "(available)");
    QVariantMap named;
    named.insert(QStringLiteral("name"), QStringLiteral("n"));
    QTest::newRow("no state") << QByteArray("{\"name\":\"n\"}") << named
                              << QStringLiteral("the JSON gives no \"state\": stored the state 0 "
                                                "(available)");
    QVariantMap stated;
    // -1 is a valid state that was given, so the note speaks of the name alone.
    stated.insert(QStringLiteral("state"), -1);
    QTest::newRow("no name") << QByteArray("{\"state\":-1}") << stated
                             << QStringLiteral("the JSON gives no \"name\": stored the empty name");
}

void InputTest::taken()
{
    QFETCH(QByteArray, json);
    QFETCH(QVariantMap, read);
    QFETCH(QString, note);
    const CapabilityInput input = parseCapability(json, testFunctions());
    QVERIFY2(input.outcome.ok(), qPrintable(input.outcome.error));
    // Both maps are turned into JSON before they are compared, so it is the number that counts and
    // not whether the parser kept it as an int or a double.
    QCOMPARE(QJsonDocument::fromVariant(input.capability.toMap()),
             QJsonDocument::fromVariant(read));
    QCOMPARE(input.note, note);
}

// The error column holds a part of the message, as refused() looks for it with contains(). Rows
// that test one detail give just the words for it.
void InputTest::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    const QString states = QStringLiteral("the states are -1 (unknown), 0 (available), 1 "
                                          "(unavailable) and 2 (temporarily unavailable)");
    // This ends in "; " so that a hint or the list of states can follow directly. The + joins the
    // pieces before << puts them into the column.
    const QString notInteger = QStringLiteral("not an integer from -2147483648 to 2147483647; ");
    QTest::newRow("not JSON") << QByteArray("{bad") << int(ClientExit::BadJson)
                              << QStringLiteral("the capability is not valid JSON");
    // Valid JSON of the wrong kind is NotObject, apart from BadJson for text that does not parse.
    // The bare number below belongs here too.
    QTest::newRow("an array") << QByteArray("[1]") << int(ClientExit::NotObject)
                              << QStringLiteral("must be a JSON object, like "
                                                "{\"name\":\"camera\",\"state\":2}, not an array");
    QTest::newRow("a bare number")
        << QByteArray("5") << int(ClientExit::NotObject) << QStringLiteral("not a number");
    // This is the case that members() counts as 2 written and 1 parsed. Without the refusal one of
    // the two names would be dropped silently.
    QTest::newRow("a member written twice")
        << QByteArray("{\"name\":\"a\",\"name\":\"b\"}") << int(ClientExit::NotCapability)
        << QStringLiteral("the JSON object is not a capability: a member is written twice");
    QTest::newRow("a state by its name")
        << QByteArray("{\"state\":\"available\"}") << int(ClientExit::NotCapability)
        << QStringLiteral("\"state\" is the string \"available\", ") + notInteger +
               QStringLiteral("give 0 for available; ") + states;
    QTest::newRow("a state by its constant's name")
        << QByteArray("{\"state\":\"TEMPORARY_UNAVAILABLE\"}") << int(ClientExit::NotCapability)
        << QStringLiteral("give 2 for temporarily unavailable; ") + states;
    // The blanks inside the quotes are ignored for the hint, which offers -1, yet the state is
    // still refused because it is a string.
    QTest::newRow("a state in quotes")
        << QByteArray("{\"state\":\" -1 \"}") << int(ClientExit::NotCapability)
        << QStringLiteral("give -1, without the quotes; ") + states;
    // "two" is neither a state's name nor a number, so no hint stands between notInteger and
    // states.
    QTest::newRow("a state of another word")
        << QByteArray("{\"state\":\"two\"}") << int(ClientExit::NotCapability)
        << QStringLiteral("\"state\" is the string \"two\", ") + notInteger + states;
    QTest::newRow("a fraction") << QByteArray("{\"state\":1.5}") << int(ClientExit::NotCapability)
                                << QStringLiteral("\"state\" is 1.5, ") + notInteger + states;
    // 2147483648 is one more than the largest int. It must be refused, not wrapped to a negative
    // state, and printed with all its digits.
    QTest::newRow("beyond int") << QByteArray("{\"state\":2147483648}")
                                << int(ClientExit::NotCapability)
                                << QStringLiteral("\"state\" is 2147483648, ") + notInteger;
    QTest::newRow("a name that is no string")
        << QByteArray("{\"name\":5}") << int(ClientExit::NotCapability)
        << QStringLiteral("\"name\" is a number, not a "
                          "string");
    // The literal is split after \xBF because a hex escape in C++ takes every hex digit that
    // follows, and the c and a of "cam" are hex digits.
    QTest::newRow("U+FEFF written as such")
        << QByteArray("{\"name\":\"\xEF\xBB\xBF"
                      "cam\"}")
        << int(ClientExit::NotCapability)
        << QStringLiteral("the name begins with U+FEFF, which the registry would drop");
    // With the U+FEFF dropped, this member would read as "name" and pass. It has to be refused as
    // unknown instead.
    QTest::newRow("a member U+FEFF would hide")
        << QByteArray("{\"\xEF\xBB\xBF"
                      "name\":\"cam\"}")
        << int(ClientExit::NotCapability) << QStringLiteral("unknown member \"");
    QTest::newRow("U+0000") << QByteArray("{\"name\":\"a\\u0000b\"}")
                            << int(ClientExit::NotCapability)
                            << QStringLiteral("the name holds U+0000");
    QTest::newRow("a lone surrogate")
        << QByteArray("{\"name\":\"\\ud800x\"}") << int(ClientExit::NotCapability)
        << QStringLiteral("a lone surrogate, \\ud800");
    QTest::newRow("an unknown member")
        << QByteArray("{\"nme\":\"c\"}") << int(ClientExit::NotCapability)
        << QStringLiteral("unknown member \"nme\"; a capability "
                          "has only \"name\" and \"state\"");
    // The type begins with "Capability" but goes on, so it must be compared as a whole.
    QTest::newRow("get's form of another type")
        << QByteArray("{\"type\":\"Capabilitymap\",\"value\":{}}") << int(ClientExit::NotCapability)
        << QStringLiteral("\"type\" must be \"Capability\"");
}

void InputTest::refused()
{
    QFETCH(QByteArray, json);
    QFETCH(int, code);
    QFETCH(QString, error);
    const CapabilityInput input = parseCapability(json, testFunctions());
    QCOMPARE(input.outcome.code, code);
    QVERIFY2(input.outcome.error.contains(error), qPrintable(input.outcome.error));
    // A refusal leaves the QVariant invalid, so no partly read capability comes back beside the
    // error.
    QVERIFY(!input.capability.isValid());
}

QTEST_GUILESS_MAIN(InputTest)
#include "tst_input.moc"
