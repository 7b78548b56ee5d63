// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The map text of a capability map with the stand-in builder: exact texts,
// key order and escaping, duplicate keys from a received D-Bus dictionary,
// and Python's json reading every key, name and state back in order.
#include "echopeer.h"
#include "jsontexts.h"

#include <capability.h>

#include "makecapability.h"
#include "qtcompat.h"

#include <QDBusMetaType>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <climits>

using CapabilityMap = QMap<QString, Capability>;
using CapabilityMultiMap = QMultiMap<QString, Capability>;

namespace {

const QString header = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{");

// The value object of the stand-in builder, for a name that needs no escaping.
QString object(const QString &name, int state)
{
    return QStringLiteral("{ \"name\" : \"") + name + QStringLiteral("\", \"state\" : ") +
           QString::number(state) + QStringLiteral(" }");
}

QVariant mapVariant(const QList<QPair<QString, Capability>> &entries)
{
    CapabilityMap map;
    for (const auto &entry : entries)
        map.insert(entry.first, entry.second);
    return QVariant::fromValue(map);
}

// A D-Bus dictionary a{s(si)} with the entries in this order, repeated keys
// and all, which a QMap could not hold in that order.
QVariant dictionary(const QList<QPair<QString, Capability>> &entries)
{
    QDBusArgument argument;
    argument.beginMap(QMetaType::QString, qMetaTypeId<Capability>());
    for (const auto &entry : entries) {
        argument.beginMapEntry();
        argument << entry.first << entry.second;
        argument.endMapEntry();
    }
    argument.endMap();
    return QVariant::fromValue(argument);
}

// Every entry of a received dictionary, repeated keys included, under Qt 5
// and Qt 6 alike.
CapabilityMultiMap receivedMultiMap(const QVariant &received)
{
    CapabilityMultiMap map;
    qvariant_cast<QDBusArgument>(received) >> map;
    return map;
}

// key:name:state for every entry in the map's order, hexadecimal UTF-16.
QString expectedEntries(const CapabilityMultiMap &map)
{
    QStringList entries;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        entries << QStringLiteral("%1:%2:%3")
                       .arg(JsonTexts::hexUnits(it.key()), JsonTexts::hexUnits(it->getName()))
                       .arg(it->getState());
    return entries.join(QLatin1Char(' '));
}

// A capability map as a caller hands it over: every entry of a repeated key,
// in a QMap under Qt 5 and in the QMultiMap itself under Qt 6.
QVariant handedOver(const CapabilityMultiMap &map)
{
    QVariant variant;
    if (!QtCompat::multiMapVariant(map, &variant))
        variant = QVariant::fromValue(QtCompat::toMap(map));
    return variant;
}

// A text escaped as the builder escapes a name: cut out of its text of a
// capability of that name.
QString escapedByBuilder(const QString &text)
{
    static const QString empty =
        convertCapabilityToJson(QVariant::fromValue(makeCapability("", 0)));
    static const int head = empty.indexOf(QStringLiteral("\"name\" : \"")) + 10;
    static const int tail = empty.size() - head;
    const QString one = convertCapabilityToJson(QVariant::fromValue(makeCapability(text, 0)));
    return one.mid(head, one.size() - head - tail);
}

// The map text on the builder's road, made from the builder's own texts:
// each entry's value object cut out of convertCapabilityToJson()'s text by
// position (the last 2 characters dropped, then from 9 characters after the
// first "value"), under its key escaped as the builder escapes a name.
QString builderRoad(const CapabilityMultiMap &map)
{
    QString text = header;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            text += QStringLiteral(", ");
        const QString one = convertCapabilityToJson(QVariant::fromValue(it.value()));
        const QString cut = one.left(one.size() - 2);
        text += QLatin1Char('"') + escapedByBuilder(it.key()) + QStringLiteral("\":") +
                cut.mid(cut.indexOf(QStringLiteral("value")) + 9);
    }
    return text + QStringLiteral("}}");
}

} // namespace

class tst_MapJson : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void exactText_data();
    void exactText();
    void sameTextAsTheBuilderRoad_data();
    void sameTextAsTheBuilderRoad();
    void duplicateKeyFromDBus();
    void qJsonDocumentReadsEveryKey();
    void otherShapesGiveEmptyMap_data();
    void otherShapesGiveEmptyMap();
    void sameTextReceivedOrDecoded_data();
    void sameTextReceivedOrDecoded();
    void pythonReadsEveryEntry();

private:
    EchoPeer::Peer m_peer;
};

void tst_MapJson::initTestCase()
{
    installDBusArgumentWarningRecorder();
    registerDBusCapability();
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<CapabilityMap>()), QByteArray("a{s(si)}"));
    const QString error = m_peer.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_MapJson::cleanup()
{
    const QStringList warnings = takeDBusArgumentWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void tst_MapJson::exactText_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("text");

    const Capability camera = makeCapability("camera", 2);
    CapabilityMultiMap multi;
    multi.insert("k", makeCapability("first", 1));
    multi.insert("k", makeCapability("second", 2));
    multi.insert("j", makeCapability("before", 0));

    QTest::newRow("empty-map") << mapVariant({}) << header + "}}";
    QTest::newRow("empty-variant") << QVariant() << header + "}}";
    QTest::newRow("int-variant") << QVariant(2) << header + "}}";
    QTest::newRow("capability-variant") << QVariant::fromValue(camera) << header + "}}";
    QTest::newRow("variant-map-variant")
        << QVariant(QVariantMap{{"camera", QVariant::fromValue(camera)}}) << header + "}}";
    QTest::newRow("one-entry") << mapVariant({{"camera", camera}})
                               << header + "\"camera\":" + object("camera", 2) + "}}";
    QTest::newRow("keys-b-then-a")
        << mapVariant({{"b", makeCapability("B", 1)}, {"a", makeCapability("A", 0)}})
        << header + "\"a\":" + object("A", 0) + ", \"b\":" + object("B", 1) + "}}";
    QTest::newRow("capital-before-small") << mapVariant({{"camera", makeCapability("small", 0)},
                                                         {"Camera", makeCapability("capital", 1)}})
                                          << header + "\"Camera\":" + object("capital", 1) +
                                                 ", \"camera\":" + object("small", 0) + "}}";
    QTest::newRow("prefix-before-longer")
        << mapVariant({{"camera", makeCapability("3", 3)},
                       {"cam0", makeCapability("2", 2)},
                       {"cam", makeCapability("1", 1)}})
        << header + "\"cam\":" + object("1", 1) + ", \"cam0\":" + object("2", 2) +
               ", \"camera\":" + object("3", 3) + "}}";
    // By UTF-16 code unit, so a character beyond U+FFFF sorts before U+FFFF.
    QTest::newRow("code-unit-order") << mapVariant({{"\uffff", makeCapability("ffff", 1)},
                                                    {"\U0001F600", makeCapability("smile", 2)}})
                                     << header + "\"\U0001F600\":" + object("smile", 2) +
                                            ", \"\uffff\":" + object("ffff", 1) + "}}";
    QTest::newRow("empty-key") << mapVariant({{"", camera}})
                               << header + "\"\":" + object("camera", 2) + "}}";
    QTest::newRow("key-differs-from-name")
        << mapVariant({{"front", camera}, {"back", makeCapability("front", 0)}})
        << header + "\"back\":" + object("front", 0) + ", \"front\":" + object("camera", 2) + "}}";
    QTest::newRow("default-capability")
        << mapVariant({{"x", Capability()}}) << header + "\"x\":" + object("", -1) + "}}";
    QTest::newRow("states-unchanged")
        << mapVariant({{"a", makeCapability("", INT_MIN)}, {"b", makeCapability("", INT_MAX)}})
        << header + "\"a\":" + object("", INT_MIN) + ", \"b\":" + object("", INT_MAX) + "}}";
    QTest::newRow("key-escapes") << mapVariant({{"a\"b", makeCapability("q", 0)},
                                                {"c\\d", makeCapability("b", 1)},
                                                {"e\nf", makeCapability("n", 2)},
                                                {QStringLiteral("g") + QChar(1) + QChar(0x1f) +
                                                     QChar(0) + "\t\r\b\f",
                                                 makeCapability("c", 3)},
                                                {"h/\x7f\u2028", makeCapability("s", 4)}})
                                 << header + R"("a\"b":)" + object("q", 0) + R"(, "c\\d":)" +
                                        object("b", 1) + R"(, "e\nf":)" + object("n", 2) +
                                        R"(, "g\u0001\u001f\u0000\t\r\b\f":)" + object("c", 3) +
                                        ", \"h/\x7f\u2028\":" + object("s", 4) + "}}";
    QTest::newRow("key-lone-surrogates")
        << mapVariant({{JsonTexts::units({0xd800}), makeCapability("h", 0)},
                       {JsonTexts::units({0xdc00, 0xd83d, 0xde00}), makeCapability("l", 1)}})
        << header + R"("\ud800":)" + object("h", 0) + ", \"\\udc00\U0001F600\":" + object("l", 1) +
               "}}";
    QTest::newRow("place-markers-unchanged")
        << mapVariant({{"%1", makeCapability("%2", 1)}, {"%2%1", makeCapability("%1%L1", 2)}})
        << header + "\"%1\":" + object("%2", 1) + ", \"%2%1\":" + object("%1%L1", 2) + "}}";
    QTest::newRow("name-escaped-inside-object")
        << mapVariant({{"k", makeCapability("a\"b\n", 1)}})
        << header + R"("k":{ "name" : "a\"b\n", "state" : 1 }}})";
    // A Qt 6 QMap keeps only the entry inserted last under a key.
    QTest::newRow("repeated-key-latest-first")
        << QVariant::fromValue(QtCompat::toMap(multi))
        << header + "\"j\":" + object("before", 0) + ", \"k\":" + object("second", 2) +
               (QtCompat::mapHoldsRepeatedKeys ? ", \"k\":" + object("first", 1) : QString()) +
               "}}";
    // What a Qt 6 caller reads a dictionary into to keep a repeated key.
    QVariant multiVariant;
    if (QtCompat::multiMapVariant(multi, &multiVariant))
        QTest::newRow("multimap-every-entry")
            << multiVariant
            << header + "\"j\":" + object("before", 0) + ", \"k\":" + object("second", 2) +
                   ", \"k\":" + object("first", 1) + "}}";
    QVariant emptyMultiVariant;
    if (QtCompat::multiMapVariant(CapabilityMultiMap(), &emptyMultiVariant))
        QTest::newRow("empty-multimap") << emptyMultiVariant << header + "}}";
}

void tst_MapJson::exactText()
{
    QFETCH(QVariant, input);
    QFETCH(QString, text);

    QCOMPARE(convertQStringCapabilitymapToJson(input), text);
}

void tst_MapJson::sameTextAsTheBuilderRoad_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("text");

    const QList<JsonTexts::NamedText> awkward = JsonTexts::awkward();
    CapabilityMultiMap awkwardNames;
    CapabilityMultiMap awkwardKeys;
    for (int i = 0; i < awkward.size(); ++i) {
        awkwardNames.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')),
                            makeCapability(awkward[i].second, i));
        awkwardKeys.insert(awkward[i].second, makeCapability(awkward[i].second, -i));
    }
    QTest::newRow("awkward-names") << handedOver(awkwardNames) << builderRoad(awkwardNames);
    QTest::newRow("awkward-keys-and-names") << handedOver(awkwardKeys) << builderRoad(awkwardKeys);

    CapabilityMultiMap states;
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1000000000, -10,         -9,     -1, 0, 1, 9,
                            10,      999999999,   1000000000,  INT_MAX - 1, INT_MAX};
    for (int state : extremes)
        states.insert(QString::number(state), makeCapability("s", state));
    QTest::newRow("extreme-states") << handedOver(states) << builderRoad(states);

    CapabilityMultiMap repeated;
    for (int i = 0; i < 6; ++i)
        repeated.insert(i % 2 ? QStringLiteral("odd") : QStringLiteral("even\n"),
                        makeCapability(QStringLiteral("n\"%1").arg(i), i));
    QTest::newRow("repeated-keys") << handedOver(repeated) << builderRoad(repeated);

    // A character that needs a closer look at each place of names up to 19
    // long: before, inside and after the blocks of 8 and 4 that are copied at
    // once, and in the last block, which overlaps those before it.
    CapabilityMultiMap around;
    for (int size = 1; size < 20; ++size) {
        for (int at = 0; at < size; ++at) {
            QString text(size, QLatin1Char('x'));
            text[at] = at % 2 ? QChar(0xd800) : QLatin1Char('"');
            around.insert(QStringLiteral("%1-%2").arg(size).arg(at) + text,
                          makeCapability(text, size));
        }
    }
    QTest::newRow("one-escape-anywhere") << handedOver(around) << builderRoad(around);

    CapabilityMultiMap longTexts;
    const QString longText = QString(100000, QLatin1Char('v')) + QChar(1) + QStringLiteral("\\");
    longTexts.insert(longText, makeCapability(longText, 1));
    longTexts.insert(QStringLiteral("short"), makeCapability(longText + longText, 2));
    QTest::newRow("long-key-and-names") << handedOver(longTexts) << builderRoad(longTexts);

    // Many entries, a few of whose names need escapes: the text grows past
    // the room that its first entries suggest.
    CapabilityMultiMap huge;
    for (int i = 0; i < 100000; ++i) {
        const QString name = i % 1000 == 999 ? QString(200, QChar(0x1f))
                             : i % 7 == 0    ? QStringLiteral("cam\u00e9ra-%1").arg(i)
                                             : QStringLiteral("sensor.cap-%1").arg(i % 10);
        huge.insert(QStringLiteral("org.example.capability.%1").arg(i, 7, 10, QLatin1Char('0')),
                    makeCapability(name, i - 50000));
    }
    QTest::newRow("huge-map") << handedOver(huge) << builderRoad(huge);
}

void tst_MapJson::sameTextAsTheBuilderRoad()
{
    QFETCH(QVariant, input);
    QFETCH(QString, text);

    QCOMPARE(convertQStringCapabilitymapToJson(input), text);
}

void tst_MapJson::duplicateKeyFromDBus()
{
    const QVariant received =
        m_peer.echoOne(dictionary({{"a", makeCapability("alone", 0)},
                                   {"dup", makeCapability("read-first", 1)},
                                   {"b", makeCapability("between", 2)},
                                   {"dup", makeCapability("read-second", 3)}}));
    QCOMPARE(EchoPeer::receivedSignature(received), QStringLiteral("a{s(si)}"));
    // Qt 6's own QMap reading keeps one entry per key; the library keeps both.
    QCOMPARE(CapabilityMultiMap(qdbus_cast<CapabilityMap>(received)).values("dup").size(),
             QtCompat::mapHoldsRepeatedKeys ? 2 : 1);
    QCOMPARE(receivedMultiMap(received).values("dup").size(), 2);

    const QString text =
        header + "\"a\":" + object("alone", 0) + ", \"b\":" + object("between", 2) +
        ", \"dup\":" + object("read-second", 3) + ", \"dup\":" + object("read-first", 1) + "}}";
    QCOMPARE(convertQStringCapabilitymapToJson(received), text);
    // The QMultiMap a Qt 6 caller reads it into gives the same text.
    QVariant multiVariant;
    if (QtCompat::multiMapVariant(receivedMultiMap(received), &multiVariant))
        QCOMPARE(convertQStringCapabilitymapToJson(multiVariant), text);
}

void tst_MapJson::qJsonDocumentReadsEveryKey()
{
    // Every awkward text as a key and as the name under it: QJsonDocument,
    // which keeps no repeated member, reads each back whole.
    CapabilityMap map;
    for (const JsonTexts::NamedText &row : JsonTexts::awkward())
        map.insert(row.second, makeCapability(row.second, 1));
    const QString text = convertQStringCapabilitymapToJson(QVariant::fromValue(map));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject value = document.object().value(QStringLiteral("value")).toObject();
    QStringList expected;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        expected << JsonTexts::hexUnits(it.key()) + QLatin1Char(':') +
                        JsonTexts::hexUnits(it->getName());
    QStringList read;
    for (auto it = value.constBegin(); it != value.constEnd(); ++it)
        read << JsonTexts::hexUnits(it.key()) + QLatin1Char(':') +
                    JsonTexts::hexUnits(it->toObject().value(QStringLiteral("name")).toString());
    QCOMPARE(read, expected);
}

void tst_MapJson::otherShapesGiveEmptyMap_data()
{
    QTest::addColumn<QVariant>("received");
    QTest::addColumn<QString>("signature");

    QDBusArgument stringMap;
    stringMap.beginMap(QMetaType::QString, QMetaType::QString);
    stringMap.beginMapEntry();
    stringMap << QStringLiteral("camera") << QStringLiteral("camera");
    stringMap.endMapEntry();
    stringMap.endMap();
    QDBusArgument intKeys;
    intKeys.beginMap(QMetaType::Int, qMetaTypeId<Capability>());
    intKeys.beginMapEntry();
    intKeys << 1 << makeCapability("camera", 2);
    intKeys.endMapEntry();
    intKeys.endMap();
    QDBusArgument nested;
    nested.beginStructure();
    nested << CapabilityMap{{"camera", makeCapability("camera", 2)}};
    nested.endStructure();

    QTest::newRow("a{ss}") << m_peer.echoOne(QVariant::fromValue(stringMap)) << "a{ss}";
    QTest::newRow("a{i(si)}") << m_peer.echoOne(QVariant::fromValue(intKeys)) << "a{i(si)}";
    QTest::newRow("(a{s(si)})") << m_peer.echoOne(QVariant::fromValue(nested)) << "(a{s(si)})";
    QTest::newRow("(si)") << m_peer.echoOne(QVariant::fromValue(makeCapability("camera", 2)))
                          << "(si)";
    QTest::newRow("a{sv}") << m_peer.echoOne(
                                  QVariant(QVariantMap{{"camera", QVariant::fromValue(2)}}))
                           << "a{sv}";
}

void tst_MapJson::otherShapesGiveEmptyMap()
{
    QFETCH(QVariant, received);
    QFETCH(QString, signature);

    QCOMPARE(EchoPeer::receivedSignature(received), signature);
    QCOMPARE(convertQStringCapabilitymapToJson(received), header + "}}");
}

void tst_MapJson::sameTextReceivedOrDecoded_data()
{
    QTest::addColumn<QVariant>("map");

    // A D-Bus string is UTF-8 without NUL: texts that have no such form
    // cannot travel, and Qt D-Bus mangles them without a word.
    CapabilityMap awkward;
    int state = -1;
    for (const JsonTexts::NamedText &row : JsonTexts::awkward()) {
        if (!row.second.contains(QChar(0)) && QString::fromUtf8(row.second.toUtf8()) == row.second)
            awkward.insert(row.second, makeCapability(row.second, state++));
    }

    QTest::newRow("empty") << mapVariant({});
    QTest::newRow("one") << mapVariant({{"camera", makeCapability("camera", 2)}});
    QTest::newRow("default-capabilities") << mapVariant({{"", Capability()}, {"x", Capability()}});
    QTest::newRow("awkward-keys-and-names") << QVariant::fromValue(awkward);
}

void tst_MapJson::sameTextReceivedOrDecoded()
{
    QFETCH(QVariant, map);

    const QVariant received = m_peer.echoOne(map);
    QCOMPARE(EchoPeer::receivedSignature(received), QStringLiteral("a{s(si)}"));
    const QString text = convertQStringCapabilitymapToJson(map);
    QCOMPARE(convertQStringCapabilitymapToJson(received), text);
    // The received variant is only read: it gives the same text again, and
    // so does the map decoded from it.
    QCOMPARE(convertQStringCapabilitymapToJson(received), text);
    QCOMPARE(
        convertQStringCapabilitymapToJson(QVariant::fromValue(qdbus_cast<CapabilityMap>(received))),
        text);
}

void tst_MapJson::pythonReadsEveryEntry()
{
    QList<QPair<QByteArray, CapabilityMultiMap>> maps;
    CapabilityMultiMap all;
    int state = INT_MIN;
    for (const JsonTexts::NamedText &row : JsonTexts::awkward()) {
        CapabilityMap map;
        map.insert(row.second, makeCapability(row.second, state));
        map.insert(QStringLiteral("k"), makeCapability(QStringLiteral("plain"), -state - 1));
        maps << qMakePair(row.first, CapabilityMultiMap(map));
        all.insert(row.second, makeCapability(QStringLiteral("in-all-") + row.second, state));
        all.insert(row.second, makeCapability(QStringLiteral("again"), 7));
        state = state / 3 + 1;
    }
    // What a QMap holds of it: under Qt 6, one entry per key.
    maps << qMakePair(QByteArray("all-keys-twice"), CapabilityMultiMap(QtCompat::toMap(all)));
    maps << qMakePair(QByteArray("empty"), CapabilityMultiMap());

    QStringList texts;
    for (const auto &map : maps)
        texts << convertQStringCapabilitymapToJson(
            QVariant::fromValue(QtCompat::toMap(map.second)));
    const QVariant received =
        m_peer.echoOne(dictionary({{"dup", makeCapability("first", 1)},
                                   {"dup", makeCapability("second", 2)},
                                   {"\"\\\n\u00e4%1", makeCapability("x", 3)}}));
    texts << convertQStringCapabilitymapToJson(received);
    maps << qMakePair(QByteArray("received-duplicates"), receivedMultiMap(received));

    // object_pairs_hook keeps members in text order, repeated names included.
    const QByteArray script =
        "import json, sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    top = json.loads(line, object_pairs_hook=lambda pairs: pairs, strict=True)\n"
        "    assert [k for k, _ in top] == ['type', 'value'], top\n"
        "    assert top[0][1] == 'Capabilitymap'\n"
        "    entries = []\n"
        "    for key, value in top[1][1]:\n"
        "        assert [k for k, _ in value] == ['name', 'state'], value\n"
        "        assert type(value[1][1]) is int\n"
        "        entries.append('%s:%s:%d' % (hexunits(key), hexunits(value[0][1]), value[1][1]))\n"
        "    print(' '.join(entries))\n";
    QString error;
    const QStringList lines = JsonTexts::runPython(script, texts, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(lines.size(), maps.size());
    for (int i = 0; i < maps.size(); ++i) {
        const QByteArray where = maps[i].first + ": " + texts[i].toUtf8();
        QVERIFY2(lines[i] == expectedEntries(maps[i].second), where.constData());
    }
    QCOMPARE(maps.last().second.size(), 3);
}

QTEST_GUILESS_MAIN(tst_MapJson)
#include "tst_mapjson.moc"
