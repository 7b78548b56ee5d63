// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Replies of shapes other than (si) and a{s(si)}, from a peer on the
// private bus, read as a capability or a capability map. Each read runs in a
// child process of its own, so a crash or an abort inside libdbus fails that
// one row instead of the whole test.
#include "qtcompat.h"
#include "shapes.h"

#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>

// The child: asks the peer for one shape and reads the reply one way.
static int runChild(const QString &service, const QString &shape, const QString &mode)
{
    installDBusArgumentWarningRecorder();
    registerTestTypes();
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("child"));
    if (!client.isConnected()) {
        std::fprintf(stderr, "child: no session bus: %s\n",
                     qPrintable(client.lastError().message()));
        return 2;
    }
    const QDBusMessage reply = EchoPeer::call(client, service, QStringLiteral("Shape"), {shape});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != shapeSignature(shape)) {
        std::fprintf(stderr, "child: bad reply (%s) of signature %s: %s\n", qPrintable(shape),
                     qPrintable(reply.signature()), qPrintable(reply.errorMessage()));
        return 2;
    }
    const QVariant value = reply.arguments().value(0);
    const bool isArgument = value.userType() == qMetaTypeId<QDBusArgument>();
    const auto show = [](const Capability &c) {
        return QStringLiteral("name=%1 state=%2").arg(c.getName()).arg(c.getState());
    };
    const auto showMap = [&show](const QMultiMap<QString, Capability> &map) {
        QString text = QStringLiteral("count=%1").arg(map.size());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            text += QStringLiteral(" %1:").arg(it.key()) + show(it.value());
        return text;
    };
    // The argument that Qt left undecoded; a basic type arrives decoded,
    // and its variant holds no argument, which reads as a default one.
    const QDBusArgument argument = value.value<QDBusArgument>();

    QString out;
    if (mode == QLatin1String("operator")) {
        // Straight into the library's operator>> where Qt left the reply
        // undecoded; a basic type arrives decoded and takes the variant road.
        out = show(isArgument ? qdbus_cast<Capability>(value.value<QDBusArgument>())
                              : qdbus_cast<Capability>(value));
    } else if (mode == QLatin1String("list")) {
        // Read as a list of capabilities, then as a list of maps.
        const QList<Capability> list = readCopy<QList<Capability>>(argument);
        out = QStringLiteral("count=%1").arg(list.size());
        for (const Capability &c : list)
            out += QLatin1Char(' ') + show(c);
        const QList<CapabilityMap> maps = readCopy<QList<CapabilityMap>>(argument);
        out += QStringLiteral(" | maps=%1").arg(maps.size());
        for (const CapabilityMap &map : maps)
            out += QLatin1Char(' ') + showMap(QMultiMap<QString, Capability>(map));
    } else if (mode == QLatin1String("member")) {
        // The first member of the structure read as a capability, then the
        // int after it: operator>> must step over exactly one element. The
        // same again with the first member read as a map.
        const QDBusArgument first(argument);
        Capability c = makeCapability(QStringLiteral("old"), 9);
        int then = 0;
        first.beginStructure();
        first >> c >> then;
        first.endStructure();
        out = show(c) + QStringLiteral(" then=%1").arg(then);
        const QDBusArgument second(argument);
        CapabilityMap map{{QStringLiteral("old"), Capability()}};
        then = 0;
        second.beginStructure();
        second >> map >> then;
        second.endStructure();
        out += QStringLiteral(" | ") + showMap(QMultiMap<QString, Capability>(map)) +
               QStringLiteral(" then=%1").arg(then);
    } else if (mode == QLatin1String("member-copy")) {
        // Inside the structure, its first member read from a copy, as a
        // capability and then as a map: each copy steps over exactly that
        // member, to the int after it, while the structure's own reading
        // stays where it was and reads the member again.
        const QDBusArgument outer(argument);
        outer.beginStructure();
        Capability c = makeCapability(QStringLiteral("old"), 9);
        int then = 0;
        {
            const QDBusArgument copy(outer);
            copy >> c >> then;
        }
        out = show(c) + QStringLiteral(" then=%1").arg(then);
        CapabilityMap map{{QStringLiteral("old"), Capability()}};
        then = 0;
        {
            const QDBusArgument copy(outer);
            copy >> map >> then;
        }
        out += QStringLiteral(" | ") + showMap(QMultiMap<QString, Capability>(map)) +
               QStringLiteral(" then=%1").arg(then);
        c = makeCapability(QStringLiteral("old"), 9);
        then = 0;
        outer >> c >> then;
        outer.endStructure();
        out += QStringLiteral(" | ") + show(c) + QStringLiteral(" then=%1").arg(then);
    } else if (mode == QLatin1String("members")) {
        // Every member read from a copy as a capability and as a map, then
        // from the structure itself as a capability: each read steps over
        // exactly one member, and a copy's leaves the structure where it was.
        const QDBusArgument outer(argument);
        outer.beginStructure();
        QStringList members;
        while (!outer.atEnd()) {
            const QString signature = outer.currentSignature();
            QString afterCapability;
            QString afterMap;
            {
                const QDBusArgument copy(outer);
                Capability c;
                copy >> c;
                afterCapability = copy.currentSignature();
            }
            {
                const QDBusArgument copy(outer);
                CapabilityMap map;
                copy >> map;
                afterMap = copy.currentSignature();
            }
            Capability c = makeCapability(QStringLiteral("old"), 9);
            outer >> c;
            members
                << QStringLiteral("%1>%2>%3 %4").arg(signature, afterCapability, afterMap, show(c));
        }
        outer.endStructure();
        out = members.join(QLatin1String(", "));
    } else if (mode == QLatin1String("json")) {
        out = convertCapabilityToJson(value);
    } else if (mode == QLatin1String("map")) {
        // The map text, then every other road to a map: both casts, the
        // multimap, and Qt D-Bus's own reading through the registered type.
        CapabilityMap demarshalled{{QStringLiteral("old"), Capability()}};
        const bool known = QtCompat::dbusDemarshall(QDBusArgument(argument),
                                                    qMetaTypeId<CapabilityMap>(), &demarshalled);
        QMultiMap<QString, Capability> multi{{QStringLiteral("old"), Capability()}};
        QDBusArgument(argument) >> multi;
        out =
            QStringList{convertQStringCapabilitymapToJson(value),
                        showMap(QMultiMap<QString, Capability>(qdbus_cast<CapabilityMap>(value))),
                        showMap(QMultiMap<QString, Capability>(readCopy<CapabilityMap>(argument))),
                        showMap(multi),
                        (known ? QString() : QStringLiteral("unknown ")) +
                            showMap(QMultiMap<QString, Capability>(demarshalled))}
                .join(QLatin1String("; "));
    } else {
        std::fprintf(stderr, "child: unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    const QStringList warnings = takeDBusArgumentWarnings();
    if (!warnings.isEmpty()) {
        std::fprintf(stderr, "child: %s\n", qPrintable(warnings.join(QLatin1Char('\n'))));
        return 3;
    }
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}

class tst_WrongShapes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void read_data();
    void read();

private:
    EchoPeer::Peer host{retyped, shapeValue};
};

void tst_WrongShapes::initTestCase()
{
    registerTestTypes();
    const QString error = host.start();
    if (!error.isEmpty())
        QFAIL(qPrintable(error));
}

void tst_WrongShapes::read_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");

    const QString defaults = QStringLiteral("name= state=-1");
    const QString camera = QStringLiteral("name=camera state=2");
    const QString defaultJson = convertCapabilityToJson(QVariant::fromValue(Capability()));
    const QString cameraJson =
        convertCapabilityToJson(QVariant::fromValue(makeCapability(QStringLiteral("camera"), 2)));
    const QString emptyMapJson = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{}}");
    const QString mapJson = convertQStringCapabilitymapToJson(QVariant::fromValue(
        CapabilityMap{{QStringLiteral("k"), makeCapability(QStringLiteral("camera"), 2)}}));
    QVERIFY(defaultJson.contains(QLatin1String("-1")));
    QVERIFY(mapJson.contains(QLatin1String("camera")));

    const auto row = [](const char *mode, const char *shape, const QString &expected) {
        QTest::addRow("%s-%s", mode, shape)
            << QString::fromLatin1(shape) << QString::fromLatin1(mode) << expected;
    };

    // Every shape, read through operator>>, both JSON functions and every
    // reading of a map.
    const char *const everyShape[] = {
        "(ss)",     "(is)",     "(s)",   "(sii)", "((si))", "(v)", "(a{s(si)})", "as",   "a{ss}",
        "a{s(ss)}", "a{s(si)}", "a(si)", "aas",   "ai",     "s",   "i",          "a(ss)"};
    const QString noMap = QStringLiteral("count=0");
    const QString cameraMap = QStringLiteral("count=1 k:") + camera;
    // The map text, then the same map from each of the four readings.
    const auto mapRoads = [](const QString &text, const QString &map) {
        return QStringList{text, map, map, map, map}.join(QLatin1String("; "));
    };
    for (const char *shape : everyShape) {
        const bool isMap = std::strcmp(shape, "a{s(si)}") == 0;
        row("operator", shape, defaults);
        row("json", shape, defaultJson);
        row("map", shape, isMap ? mapRoads(mapJson, cameraMap) : mapRoads(emptyMapJson, noMap));
    }
    row("operator", "(si)", camera);
    row("json", "(si)", cameraJson);
    row("map", "(si)", mapRoads(emptyMapJson, noMap));
    row("map", "a{s(si)}/empty", mapRoads(emptyMapJson, noMap));

    // Arrays of a wrong element: every element is skipped, none loops.
    const auto emptyMaps = [](int count) {
        QString maps = QStringLiteral(" | maps=%1").arg(count);
        for (int i = 0; i < count; ++i)
            maps += QStringLiteral(" count=0");
        return maps;
    };
    row("list", "a(ss)",
        QStringLiteral("count=2 ") + defaults + QLatin1Char(' ') + defaults + emptyMaps(2));
    row("list", "a(ss)/empty", QStringLiteral("count=0") + emptyMaps(0));
    row("list", "a(s)", QStringLiteral("count=3 %1 %1 %1").arg(defaults) + emptyMaps(3));
    row("list", "a(sii)", QStringLiteral("count=1 ") + defaults + emptyMaps(1));
    row("list", "aas", QStringLiteral("count=2 %1 %1").arg(defaults) + emptyMaps(2));
    row("list", "ai", QStringLiteral("count=3 %1 %1 %1").arg(defaults) + emptyMaps(3));
    row("list", "av", QStringLiteral("count=1 ") + defaults + emptyMaps(1));
    row("list", "aa{s(si)}",
        QStringLiteral("count=2 %1 %1 | maps=2 ").arg(defaults) + cameraMap +
            QStringLiteral(" count=0"));
    row("list", "a(si)",
        QStringLiteral("count=2 ") + camera + QStringLiteral(" name=mic state=1") + emptyMaps(2));
    row("list", "a{ss}", QStringLiteral("count=1 ") + defaults + emptyMaps(1));

    // Every basic type, each member stepped over on its own.
    QStringList members;
    const QString basics = QStringLiteral("ybnqiuxtdsogh");
    for (int i = 0; i < basics.size(); ++i) {
        const QString next = basics.mid(i + 1, 1);
        members << basics.mid(i, 1) + QLatin1Char('>') + next + QLatin1Char('>') + next +
                       QLatin1Char(' ') + defaults;
    }
    row("members", "(ybnqiuxtdsogh)", members.join(QLatin1String(", ")));

    // A structure's first member, then the int after it.
    const QString thenNoMap = QStringLiteral(" then=42 | count=0 then=42");
    row("member", "((ss)i)", defaults + thenNoMap);
    row("member", "(asi)", defaults + thenNoMap);
    row("member", "(vi)", defaults + thenNoMap);
    row("member", "(ii)", defaults + thenNoMap);
    row("member", "(a{s(si)}i)",
        defaults + QStringLiteral(" then=42 | ") + cameraMap + QStringLiteral(" then=42"));
    row("member", "((si)i)", camera + thenNoMap);

    // The same from copies made inside the structure, then from the
    // structure itself.
    const QString thenDefaults = QStringLiteral(" | ") + defaults + QStringLiteral(" then=42");
    row("member-copy", "((ss)i)", defaults + thenNoMap + thenDefaults);
    row("member-copy", "(asi)", defaults + thenNoMap + thenDefaults);
    row("member-copy", "(vi)", defaults + thenNoMap + thenDefaults);
    row("member-copy", "(ii)", defaults + thenNoMap + thenDefaults);
    row("member-copy", "(a{s(si)}i)",
        defaults + QStringLiteral(" then=42 | ") + cameraMap + QStringLiteral(" then=42") +
            thenDefaults);
    row("member-copy", "((si)i)",
        camera + thenNoMap + QStringLiteral(" | ") + camera + QStringLiteral(" then=42"));
}

void tst_WrongShapes::read()
{
    QFETCH(QString, shape);
    QFETCH(QString, mode);
    QFETCH(QString, expected);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), host.service(), shape, mode});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QVERIFY2(child.waitForFinished(30000), "child did not finish: a read that never ends");
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("child crashed (signal): ") + errors));
    QVERIFY2(
        child.exitCode() == 0,
        qPrintable(QStringLiteral("child exit code %1: %2").arg(child.exitCode()).arg(errors)));
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    tst_WrongShapes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wrongshapes.moc"
