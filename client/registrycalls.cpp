// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registrycalls.h"

#include "../common/exitcodes.h"
#include "../common/registrynames.h"
#include "output.h"
#include "terminaltext.h"

using namespace RegistryNames;

namespace {

const char busDaemonName[] = "org.freedesktop.DBus";

} // namespace

int RegistryCalls::call(const QString &method, const QVariantList &arguments, QDBusMessage *reply)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                       QLatin1String(interfaceName), method);
    message.setArguments(arguments);
    return send(message, reply);
}

int RegistryCalls::callBus(const QString &method, const QVariantList &arguments,
                           QDBusMessage *reply)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(busDaemonName),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QLatin1String(busDaemonName), method);
    message.setArguments(arguments);
    return send(message, reply);
}

int RegistryCalls::send(const QDBusMessage &message, QDBusMessage *reply)
{
    *reply = m_bus.call(message, QDBus::Block, m_timeoutMs);
    if (reply->type() == QDBusMessage::ReplyMessage)
        return ClientExit::Ok;
    const QString method = message.member();
    const QString name = reply->errorName();
    if (name == QLatin1String(unknownKeyError))
        return fail(ClientExit::UnknownKey, shortened(reply->errorMessage()));
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return fail(ClientExit::NoService,
                    QStringLiteral("the registry service %1 is not running on this bus, and "
                                   "the bus cannot start it; start capability-registry first")
                        .arg(QLatin1String(serviceName)));
    if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return fail(ClientExit::NoService,
                    QStringLiteral("the bus could not start the registry service %1: %2")
                        .arg(QLatin1String(serviceName), reply->errorMessage()));
    // The call went out and no answer came back: it may have been carried
    // out all the same, so this must not read as a refusal.
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.TimedOut") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
        // An answer made by libdbus itself, from no sender, is the timeout.
        QString why;
        if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
            why = QStringLiteral("the connection to the bus was lost");
        else if (reply->service().isEmpty())
            why = QStringLiteral("none came within %1 s").arg(m_timeoutMs / 1000.0);
        else
            why = shortened(reply->errorMessage());
        const bool changes = method == QLatin1String("Set") || method == QLatin1String("Remove");
        return fail(ClientExit::NoReply,
                    QStringLiteral("%1 got no reply (%2); the outcome is not known%3")
                        .arg(method, why,
                             changes ? QStringLiteral(": the change may have been made all "
                                                      "the same")
                                     : QString()));
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return fail(ClientExit::Failed, accessDenied(method, *reply));
    return fail(ClientExit::Failed,
                QStringLiteral("%1 failed: %2 (%3)").arg(method, reply->errorMessage(), name));
}

// The bus daemon's refusal lists every rule it matched, which tells a
// person nothing about whom the registry lets write; the registry's own
// refusal is already one line.
QString RegistryCalls::accessDenied(const QString &method, const QDBusMessage &reply) const
{
    if (!reply.service().isEmpty() && reply.service() != QLatin1String(busDaemonName))
        return QStringLiteral("%1 was refused: %2")
            .arg(method, shortened(reply.errorMessage(), 300));
    const bool changes = method == QLatin1String("Set") || method == QLatin1String("Remove");
    if (!changes)
        return QStringLiteral("%1 was refused: access denied by the bus").arg(method);
    const QString system = QStringLiteral(
        "root and the members of the registry's writers group (capability-writers unless "
        "the registry was started with --writers-group)");
    const QString session = QStringLiteral("root and the user the registry runs as");
    QString who;
    if (m_kind == SystemBus)
        who = QStringLiteral("on the system bus only %1").arg(system);
    else if (m_kind == SessionBus)
        who = QStringLiteral("on a session bus only %1").arg(session);
    else
        who = QStringLiteral("on a session bus only %1, on the system bus only %2")
                  .arg(session, system);
    return QStringLiteral("%1 was refused: access denied; %2 may change the registry")
        .arg(method, who);
}
