// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "replypath.h"

#include "backpressure.h"
#include "callers.h"
#include "registrylimits.h"

#include "../common/registrynames.h"

using namespace RegistryLimits;

ReplyPath::ReplyPath(Callers *callers, const BackPressure *backPressure)
    : m_callers(callers), m_backPressure(backPressure)
{
}

ReplyPath::~ReplyPath() = default;

void ReplyPath::count(uid_t ownUid)
{
    m_budget.reset(new ReplyBudget(ownUid));
    m_clock.start();
}

bool ReplyPath::replyRequired(const QDBusMessage &call) const
{
    return m_replyRequired ? m_replyRequired(call) : call.isReplyRequired();
}

void ReplyPath::send(const QDBusMessage &message)
{
    if (m_send)
        m_send(message);
}

// The bus daemon holds what the registry sends until the caller reads it, and
// counts it against the registry's connection; a caller that asks and never
// reads would have it stop reading from the registry, for everyone. So what a
// user is sent at all is bounded, and it needs the caller's uid from the bus:
// until the bus says, the caller's replies wait, and beyond a few of them its
// calls are left unanswered, as they would be past its budget.
void ReplyPath::answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes)
{
    if (!replyRequired(call) || !m_budget) {
        if (replyRequired(call))
            send(reply);
        release(call);
        return;
    }
    const QString sender = call.service();
    const qint64 bytes = replyHeaderBytes + 2 * utf8Size(sender) +
                         (reply.type() == QDBusMessage::ErrorMessage
                              ? utf8Size(reply.errorName()) + utf8Size(reply.errorMessage())
                              : bodyBytes);
    if (!m_callers->waits(sender)) {
        if (const Caller *known = m_callers->cached(sender)) {
            deliver({call, reply, bytes, 0}, known->uid);
            release(call);
            return;
        }
    }
    const qint64 callBytes = HeldReplies::callSize(call);
    switch (m_held.hold(sender, bytes, callBytes)) {
    case HeldReplies::Uncounted:
        deliver({call, reply, bytes, callBytes}, unknownCallers);
        release(call);
        return;
    case HeldReplies::Drop:
        release(call);
        return;
    case HeldReplies::Hold:
        break;
    }
    const Held held{call, reply, bytes, callBytes};
    m_callers->whenKnown(sender, [this, held](const Credentials &credentials) {
        credentialsArrived(held, credentials);
    });
}

void ReplyPath::credentialsArrived(const Held &held, const Credentials &credentials)
{
    m_held.done(held.call.service(), held.bytes, held.callBytes);
    if (credentials.known()) {
        deliver(held, credentials.caller.uid);
    } else if (credentials.outcome != Credentials::Gone) {
        // Not counted: at most maxHeldRepliesPerCaller of them for each
        // question that the bus left unanswered, and they are short. A
        // caller that left gets nothing.
        send(held.call.createErrorReply(
            QLatin1String(RegistryNames::busyError),
            QStringLiteral("the bus did not say who is calling (%1); try again later")
                .arg(credentials.error.simplified().left(200))));
    }
    // The last reference to a call is dropped where the connection's calls
    // are freed; see BusQueues.
    release(held.call);
}

void ReplyPath::deliver(const Held &held, uid_t uid)
{
    const qint64 refusal = replyHeaderBytes + 2 * utf8Size(held.call.service()) + refusalBytes;
    const qint64 now = m_clock.elapsed();
    switch (m_budget->spend(uid, held.bytes, refusal, now)) {
    case ReplyBudget::Send: {
        // A reply that waited for its caller's credentials meets the bound
        // on queued replies now, when it is sent, as GetAll's and Get's
        // would have when they were made.
        const Refusal busy =
            held.reply.type() == QDBusMessage::ErrorMessage
                ? Refusal()
                : m_backPressure->replyRefusal(held.call, held.bytes,
                                               held.bytes > maxGetReplyBytes + replyHeaderBytes
                                                   ? maxQueuedReplyBytes
                                                   : maxQueuedSmallReplyBytes);
        send(busy.isEmpty() ? held.reply : held.call.createErrorReply(busy.error, busy.text));
        break;
    }
    case ReplyBudget::Refuse:
        send(held.call.createErrorReply(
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

void ReplyPath::release(const QDBusMessage &call)
{
    if (m_release)
        m_release(call);
}
