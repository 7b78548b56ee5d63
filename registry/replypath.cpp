// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "replypath.h"

#include "backpressure.h"
#include "callers.h"
#include "log.h"
#include "registrylimits.h"

#include "../common/registrynames.h"

using namespace RegistryLimits;

ReplyPath::ReplyPath(Callers *callers, const BackPressure *backPressure)
    : m_callers(callers), m_backPressure(backPressure)
{
    m_clock.start();
    m_waitTimer.setSingleShot(true);
    QObject::connect(&m_waitTimer, &QTimer::timeout, [this] { waitsOver(); });
}

ReplyPath::~ReplyPath() = default;

bool ReplyPath::replyRequired(const QDBusMessage &call) const
{
    return m_replyRequired ? m_replyRequired(call) : call.isReplyRequired();
}

void ReplyPath::send(const QDBusMessage &message)
{
    if (m_send)
        m_send(message);
}

// A change's outcome: the change was let in by refusal(), so it is told.
void ReplyPath::answerOutcome(const QDBusMessage &call, const QDBusMessage &reply)
{
    answer(call, reply, 0, true);
}

Refusal ReplyPath::refusal(const QDBusMessage &call, uid_t uid) const
{
    if (!m_counting || !replyRequired(call) || !m_credit.overCredit(uid))
        return Refusal();
    return {QLatin1String(RegistryNames::busyError),
            QStringLiteral("%1 bytes of replies to this caller's user are not yet read; nothing "
                           "was changed, try again once they are")
                .arg(m_credit.unconfirmed(uid))};
}

// The bus daemon holds what the registry sends until the caller reads it, and
// counts it against the registry's connection; a caller that asks and never
// reads would have it stop reading from the registry, for everyone. So what a
// user has not been shown to read is bounded, and it needs the caller's uid
// from the bus: until the bus says, the caller's replies wait, and beyond a
// few of them its calls are left unanswered, as they would be past its
// credit.
void ReplyPath::answer(const QDBusMessage &call, const QDBusMessage &reply, qint64 bodyBytes,
                       bool outcome)
{
    if (!replyRequired(call) || !m_counting) {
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
            deliver({call, reply, bytes, 0, outcome}, known->uid);
            return;
        }
    }
    const qint64 callBytes = HeldReplies::callSize(call);
    switch (m_held.hold(sender, bytes, callBytes)) {
    case HeldReplies::Uncounted:
        deliver({call, reply, bytes, callBytes, outcome}, unknownCallers);
        return;
    case HeldReplies::Drop:
        release(call);
        return;
    case HeldReplies::Hold:
        break;
    }
    const Held held{call, reply, bytes, callBytes, outcome};
    m_callers->whenKnown(sender, [this, held](const Credentials &credentials) {
        credentialsArrived(held, credentials);
    });
}

void ReplyPath::credentialsArrived(const Held &held, const Credentials &credentials)
{
    m_held.done(held.call.service(), held.bytes, held.callBytes);
    if (credentials.known()) {
        deliver(held, credentials.caller.uid);
        return;
    }
    if (credentials.outcome != Credentials::Gone) {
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

void ReplyPath::deliver(const Held &held, uid_t uid, bool mayWait)
{
    const QString sender = held.call.service();
    const qint64 refusal = replyHeaderBytes + 2 * utf8Size(sender) + refusalBytes;
    ReplyCredit::Bound bound = ReplyCredit::UserCredit;
    if (held.outcome) {
        m_credit.spendAnyway(sender, uid, held.bytes);
        send(held.reply);
        release(held.call);
        sendPings(uid);
        return;
    }
    switch (m_credit.spend(sender, uid, held.bytes, refusal, &bound, mayWait)) {
    case ReplyCredit::Send: {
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
    case ReplyCredit::Refuse:
        // The caller's own user, or all users together: never another's.
        send(held.call.createErrorReply(
            QLatin1String(RegistryNames::busyError),
            bound == ReplyCredit::AllUsers
                ? QStringLiteral("%1 bytes of the registry's replies are not yet read by their "
                                 "callers; try again later")
                      .arg(m_credit.unconfirmed())
                : QStringLiteral("%1 bytes of replies to %2 are not yet read; try again once "
                                 "they are (a caller that reads answers "
                                 "org.freedesktop.DBus.Peer.Ping)")
                      .arg(m_credit.unconfirmed(uid))
                      .arg(uid == unknownCallers
                               ? QStringLiteral("callers that the bus has not yet named")
                               : QStringLiteral("this caller's user"))));
        break;
    case ReplyCredit::Wait: {
        // Its call is released once it is sent at last, or the caller leaves.
        m_waiting.insert(sender, {held, uid, m_clock.elapsed()});
        if (!m_waitTimer.isActive())
            m_waitTimer.start(ReplyCredit::maxWaitMs);
        return;
    }
    case ReplyCredit::Drop:
        break;
    }
    release(held.call);
    sendPings(uid);
}

void ReplyPath::sendPings(uid_t uid)
{
    if (!m_ping)
        return;
    const QStringList due = m_credit.duePings(uid);
    for (const QString &connection : due) {
        m_ping(connection, m_credit.pingTimeoutMs(connection),
               [this, connection, uid](PeerPing::Outcome outcome, const QString &why) {
                   pingAnswered(connection, uid, outcome, why);
               });
    }
}

void ReplyPath::pingAnswered(const QString &connection, uid_t uid, PeerPing::Outcome outcome,
                             const QString &why)
{
    if (outcome == PeerPing::Proof) {
        m_credit.answered(connection);
    } else if (outcome == PeerPing::Lapsed) {
        m_credit.lapsed(connection);
    } else {
        m_credit.unanswered(connection);
        // Once: a bus that refuses the Ping refuses it to every caller.
        if (!m_toldPingsRefused &&
            why.startsWith(QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))) {
            m_toldPingsRefused = true;
            Log::warning(QStringLiteral("the bus refuses the registry's "
                                        "org.freedesktop.DBus.Peer.Ping (%1); a caller gets "
                                        "Busy once its user has %2 bytes of replies, until it "
                                        "reconnects")
                             .arg(Log::escaped(why.left(300)))
                             .arg(ReplyCredit::creditBytes));
        }
    }
    // Every reply of the user that waited for an answer is asked for again.
    QList<Waiting> again;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->uid == uid || it.key() == connection) {
            again.append(it.value());
            m_credit.stopWaiting(it.key());
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const Waiting &one : again)
        deliver(one.held, one.uid);
    sendPings(uid);
}

// The caller does not answer: its reply is refused now, and its later calls
// too while the Ping goes unanswered.
void ReplyPath::waitedTooLong(const QString &connection)
{
    const Waiting again = m_waiting.take(connection);
    m_credit.stopWaiting(connection);
    deliver(again.held, again.uid, false);
}

void ReplyPath::waitsOver()
{
    const qint64 now = m_clock.elapsed();
    QStringList over;
    qint64 next = -1;
    for (auto it = m_waiting.constBegin(); it != m_waiting.constEnd(); ++it) {
        const qint64 due = it->sinceMs + ReplyCredit::maxWaitMs;
        if (due <= now)
            over.append(it.key());
        else if (next < 0 || due < next)
            next = due;
    }
    for (const QString &connection : over)
        waitedTooLong(connection);
    if (next >= 0 && !m_waitTimer.isActive())
        m_waitTimer.start(int(next - now));
}

void ReplyPath::left(const QString &connection)
{
    const auto waiting = m_waiting.find(connection);
    if (waiting != m_waiting.end()) {
        release(waiting->held.call);
        m_waiting.erase(waiting);
    }
    m_credit.left(connection);
    sendPings(unknownCallers);
}

void ReplyPath::release(const QDBusMessage &call)
{
    if (m_release)
        m_release(call);
}
