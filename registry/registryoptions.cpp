// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registryoptions.h"

#include "registrylimits.h"

#include "../common/exitcodes.h"
#include "../common/registrynames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <grp.h>
#include <unistd.h>

namespace {

using namespace RegistryNames;

// Turns the command line into a RegistryOptions that tells the caller to serve, to print a text or
// to report a usage error. parseRegistryOptions() returns at the first step that settles the
// matter, and the fields of later steps then keep their defaults. Help wins over version, and both
// win over bad option values, but not over an option the parser does not know. The environment
// supplies the default directories and the group database turns the writers group into a gid, so
// the same arguments can give different results on two systems. No directory is created and no bus
// is contacted.
const char systemStateDir[] = "/var/lib/capability-registry";
const char defaultWritersGroup[] = "capability-writers";

// A system service has no home of its own to speak of: the HOME of a system
// user may be /, /nonexistent or not set at all.
QString systemDefaultStateDir()
{
    // systemd sets it from StateDirectory=, a list when several are named.
    const QString fromSystemd =
        QString::fromLocal8Bit(qgetenv("STATE_DIRECTORY")).section(QLatin1Char(':'), 0, 0);
    // An unset variable reads as an empty string, which is not an absolute path, so the fixed
    // directory is used. With /a:/b the result is /a.
    return QDir::isAbsolutePath(fromSystemd) ? fromSystemd : QLatin1String(systemStateDir);
}

// A relative XDG_STATE_HOME is ignored like an empty one, since it would depend on the directory
// the registry was started from. With a home of /home/user and nothing set, the result is
// /home/user/.local/state/capability-registry.
QString sessionDefaultStateDir()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/capability-registry");
}

QString description()
{
    using namespace RegistryLimits;
    return QStringLiteral(
               "Serves a registry of capabilities as %1 at the object %2 on the session bus;\n"
               "with --system on the system bus, with --address on the bus at ADDRESS.\n"
               "The registry is kept in STATE-DIR/state.json. A Set or Remove is acknowledged\n"
               "only once the new state is on disk; otherwise it fails with\n"
               "%3.\n"
               "STATE-DIR is locked while the registry runs; it must allow creating files,\n"
               "belong to the registry's uid and be writable by no one else. It is made 0700,\n"
               "new files in it are 0600, and links in it are not followed.\n\n"
               "Anyone on the bus may call GetAll and Get. Set and Remove are for root and\n"
               "the members of the writers group (--writers-group; with --system,\n"
               "capability-writers by default), and, except with --system, for the registry's\n"
               "own uid, as the bus reports the caller's credentials. Anyone else gets\n"
               "org.freedesktop.DBus.Error.AccessDenied. The system bus's policy for the name\n"
               "must let the same group send Set and Remove.\n"
               "SIGINT or SIGTERM stop it; so does the loss of its bus (exit code %10).\n\n"
               "Limits (a Set beyond them fails with\n"
               "%4 and changes nothing;\n"
               "a state file whose entries are beyond them stops the start with exit code\n"
               "%11, left as it is):\n"
               "  a key: at most %5 bytes of UTF-8\n"
               "  a name: at most %6 bytes of UTF-8\n"
               "  the whole registry: at most %7 bytes, counting every key and name in\n"
               "  UTF-8 and %8 bytes for each entry, so that GetAll always fits in a\n"
               "  D-Bus message\n"
               "  the state file: at most %13 bytes as the registry writes it, where a\n"
               "  control character in a key or name takes 6 bytes (an older registry's\n"
               "  bigger file is read, and takes the changes that do not make it bigger).\n"
               "Get and Remove of a key that is not there fail with\n"
               "%12.\n"
               "Sets and Removes that arrive during a save are saved together in the next.\n"
               "While the bus has not taken the earlier replies, GetAll and Get fail with\n"
               "%9; so do a caller's Set and Remove\n"
               "while its earlier changes wait to be saved.\n\n")
               .arg(QLatin1String(serviceName), QLatin1String(objectPath),
                    QLatin1String(writeFailedError), QLatin1String(tooLargeError))
               .arg(maxKeyBytes)
               .arg(maxNameBytes)
               .arg(maxStateBytes)
               .arg(entryOverheadBytes)
               .arg(QLatin1String(busyError))
               .arg(int(RegistryExit::NoBus))
               .arg(int(RegistryExit::State))
               .arg(QLatin1String(unknownKeyError))
               .arg(maxSavedStateFileBytes) +
           QStringLiteral(
               "Exit codes: %1 stopped by SIGINT or SIGTERM, %2 internal error, %3 bad arguments,\n"
               "%4 no bus or the bus was lost, %5 the name is already owned, %6 the state\n"
               "directory or file cannot be used (also when another registry uses it).")
               .arg(int(RegistryExit::Ok))
               .arg(int(RegistryExit::Internal))
               .arg(int(RegistryExit::Usage))
               .arg(int(RegistryExit::NoBus))
               .arg(int(RegistryExit::NameTaken))
               .arg(int(RegistryExit::State));
}

// Starts from a fresh result, so nothing parsed before the error, such as an address or a
// directory, reaches the caller.
RegistryOptions usageError(const QString &text)
{
    RegistryOptions options;
    options.action = RegistryOptions::UsageError;
    options.text = text;
    return options;
}

} // namespace

// The order of the first two tests decides nothing for parsed options, as --system together with
// --address is refused.
QString RegistryOptions::busName() const
{
    return hasAddress ? QStringLiteral("the bus at %1").arg(address)
           : system   ? QStringLiteral("the system bus")
                      : QStringLiteral("the session bus");
}

RegistryOptions parseRegistryOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption systemOption(
        QStringLiteral("system"),
        QStringLiteral("Serve on the system bus rather than on the session bus, as a system "
                       "service: the state in $STATE_DIRECTORY or %1, and the group %2 "
                       "may write.")
            .arg(QLatin1String(systemStateDir), QLatin1String(defaultWritersGroup)));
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
        QStringLiteral("Let the members of the group NAME (or of the gid NAME) Set and Remove, "
                       "besides root, and the registry's own uid except with --system "
                       "(default with --system: %1; otherwise none).")
            .arg(QLatin1String(defaultWritersGroup)),
        QStringLiteral("NAME"));
    parser.addOption(systemOption);
    parser.addOption(stateDirOption);
    parser.addOption(addressOption);
    parser.addOption(writersGroupOption);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    RegistryOptions options;
    // Qt 5.4 and later add --help-all, which must not start a registry either;
    // asked by the names given, as Qt 5.2 warns of an unknown option.
    if (parser.isSet(QStringLiteral("help")) ||
        parser.optionNames().contains(QStringLiteral("help-all"))) {
        options.action = RegistryOptions::ShowHelp;
        options.text = parser.helpText();
        return options;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        options.action = RegistryOptions::ShowVersion;
        options.text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                       QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"; see --help")
                              .arg(parser.positionalArguments().first()));
    options.system = parser.isSet(systemOption);
    options.hasAddress = parser.isSet(addressOption);
    options.address = parser.value(addressOption);
    if (options.system && options.hasAddress)
        return usageError(QStringLiteral("--system and --address name two buses; give one"));

    // An empty value is never meant: --state-dir= would silently be the
    // current directory, --address= no bus at all. Each is refused here,
    // before anything is created or locked.
    if (parser.isSet(stateDirOption) && parser.value(stateDirOption).isEmpty())
        return usageError(QStringLiteral("--state-dir needs a directory, not an empty value"));
    if (options.hasAddress && options.address.isEmpty())
        return usageError(QStringLiteral("--address needs a bus address, not an empty value"));
    options.stateDir =
        QDir(parser.isSet(stateDirOption)
                 ? parser.value(stateDirOption)
                 : (options.system ? systemDefaultStateDir() : sessionDefaultStateDir()))
            .absolutePath();

    // The group is looked up once: a gid is what the bus reports for callers.
    options.writersGroupName = parser.isSet(writersGroupOption) ? parser.value(writersGroupOption)
                               : options.system                 ? QLatin1String(defaultWritersGroup)
                                                                : QString();
    if (parser.isSet(writersGroupOption) && options.writersGroupName.isEmpty())
        return usageError(QStringLiteral("--writers-group needs a group name"));
    if (!options.writersGroupName.isEmpty()) {
        // As chgrp takes it: a name first, then a number as a gid, whether
        // or not a group of that gid is listed.
        const QString &name = options.writersGroupName;
        bool numeric = std::all_of(name.begin(), name.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        const uint gid = numeric ? name.toUInt(&numeric, 10) : 0;
        numeric = numeric && gid != uint(-1); // (gid_t) -1 is no group
        if (const group *entry =
                ::getgrnam(QFile::encodeName(options.writersGroupName).constData())) {
            options.hasWritersGroup = true;
            options.writersGroup = entry->gr_gid;
        } else if (numeric && parser.isSet(writersGroupOption)) {
            options.hasWritersGroup = true;
            options.writersGroup = gid_t(gid);
            if (const group *byGid = ::getgrgid(gid_t(gid)))
                options.writersGroupName = QFile::decodeName(byGid->gr_name);
        } else if (parser.isSet(writersGroupOption)) {
            return usageError(QStringLiteral("--writers-group: there is no group \"%1\"")
                                  .arg(options.writersGroupName));
        } else {
            options.warning = QStringLiteral("there is no group %1; only root may change the "
                                             "registry")
                                  .arg(options.writersGroupName);
        }
    }
    return options;
}
