// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_BACKPRESSURE_H
#define CAPABILITY_REGISTRY_BACKPRESSURE_H

#include "change.h"
#include "replybudget.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class CallerCredentials;
struct Credentials;

/**
 * Back-pressure: what peers can make the registry hold for them is bounded,
 * and every reply of the registry goes out through answer().
 *
 * A peer that asks and never reads would have replies pile up in the
 * connection; one that sends changes faster than the file can be written
 * would fill the saves alone; and the changes of callers whose credentials
 * the bus has not yet reported wait, with their calls, which count against
 * what libdbus reads ahead. Each of these is counted here and refused with
 * org.example.CapabilityRegistry.Error.Busy beyond its bound in
 * RegistryLimits. A refused call changes nothing and may be tried again.
 *
 * What the bus daemon holds for the registry is bounded too: every reply is
 * counted against its caller's user (ReplyBudget), whose uid the bus
 * reports. A caller's replies wait until the bus has said who it is.
 */
class BackPressure
{
public:
    /// The bus that replies go out on.
    void setBus(const QDBusConnection &bus) { m_bus = bus; }
    /// How to learn the bytes of replies that the bus has not yet taken.
    void setOutgoingBytes(std::function<qint64()> outgoingBytes)
    {
        m_outgoingBytes = std::move(outgoingBytes);
    }
    /// What to hand every call to once the registry is done with it.
    void setRelease(std::function<void(const QDBusMessage &)> release)
    {
        m_release = std::move(release);
    }

    /**
     * The one way out: sends @p reply, a reply or an error, to @p call when
     * its caller waits for one, and releases the call. Every reply and error
     * of the registry goes through here, and a call is done with once it is.
     */
    void answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes = 0);

    /**
     * Counts every reply against its caller's user from now on (see
     * ReplyBudget), root and @p ownUid apart. The uid is taken from
     * @p credentials, which asks the bus for it the first time a caller is
     * answered; until the bus says, the caller's replies wait, in order.
     */
    void setBudget(CallerCredentials *credentials, uid_t ownUid);

    /// Whether replies wait for their callers' credentials, their calls
    /// held until then.
    bool holdsCalls() const { return m_heldCount > 0; }

    /// Replies waiting for their callers' credentials: at most this many for
    /// one caller, and for all callers together; beyond, a call is left
    /// unanswered.
    static constexpr int maxHeldRepliesPerCaller = 32;
    static constexpr int maxHeldReplies = 4096;
    /// ...and at most this many bytes of replies, counted as if each were
    /// marshalled; a GetAll's map is shared until it is.
    static constexpr qint64 maxHeldReplyBytes = 2 * 16 * 1024 * 1024 + 1024 * 1024;
    /// What a reply's header and its framing add to its body, at most, as
    /// the bus daemon counts a message.
    static constexpr qint64 replyHeaderBytes = 256;
    /// Only calls of at most this much wait for their callers' credentials,
    /// and all of them together at most maxHeldCallsBytes, far below what
    /// libdbus reads ahead (RegistryLimits::maxReadAheadBytes); the replies
    /// to the others count against one budget for all callers not yet known.
    static constexpr qint64 maxHeldCallBytes = 64 * 1024;
    static constexpr qint64 maxHeldCallsBytes = 4 * 1024 * 1024;
    /// What a Set's or Remove's call takes in libdbus besides its key and
    /// name, at most, as the changes waiting for credentials count it.
    static constexpr qint64 changeCallBytes = 256;
    /// The uid that the budget counts callers not yet known under: no user's.
    static constexpr uid_t unknownCallers = uid_t(-1);

    /// Hands @p call to be freed where the bus connection frees its calls;
    /// see BusQueues.
    void release(const QDBusMessage &call);

    /// Why a reply of @p replyBytes to @p call may not be queued now, bounded
    /// by @p bound bytes of replies waiting for the bus; nothing when it may.
    Refusal replyRefusal(const QDBusMessage &call, qint64 replyBytes, qint64 bound) const;

    /// Whether so much that was sent, signals above all, waits for the bus
    /// that a save should wait too.
    bool signalsBacklogged() const;

    /**
     * Counts @p change towards what its caller has waiting for the next save,
     * or refuses it when that is beyond RegistryLimits::maxCallerBatchBytes
     * (a caller's first change is always taken).
     */
    Refusal chargeBatch(const Change &change);
    /// The changes waiting for the next save were taken by a save.
    void clearBatch() { m_batchBytes.clear(); }

    /**
     * Counts @p change, and its call, towards what waits for its caller's
     * credentials, or refuses it when that is beyond the bounds for one
     * caller or for all callers (RegistryLimits::maxLookupBytes). A change
     * beyond the limits of one entry must have been refused before.
     */
    Refusal chargeLookup(const Change &change);
    /// The changes that waited for @p sender's credentials are dealt with.
    void clearLookup(const QString &sender);

private:
    struct Held
    {
        QDBusMessage call;
        QDBusMessage reply;
        qint64 bytes;
        qint64 callBytes;
    };
    static qint64 callSize(const QDBusMessage &call);
    void deliver(const Held &held, uid_t uid);
    void credentialsArrived(const QString &sender, const Credentials &credentials);

    QDBusConnection m_bus{QString()};
    CallerCredentials *m_credentials = nullptr;
    std::unique_ptr<ReplyBudget> m_budget;
    QElapsedTimer m_clock;
    QHash<QString, QVector<Held>> m_held;
    int m_heldCount = 0;
    qint64 m_heldBytes = 0;
    qint64 m_heldCallBytes = 0;
    std::function<qint64()> m_outgoingBytes;
    std::function<void(const QDBusMessage &)> m_release;
    QHash<QString, qint64> m_batchBytes;
    QHash<QString, qint64> m_lookupCallerBytes;
    qint64 m_lookupBytes = 0;
};

#endif // CAPABILITY_REGISTRY_BACKPRESSURE_H
