// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "callers.h"

const Caller *Callers::cached(const QString &sender) const
{
    const auto known = m_known.constFind(sender);
    return known == m_known.constEnd() ? nullptr : &known.value();
}

void Callers::whenKnown(const QString &sender, Then then)
{
    if (!waits(sender)) {
        if (const Caller *known = cached(sender)) {
            Credentials credentials;
            credentials.outcome = Credentials::Known;
            credentials.caller = *known;
            then(credentials);
            return;
        }
    }
    QVector<Then> &waiting = m_waiting[sender];
    waiting.append(std::move(then));
    if (waiting.size() == 1 && m_lookUp)
        m_lookUp(sender,
                 [this, sender](const Credentials &credentials) { answered(sender, credentials); });
}

// What waited is taken out before it runs: it may ask for the same caller
// again, and then finds it known, or asks the bus anew.
void Callers::answered(const QString &sender, const Credentials &credentials)
{
    if (credentials.known())
        m_known.insert(sender, credentials.caller);
    const QVector<Then> waiting = m_waiting.take(sender);
    for (const Then &then : waiting)
        then(credentials);
    if (m_answered)
        m_answered(sender, credentials);
}
