// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registry.h"

#include "log.h"
#include "registrylimits.h"
#include "registrytexts.h"

#include "../common/registrynames.h"

#include <QDBusMessage>
#include <QVariant>

using namespace RegistryLimits;

Registry::Registry(const WriterPolicy &policy, SaveQueue::Write write, QObject *parent)
    : QObject(parent), m_policy(policy),
      m_saves(
          std::move(write),
          [this](const Change &change, const Refusal &refusal) { settle(change, refusal); },
          &m_backPressure)
{
    m_clock.start();
    m_signalTimer.setSingleShot(true);
    connect(&m_signalTimer, &QTimer::timeout, this, &Registry::sendHeldBackSignals);
}

bool Registry::serveOn(QDBusConnection bus)
{
    m_bus = bus;
    m_callers.setLookUp([this](const QString &sender, const Callers::Then &done) {
        m_credentials.lookUp(m_bus, sender, done);
    });
    m_callers.setAnswered([this](const QString &sender, const Credentials &credentials) {
        callerAnswered(sender, credentials);
    });
    connect(&m_credentials, &CallerCredentials::left, this, [this](const QString &sender) {
        m_callers.left(sender);
        m_replies.left(sender);
    });
    m_replies.setSend([this](const QDBusMessage &message) { return m_bus.send(message); });
    m_replies.setPing([this](const QString &connection, int timeoutMs, const PeerPing::Done &done) {
        m_pings.ping(m_bus, connection, timeoutMs, done);
    });
    // Every reply counts against its caller's user, whoever it is, until the
    // caller shows that it read it; see ReplyCredit.
    m_replies.count();
    return m_credentials.watchLeavers(bus);
}

void Registry::getAll(const QDBusMessage &call)
{
    const RegistryState &state = m_saves.durable();
    const Refusal busy = m_backPressure.replyRefusal(call, state.bytes, maxQueuedReplyBytes);
    if (!busy.isEmpty())
        answerError(call, busy);
    else
        m_replies.answer(call, call.createReply(QVariant::fromValue(state.map)), state.bytes);
}

void Registry::get(const QDBusMessage &call, const QString &key)
{
    const CapabilityMap &map = m_saves.durable().map;
    const auto it = map.constFind(key);
    if (it == map.constEnd()) {
        answerError(call, RegistryTexts::unknownKey(key));
        return;
    }
    const Refusal busy =
        m_backPressure.replyRefusal(call, entrySize(key, it.value()), maxQueuedSmallReplyBytes);
    if (!busy.isEmpty())
        answerError(call, busy);
    else
        m_replies.answer(call, call.createReply(QVariant::fromValue(it.value())),
                         entrySize(key, it.value()));
}

void Registry::set(const QDBusMessage &call, const QString &key, const Capability &capability)
{
    receive({key, capability, false, call, utf8Size(key), utf8Size(capability.getName())});
}

void Registry::remove(const QDBusMessage &call, const QString &key)
{
    receive({key, Capability(), true, call, utf8Size(key), 0});
}

// A Set or Remove as it comes in: its reply, whatever it is, goes out later,
// once the caller is known, and for a change once the save that holds it is
// durable.
void Registry::receive(Change change)
{
    // Qt D-Bus frees its own reference to the call in this thread once the
    // call returns; the copy handed over here outlives it.
    m_replies.release(change.call);
    // A change beyond the limits of one entry is refused before anything
    // else, whoever sent it: it would only wait for the caller's credentials,
    // and a call that big, held, stops libdbus from reading the bus's answer.
    const Refusal tooLarge = entryRefusal(change);
    if (!tooLarge.isEmpty()) {
        settle(change, tooLarge);
        return;
    }
    const QString sender = change.sender();
    if (!m_callers.waits(sender) && m_callers.cached(sender)) {
        m_callers.whenKnown(sender, [this, change](const Credentials &credentials) {
            decide(change, credentials);
        });
        return;
    }
    const Refusal busy = m_lookups.charge(change);
    if (!busy.isEmpty()) {
        settle(change, busy);
        return;
    }
    m_callers.whenKnown(sender, [this, change](const Credentials &credentials) {
        credentialsArrived(change, credentials);
    });
}

// No key beyond maxKeyBytes is ever registered, so such a Remove finds
// nothing, as it would later.
Refusal Registry::entryRefusal(const Change &change)
{
    if (change.removed)
        return change.keyBytes > maxKeyBytes ? RegistryTexts::unknownKey(change.key) : Refusal();
    const QString tooLarge = setTooLarge(change.keyBytes, change.nameBytes, 0);
    return tooLarge.isEmpty() ? Refusal() : RegistryTexts::cannotSet(change.key, tooLarge);
}

// In the order in which they came; each is checked against the state as it
// is now, not as it was when the call arrived.
void Registry::credentialsArrived(const Change &change, const Credentials &credentials)
{
    m_lookups.clear(change.sender());
    if (credentials.outcome == Credentials::Gone) {
        Gone &gone = m_gone[change.sender()];
        if (gone.changes++ == 0)
            gone.firstKey = change.key;
    }
    decide(change, credentials);
}

// A writer that closes its connection right after sending, as dbus-send does
// without --print-reply, never hears of the refusal: the log says it, once
// for all of the caller's changes, and for so many callers a minute.
void Registry::callerAnswered(const QString &sender, const Credentials &)
{
    const Gone gone = m_gone.take(sender);
    qint64 leftOut = 0;
    if (gone.changes == 0 || !m_goneLines.allow(m_clock.elapsed(), &leftOut))
        return;
    Log::warning(
        QStringLiteral("%1 left the bus before the bus said who it was; its %2 "
                       "refused, as from an unknown caller%3")
            .arg(sender, gone.changes == 1
                             ? QStringLiteral("change of the key \"%1\" is")
                                   .arg(Log::escaped(shown(gone.firstKey)))
                             : QStringLiteral("%1 changes, the first of the key \"%2\", are")
                                   .arg(gone.changes)
                                   .arg(Log::escaped(shown(gone.firstKey))))
            .arg(leftOut == 0 ? QString()
                              : QStringLiteral(" (%1 more such callers since the last of "
                                               "these lines were not logged)")
                                    .arg(leftOut)));
}

void Registry::decide(const Change &change, const Credentials &credentials)
{
    Refusal refusal = m_policy.refusal(credentials);
    // Its outcome goes out whatever the caller's credit, so a caller past
    // it is refused before anything changes.
    if (refusal.isEmpty())
        refusal = m_replies.refusal(change.call, credentials.caller.uid);
    if (refusal.isEmpty())
        refusal = m_saves.admit(change);
    if (!refusal.isEmpty())
        settle(change, refusal);
}

// Every change ends here, once: refused, or saved and announced.
void Registry::settle(const Change &change, const Refusal &refusal)
{
    if (!refusal.isEmpty()) {
        answerError(change.call, refusal);
        return;
    }
    signal(change);
    m_replies.answerOutcome(change.call, change.call.createReply());
}

qint64 Registry::signalBytes(const QString &key) const
{
    const CapabilityMap &map = m_saves.durable().map;
    const auto it = map.constFind(key);
    return replyHeaderBytes + utf8Size(key) + (it == map.constEnd() ? 0 : utf8Size(it->getName()));
}

void Registry::signal(const Change &change)
{
    const qint64 bytes = replyHeaderBytes + change.keyBytes + change.nameBytes;
    if (m_signals.send(change.key, bytes, m_clock.elapsed())) {
        if (change.removed)
            emit Removed(change.key);
        else
            emit Changed(change.key, change.capability);
        return;
    }
    if (!m_signalTimer.isActive())
        sendHeldBackSignals();
}

// Each with what its key holds now that there is room: the last state of
// every key, in the order in which the keys were held back.
void Registry::sendHeldBackSignals()
{
    const qint64 now = m_clock.elapsed();
    const QStringList due =
        m_signals.due(now, [this](const QString &key) { return signalBytes(key); });
    const CapabilityMap &map = m_saves.durable().map;
    for (const QString &key : due) {
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            emit Removed(key);
        else
            emit Changed(key, it.value());
    }
    if (m_signals.holdsBack()) {
        const qint64 wait = m_signals.msUntilDue(signalBytes(m_signals.firstHeldBack()), now);
        m_signalTimer.start(int(qBound(qint64(1), wait, qint64(60 * 1000))));
    }
}

void Registry::answerError(const QDBusMessage &call, const Refusal &refusal)
{
    m_replies.answer(call, call.createErrorReply(refusal.error, refusal.text));
}
