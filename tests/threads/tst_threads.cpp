// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// First-use races on the meta-type and D-Bus registries, and concurrent use of
// the JSON functions.
//
// A meta-type id is assigned once per process, so a race on it can happen only
// once per process. The test therefore runs every round in a child process of
// its own (this same executable, started with --race MODE) and only collects
// the children's verdicts. Under ThreadSanitizer a child that saw a race exits
// with TSan's exit code and its report is shown here.
#include "qtcompat.h"
#include <capability.h>

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef QMap<QString, Capability> CapabilityMap;

namespace {

const char mapTypeName[] = "QMap<QString,Capability>";

// ---------------------------------------------------------------------------
// Child side: plain C++ and Qt, no QtTest, reports to stderr.

struct Ids
{
    int capability = 0;
    int map = 0;
    int capabilityByName = 0;
    int mapByName = 0;
    QByteArray capabilitySignature;
    QByteArray mapSignature;
};

class Failures
{
public:
    void add(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(what);
    }
    bool empty() const { return list.empty(); }
    void print() const
    {
        for (const std::string &f : list)
            std::fprintf(stderr, "FAIL: %s\n", f.c_str());
    }

private:
    std::mutex mutex;
    std::vector<std::string> list;
};

// All threads leave together, so that their first requests for the ids really
// meet. Spinning with yield keeps the start tight and still works on 2 cores.
class StartLine
{
public:
    explicit StartLine(int count) : waiting(count) {}
    void arriveAndWait()
    {
        waiting.fetch_sub(1, std::memory_order_acq_rel);
        while (waiting.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> waiting;
};

std::string describe(const QString &s)
{
    return s.toStdString();
}

Capability makeCapability(int thread, int i)
{
    Capability c;
    c.setName(QStringLiteral("cap-%1-%2-\u00e9\"\\").arg(thread).arg(i));
    c.setState(i % 5 - 1);
    return c;
}

QString expectedCapabilityText(const QString &escapedName, int state)
{
    return QStringLiteral("{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"%1\", "
                          "\"state\" : %2 } }")
        .arg(escapedName)
        .arg(state);
}

QString escapedName(int thread, int i)
{
    return QStringLiteral("cap-%1-%2-\u00e9\\\"\\\\").arg(thread).arg(i);
}

void workCreateAndCast(int thread, int rounds, Failures &failures)
{
    for (int i = 0; i < rounds; ++i) {
        const Capability c = makeCapability(thread, i);
        QVariant v = QVariant::fromValue(c);
        const Capability back = qvariant_cast<Capability>(v);
        const Capability viaDBusCast = qdbus_cast<Capability>(v);
        QVariant set;
        set.setValue(c);
        const Capability viaSet = set.value<Capability>();
        if (back.getName() != c.getName() || back.getState() != c.getState() ||
            viaDBusCast.getName() != c.getName() || viaDBusCast.getState() != c.getState() ||
            viaSet.getName() != c.getName() || set.userType() != v.userType()) {
            failures.add("create/cast round trip lost the value " + describe(c.getName()));
            return;
        }
        // A variant of another type casts to a default capability.
        const Capability none = qvariant_cast<Capability>(QVariant(i));
        if (!none.getName().isEmpty()) {
            failures.add("cast of an int gave a named capability");
            return;
        }
    }
}

void workConvertOne(int thread, int rounds, Failures &failures)
{
    for (int i = 0; i < rounds; ++i) {
        const Capability c = makeCapability(thread, i);
        const QString text = convertCapabilityToJson(QVariant::fromValue(c));
        const QString expected = expectedCapabilityText(escapedName(thread, i), c.getState());
        if (text != expected) {
            failures.add("convertCapabilityToJson gave " + describe(text) + " instead of " +
                         describe(expected));
            return;
        }
        QMap<QString, QVariant> json;
        json.insert(QStringLiteral("name"), c.getName());
        json.insert(QStringLiteral("state"),
                    i % 2 ? QVariant(c.getState()) : QVariant(QString::number(c.getState())));
        const QVariant fromJson = convertCapabilityFromJson(json);
        const Capability read = qvariant_cast<Capability>(fromJson);
        if (fromJson.userType() != qMetaTypeId<Capability>() || read.getName() != c.getName() ||
            read.getState() != c.getState()) {
            failures.add("convertCapabilityFromJson lost " + describe(c.getName()));
            return;
        }
        if (convertCapabilityToJson(fromJson) != expected) {
            failures.add("from-json then to-json changed " + describe(c.getName()));
            return;
        }
    }
}

void workConvertMap(int thread, int rounds, Failures &failures)
{
    for (int i = 0; i < rounds; ++i) {
        QMultiMap<QString, Capability> multi;
        const Capability first = makeCapability(thread, i);
        const Capability second = makeCapability(thread, i + 1);
        multi.insert(QStringLiteral("k"), first);
        multi.insert(QStringLiteral("k"), second);
        multi.insert(QStringLiteral("a"), first);
        const CapabilityMap map = QtCompat::toMap(multi);
        // Under Qt 6 the map itself keeps only the "k" inserted last.
        const int size = QtCompat::mapHoldsRepeatedKeys ? 3 : 2;
        const QVariant v = QVariant::fromValue(map);
        const CapabilityMap back = qvariant_cast<CapabilityMap>(v);
        const CapabilityMap viaDBusCast = qdbus_cast<CapabilityMap>(v);
        if (back.size() != size || viaDBusCast.size() != size ||
            QMultiMap<QString, Capability>(back).values(QStringLiteral("k")).size() != size - 1) {
            failures.add("map cast lost entries");
            return;
        }
        const QString text = convertQStringCapabilitymapToJson(v);
        auto inner = [&](const Capability &c, int n) {
            return QStringLiteral("{ \"name\" : \"%1\", \"state\" : %2 }")
                .arg(escapedName(thread, n))
                .arg(c.getState());
        };
        // Among equal keys the one inserted last comes first.
        const QString expected =
            QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{\"a\":") + inner(first, i) +
            QStringLiteral(", \"k\":") + inner(second, i + 1) +
            (QtCompat::mapHoldsRepeatedKeys ? QStringLiteral(", \"k\":") + inner(first, i)
                                            : QString()) +
            QStringLiteral("}}");
        if (text != expected) {
            failures.add("map text " + describe(text) + " instead of " + describe(expected));
            return;
        }
        if (convertQStringCapabilitymapToJson(QVariant(i)) !=
            QLatin1String("{\"type\":\"Capabilitymap\", \"value\":{}}")) {
            failures.add("map text of an int is not the empty map text");
            return;
        }
    }
}

void workRegister(int rounds, Failures &failures)
{
    for (int i = 0; i < rounds; ++i) {
        registerDBusCapability();
        // Once this thread has registered, Qt D-Bus must know both types.
        const char *one = QtCompat::dbusSignature(qMetaTypeId<Capability>());
        const char *map = QtCompat::dbusSignature(qMetaTypeId<CapabilityMap>());
        if (!one || std::strcmp(one, "(si)") != 0 || !map || std::strcmp(map, "a{s(si)}") != 0) {
            failures.add(std::string("signatures after registration: ") + (one ? one : "null") +
                         ", " + (map ? map : "null"));
            return;
        }
    }
}

Ids readIds()
{
    Ids ids;
    ids.capability = qMetaTypeId<Capability>();
    ids.map = qMetaTypeId<CapabilityMap>();
    ids.capabilityByName = QtCompat::typeId("Capability");
    ids.mapByName = QtCompat::typeId(mapTypeName);
    return ids;
}

enum Role { Register, CreateAndCast, ConvertOne, ConvertMap, IdsOnly };

// Which role each thread plays, by mode. Every mode starts at least two
// threads of each kind it uses, so that every first use is contended.
std::vector<Role> rolesFor(const QByteArray &mode)
{
    std::vector<Role> roles;
    auto add = [&](Role r, int n) { roles.insert(roles.end(), n, r); };
    if (mode == "mixed") {
        add(Register, 3);
        add(CreateAndCast, 3);
        add(ConvertOne, 3);
        add(ConvertMap, 3);
    } else if (mode == "without-registration") {
        add(CreateAndCast, 3);
        add(ConvertOne, 3);
        add(ConvertMap, 3);
        add(IdsOnly, 3);
    } else if (mode == "registration-only") {
        add(Register, 8);
        add(IdsOnly, 4);
    } else if (mode == "registration-24") {
        // Many first registrations at once and nothing else: every first
        // request of an id is the library's own.
        add(Register, 24);
    } else if (mode == "map-first") {
        // The map's first registration registers the capability's name too.
        add(ConvertMap, 6);
        add(Register, 2);
        add(IdsOnly, 4);
    }
    return roles;
}

int runRace(const QByteArray &mode)
{
    const std::vector<Role> roles = rolesFor(mode);
    if (roles.empty()) {
        std::fprintf(stderr, "unknown mode %s\n", mode.constData());
        return 2;
    }
    // The point of a fresh process: nothing has been registered yet.
    if (QtCompat::typeId("Capability") != QMetaType::UnknownType ||
        QtCompat::typeId(mapTypeName) != QMetaType::UnknownType) {
        std::fprintf(stderr, "FAIL: the types were registered before the race started\n");
        return 1;
    }

    const int rounds = 40;
    const int count = int(roles.size());
    // Asking for the ids here would be the test's own first request, which
    // Qt 5 does not guard against another thread's: only the library's
    // requests are the library's to keep quiet.
    const bool idsFirst = mode != "registration-24";
    StartLine start(count);
    Failures failures;
    std::vector<Ids> ids(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            // The ids are asked for both first and last: first to race on the
            // first request itself, last to see that they never changed.
            if (idsFirst && t % 2)
                ids[t] = readIds();
            switch (roles[t]) {
            case Register:
                workRegister(rounds, failures);
                break;
            case CreateAndCast:
                workCreateAndCast(t, rounds, failures);
                break;
            case ConvertOne:
                workConvertOne(t, rounds, failures);
                break;
            case ConvertMap:
                workConvertMap(t, rounds, failures);
                break;
            case IdsOnly:
                break;
            }
            const Ids last = readIds();
            if (idsFirst && t % 2 &&
                (last.capability != ids[t].capability || last.map != ids[t].map))
                failures.add("an id changed during the run");
            ids[t] = last;
        });
    }
    for (std::thread &t : threads)
        t.join();

    const Ids &first = ids[0];
    if (first.capability < QMetaType::User || first.map < QMetaType::User ||
        first.capability == first.map)
        failures.add("implausible ids " + std::to_string(first.capability) + ", " +
                     std::to_string(first.map));
    for (int t = 0; t < count; ++t) {
        const Ids &i = ids[t];
        if (i.capability != first.capability || i.map != first.map ||
            i.capabilityByName != first.capability || i.mapByName != first.map)
            failures.add("thread " + std::to_string(t) + " saw ids " +
                         std::to_string(i.capability) + "/" + std::to_string(i.capabilityByName) +
                         " and " + std::to_string(i.map) + "/" + std::to_string(i.mapByName) +
                         ", thread 0 saw " + std::to_string(first.capability) + " and " +
                         std::to_string(first.map));
    }
    if (QByteArray(QtCompat::typeName(first.capability)) != "Capability" ||
        QByteArray(QtCompat::typeName(first.map)) != mapTypeName)
        failures.add("ids resolve to the names " +
                     std::string(QtCompat::typeName(first.capability)) + " and " +
                     QtCompat::typeName(first.map));
    failures.print();
    return failures.empty() ? 0 : 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Parent side: a QtTest that starts the children.

class tst_Threads : public QObject
{
    Q_OBJECT

private slots:
    void firstUseRace_data();
    void firstUseRace();
};

void tst_Threads::firstUseRace_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("processes");
    // Whether the child must print nothing at all. Where the test's own code
    // makes a first request beside the library's, Qt 5 may print "Type
    // conversion already registered" for a race that is not the library's.
    QTest::addColumn<bool>("quiet");
    QTest::newRow("mixed") << QStringLiteral("mixed") << 10 << false;
    QTest::newRow("without-registration") << QStringLiteral("without-registration") << 10 << false;
    QTest::newRow("registration-only") << QStringLiteral("registration-only") << 10 << false;
    QTest::newRow("map-first") << QStringLiteral("map-first") << 10 << false;
    // Unguarded, the first registration printed that warning in about 1
    // process of 6 on 2 cores and 1 of 14 elsewhere: 60 processes miss it
    // about once in 80 runs at worst.
    QTest::newRow("registration-24") << QStringLiteral("registration-24") << 60 << true;
}

void tst_Threads::firstUseRace()
{
    QFETCH(QString, mode);
    QFETCH(int, processes);
    QFETCH(bool, quiet);
    // More rounds give more chances at an unlucky interleaving; the default
    // keeps the test short enough for CI.
    if (qEnvironmentVariableIsSet("CAPABILITY_RACE_PROCESSES"))
        processes = qEnvironmentVariableIntValue("CAPABILITY_RACE_PROCESSES");
    for (int p = 0; p < processes; ++p) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race"), mode});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QVERIFY2(child.waitForFinished(120000), "a race child did not finish in 120 s");
        const QByteArray output = child.readAllStandardError() + child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("child %1 of mode %2 exited with %3:\n%4")
                                .arg(p)
                                .arg(mode)
                                .arg(child.exitStatus() == QProcess::NormalExit
                                         ? QString::number(child.exitCode())
                                         : QStringLiteral("a crash"))
                                .arg(QString::fromLocal8Bit(output))));
        // TSan can be told not to change the exit code; its report still counts.
        QVERIFY2(!output.contains("WARNING: ThreadSanitizer"), output.constData());
        QVERIFY2(!quiet || output.isEmpty(),
                 qPrintable(QStringLiteral("child %1 of mode %2 printed:\n%3")
                                .arg(p)
                                .arg(mode)
                                .arg(QString::fromLocal8Bit(output))));
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--race") == 0) {
        // No QCoreApplication: the library needs none, and the race should
        // meet Qt's registries as an ordinary worker thread would.
        return runRace(argv[2]);
    }
    QCoreApplication app(argc, argv);
    tst_Threads test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threads.moc"
