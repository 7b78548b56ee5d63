// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_WATCH_H
#define CAPABILITY_CLIENT_WATCH_H

#include <QDBusMessage>
#include <QObject>
#include <QString>

class RegistryCalls;

// The watch command: every Changed and Removed signal of the registry, one
// line of JSON each, until a signal or the loss of the bus ends it.
class Watch : public QObject
{
    Q_OBJECT
public:
    explicit Watch(RegistryCalls *calls) : m_calls(calls) {}

    // Runs the event loop; returns the exit code.
    int run();

private Q_SLOTS:
    void changed(const QDBusMessage &message);
    void removed(const QDBusMessage &message);

private:
    void print(const QString &line);

    RegistryCalls *m_calls;
};

#endif // CAPABILITY_CLIENT_WATCH_H
