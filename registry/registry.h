// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_H
#define CAPABILITY_REGISTRY_H

#include "backpressure.h"
#include "callers.h"
#include "change.h"
#include "logbound.h"
#include "lookupbound.h"
#include "peerping.h"
#include "replypath.h"
#include "savequeue.h"
#include "signalbacklog.h"
#include "writeraccess.h"

#include <capability.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

/**
 * The registry at /registry: RegistryObject (registryobject.h) hands it the
 * calls of the four methods below and relays Changed and Removed. It ties
 * the rooms together:
 *
 * - who may write: WriterPolicy (writeraccess.h);
 * - who is calling, and what waits for the bus to say: Callers (callers.h),
 *   which asks through CallerCredentials (writeraccess.h), and the bound on
 *   the changes that wait, LookupBound (lookupbound.h);
 * - the one way out for every reply: ReplyPath (replypath.h), and the
 *   bounds of what goes out: BackPressure (backpressure.h);
 * - group commit and the durable and pending states: SaveQueue
 *   (savequeue.h), which writes through StateFile (statefile.h).
 *
 * Every call is answered through ReplyPath::answer().
 * Get and GetAll read the durable state. A Set or Remove waits for its
 * caller's credentials, the first time the caller changes something, then
 * for the policy, and then for the save that holds it; its reply, and its
 * signal, go out once that save is durable, the signal held back while
 * SignalBacklog says so.
 */
class Registry : public QObject
{
    Q_OBJECT
public:
    Registry(const WriterPolicy &policy, SaveQueue::Write write, QObject *parent = nullptr);

    /// Serves on @p bus; false when callers leaving it cannot be watched.
    bool serveOn(QDBusConnection bus);

    /// Starts from @p state, read from the state file.
    void setDurable(const RegistryState &state) { m_saves.setDurable(state); }
    int count() const { return m_saves.durable().map.size(); }

    BackPressure &backPressure() { return m_backPressure; }
    ReplyPath &replies() { return m_replies; }

    /// Whether changes are waiting for credentials, a save or being saved,
    /// or replies for credentials, their calls held until then.
    bool hasWaitingChanges() const
    {
        return m_saves.hasWaitingChanges() || m_callers.anyWaits() || m_replies.holdsCalls();
    }

    /// Saves the changes that are waiting, at once; for the way out.
    void finish() { m_saves.flush(); }

    /// The four methods, for @p call, which they answer in time.
    void getAll(const QDBusMessage &call);
    void get(const QDBusMessage &call, const QString &key);
    void set(const QDBusMessage &call, const QString &key, const Capability &capability);
    void remove(const QDBusMessage &call, const QString &key);

Q_SIGNALS:
    void Changed(const QString &key, Capability capability);
    void Removed(const QString &key);

private:
    void receive(Change change);
    /// Why @p change can never be taken, its entry alone beyond the limits.
    static Refusal entryRefusal(const Change &change);
    void credentialsArrived(const Change &change, const Credentials &credentials);
    void callerAnswered(const QString &sender, const Credentials &credentials);
    void decide(const Change &change, const Credentials &credentials);
    void settle(const Change &change, const Refusal &refusal);
    void answerError(const QDBusMessage &call, const Refusal &refusal);
    void signal(const Change &change);
    void sendHeldBackSignals();
    qint64 signalBytes(const QString &key) const;

    QDBusConnection m_bus{QString()};
    WriterPolicy m_policy;
    CallerCredentials m_credentials;
    PeerPing m_pings;
    Callers m_callers;
    LookupBound m_lookups;
    BackPressure m_backPressure;
    ReplyPath m_replies{&m_callers, &m_backPressure};
    SaveQueue m_saves;
    // The signals held back while more would pile up for subscribers that
    // may not read; see SignalBacklog.
    SignalBacklog m_signals;
    QElapsedTimer m_clock;
    QTimer m_signalTimer;
    // The changes of callers that left before the bus said who they were,
    // told in one line for each caller: how many, and the first one's key.
    struct Gone
    {
        int changes = 0;
        QString firstKey;
    };
    QHash<QString, Gone> m_gone;
    LogBound m_goneLines;
};

#endif // CAPABILITY_REGISTRY_H
