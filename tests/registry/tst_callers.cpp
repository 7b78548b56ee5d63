// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Callers without a bus: the lookups are answered by the test.
#include "callers.h"

#include <QtTest>

namespace {

Credentials known(uid_t uid)
{
    Credentials credentials;
    credentials.outcome = Credentials::Known;
    credentials.caller.uid = uid;
    return credentials;
}

Credentials withOutcome(Credentials::Outcome outcome)
{
    Credentials credentials;
    credentials.outcome = outcome;
    credentials.error = QStringLiteral("because");
    return credentials;
}

// The bus as far as Callers asks it: every question kept, answered later.
struct FakeBus
{
    QList<QString> asked;
    QList<Callers::Then> answers;

    void attach(Callers &callers)
    {
        callers.setLookUp([this](const QString &sender, const Callers::Then &done) {
            asked.append(sender);
            answers.append(done);
        });
    }
    void answer(int question, const Credentials &credentials) { answers.at(question)(credentials); }
};

} // namespace

Q_DECLARE_METATYPE(Credentials::Outcome)

class CallersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneQuestionForEverythingThatWaits();
    void knownCallersAreNotAskedAgain_data();
    void knownCallersAreNotAskedAgain();
    void whatComesWhileOthersWaitWaitsBehindThem();
    void leaversAreForgotten();
    void answeredAfterAllThatWaited();
};

// A Set that waits and a Get behind it: one question to the bus, and both
// run in the order in which they came, once it answers.
void CallersTest::oneQuestionForEverythingThatWaits()
{
    Callers callers;
    FakeBus bus;
    bus.attach(callers);
    QStringList ran;
    const QString sender = QStringLiteral(":1.5");
    callers.whenKnown(sender, [&](const Credentials &) { ran << QStringLiteral("set"); });
    callers.whenKnown(sender, [&](const Credentials &) { ran << QStringLiteral("get"); });
    callers.whenKnown(QStringLiteral(":1.6"),
                      [&](const Credentials &) { ran << QStringLiteral("other"); });
    QCOMPARE(bus.asked, QList<QString>() << sender << QStringLiteral(":1.6"));
    QVERIFY(callers.waits(sender));
    QVERIFY(callers.anyWaits());
    QVERIFY(ran.isEmpty());
    bus.answer(0, known(1000));
    QCOMPARE(ran, QStringList() << QStringLiteral("set") << QStringLiteral("get"));
    QVERIFY(!callers.waits(sender));
    QVERIFY(callers.anyWaits());
    bus.answer(1, known(1001));
    QVERIFY(!callers.anyWaits());
    QCOMPARE(uint(callers.cached(sender)->uid), 1000u);
}

void CallersTest::knownCallersAreNotAskedAgain_data()
{
    QTest::addColumn<Credentials::Outcome>("outcome");
    QTest::addColumn<bool>("cached");
    QTest::newRow("known") << Credentials::Known << true;
    QTest::newRow("gone") << Credentials::Gone << false;
    QTest::newRow("unknown") << Credentials::Unknown << false;
    QTest::newRow("no answer") << Credentials::NoAnswer << false;
}

// Only what the bus said of a caller is kept; a caller it could not say
// anything about is asked about again the next time.
void CallersTest::knownCallersAreNotAskedAgain()
{
    QFETCH(Credentials::Outcome, outcome);
    QFETCH(bool, cached);
    Callers callers;
    FakeBus bus;
    bus.attach(callers);
    const QString sender = QStringLiteral(":1.5");
    Credentials got;
    callers.whenKnown(sender, [&](const Credentials &credentials) { got = credentials; });
    bus.answer(0, outcome == Credentials::Known ? known(1000) : withOutcome(outcome));
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(callers.cached(sender) != nullptr, cached);
    bool ranAtOnce = false;
    callers.whenKnown(sender, [&](const Credentials &credentials) {
        ranAtOnce = true;
        QCOMPARE(uint(credentials.caller.uid), 1000u);
    });
    QCOMPARE(ranAtOnce, cached);
    QCOMPARE(bus.asked.size(), cached ? 1 : 2);
}

// What runs once a caller is known may ask for the same caller again: it is
// known by then, and runs at once, in order.
void CallersTest::whatComesWhileOthersWaitWaitsBehindThem()
{
    Callers callers;
    FakeBus bus;
    bus.attach(callers);
    const QString sender = QStringLiteral(":1.5");
    QStringList ran;
    callers.whenKnown(sender, [&](const Credentials &) {
        ran << QStringLiteral("first");
        callers.whenKnown(sender, [&](const Credentials &) { ran << QStringLiteral("nested"); });
    });
    callers.whenKnown(sender, [&](const Credentials &) { ran << QStringLiteral("second"); });
    bus.answer(0, known(1000));
    QCOMPARE(ran, QStringList() << QStringLiteral("first") << QStringLiteral("nested")
                                << QStringLiteral("second"));
    QCOMPARE(bus.asked.size(), 1);
}

void CallersTest::leaversAreForgotten()
{
    Callers callers;
    FakeBus bus;
    bus.attach(callers);
    const QString sender = QStringLiteral(":1.5");
    callers.whenKnown(sender, [](const Credentials &) {});
    bus.answer(0, known(1000));
    QVERIFY(callers.cached(sender));
    callers.left(sender);
    QVERIFY(!callers.cached(sender));
    callers.whenKnown(sender, [](const Credentials &) {});
    QCOMPARE(bus.asked.size(), 2);
}

void CallersTest::answeredAfterAllThatWaited()
{
    Callers callers;
    FakeBus bus;
    bus.attach(callers);
    QStringList ran;
    callers.setAnswered([&](const QString &sender, const Credentials &credentials) {
        QCOMPARE(credentials.outcome, Credentials::Gone);
        ran << QStringLiteral("answered ") + sender;
    });
    callers.whenKnown(QStringLiteral(":1.5"),
                      [&](const Credentials &) { ran << QStringLiteral("a"); });
    callers.whenKnown(QStringLiteral(":1.5"),
                      [&](const Credentials &) { ran << QStringLiteral("b"); });
    bus.answer(0, withOutcome(Credentials::Gone));
    QCOMPARE(ran, QStringList() << QStringLiteral("a") << QStringLiteral("b")
                                << QStringLiteral("answered :1.5"));
}

QTEST_GUILESS_MAIN(CallersTest)
#include "tst_callers.moc"
