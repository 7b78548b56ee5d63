// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A peer on the test's private session bus: a connection of its own serves
// /echo from a thread of its own, so that the test thread may block on its
// calls, and every value a test gets back is a received message: structures
// and dictionaries arrive as undecoded QDBusArguments, as they reach real
// callers. It knows nothing of the library, so that a caller that must not
// see the library's header can use it too.
//
// Methods of org.example.Echo on /echo:
//   Mirror(...)  the call's arguments sent back as received;
//   Echo(...)    each argument passed through the test's retyping, if it
//                gave one (demarshalled and marshalled afresh), else as Mirror;
//   Shape(s)     a reply of the shape that the test's shape table names.
#ifndef CAPABILITY_TESTS_ECHOPEER_H
#define CAPABILITY_TESTS_ECHOPEER_H

#include "dbusargumentwarnings.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <QVariantList>

#include <functional>

namespace EchoPeer {

const char path[] = "/echo";
const char interface[] = "org.example.Echo";

// Turns one received argument into the value that Echo sends back.
using Retype = std::function<QVariant(const QVariant &)>;
// The reply that Shape sends for a shape's name; invalid for a name it does
// not know.
using ShapeTable = std::function<QVariant(const QString &)>;

class EchoObject : public QDBusVirtualObject
{
public:
    EchoObject(Retype retype, ShapeTable shapes)
        : m_retype(std::move(retype)), m_shapes(std::move(shapes))
    {
    }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusMessage reply;
        if (message.member() == QLatin1String("Mirror")) {
            reply = message.createReply(message.arguments());
        } else if (message.member() == QLatin1String("Echo")) {
            QVariantList out;
            for (const QVariant &argument : message.arguments())
                out << (m_retype ? m_retype(argument) : argument);
            reply = message.createReply(out);
        } else if (message.member() == QLatin1String("Shape") && m_shapes) {
            const QVariant value = m_shapes(message.arguments().value(0).toString());
            reply = value.isValid() ? message.createReply(value)
                                    : message.createErrorReply(QDBusError::InvalidArgs,
                                                               QStringLiteral("unknown shape"));
        } else {
            return false;
        }
        return connection.send(reply);
    }

private:
    Retype m_retype;
    ShapeTable m_shapes;
};

// Calls METHOD(arguments) on the peer that SERVICE names, over CLIENT, and
// returns the reply, or the error after 10 s.
inline QDBusMessage call(const QDBusConnection &client, const QString &service,
                         const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, QLatin1String(path),
                                                          QLatin1String(interface), method);
    message.setArguments(arguments);
    return client.call(message, QDBus::Block, 10000);
}

class Peer
{
public:
    explicit Peer(Retype retype = Retype(), ShapeTable shapes = ShapeTable())
        : m_retype(std::move(retype)), m_shapes(std::move(shapes))
    {
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { stop(); }

    // Empty on success, otherwise why the peer could not be set up. The
    // types that its replies carry must be registered before.
    QString start()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty() || !QDBusConnection::sessionBus().isConnected())
            return QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS=%1): this test must "
                                  "run inside dbus-run-session (ctest does)")
                .arg(QString::fromLocal8Bit(address));
        m_thread.start();
        m_object = new EchoObject(m_retype, m_shapes);
        m_object->moveToThread(&m_thread);
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
        if (!peer.isConnected())
            return QStringLiteral("second connection to the session bus failed: ") +
                   peer.lastError().message();
        m_connected = true;
        if (!peer.registerVirtualObject(QLatin1String(path), m_object))
            return QStringLiteral("could not register %1 on the peer connection")
                .arg(QLatin1String(path));
        m_service = peer.baseService();
        return QString();
    }

    void stop()
    {
        if (m_connected) {
            QDBusConnection(m_name).unregisterObject(QLatin1String(path));
            QDBusConnection::disconnectFromBus(m_name);
            m_connected = false;
        }
        m_thread.quit();
        m_thread.wait();
        delete m_object;
        m_object = nullptr;
    }

    // The peer's unique name on the bus.
    QString service() const { return m_service; }

    // METHOD(arguments) over CLIENT.
    QDBusMessage call(const QDBusConnection &client, const QString &method,
                      const QVariantList &arguments) const
    {
        return EchoPeer::call(client, m_service, method, arguments);
    }

    // Sends @p arguments from the session bus connection to the peer and
    // returns the reply, which holds them again, as received.
    QDBusMessage echo(const QVariantList &arguments) const
    {
        return call(QDBusConnection::sessionBus(), QStringLiteral("Mirror"), arguments);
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
    Retype m_retype;
    ShapeTable m_shapes;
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
