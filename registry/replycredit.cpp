// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "replycredit.h"

#include <algorithm>

static_assert(ReplyCredit::maxUnconfirmedBigBytes + RegistryLimits::maxStateBytes <=
                  ReplyCredit::maxUnconfirmedBytes,
              "a Get must be answered while big replies wait to be read");
static_assert(ReplyCredit::maxUnconfirmedBytes <= ReplyCredit::busQueueBytes * 3 / 4,
              "unconfirmed replies must leave room in the daemon for signals");

ReplyCredit::Connection &ReplyCredit::connection(const QString &name, uid_t uid)
{
    auto it = m_connections.find(name);
    if (it == m_connections.end()) {
        it = m_connections.insert(name, Connection{uid});
        m_users[uid].connections.insert(name);
    } else if (it->uid != uid) {
        // Replies that went out before the bus said who the caller is were
        // counted as no one's; they are the user's now.
        User &was = m_users[it->uid];
        was.unconfirmed -= it->unconfirmed;
        was.refused -= it->refused;
        was.connections.remove(name);
        User &is = m_users[uid];
        is.unconfirmed += it->unconfirmed;
        is.refused += it->refused;
        is.connections.insert(name);
        if (it->pinging) {
            --was.pings;
            ++is.pings;
            was.pinged -= it->pinged;
            is.pinged += it->pinged;
        }
        was.lapsed -= it->lapsed;
        is.lapsed += it->lapsed;
        it->uid = uid;
    }
    return it.value();
}

ReplyCredit::Verdict ReplyCredit::spend(const QString &name, uid_t uid, qint64 replyBytes,
                                        qint64 refusalBytes, Bound *bound, bool mayWait)
{
    Connection &caller = connection(name, uid);
    User &user = m_users[uid];
    const bool big =
        replyBytes > RegistryLimits::maxGetReplyBytes + RegistryLimits::replyHeaderBytes;
    const qint64 allUsers = big ? maxUnconfirmedBigBytes : maxUnconfirmedBytes;
    const auto take = [&](qint64 bytes) {
        caller.unconfirmed += bytes;
        user.unconfirmed += bytes;
        m_total += bytes;
    };
    const bool fitsAll = m_total + replyBytes <= allUsers;
    if (fitsAll && (user.unconfirmed + replyBytes <= creditBytes ||
                    (replyBytes > creditBytes && user.unconfirmed <= creditBytes))) {
        take(replyBytes);
        return Send;
    }
    // Past the credit only by what the user's Pings in flight would
    // confirm: the reply waits for their answers.
    const qint64 beyondPings = user.unconfirmed - user.pinged;
    if (mayWait && fitsAll && user.pings > 0 && !caller.waiting &&
        (beyondPings + replyBytes <= creditBytes ||
         (replyBytes > creditBytes && beyondPings <= creditBytes))) {
        caller.waiting = true;
        return Wait;
    }
    // The user's own credit when that is past, whatever else is.
    if (bound)
        *bound = user.unconfirmed != 0 && user.unconfirmed + replyBytes > creditBytes ? UserCredit
                                                                                      : AllUsers;
    if ((user.refused + refusalBytes <= refusalCreditBytes ||
         caller.refused + refusalBytes <= connectionRefusalBytes) &&
        m_total + refusalBytes <= maxUnconfirmedBytes) {
        take(refusalBytes);
        caller.refused += refusalBytes;
        user.refused += refusalBytes;
        return Refuse;
    }
    return Drop;
}

void ReplyCredit::spendAnyway(const QString &name, uid_t uid, qint64 replyBytes)
{
    Connection &caller = connection(name, uid);
    caller.unconfirmed += replyBytes;
    m_users[uid].unconfirmed += replyBytes;
    m_total += replyBytes;
}

bool ReplyCredit::due(const Connection &caller, const User &user) const
{
    if (caller.pinging || caller.unpingable || user.pings >= maxPingsPerUser)
        return false;
    return caller.unconfirmed >= pingBytes ||
           (caller.unconfirmed > 0 && user.unconfirmed >= creditBytes / 2);
}

// The user's largest first, and the users that waited for a Ping first.
QStringList ReplyCredit::duePings(uid_t first)
{
    QStringList due;
    QList<uid_t> users = m_waitingForPings.values();
    m_waitingForPings.clear();
    users.removeAll(first);
    users.prepend(first);
    for (uid_t uid : users) {
        const auto found = m_users.find(uid);
        if (found == m_users.end() || found->unconfirmed == 0)
            continue;
        User &user = found.value();
        QList<QPair<qint64, QString>> candidates;
        for (const QString &name : user.connections) {
            const Connection &caller = m_connections[name];
            if (this->due(caller, user))
                candidates.append(qMakePair(caller.unconfirmed, name));
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const QPair<qint64, QString> &a, const QPair<qint64, QString> &b) {
                      return a.first > b.first;
                  });
        for (const auto &candidate : candidates) {
            if (user.pings >= maxPingsPerUser)
                break;
            if (m_pings >= maxPings) {
                m_waitingForPings.insert(uid);
                break;
            }
            Connection &caller = m_connections[candidate.second];
            caller.pinging = true;
            caller.pinged = caller.unconfirmed;
            caller.pingedRefused = caller.refused;
            user.pinged += caller.pinged;
            ++user.pings;
            ++m_pings;
            due.append(candidate.second);
        }
    }
    return due;
}

void ReplyCredit::endPing(Connection &caller, User &user)
{
    if (!caller.pinging)
        return;
    caller.pinging = false;
    user.pinged -= caller.pinged;
    caller.pinged = 0;
    caller.pingedRefused = 0;
    --user.pings;
    --m_pings;
}

void ReplyCredit::forgetLapsed(Connection &caller, User &user)
{
    user.lapsed -= caller.lapsed;
    m_lapsed -= caller.lapsed;
    caller.lapsed = 0;
}

int ReplyCredit::pingTimeoutMs(const QString &name) const
{
    const auto it = m_connections.constFind(name);
    if (it == m_connections.constEnd() || !it->answers || it->lapsed >= maxLapsesPerConnection ||
        m_lapsed >= maxLapsedPings)
        return -1;
    const auto user = m_users.constFind(it->uid);
    if (user == m_users.constEnd() || user->lapsed >= maxLapsedPingsPerUser)
        return -1;
    return pingLapseMs << it->lapsed;
}

void ReplyCredit::answered(const QString &name)
{
    const auto it = m_connections.find(name);
    if (it == m_connections.end() || !it->pinging)
        return;
    User &user = m_users[it->uid];
    it->unconfirmed -= it->pinged;
    user.unconfirmed -= it->pinged;
    m_total -= it->pinged;
    it->refused -= it->pingedRefused;
    user.refused -= it->pingedRefused;
    endPing(it.value(), user);
    // Delivered in order: the Pings before this one were read and answered
    // too, and their answers lost on the way.
    it->answers = true;
    forgetLapsed(it.value(), user);
}

void ReplyCredit::lapsed(const QString &name)
{
    const auto it = m_connections.find(name);
    if (it == m_connections.end() || !it->pinging)
        return;
    User &user = m_users[it->uid];
    endPing(it.value(), user);
    ++it->lapsed;
    ++user.lapsed;
    ++m_lapsed;
}

void ReplyCredit::stopWaiting(const QString &name)
{
    const auto it = m_connections.find(name);
    if (it != m_connections.end())
        it->waiting = false;
}

void ReplyCredit::unanswered(const QString &name)
{
    const auto it = m_connections.find(name);
    if (it == m_connections.end())
        return;
    endPing(it.value(), m_users[it->uid]);
    it->unpingable = true;
}

void ReplyCredit::left(const QString &name)
{
    const auto it = m_connections.find(name);
    if (it == m_connections.end())
        return;
    User &user = m_users[it->uid];
    endPing(it.value(), user);
    forgetLapsed(it.value(), user);
    user.unconfirmed -= it->unconfirmed;
    user.refused -= it->refused;
    m_total -= it->unconfirmed;
    user.connections.remove(name);
    if (user.connections.isEmpty()) {
        m_waitingForPings.remove(it->uid);
        m_users.remove(it->uid);
    }
    m_connections.erase(it);
}

bool ReplyCredit::overCredit(uid_t uid) const
{
    const auto it = m_users.constFind(uid);
    return it != m_users.constEnd() && it->unconfirmed - it->pinged > creditBytes;
}

qint64 ReplyCredit::unconfirmed(uid_t uid) const
{
    const auto it = m_users.constFind(uid);
    return it == m_users.constEnd() ? 0 : it->unconfirmed;
}

int ReplyCredit::pingsInFlight(uid_t uid) const
{
    const auto it = m_users.constFind(uid);
    return it == m_users.constEnd() ? 0 : it->pings;
}
