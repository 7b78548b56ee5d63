// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "replycredit.h"

#include <QtTest>

namespace {

constexpr qint64 refusal = 300;
constexpr qint64 MiB = 1024 * 1024;

QString connection(int n)
{
    return QStringLiteral(":1.%1").arg(n);
}

// A caller that asks @p calls times for a reply of @p replyBytes and never
// reads: what it was sent, replies and refusals. Its Pings are never
// answered.
qint64 sentToNonReader(ReplyCredit &credit, const QString &name, uid_t uid, qint64 replyBytes,
                       int calls, int *replies = nullptr)
{
    qint64 sent = 0;
    for (int i = 0; i < calls; ++i) {
        switch (credit.spend(name, uid, replyBytes, refusal)) {
        case ReplyCredit::Send:
            sent += replyBytes;
            if (replies)
                ++*replies;
            break;
        case ReplyCredit::Refuse:
            sent += refusal;
            break;
        case ReplyCredit::Wait: // for an answer that never comes
        case ReplyCredit::Drop:
            break;
        }
        credit.duePings(uid);
    }
    return sent;
}

} // namespace

class ReplyCreditTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nonReaderGetsItsCreditThenNothing_data();
    void nonReaderGetsItsCreditThenNothing();
    void readerThatAnswersIsNeverHeld_data();
    void readerThatAnswersIsNeverHeld();
    void oneUsersBigReplyNeverRefusesAnothers_data();
    void oneUsersBigReplyNeverRefusesAnothers();
    void allUsersTogetherStayBelowTheBusLimit();
    void pingsInFlightAreBoundedPerUser();
    void pingsInFlightAreBoundedForAll();
    void manySmallConnectionsArePingedToo();
    void aPingWithoutProofConfirmsNothing();
    void aReaderWhoseAnswerWasLostIsPingedAgain();
    void lapsesAreBoundedForAConnectionThatStoppedReading();
    void leavingGivesEverythingBack();
    void repliesBeforeTheCallerWasKnownBecomeItsUsers();
    void changesOfANonReaderAreRefusedInTime();
};

void ReplyCreditTest::nonReaderGetsItsCreditThenNothing_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<qint64>("replyBytes");
    QTest::addColumn<int>("connections");
    // No one is apart: not root, not the registry's own uid, which every
    // caller on a session bus is.
    QTest::newRow("root, GetAll of 78 kB") << 0u << qint64(78000) << 1;
    QTest::newRow("a user, Get of 450 bytes") << 1000u << qint64(450) << 1;
    QTest::newRow("a user, 200 connections") << 1000u << qint64(78000) << 200;
    QTest::newRow("a user, GetAll of 16 MiB") << 1000u << qint64(16 * MiB) << 8;
}

// However long it goes on: 200,000 calls hold no more than the first few,
// which come within the first of their 200 rounds.
void ReplyCreditTest::nonReaderGetsItsCreditThenNothing()
{
    QFETCH(uint, uid);
    QFETCH(qint64, replyBytes);
    QFETCH(int, connections);
    ReplyCredit credit;
    qint64 sent = 0;
    int replies = 0;
    for (int round = 0; round < 200; ++round) {
        for (int c = 0; c < connections; ++c)
            sent += sentToNonReader(credit, connection(c), uid, replyBytes,
                                    qMax(1, 1000 / connections), &replies);
        if (round == 0)
            QVERIFY(replies > 0);
        // The credit, one reply beyond it, and the Busy refusals, which one
        // connection may have whatever its user's others took.
        QVERIFY2(credit.unconfirmed(uid) <=
                     ReplyCredit::creditBytes +
                         (replyBytes > ReplyCredit::creditBytes ? replyBytes : 0) +
                         ReplyCredit::refusalCreditBytes +
                         connections * ReplyCredit::connectionRefusalBytes,
                 qPrintable(QString::number(credit.unconfirmed(uid))));
    }
    QCOMPARE(sent, credit.unconfirmed(uid));
    QVERIFY(credit.pingsInFlight(uid) <= ReplyCredit::maxPingsPerUser);
}

void ReplyCreditTest::readerThatAnswersIsNeverHeld_data()
{
    QTest::addColumn<qint64>("replyBytes");
    QTest::newRow("GetAll of 78 kB") << qint64(78000);
    QTest::newRow("Get of 450 bytes") << qint64(450);
    QTest::newRow("GetAll of 16 MiB") << qint64(16 * MiB);
}

// A reader answers every Ping once it has read what came before; a call may
// come before the answer to the last Ping.
void ReplyCreditTest::readerThatAnswersIsNeverHeld()
{
    QFETCH(qint64, replyBytes);
    ReplyCredit credit;
    const uid_t uid = 1000;
    QStringList unanswered;
    qint64 sent = 0;
    for (int i = 0; i < 5000; ++i) {
        ReplyCredit::Verdict verdict = credit.spend(connection(1), uid, replyBytes, refusal);
        if (verdict == ReplyCredit::Wait) {
            // The reply waits for the answer, which the reader sends once it
            // has read what came before.
            for (const QString &name : unanswered)
                credit.answered(name);
            unanswered.clear();
            credit.stopWaiting(connection(1));
            verdict = credit.spend(connection(1), uid, replyBytes, refusal);
        }
        QCOMPARE(verdict, ReplyCredit::Send);
        sent += replyBytes;
        for (const QString &name : unanswered)
            credit.answered(name);
        unanswered = credit.duePings(uid);
    }
    QVERIFY(sent >= 5000 * replyBytes);
    QVERIFY(credit.unconfirmed(uid) <= qMax(replyBytes, ReplyCredit::pingBytes) * 2);
}

void ReplyCreditTest::oneUsersBigReplyNeverRefusesAnothers_data()
{
    QTest::addColumn<int>("users");
    QTest::newRow("one user") << 1;
    QTest::newRow("two users taking turns") << 2;
    QTest::newRow("three users") << 3;
}

// A GetAll of a full registry goes to each of a few users that never read,
// and another user's still goes out: their debts are theirs alone.
void ReplyCreditTest::oneUsersBigReplyNeverRefusesAnothers()
{
    QFETCH(int, users);
    ReplyCredit credit;
    const qint64 full = RegistryLimits::maxStateBytes + 400;
    for (int round = 0; round < 10; ++round) {
        for (int u = 0; u < users; ++u)
            sentToNonReader(credit, connection(u), 2000 + u, full, 3);
    }
    ReplyCredit::Bound bound = ReplyCredit::AllUsers;
    QCOMPARE(credit.spend(connection(99), 1000, full, refusal, &bound), ReplyCredit::Send);
    QCOMPARE(credit.spend(connection(100), 1001, 450, refusal), ReplyCredit::Send);
    // The non-readers' own refusals name their own user's credit.
    QCOMPARE(credit.spend(connection(0), 2000, full, refusal, &bound), ReplyCredit::Refuse);
    QCOMPARE(bound, ReplyCredit::UserCredit);
}

// Many users that never read, each with a full GetAll: big replies stop at
// their share of what the daemon holds, a Get still goes out, and all of it
// stays below what makes the daemon stop reading from the registry.
void ReplyCreditTest::allUsersTogetherStayBelowTheBusLimit()
{
    ReplyCredit credit;
    const qint64 full = RegistryLimits::maxStateBytes + 400;
    for (int u = 0; u < 50; ++u)
        sentToNonReader(credit, connection(u), 2000 + u, full, 5);
    QVERIFY(credit.unconfirmed() <= ReplyCredit::maxUnconfirmedBigBytes + 50 * 5 * refusal);
    ReplyCredit::Bound bound = ReplyCredit::UserCredit;
    QCOMPARE(credit.spend(connection(99), 1000, full, refusal, &bound), ReplyCredit::Refuse);
    QCOMPARE(bound, ReplyCredit::AllUsers);
    QCOMPARE(credit.spend(connection(99), 1000, 450, refusal), ReplyCredit::Send);
    for (int u = 0; u < 1000; ++u)
        sentToNonReader(credit, connection(1000 + u), 5000 + u, 60000, 50);
    QVERIFY(credit.unconfirmed() <= ReplyCredit::maxUnconfirmedBytes);
    QVERIFY(credit.unconfirmed() <= ReplyCredit::busQueueBytes * 3 / 4);
    QVERIFY(credit.pingsInFlight() <= ReplyCredit::maxPings);
}

// One user with 200 silent connections holds at most its share of Pings,
// and another user's reader is still pinged, and still served.
void ReplyCreditTest::pingsInFlightAreBoundedPerUser()
{
    ReplyCredit credit;
    for (int c = 0; c < 200; ++c)
        sentToNonReader(credit, connection(c), 2000, 78000, 20);
    QCOMPARE(credit.pingsInFlight(2000), ReplyCredit::maxPingsPerUser);
    qint64 read = 0;
    QStringList unanswered;
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(credit.spend(connection(999), 1000, 78000, refusal), ReplyCredit::Send);
        read += 78000;
        for (const QString &name : unanswered)
            credit.answered(name);
        unanswered = credit.duePings(1000);
    }
    QCOMPARE(read, qint64(1000) * 78000);
    QCOMPARE(credit.pingsInFlight(2000), ReplyCredit::maxPingsPerUser);
}

// Past the Pings that all may have in flight, a user waits for one to be
// free, and gets it first when it is.
void ReplyCreditTest::pingsInFlightAreBoundedForAll()
{
    ReplyCredit credit;
    const int silent = ReplyCredit::maxPings / ReplyCredit::maxPingsPerUser;
    for (int u = 0; u < silent; ++u) {
        for (int c = 0; c < ReplyCredit::maxPingsPerUser; ++c)
            sentToNonReader(credit, connection(u * 100 + c), 2000 + u, 78000, 1);
    }
    QCOMPARE(credit.pingsInFlight(), ReplyCredit::maxPings);
    QCOMPARE(credit.spend(connection(9999), 1000, 78000, refusal), ReplyCredit::Send);
    QVERIFY(credit.duePings(1000).isEmpty());
    credit.left(connection(0));
    QCOMPARE(credit.duePings(3000), QStringList() << connection(9999));
    credit.answered(connection(9999));
    QCOMPARE(credit.unconfirmed(1000), qint64(0));
}

// A user whose connections each have too little to be pinged on its own,
// but all of them together half its credit: they are pinged as well, so an
// honest user with many connections is not held.
void ReplyCreditTest::manySmallConnectionsArePingedToo()
{
    ReplyCredit credit;
    const qint64 small = ReplyCredit::pingBytes / 4;
    for (int c = 0; c < 400; ++c) {
        QVERIFY(credit.spend(connection(c), 1000, small, refusal) != ReplyCredit::Drop);
        for (const QString &name : credit.duePings(1000))
            credit.answered(name);
    }
    QVERIFY2(credit.unconfirmed(1000) <= ReplyCredit::creditBytes,
             qPrintable(QString::number(credit.unconfirmed(1000))));
    QCOMPARE(credit.spend(connection(401), 1000, small, refusal), ReplyCredit::Send);
}

// An error from the bus, not from the caller, shows nothing: the caller is
// not pinged again, and what it holds stays counted.
void ReplyCreditTest::aPingWithoutProofConfirmsNothing()
{
    ReplyCredit credit;
    credit.spend(connection(1), 1000, 100000, refusal);
    QCOMPARE(credit.duePings(1000), QStringList() << connection(1));
    credit.unanswered(connection(1));
    QCOMPARE(credit.unconfirmed(1000), qint64(100000));
    QCOMPARE(credit.pingsInFlight(1000), 0);
    credit.spend(connection(1), 1000, 100000, refusal);
    QVERIFY(credit.duePings(1000).isEmpty());
    // Replies after a Ping are not confirmed by its answer.
    credit.spend(connection(2), 1000, 100000, refusal);
    QCOMPARE(credit.duePings(1000), QStringList() << connection(2));
    credit.spend(connection(2), 1000, 50000, refusal);
    credit.answered(connection(2));
    QCOMPARE(credit.unconfirmed(1000), qint64(250000));
}

// The bus daemon drops a caller's answer while the registry's queue in it is
// full: a caller that has answered before, and whose Ping then goes
// unanswered for its time, is pinged again, for longer, and its next answer
// gives its credit back. A connection that never answered keeps one Ping
// with no time limit, as before.
void ReplyCreditTest::aReaderWhoseAnswerWasLostIsPingedAgain()
{
    ReplyCredit credit;
    const QString reader = connection(1);
    QCOMPARE(credit.spend(reader, 0, 100000, refusal), ReplyCredit::Send);
    QCOMPARE(credit.duePings(0), QStringList() << reader);
    QCOMPARE(credit.pingTimeoutMs(reader), -1);
    credit.answered(reader);
    QCOMPARE(credit.unconfirmed(0), qint64(0));

    // Past the credit, and its answer lost.
    while (credit.spend(reader, 0, 100000, refusal) == ReplyCredit::Send)
        credit.duePings(0);
    QCOMPARE(credit.pingsInFlight(0), 1);
    QCOMPARE(credit.pingTimeoutMs(reader), ReplyCredit::pingLapseMs);
    const qint64 held = credit.unconfirmed(0);
    credit.lapsed(reader);
    QCOMPARE(credit.unconfirmed(0), held);
    QCOMPARE(credit.pingsInFlight(0), 0);
    QCOMPARE(credit.lapsedPings(), 1);

    // Pinged again, for twice as long; this answer comes.
    QCOMPARE(credit.spend(reader, 0, 100000, refusal), ReplyCredit::Refuse);
    QCOMPARE(credit.duePings(0), QStringList() << reader);
    QCOMPARE(credit.pingTimeoutMs(reader), 2 * ReplyCredit::pingLapseMs);
    credit.answered(reader);
    QCOMPARE(credit.unconfirmed(0), qint64(0));
    QCOMPARE(credit.lapsedPings(), 0);
    QCOMPARE(credit.spend(reader, 0, 100000, refusal), ReplyCredit::Send);

    // One that never answered: its Ping waits for good, and it keeps one.
    const QString silent = connection(2);
    credit.spend(silent, 1000, 100000, refusal);
    QCOMPARE(credit.duePings(1000), QStringList() << silent);
    QCOMPARE(credit.pingTimeoutMs(silent), -1);
}

// A connection that answered once and then stopped reading: every lapsed
// Ping may still wait in the daemon, so it gets a few, for ever longer, and
// then one Ping that waits for good; its user and all users have a bounded
// number of lapsed Pings.
void ReplyCreditTest::lapsesAreBoundedForAConnectionThatStoppedReading()
{
    ReplyCredit credit;
    const int connections = 2 * ReplyCredit::maxLapsedPings;
    for (int c = 0; c < connections; ++c) {
        const uid_t uid = uid_t(1000 + c / 2);
        const QString name = connection(c);
        credit.spend(name, uid, 100000, refusal);
        credit.duePings(uid);
        credit.answered(name);
        int lapses = 0;
        for (int call = 0; call < 1000; ++call) {
            credit.spend(name, uid, 100000, refusal);
            if (credit.duePings(uid).contains(name)) {
                if (credit.pingTimeoutMs(name) < 0)
                    break;
                QCOMPARE(credit.pingTimeoutMs(name), ReplyCredit::pingLapseMs << lapses);
                credit.lapsed(name);
                ++lapses;
            }
        }
        QVERIFY(lapses <= ReplyCredit::maxLapsesPerConnection);
        QVERIFY(credit.lapsedPings() <= ReplyCredit::maxLapsedPings);
        QVERIFY(credit.pingsInFlight(uid) <= ReplyCredit::maxPingsPerUser);
    }
    QCOMPARE(credit.lapsedPings(), ReplyCredit::maxLapsedPings);
    for (int c = 0; c < connections; ++c)
        credit.left(connection(c));
    QCOMPARE(credit.lapsedPings(), 0);
    QCOMPARE(credit.pingsInFlight(), 0);
}

void ReplyCreditTest::leavingGivesEverythingBack()
{
    ReplyCredit credit;
    sentToNonReader(credit, connection(1), 1000, 78000, 100);
    QVERIFY(credit.spend(connection(2), 1000, 78000, refusal) != ReplyCredit::Send);
    credit.left(connection(1));
    credit.left(connection(2));
    QCOMPARE(credit.unconfirmed(1000), qint64(0));
    QCOMPARE(credit.unconfirmed(), qint64(0));
    QCOMPARE(credit.pingsInFlight(), 0);
    QCOMPARE(credit.connections(), 0);
    QCOMPARE(credit.spend(connection(3), 1000, 78000, refusal), ReplyCredit::Send);
}

void ReplyCreditTest::repliesBeforeTheCallerWasKnownBecomeItsUsers()
{
    ReplyCredit credit;
    const uid_t nobody = uid_t(-1);
    credit.spend(connection(1), nobody, 1000, refusal);
    credit.spend(connection(1), 1000, 2000, refusal);
    QCOMPARE(credit.unconfirmed(nobody), qint64(0));
    QCOMPARE(credit.unconfirmed(1000), qint64(3000));
    QCOMPARE(credit.unconfirmed(), qint64(3000));
}

// The outcome of a change goes out whatever the credit, so changes are
// refused before they are taken once the user is past it: a writer that
// never reads holds no more than its credit beyond what its Pings cover.
void ReplyCreditTest::changesOfANonReaderAreRefusedInTime()
{
    ReplyCredit credit;
    const uid_t uid = 1000;
    int taken = 0;
    for (int i = 0; i < 100000; ++i) {
        if (credit.overCredit(uid))
            continue;
        credit.spendAnyway(connection(1), uid, 100);
        credit.duePings(uid);
        ++taken;
    }
    QVERIFY(taken > 0);
    QVERIFY2(credit.unconfirmed(uid) <= 2 * ReplyCredit::creditBytes + 100,
             qPrintable(QString::number(credit.unconfirmed(uid))));
    // A reader's Ping answered in time: it is not refused.
    ReplyCredit reader;
    for (int i = 0; i < 100000; ++i) {
        QVERIFY(!reader.overCredit(uid));
        reader.spendAnyway(connection(2), uid, 100);
        for (const QString &name : reader.duePings(uid))
            reader.answered(name);
    }
}

QTEST_GUILESS_MAIN(ReplyCreditTest)
#include "tst_replycredit.moc"
