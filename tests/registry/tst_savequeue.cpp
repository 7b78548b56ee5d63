// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "backpressure.h"
#include "registrylimits.h"
#include "savequeue.h"
#include "stateformat.h"

#include "../../common/registrynames.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>

namespace {

// Builds a change as admit() takes it, with the sizes of key and name in UTF-8 worked out
// beforehand. Without a call the message is an empty one, the same for all changes made this way.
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

// The third field marks a removal. There is no name to store, so the capability is empty and the
// name's size is 0.
Change remove(const QString &key)
{
    return {key, Capability(), true, QDBusMessage(), RegistryLimits::utf8Size(key), 0};
}

// A save step that the test lets finish when it wants, with the outcome it
// wants, and that records what it was asked to write.
class Disk
{
public:
    // Notes both maps first, then blocks its thread until finishOne() grants a release, so that a
    // test can look at the queue and admit changes while a save is under way.
    QString write(const CapabilityMap &next, const CapabilityMap &durable)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted before the wait: started() says that a save has begun, not that it has finished.
        m_started += 1;
        m_written.append(next);
        m_durable.append(durable);
        m_changed.notify_all();
        // The wait gives up the mutex, so the test can call started() and finishOne() meanwhile.
        // The condition is a count and not a mere signal: a release granted before the save begins
        // isn't lost, which flushSavesAtOnce() needs.
        m_changed.wait(lock, [this] { return m_released > 0; });
        m_released -= 1;
        return m_failure;
    }
    // Lets one save finish with @p failure, or nothing for success.
    void finishOne(const QString &failure = QString())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = failure;
        m_released += 1;
        m_changed.notify_all();
    }
    int started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    QList<CapabilityMap> written()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    QList<CapabilityMap> durable()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_durable;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    int m_released = 0;
    QString m_failure;
    // The entries at one index in this list and the next belong to the same save: what it was to
    // write, and what was durable before it.
    QList<CapabilityMap> m_written;
    QList<CapabilityMap> m_durable;
};

struct Outcome
{
    QString key;
    QString error;
    QString text;
};

} // namespace

// addColumn() and QFETCH need the list as a known meta-type, and the macro has to stand outside
// any namespace, ahead of its first use.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(QList<Change>)

class SaveQueueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void savesInOrderAndGroupsWhatCameMeanwhile();
    void failedSaveRefusesEveryChangeThatWaited();
    void admission_data();
    void admission();
    void stateFileBound_data();
    void stateFileBound();
    void flushSavesAtOnce();

private:
    void start(const RegistryState &state = RegistryState());
    Disk *m_disk = nullptr;
    BackPressure *m_backPressure = nullptr;
    SaveQueue *m_queue = nullptr;
    QList<Outcome> m_outcomes;
};

void SaveQueueTest::init()
{
    m_outcomes.clear();
}

void SaveQueueTest::cleanup()
{
    // Whatever a failed check left running is let go before the queue joins it.
    if (m_disk) {
        // Deleting the queue waits for its save, and a save blocked in Disk::write() would never
        // end. Releases that no save uses up vanish with the disk.
        for (int i = 0; i < 4; ++i)
            m_disk->finishOne();
    }
    // The queue goes first, as it was given the disk's write step and the back pressure. The null
    // pointers keep the next cleanup from deleting them again if a test fails before it calls
    // start().
    delete m_queue;
    delete m_backPressure;
    delete m_disk;
    m_queue = nullptr;
    m_backPressure = nullptr;
    m_disk = nullptr;
}

void SaveQueueTest::start(const RegistryState &state)
{
    m_disk = new Disk;
    m_backPressure = new BackPressure;
    Disk *disk = m_disk;
    m_queue =
        new SaveQueue([disk](const CapabilityMap &next,
                             const CapabilityMap &durable) { return disk->write(next, durable); },
                      [this](const Change &change, const Refusal &refusal) {
                          m_outcomes.append({change.key, refusal.error, refusal.text});
                      },
                      m_backPressure);
    m_queue->setDurable(state);
}

void SaveQueueTest::savesInOrderAndGroupsWhatCameMeanwhile()
{
    start();
    QVERIFY(m_queue->admit(set(QStringLiteral("a"), QStringLiteral("one"))).isEmpty());
    // From here on the first save has its map, so changes admitted later can only go into the next
    // one.
    QTRY_COMPARE(m_disk->started(), 1);
    // While the first save runs, two changes come in; they go into the next.
    QVERIFY(m_queue->admit(set(QStringLiteral("b"), QStringLiteral("two"))).isEmpty());
    // Taken although nothing is durable yet: the queue checks a change against the pending state,
    // in which "a" is already set.
    QVERIFY(m_queue->admit(remove(QStringLiteral("a"))).isEmpty());
    QVERIFY(m_queue->durable().map.isEmpty());
    QCOMPARE(m_queue->pending().map.keys(), QStringList() << QStringLiteral("b"));
    QVERIFY(m_queue->hasWaitingChanges());
    m_disk->finishOne();
    QTRY_COMPARE(m_disk->started(), 2);
    // The second save is still blocked, so the durable state is that of the first alone: "a",
    // which the pending state no longer has.
    QCOMPARE(m_queue->durable().map.keys(), QStringList() << QStringLiteral("a"));
    m_disk->finishOne();
    QTRY_COMPARE(m_outcomes.size(), 3);
    QVERIFY(!m_queue->hasWaitingChanges());

    QCOMPARE(m_disk->written().size(), 2);
    // Both waiting changes went into one save: setting "b" and removing "a" leave just "b".
    QCOMPARE(m_disk->written().at(1).keys(), QStringList() << QStringLiteral("b"));
    // Each save replaces what the one before it made durable.
    QCOMPARE(m_disk->durable().at(1).keys(), QStringList() << QStringLiteral("a"));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(m_outcomes.at(i).error.isEmpty(), qPrintable(m_outcomes.at(i).text));
    // Outcomes come in the order of admission, also within one save, and one for each change: "a"
    // was set and then removed, so it appears twice.
    QCOMPARE(m_outcomes.at(0).key, QStringLiteral("a"));
    QCOMPARE(m_outcomes.at(1).key, QStringLiteral("b"));
    QCOMPARE(m_outcomes.at(2).key, QStringLiteral("a"));
    QCOMPARE(m_queue->durable().map.keys(), QStringList() << QStringLiteral("b"));
    QCOMPARE(m_queue->durable().bytes, m_queue->pending().bytes);
}

void SaveQueueTest::failedSaveRefusesEveryChangeThatWaited()
{
    RegistryState before;
    before.map.insert(QStringLiteral("kept"), set(QString(), QStringLiteral("old")).capability);
    // The size has to be given along with the map; the check of the pending bytes after the
    // failure compares with it.
    before.bytes = RegistryLimits::entrySize(QStringLiteral("kept"), before.map.first());
    start(before);
    QVERIFY(m_queue->admit(set(QStringLiteral("a"), QStringLiteral("one"))).isEmpty());
    QTRY_COMPARE(m_disk->started(), 1);
    // Checked against a state that will never reach the disk.
    QVERIFY(m_queue->admit(remove(QStringLiteral("a"))).isEmpty());
    QVERIFY(m_queue->admit(set(QStringLiteral("b"), QStringLiteral("two"))).isEmpty());
    QVERIFY(m_queue->admit(remove(QStringLiteral("kept"))).isEmpty());
    const QString failure = QStringLiteral("cannot write the state file: No space left on device");
    m_disk->finishOne(failure);
    // One change was in the save that failed and three waited behind it; all four get that
    // failure.
    QTRY_COMPARE(m_outcomes.size(), 4);
    const QStringList keys = QStringList() << QStringLiteral("a") << QStringLiteral("a")
                                           << QStringLiteral("b") << QStringLiteral("kept");
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(m_outcomes.at(i).key, keys.at(i));
        QCOMPARE(m_outcomes.at(i).error, QLatin1String(RegistryNames::writeFailedError));
        QCOMPARE(m_outcomes.at(i).text, failure);
    }
    // Nothing of it stays, in memory or on the way to the disk.
    QVERIFY(!m_queue->hasWaitingChanges());
    QCOMPARE(m_queue->durable().map.keys(), QStringList() << QStringLiteral("kept"));
    QCOMPARE(m_queue->pending().map.keys(), QStringList() << QStringLiteral("kept"));
    QCOMPARE(m_queue->pending().bytes, before.bytes);
    // Runs the event loop for a moment, so that a save wrongly started for the refused changes
    // would show.
    QTest::qWait(50);
    QCOMPARE(m_disk->written().size(), 1);

    // The next change is checked against the durable state again, and saved.
    const Refusal unknown = m_queue->admit(remove(QStringLiteral("a")));
    QCOMPARE(unknown.error, QLatin1String(RegistryNames::unknownKeyError));
    QVERIFY(m_queue->admit(set(QStringLiteral("c"), QStringLiteral("three"))).isEmpty());
    QTRY_COMPARE(m_disk->started(), 2);
    m_disk->finishOne();
    QTRY_COMPARE(m_outcomes.size(), 5);
    QVERIFY(m_outcomes.last().error.isEmpty());
    QCOMPARE(m_disk->written().last().keys(), QStringList()
                                                  << QStringLiteral("c") << QStringLiteral("kept"));
}

void SaveQueueTest::admission_data()
{
    QTest::addColumn<QList<Change>>("changes");
    QTest::addColumn<QString>("error"); // of the last change, or nothing
    QTest::addColumn<QString>("text");  // the start of its text

    const QString big(RegistryLimits::maxNameBytes, QLatin1Char('n'));
    QTest::newRow("remove of an unknown key")
        << (QList<Change>() << remove(QStringLiteral("nothing")))
        << QString::fromLatin1(RegistryNames::unknownKeyError)
        << QStringLiteral("no capability is registered under \"nothing\"");
    QTest::newRow("remove of a key set before it, not yet saved")
        << (QList<Change>() << set(QStringLiteral("k"), QStringLiteral("n"))
                            << remove(QStringLiteral("k")))
        << QString() << QString();
    QTest::newRow("a long unknown key is shown by its start")
        << (QList<Change>() << remove(QString(100, QLatin1Char('k'))))
        << QString::fromLatin1(RegistryNames::unknownKeyError)
        << QStringLiteral("no capability is registered under \"%1...\"")
               .arg(QString(40, QLatin1Char('k')));
    QTest::newRow("a name too long")
        << (QList<Change>() << set(QStringLiteral("k"), big + QLatin1Char('n')))
        << QString::fromLatin1(RegistryNames::tooLargeError)
        << QStringLiteral("cannot set \"k\": the name is 65537 bytes");
    QTest::newRow("a name at the limit")
        << (QList<Change>() << set(QStringLiteral("k"), big)) << QString() << QString();
    // A caller's changes waiting for one save are bounded; its first is
    // always taken.
    QList<Change> flood;
    // Each change counts its name and a key of two characters, 65536 + 2 = 65538 bytes. fit is how
    // many of them the bound holds, and the loop, which includes fit itself, makes one more: with
    // room for 3 the keys are 00 to 03, and the last is refused.
    const int fit = int(RegistryLimits::maxCallerBatchBytes / (big.size() + 2));
    for (int i = 0; i <= fit; ++i)
        flood << set(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), big);
    QTest::newRow("one caller's batch is full")
        << flood << QString::fromLatin1(RegistryNames::busyError)
        << QStringLiteral("%1 bytes of this caller's changes are waiting to be saved")
               .arg(fit * (big.size() + 2));
    // Without the change that was one too many, the same batch has to be taken to its end.
    flood.removeLast();
    QTest::newRow("one caller's batch, just full") << flood << QString() << QString();
}

void SaveQueueTest::admission()
{
    QFETCH(QList<Change>, changes);
    QFETCH(QString, error);
    QFETCH(QString, text);
    start();
    // Admitting them in a row doesn't return to the event loop, so no save starts in between and
    // the changes wait together. Only the answer to the last one is kept.
    Refusal last;
    for (const Change &change : changes)
        last = m_queue->admit(change);
    QCOMPARE(last.error, error);
    QVERIFY2(last.text.startsWith(text), qPrintable(last.text));
    // A refused change leaves the pending state as it was.
    if (!error.isEmpty() && changes.size() == 1)
        QVERIFY(m_queue->pending().map.isEmpty());
}

// Names of control characters take six bytes each in the state file: the
// file reaches its bound long before the registry reaches its own.
void SaveQueueTest::stateFileBound_data()
{
    QTest::addColumn<int>("entries"); // of a name of control characters each, at the start
    QTest::addColumn<QList<Change>>("changes");
    QTest::addColumn<QString>("error"); // of the last change, or nothing

    // At six bytes a character such a name takes 393216 bytes in the file, but only 65536 in
    // UTF-8.
    const QString controls(int(RegistryLimits::maxNameBytes), QChar(ushort(1)));
    const qint64 each =
        StateFormat::entryBytes(QStringLiteral("k00"), set(QString(), controls).capability);
    // The keys are all three characters long, so one measured entry speaks for each. The division
    // rounds down: the room left over is less than one such entry, but has to hold the short one
    // of the second row.
    const int fit =
        int((RegistryLimits::maxSavedStateFileBytes - StateFormat::frameBytes(1)) / each);
    const QString tooLarge = QString::fromLatin1(RegistryNames::tooLargeError);
    QTest::newRow("one more such entry than fits")
        << fit << (QList<Change>() << set(QStringLiteral("new"), controls)) << tooLarge;
    QTest::newRow("a short entry where one more fits")
        << fit << (QList<Change>() << set(QStringLiteral("new"), QStringLiteral("n"))) << QString();
    // A file that an older registry wrote beyond the bound still takes
    // whatever does not make it bigger.
    QTest::newRow("beyond it: an entry added")
        << fit + 1 << (QList<Change>() << set(QStringLiteral("new"), QStringLiteral("n")))
        << tooLarge;
    QTest::newRow("beyond it: an entry made shorter")
        << fit + 1 << (QList<Change>() << set(QStringLiteral("k00"), QStringLiteral("n")))
        << QString();
    // Another control character in the first place makes a different name that takes as many bytes
    // in the file: a file beyond the bound may stay as big, but not grow.
    QTest::newRow("beyond it: an entry replaced by one as long")
        << fit + 1
        << (QList<Change>() << set(QStringLiteral("k00"),
                                   QString(controls).replace(0, 1, QChar(ushort(2)))))
        << QString();
    QTest::newRow("beyond it: a Remove")
        << fit + 1 << (QList<Change>() << remove(QStringLiteral("k00"))) << QString();
}

void SaveQueueTest::stateFileBound()
{
    QFETCH(int, entries);
    QFETCH(QList<Change>, changes);
    QFETCH(QString, error);
    const QString controls(int(RegistryLimits::maxNameBytes), QChar(ushort(1)));
    RegistryState state;
    for (int i = 0; i < entries; ++i) {
        // Two digits keep the keys equally long, as the measure taken in the data function
        // assumes.
        const Change entry = set(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')), controls);
        state.map.insert(entry.key, entry.capability);
        state.bytes += RegistryLimits::entrySize(entry.key, entry.capability);
        state.fileBytes += StateFormat::entryBytes(entry.key, entry.capability);
    }
    // With less than half of the registry's own limit used, a refusal can only come from the bound
    // of the file.
    QVERIFY(state.bytes < RegistryLimits::maxStateBytes / 2);
    // As many as fit, or one more.
    const qint64 each = state.fileBytes / entries;
    QVERIFY(StateFormat::fileBytes(state) <= RegistryLimits::maxSavedStateFileBytes + each);
    // Together with the check before it, this pins down the start: at most one entry beyond the
    // bound, and no room for another full one.
    QVERIFY(StateFormat::fileBytes(state) + each > RegistryLimits::maxSavedStateFileBytes);
    start(state);
    Refusal last;
    for (const Change &change : changes)
        last = m_queue->admit(change);
    QCOMPARE(last.error, error);
    if (!error.isEmpty()) {
        QVERIFY2(last.text.contains(QStringLiteral("the state file would take")),
                 qPrintable(last.text));
        QVERIFY2(last.text.contains(QStringLiteral("the limit is %1 bytes")
                                        .arg(RegistryLimits::maxSavedStateFileBytes)),
                 qPrintable(last.text));
        QCOMPARE(m_queue->pending().fileBytes, state.fileBytes);
    } else {
        // The measure follows the change, as the file will.
        QCOMPARE(StateFormat::fileBytes(m_queue->pending()),
                 qint64(StateFormat::text(m_queue->pending().map).size()));
    }
}

void SaveQueueTest::flushSavesAtOnce()
{
    start();
    // The test is held in flush() until the save ends and can't grant a release from there, so it
    // does so beforehand.
    m_disk->finishOne();
    QVERIFY(m_queue->admit(set(QStringLiteral("a"), QStringLiteral("one"))).isEmpty());
    // Before the event loop ever starts the save in the background.
    m_queue->flush();
    // Compared at once, without the waiting of the other tests: the outcome has to be reported by
    // the time flush() returns.
    QCOMPARE(m_outcomes.size(), 1);
    QVERIFY(m_outcomes.first().error.isEmpty());
    QCOMPARE(m_queue->durable().map.keys(), QStringList() << QStringLiteral("a"));
}

QTEST_GUILESS_MAIN(SaveQueueTest)
#include "tst_savequeue.moc"
