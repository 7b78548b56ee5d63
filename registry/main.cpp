// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-registry: keeps a map of capabilities on D-Bus and in a JSON file.
#include "busqueues.h"
#include "callgate.h"
#include "log.h"
#include "pingserials.h"
#include "registry.h"
#include "registryobject.h"
#include "registryoptions.h"
#include "statedirectory.h"
#include "statefile.h"

#include "../common/buslost.h"
#include "../common/exitcodes.h"
#include "../common/quitonsignal.h"
#include "../common/registrynames.h"
#include "../common/utf8locale.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDir>

#include <cstdio>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace RegistryNames;

int fail(int code, const QString &message)
{
    Log::error(message);
    return code;
}

// Memory that a big call or reply took goes back to the system once it is
// freed. glibc's own threshold for mapping a block by itself rises with every
// big block freed, up to 32 MiB, and the heap keeps up to twice that of what
// lies free at its end: after a peer's flood of 30 MB calls, which are read
// whole before they are refused, the registry would keep 30 to 60 MB for
// good, one block for each thread that read them. With a fixed threshold
// every block of 1 MiB or more is a mapping of its own, given back when it is
// freed; what that costs is the faults of fresh pages for each such block.
void returnBigBlocks()
{
#if defined(M_MMAP_THRESHOLD)
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

// A connection of its own, never QDBusConnection::sessionBus() or
// systemBus(): Qt D-Bus holds the calls that reach those before the event
// loop runs, and once it lets them go, it can hand out calls read in the
// meantime first (Qt 5.15 and 6.4 alike), so that a Set could overtake an
// earlier one. A connection of its own hands every call to this thread in
// the order it came.
QDBusConnection connectToBus(const RegistryOptions &options)
{
    const QString name = QStringLiteral("registry-bus");
    if (options.hasAddress)
        return QDBusConnection::connectToBus(options.address, name);
    return QDBusConnection::connectToBus(
        options.system ? QDBusConnection::SystemBus : QDBusConnection::SessionBus, name);
}

} // namespace

int main(int argc, char *argv[])
{
    Utf8Locale::useUtf8CharacterType();
    returnBigBlocks();
    // The state is no one else's business, whatever umask the registry was
    // started with: the directory comes out 0700 and its files 0600.
    ::umask(077);

    QCoreApplication app(argc, argv);
    Log::routeQtMessages();
    QCoreApplication::setApplicationName(QStringLiteral("capability-registry"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAPABILITY_PROGRAM_VERSION));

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
    // A lost bus ends the registry with its own exit code, which the unit
    // counts as a success: a warning, not an error of the registry.
    BusLost busLost([](const QString &text) { Log::warning(text); }, RegistryExit::NoBus);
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
    const QString guessable = PingSerials::check();
    if (!guessable.isEmpty())
        return fail(RegistryExit::Internal,
                    QStringLiteral("cannot give the Pings unguessable serials: %1").arg(guessable));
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
