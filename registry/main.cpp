// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-registry: keeps a map of capabilities on D-Bus and in a JSON file.
#include "busqueues.h"
#include "capabilityregistryadaptor.h"
#include "registry.h"

#include "../common/buslost.h"
#include "../common/exitcodes.h"
#include "../common/quitonsignal.h"
#include "../common/registrynames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDir>

#include <cstdio>
#include <grp.h>
#include <sys/stat.h>

namespace {

using namespace RegistryNames;

const char systemStateDir[] = "/var/lib/capability-registry";
const char defaultWritersGroup[] = "capability-writers";

// A system service has no home of its own to speak of: the HOME of a system
// user may be /, /nonexistent or not set at all.
QString systemDefaultStateDir()
{
    // systemd sets it from StateDirectory=, a list when several are named.
    const QString fromSystemd =
        QString::fromLocal8Bit(qgetenv("STATE_DIRECTORY")).section(QLatin1Char(':'), 0, 0);
    // From "/a:/b" the first entry, "/a", is used. An unset variable gives an empty string, which
    // is not an absolute path, so it falls back to the fixed directory just as a relative one
    // does.
    return QDir::isAbsolutePath(fromSystemd) ? fromSystemd : QLatin1String(systemStateDir);
}

QString sessionDefaultStateDir()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // A relative XDG_STATE_HOME is ignored like an unset one, since its meaning would change with
    // the working directory. With neither, a home of /home/u gives
    // /home/u/.local/state/capability-registry.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/capability-registry");
}

// Prints the message and hands the code back for main() to return. It does not exit by itself, so
// the objects on main()'s stack are still destroyed in order.
int fail(int code, const QString &message)
{
    std::fprintf(stderr, "capability-registry: %s\n", qPrintable(message));
    return code;
}

} // namespace

// The order of the steps is the contract here: arguments first, then the state directory and its
// contents, then the bus, and the service name last. Whatever fails before the name is owned ends
// the process without a client having seen the service.
int main(int argc, char *argv[])
{
    // The state is no one else's business, whatever umask the registry was
    // started with: the directory comes out 0700 and its files 0600.
    ::umask(077);

    // Comes before the parsing below, which reads the arguments from the application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("capability-registry"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAPABILITY_VERSION));

    QCommandLineParser parser;
    // The first arg() call fills %1 to %4 in one go. Each later call fills the lowest number still
    // left, so the chain must stay in the order %5 to %9, and a new placeholder needs its value at
    // the matching place.
    parser.setApplicationDescription(
        QStringLiteral(
            "Serves a registry of capabilities as %1 at the object %2 on the session bus;\n"
            "with --system on the system bus, with --address on the bus at ADDRESS.\n"
            "The registry is kept in STATE-DIR/state.json. A Set or Remove is acknowledged\n"
            "only once the new state is on disk; otherwise it fails with\n"
            "%3.\n"
            "STATE-DIR is locked while the registry runs; it must allow creating files,\n"
            "belong to the registry's uid and be writable by no one else. It is made 0700,\n"
            "new files in it are 0600, and links in it are not followed.\n\n"
            "Anyone on the bus may call GetAll and Get. Set and Remove are for root, the\n"
            "registry's own uid and the members of the writers group (--writers-group;\n"
            "with --system, capability-writers by default), as the bus reports the caller's\n"
            "credentials. Anyone else gets org.freedesktop.DBus.Error.AccessDenied.\n"
            "SIGINT or SIGTERM stop it; so does the loss of its bus (exit code 3).\n\n"
            "Limits (a Set beyond them fails with\n"
            "%4 and changes nothing;\n"
            "a state file beyond them stops the start with exit code 5, left as it is):\n"
            "  a key: at most %5 bytes of UTF-8\n"
            "  a name: at most %6 bytes of UTF-8\n"
            "  the whole registry: at most %7 bytes, counting every key and name in\n"
            "  UTF-8 and %8 bytes for each entry, so that GetAll always fits in a\n"
            "  D-Bus message.\n"
            "Sets and Removes that arrive during a save are saved together in the next.\n"
            "While the bus has not taken the earlier replies, GetAll and Get fail with\n"
            "%9; so do a caller's Set and Remove\n"
            "while its earlier changes wait to be saved.\n\n"
            "Exit codes: 0 stopped by SIGINT or SIGTERM, 1 internal error, 2 bad arguments,\n"
            "3 no bus or the bus was lost, 4 the name is already owned, 5 the state\n"
            "directory or file cannot be used (also when another registry uses it).")
            .arg(QLatin1String(serviceName), QLatin1String(objectPath),
                 QLatin1String(writeFailedError), QLatin1String(tooLargeError))
            .arg(Registry::maxKeyBytes)
            .arg(Registry::maxNameBytes)
            .arg(Registry::maxStateBytes)
            .arg(Registry::entryOverheadBytes)
            .arg(QLatin1String(busyError)));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption systemOption(
        QStringLiteral("system"),
        QStringLiteral("Serve on the system bus rather than on the session bus, as a system "
                       "service: the state in $STATE_DIRECTORY or %1, and the group %2 "
                       "may write.")
            .arg(QLatin1String(systemStateDir), QLatin1String(defaultWritersGroup)));
    // The session default is worked out when the help is built, so --help shows the path that this
    // user's environment really gives.
    const QCommandLineOption stateDirOption(
        QStringLiteral("state-dir"),
        QStringLiteral("Keep the state file in DIR (default: %1; with --system, "
                       "$STATE_DIRECTORY or %2).")
            .arg(sessionDefaultStateDir(), QLatin1String(systemStateDir)),
        QStringLiteral("DIR"));
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Serve on the bus at ADDRESS rather than on the session bus."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption writersGroupOption(
        QStringLiteral("writers-group"),
        QStringLiteral("Let the members of the group NAME Set and Remove, besides root and "
                       "the registry's own uid (default with --system: %1; otherwise none).")
            .arg(QLatin1String(defaultWritersGroup)),
        QStringLiteral("NAME"));
    parser.addOption(systemOption);
    parser.addOption(stateDirOption);
    parser.addOption(addressOption);
    parser.addOption(writersGroupOption);
    // parse() is used rather than process(), which would end the program by itself with its own
    // exit code on a bad option. The price is that --help and --version have to be handled by hand
    // below.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(RegistryExit::Usage, parser.errorText());
    // showHelp() and showVersion() exit and do not return. With both options given the help wins,
    // and either one comes before the complaint about stray arguments.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(RegistryExit::Ok);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(RegistryExit::Usage, QStringLiteral("unexpected argument \"%1\"; see --help")
                                   .arg(parser.positionalArguments().first()));
    const bool system = parser.isSet(systemOption);
    if (system && parser.isSet(addressOption))
        return fail(RegistryExit::Usage, QStringLiteral("--system and --address name two buses; give one"));

    // An empty value would silently mean the current directory.
    if (parser.isSet(stateDirOption) && parser.value(stateDirOption).isEmpty())
        return fail(RegistryExit::Usage, QStringLiteral("--state-dir needs a directory, not an empty value"));
    // Made absolute at once, so that the directory stays the same whatever the working directory
    // becomes: "state" given in /tmp is /tmp/state from here on.
    const QString stateDir =
        QDir(parser.isSet(stateDirOption)
                 ? parser.value(stateDirOption)
                 : (system ? systemDefaultStateDir() : sessionDefaultStateDir()))
            .absolutePath();

    // The group is looked up once: a gid is what the bus reports for callers.
    bool hasWritersGroup = false;
    // Means nothing while hasWritersGroup is false: 0 is also a real gid, that of root's group, so
    // the flag and not the number tells whether there is a group.
    gid_t writersGroup = 0;
    // An explicit name wins over the default of --system. On another bus without the option the
    // name stays empty, and no group is looked up.
    const QString writersGroupName = parser.isSet(writersGroupOption)
                                         ? parser.value(writersGroupOption)
                                     : system ? QLatin1String(defaultWritersGroup)
                                              : QString();
    // Asks for the option as well, because an empty name without it is the ordinary case of having
    // no writers group.
    if (parser.isSet(writersGroupOption) && writersGroupName.isEmpty())
        return fail(RegistryExit::Usage, QStringLiteral("--writers-group needs a group name"));
    if (!writersGroupName.isEmpty()) {
        // getgrnam() returns storage that a later group lookup may overwrite, so the gid is copied
        // out straight away and the pointer is not kept. Null stands for a missing group and for a
        // failed lookup alike.
        if (const group *entry = ::getgrnam(QFile::encodeName(writersGroupName).constData())) {
            hasWritersGroup = true;
            writersGroup = entry->gr_gid;
        } else if (parser.isSet(writersGroupOption)) {
            // A group that was asked for by name must exist, as a typing mistake would otherwise
            // shut out the intended writers unnoticed.
            return fail(
                RegistryExit::Usage,
                QStringLiteral("--writers-group: there is no group \"%1\"").arg(writersGroupName));
        } else {
            // A missing default group is no reason to stop: hasWritersGroup stays false and the
            // start goes on.
            std::fprintf(stderr,
                         "capability-registry: warning: there is no group %s; only root and "
                         "uid %u may change the registry\n",
                         qPrintable(writersGroupName), uint(::geteuid()));
        }
    }

    // Succeeds as well when the directory is already there, and then leaves its mode as it was;
    // the umask above shapes just the directories made here, missing parents included.
    if (!QDir().mkpath(stateDir))
        return fail(RegistryExit::State,
                    QStringLiteral("cannot create the state directory %1").arg(stateDir));

    Registry registry(stateDir);
    registry.setWriters(hasWritersGroup, writersGroup, writersGroupName);
    // An empty string means success, otherwise it is the reason to print. The claim comes before
    // load(), so that the state is read from a directory this process already holds.
    const QString unusable = registry.claimDirectory();
    if (!unusable.isEmpty())
        return fail(RegistryExit::State, unusable);
    if (registry.load() == Registry::Failed)
        return RegistryExit::State;

    // The arguments were checked to exclude --system together with --address, so the order of
    // these tests decides nothing. A failed connection shows in isConnected() below, the same for
    // the three kinds of bus.
    QDBusConnection bus = parser.isSet(addressOption)
                              ? QDBusConnection::connectToBus(parser.value(addressOption),
                                                              QStringLiteral("registry-bus"))
                          : system ? QDBusConnection::systemBus()
                                   : QDBusConnection::sessionBus();
    // Follows the same choice as the connection above; a new kind of bus has to be added to both,
    // or the messages would name the wrong one.
    const QString busName = parser.isSet(addressOption)
                                ? QStringLiteral("the bus at %1").arg(parser.value(addressOption))
                            : system ? QStringLiteral("the system bus")
                                     : QStringLiteral("the session bus");
    if (!bus.isConnected())
        return fail(
            RegistryExit::NoBus,
            QStringLiteral("cannot connect to %1: %2").arg(busName, bus.lastError().message()));
    // Given the same exit code as a failed connection, so that a supervisor sees one code for
    // having no bus, at the start or later.
    BusLost busLost("capability-registry", RegistryExit::NoBus);
    if (!busLost.watch(bus))
        return fail(
            1,
            QStringLiteral("cannot watch the bus connection: %1").arg(bus.lastError().message()));
    // The queues and the registry call each other through the functions set below, which hold
    // references to both. Both objects live on main()'s stack until after finish(), so the
    // references hold through the event loop and the last save.
    BusQueues queues;
    // Like claimDirectory(), gives an empty string on success and the reason otherwise.
    const QString unbounded = queues.install(bus);
    if (!unbounded.isEmpty())
        return fail(1,
                    QStringLiteral("cannot bound the bus connection's queues: %1").arg(unbounded));
    registry.setOutgoingBytes([&queues] { return queues.outgoingBytes(); });
    registry.setRelease([&queues](const QDBusMessage &call) { queues.release(call); });
    // The connection counts as idle here only while the registry has no changes waiting.
    queues.setIdle([&registry] { return !registry.hasWaitingChanges(); });
    if (!registry.watchCallers(bus))
        return fail(1, QStringLiteral("cannot watch callers leaving the bus: %1")
                           .arg(bus.lastError().message()));

    // Until this point SIGINT and SIGTERM keep the action the process was started with. From here
    // they are to end the event loop instead, so that finish() gets its turn; hence this comes
    // before clients can find the service.
    if (!QuitOnSignal::install(&app))
        return fail(1, QStringLiteral("cannot install the signal handlers"));

    // The types must be known to Qt D-Bus before the object is exported.
    registerDBusCapability();
    // The adaptor must be attached before registerObject(), which by default exports the adaptors
    // it finds on the object. It belongs to the registry as its parent, so nothing here deletes
    // it.
    new CapabilityRegistryAdaptor(&registry);
    if (!bus.registerObject(QLatin1String(objectPath), &registry))
        return fail(RegistryExit::NameTaken, QStringLiteral("cannot export %1: %2")
                                       .arg(QLatin1String(objectPath), bus.lastError().message()));

    // The object is exported before the name is requested, so a client that sees the name appear
    // can call at once. A taken name is reported right away rather than queued for, and no later
    // process may replace this one as the owner.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        bus.interface()->registerService(QLatin1String(serviceName),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means that the request itself failed and has an error text; a valid one
    // with another result means that the name was not obtained. The message below keeps the two
    // apart.
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return fail(RegistryExit::NameTaken,
                    QStringLiteral("cannot own the name %1: %2")
                        .arg(QLatin1String(serviceName),
                             owned.isValid() ? QStringLiteral("another process owns it")
                                             : owned.error().message()));

    // Comes after the name is owned, so whoever waits for this line may start calling.
    std::fprintf(stderr, "capability-registry: serving %s at %s on %s; %d entries from %s\n",
                 serviceName, objectPath, qPrintable(busName), registry.count(),
                 qPrintable(QDir::toNativeSeparators(registry.statePath())));
    std::fflush(stderr);
    // Blocks until something ends the loop. The code is kept aside because finish() still has to
    // run, and the last save does not change what the process returns.
    const int code = app.exec();
    // Changes that came in just before the end are saved, not dropped; their
    // callers may or may not still hear of it.
    registry.finish();
    return code;
}
