// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_WRITERACCESS_H
#define CAPABILITY_REGISTRY_WRITERACCESS_H

#include "change.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include <sys/types.h>

/// A caller as the bus daemon reports it.
struct Caller
{
    uid_t uid;
    QList<uint> groups;
};

/// What the bus said about a caller.
struct Credentials
{
    enum Outcome {
        Known,
        Gone,     // the caller left the bus before the bus was asked
        Unknown,  // the bus does not say who the caller is
        NoAnswer, // no answer came from the bus: a timeout, a lost bus
    };
    Outcome outcome = Unknown;
    Caller caller{uid_t(-1), QList<uint>()};
    QString error; // why the caller is not known

    bool known() const { return outcome == Known; }
};

/**
 * Who may Set and Remove: root and the members of the writers group, when
 * there is one, and on a session bus the registry's own uid too. On the
 * system bus that uid is a service account, which the bus's policy for the
 * name does not let send Set and Remove either. Reads are open to all. It
 * decides only from what it is given.
 */
class WriterPolicy
{
public:
    enum Bus { SessionBus, SystemBus };

    WriterPolicy(Bus bus, uid_t ownUid) : m_ownUidWrites(bus == SessionBus), m_ownUid(ownUid) {}

    /// Lets the members of @p group, named @p groupName, write too.
    void setWritersGroup(gid_t group, const QString &groupName)
    {
        m_hasGroup = true;
        m_group = group;
        m_groupName = groupName;
    }

    /// Why @p caller may not change the registry, the text of its
    /// AccessDenied; nothing when it may.
    QString refusal(const Caller &caller) const;

    /**
     * Why a change from the caller that @p credentials describe is refused;
     * nothing when it may go on. A caller the bus does not know may not
     * write (AccessDenied); one about whom the bus gave no answer may try
     * again (Busy).
     */
    Refusal refusal(const Credentials &credentials) const;

private:
    bool m_ownUidWrites;
    uid_t m_ownUid;
    bool m_hasGroup = false;
    gid_t m_group = 0;
    QString m_groupName;
};

/**
 * The bus's side of the callers' credentials: asks the bus daemon
 * (GetConnectionCredentials on the caller's unique name) without waiting,
 * and tells when a caller leaves the bus. What is known of each caller is
 * kept in Callers (callers.h).
 */
class CallerCredentials : public QObject
{
    Q_OBJECT
public:
    explicit CallerCredentials(QObject *parent = nullptr);

    /// How long the bus may take to answer, in ms.
    void setTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }

    /// Emits left() for every caller that leaves @p bus.
    bool watchLeavers(QDBusConnection bus);

    /// Asks @p bus for @p sender's credentials; @p done gets them.
    void lookUp(QDBusConnection bus, const QString &sender,
                std::function<void(const Credentials &)> done);

    /// What the bus's @p reply to GetConnectionCredentials says.
    static Credentials read(const QDBusMessage &reply);

Q_SIGNALS:
    void left(const QString &sender);

private Q_SLOTS:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    int m_timeoutMs;
};

#endif // CAPABILITY_REGISTRY_WRITERACCESS_H
