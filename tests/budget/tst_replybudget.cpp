// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "replybudget.h"

#include <QTest>

namespace {

constexpr uid_t own = 999;
constexpr qint64 minute = ReplyBudget::refillMs;
constexpr qint64 refusal = 300;
constexpr qint64 MiB = 1024 * 1024;

// What a caller that asks every @p everyMs for a reply of @p replyBytes, and
// never reads, has been sent after @p forMs: replies and refusals.
qint64 sentToNonReader(ReplyBudget &budget, uid_t uid, qint64 replyBytes, qint64 everyMs,
                       qint64 forMs, qint64 startMs = 0, int *replies = nullptr)
{
    qint64 sent = 0;
    for (qint64 t = startMs; t < startMs + forMs; t += everyMs) {
        switch (budget.spend(uid, replyBytes, refusal, t)) {
        case ReplyBudget::Send:
            sent += replyBytes;
            if (replies)
                ++*replies;
            break;
        case ReplyBudget::Refuse:
            sent += refusal;
            break;
        case ReplyBudget::Drop:
            break;
        }
    }
    return sent;
}

} // namespace

class ReplyBudgetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void uncountedCallersAreNeverHeld_data();
    void uncountedCallersAreNeverHeld();
    void burstThenRefusalsThenSilence();
    void refillsAtItsRate();
    void usersAreApart();
    void nonReaderGetsNoMoreThanBurstAndRate_data();
    void nonReaderGetsNoMoreThanBurstAndRate();
    void replyBeyondTheBurstWhenWholeOneAtATime();
    void allUsersTogetherStayBelowTheBusLimit();
    void honestReaderNeverComesNear();
    void longSilenceAndClockSteps();
};

void ReplyBudgetTest::uncountedCallersAreNeverHeld_data()
{
    QTest::addColumn<uint>("uid");
    QTest::newRow("root") << 0u;
    QTest::newRow("the registry's own uid") << uint(own);
}

void ReplyBudgetTest::uncountedCallersAreNeverHeld()
{
    QFETCH(uint, uid);
    ReplyBudget budget(own);
    QVERIFY(!budget.counts(uid));
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(budget.spend(uid, 17 * MiB, refusal, 0), ReplyBudget::Send);
    QCOMPARE(budget.users(), 0);
    QCOMPARE(budget.msUntil(uid, 17 * MiB, 0), qint64(0));
}

void ReplyBudgetTest::burstThenRefusalsThenSilence()
{
    ReplyBudget budget(own);
    const qint64 reply = 100 * 1000;
    int replies = 0;
    while (budget.spend(1000, reply, refusal, 0) == ReplyBudget::Send)
        ++replies;
    QCOMPARE(qint64(replies), ReplyBudget::burstBytes / reply);
    // What is left after the last whole reply goes in refusals, then nothing.
    int refusals = 1;
    while (budget.spend(1000, reply, refusal, 0) == ReplyBudget::Refuse)
        ++refusals;
    QCOMPARE(qint64(refusals), (ReplyBudget::burstBytes % reply) / refusal);
    QCOMPARE(budget.spend(1000, reply, refusal, 0), ReplyBudget::Drop);
    QCOMPARE(budget.spend(1000, 1, refusal, 0), ReplyBudget::Send);
    QVERIFY(budget.available(1000, 0) < refusal);
    QVERIFY(budget.available(1000, 0) >= 0);
}

void ReplyBudgetTest::refillsAtItsRate()
{
    ReplyBudget budget(own);
    QCOMPARE(budget.spend(1000, ReplyBudget::burstBytes, refusal, 0), ReplyBudget::Send);
    QCOMPARE(budget.available(1000, 0), qint64(0));
    QCOMPARE(budget.spend(1000, 1000, refusal, 0), ReplyBudget::Drop);
    const qint64 wait = budget.msUntil(1000, 1000, 0);
    QCOMPARE(wait, (1000 * minute + ReplyBudget::refillBytes - 1) / ReplyBudget::refillBytes);
    QCOMPARE(budget.spend(1000, 1000, refusal, wait - 1), ReplyBudget::Refuse);
    QCOMPARE(budget.spend(1000, 1000, refusal, wait + budget.msUntil(1000, 1000, wait)),
             ReplyBudget::Send);
    QCOMPARE(budget.available(1000, minute / 2 + 10 * minute / 2), ReplyBudget::burstBytes);
    // Whole again: forgotten.
    QCOMPARE(budget.users(), 0);
}

void ReplyBudgetTest::usersAreApart()
{
    ReplyBudget budget(own);
    sentToNonReader(budget, 1000, 80 * 1000, 50, 10 * 1000);
    QVERIFY(budget.spend(1000, 80 * 1000, refusal, 10 * 1000) != ReplyBudget::Send);
    QCOMPARE(budget.spend(1001, 80 * 1000, refusal, 10 * 1000), ReplyBudget::Send);
    QCOMPARE(budget.available(1001, 10 * 1000), ReplyBudget::burstBytes - 80 * 1000);
    QCOMPARE(budget.users(), 2);
}

void ReplyBudgetTest::nonReaderGetsNoMoreThanBurstAndRate_data()
{
    QTest::addColumn<qint64>("replyBytes");
    QTest::addColumn<qint64>("everyMs");
    QTest::addColumn<qint64>("forMs");
    // The reproduction: 200 entries of 350 characters, 64 calls every 50 ms.
    QTest::newRow("GetAll of 78 kB, 1280 a second, 10 minutes")
        << qint64(78 * 1000) << qint64(1) << 10 * minute;
    QTest::newRow("Get of 400 bytes, 10,000 a second, 5 minutes")
        << qint64(400) << qint64(1) << 5 * minute;
    QTest::newRow("error of 150 bytes, 1000 a second, 30 minutes")
        << qint64(150) << qint64(1) << 30 * minute;
}

void ReplyBudgetTest::nonReaderGetsNoMoreThanBurstAndRate()
{
    QFETCH(qint64, replyBytes);
    QFETCH(qint64, everyMs);
    QFETCH(qint64, forMs);
    ReplyBudget budget(own);
    const qint64 sent = sentToNonReader(budget, 1000, replyBytes, everyMs, forMs);
    const qint64 bound = ReplyBudget::burstBytes + forMs * ReplyBudget::refillBytes / minute;
    QVERIFY2(sent <= bound, qPrintable(QString::number(sent)));
    // And not much less: the budget is spent, not lost.
    QVERIFY2(sent >= bound - replyBytes - 2 * refusal - forMs / everyMs / 1000,
             qPrintable(QString::number(sent)));
    // So a single user needs this long to fill what the daemon holds for us.
    const qint64 fillMs = (ReplyBudget::maxOutstandingBytes - ReplyBudget::burstBytes) * minute /
                          ReplyBudget::refillBytes;
    QVERIFY(fillMs > 60 * minute);
}

void ReplyBudgetTest::replyBeyondTheBurstWhenWholeOneAtATime()
{
    ReplyBudget budget(own);
    const qint64 bigReply = 16 * MiB;
    // Not while the budget is spent in part.
    QCOMPARE(budget.spend(1000, 1000, refusal, 0), ReplyBudget::Send);
    QCOMPARE(budget.spend(1000, bigReply, refusal, 0), ReplyBudget::Refuse);
    const qint64 whole = budget.msUntil(1000, ReplyBudget::burstBytes, 0);
    QCOMPARE(budget.spend(1000, bigReply, refusal, whole), ReplyBudget::Send);
    QCOMPARE(budget.available(1000, whole), ReplyBudget::burstBytes - bigReply);
    // Another user's whole budget does not take a second debt while the first
    // is being paid back; a small reply it still gets.
    QCOMPARE(budget.spend(1001, bigReply, refusal, whole), ReplyBudget::Refuse);
    QCOMPARE(budget.spend(1001, 1000, refusal, whole), ReplyBudget::Send);
    // Paid back at the refill rate, after which either may have one again.
    const qint64 repaid = whole + budget.msUntil(1000, ReplyBudget::burstBytes, whole);
    QCOMPARE(repaid - whole,
             (bigReply * minute + ReplyBudget::refillBytes - 1) / ReplyBudget::refillBytes);
    // Below zero until the debt is paid, which is one burst short of that.
    const qint64 paid = repaid - ReplyBudget::burstBytes * minute / ReplyBudget::refillBytes;
    QCOMPARE(budget.spend(1000, 1, refusal, paid - 1000), ReplyBudget::Drop);
    QCOMPARE(budget.spend(1002, bigReply, refusal, paid), ReplyBudget::Send);
    QCOMPARE(budget.spend(1001, bigReply, refusal, repaid), ReplyBudget::Refuse);
    // Beyond what a D-Bus message can carry to us anyway: never.
    ReplyBudget fresh(own);
    QCOMPARE(fresh.spend(1000, ReplyBudget::maxDebtBytes + ReplyBudget::burstBytes + 1, refusal, 0),
             ReplyBudget::Refuse);
}

void ReplyBudgetTest::allUsersTogetherStayBelowTheBusLimit()
{
    ReplyBudget budget(own);
    qint64 sent = 0;
    int served = 0;
    // Many users at once, each taking its whole burst and asking for more.
    for (uid_t uid = 1000; uid < 1000 + 2 * ReplyBudget::sizedForUsers; ++uid) {
        qint64 mine = 0;
        for (bool more = true; more;) {
            switch (budget.spend(uid, 64 * 1024, refusal, 0)) {
            case ReplyBudget::Send:
                mine += 64 * 1024;
                break;
            case ReplyBudget::Refuse:
                mine += refusal;
                break;
            case ReplyBudget::Drop:
                more = false;
                break;
            }
        }
        sent += mine;
        if (mine >= ReplyBudget::burstBytes - 64 * 1024)
            ++served;
    }
    QVERIFY2(sent <= ReplyBudget::maxOutstandingBytes, qPrintable(QString::number(sent)));
    QVERIFY(ReplyBudget::maxOutstandingBytes + ReplyBudget::reserveBytes <=
            ReplyBudget::busQueueBytes);
    QVERIFY2(served >= ReplyBudget::sizedForUsers, qPrintable(QString::number(served)));
    // Root is still answered, from the reserve.
    QCOMPARE(budget.spend(0, 16 * MiB, refusal, 100), ReplyBudget::Send);
}

void ReplyBudgetTest::honestReaderNeverComesNear()
{
    // The honest reader of the load test: a Get of about 450 bytes every
    // 0.5 s, and a GetAll of 78 kB once a minute, for an hour.
    ReplyBudget budget(own);
    qint64 lowest = ReplyBudget::burstBytes;
    for (qint64 t = 0; t < 60 * minute; t += 500) {
        QCOMPARE(budget.spend(1000, 450, refusal, t), ReplyBudget::Send);
        if (t % minute == 0)
            QCOMPARE(budget.spend(1000, 78 * 1000, refusal, t), ReplyBudget::Send);
        lowest = qMin(lowest, budget.available(1000, t));
    }
    QVERIFY2(lowest > ReplyBudget::burstBytes * 8 / 10, qPrintable(QString::number(lowest)));
}

void ReplyBudgetTest::longSilenceAndClockSteps()
{
    ReplyBudget budget(own);
    QCOMPARE(budget.spend(1000, ReplyBudget::burstBytes, refusal, 1000), ReplyBudget::Send);
    // A clock that is not later than before refills nothing.
    QCOMPARE(budget.spend(1000, 1, refusal, 0), ReplyBudget::Drop);
    QCOMPARE(budget.available(1000, 1000), qint64(0));
    // Years later: whole, no more, no overflow.
    const qint64 years = qint64(10) * 365 * 24 * 3600 * 1000;
    QCOMPARE(budget.available(1000, years), ReplyBudget::burstBytes);
    QCOMPARE(budget.spend(1000, ReplyBudget::burstBytes, refusal, years), ReplyBudget::Send);
    QCOMPARE(budget.spend(1000, 1, refusal, years), ReplyBudget::Drop);
}

QTEST_APPLESS_MAIN(ReplyBudgetTest)
#include "tst_replybudget.moc"
