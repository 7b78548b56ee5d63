// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_CALLERS_H
#define CAPABILITY_REGISTRY_CALLERS_H

#include "writeraccess.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <functional>

/**
 * The callers as the registry knows them: the credentials that the bus
 * reported for each, kept until the caller leaves, and the one queue of what
 * waits for a caller's credentials, a change to decide or a reply to count.
 *
 * What waits for one caller runs in the order in which it came, and the bus
 * is asked once for all of it: a Get that comes while the same caller's Set
 * waits waits behind it, and does not ask again. Asking is left to the
 * function given (CallerCredentials::lookUp on a bus), so that this can be
 * tested without one.
 */
class Callers
{
public:
    /// What to do with a caller's credentials once they are known.
    typedef std::function<void(const Credentials &)> Then;
    /// Asks the bus for @p sender's credentials; @p done gets them.
    typedef std::function<void(const QString &sender, const Then &done)> LookUp;
    /// Told after everything that waited for @p sender ran.
    typedef std::function<void(const QString &sender, const Credentials &)> Answered;

    void setLookUp(LookUp lookUp) { m_lookUp = std::move(lookUp); }
    void setAnswered(Answered answered) { m_answered = std::move(answered); }

    /// The credentials of @p sender, if the bus reported them already.
    const Caller *cached(const QString &sender) const;

    /// Whether something of @p sender's waits for its credentials.
    bool waits(const QString &sender) const { return m_waiting.contains(sender); }
    /// Whether anything waits for credentials.
    bool anyWaits() const { return !m_waiting.isEmpty(); }

    /**
     * Runs @p then with @p sender's credentials: at once when they are known
     * and nothing of the caller's waits, and otherwise after what waits,
     * once the bus has said.
     */
    void whenKnown(const QString &sender, Then then);

    /// @p sender left the bus; a unique name is never given out twice.
    void left(const QString &sender) { m_known.remove(sender); }

private:
    void answered(const QString &sender, const Credentials &credentials);

    LookUp m_lookUp;
    Answered m_answered;
    QHash<QString, Caller> m_known;
    QHash<QString, QVector<Then>> m_waiting;
};

#endif // CAPABILITY_REGISTRY_CALLERS_H
