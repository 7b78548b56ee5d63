// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A second connection on the private session bus that answers every method
// call on /echo with the call's own arguments, from a thread of its own. A
// value sent there comes back as a received message: its structures and
// dictionaries arrive as undecoded QDBusArguments, as they reach real callers.
#ifndef CAPABILITY_TESTS_ECHOPEER_H
#define CAPABILITY_TESTS_ECHOPEER_H

#include "dbusargumentwarnings.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVariantList>

namespace EchoPeer {

class EchoObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        return connection.send(message.createReply(message.arguments()));
    }
};

class Peer
{
public:
    Peer() = default;
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer()
    {
        if (m_connected) {
            QDBusConnection(m_name).unregisterObject(QStringLiteral("/echo"));
            QDBusConnection::disconnectFromBus(m_name);
        }
        m_thread.quit();
        m_thread.wait();
        delete m_object;
    }

    // Empty on success, otherwise why the peer could not be set up.
    QString start()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            return QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS=%1); this test must "
                                  "run inside dbus-run-session")
                .arg(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")));
        m_thread.start();
        m_object = new EchoObject;
        m_object->moveToThread(&m_thread);
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
        if (!peer.isConnected())
            return QStringLiteral("second connection to the session bus failed: ") +
                   peer.lastError().message();
        m_connected = true;
        if (!peer.registerVirtualObject(QStringLiteral("/echo"), m_object))
            return QStringLiteral("could not register /echo on the peer connection");
        m_service = peer.baseService();
        return QString();
    }

    // Sends @p arguments from the session bus connection to the peer and
    // returns the reply, which holds them again, as received.
    QDBusMessage echo(const QVariantList &arguments) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, QStringLiteral("/echo"),
                                                           QStringLiteral("org.example.Echo"),
                                                           QStringLiteral("Echo"));
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    }

    // The first argument of the echoed reply; invalid if the call failed.
    QVariant echoOne(const QVariant &argument) const
    {
        const QDBusMessage reply = echo(QVariantList() << argument);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            qWarning("echo failed: %s", qPrintable(reply.errorMessage()));
            return QVariant();
        }
        return reply.arguments().constFirst();
    }

private:
    QString m_name = QStringLiteral("capability-test-echo-peer");
    QString m_service;
    QThread m_thread;
    EchoObject *m_object = nullptr;
    bool m_connected = false;
};

// The signature of the value in a received variant, or "" if it holds no
// D-Bus argument.
inline QString receivedSignature(const QVariant &received)
{
    if (received.userType() != qMetaTypeId<QDBusArgument>())
        return QString();
    return qvariant_cast<QDBusArgument>(received).currentSignature();
}

} // namespace EchoPeer

#endif // CAPABILITY_TESTS_ECHOPEER_H
