// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-registry: keeps a map of capabilities on D-Bus and in a JSON file.
#include "busqueues.h"
#include "callgate.h"
#include "log.h"
#include "registry.h"
#include "registryobject.h"
#include "registryoptions.h"
#include "statedirectory.h"
#include "statefile.h"

#include "../common/buslost.h"
#include "../common/exitcodes.h"
#include "../common/quitonsignal.h"
#include "../common/registrynames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDir>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace RegistryNames;

int fail(int code, const QString &message)
{
    Log::error(message);
    return code;
}

QDBusConnection connectToBus(const RegistryOptions &options)
{
    if (options.hasAddress)
        return QDBusConnection::connectToBus(options.address, QStringLiteral("registry-bus"));
    return options.system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

} // namespace

int main(int argc, char *argv[])
{
    // The state is no one else's business, whatever umask the registry was
    // started with: the directory comes out 0700 and its files 0600.
    ::umask(077);

    QCoreApplication app(argc, argv);
    Log::routeQtMessages();
    QCoreApplication::setApplicationName(QStringLiteral("capability-registry"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAPABILITY_VERSION));

    const RegistryOptions options = parseRegistryOptions(QCoreApplication::arguments());
    switch (options.action) {
    case RegistryOptions::ShowHelp:
    case RegistryOptions::ShowVersion:
        std::fputs(qPrintable(options.text), stdout);
        return RegistryExit::Ok;
    case RegistryOptions::UsageError:
        return fail(RegistryExit::Usage, options.text);
    case RegistryOptions::Serve:
        break;
    }
    if (!options.warning.isEmpty())
        Log::warning(options.warning);

    if (!QDir().mkpath(options.stateDir))
        return fail(RegistryExit::State,
                    QStringLiteral("cannot create the state directory %1").arg(options.stateDir));
    StateDirectory directory(options.stateDir);
    const QString unusable = directory.claim();
    if (!unusable.isEmpty())
        return fail(RegistryExit::State, unusable);
    StateFile stateFile(directory);
    RegistryState loaded;
    if (!stateFile.load(&loaded))
        return RegistryExit::State;

    WriterPolicy policy(options.system ? WriterPolicy::SystemBus : WriterPolicy::SessionBus,
                        ::geteuid());
    if (options.hasWritersGroup)
        policy.setWritersGroup(options.writersGroup, options.writersGroupName);
    Registry registry(policy,
                      [&stateFile](const CapabilityMap &next, const CapabilityMap &durable) {
                          return stateFile.write(next, durable);
                      });
    registry.setDurable(loaded);
    loaded = RegistryState();

    QDBusConnection bus = connectToBus(options);
    const QString busName = options.busName();
    if (!bus.isConnected())
        return fail(
            RegistryExit::NoBus,
            QStringLiteral("cannot connect to %1: %2").arg(busName, bus.lastError().message()));
    BusLost busLost("capability-registry", RegistryExit::NoBus);
    if (!busLost.watch(bus))
        return fail(
            RegistryExit::Internal,
            QStringLiteral("cannot watch the bus connection: %1").arg(bus.lastError().message()));
    BusQueues queues;
    const QString unbounded = queues.install(bus);
    if (!unbounded.isEmpty())
        return fail(RegistryExit::Internal,
                    QStringLiteral("cannot bound the bus connection's queues: %1").arg(unbounded));
    const QString ungated = CallGate::install(bus);
    if (!ungated.isEmpty())
        return fail(RegistryExit::Internal,
                    QStringLiteral("cannot look at calls before Qt D-Bus does: %1").arg(ungated));
    registry.backPressure().setOutgoingBytes([&queues] { return queues.outgoingBytes(); });
    registry.replies().setRelease([&queues](const QDBusMessage &call) { queues.release(call); });
    queues.setIdle([&registry] { return !registry.hasWaitingChanges(); });
    if (!registry.serveOn(bus))
        return fail(RegistryExit::Internal,
                    QStringLiteral("cannot watch callers leaving the bus: %1")
                        .arg(bus.lastError().message()));

    if (!QuitOnSignal::install(&app))
        return fail(RegistryExit::Internal, QStringLiteral("cannot install the signal handlers"));

    // The types must be known to Qt D-Bus before the object is exported.
    registerDBusCapability();
    RegistryObject object(&registry);
    if (!object.exportOn(bus))
        return fail(RegistryExit::NameTaken,
                    QStringLiteral("cannot export %1: %2")
                        .arg(QLatin1String(objectPath), bus.lastError().message()));

    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        bus.interface()->registerService(QLatin1String(serviceName),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return fail(RegistryExit::NameTaken,
                    QStringLiteral("cannot own the name %1: %2")
                        .arg(QLatin1String(serviceName),
                             owned.isValid() ? QStringLiteral("another process owns it")
                                             : owned.error().message()));

    Log::info(QStringLiteral("serving %1 at %2 on %3; %4 entries from %5")
                  .arg(QLatin1String(serviceName), QLatin1String(objectPath), busName)
                  .arg(registry.count())
                  .arg(QDir::toNativeSeparators(stateFile.path())));
    const int code = app.exec();
    // Changes that came in just before the end are saved, not dropped; their
    // callers may or may not still hear of it.
    registry.finish();
    return code;
}
