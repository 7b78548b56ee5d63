// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Meta-type names and ids before and after registration. Each scenario runs
// in a fresh process of its own, since the first use of the type in the
// process is what is under test: nothing may touch either type before the
// checks in initTestCase.
#include "qtcompat.h"
#include <capability.h>

#include <QDBusMetaType>
#include <QMetaType>
#include <QTest>

#include <cstring>

class tst_RegisterFirst : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registrationResolvesNames();
    void secondCallLeavesIdsUnchanged();
    void signatures();

private:
    int capabilityId = 0;
    int mapId = 0;
};

void tst_RegisterFirst::initTestCase()
{
    QCOMPARE(QtCompat::typeId("Capability"), 0);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), 0);
    QCOMPARE(QtCompat::typeId("QMap<QString, Capability>"), 0);
}

void tst_RegisterFirst::registrationResolvesNames()
{
    registerDBusCapability();
    capabilityId = QtCompat::typeId("Capability");
    mapId = QtCompat::typeId("QMap<QString,Capability>");
    QVERIFY(capabilityId >= QMetaType::User);
    QVERIFY(mapId >= QMetaType::User);
    QVERIFY(capabilityId != mapId);
    QCOMPARE(capabilityId, qMetaTypeId<Capability>());
    QCOMPARE(mapId, (qMetaTypeId<QMap<QString, Capability>>()));
    QCOMPARE(QtCompat::typeName(capabilityId), "Capability");
    QCOMPARE(QtCompat::typeName(mapId), "QMap<QString,Capability>");
    // The normalised spelling finds the same type.
    QCOMPARE(QtCompat::typeId(QMetaObject::normalizedType("QMap<QString, Capability>")), mapId);
}

void tst_RegisterFirst::secondCallLeavesIdsUnchanged()
{
    registerDBusCapability();
    registerDBusCapability();
    QCOMPARE(QtCompat::typeId("Capability"), capabilityId);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), mapId);
    QCOMPARE(qMetaTypeId<Capability>(), capabilityId);
    QCOMPARE((qMetaTypeId<QMap<QString, Capability>>()), mapId);
}

void tst_RegisterFirst::signatures()
{
    QCOMPARE(QtCompat::dbusSignature(capabilityId), "(si)");
    QCOMPARE(QtCompat::dbusSignature(mapId), "a{s(si)}");
}

// The type's first use is a variant, not the registration call.
class tst_UseFirst : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstUseAssignsTheId();
    void registrationKeepsTheId();
};

void tst_UseFirst::initTestCase()
{
    QCOMPARE(QtCompat::typeId("Capability"), 0);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), 0);
}

void tst_UseFirst::firstUseAssignsTheId()
{
    Capability c;
    c.setName(QStringLiteral("camera"));
    const QVariant v = QVariant::fromValue(c);
    const int id = QtCompat::typeId("Capability");
    QVERIFY(id >= QMetaType::User);
    QCOMPARE(v.userType(), id);
    QCOMPARE(qMetaTypeId<Capability>(), id);
    // Using the value type does not register the map.
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"), 0);
    // Nor does it make the type known to Qt D-Bus.
    QCOMPARE(QtCompat::dbusSignature(id), static_cast<const char *>(nullptr));
}

void tst_UseFirst::registrationKeepsTheId()
{
    const int id = QtCompat::typeId("Capability");
    registerDBusCapability();
    QCOMPARE(QtCompat::typeId("Capability"), id);
    QCOMPARE(qMetaTypeId<Capability>(), id);
    QCOMPARE(QtCompat::typeId("QMap<QString,Capability>"),
             (qMetaTypeId<QMap<QString, Capability>>()));
    QCOMPARE(QtCompat::dbusSignature(id), "(si)");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--use-first" picks the second scenario; the rest goes to QtTest.
    if (argc > 1 && std::strcmp(argv[1], "--use-first") == 0) {
        argv[1] = argv[0];
        tst_UseFirst test;
        return QTest::qExec(&test, argc - 1, argv + 1);
    }
    tst_RegisterFirst test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
