// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_SAVEQUEUE_H
#define CAPABILITY_REGISTRY_SAVEQUEUE_H

#include "change.h"

#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>
#include <thread>

class BackPressure;

/**
 * Group commit: every change is on disk before it is acknowledged. A change
 * goes through four steps:
 *
 * - admit(): checked against the pending state, the state that the changes
 *   before it make, for an unknown key, the limits and back-pressure, and
 *   then put in the batch for the next save;
 * - startSave(): the batch taken, and the pending state written by the save
 *   step, in a thread of its own so that calls go on being read and
 *   answered meanwhile (the changes that arrive meanwhile wait for the next
 *   save);
 * - settleSave(): once the save is done, in this thread, the durable state
 *   becomes what was written and every change of the save is settled; if
 *   the save failed, the changes that came in meanwhile were checked
 *   against a state that never reached the disk, so they are refused with
 *   the same reason, and the pending state is the durable one again;
 * - the outcome, given to the settle function with an empty Refusal for a
 *   change that is saved.
 *
 * Get and GetAll read durable(); until a change is settled, it is only in
 * pending().
 */
class SaveQueue : public QObject
{
    Q_OBJECT
public:
    /// Writes @p next durably, replacing @p durable; returns nothing once
    /// it is, or the reason it is not. Runs in the saver thread.
    typedef std::function<QString(const CapabilityMap &next, const CapabilityMap &durable)> Write;
    /// Gets every change that was admitted, once, with why it was refused
    /// or an empty Refusal once it is durable.
    typedef std::function<void(const Change &, const Refusal &)> Settle;

    SaveQueue(Write write, Settle settle, BackPressure *backPressure, QObject *parent = nullptr);
    ~SaveQueue() override;

    /// Starts from @p state, read from the state file.
    void setDurable(const RegistryState &state);

    /// What the state file holds.
    const RegistryState &durable() const { return m_durable; }
    /// What the registry holds once the changes admitted so far are saved.
    const RegistryState &pending() const { return m_pending; }

    /// Takes @p change into the next save, or returns why it is refused;
    /// a change taken is settled later.
    Refusal admit(const Change &change);

    /// Whether changes are waiting for a save or being saved.
    bool hasWaitingChanges() const { return m_saving || !m_batch.isEmpty(); }

    /// Saves the changes that are waiting, at once, and settles them; for
    /// the way out.
    void flush();

private Q_SLOTS:
    void startSaveInBackground();
    void settleSave();

private:
    void batch(const Change &change);
    void startSave(bool inBackground);

    Write m_write;
    Settle m_settle;
    BackPressure *m_backPressure;
    RegistryState m_durable;
    RegistryState m_pending;
    // The changes waiting for the next save.
    QVector<Change> m_batch;
    qint64 m_batchBytes = 0;
    QTimer m_startTimer;
    // The save in progress: the changes it holds, the state it writes, and,
    // once it is done, its failure or nothing.
    bool m_saving = false;
    QVector<Change> m_savingChanges;
    RegistryState m_savingState;
    QString m_savingFailure;
    std::thread m_saver;
};

#endif // CAPABILITY_REGISTRY_SAVEQUEUE_H
