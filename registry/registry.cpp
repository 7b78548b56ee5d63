// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registry.h"

#include "log.h"
#include "registrylimits.h"

#include "../common/registrynames.h"

#include <QDBusMessage>
#include <QVariant>

#include <unistd.h>

using namespace RegistryLimits;

Registry::Registry(const WriterPolicy &policy, SaveQueue::Write write, QObject *parent)
    : QObject(parent), m_policy(policy),
      m_saves(
          std::move(write),
          [this](const Change &change, const Refusal &refusal) { settle(change, refusal); },
          &m_backPressure)
{
}

bool Registry::serveOn(QDBusConnection bus)
{
    m_bus = bus;
    m_backPressure.setBus(bus);
    // Every reply counts against its caller's user, root and the registry's
    // own uid apart; see ReplyBudget.
    m_backPressure.setBudget(&m_credentials, ::geteuid());
    return m_credentials.forgetLeavers(bus);
}

void Registry::getAll(const QDBusMessage &call)
{
    const RegistryState &state = m_saves.durable();
    const Refusal busy = m_backPressure.replyRefusal(call, state.bytes, maxQueuedReplyBytes);
    if (!busy.isEmpty())
        answerError(call, busy);
    else
        m_backPressure.answer(call, call.createReply(QVariant::fromValue(state.map)), state.bytes);
}

void Registry::get(const QDBusMessage &call, const QString &key)
{
    const CapabilityMap &map = m_saves.durable().map;
    const auto it = map.constFind(key);
    if (it == map.constEnd()) {
        answerError(call,
                    {QLatin1String(RegistryNames::unknownKeyError),
                     QStringLiteral("no capability is registered under \"%1\"").arg(shown(key))});
        return;
    }
    const Refusal busy =
        m_backPressure.replyRefusal(call, entrySize(key, it.value()), maxQueuedSmallReplyBytes);
    if (!busy.isEmpty())
        answerError(call, busy);
    else
        m_backPressure.answer(call, call.createReply(QVariant::fromValue(it.value())),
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
    m_backPressure.release(change.call);
    // A change beyond the limits of one entry is refused before anything
    // else, whoever sent it: it would only wait for the caller's credentials,
    // and a call that big, held, stops libdbus from reading the bus's answer.
    const Refusal tooLarge = entryRefusal(change);
    if (!tooLarge.isEmpty()) {
        settle(change, tooLarge);
        return;
    }
    const QString sender = change.sender();
    const auto waiting = m_waitingForCredentials.find(sender);
    if (waiting == m_waitingForCredentials.end()) {
        if (const Caller *known = m_credentials.cached(sender)) {
            Credentials credentials;
            credentials.outcome = Credentials::Known;
            credentials.caller = *known;
            decide(change, credentials);
            return;
        }
    }
    const Refusal busy = m_backPressure.chargeLookup(change);
    if (!busy.isEmpty()) {
        settle(change, busy);
        return;
    }
    QVector<Change> &changes = m_waitingForCredentials[sender];
    changes.append(change);
    if (changes.size() == 1)
        m_credentials.lookUp(m_bus, sender, [this, sender](const Credentials &credentials) {
            credentialsArrived(sender, credentials);
        });
}

// No key beyond maxKeyBytes is ever registered, so such a Remove finds
// nothing, as it would later.
Refusal Registry::entryRefusal(const Change &change)
{
    if (change.removed)
        return change.keyBytes > maxKeyBytes
                   ? Refusal{QLatin1String(RegistryNames::unknownKeyError),
                             QStringLiteral("no capability is registered under \"%1\"")
                                 .arg(shown(change.key))}
                   : Refusal();
    const QString tooLarge = setTooLarge(change.keyBytes, change.nameBytes, 0);
    if (tooLarge.isEmpty())
        return Refusal();
    return {QLatin1String(RegistryNames::tooLargeError),
            QStringLiteral("cannot set \"%1\": %2").arg(shown(change.key), tooLarge)};
}

void Registry::credentialsArrived(const QString &sender, const Credentials &credentials)
{
    const QVector<Change> changes = m_waitingForCredentials.take(sender);
    m_backPressure.clearLookup(sender);
    // A writer that closes its connection right after sending, as dbus-send
    // does without --print-reply, never hears of the refusal: the log says it.
    if (credentials.outcome == Credentials::Gone && !changes.isEmpty())
        Log::warning(
            QStringLiteral("%1 left the bus before the bus said who it was; its %2 "
                           "refused, as from an unknown caller")
                .arg(sender, changes.size() == 1
                                 ? QStringLiteral("change of the key \"%1\" is")
                                       .arg(Log::escaped(shown(changes.first().key)))
                                 : QStringLiteral("%1 changes, the first of the key \"%2\", are")
                                       .arg(changes.size())
                                       .arg(Log::escaped(shown(changes.first().key)))));
    // In the order in which they came; each is checked against the state as
    // it is now, not as it was when the call arrived.
    for (const Change &change : changes)
        decide(change, credentials);
}

void Registry::decide(const Change &change, const Credentials &credentials)
{
    Refusal refusal = m_policy.refusal(credentials);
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
    if (change.removed)
        emit Removed(change.key);
    else
        emit Changed(change.key, change.capability);
    m_backPressure.answer(change.call, change.call.createReply());
}

void Registry::answerError(const QDBusMessage &call, const Refusal &refusal)
{
    m_backPressure.answer(call, call.createErrorReply(refusal.error, refusal.text));
}
