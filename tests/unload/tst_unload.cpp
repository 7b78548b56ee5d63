// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A generic caller's life with the library: dlopen by file name, register
// and use the types, dlclose, go on using the types by id, dlopen again.
// Qt's registries keep pointers into the library, so it must stay mapped.
//
// This process is not linked against the library; it reaches it only
// through dlopen and dlsym. Capability is used here only through what its
// header defines inline.
#include "qtcompat.h"
#include <capability.h>

#include <QAssociativeIterable>
#include <QDBusMetaType>
#include <QTest>

#include <dlfcn.h>

using CapabilityMap = QMap<QString, Capability>;

static const char libraryName[] = CAPABILITY_LIBRARY_FILE;

using RegisterFunction = void (*)();
using ToJsonFunction = QString (*)(const QVariant &);
using FromJsonFunction = QVariant (*)(QMap<QString, QVariant>);

// Entry points found at run time. The casts to these pointer types are unchecked, so each
// signature must match the exported function exactly; a mismatch compiles and fails only when
// called.
struct Api
{
    RegisterFunction registerTypes = nullptr;
    ToJsonFunction toJson = nullptr;
    FromJsonFunction fromJson = nullptr;
    ToJsonFunction mapToJson = nullptr;
};

// QtTest runs the private slots in declaration order, and each builds on the state left by the
// earlier ones: the handle, the entry points, then the two ids. Reordering them, or running a
// later one alone, breaks the checks. The plain private functions are helpers that QtTest does not
// run.
class tst_Unload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadingDoesNoWork();
    void registerAndUse();
    void useByIdAfterClose();
    void openAgainAndUse();

private:
    bool resolve(void *handle, Api *api);
    void useThroughLibrary(const Api &api);
    void useById();

    void *handle = nullptr;
    // Kept after dlclose, so that openAgainAndUse can compare addresses with the second lookup.
    Api first;
    int capabilityId = 0;
    int mapId = 0;
};

// The names are looked up unmangled, so they resolve only if the library exports them with C
// linkage. One missing symbol is enough to return false.
bool tst_Unload::resolve(void *library, Api *api)
{
    api->registerTypes =
        reinterpret_cast<RegisterFunction>(dlsym(library, "registerDBusCapability"));
    api->toJson = reinterpret_cast<ToJsonFunction>(dlsym(library, "convertCapabilityToJson"));
    api->fromJson = reinterpret_cast<FromJsonFunction>(dlsym(library, "convertCapabilityFromJson"));
    api->mapToJson =
        reinterpret_cast<ToJsonFunction>(dlsym(library, "convertQStringCapabilitymapToJson"));
    return api->registerTypes && api->toJson && api->fromJson && api->mapToJson;
}

static QVariant capabilityVariant(const Api &api, const QString &name, int state)
{
    return api.fromJson({{QStringLiteral("name"), name}, {QStringLiteral("state"), state}});
}

void tst_Unload::initTestCase()
{
    // RTLD_NOLOAD loads nothing and gives a handle only for a library that is already in the
    // process, so null is the passing result here.
    QVERIFY2(!dlopen(libraryName, RTLD_NOW | RTLD_NOLOAD),
             "the library is loaded already: this test must not be linked against it");
    QCOMPARE(QtCompat::typeId("Capability"), 0);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), 0);
}

void tst_Unload::loadingDoesNoWork()
{
    handle = dlopen(libraryName, RTLD_NOW);
    QVERIFY2(handle, dlerror());
    // dlopen has run the library's static initialisers by now; ids still at 0 show that they
    // registered neither type.
    QCOMPARE(QtCompat::typeId("Capability"), 0);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), 0);
}

// The text of each capability in a map variant, walked through Qt's
// associative iterable: Qt's converter that the library registered with the map.
static QStringList walk(const Api &api, const QVariant &map)
{
    QStringList out;
    const QAssociativeIterable iterable = map.value<QAssociativeIterable>();
    for (auto it = iterable.begin(); it != iterable.end(); ++it)
        out << it.key().toString() + QLatin1Char('=') + api.toJson(it.value());
    return out;
}

// Needs capabilityId and mapId to be set, and the types registered, before the call.
void tst_Unload::useThroughLibrary(const Api &api)
{
    const QVariant camera = capabilityVariant(api, QStringLiteral("camera"), 2);
    QCOMPARE(camera.userType(), capabilityId);
    const QString text = api.toJson(camera);
    QVERIFY2(text.contains(QLatin1String("camera")), qPrintable(text));
    QCOMPARE(api.toJson(QVariant(camera)), text);

    CapabilityMap map;
    // The cast reads the variant's storage unchecked, which holds only while the variant contains
    // a Capability. In the second insert the variant is a temporary: it lives until the end of the
    // full expression, long enough for the map to copy the value.
    map.insert(QStringLiteral("b"), *static_cast<const Capability *>(camera.constData()));
    map.insert(QStringLiteral("a"),
               *static_cast<const Capability *>(
                   capabilityVariant(api, QStringLiteral("gps"), 1).constData()));
    const QVariant mapVariant = QtCompat::variantOfType(mapId, &map);
    const QStringList walked = walk(api, mapVariant);
    // QMap iterates in key order, so "a" comes first although "b" was inserted first.
    QCOMPARE(walked.size(), 2);
    QVERIFY(walked.at(0).startsWith(QLatin1String("a=")) &&
            walked.at(0).contains(QLatin1String("gps")));
    QCOMPARE(walked.at(1), QStringLiteral("b=") + text);
    QVERIFY(api.mapToJson(mapVariant).contains(QLatin1String("gps")));
}

void tst_Unload::registerAndUse()
{
    QVERIFY(resolve(handle, &first));
    // Must come before the lookups below, which would otherwise give 0.
    first.registerTypes();
    capabilityId = QtCompat::typeId("Capability");
    mapId = QtCompat::typeId("QMap<QString,Capability>");
    QVERIFY(capabilityId >= QMetaType::User);
    QVERIFY(mapId >= QMetaType::User);
    useThroughLibrary(first);
}

// Works from the ids and Qt's registries alone, with no handle or entry point, so it can run while
// the library is closed.
void tst_Unload::useById()
{
    QCOMPARE(QtCompat::typeId("Capability"), capabilityId);
    QCOMPARE(QtCompat::typeName(mapId), "QMap<QString,Capability>");
    QCOMPARE(QtCompat::dbusSignature(capabilityId), "(si)");
    QCOMPARE(QtCompat::dbusSignature(mapId), "a{s(si)}");

    void *made = QtCompat::create(capabilityId);
    QVERIFY(made);
    void *copy = QtCompat::create(capabilityId, made);
    QtCompat::destroy(capabilityId, copy);
    QtCompat::destroy(capabilityId, made);

    // Construction, copy and destruction of the map by id, and Qt's
    // iterable converter over it.
    CapabilityMap map;
    map.insert(QStringLiteral("k"), Capability());
    const QVariant mapVariant = QtCompat::variantOfType(mapId, &map);
    const QAssociativeIterable iterable = mapVariant.value<QAssociativeIterable>();
    QCOMPARE(iterable.size(), 1);
    for (auto it = iterable.begin(); it != iterable.end(); ++it) {
        QCOMPARE(it.key().toString(), QStringLiteral("k"));
        QCOMPARE(it.value().userType(), capabilityId);
    }

    // Qt D-Bus's marshalling by id calls the library's operator<<.
    QDBusArgument argument;
    Capability value;
    QVERIFY(QtCompat::dbusMarshall(argument, capabilityId, &value));
    QCOMPARE(argument.currentSignature(), QStringLiteral("(si)"));
    QDBusArgument mapArgument;
    QVERIFY(QtCompat::dbusMarshall(mapArgument, mapId, &map));
    QCOMPARE(mapArgument.currentSignature(), QStringLiteral("a{s(si)}"));
}

void tst_Unload::useByIdAfterClose()
{
    // A result of 0 says only that the reference was given up, not whether the library is still
    // mapped; the RTLD_NOLOAD lookup below finds that out.
    QCOMPARE(dlclose(handle), 0);
    handle = nullptr;
    void *stillThere = dlopen(libraryName, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY2(stillThere, "the library was unloaded by dlclose: it must be linked with -z nodelete");
    // A successful RTLD_NOLOAD lookup also takes a reference. Giving it back means that useById
    // runs with none held by this test.
    dlclose(stillThere);
    useById();
}

void tst_Unload::openAgainAndUse()
{
    handle = dlopen(libraryName, RTLD_NOW);
    QVERIFY2(handle, dlerror());
    Api again;
    QVERIFY(resolve(handle, &again));
    // An equal address shows that the library is still mapped where it was, so pointers that Qt
    // stored earlier still match it.
    QCOMPARE(reinterpret_cast<void *>(again.registerTypes),
             reinterpret_cast<void *>(first.registerTypes));
    // Registering again must leave both ids as they were.
    again.registerTypes();
    QCOMPARE(QtCompat::typeId("Capability"), capabilityId);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), mapId);
    useThroughLibrary(again);
    useById();
    QCOMPARE(dlclose(handle), 0);
    handle = nullptr;
}

QTEST_GUILESS_MAIN(tst_Unload)
#include "tst_unload.moc"
