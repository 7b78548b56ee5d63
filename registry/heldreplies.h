// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_HELDREPLIES_H
#define CAPABILITY_REGISTRY_HELDREPLIES_H

#include <QDBusMessage>
#include <QHash>
#include <QString>

/**
 * The bound on replies that wait for their callers' credentials.
 *
 * A reply is counted against its caller's user, which the bus reports; until
 * it does, the reply waits, and keeps its call, which counts against what
 * libdbus reads ahead (RegistryLimits::maxReadAheadBytes). Were the waiting
 * calls to pass that, the bus's answer about the caller could not be read,
 * and the registry would stop for everyone until the question timed out. So
 * only small calls wait, and few of them; the replies to the others, errors
 * to calls that no client of the registry makes, are counted at once, as
 * from callers not yet known. Beyond the bounds a call is left unanswered.
 */
class HeldReplies
{
public:
    enum Verdict {
        Hold,      ///< the reply waits for the caller's credentials, counted here
        Uncounted, ///< the reply goes out at once, as to a caller not yet known
        Drop       ///< the call is left unanswered
    };

    /// Whether a reply of @p bytes to @p sender's call of @p callBytes may
    /// wait; counted when it does.
    Verdict hold(const QString &sender, qint64 bytes, qint64 callBytes);
    /// A reply that waited is dealt with.
    void done(const QString &sender, qint64 bytes, qint64 callBytes);

    bool isEmpty() const { return m_count == 0; }

    /// What @p call takes in libdbus, near enough: its strings, or more than
    /// any bound when it carries anything else, which no call that waits does.
    static qint64 callSize(const QDBusMessage &call);

private:
    QHash<QString, int> m_perCaller;
    int m_count = 0;
    qint64 m_bytes = 0;
    qint64 m_callBytes = 0;
};

#endif // CAPABILITY_REGISTRY_HELDREPLIES_H
