// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// What an answer of the registry or the bus means, and the lines that watch
// makes of the registry's signals, from messages made here: no bus.
#include "../../common/registrynames.h"
#include "registrycalls.h"
#include "watch.h"

#include <QtTest>

// Builds D-Bus messages in memory, passes them to the client's code and compares the exit code and
// text that come back. The tests work in pairs: Qt Test calls the slot whose name ends in _data,
// then runs its partner once for each row, where QFETCH reads the row by column name and type. One
// pair maps error names to exit codes, the next turns a call and its answer into a whole Outcome,
// and the last formats signal arguments as lines of JSON. The rows share no state, so their order
// does not matter.
class CallsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exitCodes_data();
    void exitCodes();
    void outcomes_data();
    void outcomes();
    void watchLines_data();
    void watchLines();
};

void CallsTest::exitCodes_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("code");
    const QString dbus = QStringLiteral("org.freedesktop.DBus.Error.");
    QTest::newRow("UnknownKey") << QString::fromLatin1(RegistryNames::unknownKeyError)
                                << int(ClientExit::UnknownKey);
    QTest::newRow("Busy") << QString::fromLatin1(RegistryNames::busyError) << int(ClientExit::Busy);
    QTest::newRow("WriteFailed") << QString::fromLatin1(RegistryNames::writeFailedError)
                                 << int(ClientExit::Failed);
    QTest::newRow("TooLarge") << QString::fromLatin1(RegistryNames::tooLargeError)
                              << int(ClientExit::Failed);
    // The next three names all mean that there is no service to answer: nobody owns the name, or
    // the process the bus started for it exited.
    QTest::newRow("ServiceUnknown") << dbus + "ServiceUnknown" << int(ClientExit::NoService);
    QTest::newRow("NameHasNoOwner") << dbus + "NameHasNoOwner" << int(ClientExit::NoService);
    QTest::newRow("Spawn.ChildExited") << dbus + "Spawn.ChildExited" << int(ClientExit::NoService);
    // From here to Disconnected the answer is missing rather than negative, so the code is NoReply
    // and not Failed: the call may still have had its effect.
    QTest::newRow("NoReply") << dbus + "NoReply" << int(ClientExit::NoReply);
    QTest::newRow("Timeout") << dbus + "Timeout" << int(ClientExit::NoReply);
    QTest::newRow("TimedOut") << dbus + "TimedOut" << int(ClientExit::NoReply);
    QTest::newRow("Disconnected") << dbus + "Disconnected" << int(ClientExit::NoReply);
    QTest::newRow("AccessDenied, a refusal") << dbus + "AccessDenied" << int(ClientExit::Failed);
    QTest::newRow("LimitsExceeded, a refusal")
        << dbus + "LimitsExceeded" << int(ClientExit::Failed);
    // The name begins with the known NoReply. A match by prefix would give ClientExit::NoReply, so
    // the expected Failed holds exitCodeOf to whole names.
    QTest::newRow("a name only like a known one")
        << dbus + "NoReplyAtAll" << int(ClientExit::Failed);
}

void CallsTest::exitCodes()
{
    QFETCH(QString, error);
    QFETCH(int, code);
    QCOMPARE(int(exitCodeOf(error)), code);
}

// A row gives the call's method and bus, the error's name and text, and then the code and the
// exact message expected. The message may depend on all four inputs, so a change of wording in the
// client needs the same change here.
void CallsTest::outcomes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("bus");
    QTest::addColumn<QString>("errorName"); // empty: a method return
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    const QString dbus = QStringLiteral("org.freedesktop.DBus.Error.");
    QTest::newRow("a reply") << "Get" << int(SessionBus) << QString() << QString()
                             << int(ClientExit::Ok) << QString();
    QTest::newRow("an unknown key, escaped")
        << "Get" << int(SessionBus) << QString::fromLatin1(RegistryNames::unknownKeyError)
        << QStringLiteral("no capability is registered under \"\x1b[31m\"")
        << int(ClientExit::UnknownKey)
        << QStringLiteral("no capability is registered under \"\\u001b[31m\"");
    QTest::newRow("busy") << "Set" << int(SessionBus)
                          << QString::fromLatin1(RegistryNames::busyError)
                          << QStringLiteral("1 MiB of changes wait") << int(ClientExit::Busy)
                          << QStringLiteral("Set: the registry is busy (1 MiB of changes wait); "
                                            "nothing was changed; try again");
    // The bus's own text, "none", does not appear in the message. The next row is also NoService,
    // but there the text "exited with 1" tells why the start failed and is kept.
    QTest::newRow("not running")
        << "Get" << int(SessionBus) << dbus + "ServiceUnknown" << QStringLiteral("none")
        << int(ClientExit::NoService)
        << QStringLiteral("the registry service org.example.CapabilityRegistry is not running on "
                          "this bus, and the bus cannot start it; start capability-registry first");
    QTest::newRow("not started") << "Get" << int(SessionBus) << dbus + "Spawn.ChildExited"
                                 << QStringLiteral("exited with 1") << int(ClientExit::NoService)
                                 << QStringLiteral("the bus could not start the registry service "
                                                   "org.example.CapabilityRegistry: exited with 1");
    // The 1.5 s comes from the 1500 ms that outcomes() gives to RegistryCalls. Set changes the
    // registry, so the message warns that the change may have been made; the Get in the next row
    // ends at "the outcome is not known".
    QTest::newRow("no reply in time, for a change")
        << "Set" << int(SessionBus) << dbus + "NoReply" << QStringLiteral("Did not receive a reply")
        << int(ClientExit::NoReply)
        << QStringLiteral("Set got no reply (none came within 1.5 s); the outcome is not known: "
                          "the change may have been made all the same");
    QTest::newRow("the bus lost") << "Get" << int(SessionBus) << dbus + "Disconnected"
                                  << QStringLiteral("Not connected") << int(ClientExit::NoReply)
                                  << QStringLiteral("Get got no reply (the connection to the bus "
                                                    "was lost); the outcome is not known");
    // AccessDenied comes from two sources under one name. This row and the next carry the bus's
    // "Rejected send message" text, which is replaced by an explanation; the row after them
    // carries the registry's own text, which is passed on word for word.
    QTest::newRow("the bus's policy, a change on the system bus")
        << "Remove" << int(SystemBus) << dbus + "AccessDenied"
        << QStringLiteral("Rejected send message, 2 matched rules; type=\"method_call\"")
        << int(ClientExit::Failed)
        << QStringLiteral("Remove was refused: access denied; on the system bus only root and the "
                          "members of the registry's writers group (capability-writers unless "
                          "the registry was started with --writers-group) may change the "
                          "registry");
    QTest::newRow("the bus's policy, a read")
        << "Get" << int(SessionBus) << dbus + "AccessDenied"
        << QStringLiteral("Rejected send message, 1 matched rules") << int(ClientExit::Failed)
        << QStringLiteral("Get was refused: access denied by the bus");
    QTest::newRow("the registry's own refusal")
        << "Set" << int(SessionBus) << dbus + "AccessDenied"
        << QStringLiteral("user 1000 may not change the registry") << int(ClientExit::Failed)
        << QStringLiteral("Set was refused: user 1000 may not change the registry");
    QTest::newRow("any other error, named")
        << "Set" << int(SessionBus) << QString::fromLatin1(RegistryNames::writeFailedError)
        << QStringLiteral(u"cannot write \u202e/var/lib") << int(ClientExit::Failed)
        << QStringLiteral("Set failed: cannot write \\u202e/var/lib "
                          "(org.example.CapabilityRegistry.Error.WriteFailed)");
}

void CallsTest::outcomes()
{
    QFETCH(QString, method);
    QFETCH(int, bus);
    QFETCH(QString, errorName);
    QFETCH(QString, errorText);
    QFETCH(int, code);
    QFETCH(QString, error);
    const QDBusMessage call = RegistryCalls::registryMethod(method, {});
    // Both kinds of answer are made from the call itself, so nothing has to be sent or received to
    // get them.
    const QDBusMessage reply =
        errorName.isEmpty() ? call.createReply() : call.createErrorReply(errorName, errorText);
    // A QDBusConnection made from a name opens no connection, and outcomeOf is given both
    // messages, so none is needed.
    const RegistryCalls calls(QDBusConnection(QString()), BusKind(bus), 1500);
    const Outcome outcome = calls.outcomeOf(call, reply);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.error, error);
}

namespace {

// Stands in for the library's convertCapabilityToJson, with a mark in its
// text that the line must not print as it is.
QString toJson(const QVariant &capability)
{
    return QStringLiteral(u"{ \"name\" : \"\u200f") + capability.toString() +
           QStringLiteral("\" }");
}

} // namespace

void CallsTest::watchLines_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("line");
    QTest::newRow("Changed") << "Changed"
                             << QVariantList{QStringLiteral(u"cam\u061c\x1b"), QStringLiteral("c")}
                             << QStringLiteral(
                                    "{\"key\":\"cam\\u061c\\u001b\", \"capability\":{ \"name\" : "
                                    "\"\\u200fc\" }}");
    QTest::newRow("Removed") << "Removed" << QVariantList{QStringLiteral(u"k\u2028\"")}
                             << QStringLiteral("{\"key\":\"k\\u2028\\\"\", \"removed\":true}");
    // Changed carries a key and a capability, Removed a key alone. With another number of
    // arguments, as in this row and the next, the line must be empty instead of half filled.
    QTest::newRow("Changed of one argument")
        << "Changed" << QVariantList{QStringLiteral("k")} << QString();
    QTest::newRow("Removed of two")
        << "Removed" << QVariantList{QStringLiteral("k"), 1} << QString();
}

void CallsTest::watchLines()
{
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, line);
    TypeFunctions functions;
    // Only toJson is set, the one function these lines are tested with; removedLine takes no
    // functions, as its signal carries no capability.
    functions.toJson = toJson;
    QCOMPARE(member == QLatin1String("Changed") ? changedLine(arguments, functions)
                                                : removedLine(arguments),
             line);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The class is
// declared in a .cpp file, which is why moc's output is included below it.
QTEST_GUILESS_MAIN(CallsTest)
#include "tst_calls.moc"
