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
#include <QDataStream>
#include <QDebug>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTest>

#include <cstring>

namespace {

// Two equal capabilities whose names share no data: Qt 5 compares a type
// without registered comparators by its bytes, which tells them apart.
Capability camera()
{
    Capability c;
    c.setName(QString::fromLatin1("camera"));
    c.setState(Capability::UNAVAILABLE);
    return c;
}

QString debugText(const QVariant &variant)
{
    QString text;
    QDebug(&text).nospace() << variant;
    return text;
}

// Registration must print nothing: every warning is kept for the checks.
QMutex warningsMutex;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void recordWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&warningsMutex);
        warnings << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList takeWarnings()
{
    QMutexLocker lock(&warningsMutex);
    QStringList seen;
    seen.swap(warnings);
    return seen;
}

} // namespace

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
    void variantsBeforeRegistration();
    void registrationKeepsTheId();
    void variantsAfterRegistration();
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

void tst_UseFirst::variantsBeforeRegistration()
{
    const QVariant a = QVariant::fromValue(camera());
    const QVariant b = QVariant::fromValue(camera());
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 knows the operators only once registerDBusCapability() has run.
    QVERIFY(a != b);
    QCOMPARE(debugText(a), QStringLiteral("QVariant(Capability, )"));
#else
    // Qt 6 takes them from the header's declarations.
    QVERIFY(a == b);
    QCOMPARE(debugText(a),
             QStringLiteral("QVariant(Capability, Capability(\"camera\", UNAVAILABLE))"));
#endif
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

void tst_UseFirst::variantsAfterRegistration()
{
    previousHandler = qInstallMessageHandler(recordWarning);
    registerDBusCapability();
    const QVariant a = QVariant::fromValue(camera());
    const QVariant b = QVariant::fromValue(camera());
    QVERIFY(a == b);
    QCOMPARE(debugText(a),
             QStringLiteral("QVariant(Capability, Capability(\"camera\", UNAVAILABLE))"));
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << a;
    }
    QDataStream in(bytes);
    QVariant read;
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(read == a);
    qInstallMessageHandler(previousHandler);
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1String("\n"))));
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

// Qt 5 keeps one set of comparators, one debug operator and one pair of
// data stream functions per type. A program that registered its own before
// keeps them: the data stream form of its variants above all, which its
// files may hold. Qt 6 takes the operators from the header alone.
class tst_OwnOperatorsFirst : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registrationKeepsThem();
};

// The program's own form of a capability in a variant: the name alone.
void saveOwn(QDataStream &stream, const void *data)
{
    stream << static_cast<const Capability *>(data)->getName();
}

void loadOwn(QDataStream &stream, void *data)
{
    QString name;
    stream >> name;
    static_cast<Capability *>(data)->setName(name);
}

bool operator<(const Capability &lhs, const Capability &rhs)
{
    return lhs.getState() < rhs.getState();
}

void tst_OwnOperatorsFirst::initTestCase()
{
    QCOMPARE(QtCompat::typeId("Capability"), 0);
    previousHandler = qInstallMessageHandler(recordWarning);
}

void tst_OwnOperatorsFirst::registrationKeepsThem()
{
    const int id = qRegisterMetaType<Capability>("Capability");
    QVERIFY(QMetaType::registerComparators<Capability>());
    QVERIFY(QMetaType::registerDebugStreamOperator<Capability>());
    QMetaType::registerStreamOperators(id, saveOwn, loadOwn);
    registerDBusCapability();
    registerDBusCapability();

    const Capability saved = camera();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        QVERIFY(QMetaType::save(out, id, &saved));
    }
    QByteArray own;
    {
        QDataStream out(&own, QIODevice::WriteOnly);
        out << QString::fromLatin1("camera");
    }
    QCOMPARE(bytes.toHex(), own.toHex());
    QVERIFY(QVariant::fromValue(camera()) == QVariant::fromValue(camera()));
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1String("\n"))));
}

#endif

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--use-first" picks the second scenario, "--own-operators" the
    // third; the rest goes to QtTest.
    if (argc > 1 && std::strcmp(argv[1], "--use-first") == 0) {
        argv[1] = argv[0];
        tst_UseFirst test;
        return QTest::qExec(&test, argc - 1, argv + 1);
    }
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (argc > 1 && std::strcmp(argv[1], "--own-operators") == 0) {
        argv[1] = argv[0];
        tst_OwnOperatorsFirst test;
        return QTest::qExec(&test, argc - 1, argv + 1);
    }
#endif
    tst_RegisterFirst test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
