// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "watch.h"

#include "../common/buslost.h"
#include "../common/registrynames.h"
#include "terminaltext.h"
#include "watchoutput.h"
#include "watchreceiver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

using namespace RegistryNames;

// Runs the watch on Qt's event loop: run() starts the output's writer thread, places the receiver
// in the thread that reads the bus, subscribes it and then waits in exec(). Trouble comes back
// through the slots subscribed() and stopped(); the first failure is kept in m_outcome, and run()
// returns it. The free functions at the end turn a signal's arguments into the JSON printed for
// it.
Watch::Watch(const RegistryCalls &calls, const TypeFunctions &functions, int fd)
    : m_calls(calls), m_functions(functions), m_fd(fd)
{
}

// The output is closed first: its detached writer can outlive this object, and after close() it no
// longer calls the callback that captured this. Both pointers are still null when run() was never
// called.
Watch::~Watch()
{
    if (m_output)
        m_output->close();
    if (m_receiver) {
        subscribe(false);
        // A blocking queued call into the calling thread itself would deadlock, hence the check.
        if (m_receiver->thread() != thread())
            QMetaObject::invokeMethod(m_receiver, "retire", Qt::BlockingQueuedConnection);
        delete m_receiver;
    }
}

bool Watch::subscribe(bool on)
{
    const QString service = QLatin1String(serviceName);
    const QString path = QLatin1String(objectPath);
    const QString interface = QLatin1String(interfaceName);
    QDBusConnection bus = m_calls.bus();
    if (!on) {
        bus.disconnect(service, path, interface, QStringLiteral("Changed"), m_receiver,
                       SLOT(changed(QDBusMessage)));
        bus.disconnect(service, path, interface, QStringLiteral("Removed"), m_receiver,
                       SLOT(removed(QDBusMessage)));
        return true;
    }
    return bus.connect(service, path, interface, QStringLiteral("Changed"), m_receiver,
                       SLOT(changed(QDBusMessage))) &&
           bus.connect(service, path, interface, QStringLiteral("Removed"), m_receiver,
                       SLOT(removed(QDBusMessage)));
}

Outcome Watch::run(const std::function<void()> &watching)
{
    m_watching = watching;
    QDBusConnection bus = m_calls.bus();
    m_output = WatchOutput::start(m_fd, WatchOutput::maxWaitingBytes, [this](const Outcome &end) {
        QMetaObject::invokeMethod(this, "stopped", Qt::QueuedConnection, Q_ARG(int, end.code),
                                  Q_ARG(QString, end.error));
    });
    m_receiver = new WatchReceiver(m_calls, m_functions, m_output, this);
    // The bus's own interface object lives in the thread that reads the
    // connection; where that is this thread, nothing needs to move.
    QThread *busThread = bus.interface() ? bus.interface()->thread() : thread();
    if (busThread != thread())
        m_receiver->moveToThread(busThread);
    if (!subscribe(true))
        return Outcome::failure(ClientExit::Failed,
                                QStringLiteral("cannot subscribe to Changed and Removed: %1")
                                    .arg(bus.lastError().message()));
    BusLost busLost("capability-client", ClientExit::NoBus);
    if (!busLost.watch(bus))
        return Outcome::failure(
            ClientExit::Failed,
            QStringLiteral("cannot watch the bus connection: %1").arg(bus.lastError().message()));
    // Queued, so that even a receiver in this thread runs confirm inside exec(): an exit() made
    // before exec() has no effect.
    QMetaObject::invokeMethod(m_receiver, "confirm", Qt::QueuedConnection);
    const int code = QCoreApplication::exec();
    if (!m_outcome.ok())
        return m_outcome;
    // Something other than stopped() ended the loop. A code equal to ClientExit::Ok still gives an
    // outcome whose ok() is true.
    return Outcome::failure(code, QString());
}

void Watch::subscribed(int code, const QString &error)
{
    if (code != ClientExit::Ok) {
        stopped(code, error);
        return;
    }
    if (m_watching)
        m_watching();
}

void Watch::stopped(int code, const QString &error)
{
    if (!m_outcome.ok())
        return;
    m_outcome = Outcome::failure(code, error);
    QCoreApplication::exit(code);
}

// Both values go into one arg() call, so a key of "%2" stays as it is; chained calls would put the
// capability's text in its place. The text from toJson() is inserted without quotes, so it has to
// be JSON already.
QString changedLine(const QVariantList &arguments, const TypeFunctions &functions)
{
    if (arguments.size() != 2)
        return QString();
    return jsonTerminalSafe(
        QStringLiteral("{\"key\":%1, \"capability\":%2}")
            .arg(jsonString(arguments.at(0).toString()), functions.toJson(arguments.at(1))));
}

// The key a gives {"key":"a", "removed":true}.
QString removedLine(const QVariantList &arguments)
{
    if (arguments.size() != 1)
        return QString();
    return jsonTerminalSafe(QStringLiteral("{\"key\":%1, \"removed\":true}")
                                .arg(jsonString(arguments.at(0).toString())));
}
