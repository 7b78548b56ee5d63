// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Sending capabilities over D-Bus and receiving them, both ends in one
// program: a service on a private peer-to-peer connection (QDBusServer) and
// a client that publishes a capability and a map, then asks for the map
// back. On a bus it is the same code with the service's bus name.
#include <capability.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QTimer>

#include <cstdio>

namespace {

const char objectPath[] = "/capabilities";
const char interfaceName[] = "org.example.Capabilities";

// Where the client's calls go.
const QString service; // a peer connection has no bus names
const QString path = QLatin1String(objectPath);
const QString interface = QLatin1String(interfaceName);

// Publish(s(si), a{s(si)}) stores, GetAll() -> a{s(si)} returns what was stored.
class Service : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }

    //! [service]
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Each argument of a received message is a QDBusArgument, read with
        // qdbus_cast. One of another shape reads as an empty name and
        // UNKNOWN, or an empty map: a peer cannot crash the service.
        const QList<QVariant> arguments = message.arguments();
        if (message.member() == QLatin1String("Publish") && arguments.size() == 2) {
            const Capability one = qdbus_cast<Capability>(arguments.at(0));
            m_all = qdbus_cast<QMap<QString, Capability>>(arguments.at(1));
            m_all.insert(one.getName(), one);
            return connection.send(message.createReply());
        }
        if (message.member() == QLatin1String("GetAll"))
            return connection.send(message.createReply(QVariant::fromValue(m_all)));
        return false;
    }
    //! [service]

private:
    QMap<QString, Capability> m_all;
};

void failed(const QString &error)
{
    std::fprintf(stderr, "D-Bus call failed: %s\n", error.toUtf8().constData());
    QCoreApplication::exit(1);
}

// What the client got back: the map it published, and the capability in it.
void received(const QMap<QString, Capability> &all)
{
    std::printf("%s\n",
                convertQStringCapabilitymapToJson(QVariant::fromValue(all)).toUtf8().constData());
    const bool ok = all.size() == 2 && all.contains(QStringLiteral("front-camera")) &&
                    all.value(QStringLiteral("camera")).getState() == Capability::AVAILABLE;
    QCoreApplication::exit(ok ? 0 : 1);
}

//! [receive]
void askForAll(const QDBusConnection &connection)
{
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetAll"));
    QDBusPendingCallWatcher *watcher =
        new QDBusPendingCallWatcher(connection.asyncCall(getAll), QCoreApplication::instance());
    // A reply of another shape than a{s(si)} is an error here.
    const auto gotAll = [](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        QDBusPendingReply<QMap<QString, Capability>> reply = *pending;
        if (reply.isError())
            failed(reply.error().message());
        else
            received(reply.value());
    };
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, gotAll);
}
//! [receive]

void publish(const QDBusConnection &connection)
{
    //! [send]
    registerDBusCapability(); // once, before the first D-Bus message

    Capability camera; // null name, state Capability::UNKNOWN
    camera.setName(QStringLiteral("camera"));
    camera.setState(Capability::AVAILABLE);

    QMap<QString, Capability> all;
    all.insert(QStringLiteral("front-camera"), camera);

    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Publish"));
    call << QVariant::fromValue(camera) << QVariant::fromValue(all); // (si) and a{s(si)}
    // The map is asked for once Publish is answered: the answer says that
    // the service holds both, or why not. A call sent right behind it could
    // be handled first (the service's end of a new peer connection does that
    // at times).
    QDBusPendingCallWatcher *published =
        new QDBusPendingCallWatcher(connection.asyncCall(call), QCoreApplication::instance());
    const auto answered = [connection](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        if (pending->isError())
            failed(pending->error().message());
        else
            askForAll(connection);
    };
    QObject::connect(published, &QDBusPendingCallWatcher::finished, answered);
    //! [send]
}

// The service, which lets the server go once the first call reached it.
// Qt D-Bus holds back the calls on a new connection of a server until the
// server's newConnection() has been handled, and lets them go through an
// event that it posts to the server from another thread: a server deleted
// before that event arrives takes it along, and the first call is never
// handled (seen under load with Qt 6.8). A call that reached the service
// shows that the event came.
class ServiceThatEndsTheServer : public Service
{
public:
    explicit ServiceThatEndsTheServer(QDBusServer *server) : m_server(server) {}
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_server) {
            m_server->deleteLater();
            m_server = nullptr;
        }
        return Service::handleMessage(message, connection);
    }

private:
    QDBusServer *m_server;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // The server has one client, and is deleted as soon as that client's
    // first call reached the service, not at exit: ~QDBusServer hands its
    // own connection to Qt D-Bus's thread for deletion while it still holds
    // that connection's lock, and a process that exits while that thread
    // waits for the lock can hang in Qt D-Bus's teardown.
    QDBusServer *server = new QDBusServer(QStringLiteral("unix:tmpdir=/tmp"));
    if (!server->isConnected()) {
        std::fprintf(stderr, "QDBusServer: %s\n",
                     server->lastError().message().toUtf8().constData());
        return 1;
    }
    // The service's end of the connection, kept once the server is gone.
    QDBusConnection serviceEnd = QDBusConnection(QString());
    ServiceThatEndsTheServer serviceObject(server);
    // The client publishes once the service's end of the connection serves
    // the object.
    QObject::connect(server, &QDBusServer::newConnection, [&](const QDBusConnection &connection) {
        serviceEnd = connection;
        serviceEnd.registerVirtualObject(QLatin1String(objectPath), &serviceObject);
        publish(QDBusConnection(QStringLiteral("client")));
    });

    const QDBusConnection client =
        QDBusConnection::connectToPeer(server->address(), QStringLiteral("client"));
    if (!client.isConnected()) {
        std::fprintf(stderr, "no peer connection: %s\n",
                     client.lastError().message().toUtf8().constData());
        return 1; // the server is left to the process's end, as said above
    }
    // A QTimer of its own, as Qt 5.2 has no singleShot() that takes a lambda.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [] {
        std::fprintf(stderr, "no reply within 30 s\n");
        QCoreApplication::exit(1);
    });
    timeout.start(30000);
    const int code = app.exec();
    QDBusConnection::disconnectFromPeer(QStringLiteral("client"));
    return code;
}
