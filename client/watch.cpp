// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "watch.h"

#include "../common/buslost.h"
#include "../common/exitcodes.h"
#include "../common/registrynames.h"
#include "capabilitylibrary.h"
#include "output.h"
#include "registrycalls.h"
#include "terminaltext.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QVariantList>

#include <cstdio>

using namespace RegistryNames;

int Watch::run()
{
    const QString service = QLatin1String(serviceName);
    const QString path = QLatin1String(objectPath);
    const QString interface = QLatin1String(interfaceName);
    QDBusConnection bus = m_calls->bus();
    if (!bus.connect(service, path, interface, QStringLiteral("Changed"), this,
                     SLOT(changed(QDBusMessage))) ||
        !bus.connect(service, path, interface, QStringLiteral("Removed"), this,
                     SLOT(removed(QDBusMessage))))
        return fail(ClientExit::Failed,
                    QStringLiteral("cannot subscribe to Changed and Removed: %1")
                        .arg(bus.lastError().message()));
    BusLost busLost("capability-client", ClientExit::NoBus);
    if (!busLost.watch(bus))
        return fail(
            ClientExit::Failed,
            QStringLiteral("cannot watch the bus connection: %1").arg(bus.lastError().message()));
    // One round trip to the bus after subscribing: once it is answered,
    // the bus has the match rules, so no change from now on is missed.
    QDBusMessage reply;
    int code = m_calls->callBus(QStringLiteral("NameHasOwner"), {service}, &reply);
    if (code != ClientExit::Ok)
        return code;
    // Watching calls no method of the registry, so nothing would start
    // it; asking the bus to start it does what the first call of any
    // other command does. A bus without a service file for the name
    // refuses to start it even while it is owned, so only a name without
    // an owner is started.
    if (!reply.arguments().value(0).toBool()) {
        code = m_calls->callBus(QStringLiteral("StartServiceByName"), {service, uint(0)}, &reply);
        if (code != ClientExit::Ok)
            return code;
    }
    std::fprintf(stderr, "capability-client: watching %s; SIGINT or SIGTERM stops\n", serviceName);
    std::fflush(stderr);
    return QCoreApplication::exec();
}

void Watch::changed(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 2)
        return;
    print(QStringLiteral("{\"key\":%1, \"capability\":%2}")
              .arg(jsonString(arguments.at(0).toString()), functions.toJson(arguments.at(1))));
}

void Watch::removed(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 1)
        return;
    print(QStringLiteral("{\"key\":%1, \"removed\":true}")
              .arg(jsonString(arguments.at(0).toString())));
}

void Watch::print(const QString &line)
{
    const int code = printLine(jsonTerminalSafe(line));
    if (code != ClientExit::Ok)
        QCoreApplication::exit(code);
}
