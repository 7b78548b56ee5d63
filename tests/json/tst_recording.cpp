// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// What the JSON functions ask of the JSON text builder, seen through a
// recording builder that this executable defines and exports: which calls,
// with which arguments, on how many builders, and what becomes of the text
// that the builder returns, in one capability's text and in the map text.
#include "echopeer.h"
#include "jsontexts.h"
#include "recordingbuilder.h"

#include <capability.h>

#include "makecapability.h"
#include "qtcompat.h"

#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <climits>
#include <dlfcn.h>

using Recording::Call;
using CapabilityMap = QMap<QString, Capability>;

// Recording::Style is the type of a test data column, and under Qt 5 such a type must be declared
// as a metatype. The macro specialises a Qt template, so it stands at global scope, before the
// first use.
Q_DECLARE_METATYPE(QList<Call>)
Q_DECLARE_METATYPE(Recording::Style)

namespace {

const QString emptyMapText = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{}}");

// Builds the expected map text from keys and ready JSON values: k and l with {} each give
// {"type":"Capabilitymap", "value":{"k":{}, "l":{}}}. Callers list the entries in key order, and
// keys are copied without escaping, so they must hold no quotation mark or backslash.
QString mapText(const QList<QPair<QString, QString>> &entries)
{
    QString text = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{");
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(", ");
        text += QLatin1Char('"') + entries[i].first + QStringLiteral("\":") + entries[i].second;
    }
    return text + QStringLiteral("}}");
}

// A QDBusArgument as a sender builds it, never sent: still being written.
QVariant writtenStructure()
{
    // Inserting a capability needs its registered signature, so this must run after
    // initTestCase(). An argument in writing mode can't be read back: the tests expect defaults
    // although it holds camera and 2.
    QDBusArgument argument;
    argument << makeCapability("camera", 2);
    return QVariant::fromValue(argument);
}

QVariant writtenMap()
{
    CapabilityMap map;
    map.insert(QStringLiteral("camera"), makeCapability("camera", 2));
    QDBusArgument argument;
    argument << map;
    return QVariant::fromValue(argument);
}

// A name as a JSON string, quotes included.
QString quoted(const QString &name)
{
    // The name travels as a one-element array, whose brackets are then cut off: ["camera"] has 10
    // characters, and the 8 from index 1 are the quoted name.
    const QString array =
        QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

// The bare members object, {"name":"camera","state":2} for camera and 2. It is a building block of
// styles below and the value expected for an entry whose style has a value object. The name must
// hold no place marker such as %1, which the second arg() would take for its own.
QString members(const QString &name, int state)
{
    return QStringLiteral("{\"name\":%1,\"state\":%2}").arg(quoted(name)).arg(state);
}

// Host builders of other styles than the stand-in's.
namespace Styles {

QString compact(const QString &name, int state)
{
    return QStringLiteral("{\"type\":\"Capability\",\"value\":") + members(name, state) +
           QLatin1Char('}');
}

QString pretty(const QString &name, int state)
{
    return QStringLiteral(
               "{\n    \"type\": \"Capability\",\n    \"value\": {\n        \"name\": %1,\n"
               "        \"state\": %2\n    }\n}\n")
        .arg(quoted(name))
        .arg(state);
}

QString blanks(const QString &name, int state)
{
    return QStringLiteral(
               " \t{  \"type\"  :\t\"Capability\" ,\r\n \"value\"   :   {  \"name\"  :  %1  ,"
               "  \"state\"  :  %2  }  }\r\n ")
        .arg(quoted(name))
        .arg(state);
}

// The top-level value member comes last, after one nested in meta, a plain string "value", another
// nested member, a number with an exponent and a literal. Finding it takes stepping over each
// whole member before it.
QString nestedValuesFirst(const QString &name, int state)
{
    return QStringLiteral("{\"meta\":{\"value\":{\"x\":1}},\"list\":[\"value\",{\"value\":[1]}],"
                          "\"n\":-1.5e3,\"t\":true,\"value\":") +
           members(name, state) + QLatin1Char('}');
}

// The type string holds an escaped "value", a colon and an opening brace. A search for the word
// would stop inside that string, and a count of braces that ignores strings would be one too high.
QString valueMemberInsideAString(const QString &name, int state)
{
    return QStringLiteral("{\"type\":\"\\\"value\\\" : {\",\"value\":") + members(name, state) +
           QLatin1Char('}');
}

// Begins exactly as the stand-in's text does, and then goes on.
QString standInHeadThenMore(const QString &name, int state)
{
    return QStringLiteral(
               "{ \"type\" : \"Capability\", \"value\" : { \"name\" : %1, \"state\" : %2 }, "
               "\"more\" : { \"a\" : 1 } }")
        .arg(quoted(name))
        .arg(state);
}

// Up to the value object the text has 35 characters whatever the name, and after the object come a
// blank and a brace: the two numbers that mapCutsTheStandInShapeByPosition relies on.
QString standIn(const QString &name, int state)
{
    return QStringLiteral(
               "{ \"type\" : \"Capability\", \"value\" : { \"name\" : %1, \"state\" : %2 } }")
        .arg(quoted(name))
        .arg(state);
}

QString noValueMember(const QString &name, int state)
{
    return members(name, state);
}

QString noValueMemberBlanksAround(const QString &name, int state)
{
    return QStringLiteral("\n\t { \"name\" : %1 , \"state\" : %2 }\r\n ")
        .arg(quoted(name))
        .arg(state);
}

QString valueNotAnObject(const QString &name, int state)
{
    return QStringLiteral("{\"type\":\"Capability\",\"value\":[%1,%2]}")
        .arg(quoted(name))
        .arg(state);
}

QString valueOnlyNested(const QString &name, int state)
{
    return QStringLiteral("{\"data\":{\"value\":") + members(name, state) + QStringLiteral("}}");
}

} // namespace Styles

} // namespace

// QTest runs the slots in the order declared: initTestCase() first, then each test, with its _data
// function before its rows and init() and cleanup() around each row. The data functions may
// therefore use registered types and m_peer.
class tst_Recording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostBuilderWins();
    void callSequence_data();
    void callSequence();
    void receivedArgument_data();
    void receivedArgument();
    void oneBuilderPerCall();
    void textReturnedUnchanged_data();
    void textReturnedUnchanged();
    void builderExceptionPassesThrough();

    void emptyMapCallsNoBuilder_data();
    void emptyMapCallsNoBuilder();
    void mapCallsOneBuilderPerEntryInKeyOrder();
    void mapWritesTextOutsideTheShapeWhole_data();
    void mapWritesTextOutsideTheShapeWhole();
    void mapBuilderExceptionPassesThrough();
    void mapTakesTheValueObjectOfEveryHostStyle_data();
    void mapTakesTheValueObjectOfEveryHostStyle();
    void mapCutsTheStandInShapeByPosition();

private:
    // Started in initTestCase() and shared by the data functions, which send values through
    // echoOne() to get received arguments, readable unlike those of writtenStructure() and
    // writtenMap().
    EchoPeer::Peer m_peer;
};

void tst_Recording::initTestCase()
{
    installDBusArgumentWarningRecorder();
    registerDBusCapability();
    // The data rows count on these two signatures. A failure in initTestCase() keeps the tests
    // from running, so a mismatch is reported once.
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<Capability>()), QByteArray("(si)"));
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<CapabilityMap>()), QByteArray("a{s(si)}"));
    const QString error = m_peer.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Recording::init()
{
    // The tests number builders from 1, so each row needs a recording without the builders of the
    // row before.
    Recording::reset();
}

void tst_Recording::cleanup()
{
    // Rows whose argument is still being written thereby also check that the library does not try
    // to read it, since QDBusArgument warns about a read from a write-only object.
    const QStringList warnings = takeDBusArgumentWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(Recording::liveBuilders(), 0);
}

// RTLD_NOLOAD makes dlopen() load nothing: it returns a handle when the library is in the process
// already and null otherwise, so the first check proves the premise without creating it.
void tst_Recording::hostBuilderWins()
{
    // The stand-in is loaded, as a dependency of the library, yet the
    // library must reach this executable's class: had it reached the
    // stand-in, nothing would be recorded and the text would be the stand-in's.
    QVERIFY2(dlopen(CAPABILITY_BUILDER_FILE, RTLD_NOW | RTLD_NOLOAD),
             "the stand-in builder library is not loaded, so this proves nothing");
    const QString text = convertCapabilityToJson(QVariant::fromValue(makeCapability("camera", 2)));
    QVERIFY2(!Recording::calls().isEmpty(), "the library did not call this executable's builder");
    QCOMPARE(text, Recording::defaultOutput(1));
}

void tst_Recording::callSequence_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    // Used twice below: as a plain QVariantMap it is not a capability and yields the default,
    // while convertCapabilityFromJson() makes of it a capability that keeps camera and 2.
    QVariantMap camera;
    camera.insert(QStringLiteral("name"), QStringLiteral("camera"));
    camera.insert(QStringLiteral("state"), 2);

    QTest::newRow("capability-camera-2")
        << QVariant::fromValue(makeCapability("camera", 2)) << "camera" << 2;
    QTest::newRow("state-unknown-unchanged")
        << QVariant::fromValue(makeCapability("camera", -1)) << "camera" << -1;
    QTest::newRow("state-7-unchanged")
        << QVariant::fromValue(makeCapability("camera", 7)) << "camera" << 7;
    QTest::newRow("state-int-min-unchanged")
        << QVariant::fromValue(makeCapability("", INT_MIN)) << "" << INT_MIN;
    // An input without a readable Capability is expected to give the empty name and -1, as a
    // default-constructed Capability does in mapCallsOneBuilderPerEntryInKeyOrder.
    QTest::newRow("empty-variant-default") << QVariant() << "" << -1;
    QTest::newRow("int-variant-default") << QVariant(2) << "" << -1;
    QTest::newRow("string-variant-default") << QVariant(QStringLiteral("camera")) << "" << -1;
    QTest::newRow("variant-map-variant-default") << QVariant(camera) << "" << -1;
    QTest::newRow("from-json-result") << convertCapabilityFromJson(camera) << "camera" << 2;
    QTest::newRow("written-si-argument-default") << writtenStructure() << "" << -1;
    QTest::newRow("written-map-argument-default") << writtenMap() << "" << -1;
    QTest::newRow("default-constructed-argument-default")
        << QVariant::fromValue(QDBusArgument()) << "" << -1;
}

void tst_Recording::callSequence()
{
    QFETCH(QVariant, input);
    QFETCH(QString, name);
    QFETCH(int, state);

    const int typeBefore = input.userType();
    convertCapabilityToJson(input);
    // Builder 1 and no other, with its full list of calls, is expected for the default rows too:
    // an input of the wrong type does not cut the sequence short.
    QCOMPARE(Recording::calls(), Recording::expectedCalls(1, name, state));
    // The variant is only read. (QVariant's == would compare a Capability's
    // raw bytes, padding included, so compare what it holds.)
    QCOMPARE(input.userType(), typeBefore);
    if (typeBefore == qMetaTypeId<Capability>()) {
        const Capability after = qvariant_cast<Capability>(input);
        QCOMPARE(after.getName(), name);
        QCOMPARE(after.getState(), state);
    }
}

void tst_Recording::receivedArgument_data()
{
    QTest::addColumn<QVariant>("received");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    // Writes its arguments as one structure: a QString, 2 and 3 give the signature (sii). The
    // braces of the initializer list guarantee evaluation from left to right, which keeps the
    // members in order; the list itself is thrown away.
    auto structure = [](auto... members) {
        QDBusArgument argument;
        argument.beginStructure();
        (void)std::initializer_list<int>{((argument << members), 0)...};
        argument.endStructure();
        return QVariant::fromValue(argument);
    };
    CapabilityMap map;
    map.insert(QStringLiteral("camera"), makeCapability("camera", 2));
    QDBusArgument list;
    list.beginArray(qMetaTypeId<Capability>());
    list << makeCapability("camera", 2);
    list.endArray();

    QTest::newRow("si-camera-2") << m_peer.echoOne(QVariant::fromValue(makeCapability("camera", 2)))
                                 << "(si)"
                                 << "camera" << 2;
    // Has the signature of a capability without being written by one, and is expected to be read
    // like one. The quotation mark, the line feed and the non-ASCII letter must reach the builder
    // as they are, not escaped.
    QTest::newRow("si-hand-built")
        << m_peer.echoOne(structure(QStringLiteral("k\u00e4\"mera\n"), 7)) << "(si)"
        << "k\u00e4\"mera\n"
        << 7;
    QTest::newRow("si-int-min") << m_peer.echoOne(structure(QString(), INT_MIN)) << "(si)"
                                << "" << INT_MIN;
    // This row and the next two are near misses: a string for the state, swapped members, and the
    // right two members with a third after them. None may be read in part, so camera must not turn
    // up as the name.
    QTest::newRow("ss-default") << m_peer.echoOne(
                                       structure(QStringLiteral("camera"), QStringLiteral("2")))
                                << "(ss)"
                                << "" << -1;
    QTest::newRow("is-default") << m_peer.echoOne(structure(2, QStringLiteral("camera"))) << "(is)"
                                << "" << -1;
    QTest::newRow("sii-default") << m_peer.echoOne(structure(QStringLiteral("camera"), 2, 3))
                                 << "(sii)"
                                 << "" << -1;
    QTest::newRow("capability-map-default")
        << m_peer.echoOne(QVariant::fromValue(map)) << "a{s(si)}"
        << "" << -1;
    QTest::newRow("capability-list-default") << m_peer.echoOne(QVariant::fromValue(list)) << "a(si)"
                                             << "" << -1;
}

void tst_Recording::receivedArgument()
{
    QFETCH(QVariant, received);
    QFETCH(QString, signature);
    QFETCH(QString, name);
    QFETCH(int, state);

    QCOMPARE(EchoPeer::receivedSignature(received), signature);
    convertCapabilityToJson(received);
    QCOMPARE(Recording::calls(), Recording::expectedCalls(1, name, state));
    // The variant is only read: a second call reads the same value again.
    convertCapabilityToJson(received);
    // One builder makes eight calls, so the second conversion starts at index 8. Reading moves a
    // QDBusArgument's position on: had the first call left the variant's argument at its end,
    // builder 2 would not get the same name and state.
    QCOMPARE(Recording::calls().mid(8), Recording::expectedCalls(2, name, state));
}

void tst_Recording::oneBuilderPerCall()
{
    convertCapabilityToJson(QVariant::fromValue(makeCapability("a", 0)));
    convertCapabilityToJson(QVariant::fromValue(makeCapability("b", 1)));
    convertCapabilityToJson(QVariant());
    // Each call constructs its own builder first and destroys it last, so no
    // builder outlives its call or serves two.
    const QList<Call> expected = Recording::expectedCalls(1, "a", 0) +
                                 Recording::expectedCalls(2, "b", 1) +
                                 Recording::expectedCalls(3, "", -1);
    QCOMPARE(Recording::calls(), expected);
}

void tst_Recording::textReturnedUnchanged_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString(QLatin1String(""));
    QTest::newRow("blanks-around") << QStringLiteral("  {\"a\" : 1}\n\t ");
    // The length is given because the text holds a null character, at which fromUtf16() would stop
    // by itself: a, null, b, 0x1f and 0x7f make 5.
    QTest::newRow("nul-and-controls") << QString::fromUtf16(u"a\0b\x1f\x7f", 5);
    // A high surrogate, x and a low surrogate: neither half has its partner next to it, so a
    // detour through UTF-8 would not bring them back.
    QTest::newRow("lone-surrogates") << QString::fromUtf16(u"\xd800x\xdc00", 3);
    QTest::newRow("emoji-and-non-ascii") << QStringLiteral("\U0001F600 K\u00e4mera \u2028");
    QTest::newRow("place-markers") << QStringLiteral("%1 %2 %L1 %%");
    QTest::newRow("not-json") << QStringLiteral("{ \"value\" : { unclosed");
}

void tst_Recording::textReturnedUnchanged()
{
    QFETCH(QString, text);

    Recording::setOutput(text);
    const QString result = convertCapabilityToJson(QVariant::fromValue(makeCapability("x", 1)));
    QCOMPARE(result.size(), text.size());
    QCOMPARE(result, text);
}

void tst_Recording::builderExceptionPassesThrough()
{
    Recording::throwAt(1, QStringLiteral("addIntegerValue"));
    COMPAT_VERIFY_THROWS(convertCapabilityToJson(QVariant::fromValue(makeCapability("x", 1))),
                         Recording::BuilderError);
    const QList<Call> calls = Recording::calls();
    // Five calls up to and including the one that throws, then the destructor during unwinding. A
    // full run has eight, so the two missing ones show that nothing else is called after the
    // exception.
    QCOMPARE(calls.size(), 6);
    QCOMPARE(calls.mid(0, 5), Recording::expectedCalls(1, "x", 1).mid(0, 5));
    QCOMPARE(calls.last(), (Call{1, QStringLiteral("destruct"), {}}));
}

void tst_Recording::emptyMapCallsNoBuilder_data()
{
    QTest::addColumn<QVariant>("input");

    QDBusArgument stringMap;
    stringMap.beginMap(QMetaType::QString, QMetaType::QString);
    stringMap.beginMapEntry();
    stringMap << QStringLiteral("camera") << QStringLiteral("2");
    stringMap.endMapEntry();
    stringMap.endMap();

    QTest::newRow("empty-map") << QVariant::fromValue(CapabilityMap());
    QTest::newRow("empty-variant") << QVariant();
    QTest::newRow("int-variant") << QVariant(7);
    QTest::newRow("string-variant") << QVariant(QStringLiteral("camera"));
    QTest::newRow("capability-variant") << QVariant::fromValue(makeCapability("camera", 2));
    QTest::newRow("variant-map-variant")
        << QVariant(QVariantMap{{QStringLiteral("camera"), QVariant::fromValue(2)}});
    QTest::newRow("received-empty-map") << m_peer.echoOne(QVariant::fromValue(CapabilityMap()));
    QTest::newRow("received-si") << m_peer.echoOne(
        QVariant::fromValue(makeCapability("camera", 2)));
    QTest::newRow("received-a{ss}") << m_peer.echoOne(QVariant::fromValue(stringMap));
    QTest::newRow("written-map-argument") << writtenMap();
    QTest::newRow("written-si-argument") << writtenStructure();
    QTest::newRow("default-constructed-argument") << QVariant::fromValue(QDBusArgument());
}

void tst_Recording::emptyMapCallsNoBuilder()
{
    QFETCH(QVariant, input);

    const QString text = convertQStringCapabilitymapToJson(input);
    QCOMPARE(text, emptyMapText);
    QCOMPARE(text.size(), 36);
    // Unlike convertCapabilityToJson(), which runs a builder even for its default, the map
    // function has nothing to ask one for here.
    QCOMPARE(Recording::calls(), QList<Call>());
}

void tst_Recording::mapCallsOneBuilderPerEntryInKeyOrder()
{
    CapabilityMap map;
    // Inserted as b, a, c, but a QMap iterates by key, so builder 1 has to get the capability
    // under a, named first. Keys and names differ, so a mix-up of the two would show.
    map.insert(QStringLiteral("b"), makeCapability("second", 7));
    map.insert(QStringLiteral("a"), makeCapability("first", -1));
    map.insert(QStringLiteral("c"), Capability());

    const QString text = convertQStringCapabilitymapToJson(QVariant::fromValue(map));
    QCOMPARE(Recording::calls(), Recording::expectedCalls(1, "first", -1) +
                                     Recording::expectedCalls(2, "second", 7) +
                                     Recording::expectedCalls(3, "", -1));
    QCOMPARE(text, mapText({{"a", Recording::defaultValueObject(1)},
                            {"b", Recording::defaultValueObject(2)},
                            {"c", Recording::defaultValueObject(3)}}));
}

void tst_Recording::mapWritesTextOutsideTheShapeWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("valueObject");

    // A "value" 9 characters before an object and 2 after it is not enough:
    // only the stand-in's own shape is cut by position.
    QTest::newRow("value-word-and-object-without-structure") << "value1234{}xy"
                                                             << "value1234{}xy";
    // The word value at index 5 plus 9 gives 14, where the brace stands, and YZ are the last 2
    // characters: a blind cut would yield something with braces at both ends. The markers %1 and
    // %22 must survive too.
    QTest::newRow("by-position-not-json") << "ABCDEvalueFGHI{ %1 value \"} }\" : %22 }YZ"
                                          << "ABCDEvalueFGHI{ %1 value \"} }\" : %22 }YZ";
    QTest::newRow("blanks-trimmed") << " \t\r\n{ \"a\" : 1 }\n\t "
                                    << "{ \"a\" : 1 }";
    // Nothing is left after trimming, so the key's colon is followed directly by the separator or
    // the closing brace.
    QTest::newRow("only-blanks") << " \n\t "
                                 << "";
    QTest::newRow("value-not-an-object") << "{\"value\":\"{}\"}"
                                         << "{\"value\":\"{}\"}";
    QTest::newRow("value-only-nested") << "{\"x\":{\"value\":{\"a\":1}}}"
                                       << "{\"x\":{\"value\":{\"a\":1}}}";
    QTest::newRow("value-member-inside-a-string") << "{\"type\":\"\\\"value\\\":{}\"}"
                                                  << "{\"type\":\"\\\"value\\\":{}\"}";
    QTest::newRow("value-object-unterminated") << "{\"value\":{\"a\":\"}\""
                                               << "{\"value\":{\"a\":\"}\"";
    QTest::newRow("value-after-a-broken-member") << "{\"a\" 1, \"value\":{}}"
                                                 << "{\"a\" 1, \"value\":{}}";
    QTest::newRow("stand-in-head-cut-short")
        << "{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"x"
        << "{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"x";
    QTest::newRow("no-value") << "{ \"name\" : \"x\", \"state\" : 1 }"
                              << "{ \"name\" : \"x\", \"state\" : 1 }";
    QTest::newRow("value-in-capitals") << "{ \"VALUE\" : { \"state\" : 1 } }"
                                       << "{ \"VALUE\" : { \"state\" : 1 } }";
    QTest::newRow("value-only-in-last-two") << "{ \"x\" : 1 }value"
                                            << "{ \"x\" : 1 }value";
    // From 9 characters after the start of value to the last 2 there are 11 - 9 - 2 = 0
    // characters.
    QTest::newRow("nothing-left-after-value") << "value1234xy"
                                              << "value1234xy";
    // The word value is at index 2, so a cut would start at 11, the size of the text, and have the
    // length 11 - 11 - 2 = -2.
    QTest::newRow("less-than-nine-after-value") << "{\"value\":1}"
                                                << "{\"value\":1}";
    QTest::newRow("two-characters") << "{}"
                                    << "{}";
    QTest::newRow("one-character") << "1"
                                   << "1";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_Recording::mapWritesTextOutsideTheShapeWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, valueObject);

    Recording::setOutput(text);
    CapabilityMap map;
    map.insert(QStringLiteral("k"), makeCapability("x", 1));
    map.insert(QStringLiteral("l"), makeCapability("y", 2));
    QCOMPARE(convertQStringCapabilitymapToJson(QVariant::fromValue(map)),
             mapText({{"k", valueObject}, {"l", valueObject}}));
}

void tst_Recording::mapBuilderExceptionPassesThrough()
{
    CapabilityMap map;
    map.insert(QStringLiteral("a"), makeCapability("first", 1));
    map.insert(QStringLiteral("b"), makeCapability("second", 2));
    map.insert(QStringLiteral("c"), makeCapability("third", 3));
    Recording::throwAt(2, QStringLiteral("getJsonOutput"));

    COMPAT_VERIFY_THROWS(convertQStringCapabilitymapToJson(QVariant::fromValue(map)),
                         Recording::BuilderError);
    const QList<Call> calls = Recording::calls();
    QCOMPARE(calls.mid(0, 8), Recording::expectedCalls(1, "first", 1));
    // A getJsonOutput() that throws is recorded like one that returns, so builder 2 has its full
    // eight calls. No record follows them: the entry under c gets no builder.
    QCOMPARE(calls.mid(8), Recording::expectedCalls(2, "second", 2));
}

void tst_Recording::mapTakesTheValueObjectOfEveryHostStyle_data()
{
    QTest::addColumn<Recording::Style>("style");
    QTest::addColumn<bool>("hasValueObject");

    QTest::newRow("compact") << Recording::Style(Styles::compact) << true;
    QTest::newRow("pretty") << Recording::Style(Styles::pretty) << true;
    QTest::newRow("blanks-around-colons-and-braces") << Recording::Style(Styles::blanks) << true;
    QTest::newRow("nested-values-first") << Recording::Style(Styles::nestedValuesFirst) << true;
    QTest::newRow("value-member-inside-a-string")
        << Recording::Style(Styles::valueMemberInsideAString) << true;
    QTest::newRow("stand-in-head-then-more")
        << Recording::Style(Styles::standInHeadThenMore) << true;
    QTest::newRow("stand-in") << Recording::Style(Styles::standIn) << true;
    QTest::newRow("no-value-member") << Recording::Style(Styles::noValueMember) << false;
    QTest::newRow("no-value-member-blanks-around")
        << Recording::Style(Styles::noValueMemberBlanksAround) << false;
    QTest::newRow("value-not-an-object") << Recording::Style(Styles::valueNotAnObject) << false;
    QTest::newRow("value-only-nested") << Recording::Style(Styles::valueOnlyNested) << false;
}

void tst_Recording::mapTakesTheValueObjectOfEveryHostStyle()
{
    QFETCH(Recording::Style, style);
    QFETCH(bool, hasValueObject);

    // Names that hold what a search by words or by position would take for
    // the value member or its end.
    CapabilityMap map;
    map.insert(QStringLiteral("a"), makeCapability("value", 1));
    map.insert(QStringLiteral("b"), makeCapability("\"value\" {", 2));
    map.insert(QStringLiteral("c"), makeCapability("}{ \"value\" : { } }", -1));
    // The backslash ends the name, so its JSON form ends in two of them before the closing
    // quotation mark. A reader that takes the second one for the start of an escape would run past
    // the end of the string.
    map.insert(QStringLiteral("d"), makeCapability("{plain}\\", 7));
    map.insert(QStringLiteral("e value"), makeCapability("", INT_MIN));

    Recording::setStyle(style);
    const QString text = convertQStringCapabilitymapToJson(QVariant::fromValue(map));
    QCOMPARE(Recording::liveBuilders(), 0);

    // Python reads the map text, and each entry must be the capability's
    // members, or the builder's whole text where it has no value object.
    // Texts travel as hexadecimal UTF-8, for the line feeds of some styles.
    QStringList texts{QString::fromLatin1(text.toUtf8().toHex())};
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString expected = hasValueObject ? members(it->getName(), it->getState())
                                                : style(it->getName(), it->getState());
        texts << QString::fromLatin1(it.key().toUtf8().toHex())
              << QString::fromLatin1(expected.toUtf8().toHex());
    }
    const QByteArray script =
        "import sys, json\n"
        "lines = [bytes.fromhex(l.strip()).decode() for l in sys.stdin]\n"
        "top = json.loads(lines[0], object_pairs_hook=list)\n"
        "assert [k for k, _ in top] == ['type', 'value'], top\n"
        "assert top[0][1] == 'Capabilitymap', top\n"
        "expected = [(lines[i], json.loads(lines[i + 1], "
        "object_pairs_hook=list)) for i in range(1, len(lines), 2)]\n"
        "print('ok' if top[1][1] == expected else repr((top[1][1], expected)))\n";
    QString error;
    const QStringList lines = JsonTexts::runPython(script, texts, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error + QStringLiteral("\nmap text: ") + text));
    QCOMPARE(lines, QStringList{QStringLiteral("ok")});
}

void tst_Recording::mapCutsTheStandInShapeByPosition()
{
    // The stand-in's shape, with a name that holds what looks like the end
    // of the object and another "value": the value object is everything
    // from index 35 to the last 2 characters, byte for byte.
    const QString valueObject =
        QStringLiteral("{ \"name\" : \"\\\" } } \\\"value\\\" : { %1\", \"state\" : -70 }");
    const QString text = QStringLiteral("{ \"type\" : \"Capability\", \"value\" : ") + valueObject +
                         QStringLiteral(" }");
    // Checks the test's own numbers: the first value starts at index 26, and the 9 characters of
    // the word, its quotation mark, a blank, the colon and another blank lead to 35. The second
    // value lies in the name, further on.
    QCOMPARE(text.indexOf(QLatin1String("value")) + 9, 35);
    QCOMPARE(text.mid(35, text.size() - 2 - 35), valueObject);

    Recording::setOutput(text);
    CapabilityMap map;
    map.insert(QStringLiteral("k"), makeCapability("x", 1));
    QCOMPARE(convertQStringCapabilitymapToJson(QVariant::fromValue(map)),
             mapText({{"k", valueObject}}));
}

// Makes a QCoreApplication without a GUI. The moc file is included below because the class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_Recording)
#include "tst_recording.moc"
