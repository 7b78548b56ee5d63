// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_WATCHRECEIVER_H
#define CAPABILITY_CLIENT_WATCHRECEIVER_H

#include "capabilitylibrary.h"
#include "registrycalls.h"

#include <QDBusMessage>
#include <QObject>

#include <memory>

class QDBusPendingCallWatcher;
class WatchOutput;

// What takes watch's signals, in the thread that reads the bus.
//
// libdbus stops reading a connection while the messages it has handed out
// hold more than its cap (63 MiB), and starts again from the thread that
// frees the message that brings them under it. Qt D-Bus can turn its socket
// notifier back on only in its own thread; from any other it refuses ("Socket
// notifiers cannot be enabled or disabled from another thread"), and the
// connection is never read again. So every message that watch handles is
// handled and freed here, in that thread: each signal becomes its line, and
// the round trip that confirms the subscription is made from here too. The
// main thread holds no message once watch runs.
class WatchReceiver : public QObject
{
    Q_OBJECT
public:
    // Tells REPORT_TO subscribed(int code, QString error) once the
    // subscription is confirmed or has failed.
    WatchReceiver(const RegistryCalls &calls, const TypeFunctions &functions,
                  std::shared_ptr<WatchOutput> output, QObject *reportTo);

public Q_SLOTS:
    void changed(const QDBusMessage &message);
    void removed(const QDBusMessage &message);

    // One round trip to the bus, sent after the match rules: once it is
    // answered, the bus has them, and no change from then on is missed.
    // Watching calls no method of the registry, so nothing would start it;
    // asking the bus to start it does what the first call of any other
    // command does.
    void confirm();

    // Moves back to the main thread, once every signal given to this thread
    // before has been handled, so that it can be deleted there.
    void retire();

private Q_SLOTS:
    void answered(QDBusPendingCallWatcher *call);

private:
    void ask(const QDBusMessage &call);
    void report(const Outcome &outcome);

    RegistryCalls m_calls;
    TypeFunctions m_functions;
    std::shared_ptr<WatchOutput> m_output;
    QObject *m_reportTo;
    QDBusMessage m_asked; // the call that waits for its answer
};

#endif // CAPABILITY_CLIENT_WATCHRECEIVER_H
