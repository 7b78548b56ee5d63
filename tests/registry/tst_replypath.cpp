// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The one way out without a bus: the lookups, the sending and the Pings
// are the test's.
#include "backpressure.h"
#include "callers.h"
#include "replypath.h"

#include "../../common/registrynames.h"

#include <QtTest>

namespace {

QDBusMessage callFrom(const QString &sender, const QString &member = QStringLiteral("Get"))
{
    return QDBusMessage::createMethodCall(sender, QStringLiteral("/registry"),
                                          QString::fromLatin1(RegistryNames::interfaceName),
                                          member);
}

Credentials known(uid_t uid)
{
    Credentials credentials;
    credentials.outcome = Credentials::Known;
    credentials.caller.uid = uid;
    return credentials;
}

// Everything around the path: what it sent, released and pinged, and the
// bus's answers about callers, given when the test says.
struct Rig
{
    Callers callers;
    BackPressure backPressure;
    ReplyPath path{&callers, &backPressure};
    QList<QDBusMessage> sent;
    int released = 0;
    QMap<QString, Callers::Then> lookups;
    int asked = 0;
    QList<QPair<QString, std::function<void(PeerPing::Outcome, const QString &)>>> pings;
    QList<int> pingTimeouts;

    Rig()
    {
        callers.setLookUp([this](const QString &sender, const Callers::Then &done) {
            ++asked;
            lookups.insert(sender, done);
        });
        path.setSend([this](const QDBusMessage &message) {
            sent.append(message);
            return true;
        });
        path.setRelease([this](const QDBusMessage &) { ++released; });
        path.setReplyRequired([](const QDBusMessage &) { return true; });
        path.setPing([this](const QString &connection, int timeoutMs,
                            std::function<void(PeerPing::Outcome, const QString &)> done) {
            pings.append(qMakePair(connection, done));
            pingTimeouts.append(timeoutMs);
        });
        path.count();
    }
    void answer(const QString &sender, const Credentials &credentials)
    {
        lookups.take(sender)(credentials);
    }
    void reply(const QString &sender, qint64 bytes)
    {
        const QDBusMessage call = callFrom(sender);
        path.answer(call, call.createReply(QString(int(bytes), QLatin1Char('n'))), bytes);
    }
    int busy() const
    {
        int count = 0;
        for (const QDBusMessage &message : sent)
            count += message.errorName() == QLatin1String(RegistryNames::busyError);
        return count;
    }
};

} // namespace

class ReplyPathTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void repliesWaitForTheCallerInOrder();
    void aCallerThatLeftGetsNothing();
    void anUnansweredQuestionIsBusy();
    void aNonReaderIsHeldAndToldOfItsOwnUser();
    void anAnswerToThePingLetsTheReplyThatWaitedGo();
    void outcomesGoOutWhateverTheCredit();
};

void ReplyPathTest::repliesWaitForTheCallerInOrder()
{
    Rig rig;
    const QString caller = QStringLiteral(":1.5");
    rig.reply(caller, 10);
    rig.reply(caller, 20);
    QCOMPARE(rig.asked, 1);
    QVERIFY(rig.sent.isEmpty());
    QVERIFY(rig.path.holdsCalls());
    rig.answer(caller, known(1000));
    QCOMPARE(rig.sent.size(), 2);
    QCOMPARE(rig.sent.at(0).arguments().first().toString().size(), 10);
    QCOMPARE(rig.sent.at(1).arguments().first().toString().size(), 20);
    QCOMPARE(rig.released, 2);
    QVERIFY(!rig.path.holdsCalls());
    // Known from now on: at once, and not asked again.
    rig.reply(caller, 30);
    QCOMPARE(rig.sent.size(), 3);
    QCOMPARE(rig.asked, 1);
}

void ReplyPathTest::aCallerThatLeftGetsNothing()
{
    Rig rig;
    rig.reply(QStringLiteral(":1.5"), 10);
    Credentials gone;
    gone.outcome = Credentials::Gone;
    rig.answer(QStringLiteral(":1.5"), gone);
    QVERIFY(rig.sent.isEmpty());
    QCOMPARE(rig.released, 1);
}

void ReplyPathTest::anUnansweredQuestionIsBusy()
{
    Rig rig;
    rig.reply(QStringLiteral(":1.5"), 10);
    Credentials none;
    none.outcome = Credentials::NoAnswer;
    none.error = QStringLiteral("timed out");
    rig.answer(QStringLiteral(":1.5"), none);
    QCOMPARE(rig.busy(), 1);
    QVERIFY(rig.sent.first().errorMessage().contains(QLatin1String("timed out")));
    QCOMPARE(rig.released, 1);
}

// Past its credit a caller gets Busy, which names its own user's bytes, and
// then nothing; another user is served meanwhile. Every call is released.
void ReplyPathTest::aNonReaderIsHeldAndToldOfItsOwnUser()
{
    Rig rig;
    const QString attacker = QStringLiteral(":1.5");
    const QString other = QStringLiteral(":1.6");
    rig.reply(attacker, 1);
    rig.answer(attacker, known(2000));
    rig.reply(other, 1);
    rig.answer(other, known(1000));
    for (int i = 0; i < 2000; ++i)
        rig.reply(attacker, 50000);
    QVERIFY(!rig.pings.isEmpty());
    QCOMPARE(rig.pings.first().first, attacker);
    QVERIFY(rig.busy() > 0);
    for (const QDBusMessage &message : rig.sent) {
        if (message.type() == QDBusMessage::ErrorMessage)
            QVERIFY2(message.errorMessage().contains(QLatin1String("this caller's user")),
                     qPrintable(message.errorMessage()));
    }
    const int sentToAttacker = rig.sent.size();
    QVERIFY(sentToAttacker < 200);
    rig.reply(other, 50000);
    QCOMPARE(rig.sent.size(), sentToAttacker + 1);
    QCOMPARE(rig.sent.last().type(), QDBusMessage::ReplyMessage);
    // One reply waits for the answer to the attacker's Ping, which does not
    // come: it is refused after a moment.
    QTRY_COMPARE_WITH_TIMEOUT(rig.released, 2003, 3 * ReplyCredit::maxWaitMs);
    QVERIFY(!rig.path.holdsCalls());
    QVERIFY(rig.path.credit().unconfirmed(2000) <=
            ReplyCredit::creditBytes + ReplyCredit::refusalCreditBytes + 2 * 50000);
}

void ReplyPathTest::anAnswerToThePingLetsTheReplyThatWaitedGo()
{
    Rig rig;
    const QString caller = QStringLiteral(":1.5");
    rig.reply(caller, 1);
    rig.answer(caller, known(1000));
    rig.reply(caller, 2 * ReplyCredit::creditBytes);
    QCOMPARE(rig.pings.size(), 1);
    const int before = rig.sent.size();
    // Past the credit by what the Ping would confirm: it waits, and goes
    // once the caller answers.
    rig.reply(caller, ReplyCredit::creditBytes / 2);
    QCOMPARE(rig.sent.size(), before);
    QVERIFY(rig.path.holdsCalls());
    rig.pings.first().second(PeerPing::Proof, QString());
    QCOMPARE(rig.sent.size(), before + 1);
    QCOMPARE(rig.sent.last().type(), QDBusMessage::ReplyMessage);
    QVERIFY(!rig.path.holdsCalls());
    QCOMPARE(rig.released, 3);
}

// A change's outcome goes out whatever the credit; a caller that never reads
// is refused further changes before they are taken, once its outcomes pass
// the credit beyond what its Pings would confirm.
void ReplyPathTest::outcomesGoOutWhateverTheCredit()
{
    Rig rig;
    const QString caller = QStringLiteral(":1.5");
    rig.reply(caller, 1);
    rig.answer(caller, known(1000));
    for (int i = 0; i < 100; ++i)
        rig.reply(caller, 50000);
    const QDBusMessage set = callFrom(caller, QStringLiteral("Set"));
    int taken = 0;
    while (rig.path.refusal(set, 1000).isEmpty() && taken < 1000000) {
        const int before = rig.sent.size();
        rig.path.answerOutcome(set, set.createReply());
        QCOMPARE(rig.sent.size(), before + 1);
        QCOMPARE(rig.sent.last().type(), QDBusMessage::ReplyMessage);
        ++taken;
    }
    QVERIFY2(taken < 1000000, "a caller that never reads was never refused a change");
    QCOMPARE(rig.path.refusal(set, 1000).error, QString::fromLatin1(RegistryNames::busyError));
    QVERIFY(rig.path.credit().unconfirmed(1000) <= 3 * ReplyCredit::creditBytes);
}

QTEST_GUILESS_MAIN(ReplyPathTest)
#include "tst_replypath.moc"
