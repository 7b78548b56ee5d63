// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_REGISTRYCALLS_H
#define CAPABILITY_CLIENT_REGISTRYCALLS_H

#include "clientoptions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

// Calls on the bus, each waited for, and what an error answer means for the
// person at the terminal and for the exit code.
class RegistryCalls
{
public:
    RegistryCalls(const QDBusConnection &bus, BusKind kind, int timeoutMs)
        : m_bus(bus), m_kind(kind), m_timeoutMs(timeoutMs)
    {
    }

    QDBusConnection bus() const { return m_bus; }

    // A method of the registry. Returns ClientExit::Ok and the reply, or the
    // exit code after reporting the error.
    int call(const QString &method, const QVariantList &arguments, QDBusMessage *reply);

    // A method of the bus daemon, answered as call() does.
    int callBus(const QString &method, const QVariantList &arguments, QDBusMessage *reply);

private:
    int send(const QDBusMessage &message, QDBusMessage *reply);
    QString accessDenied(const QString &method, const QDBusMessage &reply) const;

    QDBusConnection m_bus;
    BusKind m_kind;
    int m_timeoutMs;
};

#endif // CAPABILITY_CLIENT_REGISTRYCALLS_H
