// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "watchreceiver.h"

#include "../common/registrynames.h"
#include "watch.h"
#include "watchoutput.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QThread>

WatchReceiver::WatchReceiver(const RegistryCalls &calls, const TypeFunctions &functions,
                             std::shared_ptr<WatchOutput> output, QObject *reportTo)
    : m_calls(calls), m_functions(functions), m_output(std::move(output)), m_reportTo(reportTo)
{
}

// Qt D-Bus hands on a signal of the registry's name only when its sender is
// the name's owner, whatever reaches the connection: signals of the same
// path and interface from any other connection, sent to all or to watch
// alone, never get here.
void WatchReceiver::changed(const QDBusMessage &message)
{
    if (!m_output->accepting())
        return;
    const QString line = changedLine(message.arguments(), m_functions);
    if (!line.isEmpty())
        m_output->append(line.toUtf8() + '\n');
}

void WatchReceiver::removed(const QDBusMessage &message)
{
    if (!m_output->accepting())
        return;
    const QString line = removedLine(message.arguments());
    if (!line.isEmpty())
        m_output->append(line.toUtf8() + '\n');
}

void WatchReceiver::confirm()
{
    ask(RegistryCalls::busMethod(QStringLiteral("NameHasOwner"),
                                 {QLatin1String(RegistryNames::serviceName)}));
}

void WatchReceiver::retire()
{
    moveToThread(QCoreApplication::instance()->thread());
}

void WatchReceiver::ask(const QDBusMessage &call)
{
    m_asked = call;
    QDBusPendingCallWatcher *watcher =
        new QDBusPendingCallWatcher(m_calls.bus().asyncCall(call, m_calls.timeoutMs()), this);
    connect(watcher, SIGNAL(finished(QDBusPendingCallWatcher *)), this,
            SLOT(answered(QDBusPendingCallWatcher *)));
}

void WatchReceiver::answered(QDBusPendingCallWatcher *call)
{
    const QDBusMessage reply = call->reply();
    call->deleteLater();
    const Outcome outcome = m_calls.outcomeOf(m_asked, reply);
    // A bus without a service file for the name refuses to start it even
    // while it is owned, so only a name without an owner is started.
    if (outcome.ok() && m_asked.member() == QLatin1String("NameHasOwner") &&
        !reply.arguments().value(0).toBool()) {
        ask(RegistryCalls::busMethod(QStringLiteral("StartServiceByName"),
                                     {QLatin1String(RegistryNames::serviceName), uint(0)}));
        return;
    }
    report(outcome);
}

void WatchReceiver::report(const Outcome &outcome)
{
    if (m_reportTo)
        QMetaObject::invokeMethod(m_reportTo, "subscribed", Qt::QueuedConnection,
                                  Q_ARG(int, outcome.code), Q_ARG(QString, outcome.error));
}
