// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-client: talks to capability-registry. It knows the capability
// type only by its name and reaches libCapability's JSON functions with
// dlopen()/dlsym(), the way any generic caller would.
//
// This is the edge: the rooms return what they came to, and only this file
// prints it.
#include "../common/exitcodes.h"
#include "../common/quitonsignal.h"
#include "../common/registrynames.h"
#include "../common/utf8locale.h"
#include "bus.h"
#include "capabilityinput.h"
#include "capabilitylibrary.h"
#include "clientoptions.h"
#include "output.h"
#include "registrycalls.h"
#include "terminaltext.h"
#include "watch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariant>

#include <csignal>
#include <unistd.h>

namespace {

int finish(const Outcome &outcome)
{
    if (!outcome.error.isEmpty())
        report(outcome.error);
    return outcome.code;
}

Outcome printLine(const QString &text)
{
    return writeAll(STDOUT_FILENO, text.toUtf8() + '\n');
}

// Root in a login session has a session bus, and a registry there of its
// own that the system's services never read: a change made to it by
// mistake would pass unnoticed. So root is told, on stderr, when it changed
// that registry on its login's bus; not on a bus that a script or a test
// started for itself, and never anyone else, so that no one else's scripts
// see a word more.
bool mayHaveMeantTheSystem(const ClientOptions &options)
{
    return options.bus == SessionBus && ::geteuid() == 0 &&
           isLoginSessionBus(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("XDG_RUNTIME_DIR"),
                             ::geteuid());
}

Outcome runCommand(const ClientOptions &options, const RegistryCalls &calls,
                   const TypeFunctions &functions, const CapabilityInput &input,
                   QCoreApplication *app)
{
    const QByteArray &command = options.command;
    const QString key =
        options.arguments.isEmpty() ? QString() : QString::fromUtf8(options.arguments.first());
    if (command == "list") {
        const Reply reply = calls.call(QStringLiteral("GetAll"), {});
        if (!reply.outcome.ok())
            return reply.outcome;
        return printLine(jsonTerminalSafe(functions.mapToJson(reply.message.arguments().value(0))));
    }
    if (command == "get") {
        const Reply reply = calls.call(QStringLiteral("Get"), {key});
        if (!reply.outcome.ok())
            return reply.outcome;
        return printLine(jsonTerminalSafe(functions.toJson(reply.message.arguments().value(0))));
    }
    if (command == "set" || command == "remove") {
        const Reply reply = command == "set"
                                ? calls.call(QStringLiteral("Set"), {key, input.capability})
                                : calls.call(QStringLiteral("Remove"), {key});
        if (!reply.outcome.ok())
            return reply.outcome;
        if (!input.note.isEmpty())
            report(input.note);
        if (mayHaveMeantTheSystem(options))
            report(QStringLiteral("changed the session bus's registry; the system registry "
                                  "needs --system"));
        return Outcome();
    }
    if (!QuitOnSignal::install(app))
        return Outcome::failure(ClientExit::Failed,
                                QStringLiteral("cannot install the signal handlers"));
    Watch watch(calls, functions, STDOUT_FILENO);
    return watch.run([] {
        report(QStringLiteral("watching %1; SIGINT or SIGTERM stops")
                   .arg(QLatin1String(RegistryNames::serviceName)));
    });
}

} // namespace

int main(int argc, char *argv[])
{
    Utf8Locale::useUtf8CharacterType();
    // A closed pipe is reported like any other output that cannot be written
    // (exit code 9), rather than killing the client half-way.
    std::signal(SIGPIPE, SIG_IGN);

    installMessageHandler();
    QCoreApplication app(argc, argv);

    // Taken as UTF-8 whatever the locale: keys and JSON are UTF-8 on D-Bus.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    const CommandLine line = parseCommandLine(args);
    if (line.request == CommandLine::Help)
        return finish(writeAll(STDOUT_FILENO, usageText()));
    if (line.request == CommandLine::Version)
        return finish(
            writeAll(STDOUT_FILENO, "capability-client " CAPABILITY_PROGRAM_VERSION "\n"));
    if (!line.outcome.ok())
        return finish(line.outcome);
    const ClientOptions &options = line.options;

    TypeFunctions functions;
    const QString loadError = functions.load(CAPABILITY_LIBRARY_FILE, "Capability");
    if (!loadError.isEmpty())
        return finish(Outcome::failure(
            ClientExit::NoLibrary,
            QStringLiteral("cannot load " CAPABILITY_LIBRARY_FILE ": %1").arg(loadError)));
    functions.registerDBus();

    CapabilityInput input;
    if (options.command == "set") {
        input = parseCapability(options.arguments.at(1), functions);
        if (!input.outcome.ok())
            return finish(input.outcome);
    }

    const QDBusConnection bus = openBus(options.bus, options.address);
    if (!bus.isConnected()) {
        // Root's shell has no session bus as a rule, and libdbus's reason
        // for it speaks of X11; what root most likely wants is the system's.
        const QString hint = options.bus == SessionBus
                                 ? QStringLiteral("; for the system registry, give --system")
                                 : QString();
        return finish(Outcome::failure(ClientExit::NoBus,
                                       QStringLiteral("cannot connect to the %1: %2%3")
                                           .arg(busDescription(options.bus, options.address),
                                                bus.lastError().message(), hint)));
    }
    const RegistryCalls calls(bus, options.bus, options.timeoutMs);
    return finish(runCommand(options, calls, functions, input, &app));
}
