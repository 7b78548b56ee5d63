// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "writeraccess.h"

#include "../../common/registrynames.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusServer>
#include <QtTest>

// Checks who may change the registry and how the caller's identity is obtained from the bus.
// policy() feeds ready-made callers to WriterPolicy and compares the refusal text, where empty
// means allowed. read() turns hand-built replies into Credentials, and lookUpOverPeer() makes the
// same query across a real peer connection to a FakeBus, which answers, stays silent or hangs up.
// Both ends of that connection live in this process, so the event loop has to run for either to
// make progress.
Q_DECLARE_METATYPE(Caller)

namespace {

// Both numbers appear literally in the expected refusal texts. They differ, so that a uid mistaken
// for a gid is noticed.
const uid_t registryUid = 990;
const gid_t writersGid = 995;

// A reply of the bus daemon to GetConnectionCredentials.
QDBusMessage credentialsReply(const QVariantMap &credentials)
{
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    // The map is put in as a plain value and never marshalled; the form it has after crossing a
    // connection is met in lookUpOverPeer().
    return query.createReply(QVariant::fromValue(credentials));
}

// The bus daemon's side of a peer connection, as far as the registry asks it:
// GetConnectionCredentials answered as the test says, or never.
class FakeBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus")
public:
    // Never and Hangs both withhold the reply; Hangs also closes the connection, so the caller
    // learns of it without waiting for its timeout.
    enum Answer { Credentials, Never, Hangs };
    Answer answer = Credentials;
    // Points at the test's own connection object and is set when the peer connects; hangUp() needs
    // it.
    QDBusConnection *connection = nullptr;

public Q_SLOTS:
    QVariantMap GetConnectionCredentials(const QString &)
    {
        QVariantMap credentials;
        if (answer == Credentials) {
            // The D-Bus type of the uid is an unsigned 32-bit integer, so it is stored as uint; a
            // plain 1000 would travel as a signed one.
            credentials.insert(QStringLiteral("UnixUserID"), QVariant::fromValue(uint(1000)));
            return credentials;
        }
        // Tells Qt D-Bus not to send a reply when the slot returns, so the empty map returned
        // below never reaches the caller.
        setDelayedReply(true);
        // Queued, so the connection is closed after this call has been dispatched and not in the
        // middle of it. Being invoked by name, hangUp() has to be a slot.
        if (answer == Hangs)
            QMetaObject::invokeMethod(this, "hangUp", Qt::QueuedConnection);
        return credentials;
    }
    void hangUp() { QDBusConnection::disconnectFromPeer(connection->name()); }
};

} // namespace

class WriterAccessTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void policy_data();
    void policy();
    void credentialsRefusal_data();
    void credentialsRefusal();
    void read_data();
    void read();
    void lookUpOverPeer_data();
    void lookUpOverPeer();
};

void WriterAccessTest::policy_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<bool>("hasGroup");
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<QString>("refusal");

    // The columns hold int, which spares declaring the enum as a meta type; policy() casts it
    // back.
    const int session = WriterPolicy::SessionBus;
    const int system = WriterPolicy::SystemBus;
    // The tail shared by the session bus refusals with a group set. It names the registry's uid,
    // which the system bus texts leave out.
    const QString withGroup =
        QStringLiteral("only root, uid 990 and the group capability-writers may");
    QTest::newRow("root") << session << true << Caller{0, {}} << QString();
    QTest::newRow("root, no group") << session << false << Caller{0, {}} << QString();
    QTest::newRow("root, system bus, no group") << system << false << Caller{0, {}} << QString();
    QTest::newRow("the registry's uid") << session << true << Caller{registryUid, {}} << QString();
    // A service account: the system bus's policy lets it own the name, not
    // change the registry.
    QTest::newRow("the registry's uid, system bus")
        << system << true << Caller{registryUid, {}}
        << QStringLiteral(
               "uid 990 may not change the registry: only root and the group capability-writers "
               "may");
    QTest::newRow("the registry's uid, system bus, no group")
        << system << false << Caller{registryUid, {}}
        << QStringLiteral("uid 990 may not change the registry: only root may");
    // Membership counts for the service account as for anyone else: the uid alone is refused on
    // the system bus, but the group lets it in.
    QTest::newRow("the registry's uid in the group, system bus")
        << system << true << Caller{registryUid, {writersGid}} << QString();
    QTest::newRow("a member") << session << true << Caller{1000, {100, writersGid}} << QString();
    QTest::newRow("a member, system bus")
        << system << true << Caller{1000, {100, writersGid}} << QString();
    // The caller does have gid 995, but no writers group was given to the policy, so there is
    // nothing for it to match.
    QTest::newRow("a member, no writers group")
        << session << false << Caller{1000, {writersGid}}
        << QStringLiteral("uid 1000 may not change the registry: only root, uid 990 may");
    QTest::newRow("not a member") << session << true << Caller{1000, {100, 1000}}
                                  << QStringLiteral("uid 1000 may not change the registry: ") +
                                         withGroup;
    // The bus sends no groups where it cannot tell them.
    QTest::newRow("no groups known")
        << session << true << Caller{1000, {}}
        << QStringLiteral("uid 1000 may not change the registry: ") + withGroup;
    // The uid is 995, the same number as the writers' gid, and must not pass for membership.
    QTest::newRow("the group's gid as a uid")
        << session << true << Caller{writersGid, {}}
        << QStringLiteral("uid 995 may not change the registry: ") + withGroup;
}

void WriterAccessTest::policy()
{
    QFETCH(int, bus);
    QFETCH(bool, hasGroup);
    QFETCH(Caller, caller);
    QFETCH(QString, refusal);
    WriterPolicy policy(WriterPolicy::Bus(bus), registryUid);
    // Skipping this call is how a row without a group is made; the policy then has none to compare
    // with or to name.
    if (hasGroup)
        policy.setWritersGroup(writersGid, QStringLiteral("capability-writers"));
    // The full text is compared, so it must also name exactly those who may make changes.
    QCOMPARE(policy.refusal(caller), refusal);
}

void WriterAccessTest::credentialsRefusal_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text"); // its start
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    QTest::newRow("known, may write") << int(Credentials::Known) << 0u << QString() << QString();
    QTest::newRow("known, may not write") << int(Credentials::Known) << 1000u << denied
                                          << QStringLiteral("uid 1000 may not change the registry");
    QTest::newRow("unknown to the bus")
        << int(Credentials::Unknown) << uint(-1) << denied
        << QStringLiteral("the caller's credentials are unknown, so it may not change the "
                          "registry: why");
    QTest::newRow("gone") << int(Credentials::Gone) << uint(-1) << denied
                          << QStringLiteral("the caller's credentials are unknown");
    QTest::newRow("no answer") << int(Credentials::NoAnswer) << uint(-1)
                               << QString::fromLatin1(RegistryNames::busyError)
                               << QStringLiteral("the bus did not say who the caller is (why); "
                                                 "try again");
}

void WriterAccessTest::credentialsRefusal()
{
    QFETCH(int, outcome);
    QFETCH(uint, uid);
    QFETCH(QString, error);
    QFETCH(QString, text);
    Credentials credentials;
    credentials.outcome = Credentials::Outcome(outcome);
    credentials.caller.uid = uid_t(uid);
    credentials.error = QStringLiteral("why");
    const Refusal refusal = WriterPolicy(WriterPolicy::SystemBus, registryUid).refusal(credentials);
    QCOMPARE(refusal.error, error);
    QVERIFY2(refusal.text.startsWith(text), qPrintable(refusal.text));
}

void WriterAccessTest::read_data()
{
    QTest::addColumn<QDBusMessage>("reply");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QList<uint>>("groups");
    QTest::addColumn<QString>("error");

    // Error replies can only be made from a call, so the rows below share this one.
    const QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    QVariantMap full;
    full.insert(QStringLiteral("UnixUserID"), QVariant::fromValue(uint(1000)));
    full.insert(QStringLiteral("UnixGroupIDs"),
                QVariant::fromValue(QList<uint>() << 1000 << writersGid));
    // A key that the expected result has no place for; its presence must not disturb the reading.
    full.insert(QStringLiteral("ProcessID"), QVariant::fromValue(uint(4242)));
    // Uid 0 is a valid answer. It has to come out as Known and stay distinct from a missing uid,
    // which reads as uint(-1).
    QVariantMap uidOnly;
    uidOnly.insert(QStringLiteral("UnixUserID"), QVariant::fromValue(uint(0)));
    // A well-formed reply without the one entry that matters. Were the uid left at 0 here, an
    // unidentified caller would look like root.
    QVariantMap noUid;
    noUid.insert(QStringLiteral("ProcessID"), QVariant::fromValue(uint(4242)));

    QTest::newRow("uid and groups") << credentialsReply(full) << int(Credentials::Known) << 1000u
                                    << (QList<uint>() << 1000 << writersGid) << QString();
    QTest::newRow("uid only") << credentialsReply(uidOnly) << int(Credentials::Known) << 0u
                              << QList<uint>() << QString();
    QTest::newRow("no uid") << credentialsReply(noUid) << int(Credentials::Unknown) << uint(-1)
                            << QList<uint>()
                            << QStringLiteral("the bus does not know the caller's uid");
    // This error name alone leads to Gone; the error's own message is passed on as the text.
    QTest::newRow("the caller is gone")
        << query.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
                                  QStringLiteral("Could not get credentials of unknown name"))
        << int(Credentials::Gone) << uint(-1) << QList<uint>()
        << QStringLiteral("Could not get credentials of unknown name");
    // A timeout and a lost connection both count as NoAnswer: they say nothing about the caller,
    // unlike a refusal by the bus.
    QTest::newRow("no answer in time")
        << query.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                  QStringLiteral("Did not receive a reply."))
        << int(Credentials::NoAnswer) << uint(-1) << QList<uint>()
        << QStringLiteral("Did not receive a reply.");
    QTest::newRow("the bus lost") << query.createErrorReply(
                                         QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                         QStringLiteral("Not connected to D-Bus server"))
                                  << int(Credentials::NoAnswer) << uint(-1) << QList<uint>()
                                  << QStringLiteral("Not connected to D-Bus server");
    // An invalid message brings no text of its own, so a fixed one is expected.
    QTest::newRow("no message at all") << QDBusMessage() << int(Credentials::NoAnswer) << uint(-1)
                                       << QList<uint>() << QStringLiteral("no answer from the bus");
    QTest::newRow("refused by the bus")
        << query.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                  QStringLiteral("Rejected send message"))
        << int(Credentials::Unknown) << uint(-1) << QList<uint>()
        << QStringLiteral("Rejected send message");
    // Same text as for no message at all, but a different outcome: the bus did reply, only without
    // arguments, so this is Unknown and not NoAnswer.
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
    // Compared as uint, so that the unset uid equals the uint(-1) of the rows.
    QCOMPARE(uint(credentials.caller.uid), uid);
    QCOMPARE(credentials.caller.groups, groups);
    QCOMPARE(credentials.error, error);
}

void WriterAccessTest::lookUpOverPeer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("outcome");
    QTest::newRow("answered") << int(FakeBus::Credentials) << int(Credentials::Known);
    QTest::newRow("not answered in time") << int(FakeBus::Never) << int(Credentials::NoAnswer);
    QTest::newRow("the bus goes away") << int(FakeBus::Hangs) << int(Credentials::NoAnswer);
}

// Across a real connection: what Qt D-Bus and libdbus make of a bus that
// answers, that does not answer in time, and that goes away.
void WriterAccessTest::lookUpOverPeer()
{
    QFETCH(int, answer);
    QFETCH(int, outcome);
    QDBusServer server(QStringLiteral("unix:tmpdir=/tmp"));
    QVERIFY2(server.isConnected(), qPrintable(server.lastError().message()));
    FakeBus bus;
    bus.answer = FakeBus::Answer(answer);
    QDBusConnection busSide{QString()};
    connect(&server, &QDBusServer::newConnection, this, [&](const QDBusConnection &connection) {
        busSide = connection;
        bus.connection = &busSide;
        busSide.registerObject(QStringLiteral("/org/freedesktop/DBus"), &bus,
                               QDBusConnection::ExportAllSlots);
    });
    const QString name = QStringLiteral("registry-side-%1").arg(QTest::currentDataTag());
    QDBusConnection registrySide = QDBusConnection::connectToPeer(server.address(), name);
    QVERIFY2(registrySide.isConnected(), qPrintable(registrySide.lastError().message()));
    QTRY_VERIFY(busSide.isConnected());

    CallerCredentials credentials;
    credentials.setTimeout(300);
    bool done = false;
    Credentials got;
    credentials.lookUp(registrySide, QStringLiteral(":1.7"), [&](const Credentials &result) {
        got = result;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY2(int(got.outcome) == outcome, qPrintable(got.error));
    if (outcome == Credentials::Known)
        QCOMPARE(uint(got.caller.uid), 1000u);
    QDBusConnection::disconnectFromPeer(name);
    if (busSide.isConnected())
        QDBusConnection::disconnectFromPeer(busSide.name());
}

QTEST_GUILESS_MAIN(WriterAccessTest)
#include "tst_writeraccess.moc"
