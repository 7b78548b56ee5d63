// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "writeraccess.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QtTest>

Q_DECLARE_METATYPE(Caller)

namespace {

const uid_t registryUid = 990;
const gid_t writersGid = 995;

// A reply of the bus daemon to GetConnectionCredentials.
QDBusMessage credentialsReply(const QVariantMap &credentials)
{
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    return query.createReply(QVariant::fromValue(credentials));
}

} // namespace

class WriterAccessTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void policy_data();
    void policy();
    void read_data();
    void read();
};

void WriterAccessTest::policy_data()
{
    QTest::addColumn<bool>("hasGroup");
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<QString>("refusal");

    const QString withGroup =
        QStringLiteral("only root, uid 990 and the group capability-writers may");
    QTest::newRow("root") << true << Caller{0, {}} << QString();
    QTest::newRow("root, no group") << false << Caller{0, {}} << QString();
    QTest::newRow("the registry's uid") << true << Caller{registryUid, {}} << QString();
    QTest::newRow("a member") << true << Caller{1000, {100, writersGid}} << QString();
    QTest::newRow("a member, no writers group")
        << false << Caller{1000, {writersGid}}
        << QStringLiteral("uid 1000 may not change the registry: only root, uid 990 may");
    QTest::newRow("not a member") << true << Caller{1000, {100, 1000}}
                                  << QStringLiteral("uid 1000 may not change the registry: ") +
                                         withGroup;
    // The bus sends no groups where it cannot tell them.
    QTest::newRow("no groups known")
        << true << Caller{1000, {}}
        << QStringLiteral("uid 1000 may not change the registry: ") + withGroup;
    QTest::newRow("the group's gid as a uid")
        << true << Caller{writersGid, {}}
        << QStringLiteral("uid 995 may not change the registry: ") + withGroup;
}

void WriterAccessTest::policy()
{
    QFETCH(bool, hasGroup);
    QFETCH(Caller, caller);
    QFETCH(QString, refusal);
    const WriterPolicy policy =
        hasGroup ? WriterPolicy(registryUid, writersGid, QStringLiteral("capability-writers"))
                 : WriterPolicy(registryUid);
    QCOMPARE(policy.refusal(caller), refusal);
}

void WriterAccessTest::read_data()
{
    QTest::addColumn<QDBusMessage>("reply");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QList<uint>>("groups");
    QTest::addColumn<QString>("error");

    const QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    QVariantMap full;
    full.insert(QStringLiteral("UnixUserID"), QVariant::fromValue(uint(1000)));
    full.insert(QStringLiteral("UnixGroupIDs"),
                QVariant::fromValue(QList<uint>() << 1000 << writersGid));
    full.insert(QStringLiteral("ProcessID"), QVariant::fromValue(uint(4242)));
    QVariantMap uidOnly;
    uidOnly.insert(QStringLiteral("UnixUserID"), QVariant::fromValue(uint(0)));
    QVariantMap noUid;
    noUid.insert(QStringLiteral("ProcessID"), QVariant::fromValue(uint(4242)));

    QTest::newRow("uid and groups") << credentialsReply(full) << int(Credentials::Known) << 1000u
                                    << (QList<uint>() << 1000 << writersGid) << QString();
    QTest::newRow("uid only") << credentialsReply(uidOnly) << int(Credentials::Known) << 0u
                              << QList<uint>() << QString();
    QTest::newRow("no uid") << credentialsReply(noUid) << int(Credentials::Unknown) << uint(-1)
                            << QList<uint>()
                            << QStringLiteral("the bus does not know the caller's uid");
    QTest::newRow("the caller is gone")
        << query.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
                                  QStringLiteral("Could not get credentials of unknown name"))
        << int(Credentials::Gone) << uint(-1) << QList<uint>()
        << QStringLiteral("Could not get credentials of unknown name");
    QTest::newRow("an empty reply") << query.createReply() << int(Credentials::Unknown) << uint(-1)
                                    << QList<uint>() << QStringLiteral("no answer from the bus");
}

void WriterAccessTest::read()
{
    QFETCH(QDBusMessage, reply);
    QFETCH(int, outcome);
    QFETCH(uint, uid);
    QFETCH(QList<uint>, groups);
    QFETCH(QString, error);
    const Credentials credentials = CallerCredentials::read(reply);
    QCOMPARE(int(credentials.outcome), outcome);
    QCOMPARE(uint(credentials.caller.uid), uid);
    QCOMPARE(credentials.caller.groups, groups);
    QCOMPARE(credentials.error, error);
}

QTEST_GUILESS_MAIN(WriterAccessTest)
#include "tst_writeraccess.moc"
