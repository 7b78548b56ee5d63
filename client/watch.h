// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_WATCH_H
#define CAPABILITY_CLIENT_WATCH_H

#include "capabilitylibrary.h"
#include "outcome.h"
#include "registrycalls.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class WatchOutput;
class WatchReceiver;

// The watch command: every Changed and Removed signal of the registry, one
// line of JSON each, in the order the registry sent them, until SIGINT or
// SIGTERM, the loss of the bus, or its output ends it.
class Watch : public QObject
{
    Q_OBJECT
public:
    // Prints to FD.
    Watch(const RegistryCalls &calls, const TypeFunctions &functions, int fd);
    ~Watch() override;

    // Subscribes and runs the event loop; WATCHING is called once no change
    // from then on can be missed. Returns how it ended.
    Outcome run(const std::function<void()> &watching);

private Q_SLOTS:
    void subscribed(int code, const QString &error);
    void stopped(int code, const QString &error);

private:
    bool subscribe(bool on);

    RegistryCalls m_calls;
    TypeFunctions m_functions;
    int m_fd;
    std::function<void()> m_watching;
    std::shared_ptr<WatchOutput> m_output;
    WatchReceiver *m_receiver = nullptr;
    Outcome m_outcome;
};

// The line that watch prints for a Changed signal of these ARGUMENTS, the
// capability's text from FUNCTIONS, terminal-safe, without its line feed;
// empty when the signal does not have the two arguments of one.
QString changedLine(const QVariantList &arguments, const TypeFunctions &functions);

// The same for a Removed signal.
QString removedLine(const QVariantList &arguments);

#endif // CAPABILITY_CLIENT_WATCH_H
