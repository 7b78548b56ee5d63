// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_REGISTRYCALLS_H
#define CAPABILITY_CLIENT_REGISTRYCALLS_H

#include "bus.h"
#include "outcome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

// The exit code that an error answer of this name means; every error that
// the client does not tell apart, AccessDenied included, is a refusal by the
// service (ClientExit::Failed).
ClientExit::Code exitCodeOf(const QString &errorName);

// A call's answer: the reply, or what its error means.
struct Reply
{
    Outcome outcome;
    QDBusMessage message;
};

// Calls on the bus, and what an error answer means for the person at the
// terminal and for the exit code.
class RegistryCalls
{
public:
    RegistryCalls(const QDBusConnection &bus, BusKind kind, int timeoutMs)
        : m_bus(bus), m_kind(kind), m_timeoutMs(timeoutMs)
    {
    }

    QDBusConnection bus() const { return m_bus; }
    int timeoutMs() const { return m_timeoutMs; }

    // A call of the registry's METHOD, and one of the bus daemon's.
    static QDBusMessage registryMethod(const QString &method, const QVariantList &arguments);
    static QDBusMessage busMethod(const QString &method, const QVariantList &arguments);

    // Sends MESSAGE, a call, and waits for its answer.
    Reply call(const QDBusMessage &message) const;
    Reply call(const QString &method, const QVariantList &arguments) const
    {
        return call(registryMethod(method, arguments));
    }

    // What REPLY, the answer to CALL, means: success for a method return.
    Outcome outcomeOf(const QDBusMessage &call, const QDBusMessage &reply) const;

private:
    QString accessDenied(const QString &method, const QDBusMessage &reply) const;

    QDBusConnection m_bus;
    BusKind m_kind;
    int m_timeoutMs;
};

#endif // CAPABILITY_CLIENT_REGISTRYCALLS_H
