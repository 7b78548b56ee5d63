// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registrycalls.h"

#include "../common/registrynames.h"
#include "terminaltext.h"

using namespace RegistryNames;

namespace {

const char busDaemonName[] = "org.freedesktop.DBus";
const char accessDeniedError[] = "org.freedesktop.DBus.Error.AccessDenied";
const char disconnectedError[] = "org.freedesktop.DBus.Error.Disconnected";
// The bus could not start the service: Spawn.ExecFailed, Spawn.ChildExited...
const char spawnErrorPrefix[] = "org.freedesktop.DBus.Error.Spawn.";

// The error names that the client tells apart by their exit code. Every
// other error, AccessDenied included, is a refusal by the service.
struct KnownError
{
    const char *name;
    ClientExit::Code code;
};
const KnownError knownErrors[] = {
    {unknownKeyError, ClientExit::UnknownKey},
    // Refused for now, not for good: the registry is busy, or could not
    // learn the caller's credentials in time.
    {busyError, ClientExit::Busy},
    {"org.freedesktop.DBus.Error.ServiceUnknown", ClientExit::NoService},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", ClientExit::NoService},
    // The call went out and no answer came back: it may have been carried
    // out all the same, so this must not read as a refusal.
    {"org.freedesktop.DBus.Error.NoReply", ClientExit::NoReply},
    {"org.freedesktop.DBus.Error.Timeout", ClientExit::NoReply},
    {"org.freedesktop.DBus.Error.TimedOut", ClientExit::NoReply},
    {disconnectedError, ClientExit::NoReply},
};

} // namespace

ClientExit::Code exitCodeOf(const QString &errorName)
{
    for (const KnownError &known : knownErrors) {
        if (errorName == QLatin1String(known.name))
            return known.code;
    }
    if (errorName.startsWith(QLatin1String(spawnErrorPrefix)))
        return ClientExit::NoService;
    return ClientExit::Failed;
}

QDBusMessage RegistryCalls::registryMethod(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                       QLatin1String(interfaceName), method);
    message.setArguments(arguments);
    return message;
}

QDBusMessage RegistryCalls::busMethod(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(busDaemonName),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QLatin1String(busDaemonName), method);
    message.setArguments(arguments);
    return message;
}

Reply RegistryCalls::call(const QDBusMessage &message) const
{
    Reply reply;
    reply.message = m_bus.call(message, QDBus::Block, m_timeoutMs);
    reply.outcome = outcomeOf(message, reply.message);
    return reply;
}

Outcome RegistryCalls::outcomeOf(const QDBusMessage &call, const QDBusMessage &reply) const
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Outcome();
    const QString method = call.member();
    const QString name = reply.errorName();
    const ClientExit::Code code = exitCodeOf(name);
    switch (code) {
    case ClientExit::UnknownKey:
        return Outcome::failure(code, peerText(reply.errorMessage()));
    case ClientExit::NoService:
        if (name.startsWith(QLatin1String(spawnErrorPrefix)))
            return Outcome::failure(
                code, QStringLiteral("the bus could not start the registry service %1: %2")
                          .arg(QLatin1String(serviceName), peerText(reply.errorMessage())));
        return Outcome::failure(code,
                                QStringLiteral("the registry service %1 is not running on this "
                                               "bus, and the bus cannot start it; start "
                                               "capability-registry first")
                                    .arg(QLatin1String(serviceName)));
    case ClientExit::Busy:
        return Outcome::failure(code, QStringLiteral("%1: the registry is busy (%2); nothing was "
                                                     "changed; try again")
                                          .arg(method, peerText(reply.errorMessage())));
    case ClientExit::NoReply: {
        // An answer made by libdbus itself, from no sender, is the timeout.
        QString why;
        if (name == QLatin1String(disconnectedError))
            why = QStringLiteral("the connection to the bus was lost");
        else if (reply.service().isEmpty())
            why = QStringLiteral("none came within %1 s").arg(m_timeoutMs / 1000.0);
        else
            why = peerText(reply.errorMessage());
        const bool changes = method == QLatin1String("Set") || method == QLatin1String("Remove");
        return Outcome::failure(code, QStringLiteral("%1 got no reply (%2); the outcome is not "
                                                     "known%3")
                                          .arg(method, why,
                                               changes ? QStringLiteral(": the change may have "
                                                                        "been made all the same")
                                                       : QString()));
    }
    default:
        break;
    }
    if (name == QLatin1String(accessDeniedError))
        return Outcome::failure(code, accessDenied(method, reply));
    // The registry's own refusals name the reason and, for a file, its path.
    return Outcome::failure(
        code, QStringLiteral("%1 failed: %2 (%3)")
                  .arg(method, peerText(reply.errorMessage(), 400), peerText(name, 255)));
}

// Whether the bus daemon, not the registry, refused the call. Qt up to 6.4
// gives a reply's sender as its service(); later Qt gives none, and then the
// daemon's refusal is known by its own words: its policy's ("Rejected send
// message, ...") or a security module's ("An SELinux policy prevents ...",
// "An AppArmor policy prevents ...").
static bool refusedByBus(const QDBusMessage &reply)
{
    if (!reply.service().isEmpty())
        return reply.service() == QLatin1String(busDaemonName);
    const QString text = reply.errorMessage();
    return text.startsWith(QLatin1String("Rejected send message")) ||
           (text.startsWith(QLatin1String("An ")) &&
            text.contains(QLatin1String(" policy prevents this sender from sending")));
}

// The bus daemon's refusal lists every rule it matched, which tells a
// person nothing about whom the registry lets write; the registry's own
// refusal is already one line.
QString RegistryCalls::accessDenied(const QString &method, const QDBusMessage &reply) const
{
    if (!refusedByBus(reply))
        return QStringLiteral("%1 was refused: %2")
            .arg(method, peerText(reply.errorMessage(), 300));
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
