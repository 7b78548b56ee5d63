// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "backpressure.h"

#include "registrylimits.h"
#include "writeraccess.h"

#include "../common/registrynames.h"

#include <limits>

using namespace RegistryLimits;

void BackPressure::setBudget(CallerCredentials *credentials, uid_t ownUid)
{
    m_credentials = credentials;
    m_budget.reset(new ReplyBudget(ownUid));
    m_clock.start();
}

// The bus daemon holds what the registry sends until the caller reads it, and
// counts it against the registry's connection; a caller that asks and never
// reads would have it stop reading from the registry, for everyone. So what a
// user is sent at all is bounded (ReplyBudget), and it needs the caller's uid
// from the bus: until the bus says, the caller's replies wait, and beyond a
// few of them its calls are left unanswered, as they would be past its
// budget.
void BackPressure::answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes)
{
    if (!call.isReplyRequired() || !m_budget) {
        if (call.isReplyRequired())
            m_bus.send(reply);
        release(call);
        return;
    }
    const qint64 bytes = replyHeaderBytes + 2 * utf8Size(call.service()) +
                         (reply.type() == QDBusMessage::ErrorMessage
                              ? utf8Size(reply.errorName()) + utf8Size(reply.errorMessage())
                              : bodyBytes);
    const QString sender = call.service();
    const auto waiting = m_held.find(sender);
    if (waiting == m_held.end()) {
        if (const Caller *known = m_credentials->cached(sender)) {
            deliver({call, reply, bytes}, known->uid);
            release(call);
            return;
        }
    }
    // A reply keeps its call, and a held call counts against what libdbus
    // reads ahead; were the held calls to pass that, the bus's answer about
    // the caller could not be read, and the registry would stop for everyone
    // until the question timed out. So only small calls wait. The replies to
    // the others, errors to calls that no client of the registry makes, are
    // counted together, against one budget for all callers not yet known.
    const qint64 callBytes = callSize(call);
    if (callBytes > maxHeldCallBytes || m_heldCallBytes + callBytes > maxHeldCallsBytes) {
        deliver({call, reply, bytes}, unknownCallers);
        release(call);
        return;
    }
    if ((waiting != m_held.end() && waiting->size() >= maxHeldRepliesPerCaller) ||
        m_heldCount >= maxHeldReplies || m_heldBytes + bytes > maxHeldReplyBytes) {
        release(call);
        return;
    }
    QVector<Held> &held = m_held[sender];
    held.append({call, reply, bytes, callBytes});
    ++m_heldCount;
    m_heldBytes += bytes;
    m_heldCallBytes += callBytes;
    if (held.size() == 1)
        m_credentials->lookUp(m_bus, sender, [this, sender](const Credentials &credentials) {
            credentialsArrived(sender, credentials);
        });
}

// What a call takes in libdbus, near enough: its strings, or more than any
// bound when it carries anything else, which no call that waits does.
qint64 BackPressure::callSize(const QDBusMessage &call)
{
    qint64 bytes = replyHeaderBytes + utf8Size(call.path()) + utf8Size(call.interface()) +
                   utf8Size(call.member());
    const QList<QVariant> arguments = call.arguments();
    for (const QVariant &argument : arguments) {
        if (argument.userType() != QMetaType::QString)
            return std::numeric_limits<qint64>::max() / 2;
        bytes += 8 + utf8Size(argument.toString());
    }
    return bytes;
}

void BackPressure::credentialsArrived(const QString &sender, const Credentials &credentials)
{
    const QVector<Held> held = m_held.take(sender);
    m_heldCount -= held.size();
    for (const Held &one : held) {
        m_heldBytes -= one.bytes;
        m_heldCallBytes -= one.callBytes;
        if (credentials.known()) {
            deliver(one, credentials.caller.uid);
        } else if (credentials.outcome != Credentials::Gone) {
            // Not counted: at most maxHeldRepliesPerCaller of them for each
            // question that the bus left unanswered, and they are short. A
            // caller that left gets nothing.
            m_bus.send(one.call.createErrorReply(
                QLatin1String(RegistryNames::busyError),
                QStringLiteral("the bus did not say who is calling (%1); try again later")
                    .arg(credentials.error.simplified().left(200))));
        }
        // The last reference to a call is dropped where the connection's
        // calls are freed; see BusQueues.
        release(one.call);
    }
}

void BackPressure::deliver(const Held &held, uid_t uid)
{
    // A Busy's name and text take less than 256 bytes.
    const qint64 refusalBytes = replyHeaderBytes + 2 * utf8Size(held.call.service()) + 256;
    const qint64 now = m_clock.elapsed();
    switch (m_budget->spend(uid, held.bytes, refusalBytes, now)) {
    case ReplyBudget::Send: {
        // A reply that waited for its caller's credentials meets the bound
        // on queued replies now, when it is sent, as GetAll's and Get's
        // would have when they were made; a Get's reply is never above 1 MiB.
        const Refusal busy =
            held.reply.type() == QDBusMessage::ErrorMessage
                ? Refusal()
                : replyRefusal(held.call, held.bytes,
                               held.bytes > 1024 * 1024 ? maxQueuedReplyBytes
                                                        : maxQueuedSmallReplyBytes);
        m_bus.send(busy.isEmpty() ? held.reply : held.call.createErrorReply(busy.error, busy.text));
        break;
    }
    case ReplyBudget::Refuse:
        m_bus.send(held.call.createErrorReply(
            QLatin1String(RegistryNames::busyError),
            QStringLiteral("%1 had its share of replies for now (%2 bytes a minute); "
                           "try again in %3 s")
                .arg(uid == unknownCallers ? QStringLiteral("callers that the bus has not yet "
                                                            "named")
                                           : QStringLiteral("user %1").arg(uid))
                .arg(ReplyBudget::refillBytes * 60000 / ReplyBudget::refillMs)
                .arg(qMax<qint64>(1, (m_budget->msUntil(uid, held.bytes, now) + 999) / 1000))));
        break;
    case ReplyBudget::Drop:
        break;
    }
}

void BackPressure::release(const QDBusMessage &call)
{
    if (m_release)
        m_release(call);
}

// Replies wait in the connection until the bus reads them, and a peer that
// asks and never reads would have them pile up: while the queue is over its
// bound, a reply is replaced by a short error.
Refusal BackPressure::replyRefusal(const QDBusMessage &call, qint64 replyBytes, qint64 bound) const
{
    if (!m_outgoingBytes || !call.isReplyRequired())
        return Refusal();
    const qint64 queued = m_outgoingBytes();
    if (queued + replyBytes <= bound)
        return Refusal();
    return {
        QLatin1String(RegistryNames::busyError),
        QStringLiteral("%1 bytes of replies are waiting for the bus; try again later").arg(queued)};
}

// Every change sends a signal with it; while the bus has not taken the
// earlier ones, the changes wait, and so do the calls behind them.
bool BackPressure::signalsBacklogged() const
{
    return m_outgoingBytes && m_outgoingBytes() > maxQueuedSignalBytes;
}

// A caller that sends changes faster than the file can be written would fill
// the next save alone, and keep every other caller's calls queued behind its
// own on the bus: what it may have waiting is bounded, and beyond that its
// changes are refused at once, which keeps the registry reading.
Refusal BackPressure::chargeBatch(const Change &change)
{
    qint64 &waiting = m_batchBytes[change.sender()];
    if (waiting == 0 || waiting + change.bytes() <= maxCallerBatchBytes) {
        waiting += change.bytes();
        return Refusal();
    }
    return {QLatin1String(RegistryNames::busyError),
            QStringLiteral("%1 bytes of this caller's changes are waiting to be saved; try again "
                           "once they are acknowledged")
                .arg(waiting)};
}

// Until the caller is known, its changes wait, and with them the calls that
// count against what libdbus reads ahead. So what one caller, and all callers
// together, may have waiting is bounded, calls and all; were it not, calls
// waiting for answers that only reading can bring would stop the reading.
// With the replies that wait as well, that stays far below what libdbus reads
// ahead, and any change within the limits of one entry fits.
static_assert(maxLookupBytes + BackPressure::maxHeldCallsBytes <= maxReadAheadBytes / 2,
              "what waits for credentials must leave libdbus reading");
static_assert(maxKeyBytes + maxNameBytes + BackPressure::changeCallBytes <= maxCallerBatchBytes &&
                  maxCallerBatchBytes <= maxLookupBytes,
              "a single change of one entry must never be refused for waiting");
Refusal BackPressure::chargeLookup(const Change &change)
{
    const qint64 bytes = change.bytes() + changeCallBytes;
    qint64 &callerBytes = m_lookupCallerBytes[change.sender()];
    if (callerBytes + bytes > maxCallerBatchBytes || m_lookupBytes + bytes > maxLookupBytes) {
        if (callerBytes == 0)
            m_lookupCallerBytes.remove(change.sender());
        return {QLatin1String(RegistryNames::busyError),
                QStringLiteral("%1 bytes of changes are waiting until the bus says who sent "
                               "them; try again later")
                    .arg(m_lookupBytes)};
    }
    callerBytes += bytes;
    m_lookupBytes += bytes;
    return Refusal();
}

void BackPressure::clearLookup(const QString &sender)
{
    m_lookupBytes -= m_lookupCallerBytes.take(sender);
}
