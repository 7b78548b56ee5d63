// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Which road the map text takes, and that on either it is the text cut from
// the builder's. Only where every builder member that the library calls
// comes from the object that exports the stand-in's marker, with the
// stand-in's pieces, and where a probe capability's text, written directly,
// is the builder's, does the library write the map text itself. A host that
// defines or preloads even one member, a marker with other pieces, and a
// builder that writes otherwise than its marker says keep the map text on
// the builder's road.
//
// The builders of these executables (testbuilder.cpp) count the capability
// texts asked of them. CAPABILITY_TEST_ROAD, which ctest sets, says which
// road to expect, "direct" or "builder", then any of: "offset=N", where the
// builder adds N to the state, so that the two roads give different texts;
// and "fails-first", where the builder throws during the first map text,
// which on the direct road is the probe's.
#include <capability.h>

#include "makecapability.h"

#include <QTest>

#include <atomic>
#include <climits>
#include <new>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

typedef QMap<QString, Capability> CapabilityMap;

const QString header = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{");

// What this executable expects, from CAPABILITY_TEST_ROAD.
struct Road
{
    bool direct = false;
    int stateOffset = 0;
    bool failsFirst = false;
} road;

bool readRoad()
{
    const QList<QByteArray> words = qgetenv("CAPABILITY_TEST_ROAD").split(' ');
    if (words.first() != "direct" && words.first() != "builder")
        return false;
    road.direct = words.first() == "direct";
    for (const QByteArray &word : words.mid(1)) {
        if (word == "fails-first") {
            road.failsFirst = true;
            continue;
        }
        bool number = false;
        if (word.startsWith("offset="))
            road.stateOffset = word.mid(7).toInt(&number);
        if (!number)
            return false;
    }
    return true;
}

QMap<QString, Capability> sample()
{
    QMap<QString, Capability> map;
    map.insert(QStringLiteral("camera"), makeCapability("camera-front", 2));
    map.insert(QStringLiteral("gps"), makeCapability("gps", Capability::UNKNOWN));
    map.insert(QStringLiteral("min"), makeCapability("", INT_MIN + road.stateOffset));
    return map;
}

// The builder's road: each entry's value object cut out of the text that
// convertCapabilityToJson() gives for it.
QString throughBuilder(const QMap<QString, Capability> &map)
{
    QString text = header;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            text += QStringLiteral(", ");
        const QString one = convertCapabilityToJson(QVariant::fromValue(it.value()));
        const QString cut = one.left(one.size() - 2);
        QString key = it.key();
        key.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"));
        text += QLatin1Char('"') + key + QStringLiteral("\":") +
                cut.mid(cut.indexOf(QStringLiteral("value")) + 9);
    }
    return text + QStringLiteral("}}");
}

// The direct road: the stand-in's value object of each capability itself.
QString direct(const QMap<QString, Capability> &map)
{
    QString text = header;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            text += QStringLiteral(", ");
        text += QLatin1Char('"') + it.key() + QStringLiteral("\":{ \"name\" : \"") +
                it.value().getName() + QStringLiteral("\", \"state\" : ") +
                QString::number(it.value().getState()) + QStringLiteral(" }");
    }
    return text + QStringLiteral("}}");
}

QString mapText(const QMap<QString, Capability> &map)
{
    return convertQStringCapabilitymapToJson(QVariant::fromValue(map));
}

// The capability texts that the builder of this process was asked for.
int (*integerCalls)() = nullptr;

QString text16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

class tst_Roads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mapTextIsTheBuilders_data();
    void mapTextIsTheBuilders();
    void mapTextTakesTheExpectedRoad();
    void builderCallsShowTheRoad();
};

// The first map texts of the process, where the road is chosen, asked for by
// several threads at once: every one gets the builder's text.
void tst_Roads::initTestCase()
{
    QVERIFY2(readRoad(), "CAPABILITY_TEST_ROAD says which road to expect: \"direct\" or "
                         "\"builder\", then \"offset=N\" or \"fails-first\"; ctest sets it");
    integerCalls = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "testbuilder_integer_calls"));
    QVERIFY2(integerCalls, "the test's builder, which counts its calls, is not in this process");
    const QMap<QString, Capability> map = sample();
    const QString expected = throughBuilder(map);

    // The exception passes to the caller, and no road is chosen by it.
    if (road.failsFirst) {
        const auto failNext =
            reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "testbuilder_fail_next"));
        QVERIFY2(failNext, "the test's builder cannot be made to fail");
        failNext();
        bool thrown = false;
        try {
            mapText(map);
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
        QVERIFY2(thrown, "the builder's exception did not reach the caller");
    }

    const int threads = 8;
    std::vector<QVariant> variants;
    for (int i = 0; i < threads; ++i)
        variants.push_back(QVariant::fromValue(map));
    std::vector<QString> texts(threads);
    std::atomic<int> waiting(threads);
    const int before = integerCalls();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            texts[i] = convertQStringCapabilitymapToJson(variants[i]);
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    const int calls = integerCalls() - before;
    for (int i = 0; i < threads; ++i)
        QCOMPARE(texts[i], expected);
    // The direct road asks the builder for the probe's text only, in each
    // thread that came before the first verdict; the builder's, for every
    // entry in every thread.
    if (road.direct)
        QVERIFY2(calls >= 1 && calls <= threads, qPrintable(QString::number(calls)));
    else
        QVERIFY2(calls >= threads * map.size(), qPrintable(QString::number(calls)));
}

void tst_Roads::mapTextIsTheBuilders_data()
{
    QTest::addColumn<CapabilityMap>("map");
    QTest::newRow("plain") << sample();
    // What a builder may write otherwise than the stand-in: the escapes of
    // JSON, the solidus that may be escaped, a control character with a
    // short escape and one without, lone surrogates, U+FEFF, other
    // non-ASCII text; and the states of the most digits.
    QMap<QString, Capability> names;
    names.insert(QStringLiteral("quote"), makeCapability("say \"hi\"", 0));
    names.insert(QStringLiteral("backslash"), makeCapability("C:\\dir", 1));
    names.insert(QStringLiteral("solidus"), makeCapability("a/b", INT_MAX - road.stateOffset));
    names.insert(QStringLiteral("newline"), makeCapability("one\ntwo", 2));
    names.insert(QStringLiteral("control"), makeCapability(text16(u"\x0001\x001f"), -1));
    names.insert(QStringLiteral("surrogates"), makeCapability(text16(u"\xd800-\xdc00"), 7));
    names.insert(QStringLiteral("bom"), makeCapability(text16(u"\xfeff"
                                                              u"cam"),
                                                       0));
    names.insert(QStringLiteral("non-ascii"),
                 makeCapability(text16(u"cam\x00e9ra \x6c34 \xd83d\xde00"), 0));
    names.insert(QStringLiteral("min"), makeCapability("", INT_MIN + road.stateOffset));
    QTest::newRow("names of every kind") << names;
    QMap<QString, Capability> solidus;
    solidus.insert(QStringLiteral("path"), makeCapability("/dev/video0", 2));
    QTest::newRow("a solidus only") << solidus;
    QMap<QString, Capability> newline;
    newline.insert(QStringLiteral("lines"), makeCapability("a\nb", 2));
    QTest::newRow("a line feed only") << newline;
    // Keys are the library's own to write on either road.
    QMap<QString, Capability> keys;
    keys.insert(QStringLiteral("a/\"b\"\\\n"), makeCapability("camera", 2));
    keys.insert(QString(), makeCapability("gps", 1));
    QTest::newRow("keys that need escapes") << keys;
}

void tst_Roads::mapTextIsTheBuilders()
{
    QFETCH(CapabilityMap, map);
    QCOMPARE(mapText(map), throughBuilder(map));
}

void tst_Roads::mapTextTakesTheExpectedRoad()
{
    if (road.stateOffset == 0)
        QSKIP("this builder writes the capability's own state: the calls that it counts "
              "show the road");
    const QMap<QString, Capability> map = sample();
    const QString throughBuilder = ::throughBuilder(map);
    const QString direct = ::direct(map);
    QVERIFY2(throughBuilder != direct,
             "the builder of this executable is not the test's: it writes the capability's "
             "own state, so the two roads cannot be told apart");
    const QString text = convertQStringCapabilitymapToJson(QVariant::fromValue(map));
    QCOMPARE(text, road.direct ? direct : throughBuilder);
}

// Once the road is chosen, the direct one asks the builder for nothing, and
// the builder's asks it for every entry.
void tst_Roads::builderCallsShowTheRoad()
{
    const QMap<QString, Capability> map = sample();
    const int before = integerCalls();
    mapText(map);
    QCOMPARE(integerCalls() - before, road.direct ? 0 : int(map.size()));
}

QTEST_GUILESS_MAIN(tst_Roads)
#include "tst_roads.moc"
