// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Every builder member that the library calls must come from one library,
// in whatever order the libraries came into the process. Here the library
// is opened as QLibrary opens it, RTLD_LAZY | RTLD_LOCAL, and another
// builder library (otherbuilder.cpp: the stand-in's size, another layout)
// is opened with RTLD_GLOBAL, before or after the first call. A builder
// made by one library and filled by the other's members reads and writes
// beside its fields: valgrind and the sanitizers see that, and the texts
// come out of neither builder.
//
// Each order runs in a child process of its own, the same program, so that
// it is the first thing that process does with the library; this process
// is linked against neither the library nor a builder.
#include "qtcompat.h"
#include <capability.h>

#include <QProcess>
#include <QTest>

#include <cstdio>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

namespace {

const char orderVariable[] = "CAPABILITY_TEST_LOAD_ORDER";

using RegisterFunction = void (*)();
using ToJsonFunction = QString (*)(const QVariant &);
using FromJsonFunction = QVariant (*)(QMap<QString, QVariant>);

const QString standInCapability = QStringLiteral(
    "{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"camera\", \"state\" : 2 } }");
const QString standInMap = QStringLiteral(
    "{\"type\":\"Capabilitymap\", \"value\":{\"camera\":{ \"name\" : \"camera\", \"state\" : 2 }, "
    "\"gps\":{ \"name\" : \"gps\", \"state\" : -1 }}}");
const QString otherCapability =
    QStringLiteral("{\"type\":\"Capability\",\"value\":{\"name\":\"camera\",\"state\":2}}");
const QString otherMap = QStringLiteral(
    "{\"type\":\"Capabilitymap\", \"value\":{\"camera\":{\"name\":\"camera\",\"state\":2}, "
    "\"gps\":{\"name\":\"gps\",\"state\":-1}}}");

// Whether the library's calls are bound when it is loaded rather than at
// their first call: then the builder that it reaches is the one that was
// there when it was opened, whatever came later.
bool bindsAtLoad(void *library)
{
    if (!qgetenv("LD_BIND_NOW").isEmpty())
        return true;
    struct link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return false;
    for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_BIND_NOW ||
            (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_BIND_NOW)) ||
            (entry->d_tag == DT_FLAGS_1 && (entry->d_un.d_val & DF_1_NOW)))
            return true;
    }
    return false;
}

class Child
{
public:
    // The steps of an order, each named by a word: "library" opens the
    // library, "builder" and "marked" the other builder library (with or
    // without the stand-in's marker), "capability" and "map" check the
    // texts of one capability and of a map.
    int run(const QByteArray &order)
    {
        const QList<QByteArray> steps = order.split(' ');
        for (const QByteArray &step : steps) {
            if (!this->step(step)) {
                std::fprintf(stderr, "%s: at \"%s\": %s\n", order.constData(), step.constData(),
                             qPrintable(m_failure));
                return 1;
            }
        }
        std::printf("%s: every text is the %s's\n", order.constData(),
                    m_expectOther ? "other builder" : "stand-in");
        return 0;
    }

private:
    bool step(const QByteArray &step)
    {
        if (step == "library")
            return openLibrary();
        if (step == "builder")
            return openBuilder(OTHER_BUILDER_FILE);
        if (step == "marked")
            return openBuilder(MARKED_OTHER_BUILDER_FILE);
        if (step == "capability")
            return expect(m_toJson(m_camera), m_expectOther ? otherCapability : standInCapability,
                          "the capability's text");
        if (step == "map")
            return expect(m_mapToJson(m_mapVariant), m_expectOther ? otherMap : standInMap,
                          "the map's text");
        return fail(QStringLiteral("no such step"));
    }

    bool openLibrary()
    {
        m_library = dlopen(CAPABILITY_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
        if (!m_library)
            return fail(QString::fromLocal8Bit(dlerror()));
        m_bindsAtLoad = bindsAtLoad(m_library);
        const auto registerTypes =
            reinterpret_cast<RegisterFunction>(dlsym(m_library, "registerDBusCapability"));
        const auto fromJson =
            reinterpret_cast<FromJsonFunction>(dlsym(m_library, "convertCapabilityFromJson"));
        m_toJson = reinterpret_cast<ToJsonFunction>(dlsym(m_library, "convertCapabilityToJson"));
        m_mapToJson =
            reinterpret_cast<ToJsonFunction>(dlsym(m_library, "convertQStringCapabilitymapToJson"));
        if (!registerTypes || !fromJson || !m_toJson || !m_mapToJson)
            return fail(QStringLiteral("the library lacks one of its functions"));
        // Neither registering nor reading a capability calls the builder.
        registerTypes();
        m_camera = fromJson(
            {{QStringLiteral("name"), QStringLiteral("camera")}, {QStringLiteral("state"), 2}});
        const QVariant gps = fromJson(
            {{QStringLiteral("name"), QStringLiteral("gps")}, {QStringLiteral("state"), -1}});
        // Only what the header defines inline: this process has no link to
        // the library's accessors.
        m_map.insert(QStringLiteral("camera"),
                     *static_cast<const Capability *>(m_camera.constData()));
        m_map.insert(QStringLiteral("gps"), *static_cast<const Capability *>(gps.constData()));
        m_mapVariant =
            QtCompat::variantOfType(QtCompat::typeId("QMap<QString,Capability>"), &m_map);
        if (!m_mapVariant.isValid())
            return fail(QStringLiteral("the library registered no map type"));
        return true;
    }

    bool openBuilder(const char *file)
    {
        if (!m_library)
            return fail(QStringLiteral("the library is not open yet"));
        if (!dlopen(file, RTLD_LAZY | RTLD_GLOBAL))
            return fail(QString::fromLocal8Bit(dlerror()));
        // The library's calls reach this builder unless one of them has
        // been bound already, or all were bound when it was loaded.
        m_expectOther = !m_called && !m_bindsAtLoad;
        return true;
    }

    bool expect(const QString &text, const QString &expected, const char *what)
    {
        m_called = true;
        if (text == expected)
            return true;
        return fail(QStringLiteral("%1 is %2, not %3").arg(QLatin1String(what), text, expected));
    }

    bool fail(const QString &why)
    {
        m_failure = why;
        return false;
    }

    void *m_library = nullptr;
    bool m_bindsAtLoad = false;
    bool m_called = false;
    bool m_expectOther = false;
    ToJsonFunction m_toJson = nullptr;
    ToJsonFunction m_mapToJson = nullptr;
    QVariant m_camera;
    QMap<QString, Capability> m_map;
    QVariant m_mapVariant;
    QString m_failure;
};

} // namespace

class tst_LoadOrder : public QObject
{
    Q_OBJECT

private slots:
    void oneBuilderThroughout_data();
    void oneBuilderThroughout();
};

void tst_LoadOrder::oneBuilderThroughout_data()
{
    QTest::addColumn<QByteArray>("order");
    // What QLibrary does, then a builder library loaded globally, before
    // the first call of each function.
    QTest::newRow("builder loaded before the first capability text")
        << QByteArray("library builder capability map capability");
    QTest::newRow("builder loaded before the first map text")
        << QByteArray("library builder map capability map");
    // A copy of the stand-in's sources, which carries its marker.
    QTest::newRow("marked builder loaded before the first map text")
        << QByteArray("library marked map capability");
    QTest::newRow("marked builder loaded before the first capability text")
        << QByteArray("library marked capability map");
    // The calls are bound to the stand-in by then.
    QTest::newRow("builder loaded after the first capability text")
        << QByteArray("library capability builder map capability");
    QTest::newRow("marked builder loaded after the first capability text")
        << QByteArray("library capability marked map");
}

void tst_LoadOrder::oneBuilderThroughout()
{
    QFETCH(QByteArray, order);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(orderVariable), QString::fromLatin1(order));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    // However long valgrind takes: ctest's timeout bounds it.
    QVERIFY(child.waitForFinished(-1));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit,
             (QByteArray("the child crashed: ") + output).constData());
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.startsWith(order + ": every text is the "), output.constData());
}

int main(int argc, char **argv)
{
    const QByteArray order = qgetenv(orderVariable);
    if (!order.isEmpty())
        return Child().run(order);
    QCoreApplication application(argc, argv);
    tst_LoadOrder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loadorder.moc"
