// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-client: talks to capability-registry. It knows the capability
// type only by its name and reaches libCapability's JSON functions with
// dlopen()/dlsym(), the way any generic caller would.
#include "../common/busconnection.h"
#include "../common/exitcodes.h"
#include "../common/quitonsignal.h"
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

QDBusConnection connectTo(const ClientOptions &options)
{
    switch (options.bus) {
    case SystemBus:
        return BusConnection::openStandardBus(QDBusConnection::SystemBus, QStringLiteral("bus"));
    case SessionBus:
        return BusConnection::openStandardBus(QDBusConnection::SessionBus, QStringLiteral("bus"));
    case AddressedBus:
        break;
    }
    return QDBusConnection::connectToBus(QString::fromUtf8(options.address), QStringLiteral("bus"));
}

QString busDescription(const ClientOptions &options)
{
    switch (options.bus) {
    case SystemBus:
        return QStringLiteral("system bus");
    case SessionBus:
        return QStringLiteral("session bus");
    case AddressedBus:
        break;
    }
    return QStringLiteral("bus at ") + shortened(QString::fromUtf8(options.address));
}

} // namespace

int main(int argc, char *argv[])
{
    // A closed pipe is reported like any other output that cannot be written
    // (exit code 9), rather than killing the client half-way.
    std::signal(SIGPIPE, SIG_IGN);

    installMessageHandler();
    QCoreApplication app(argc, argv);

    // Taken as UTF-8 whatever the locale: keys and JSON are UTF-8 on D-Bus.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    ClientOptions options;
    const int parsed = parseCommandLine(args, &options);
    if (parsed != runCommand)
        return parsed;
    const QByteArray &command = options.command;

    const QString loadError = functions.load(CAPABILITY_LIBRARY_FILE, "Capability");
    if (!loadError.isEmpty())
        return fail(ClientExit::NoLibrary,
                    QStringLiteral("cannot load " CAPABILITY_LIBRARY_FILE ": %1").arg(loadError));
    functions.registerDBus();

    QVariant capability;
    if (command == "set") {
        const int code = parseCapability(options.arguments.at(1), &capability);
        if (code != ClientExit::Ok)
            return code;
    }

    const QDBusConnection bus = connectTo(options);
    if (!bus.isConnected()) {
        // Root's shell has no session bus as a rule, and libdbus's reason
        // for it speaks of X11; what root most likely wants is the system's.
        const QString hint = options.bus == SessionBus
                                 ? QStringLiteral("; for the system registry, give --system")
                                 : QString();
        return fail(ClientExit::NoBus,
                    QStringLiteral("cannot connect to the %1: %2%3")
                        .arg(busDescription(options), bus.lastError().message(), hint));
    }
    RegistryCalls calls(bus, options.bus, options.timeoutMs);
    QDBusMessage reply;
    int code = ClientExit::Ok;
    const QString key =
        options.arguments.isEmpty() ? QString() : QString::fromUtf8(options.arguments.first());
    if (command == "list") {
        code = calls.call(QStringLiteral("GetAll"), {}, &reply);
        if (code == ClientExit::Ok)
            code = printLine(jsonTerminalSafe(functions.mapToJson(reply.arguments().value(0))));
    } else if (command == "get") {
        code = calls.call(QStringLiteral("Get"), {key}, &reply);
        if (code == ClientExit::Ok)
            code = printLine(jsonTerminalSafe(functions.toJson(reply.arguments().value(0))));
    } else if (command == "set" || command == "remove") {
        code = command == "set" ? calls.call(QStringLiteral("Set"), {key, capability}, &reply)
                                : calls.call(QStringLiteral("Remove"), {key}, &reply);
        // Root in a login session has a session bus, and a registry there
        // of its own that the system's services never read: a change made
        // to it by mistake would pass unnoticed. Only root is told, on
        // stderr, so that no one else's scripts see a word more.
        if (code == ClientExit::Ok && options.bus == SessionBus && ::geteuid() == 0)
            report(QStringLiteral("changed the session bus's registry; the system registry "
                                  "needs --system"));
    } else {
        if (!QuitOnSignal::install(&app))
            return fail(ClientExit::Failed, QStringLiteral("cannot install the signal handlers"));
        Watch watch(&calls);
        code = watch.run();
    }
    return code;
}
