// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "savequeue.h"

#include "backpressure.h"
#include "registrylimits.h"
#include "registrytexts.h"
#include "stateformat.h"

#include "../common/registrynames.h"

using namespace RegistryLimits;

SaveQueue::SaveQueue(Write write, Settle settle, BackPressure *backPressure, QObject *parent)
    : QObject(parent), m_write(std::move(write)), m_settle(std::move(settle)),
      m_backPressure(backPressure)
{
    // A zero timer fires once the calls already delivered to this thread are
    // handled, so all the changes that came in during a save go into the next.
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(0);
    connect(&m_startTimer, SIGNAL(timeout()), this, SLOT(startSaveInBackground()));
}

SaveQueue::~SaveQueue()
{
    if (m_saver.joinable())
        m_saver.join();
}

void SaveQueue::setDurable(const RegistryState &state)
{
    m_durable = state;
    m_pending = state;
}

// Checked against the state that the changes before it make, which the next
// save writes.
Refusal SaveQueue::admit(const Change &change)
{
    const QString &key = change.key;
    const auto old = m_pending.map.constFind(key);
    if (change.removed) {
        if (old == m_pending.map.constEnd())
            return RegistryTexts::unknownKey(key);
        const Refusal busy = m_backPressure->chargeBatch(change);
        if (!busy.isEmpty())
            return busy;
        m_pending.bytes -= entrySize(key, old.value());
        m_pending.fileBytes -= StateFormat::entryBytes(key, old.value());
        m_pending.map.remove(key);
        batch(change);
        return Refusal();
    }
    const qint64 size = m_pending.bytes + change.keyBytes + change.nameBytes + entryOverheadBytes -
                        (old == m_pending.map.constEnd() ? 0 : entrySize(key, old.value()));
    QString tooLarge = setTooLarge(change.keyBytes, change.nameBytes, size);
    const bool added = old == m_pending.map.constEnd();
    const qint64 fileBytes = m_pending.fileBytes + StateFormat::entryBytes(key, change.capability) -
                             (added ? 0 : StateFormat::entryBytes(key, old.value()));
    const qint64 fileSize =
        StateFormat::frameBytes(m_pending.map.size() + (added ? 1 : 0)) + fileBytes;
    // The bound is on growth: a file that an older registry wrote bigger
    // still takes changes that do not add to it.
    if (tooLarge.isEmpty() && fileSize > maxSavedStateFileBytes &&
        fileSize > StateFormat::fileBytes(m_pending))
        tooLarge = QStringLiteral("the state file would take %1 bytes; the limit is %2 bytes (a "
                                  "control character in a key or name takes 6 bytes there, "
                                  "'\"' and '\\' 2)")
                       .arg(fileSize)
                       .arg(maxSavedStateFileBytes);
    if (!tooLarge.isEmpty())
        return RegistryTexts::cannotSet(key, tooLarge);
    const Refusal busy = m_backPressure->chargeBatch(change);
    if (!busy.isEmpty())
        return busy;
    m_pending.map.insert(key, change.capability);
    m_pending.bytes = size;
    m_pending.fileBytes = fileBytes;
    batch(change);
    return Refusal();
}

// The caller's reply waits for the save that holds the change. The call is
// kept until then, reply or not, and so counts towards what libdbus reads
// ahead: that bounds how many changes can wait.
void SaveQueue::batch(const Change &change)
{
    m_batch.append(change);
    m_batchBytes += change.bytes();
    if (m_batchBytes >= maxBatchBytes)
        startSave(true);
    else if (!m_startTimer.isActive())
        m_startTimer.start(0);
}

// Changes whose callers the bus has not yet vouched for are not admitted, so
// not saved: no answer can come in any more.
void SaveQueue::flush()
{
    if (m_saving) {
        m_saver.join();
        settleSave();
    }
    startSave(false);
}

void SaveQueue::startSaveInBackground()
{
    startSave(true);
}

// The save runs in a thread of its own, and the changes that arrive meanwhile
// wait for the next. The thread gets copies of the states it writes, and
// hands back only its failure.
void SaveQueue::startSave(bool inBackground)
{
    m_startTimer.stop();
    if (m_batch.isEmpty() || m_saving)
        return;
    if (inBackground && m_backPressure->signalsBacklogged()) {
        m_startTimer.start(signalBacklogRetryMs);
        return;
    }
    m_savingChanges.swap(m_batch);
    m_batch.clear();
    m_batchBytes = 0;
    m_backPressure->clearBatch();
    m_savingState = m_pending;
    m_saving = true;
    if (m_saver.joinable())
        m_saver.join();
    if (!inBackground) {
        m_savingFailure = m_write(m_savingState.map, m_durable.map);
        settleSave();
        return;
    }
    const CapabilityMap next = m_savingState.map;
    const CapabilityMap durable = m_durable.map;
    m_saver = std::thread([this, next, durable] {
        m_savingFailure = m_write(next, durable);
        QMetaObject::invokeMethod(this, "settleSave", Qt::QueuedConnection);
    });
}

void SaveQueue::settleSave()
{
    if (!m_saving)
        return;
    m_saving = false;
    QVector<Change> changes;
    changes.swap(m_savingChanges);
    const RegistryState saved = m_savingState;
    m_savingState = RegistryState();
    if (!m_savingFailure.isEmpty()) {
        // The changes that came in meanwhile were checked against a state
        // that never reached the disk: they are refused with the same reason.
        changes += m_batch;
        m_batch.clear();
        m_batchBytes = 0;
        m_backPressure->clearBatch();
        m_pending = m_durable;
        const Refusal failed{QLatin1String(RegistryNames::writeFailedError), m_savingFailure};
        for (const Change &change : changes)
            m_settle(change, failed);
        return;
    }
    m_durable = saved;
    for (const Change &change : changes)
        m_settle(change, Refusal());
    if (!m_batch.isEmpty())
        m_startTimer.start(0);
}
