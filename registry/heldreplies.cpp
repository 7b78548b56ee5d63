// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "heldreplies.h"

#include "registrylimits.h"

#include <QList>
#include <QVariant>

#include <limits>

using namespace RegistryLimits;

// Keeps running totals of waiting replies, per sender and overall: hold() checks the bounds before
// it adds anything, and done() must later be given the same sender and sizes, once for each Hold,
// so that the totals come back to zero.
HeldReplies::Verdict HeldReplies::hold(const QString &sender, qint64 bytes, qint64 callBytes)
{
    if (callBytes > maxHeldCallBytes || m_callBytes + callBytes > maxHeldCallsBytes)
        return Uncounted;
    int &callerCount = m_perCaller[sender];
    if (callerCount >= maxHeldRepliesPerCaller || m_count >= maxHeldReplies ||
        m_bytes + bytes > maxHeldReplyBytes) {
        // The lookup above inserted a zero for a sender not yet known; taking it out again keeps
        // dropped senders from piling up in the hash.
        if (callerCount == 0)
            m_perCaller.remove(sender);
        return Drop;
    }
    ++callerCount;
    ++m_count;
    m_bytes += bytes;
    m_callBytes += callBytes;
    return Hold;
}

void HeldReplies::done(const QString &sender, qint64 bytes, qint64 callBytes)
{
    const auto caller = m_perCaller.find(sender);
    if (caller != m_perCaller.end() && --caller.value() <= 0)
        m_perCaller.erase(caller);
    --m_count;
    m_bytes -= bytes;
    m_callBytes -= callBytes;
}

qint64 HeldReplies::callSize(const QDBusMessage &call)
{
    qint64 bytes = replyHeaderBytes + utf8Size(call.path()) + utf8Size(call.interface()) +
                   utf8Size(call.member());
    const QList<QVariant> arguments = call.arguments();
    for (const QVariant &argument : arguments) {
        // Half the maximum, not all of it, leaves room to add to the result without overflow.
        if (argument.userType() != QMetaType::QString)
            return std::numeric_limits<qint64>::max() / 2;
        bytes += 8 + utf8Size(argument.toString());
    }
    return bytes;
}
