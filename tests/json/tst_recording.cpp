// What the JSON functions ask of the JSON text builder, seen through a
// recording builder that this executable defines and exports: which calls,
// with which arguments, on how many builders, and what becomes of the text
// that the builder returns, in one capability's text and in the map text.
#include "echopeer.h"
#include "recordingbuilder.h"

#include <capability.h>

#include "makecapability.h"
#include "qtcompat.h"

#include <QDBusMetaType>
#include <QTest>

#include <climits>
#include <dlfcn.h>

using Recording::Call;
using CapabilityMap = QMap<QString, Capability>;

Q_DECLARE_METATYPE(QList<Call>)

namespace {

const QString emptyMapText = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{}}");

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

} // namespace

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
    void mapCutsByPosition();
    void mapWritesTextOutsideTheShapeWhole_data();
    void mapWritesTextOutsideTheShapeWhole();
    void mapBuilderExceptionPassesThrough();

private:
    EchoPeer::Peer m_peer;
};

void tst_Recording::initTestCase()
{
    installDBusArgumentWarningRecorder();
    registerDBusCapability();
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<Capability>()), QByteArray("(si)"));
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<CapabilityMap>()), QByteArray("a{s(si)}"));
    const QString error = m_peer.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Recording::init()
{
    Recording::reset();
}

void tst_Recording::cleanup()
{
    const QStringList warnings = takeDBusArgumentWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(Recording::liveBuilders(), 0);
}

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
    QTest::newRow("empty-variant-default") << QVariant() << "" << -1;
    QTest::newRow("int-variant-default") << QVariant(2) << "" << -1;
    QTest::newRow("string-variant-default") << QVariant(QStringLiteral("camera")) << "" << -1;
    QTest::newRow("variant-map-variant-default") << QVariant(camera) << "" << -1;
    QTest::newRow("from-json-result") << convertCapabilityFromJson(camera) << "camera" << 2;
}

void tst_Recording::callSequence()
{
    QFETCH(QVariant, input);
    QFETCH(QString, name);
    QFETCH(int, state);

    const int typeBefore = input.userType();
    convertCapabilityToJson(input);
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
    QTest::newRow("si-hand-built")
        << m_peer.echoOne(structure(QStringLiteral("k\u00e4\"mera\n"), 7)) << "(si)"
        << "k\u00e4\"mera\n"
        << 7;
    QTest::newRow("si-int-min") << m_peer.echoOne(structure(QString(), INT_MIN)) << "(si)"
                                << "" << INT_MIN;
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
    QTest::newRow("nul-and-controls") << QString::fromUtf16(u"a\0b\x1f\x7f", 5);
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
    QVERIFY_EXCEPTION_THROWN(convertCapabilityToJson(QVariant::fromValue(makeCapability("x", 1))),
                             Recording::BuilderError);
    const QList<Call> calls = Recording::calls();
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
    QTest::newRow("received-si") << m_peer.echoOne(QVariant::fromValue(makeCapability("camera", 2)));
    QTest::newRow("received-a{ss}") << m_peer.echoOne(QVariant::fromValue(stringMap));
}

void tst_Recording::emptyMapCallsNoBuilder()
{
    QFETCH(QVariant, input);

    const QString text = convertQStringCapabilitymapToJson(input);
    QCOMPARE(text, emptyMapText);
    QCOMPARE(text.size(), 36);
    QCOMPARE(Recording::calls(), QList<Call>());
}

void tst_Recording::mapCallsOneBuilderPerEntryInKeyOrder()
{
    CapabilityMap map;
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

void tst_Recording::mapCutsByPosition()
{
    // 40 characters, the first "value" at index 5: the value object is the 24
    // characters from index 14 to index 37, whatever they hold.
    const QString valueObject = QStringLiteral("{ %1 value \"} }\" : %22 }");
    const QString text = QStringLiteral("ABCDEvalueFGHI") + valueObject + QStringLiteral("YZ");
    QCOMPARE(valueObject.size(), 24);
    QCOMPARE(text.size(), 40);
    QCOMPARE(text.indexOf(QLatin1String("value")), 5);

    Recording::setOutput(text);
    CapabilityMap map;
    map.insert(QStringLiteral("k"), makeCapability("x", 1));
    QCOMPARE(convertQStringCapabilitymapToJson(QVariant::fromValue(map)),
             mapText({{"k", valueObject}}));
}

void tst_Recording::mapWritesTextOutsideTheShapeWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("valueObject");

    // The shortest text that the cut can handle, for contrast: "value", four
    // characters, the object, two characters.
    QTest::newRow("shortest-in-shape") << "value1234{}xy"
                                       << "{}";
    QTest::newRow("no-value") << "{ \"name\" : \"x\", \"state\" : 1 }"
                              << "{ \"name\" : \"x\", \"state\" : 1 }";
    QTest::newRow("value-in-capitals") << "{ \"VALUE\" : { \"state\" : 1 } }"
                                       << "{ \"VALUE\" : { \"state\" : 1 } }";
    QTest::newRow("value-only-in-last-two") << "{ \"x\" : 1 }value"
                                            << "{ \"x\" : 1 }value";
    QTest::newRow("nothing-left-after-value") << "value1234xy"
                                              << "value1234xy";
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

    QVERIFY_EXCEPTION_THROWN(convertQStringCapabilitymapToJson(QVariant::fromValue(map)),
                             Recording::BuilderError);
    const QList<Call> calls = Recording::calls();
    QCOMPARE(calls.mid(0, 8), Recording::expectedCalls(1, "first", 1));
    QCOMPARE(calls.mid(8), Recording::expectedCalls(2, "second", 2));
}

QTEST_GUILESS_MAIN(tst_Recording)
#include "tst_recording.moc"
