// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "writeraccess.h"

#include "registrylimits.h"

#include "../common/registrynames.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include <algorithm>
#include <iterator>

QString WriterPolicy::refusal(const Caller &caller) const
{
    if (caller.uid == 0 || (m_ownUidWrites && caller.uid == m_ownUid) ||
        (m_hasGroup && caller.groups.contains(uint(m_group))))
        return QString();
    QString who = QStringLiteral("root");
    if (m_ownUidWrites)
        who += QStringLiteral(", uid %1").arg(m_ownUid);
    if (m_hasGroup)
        who += QStringLiteral(" and the group %1").arg(m_groupName);
    return QStringLiteral("uid %1 may not change the registry: only %2 may")
        .arg(caller.uid)
        .arg(who);
}

Refusal WriterPolicy::refusal(const Credentials &credentials) const
{
    switch (credentials.outcome) {
    case Credentials::Known: {
        const QString denied = refusal(credentials.caller);
        if (denied.isEmpty())
            return Refusal();
        return {QDBusError::errorString(QDBusError::AccessDenied), denied};
    }
    case Credentials::NoAnswer:
        return {QLatin1String(RegistryNames::busyError),
                QStringLiteral("the bus did not say who the caller is (%1); try again")
                    .arg(credentials.error.simplified())};
    case Credentials::Gone:
    case Credentials::Unknown:
        break;
    }
    return {QDBusError::errorString(QDBusError::AccessDenied),
            QStringLiteral("the caller's credentials are unknown, so it may not change the "
                           "registry: %1")
                .arg(credentials.error.simplified())};
}

CallerCredentials::CallerCredentials(QObject *parent)
    : QObject(parent), m_timeoutMs(RegistryLimits::credentialsTimeoutMs)
{
}

bool CallerCredentials::watchLeavers(QDBusConnection bus)
{
    return bus.connect(QStringLiteral("org.freedesktop.DBus"),
                       QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                       this, SLOT(nameOwnerChanged(QString, QString, QString)));
}

void CallerCredentials::nameOwnerChanged(const QString &name, const QString &,
                                         const QString &newOwner)
{
    // Unique names only: a well-known name that changes hands is no caller.
    if (newOwner.isEmpty() && name.startsWith(QLatin1Char(':')))
        emit left(name);
}

// The caller's uid and groups as the bus daemon took them from the socket
// when the caller connected. A PID could belong to another process by the
// time it is looked up; a unique name is never given out twice.
//
// The question is asked without waiting for the answer: the answer comes in
// on the same connection as the calls, behind every call that a flood put
// there first, and the registry has to go on reading and answering those to
// get to it. Waiting for it would stop the registry for everyone, and libdbus
// would stop reading while the calls it handed out pass its cap, so the
// answer might never be read before the wait gave up.
void CallerCredentials::lookUp(QDBusConnection bus, const QString &sender,
                               std::function<void(const Credentials &)> done)
{
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    query << sender;
    // The bound keeps a stuck bus daemon from holding the caller's changes,
    // and the calls that carry them, for long; a flood in front of the answer
    // is worked through well within it.
    QDBusPendingCallWatcher *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(query, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                done(read(finished->reply()));
            });
}

Credentials CallerCredentials::read(const QDBusMessage &reply)
{
    Credentials result;
    const QVariantMap credentials =
        reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? qdbus_cast<QVariantMap>(reply.arguments().first())
            : QVariantMap();
    const QVariant uid = credentials.value(QStringLiteral("UnixUserID"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        result.error = reply.errorMessage().isEmpty() ? QStringLiteral("no answer from the bus")
                                                      : reply.errorMessage();
        // These errors come from libdbus or Qt D-Bus in this process, not
        // from the bus: they say nothing about the caller.
        static const char *const noAnswer[] = {
            "org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
            "org.freedesktop.DBus.Error.TimedOut", "org.freedesktop.DBus.Error.Disconnected",
            "org.freedesktop.DBus.Error.NoMemory"};
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            result.outcome = Credentials::Gone;
        else if (reply.type() == QDBusMessage::InvalidMessage ||
                 std::any_of(std::begin(noAnswer), std::end(noAnswer),
                             [&name](const char *error) { return name == QLatin1String(error); }))
            result.outcome = Credentials::NoAnswer;
    } else if (!uid.isValid()) {
        result.error = QStringLiteral("the bus does not know the caller's uid");
    } else {
        result.outcome = Credentials::Known;
        result.caller.uid = uid_t(uid.toUInt());
        // Without the groups, membership cannot be shown: the caller counts
        // as a member of none.
        result.caller.groups =
            qdbus_cast<QList<uint>>(credentials.value(QStringLiteral("UnixGroupIDs")));
    }
    return result;
}
