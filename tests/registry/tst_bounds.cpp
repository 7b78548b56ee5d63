// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The bounds on what peers make the registry hold, each on its own: the
// changes and replies that wait for their callers' credentials, and what one
// caller may have waiting for the next save.
#include "callerbatches.h"
#include "heldreplies.h"
#include "logbound.h"
#include "lookupbound.h"
#include "registrylimits.h"
#include "signalbacklog.h"

#include "../../common/registrynames.h"

#include <QtTest>

namespace {

Change set(const QString &key, const QString &name, const QDBusMessage &call = QDBusMessage())
{
    Capability capability;
    capability.setName(name);
    return {key,
            capability,
            false,
            call,
            RegistryLimits::utf8Size(key),
            RegistryLimits::utf8Size(name)};
}

QDBusMessage callFrom(const QString &sender)
{
    return QDBusMessage::createMethodCall(sender, QStringLiteral("/registry"),
                                          QString::fromLatin1(RegistryNames::interfaceName),
                                          QStringLiteral("Set"));
}

} // namespace

class BoundsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void changesWaitingForCredentialsLeaveLibdbusReading_data();
    void changesWaitingForCredentialsLeaveLibdbusReading();
    void callerBatchTakesTheFirstChangeAlways();
    void heldReplies_data();
    void heldReplies();
    void heldRepliesComeBackWhenDone();
    void signalBacklog();
    void signalsHeldBackPastTheBurstInOrder();
    void logLinesBoundedAndCounted();
};

// Every change that waits for its caller's credentials keeps its call, which
// counts against what libdbus reads ahead, small or not; past that, the bus's
// answer about the caller could not be read.
void BoundsTest::changesWaitingForCredentialsLeaveLibdbusReading_data()
{
    QTest::addColumn<int>("callers");
    QTest::addColumn<int>("changesEach");
    QTest::addColumn<int>("keyBytes");
    QTest::addColumn<int>("nameBytes");
    QTest::addColumn<bool>("refusedAtSome"); // any refused at all

    QTest::newRow("empty changes from one caller") << 1 << 20000 << 0 << 0 << true;
    QTest::newRow("empty changes from many callers") << 40000 << 1 << 0 << 0 << true;
    QTest::newRow("entries at the limits from many callers")
        << 200 << 1 << int(RegistryLimits::maxKeyBytes) << int(RegistryLimits::maxNameBytes)
        << true;
    QTest::newRow("entries at the limits, one caller's first few")
        << 1 << 14 << int(RegistryLimits::maxKeyBytes) << int(RegistryLimits::maxNameBytes)
        << false;
}

void BoundsTest::changesWaitingForCredentialsLeaveLibdbusReading()
{
    QFETCH(int, callers);
    QFETCH(int, changesEach);
    QFETCH(int, keyBytes);
    QFETCH(int, nameBytes);
    QFETCH(bool, refusedAtSome);
    LookupBound lookups;
    const QString key(keyBytes, QLatin1Char('k'));
    const QString name(nameBytes, QLatin1Char('n'));
    qint64 held = 0;
    int refused = 0;
    for (int caller = 0; caller < callers; ++caller) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral(":1.%1").arg(caller), QStringLiteral("/registry"),
            QString::fromLatin1(RegistryNames::interfaceName), QStringLiteral("Set"));
        qint64 callerHeld = 0;
        for (int i = 0; i < changesEach; ++i) {
            const Change change = set(key, name, call);
            const Refusal refusal = lookups.charge(change);
            if (!refusal.isEmpty()) {
                QCOMPARE(refusal.error, QString::fromLatin1(RegistryNames::busyError));
                ++refused;
                continue;
            }
            // The call's header, as libdbus holds it, beside its key and name.
            callerHeld += change.bytes() + 200;
        }
        QVERIFY2(callerHeld <= RegistryLimits::maxCallerBatchBytes,
                 qPrintable(QString::number(callerHeld)));
        held += callerHeld;
    }
    QVERIFY2(held + RegistryLimits::maxHeldCallsBytes <= RegistryLimits::maxReadAheadBytes / 2,
             qPrintable(QStringLiteral("%1 bytes of calls wait for credentials").arg(held)));
    QCOMPARE(refused > 0, refusedAtSome);
    for (int caller = 0; caller < callers; ++caller)
        lookups.clear(QStringLiteral(":1.%1").arg(caller));
    QVERIFY(lookups.charge(set(key, name)).isEmpty());
}

void BoundsTest::callerBatchTakesTheFirstChangeAlways()
{
    CallerBatches batches;
    const QString big(int(RegistryLimits::maxCallerBatchBytes) + 1, QLatin1Char('n'));
    const QDBusMessage one = callFrom(QStringLiteral(":1.1"));
    const QDBusMessage two = callFrom(QStringLiteral(":1.2"));
    // Beyond the bound on its own, and still taken: it is the caller's first.
    QVERIFY(batches.charge(set(QStringLiteral("a"), big, one)).isEmpty());
    const Refusal refused = batches.charge(set(QStringLiteral("b"), QStringLiteral("n"), one));
    QCOMPARE(refused.error, QString::fromLatin1(RegistryNames::busyError));
    QVERIFY2(refused.text.startsWith(QString::number(big.size() + 1) + QStringLiteral(" bytes")),
             qPrintable(refused.text));
    // Another caller is not held by it.
    QVERIFY(batches.charge(set(QStringLiteral("c"), QStringLiteral("n"), two)).isEmpty());
    batches.clear();
    QVERIFY(batches.charge(set(QStringLiteral("b"), QStringLiteral("n"), one)).isEmpty());
}

void BoundsTest::heldReplies_data()
{
    QTest::addColumn<int>("callers");
    QTest::addColumn<int>("repliesEach");
    QTest::addColumn<qint64>("replyBytes");
    QTest::addColumn<qint64>("callBytes");
    QTest::addColumn<int>("held"); // in all
    QTest::addColumn<int>("uncounted");

    using namespace RegistryLimits;
    QTest::newRow("one caller, its first few") << 1 << 10 << qint64(100) << qint64(300) << 10 << 0;
    QTest::newRow("one caller, beyond its share")
        << 1 << 100 << qint64(100) << qint64(300) << maxHeldRepliesPerCaller << 0;
    QTest::newRow("many callers, beyond all")
        << 5000 << 1 << qint64(100) << qint64(300) << maxHeldReplies << 0;
    QTest::newRow("big replies, beyond their bytes")
        << 100 << 1 << maxStateBytes << qint64(300) << int(maxHeldReplyBytes / maxStateBytes) << 0;
    QTest::newRow("calls too big to wait")
        << 3 << 1 << qint64(100) << maxHeldCallBytes + 1 << 0 << 3;
    QTest::newRow("small calls, beyond what all may take in libdbus")
        << 2000 << 1 << qint64(100) << maxHeldCallBytes << int(maxHeldCallsBytes / maxHeldCallBytes)
        << 2000 - int(maxHeldCallsBytes / maxHeldCallBytes);
}

void BoundsTest::heldReplies()
{
    QFETCH(int, callers);
    QFETCH(int, repliesEach);
    QFETCH(qint64, replyBytes);
    QFETCH(qint64, callBytes);
    QFETCH(int, held);
    QFETCH(int, uncounted);
    HeldReplies replies;
    int wereHeld = 0;
    int wereUncounted = 0;
    for (int caller = 0; caller < callers; ++caller) {
        for (int i = 0; i < repliesEach; ++i) {
            switch (replies.hold(QStringLiteral(":1.%1").arg(caller), replyBytes, callBytes)) {
            case HeldReplies::Hold:
                ++wereHeld;
                break;
            case HeldReplies::Uncounted:
                ++wereUncounted;
                break;
            case HeldReplies::Drop:
                break;
            }
        }
    }
    QCOMPARE(wereHeld, held);
    QCOMPARE(wereUncounted, uncounted);
    QCOMPARE(replies.isEmpty(), held == 0);
}

void BoundsTest::heldRepliesComeBackWhenDone()
{
    HeldReplies replies;
    const QString caller = QStringLiteral(":1.1");
    for (int i = 0; i < RegistryLimits::maxHeldRepliesPerCaller; ++i)
        QCOMPARE(replies.hold(caller, 100, 300), HeldReplies::Hold);
    QCOMPARE(replies.hold(caller, 100, 300), HeldReplies::Drop);
    replies.done(caller, 100, 300);
    QCOMPARE(replies.hold(caller, 100, 300), HeldReplies::Hold);
    for (int i = 0; i < RegistryLimits::maxHeldRepliesPerCaller; ++i)
        replies.done(caller, 100, 300);
    QVERIFY(replies.isEmpty());
    // A call of strings is counted by them; one that carries anything else
    // is too big to wait.
    QDBusMessage get = callFrom(caller);
    get << QStringLiteral("camera");
    QVERIFY(HeldReplies::callSize(get) < RegistryLimits::maxHeldCallBytes);
    QDBusMessage other = callFrom(caller);
    other << 5;
    QVERIFY(HeldReplies::callSize(other) > RegistryLimits::maxHeldCallsBytes);
}

void BoundsTest::signalBacklog()
{
    QVERIFY(!SignalBacklog::backlogged(0));
    QVERIFY(!SignalBacklog::backlogged(RegistryLimits::maxQueuedSignalBytes));
    QVERIFY(SignalBacklog::backlogged(RegistryLimits::maxQueuedSignalBytes + 1));
}

// Past the burst, a key's signal is held back, once however often it
// changes, and later keys wait behind it; what goes out in all stays within
// the burst and the refill, however long the writers go on.
void BoundsTest::signalsHeldBackPastTheBurstInOrder()
{
    SignalBacklog backlog;
    const qint64 big = 70000;
    qint64 sent = 0;
    qint64 t = 0;
    for (; backlog.send(QStringLiteral("k%1").arg(t), big, 0); ++t)
        sent += big;
    QCOMPARE(sent, SignalBacklog::burstBytes / big * big);
    QVERIFY(!backlog.send(QStringLiteral("a"), 10, 0));
    QVERIFY(!backlog.send(QStringLiteral("b"), 10, 0));
    QVERIFY(!backlog.send(QStringLiteral("a"), 10, 0));
    QCOMPARE(backlog.heldBack(), 3);
    const auto bytesOf = [big](const QString &) { return big; };
    QVERIFY(backlog.due(1, bytesOf).isEmpty());
    const qint64 wait = backlog.msUntilDue(big, 1);
    QVERIFY(wait > 0);
    QCOMPARE(backlog.due(1 + wait, bytesOf), QStringList() << QStringLiteral("k%1").arg(t));
    // A day of writers at full speed: what went out is the burst and the
    // refill, not more.
    const qint64 day = 24 * 3600 * 1000;
    for (qint64 now = 2 + wait; now < day; now += 100) {
        backlog.send(QStringLiteral("w%1").arg(now % 1000), big, now);
        sent += backlog.due(now, bytesOf).size() * big;
    }
    QVERIFY2(sent <= SignalBacklog::burstBytes + big +
                         day / SignalBacklog::refillMs * SignalBacklog::refillBytes,
             qPrintable(QString::number(sent)));
    QVERIFY(backlog.heldBack() <= 1003);
}

// A line for every writer that leaves at once, for an hour: the burst, and
// then the refill, each line that follows a gap saying how many it left out.
void BoundsTest::logLinesBoundedAndCounted()
{
    LogBound bound;
    qint64 written = 0;
    qint64 leftOut = 0;
    qint64 told = 0;
    const qint64 hour = 3600 * 1000;
    for (qint64 now = 0; now < hour; now += 10) {
        if (bound.allow(now, &leftOut)) {
            ++written;
            told += leftOut;
        }
    }
    QVERIFY2(written <= LogBound::burstLines + hour / LogBound::refillMs * LogBound::refillLines,
             qPrintable(QString::number(written)));
    QVERIFY(written >= hour / LogBound::refillMs * LogBound::refillLines);
    // Every line left out was told of, but those since the last line.
    QVERIFY(told + written <= hour / 10);
    QVERIFY(told + written >= hour / 10 - LogBound::refillMs / 10);
}

QTEST_GUILESS_MAIN(BoundsTest)
#include "tst_bounds.moc"
