// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A peer on the private session bus for the D-Bus tests: one connection
// serves an object that echoes or replies with a chosen shape, a second
// connection calls it, so every value under test is a received message.
#ifndef CAPABILITY_TESTS_PEER_H
#define CAPABILITY_TESTS_PEER_H

#include <capability.h>

#include "dbusargumentwarnings.h"
#include "makecapability.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QStringList>
#include <QThread>

#include <tuple>

using CapabilityMap = QMap<QString, Capability>;

// A D-Bus structure of the given members, for sending shapes that
// Capability does not have. The leading non-type parameter keeps Qt's
// container operators (template <typename> class Container) from matching
// a structure of one member.
template <bool, typename... T> struct BasicStruct
{
    // Member order is wire order. The struct is an aggregate around a tuple, hence two pairs of
    // braces in a value: StructIS{{2, camera}} has the outer pair for the struct and the inner for
    // the tuple.
    std::tuple<T...> members;
};
template <typename... T> using Struct = BasicStruct<true, T...>;

// Writes the members between one beginStructure() and endStructure(). A member that is itself a
// Struct comes back to this operator, so StructSSThenInt goes out as ((ss)i).
template <typename... T>
QDBusArgument &operator<<(QDBusArgument &argument, const BasicStruct<true, T...> &value)
{
    argument.beginStructure();
    // The fold over the comma operator runs strictly left to right, which the wire order depends
    // on.
    std::apply([&argument](const auto &...member) { ((argument << member), ...); }, value.members);
    argument.endStructure();
    return argument;
}

// Reads in the order operator<< wrote and checks no signature itself, so the caller must know that
// the shape matches. qDBusRegisterMetaType() needs both operators, even for a type that is only
// ever sent.
template <typename... T>
const QDBusArgument &operator>>(const QDBusArgument &argument, BasicStruct<true, T...> &value)
{
    argument.beginStructure();
    std::apply([&argument](auto &...member) { ((argument >> member), ...); }, value.members);
    argument.endStructure();
    return argument;
}

using StructSS = Struct<QString, QString>;
using StructIS = Struct<int, QString>;
using StructS = Struct<QString>;
using StructSII = Struct<QString, int, int>;
using StructCapability = Struct<Capability>;
using StructV = Struct<QDBusVariant>;
using StructMap = Struct<CapabilityMap>;
// A shape followed by an int, to see how far operator>> reads.
using StructSSThenInt = Struct<StructSS, int>;
using StructAsThenInt = Struct<QStringList, int>;
using StructVThenInt = Struct<QDBusVariant, int>;
using StructIThenInt = Struct<int, int>;
using StructMapThenInt = Struct<CapabilityMap, int>;
using StructCapabilityThenInt = Struct<Capability, int>;

// The aliases are needed here: written out, the comma in Struct<QString, QString> would split the
// macro's argument in two. Each declaration must precede the first QVariant::fromValue() or
// qMetaTypeId() of its type.
Q_DECLARE_METATYPE(StructSS)
Q_DECLARE_METATYPE(StructIS)
Q_DECLARE_METATYPE(StructS)
Q_DECLARE_METATYPE(StructSII)
Q_DECLARE_METATYPE(StructCapability)
Q_DECLARE_METATYPE(StructV)
Q_DECLARE_METATYPE(StructMap)
Q_DECLARE_METATYPE(StructSSThenInt)
Q_DECLARE_METATYPE(StructAsThenInt)
Q_DECLARE_METATYPE(StructVThenInt)
Q_DECLARE_METATYPE(StructIThenInt)
Q_DECLARE_METATYPE(StructMapThenInt)
Q_DECLARE_METATYPE(StructCapabilityThenInt)

// A dictionary a{s(si)} written entry by entry as given, duplicates
// included, which a QMap cannot send.
struct RawEntries
{
    QList<QPair<QString, Capability>> entries;
};
Q_DECLARE_METATYPE(RawEntries)

inline QDBusArgument &operator<<(QDBusArgument &argument, const RawEntries &value)
{
    // The two type ids give the dictionary its signature even when there are no entries.
    // Capability has to be registered with Qt D-Bus by then, since its (si) is looked up by id.
    argument.beginMap(QMetaType::QString, qMetaTypeId<Capability>());
    for (const auto &entry : value.entries) {
        argument.beginMapEntry();
        argument << entry.first << entry.second;
        argument.endMapEntry();
    }
    argument.endMap();
    return argument;
}

// Appends entries as they come, so order and repeated keys survive the read; what value held
// before is dropped.
inline const QDBusArgument &operator>>(const QDBusArgument &argument, RawEntries &value)
{
    value.entries.clear();
    argument.beginMap();
    // atEnd() speaks of the container being read, so the loop stops at the end of the dictionary
    // even if more arguments follow.
    while (!argument.atEnd()) {
        QPair<QString, Capability> entry;
        argument.beginMapEntry();
        argument >> entry.first >> entry.second;
        argument.endMapEntry();
        value.entries.append(entry);
    }
    argument.endMap();
    return argument;
}

// Must run before any of these types is sent, as Qt D-Bus cannot marshal an unregistered custom
// type. RawEntries takes the same signature as CapabilityMap, a{s(si)}, so a receiver cannot tell
// which of the two was sent.
inline void registerTestTypes()
{
    registerDBusCapability();
    qDBusRegisterMetaType<StructSS>();
    qDBusRegisterMetaType<StructIS>();
    qDBusRegisterMetaType<StructS>();
    qDBusRegisterMetaType<StructSII>();
    qDBusRegisterMetaType<StructCapability>();
    qDBusRegisterMetaType<StructV>();
    qDBusRegisterMetaType<StructMap>();
    qDBusRegisterMetaType<StructSSThenInt>();
    qDBusRegisterMetaType<StructAsThenInt>();
    qDBusRegisterMetaType<StructVThenInt>();
    qDBusRegisterMetaType<StructIThenInt>();
    qDBusRegisterMetaType<StructMapThenInt>();
    qDBusRegisterMetaType<StructCapabilityThenInt>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QMap<QString, StructSS>>();
    qDBusRegisterMetaType<QList<StructSS>>();
    qDBusRegisterMetaType<QList<StructS>>();
    qDBusRegisterMetaType<QList<StructSII>>();
    qDBusRegisterMetaType<QList<QStringList>>();
    qDBusRegisterMetaType<QList<int>>();
    qDBusRegisterMetaType<QList<QDBusVariant>>();
    qDBusRegisterMetaType<QList<CapabilityMap>>();
    qDBusRegisterMetaType<QList<Capability>>();
    qDBusRegisterMetaType<RawEntries>();
}

// The replies that the peer's Shape method sends, by name; the name is the
// reply's D-Bus signature unless it says otherwise after a '/'.
inline QVariant shapeValue(const QString &shape)
{
    const QString camera = QStringLiteral("camera");
    const Capability cap = makeCapability(camera, 2);
    const CapabilityMap map{{QStringLiteral("k"), cap}};
    if (shape == QLatin1String("(si)"))
        return QVariant::fromValue(cap);
    if (shape == QLatin1String("a{s(si)}"))
        return QVariant::fromValue(map);
    if (shape == QLatin1String("a{s(si)}/empty"))
        return QVariant::fromValue(CapabilityMap());
    if (shape == QLatin1String("a(si)"))
        return QVariant::fromValue(
            QList<Capability>{cap, makeCapability(QStringLiteral("mic"), 1)});
    if (shape == QLatin1String("(ss)"))
        return QVariant::fromValue(StructSS{{camera, QStringLiteral("2")}});
    if (shape == QLatin1String("(is)"))
        return QVariant::fromValue(StructIS{{2, camera}});
    if (shape == QLatin1String("(s)"))
        return QVariant::fromValue(StructS{{camera}});
    if (shape == QLatin1String("(sii)"))
        return QVariant::fromValue(StructSII{{camera, 2, 3}});
    if (shape == QLatin1String("((si))"))
        return QVariant::fromValue(StructCapability{{cap}});
    if (shape == QLatin1String("(v)"))
        return QVariant::fromValue(StructV{{QDBusVariant(QVariant::fromValue(cap))}});
    if (shape == QLatin1String("(a{s(si)})"))
        return QVariant::fromValue(StructMap{{map}});
    if (shape == QLatin1String("as"))
        return QVariant(QStringList{camera, QStringLiteral("2")});
    if (shape == QLatin1String("a{ss}"))
        return QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("k"), camera}});
    if (shape == QLatin1String("a{s(ss)}"))
        return QVariant::fromValue(QMap<QString, StructSS>{
            {QStringLiteral("k"), StructSS{{camera, QStringLiteral("2")}}}});
    if (shape == QLatin1String("s"))
        return QVariant(camera);
    if (shape == QLatin1String("i"))
        return QVariant(2);
    if (shape == QLatin1String("a(ss)"))
        return QVariant::fromValue(QList<StructSS>{StructSS{{camera, QStringLiteral("x")}},
                                                   StructSS{{camera, QStringLiteral("y")}}});
    if (shape == QLatin1String("a(ss)/empty"))
        return QVariant::fromValue(QList<StructSS>());
    if (shape == QLatin1String("a(s)"))
        return QVariant::fromValue(
            QList<StructS>{StructS{{camera}}, StructS{{camera}}, StructS{{camera}}});
    if (shape == QLatin1String("a(sii)"))
        return QVariant::fromValue(QList<StructSII>{StructSII{{camera, 1, 2}}});
    if (shape == QLatin1String("aas"))
        return QVariant::fromValue(QList<QStringList>{{camera}, {}});
    if (shape == QLatin1String("ai"))
        return QVariant::fromValue(QList<int>{1, 2, 3});
    if (shape == QLatin1String("av"))
        return QVariant::fromValue(QList<QDBusVariant>{QDBusVariant(QVariant::fromValue(cap))});
    if (shape == QLatin1String("aa{s(si)}"))
        return QVariant::fromValue(QList<CapabilityMap>{map, CapabilityMap()});
    // From here on each structure ends in 42. A reader that takes too much or too little of the
    // first member does not find 42 next.
    if (shape == QLatin1String("((ss)i)"))
        return QVariant::fromValue(StructSSThenInt{{StructSS{{camera, camera}}, 42}});
    if (shape == QLatin1String("(asi)"))
        return QVariant::fromValue(StructAsThenInt{{QStringList{camera}, 42}});
    if (shape == QLatin1String("(vi)"))
        return QVariant::fromValue(StructVThenInt{{QDBusVariant(QVariant::fromValue(cap)), 42}});
    if (shape == QLatin1String("(ii)"))
        return QVariant::fromValue(StructIThenInt{{2, 42}});
    if (shape == QLatin1String("(a{s(si)}i)"))
        return QVariant::fromValue(StructMapThenInt{{map, 42}});
    if (shape == QLatin1String("((si)i)"))
        return QVariant::fromValue(StructCapabilityThenInt{{cap, 42}});
    // An invalid variant stands for an unknown name; handleMessage() turns it into an error reply.
    return QVariant();
}

// Cuts the name at the first slash: a{s(si)}/empty gives a{s(si)}, and a name without a slash
// comes back whole.
inline QString shapeSignature(const QString &shape)
{
    return shape.section(QLatin1Char('/'), 0, 0);
}

// Reads a T from a copy of @p argument. Reading a QDBusArgument that nobody
// else holds moves its own position; a shared one is detached first.
template <typename T> T readCopy(const QDBusArgument &argument)
{
    // A const argument is no protection, since the reading operators are const and still move the
    // position. The copy shares its data with argument, so the read detaches the copy and argument
    // can be read again from the same place.
    const QDBusArgument copy(argument);
    return qdbus_cast<T>(copy);
}

static const char peerPath[] = "/peer";
// callPeer() sends this interface name, but handleMessage() goes by the method name alone.
static const char peerInterface[] = "org.example.CapabilityTest";

// Methods: Echo (each argument demarshalled as Capability or capability map
// when it has that signature, and sent back marshalled afresh), Mirror (the
// arguments sent back as received) and Shape(s) (a reply of the named shape).
class Peer : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }

    // Returning false tells Qt D-Bus that the message was not handled, and it then answers the
    // caller with an error, so an unknown method does not leave a blocked caller waiting for the
    // timeout.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusMessage reply;
        if (message.member() == QLatin1String("Echo")) {
            QVariantList out;
            for (const QVariant &argument : message.arguments())
                out << retyped(argument);
            reply = message.createReply(out);
        } else if (message.member() == QLatin1String("Mirror")) {
            reply = message.createReply(message.arguments());
        } else if (message.member() == QLatin1String("Shape")) {
            // With no argument, value(0) is an empty variant and the shape an empty string, which
            // matches no name and ends in the error reply.
            const QVariant value = shapeValue(message.arguments().value(0).toString());
            reply = value.isValid() ? message.createReply(value)
                                    : message.createErrorReply(QDBusError::InvalidArgs,
                                                               QStringLiteral("unknown shape"));
        } else {
            return false;
        }
        return connection.send(reply);
    }

private:
    // Decides by exact signature, so ((si)) or a(si) passes through unread.
    static QVariant retyped(const QVariant &argument)
    {
        // Strings, ints and string lists arrive already converted; structures and dictionaries
        // come as a QDBusArgument.
        if (argument.userType() != qMetaTypeId<QDBusArgument>())
            return argument;
        const QDBusArgument received = argument.value<QDBusArgument>();
        const QString signature = received.currentSignature();
        if (signature == QLatin1String("(si)"))
            return QVariant::fromValue(qdbus_cast<Capability>(received));
        if (signature == QLatin1String("a{s(si)}"))
            return QVariant::fromValue(qdbus_cast<CapabilityMap>(received));
        return argument;
    }
};

// The peer's connection, with the peer in a thread of its own so that the
// test thread may block on its calls.
class PeerHost
{
public:
    // A QThread destroyed while running aborts the program, so the thread is stopped here in case
    // the test did not.
    ~PeerHost() { stop(); }

    // Returns an empty string, or why there is no bus.
    QString start()
    {
        registerTestTypes();
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty())
            return QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set: run this test under "
                                  "dbus-run-session (ctest does)");
        // Named, so it is a connection apart from the caller's. A call between two connections
        // travels over the bus, whereas Qt D-Bus delivers a connection's calls to itself locally.
        server = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("peer-server"));
        if (!server.isConnected())
            return QStringLiteral("cannot connect to the session bus at %1: %2")
                .arg(QString::fromLocal8Bit(address), server.lastError().message());
        peer = new Peer;
        thread.start();
        peer->moveToThread(&thread);
        // Registered last, so no call can reach the peer before it lives in its own thread. If
        // this fails the thread already runs, and stop() still clears up.
        if (!server.registerVirtualObject(QLatin1String(peerPath), peer))
            return QStringLiteral("cannot register the peer object");
        return QString();
    }

    void stop()
    {
        // Makes a second stop() do nothing, as well as one after a start() that failed before the
        // thread ran.
        if (!thread.isRunning())
            return;
        // New calls are cut off first. The peer belongs to the other thread, so its deletion is
        // asked for there, while that thread still runs, and the pointer is cleared only after the
        // thread has ended.
        server.unregisterObject(QLatin1String(peerPath));
        QMetaObject::invokeMethod(peer, "deleteLater");
        thread.quit();
        thread.wait();
        peer = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("peer-server"));
    }

    QString service() const { return server.baseService(); }

private:
    QDBusConnection server{QString()};
    Peer *peer = nullptr;
    QThread thread;
};

// Blocks for at most 10000 ms without running an event loop, so the peer has to live in another
// thread. A failure or timeout comes back as an error message, so the caller must check the
// reply's type.
inline QDBusMessage callPeer(const QDBusConnection &client, const QString &service,
                             const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(peerPath),
                                                       QLatin1String(peerInterface), method);
    call.setArguments(arguments);
    return client.call(call, QDBus::Block, 10000);
}

#endif // CAPABILITY_TESTS_PEER_H
