// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-client: talks to capability-registry. It knows the capability
// type only by its name and reaches libCapability's JSON functions with
// dlopen()/dlsym(), the way any generic caller would.
#include "../common/buslost.h"
#include "../common/quitonsignal.h"
#include "../common/registrynames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

using namespace RegistryNames;

// These values become the process's exit status, and the usage text below lists the same numbers,
// so a change here has to be made there too.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    ExitBadJson = 3,
    ExitNotObject = 4,
    ExitUnknownKey = 5,
    ExitNoService = 6,
    ExitNoBus = 7,
    ExitNoLibrary = 8,
    ExitNoOutput = 9,
};

// CAPABILITY_LIBRARY_FILE has to be a string literal macro: it is joined to its neighbours at
// compile time, here and in the load error in main().
const char usage[] =
    "Usage: capability-client [--address ADDRESS] [--] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to the capability registry, org.example.CapabilityRegistry at /registry,\n"
    "on the session bus (or on the bus at ADDRESS, also given as --address=ADDRESS).\n"
    "Options come before the command; \"--\" ends them, so that a KEY may begin\n"
    "with \"-\".\n"
    "\n"
    "Commands:\n"
    "  list            print every capability as one JSON map text\n"
    "  get KEY         print the capability registered under KEY as JSON\n"
    "  set KEY JSON    register the capability JSON under KEY, replacing any other;\n"
    "                  JSON is an object such as '{\"name\":\"camera\",\"state\":2}'\n"
    "                  (a missing name is empty, a missing state is 0), or the\n"
    "                  output of get\n"
    "  remove KEY      remove the capability registered under KEY\n"
    "  watch           print every change as one line of JSON until SIGINT or\n"
    "                  SIGTERM, or until the bus goes away (exit code 7):\n"
    "                  {\"key\":KEY, \"capability\":CAPABILITY} for a Set,\n"
    "                  {\"key\":KEY, \"removed\":true} for a Remove\n"
    "\n"
    "States: -1 unknown, 0 available, 1 unavailable, 2 temporarily unavailable.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the service refused the call (for example, it could not save its state,\n"
    "     or the key or name is longer than the registry takes)\n"
    "  2  bad command line\n"
    "  3  JSON that cannot be parsed\n"
    "  4  JSON that is valid but not an object\n"
    "  5  no capability under that KEY\n"
    "  6  the registry service is not running\n"
    "  7  no session bus (or none at ADDRESS), or watch lost its bus\n"
    "  8  " CAPABILITY_LIBRARY_FILE " cannot be loaded\n"
    "  9  the output cannot be written\n";

// Hands CODE back unchanged, so that a caller can report and leave in one statement, return
// fail(...).
int fail(int code, const QString &message)
{
    std::fprintf(stderr, "capability-client: %s\n", message.toUtf8().constData());
    return code;
}

// Output that cannot be written (a full disk, a closed pipe) must not pass
// for success. Returns ExitOk, or ExitNoOutput after reporting why.
int flushOutput()
{
    // Cleared first because the stream's error flag may stem from an earlier write while fflush()
    // itself succeeds; errno would then hold an unrelated value. Zero afterwards means that no
    // reason is known, and the text falls back to "write error".
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return ExitOk;
    // Saved before any other library call can overwrite errno.
    const int error = errno;
    // The error flag is sticky: left set, it would make every later flush report this failure
    // again.
    std::clearerr(stdout);
    return fail(ExitNoOutput, QStringLiteral("cannot write the output: %1")
                                  .arg(error ? QString::fromLocal8Bit(std::strerror(error))
                                             : QStringLiteral("write error")));
}

// Flushes after each line, so that a reader on a pipe sees a watch event when it happens and not
// once a buffer fills up.
int printLine(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    // The count written is not checked here, since a short write sets the stream's error flag,
    // which flushOutput() tests.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return flushOutput();
}

// The library's four JSON functions, looked up by names built from the type
// name, as a caller that has never seen the header would.
struct TypeFunctions
{
    void (*registerDBus)() = nullptr;
    QString (*toJson)(const QVariant &) = nullptr;
    // Takes the members of the inner object, name and state, not the text with "type" and "value"
    // around it that toJson returns.
    QVariant (*fromJson)(QMap<QString, QVariant>) = nullptr;
    QString (*mapToJson)(const QVariant &) = nullptr;

    // Returns an empty string on success, else the reason. The pointers may be called only after
    // an empty result, as a failed lookup leaves some of them null.
    QString load(const char *library, const QByteArray &type)
    {
        // RTLD_NOW resolves every undefined function of the library here, so a broken dependency
        // is reported as a load error rather than ending the program at a later call. The handle
        // stays open because the pointers are used until the program exits.
        void *handle = ::dlopen(library, RTLD_NOW);
        if (!handle)
            return QString::fromLocal8Bit(::dlerror());
        QString missing;
        auto resolve = [&](auto &function, const QByteArray &name) {
            // The target type is taken from the member being filled, as decltype gives a reference
            // here that has to be stripped. dlsym() knows nothing of signatures, so the member
            // declarations must match the library's functions exactly.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name.constData()));
            // Missing names are collected, each with a space before it, so that one message can
            // name them all.
            if (!function)
                missing += QLatin1Char(' ') + QString::fromLatin1(name);
        };
        // With type "Capability" the four names are registerDBusCapability,
        // convertCapabilityToJson, convertCapabilityFromJson and
        // convertQStringCapabilitymapToJson.
        resolve(registerDBus, "register" + QByteArray("DBus") + type);
        resolve(toJson, "convert" + type + "ToJson");
        resolve(fromJson, "convert" + type + "FromJson");
        resolve(mapToJson, "convert" + QByteArray("QString") + type + "map" + "ToJson");
        if (!missing.isEmpty())
            return QStringLiteral("%1 lacks the functions%2").arg(QLatin1String(library), missing);
        return QString();
    }
};

// Filled once by main() before any command runs; parseCapability() and the watch slots call
// through it without checking for null.
TypeFunctions functions;

QString jsonString(const QString &text)
{
    // The text is wrapped in an array so that Qt does the quoting and escaping, then the two
    // brackets are cut off: camera becomes ["camera"], 10 bytes, of which the 8 from index 1 are
    // kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Sends the calls of the one-shot commands and receives the signals for watch; it is a QObject
// because the D-Bus signals are delivered to its slots.
class Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(const QDBusConnection &bus) : m_bus(bus) {}

    // Returns ExitOk and the reply, or the exit code after reporting the error.
    int call(const QString &method, const QVariantList &arguments, QDBusMessage *reply)
    {
        // Built as a plain message, not through QDBusInterface, so no introspection of the service
        // takes place first.
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                           QLatin1String(interfaceName), method);
        message.setArguments(arguments);
        *reply = m_bus.call(message);
        // Anything but a normal reply counts as an error, a call that timed out included.
        if (reply->type() == QDBusMessage::ReplyMessage)
            return ExitOk;
        const QString name = reply->errorName();
        // The registry's own message already names the key, so it is printed without a prefix.
        if (name == QLatin1String(unknownKeyError))
            return fail(ExitUnknownKey, reply->errorMessage());
        // The bus itself answers with these names when nobody owns the service name, which tells
        // an absent registry from one that refused the call.
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return notRunning();
        return fail(ExitFailed,
                    QStringLiteral("%1 failed: %2 (%3)").arg(method, reply->errorMessage(), name));
    }

    int notRunning()
    {
        return fail(ExitNoService,
                    QStringLiteral("the registry service %1 is not running on this bus; start "
                                   "capability-registry first")
                        .arg(QLatin1String(serviceName)));
    }

    // Blocks until the event loop ends. Subscribing comes before the check for a running registry,
    // so that a change made between the two is not lost.
    int watch()
    {
        const QString service = QLatin1String(serviceName);
        const QString path = QLatin1String(objectPath);
        const QString interface = QLatin1String(interfaceName);
        // The slots take the raw QDBusMessage, so Qt converts nothing to a capability type that
        // this program does not know; each slot checks the arguments itself.
        if (!m_bus.connect(service, path, interface, QStringLiteral("Changed"), this,
                           SLOT(changed(QDBusMessage))) ||
            !m_bus.connect(service, path, interface, QStringLiteral("Removed"), this,
                           SLOT(removed(QDBusMessage))))
            return fail(ExitFailed, QStringLiteral("cannot subscribe to Changed and Removed: %1")
                                        .arg(m_bus.lastError().message()));
        // Lives on the stack, which is long enough because exec() below returns only when watching
        // is over.
        BusLost busLost("capability-client", ExitNoBus);
        if (!busLost.watch(m_bus))
            return fail(ExitFailed, QStringLiteral("cannot watch the bus connection: %1")
                                        .arg(m_bus.lastError().message()));
        // One round trip to the bus after subscribing: once it is answered,
        // the bus has the match rule, so no change from now on is missed.
        const QDBusReply<bool> running =
            m_bus.interface()->isServiceRegistered(QLatin1String(serviceName));
        if (!running.isValid())
            return fail(ExitFailed, running.error().message());
        // Subscribing succeeds even when nobody owns the name, and the watch would then wait in
        // silence. The owner is checked only here: a registry that stops later does not end the
        // watch.
        if (!running.value())
            return notRunning();
        // Goes to stderr to keep stdout pure JSON lines. As it follows the round trip, a script
        // may wait for this line before it makes changes it expects to see.
        std::fprintf(stderr, "capability-client: watching %s; SIGINT or SIGTERM stops\n",
                     serviceName);
        std::fflush(stderr);
        // The result is 0 after SIGINT or SIGTERM, ExitNoBus when busLost ends the loop, and the
        // code from print() when output fails.
        return QCoreApplication::exec();
    }

private Q_SLOTS:
    void changed(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 2)
            return;
        // Both values go into one arg() call, which replaces the markers in a single pass, so a
        // key that contains "%2" is printed as it is. The capability is JSON already and gets no
        // quotes.
        print(QStringLiteral("{\"key\":%1, \"capability\":%2}")
                  .arg(jsonString(arguments.at(0).toString()), functions.toJson(arguments.at(1))));
    }

    void removed(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 1)
            return;
        print(QStringLiteral("{\"key\":%1, \"removed\":true}")
                  .arg(jsonString(arguments.at(0).toString())));
    }

private:
    void print(const QString &line)
    {
        const int code = printLine(line);
        // A slot cannot return a code to watch(), so the failure travels as the exit code of the
        // event loop.
        if (code != ExitOk)
            QCoreApplication::exit(code);
    }

    // A QDBusConnection is a handle: this copy refers to the same connection as the one in main().
    QDBusConnection m_bus;
};

// Callers must have ruled out an object, since whatever is not matched below is called null.
int notAnObject(const QJsonValue &value)
{
    const char *kind = value.isArray()    ? "an array"
                       : value.isString() ? "a string"
                       : value.isDouble() ? "a number"
                       : value.isBool()   ? "a boolean"
                                          : "null";
    return fail(ExitNotObject, QStringLiteral("the capability must be a JSON object, like "
                                              "{\"name\":\"camera\",\"state\":2}, not %1")
                                   .arg(QLatin1String(kind)));
}

// Sets *capability only when it returns ExitOk. The library's functions must be loaded by then.
int parseCapability(const QByteArray &text, QVariant *capability)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt takes only an object or an array as a whole document; a bare
        // number or string is still JSON, just not an object.
        const QJsonArray wrapped = QJsonDocument::fromJson("[" + text + "]").array();
        // Input 5 becomes [5], one element, and is reported as a number with ExitNotObject. Input
        // 1,2 gives two elements, and empty or broken text gives none, so both end as ExitBadJson.
        if (wrapped.size() == 1)
            return notAnObject(wrapped.first());
        return fail(ExitBadJson, QStringLiteral("the capability is not valid JSON: %1 at "
                                                "character %2")
                                     .arg(error.errorString())
                                     .arg(error.offset));
    }
    // A document that parsed holds either an object or an array, so only an array is left here.
    if (!document.isObject())
        return notAnObject(QJsonValue(document.array()));
    QJsonObject object = document.object();
    // Also take what get prints, {"type":"Capability", "value":{...}}.
    if (object.value(QLatin1String("type")).toString() == QLatin1String("Capability") &&
        object.value(QLatin1String("value")).isObject())
        object = object.value(QLatin1String("value")).toObject();
    *capability = functions.fromJson(object.toVariantMap());
    return ExitOk;
}

} // namespace

// Checks run from the cheapest to the most distant: command line, library, JSON, then the bus. A
// mistake in the arguments is thus reported even where no bus is running, and before anything is
// sent.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    // Taken as UTF-8 whatever the locale: keys and JSON are UTF-8 on D-Bus.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    QByteArray address;
    // Tells an option with an empty value from no option at all, as both leave the address empty.
    bool addressGiven = false;
    // Stops at the first argument without a leading dash, the command. What follows it is not
    // searched for options, so in get -x the key is -x.
    while (!args.isEmpty() && args.first().startsWith('-')) {
        const QByteArray option = args.takeFirst();
        if (option == "--")
            break;
        if (option == "-h" || option == "--help") {
            std::fputs(usage, stdout);
            // Help that could not be written ends with ExitNoOutput, not with success.
            return flushOutput();
        } else if (option == "--address") {
            if (args.isEmpty())
                return fail(ExitUsage,
                            QStringLiteral("the option --address needs a value; see --help"));
            // The next argument is taken whatever it looks like, even with a leading dash. When
            // the option is repeated, the last value wins.
            address = args.takeFirst();
            addressGiven = true;
        } else if (option.startsWith("--address=")) {
            address = option.mid(int(std::strlen("--address=")));
            addressGiven = true;
        } else {
            return fail(
                ExitUsage,
                QStringLiteral("unknown option %1; see --help").arg(QString::fromUtf8(option)));
        }
    }
    // An empty address is a mistake, not a request for the session bus.
    if (addressGiven && address.isEmpty())
        return fail(ExitUsage,
                    QStringLiteral("the option --address needs a bus address, not an empty "
                                   "value; see --help"));
    const QByteArray command = args.isEmpty() ? QByteArray() : args.takeFirst();
    // The number of arguments the command takes, or -1 for an unknown or absent command.
    const int wanted = command == "list" || command == "watch"   ? 0
                       : command == "get" || command == "remove" ? 1
                       : command == "set"                        ? 2
                                                                 : -1;
    if (wanted < 0)
        return fail(ExitUsage, command.isEmpty()
                                   ? QStringLiteral("no command given; see --help")
                                   : QStringLiteral("unknown command \"%1\"; see --help")
                                         .arg(QString::fromUtf8(command)));
    // The exact count is what makes args.at(1) for set and args.first() for the key valid further
    // down.
    if (args.size() != wanted)
        return fail(ExitUsage, QStringLiteral("%1 takes %2 argument(s); see --help")
                                   .arg(QString::fromUtf8(command))
                                   .arg(wanted));

    const QString loadError = functions.load(CAPABILITY_LIBRARY_FILE, "Capability");
    if (!loadError.isEmpty())
        return fail(ExitNoLibrary,
                    QStringLiteral("cannot load " CAPABILITY_LIBRARY_FILE ": %1").arg(loadError));
    // Has to come before the first message that carries a capability, as Qt D-Bus can only send
    // and read types that are registered with it.
    functions.registerDBus();

    QVariant capability;
    if (command == "set") {
        const int parsed = parseCapability(args.at(1), &capability);
        if (parsed != ExitOk)
            return parsed;
    }

    const QDBusConnection bus =
        address.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("bus"));
    if (!bus.isConnected())
        return fail(ExitNoBus, QStringLiteral("cannot connect to the %1: %2")
                                   .arg(address.isEmpty() ? QStringLiteral("session bus")
                                                          : QStringLiteral("bus at ") +
                                                                QString::fromUtf8(address),
                                        bus.lastError().message()));
    Client client(bus);
    QDBusMessage reply;
    int code = ExitOk;
    // Stays empty for list and watch, which do not use it.
    const QString key = args.isEmpty() ? QString() : QString::fromUtf8(args.first());
    if (command == "list") {
        code = client.call(QStringLiteral("GetAll"), {}, &reply);
        // value(0) yields an invalid QVariant, where at(0) would assert, should the reply have no
        // arguments.
        if (code == ExitOk)
            code = printLine(functions.mapToJson(reply.arguments().value(0)));
    } else if (command == "get") {
        code = client.call(QStringLiteral("Get"), {key}, &reply);
        if (code == ExitOk)
            code = printLine(functions.toJson(reply.arguments().value(0)));
    } else if (command == "set") {
        // Nothing is printed on success, for set as for remove; the exit code alone tells the
        // outcome.
        code = client.call(QStringLiteral("Set"), {key, capability}, &reply);
    } else if (command == "remove") {
        code = client.call(QStringLiteral("Remove"), {key}, &reply);
    } else {
        // Installed for watch alone, the one command that runs an event loop to be ended. The
        // others block in a call, where the default action of SIGINT and SIGTERM still stops them
        // at once.
        if (!QuitOnSignal::install(&app))
            return fail(ExitFailed, QStringLiteral("cannot install the signal handlers"));
        code = client.watch();
    }
    return code;
}

#include "main.moc"
