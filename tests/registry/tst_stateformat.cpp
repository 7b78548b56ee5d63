// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The state file's text: what the registry writes, what it reads of the files
// that releases 1.0 to 1.2 wrote, and what it makes of a damaged one.
//
// statefiles/ holds files that the registries of those releases wrote, each
// built from its release's commit, after the Sets of oldEntries() below
// through python3-dbus; VERSION-qt5-hostbuilder.json is 1.2's, with a builder
// of the host's own preloaded, one that writes each capability as
// QJsonDocument's compact text.
#include "registrylimits.h"
#include "stateformat.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <random>

namespace {

struct Entry
{
    QString key;
    QString name;
    int state;
};

QString text(const char16_t *utf16)
{
    return QString::fromUtf16(utf16);
}

QList<Entry> oldEntries()
{
    return {
        {QStringLiteral("camera"), QStringLiteral("camera"), 2},
        {QString(), QString(), 0},
        {QStringLiteral("quote\"back\\slash"), QStringLiteral("na\"me\\"), -1},
        {text(u"ключ"), text(u"имя é 😀"), 1},
        {text(u"ctl\x01\x1f\x7f"), QStringLiteral("tab\tnl\nbs\bff\fcr\r"), 2147483647},
        {text(u"c1\u0085\u2028\u2029"), text(u"bidi\u202e\u2066"), -2147483647 - 1},
        {text(u"mid\ufeffbom"), text(u"name\ufeffmid"), 7},
        {text(u"nonchar\ufffe\uffff"), text(u"\U0010FFFF\ufdd0"), 3},
        {QStringLiteral("%1 %2"), QStringLiteral("%1"), 5},
        {QStringLiteral("Camera"), QStringLiteral("upper"), 0},
        {text(u"\uff5e"), QStringLiteral("fullwidth"), 1},
        {text(u"😀"), QStringLiteral("astral key"), 2},
        {QStringLiteral("slash/"), QStringLiteral("a/b"), 4},
    };
}

CapabilityMap mapOf(const QList<Entry> &entries)
{
    CapabilityMap map;
    for (const Entry &entry : entries) {
        Capability capability;
        capability.setName(entry.name);
        capability.setState(entry.state);
        map.insert(entry.key, capability);
    }
    return map;
}

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(STATE_FILES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Whether @p a and @p b hold the same entries, and if not, the first that
// differs.
QString difference(const CapabilityMap &a, const CapabilityMap &b)
{
    auto show = [](const CapabilityMap &map, const QString &key) {
        const auto it = map.constFind(key);
        return it == map.constEnd() ? QStringLiteral("nothing")
                                    : QStringLiteral("(%1, %2)")
                                          .arg(it.value().getName())
                                          .arg(it.value().getState());
    };
    QStringList keys = a.keys() + b.keys();
    for (const QString &key : keys) {
        const auto x = a.constFind(key);
        const auto y = b.constFind(key);
        if (x == a.constEnd() || y == b.constEnd() || x.value().getName() != y.value().getName() ||
            x.value().getState() != y.value().getState())
            return QStringLiteral("under \"%1\": %2 against %3")
                .arg(key, show(a, key), show(b, key));
    }
    return QString();
}

// Keys and names from an alphabet that takes every rule of the format:
// plain ASCII, what takes an escape, two-, three- and four-byte UTF-8,
// U+FEFF, noncharacters, and lone surrogates.
QString randomText(std::mt19937 &random, bool loneSurrogates)
{
    static const char16_t *const pieces[] = {
        u"a",      u"Z",  u"0",      u" ",          u"\"",     u"\\",     u"/",
        u"\b",     u"\t", u"\n",     u"\f",         u"\r",     u"\x01",   u"\x1f",
        u"\x7f",   u"é",  u"\u0085", u"\u2028",     u"\u202e", u"\ufeff", u"\ufffe",
        u"\uffff", u"€",  u"😀",      u"\U0010FFFF", u"%1"};
    const int count = int(sizeof pieces / sizeof *pieces);
    QString text;
    const int length = int(random() % 12);
    for (int i = 0; i < length; ++i) {
        if (loneSurrogates && random() % 16 == 0)
            text +=
                QChar(ushort(random() % 2 ? 0xD800 + random() % 0x400 : 0xDC00 + random() % 0x400));
        else
            text += QString::fromUtf16(pieces[random() % count]);
    }
    return text;
}

CapabilityMap randomMap(std::mt19937 &random, bool loneSurrogates)
{
    CapabilityMap map;
    const int entries = int(random() % 20);
    for (int i = 0; i < entries; ++i) {
        Capability capability;
        capability.setName(randomText(random, loneSurrogates));
        capability.setState(int(random()));
        map.insert(randomText(random, loneSurrogates), capability);
    }
    return map;
}

} // namespace

class StateFormatTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oldFiles_data();
    void oldFiles();
    void roundTrip();
    void damaged_data();
    void damaged();
};

void StateFormatTest::oldFiles_data()
{
    QTest::addColumn<QString>("file");
    for (const char *file : {"1.0-qt5.json", "1.1-qt5.json", "1.1-qt6.json", "1.2-qt5.json",
                             "1.2-qt6.json", "1.2-qt5-hostbuilder.json"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void StateFormatTest::oldFiles()
{
    QFETCH(QString, file);
    const QByteArray old = fixture(file);
    QVERIFY2(!old.isEmpty(), qPrintable(QStringLiteral("cannot read the fixture ") + file));
    const StateFormat::Reading reading = StateFormat::read(old);
    QVERIFY2(!reading.damaged(), qPrintable(reading.firstBadEntry + reading.unreadable));
    const CapabilityMap expected = mapOf(oldEntries());
    const QString differs = difference(reading.state.map, expected);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    qint64 bytes = 0;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        bytes += RegistryLimits::entrySize(it.key(), it.value());
    QCOMPARE(reading.state.bytes, bytes);
    // Written again, it is what 1.2 wrote with the stand-in builder, to the
    // byte, and it takes what was measured.
    const QByteArray written = StateFormat::text(reading.state.map);
    QCOMPARE(written, fixture(QStringLiteral("1.2-qt5.json")));
    QCOMPARE(StateFormat::fileBytes(reading.state), qint64(written.size()));
}

void StateFormatTest::roundTrip()
{
    std::mt19937 random(20261224);
    for (int round = 0; round < 2000; ++round) {
        const bool loneSurrogates = round % 2;
        const CapabilityMap map = randomMap(random, loneSurrogates);
        const QByteArray written = StateFormat::text(map);
        const StateFormat::Reading reading = StateFormat::read(written);
        QVERIFY2(!reading.damaged(), qPrintable(reading.firstBadEntry + reading.unreadable +
                                                QLatin1Char(' ') + QString::fromUtf8(written)));
        const QString differs = difference(reading.state.map, map);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QCOMPARE(StateFormat::fileBytes(reading.state), qint64(written.size()));
        QVERIFY(written.endsWith('\n') && written.count('\n') == 1);
        if (loneSurrogates)
            continue;
        // Any JSON reader reads the same entries from it.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(written, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(document.object().value(QLatin1String("type")).toString(),
                 QStringLiteral("Capabilitymap"));
        const QJsonObject entries = document.object().value(QLatin1String("value")).toObject();
        CapabilityMap byQt;
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            Capability capability;
            capability.setName(it.value().toObject().value(QLatin1String("name")).toString());
            capability.setState(it.value().toObject().value(QLatin1String("state")).toInt());
            byQt.insert(it.key(), capability);
        }
        const QString differsForQt = difference(byQt, map);
        QVERIFY2(differsForQt.isEmpty(), qPrintable(differsForQt));
    }
}

void StateFormatTest::damaged_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("read"); // the keys of the entries read
    QTest::addColumn<int>("badEntries");
    QTest::addColumn<bool>("isState");
    QTest::addColumn<QString>("said"); // in firstBadEntry, unreadable or notState

    const QByteArray head = "{\"type\":\"Capabilitymap\", \"value\":{";
    const QByteArray a = "\"a\":{ \"name\" : \"a\", \"state\" : 1 }";
    const QByteArray b = "\"b\":{ \"name\" : \"b\", \"state\" : 2 }";
    const QByteArray c = "\"c\":{ \"name\" : \"c\", \"state\" : 3 }";
    const QStringList ac = QStringList() << QStringLiteral("a") << QStringLiteral("c");
    const QStringList abc = QStringList(ac) << QStringLiteral("b");
    auto with = [&](const QByteArray &middle) {
        return head + a + ", " + middle + ", " + c + "}}\n";
    };
    // Where the entry in the middle begins, and its name after "b":{ "name" : ".
    const int second = head.size() + a.size() + 2;
    const int name = second + 16;

    QTest::newRow("the issue's: a state of \"two\"")
        << with("\"b\":{ \"name\" : \"b\", \"state\" : \"two\" }") << ac << 1 << true
        << QStringLiteral("the entry \"b\" at byte %1: its \"state\" is not an integer")
               .arg(second);
    QTest::newRow("cut in half")
        << (head + a + ", " + b + ", " + c).left(int(head.size() + a.size() + 20))
        << QStringList{"a"} << 1 << true
        << QStringLiteral("it is cut off at byte %1").arg(head.size() + a.size() + 20);
    QTest::newRow("an invalid UTF-8 byte in a name")
        << with("\"b\":{ \"name\" : \"b\xff\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("a byte that is not UTF-8 at byte %1").arg(name + 1);
    QTest::newRow("an invalid UTF-8 byte in a key")
        << with("\"b\xfe\":{ \"name\" : \"b\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("the entry at byte %1: its key is not text (a byte that is not UTF-8 at "
                          "byte %2)")
               .arg(second)
               .arg(second + 2);
    QTest::newRow("an overlong UTF-8 form")
        << with("\"b\":{ \"name\" : \"\xc0\xaf\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("not UTF-8");
    QTest::newRow("a surrogate in UTF-8")
        << with("\"b\":{ \"name\" : \"\xed\xa0\x80\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("not UTF-8");
    QTest::newRow("a control character not escaped")
        << with("\"b\":{ \"name\" : \"b\nb\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("a control character that is not escaped at byte %1").arg(name + 1);
    QTest::newRow("an unknown escape") << with("\"b\":{ \"name\" : \"\\x41\", \"state\" : 2 }")
                                       << ac << 1 << true << QStringLiteral("an unknown escape");
    QTest::newRow("a key that came before")
        << with("\"a\":{ \"name\" : \"again\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("the entry \"a\" at byte %1: its key came before").arg(second);
    QTest::newRow("a name that is not a string")
        << with("\"b\":{ \"name\" : 5, \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("its \"name\" is not a string");
    QTest::newRow("no state") << with("\"b\":{ \"name\" : \"b\" }") << ac << 1 << true
                              << QStringLiteral("it has no \"state\"");
    QTest::newRow("no name") << with("\"b\":{ \"state\" : 2 }") << ac << 1 << true
                             << QStringLiteral("it has no \"name\"");
    QTest::newRow("a name twice")
        << with("\"b\":{ \"name\" : \"b\", \"name\" : \"c\", \"state\" : 2 }") << ac << 1 << true
        << QStringLiteral("it has \"name\" twice");
    QTest::newRow("a state of 1.5") << with("\"b\":{ \"name\" : \"b\", \"state\" : 1.5 }") << ac
                                    << 1 << true << QStringLiteral("is not an integer");
    QTest::newRow("a state beyond int")
        << with("\"b\":{ \"name\" : \"b\", \"state\" : 3000000000 }") << ac << 1 << true
        << QStringLiteral("is not an integer");
    QTest::newRow("a state beyond double")
        << with("\"b\":{ \"name\" : \"b\", \"state\" : 1e400 }") << ac << 1 << true
        << QStringLiteral("a number beyond what a double holds");
    QTest::newRow("an entry that is no object")
        << with("\"b\":[\"b\", 2]") << ac << 1 << true << QStringLiteral("it is not an object");
    QTest::newRow("more after the end")
        << (head + a + "}}\n}") << QStringList{"a"} << 0 << true
        << QStringLiteral("more follows its end, from byte %1 on").arg(head.size() + a.size() + 3);
    QTest::newRow("not JSON in the middle")
        << (head + a + ", " + b + " ! " + c + "}}")
        << (QStringList() << "a"
                          << "b")
        << 0 << true
        << QStringLiteral("it is not JSON from byte %1 on, where ',' or '}' should be")
               .arg(second + b.size() + 1);
    QTest::newRow("nested too deep")
        << (head + a + "}, \"x\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}")
        << QStringList{"a"} << 0 << true
        << QStringLiteral("where no value nested more than 64 deep should be");

    QTest::newRow("another type") << QByteArray("{\"type\":\"Capability\", \"value\":{" + a + "}}")
                                  << QStringList() << 0 << false
                                  << QStringLiteral("its \"type\" is not \"Capabilitymap\"");
    QTest::newRow("no type") << QByteArray("{\"value\":{" + a + "}}") << QStringList() << 0 << false
                             << QStringLiteral("its \"type\" is not \"Capabilitymap\"");
    QTest::newRow("a value that is no object")
        << QByteArray("{\"type\":\"Capabilitymap\", \"value\":[]}") << QStringList() << 0 << false
        << QStringLiteral("its \"value\" is not an object");
    QTest::newRow("empty") << QByteArray() << QStringList() << 0 << false
                           << QStringLiteral("it is cut off at byte 0");
    QTest::newRow("not JSON") << QByteArray("not json") << QStringList() << 0 << false
                              << QStringLiteral(
                                     "it is not JSON from byte 0 on, where '{' should be");

    // Not damage: what any JSON writer might have written.
    QTest::newRow("other spacing, order and members, escapes, a byte order mark")
        << QByteArray(
               "\xef\xbb\xbf\r\n{ \"x\" : [1, {\"y\": null}], \"value\" : {\"a\":{\"state\":1e0,"
               "\"name\":\"\\u0061\"},\"b\" : {\"extra\":true, \"name\":\"b\", \"state\":2.0},"
               "\"c\":{\"name\":\"\\/c\\ud83d\\ude00\"\t,\"state\":-0}}, \"type\" : "
               "\"Capabilitymap\" }\n\n")
        << abc << 0 << true << QString();
}

void StateFormatTest::damaged()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, read);
    QFETCH(int, badEntries);
    QFETCH(bool, isState);
    QFETCH(QString, said);
    const StateFormat::Reading reading = StateFormat::read(text);
    QStringList keys = reading.state.map.keys();
    read.sort();
    QCOMPARE(keys, read);
    QCOMPARE(reading.badEntries, badEntries);
    QCOMPARE(reading.isState, isState);
    QCOMPARE(reading.damaged(), !said.isEmpty());
    const QString told = reading.firstBadEntry + QLatin1Char('|') + reading.unreadable +
                         QLatin1Char('|') + reading.notState;
    QVERIFY2(said.isEmpty() || told.contains(said), qPrintable(told));
    if (said.isEmpty()) {
        QCOMPARE(reading.state.map.value(QStringLiteral("a")).getName(), QStringLiteral("a"));
        QCOMPARE(reading.state.map.value(QStringLiteral("a")).getState(), 1);
        QCOMPARE(reading.state.map.value(QStringLiteral("b")).getState(), 2);
        QCOMPARE(reading.state.map.value(QStringLiteral("c")).getName(),
                 QString::fromUtf16(u"/c😀"));
        QCOMPARE(reading.state.map.value(QStringLiteral("c")).getState(), 0);
    }
    // What was read is measured as the registry measures it.
    qint64 bytes = 0;
    for (auto it = reading.state.map.constBegin(); it != reading.state.map.constEnd(); ++it)
        bytes += RegistryLimits::entrySize(it.key(), it.value());
    QCOMPARE(reading.state.bytes, bytes);
    QCOMPARE(StateFormat::fileBytes(reading.state),
             qint64(StateFormat::text(reading.state.map).size()));
}

QTEST_GUILESS_MAIN(StateFormatTest)
#include "tst_stateformat.moc"
