// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "watch.h"

#include "../common/buslost.h"
#include "../common/registrynames.h"
#include "output.h"
#include "terminaltext.h"

#include <QCoreApplication>
#include <QDBusConnection>

using namespace RegistryNames;

Watch::Watch(const RegistryCalls &calls, const TypeFunctions &functions, int fd)
    : m_calls(calls), m_functions(functions), m_fd(fd)
{
}

Outcome Watch::run(const std::function<void()> &watching)
{
    const QString service = QLatin1String(serviceName);
    const QString path = QLatin1String(objectPath);
    const QString interface = QLatin1String(interfaceName);
    QDBusConnection bus = m_calls.bus();
    if (!bus.connect(service, path, interface, QStringLiteral("Changed"), this,
                     SLOT(changed(QDBusMessage))) ||
        !bus.connect(service, path, interface, QStringLiteral("Removed"), this,
                     SLOT(removed(QDBusMessage))))
        return Outcome::failure(ClientExit::Failed,
                                QStringLiteral("cannot subscribe to Changed and Removed: %1")
                                    .arg(bus.lastError().message()));
    BusLost busLost("capability-client", ClientExit::NoBus);
    if (!busLost.watch(bus))
        return Outcome::failure(
            ClientExit::Failed,
            QStringLiteral("cannot watch the bus connection: %1").arg(bus.lastError().message()));
    // One round trip to the bus after subscribing: once it is answered,
    // the bus has the match rules, so no change from now on is missed.
    const Reply owned =
        m_calls.call(RegistryCalls::busMethod(QStringLiteral("NameHasOwner"), {service}));
    if (!owned.outcome.ok())
        return owned.outcome;
    // Watching calls no method of the registry, so nothing would start
    // it; asking the bus to start it does what the first call of any
    // other command does. A bus without a service file for the name
    // refuses to start it even while it is owned, so only a name without
    // an owner is started.
    if (!owned.message.arguments().value(0).toBool()) {
        const Reply started = m_calls.call(
            RegistryCalls::busMethod(QStringLiteral("StartServiceByName"), {service, uint(0)}));
        if (!started.outcome.ok())
            return started.outcome;
    }
    if (watching)
        watching();
    const int code = QCoreApplication::exec();
    if (!m_outcome.ok())
        return m_outcome;
    return Outcome::failure(code, QString());
}

void Watch::changed(const QDBusMessage &message)
{
    print(changedLine(message.arguments(), m_functions));
}

void Watch::removed(const QDBusMessage &message)
{
    print(removedLine(message.arguments()));
}

void Watch::print(const QString &line)
{
    if (line.isEmpty() || !m_outcome.ok())
        return;
    m_outcome = writeAll(m_fd, line.toUtf8() + '\n');
    if (!m_outcome.ok())
        QCoreApplication::exit(m_outcome.code);
}

QString changedLine(const QVariantList &arguments, const TypeFunctions &functions)
{
    if (arguments.size() != 2)
        return QString();
    return jsonTerminalSafe(
        QStringLiteral("{\"key\":%1, \"capability\":%2}")
            .arg(jsonString(arguments.at(0).toString()), functions.toJson(arguments.at(1))));
}

QString removedLine(const QVariantList &arguments)
{
    if (arguments.size() != 1)
        return QString();
    return jsonTerminalSafe(QStringLiteral("{\"key\":%1, \"removed\":true}")
                                .arg(jsonString(arguments.at(0).toString())));
}
