// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A generic caller: it knows only the library's file name and the type's
// name. It neither links the library nor includes its header; it loads it,
// forms the four function names from the type name, and uses them end to
// end with a peer on the private session bus that stores what it is sent.
#include "echopeer.h"
#include "qtcompat.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QTest>
#include <QThread>

#include <dlfcn.h>

namespace {

const char libraryFile[] = CAPABILITY_LIBRARY_FILE;
// The symbol names looked up, the metatype name and the map's type name are all built from this.
// The texts that endToEnd() expects spell the name out, so they have to change along with it.
const QByteArray typeName = "Capability";

// The peer's own idea of a (si) structure; it knows the D-Bus shape, not the
// library's type.
struct Entry
{
    QString name;
    int state = 0;
};
using EntryMap = QMap<QString, Entry>;

// QString travels as s and int as i, so name before state gives (si). Swapping them would give
// (is), and List() would no longer reply with a{s(si)}.
QDBusArgument &operator<<(QDBusArgument &argument, const Entry &entry)
{
    argument.beginStructure();
    argument << entry.name << entry.state;
    argument.endStructure();
    return argument;
}

// Reads in the order the other operator writes; qdbus_cast in Store relies on it.
const QDBusArgument &operator>>(const QDBusArgument &argument, Entry &entry)
{
    argument.beginStructure();
    argument >> entry.name >> entry.state;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specializes a Qt template and so must stand at global scope, which is why the unnamed
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(EntryMap)

namespace {

// Store(s key, (si) entry) keeps the entry under its key; List() replies
// with everything stored, as a{s(si)}.
class StoringObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QVariantList arguments = message.arguments();
        // A structure arrives undecoded, so its signature can be read before it is cast. A value
        // sent in another shape falls through to the error reply, whose text endToEnd() shows.
        if (message.member() == QLatin1String("Store") && arguments.size() == 2 &&
            EchoPeer::receivedSignature(arguments[1]) == QLatin1String("(si)")) {
            m_store.insert(arguments[0].toString(), qdbus_cast<Entry>(arguments[1]));
            return connection.send(message.createReply());
        }
        if (message.member() == QLatin1String("List") && arguments.isEmpty())
            return connection.send(message.createReply(QVariant::fromValue(m_store)));
        return connection.send(message.createErrorReply(QStringLiteral("org.example.Error"),
                                                        QStringLiteral("unexpected call")));
    }

private:
    // QMap sorts by key, so List() sends the entries in key order, not in the order they were
    // stored. Storing under a key already present replaces its entry.
    EntryMap m_store;
};

} // namespace

class tst_Generic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void endToEnd();

private:
    QDBusMessage callPeer(const QString &member, const QVariantList &arguments);

    void *m_library = nullptr;
    void (*m_register)() = nullptr;
    QString (*m_toJson)(const QVariant &) = nullptr;
    // Taken by value: whether the library declares its map by value or by
    // reference, the caller's own map stays as it was.
    QVariant (*m_fromJson)(QVariantMap) = nullptr;
    QString (*m_mapToJson)(const QVariant &) = nullptr;

    QThread m_peerThread;
    StoringObject *m_peerObject = nullptr;
    QString m_peerService;
};

void tst_Generic::initTestCase()
{
    // Comes first so that warnings raised by the registration and by the calls that follow are
    // caught too; cleanupTestCase() fails if there were any.
    installDBusArgumentWarningRecorder();

    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process.
    QVERIFY2(!dlopen(libraryFile, RTLD_NOW | RTLD_NOLOAD),
             "the library is loaded before dlopen: this executable must not link it");
    // RTLD_NOW resolves every undefined function at once, so a missing dependency fails here and
    // not in the middle of a later call.
    m_library = dlopen(libraryFile, RTLD_NOW);
    QVERIFY2(m_library, dlerror());

    // Adjacent literals join before + applies, so for "Capability" these are
    // registerDBusCapability, convertCapabilityToJson, convertCapabilityFromJson and
    // convertQStringCapabilitymapToJson. The casts below pick the symbols by index, so the order
    // here matters.
    const QByteArray names[] = {
        "register"
        "DBus" +
            typeName,
        "convert" + typeName + "ToJson",
        "convert" + typeName + "FromJson",
        "convert"
        "QString" +
            typeName +
            "map"
            "ToJson",
    };
    void *symbols[4];
    for (int i = 0; i < 4; ++i) {
        symbols[i] = dlsym(m_library, names[i].constData());
        QVERIFY2(symbols[i], qPrintable("no symbol " + names[i]));
    }
    // dlsym() gives bare addresses and nothing checks the signatures written here; they must agree
    // with the library's own.
    m_register = reinterpret_cast<void (*)()>(symbols[0]);
    m_toJson = reinterpret_cast<QString (*)(const QVariant &)>(symbols[1]);
    m_fromJson = reinterpret_cast<QVariant (*)(QVariantMap)>(symbols[2]);
    m_mapToJson = reinterpret_cast<QString (*)(const QVariant &)>(symbols[3]);

    m_register();
    // A lookup by name finds the type only once it has been registered, so this must follow
    // m_register().
    const int type = QtCompat::typeId(typeName.constData());
    QVERIFY(type != QMetaType::UnknownType);
    QCOMPARE(QtCompat::dbusSignature(type), QByteArray("(si)"));
    QCOMPARE(QtCompat::dbusSignature(QtCompat::typeId("QMap<QString," + typeName + ">")),
             QByteArray("a{s(si)}"));

    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "no session bus: this test must run inside dbus-run-session");
    qDBusRegisterMetaType<Entry>();
    qDBusRegisterMetaType<EntryMap>();
    // The object must live in another thread: callPeer() blocks the test's thread, and an object
    // living there could not answer until the call had timed out. It is moved before it is
    // registered, so no call can reach it earlier.
    m_peerThread.start();
    m_peerObject = new StoringObject;
    m_peerObject->moveToThread(&m_peerThread);
    QDBusConnection peer =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer"));
    QVERIFY2(peer.isConnected(), qPrintable(peer.lastError().message()));
    QVERIFY(peer.registerVirtualObject(QStringLiteral("/store"), m_peerObject));
    // The unique name the bus gave this connection, so no service name has to be claimed.
    m_peerService = peer.baseService();
}

void tst_Generic::cleanupTestCase()
{
    // The connection goes first, so that no new calls come in; then the thread is ended, and only
    // then is the object deleted, when nothing can still be running in it. If setup stopped early,
    // the thread calls and the delete do nothing.
    QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    m_peerThread.quit();
    m_peerThread.wait();
    delete m_peerObject;
    const QStringList warnings = takeDBusArgumentWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// Waits at most ten seconds. A failure comes back as a message of another type than ReplyMessage,
// so callers check the type before using the arguments.
QDBusMessage tst_Generic::callPeer(const QString &member, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_peerService, QStringLiteral("/store"),
                                                       QStringLiteral("org.example.Store"), member);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

void tst_Generic::endToEnd()
{
    const QList<QPair<QString, QByteArray>> inputs = {
        {"front", R"({"name":"camera","state":2,"type":"ignored"})"},
        {"Mic", R"({"name":"mic \"x\"","state":"1"})"},
        {"", R"({"state":1e10})"},
        {"z", R"({"name":"\u00e4\ud83d\ude00 %1","state":-1,"value":{"name":"no"}})"},
    };
    const QStringList objects = {
        R"({ "name" : "camera", "state" : 2 })",
        R"({ "name" : "mic \"x\"", "state" : 1 })",
        R"({ "name" : "", "state" : 0 })",
        "{ \"name\" : \"\u00e4\U0001F600 %1\", \"state\" : -1 }",
    };

    for (int i = 0; i < inputs.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(inputs[i].second, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QVariantMap json = document.object().toVariantMap();
        const QVariant value = m_fromJson(json);
        QCOMPARE(value.userType(), QtCompat::typeId(typeName.constData()));
        QCOMPARE(json, document.object().toVariantMap());
        QCOMPARE(m_toJson(value), "{ \"type\" : \"Capability\", \"value\" : " + objects[i] + " }");

        // The variant still holds the library's own type; Qt marshals it with the operators that
        // m_register() registered, so the caller needs no declaration of it.
        const QDBusMessage reply = callPeer(QStringLiteral("Store"), {inputs[i].first, value});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    const QDBusMessage reply = callPeer(QStringLiteral("List"), {});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QCOMPARE(reply.signature(), QStringLiteral("a{s(si)}"));
    // value(0) gives an invalid variant if the reply is empty, so the next check fails cleanly.
    // The map must still be an undecoded QDBusArgument, which leaves the decoding to the library.
    const QVariant map = reply.arguments().value(0);
    QCOMPARE(map.userType(), qMetaTypeId<QDBusArgument>());

    // The entries come in QMap order, by UTF-16 code unit: the empty key, then "Mic" before
    // "front" because capitals sort below small letters, then "z". Hence objects 2, 1, 0, 3.
    QCOMPARE(m_mapToJson(map), "{\"type\":\"Capabilitymap\", \"value\":{\"\":" + objects[2] +
                                   ", \"Mic\":" + objects[1] + ", \"front\":" + objects[0] +
                                   ", \"z\":" + objects[3] + "}}");
}

QTEST_GUILESS_MAIN(tst_Generic)
#include "tst_generic.moc"
