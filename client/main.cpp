// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// capability-client: talks to capability-registry. It knows the capability
// type only by its name and reaches libCapability's JSON functions with
// dlopen()/dlsym(), the way any generic caller would.
#include "../common/buslost.h"
#include "../common/exitcodes.h"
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
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using namespace RegistryNames;

const char busDaemonName[] = "org.freedesktop.DBus";
const int defaultTimeoutSeconds = 25;

const char usage[] =
    "Usage: capability-client [OPTIONS] [--] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to the capability registry, org.example.CapabilityRegistry at /registry,\n"
    "on the session bus, on the system bus or on the bus at ADDRESS. A bus that\n"
    "can start the registry on demand starts it for every command, watch included.\n"
    "\n"
    "Options (they come before the command; \"--\" ends them, so that a KEY may\n"
    "begin with \"-\"):\n"
    "  --address ADDRESS  talk on the bus at ADDRESS (also --address=ADDRESS)\n"
    "  --system           talk on the system bus\n"
    "  --timeout SECONDS  wait at most SECONDS for each reply (also\n"
    "                     --timeout=SECONDS; default 25; fractions allowed)\n"
    "  --version          print the version and exit\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Commands:\n"
    "  list            print every capability as one JSON map text\n"
    "  get KEY         print the capability registered under KEY as JSON\n"
    "  set KEY JSON    register the capability JSON under KEY, replacing any other;\n"
    "                  JSON is an object such as '{\"name\":\"camera\",\"state\":2}'\n"
    "                  with no other members, a name that is a string, and a\n"
    "                  state that is an integer from -2147483648 to 2147483647\n"
    "                  (a missing name is empty, a missing state is 0), or the\n"
    "                  output of get, which set takes back unchanged\n"
    "  remove KEY      remove the capability registered under KEY\n"
    "  watch           print every change as one line of JSON until SIGINT or\n"
    "                  SIGTERM, or until the bus goes away (exit code 7):\n"
    "                  {\"key\":KEY, \"capability\":CAPABILITY} for a Set,\n"
    "                  {\"key\":KEY, \"removed\":true} for a Remove\n"
    "\n"
    "KEY and JSON must be valid UTF-8, whatever the locale.\n"
    "States: -1 unknown, 0 available, 1 unavailable, 2 temporarily unavailable.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the service refused the call (for example, it could not save its state,\n"
    "     it is busy, the key or name is longer than the registry takes, or the\n"
    "     caller may not change the registry)\n"
    "  2  bad command line, an argument that is not valid UTF-8 and a set KEY\n"
    "     that begins with U+FEFF included\n"
    "  3  JSON that cannot be parsed\n"
    "  4  JSON that is valid but not an object\n"
    "  5  no capability under that KEY\n"
    "  6  the registry service is not running, and the bus cannot start it\n"
    "  7  no session bus (or no system bus, or none at ADDRESS), or watch lost\n"
    "     its bus\n"
    "  8  " CAPABILITY_LIBRARY_FILE " cannot be loaded\n"
    "  9  the output cannot be written: a full disk, or a closed pipe (SIGPIPE\n"
    "     is ignored, so that a reader that stops early gives this code)\n"
    " 10  no reply: the outcome is not known; a set or remove may have been\n"
    "     applied all the same (get shows it)\n"
    " 11  a JSON object that is not a capability as given: an unknown member or\n"
    "     one written twice, a name that is not a string, holds U+0000 or a lone\n"
    "     surrogate, or begins with U+FEFF, or a state that is not an integer\n"
    "     within that range\n";

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "capability-client: %s\n", message.toUtf8().constData());
    return code;
}

// Straight to the descriptor rather than through stdio: a buffered stream
// that failed in an earlier write leaves errno to chance, and the reason
// must be the same whatever the size of the output.
int writeOutput(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            return fail(ClientExit::NoOutput, QStringLiteral("cannot write the output: %1")
                                          .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        data += written;
        left -= size_t(written);
    }
    return ClientExit::Ok;
}

int printLine(const QString &text)
{
    return writeOutput(text.toUtf8() + '\n');
}

// The start of a text that may be megabytes long, or span lines.
QString shortened(const QString &text, int length = 200)
{
    QString line = text.section(QLatin1Char('\n'), 0, 0);
    if (line.size() <= length && line.size() == text.size())
        return line;
    line.truncate(length);
    if (!line.isEmpty() && line.at(line.size() - 1).isHighSurrogate())
        line.chop(1);
    return line + QStringLiteral("...");
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Qt's own decoding would turn each bad byte into U+FFFD without a word,
// and two different keys into one. Returns the offset of the first bad
// byte, or -1.
int invalidUtf8At(const QByteArray &bytes)
{
    const int size = bytes.size();
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < size;) {
        const unsigned char lead = data[i];
        int length = 1;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = data[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

int checkUtf8(const QByteArray &argument, const char *what)
{
    const int at = invalidUtf8At(argument);
    if (at < 0)
        return ClientExit::Ok;
    return fail(ClientExit::Usage,
                QStringLiteral("%1 is not valid UTF-8 (byte 0x%2 at offset %3); it would reach "
                               "the registry changed")
                    .arg(QLatin1String(what))
                    .arg(uint(static_cast<unsigned char>(argument.at(at))), 2, 16, QLatin1Char('0'))
                    .arg(at));
}

// The library's four JSON functions, looked up by names built from the type
// name, as a caller that has never seen the header would.
struct TypeFunctions
{
    void (*registerDBus)() = nullptr;
    QString (*toJson)(const QVariant &) = nullptr;
    QVariant (*fromJson)(QMap<QString, QVariant>) = nullptr;
    QString (*mapToJson)(const QVariant &) = nullptr;

    QString load(const char *library, const QByteArray &type)
    {
        void *handle = ::dlopen(library, RTLD_NOW);
        if (!handle)
            return QString::fromLocal8Bit(::dlerror());
        QString missing;
        auto resolve = [&](auto &function, const QByteArray &name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name.constData()));
            if (!function)
                missing += QLatin1Char(' ') + QString::fromLatin1(name);
        };
        resolve(registerDBus, "register" + QByteArray("DBus") + type);
        resolve(toJson, "convert" + type + "ToJson");
        resolve(fromJson, "convert" + type + "FromJson");
        resolve(mapToJson, "convert" + QByteArray("QString") + type + "map" + "ToJson");
        if (!missing.isEmpty())
            return QStringLiteral("%1 lacks the functions%2").arg(QLatin1String(library), missing);
        return QString();
    }
};

TypeFunctions functions;

QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

enum BusKind { SessionBus, SystemBus, AddressedBus };

class Client : public QObject
{
    Q_OBJECT
public:
    Client(const QDBusConnection &bus, BusKind kind, int timeoutMs)
        : m_bus(bus), m_kind(kind), m_timeoutMs(timeoutMs)
    {
    }

    // Returns ClientExit::Ok and the reply, or the exit code after reporting the error.
    int call(const QString &method, const QVariantList &arguments, QDBusMessage *reply)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                           QLatin1String(interfaceName), method);
        message.setArguments(arguments);
        return send(message, reply);
    }

    int watch()
    {
        const QString service = QLatin1String(serviceName);
        const QString path = QLatin1String(objectPath);
        const QString interface = QLatin1String(interfaceName);
        if (!m_bus.connect(service, path, interface, QStringLiteral("Changed"), this,
                           SLOT(changed(QDBusMessage))) ||
            !m_bus.connect(service, path, interface, QStringLiteral("Removed"), this,
                           SLOT(removed(QDBusMessage))))
            return fail(ClientExit::Failed, QStringLiteral("cannot subscribe to Changed and Removed: %1")
                                        .arg(m_bus.lastError().message()));
        BusLost busLost("capability-client", ClientExit::NoBus);
        if (!busLost.watch(m_bus))
            return fail(ClientExit::Failed, QStringLiteral("cannot watch the bus connection: %1")
                                        .arg(m_bus.lastError().message()));
        // One round trip to the bus after subscribing: once it is answered,
        // the bus has the match rules, so no change from now on is missed.
        QDBusMessage reply;
        int code = send(busCall(QStringLiteral("NameHasOwner"), {service}), &reply);
        if (code != ClientExit::Ok)
            return code;
        // Watching calls no method of the registry, so nothing would start
        // it; asking the bus to start it does what the first call of any
        // other command does. A bus without a service file for the name
        // refuses to start it even while it is owned, so only a name without
        // an owner is started.
        if (!reply.arguments().value(0).toBool()) {
            code = send(busCall(QStringLiteral("StartServiceByName"), {service, uint(0)}), &reply);
            if (code != ClientExit::Ok)
                return code;
        }
        std::fprintf(stderr, "capability-client: watching %s; SIGINT or SIGTERM stops\n",
                     serviceName);
        std::fflush(stderr);
        return QCoreApplication::exec();
    }

private Q_SLOTS:
    void changed(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 2)
            return;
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
    static QDBusMessage busCall(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QLatin1String(busDaemonName), QStringLiteral("/org/freedesktop/DBus"),
            QLatin1String(busDaemonName), method);
        message.setArguments(arguments);
        return message;
    }

    int send(const QDBusMessage &message, QDBusMessage *reply)
    {
        *reply = m_bus.call(message, QDBus::Block, m_timeoutMs);
        if (reply->type() == QDBusMessage::ReplyMessage)
            return ClientExit::Ok;
        const QString method = message.member();
        const QString name = reply->errorName();
        if (name == QLatin1String(unknownKeyError))
            return fail(ClientExit::UnknownKey, shortened(reply->errorMessage()));
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return fail(ClientExit::NoService,
                        QStringLiteral("the registry service %1 is not running on this bus, and "
                                       "the bus cannot start it; start capability-registry first")
                            .arg(QLatin1String(serviceName)));
        if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
            return fail(ClientExit::NoService,
                        QStringLiteral("the bus could not start the registry service %1: %2")
                            .arg(QLatin1String(serviceName), reply->errorMessage()));
        // The call went out and no answer came back: it may have been carried
        // out all the same, so this must not read as a refusal.
        if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
            name == QLatin1String("org.freedesktop.DBus.Error.TimedOut") ||
            name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
            // An answer made by libdbus itself, from no sender, is the timeout.
            QString why;
            if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
                why = QStringLiteral("the connection to the bus was lost");
            else if (reply->service().isEmpty())
                why = QStringLiteral("none came within %1 s").arg(m_timeoutMs / 1000.0);
            else
                why = shortened(reply->errorMessage());
            const bool changes =
                method == QLatin1String("Set") || method == QLatin1String("Remove");
            return fail(ClientExit::NoReply,
                        QStringLiteral("%1 got no reply (%2); the outcome is not known%3")
                            .arg(method, why,
                                 changes ? QStringLiteral(": the change may have been made all "
                                                          "the same")
                                         : QString()));
        }
        if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
            return fail(ClientExit::Failed, accessDenied(method, *reply));
        return fail(ClientExit::Failed,
                    QStringLiteral("%1 failed: %2 (%3)").arg(method, reply->errorMessage(), name));
    }

    // Whether the bus daemon, not the registry, refused the call. Qt up to
    // 6.4 gives a reply's sender as its service(); later Qt gives none, and
    // then the daemon's refusal is known by its own words: its policy's
    // ("Rejected send message, ...") or a security module's ("An SELinux
    // policy prevents ...", "An AppArmor policy prevents ...").
    static bool refusedByBus(const QDBusMessage &reply)
    {
        if (!reply.service().isEmpty())
            return reply.service() == QLatin1String(busDaemonName);
        const QString text = reply.errorMessage();
        return text.startsWith(QLatin1String("Rejected send message")) ||
               (text.startsWith(QLatin1String("An ")) &&
                text.contains(QLatin1String(" policy prevents this sender from sending")));
    }

    // The bus daemon's refusal lists every rule it matched, which tells a
    // person nothing about whom the registry lets write; the registry's own
    // refusal is already one line.
    QString accessDenied(const QString &method, const QDBusMessage &reply) const
    {
        if (!refusedByBus(reply))
            return QStringLiteral("%1 was refused: %2")
                .arg(method, shortened(reply.errorMessage(), 300));
        const bool changes = method == QLatin1String("Set") || method == QLatin1String("Remove");
        if (!changes)
            return QStringLiteral("%1 was refused: access denied by the bus").arg(method);
        const QString system = QStringLiteral(
            "root and the members of the registry's writers group (capability-writers unless "
            "the registry was started with --writers-group)");
        const QString session = QStringLiteral("root and the user the registry runs as");
        QString who;
        if (m_kind == SystemBus)
            who = QStringLiteral("on the system bus only %1").arg(system);
        else if (m_kind == SessionBus)
            who = QStringLiteral("on a session bus only %1").arg(session);
        else
            who = QStringLiteral("on a session bus only %1, on the system bus only %2")
                      .arg(session, system);
        return QStringLiteral("%1 was refused: access denied; %2 may change the registry")
            .arg(method, who);
    }

    void print(const QString &line)
    {
        const int code = printLine(line);
        if (code != ClientExit::Ok)
            QCoreApplication::exit(code);
    }

    QDBusConnection m_bus;
    BusKind m_kind;
    int m_timeoutMs;
};

const char *kindOf(const QJsonValue &value)
{
    return value.isArray()       ? "an array"
           : value.isObject()    ? "an object"
           : value.isString()    ? "a string"
           : value.isDouble()    ? "a number"
           : value.isBool()      ? "a boolean"
           : value.isUndefined() ? "nothing"
                                 : "null";
}

int notAnObject(const QJsonValue &value)
{
    return fail(ClientExit::NotObject, QStringLiteral("the capability must be a JSON object, like "
                                              "{\"name\":\"camera\",\"state\":2}, not %1")
                                   .arg(QLatin1String(kindOf(value))));
}

int notCapability(const QString &why)
{
    return fail(ClientExit::NotCapability,
                QStringLiteral("the JSON object is not a capability: %1").arg(why));
}

// Qt D-Bus decodes every string it receives with a leading U+FEFF dropped,
// so the registry would store such a text without it.
QString startsWithBom(const char *what)
{
    return QStringLiteral("the %1 begins with U+FEFF, which the registry would drop")
        .arg(QLatin1String(what));
}

// The library reads whatever it is given and falls back to defaults: a
// misspelled member, a state of "two" or one beyond int would all be stored
// as state 0, AVAILABLE. So only what it reads exactly gets through.
int checkCapability(const QJsonObject &object)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() != QLatin1String("name") && it.key() != QLatin1String("state"))
            return notCapability(QStringLiteral("unknown member %1; a capability has only "
                                                "\"name\" and \"state\"")
                                     .arg(jsonString(shortened(it.key(), 40))));
    }
    if (object.contains(QLatin1String("name"))) {
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!name.isString())
            return notCapability(
                QStringLiteral("\"name\" is %1, not a string").arg(QLatin1String(kindOf(name))));
        const QString text = name.toString();
        if (text.startsWith(QChar(0xfeff)))
            return notCapability(startsWithBom("name"));
        if (text.contains(QChar(0)))
            return notCapability(QStringLiteral("the name holds U+0000, which D-Bus cannot "
                                                "carry; it would be cut short there"));
        for (int i = 0; i < text.size(); ++i) {
            const QChar unit = text.at(i);
            if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (unit.isSurrogate())
                return notCapability(QStringLiteral("the name holds a lone surrogate, \\u%1, "
                                                    "which D-Bus cannot carry")
                                         .arg(uint(unit.unicode()), 4, 16, QLatin1Char('0')));
        }
    }
    if (object.contains(QLatin1String("state"))) {
        const QJsonValue state = object.value(QLatin1String("state"));
        const double number = state.toDouble();
        if (!state.isDouble() || std::floor(number) != number || number < INT_MIN ||
            number > INT_MAX)
            return notCapability(QStringLiteral("\"state\" is %1, not an integer from %2 to %3")
                                     .arg(state.isDouble() ? QString::number(number, 'g', 17)
                                                           : QLatin1String(kindOf(state)))
                                     .arg(INT_MIN)
                                     .arg(INT_MAX));
    }
    return ClientExit::Ok;
}

// Members in the text of a valid JSON document: one ':' outside strings each.
int membersWritten(const QByteArray &text)
{
    int members = 0;
    bool inString = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString && c == '\\')
            ++i;
        else if (c == '"')
            inString = !inString;
        else if (!inString && c == ':')
            ++members;
    }
    return members;
}

int membersParsed(const QJsonValue &value)
{
    int members = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        members += object.size();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members += membersParsed(it.value());
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            members += membersParsed(element);
    }
    return members;
}

int parseCapability(QByteArray text, QVariant *capability)
{
    // Qt's parser drops a U+FEFF written as such at the start of a string,
    // so that "\xEF\xBB\xBFname" would pass for the member "name". Its escape
    // means the same character and is kept, so the checks below see it.
    text.replace("\xEF\xBB\xBF", "\\ufeff");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt takes only an object or an array as a whole document; a bare
        // number or string is still JSON, just not an object.
        const QJsonArray wrapped = QJsonDocument::fromJson("[" + text + "]").array();
        if (wrapped.size() == 1)
            return notAnObject(wrapped.first());
        return fail(ClientExit::BadJson, QStringLiteral("the capability is not valid JSON: %1 at "
                                                "character %2")
                                     .arg(error.errorString())
                                     .arg(error.offset));
    }
    if (!document.isObject())
        return notAnObject(QJsonValue(document.array()));
    QJsonObject object = document.object();
    // Qt keeps the last of a member written twice, and drops the others
    // without a word.
    if (membersParsed(object) != membersWritten(text))
        return notCapability(QStringLiteral("a member is written twice"));
    // Also take what get prints, {"type":"Capability", "value":{...}}.
    if (object.contains(QLatin1String("type")) || object.contains(QLatin1String("value"))) {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key() != QLatin1String("type") && it.key() != QLatin1String("value"))
                return notCapability(QStringLiteral("unknown member %1 beside \"type\" and "
                                                    "\"value\"")
                                         .arg(jsonString(shortened(it.key(), 40))));
        }
        if (object.value(QLatin1String("type")) != QJsonValue(QStringLiteral("Capability")))
            return notCapability(QStringLiteral("\"type\" must be \"Capability\", as get prints "
                                                "it"));
        if (!object.value(QLatin1String("value")).isObject())
            return notCapability(QStringLiteral("\"value\" must be an object, as get prints it"));
        object = object.value(QLatin1String("value")).toObject();
    }
    const int checked = checkCapability(object);
    if (checked != ClientExit::Ok)
        return checked;
    *capability = functions.fromJson(object.toVariantMap());
    return ClientExit::Ok;
}

// Seconds, as a person writes them; 0 would mean "the default" to Qt D-Bus
// and a negative number "for ever", so both are mistakes here.
int parseTimeout(const QByteArray &value, int *milliseconds)
{
    bool ok = false;
    const double seconds = value.trimmed() == value ? value.toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds * 1000 > INT_MAX)
        return fail(ClientExit::Usage, QStringLiteral("the option --timeout needs a number of seconds "
                                              "above 0 and at most %1, not \"%2\"; see --help")
                                   .arg(INT_MAX / 1000)
                                   .arg(shortened(QString::fromUtf8(value), 40)));
    *milliseconds = qMax(1, int(std::ceil(seconds * 1000)));
    return ClientExit::Ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // A closed pipe is reported like any other output that cannot be written
    // (exit code 9), rather than killing the client half-way.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);

    // Taken as UTF-8 whatever the locale: keys and JSON are UTF-8 on D-Bus.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    QByteArray address;
    bool addressGiven = false;
    bool system = false;
    int timeoutMs = defaultTimeoutSeconds * 1000;
    // An option's value, given as "--name VALUE" or "--name=VALUE"; false
    // when the option is another one.
    auto valueOf = [&args](const QByteArray &option, const QByteArray &name, QByteArray *value,
                           bool *missing) {
        if (option == name) {
            *missing = args.isEmpty();
            if (!*missing)
                *value = args.takeFirst();
            return true;
        }
        if (option.startsWith(name + '=')) {
            *value = option.mid(name.size() + 1);
            return true;
        }
        return false;
    };
    while (!args.isEmpty() && args.first().startsWith('-')) {
        const QByteArray option = args.takeFirst();
        QByteArray value;
        bool missing = false;
        if (option == "--")
            break;
        if (option == "-h" || option == "--help") {
            return writeOutput(usage);
        } else if (option == "--version") {
            return writeOutput("capability-client " CAPABILITY_VERSION "\n");
        } else if (option == "--system") {
            system = true;
        } else if (valueOf(option, "--address", &value, &missing)) {
            if (missing)
                return fail(ClientExit::Usage,
                            QStringLiteral("the option --address needs a value; see --help"));
            // An empty address is a mistake, not a request for the session bus.
            if (value.isEmpty())
                return fail(ClientExit::Usage,
                            QStringLiteral("the option --address needs a bus address, not an "
                                           "empty value; see --help"));
            address = value;
            addressGiven = true;
        } else if (valueOf(option, "--timeout", &value, &missing)) {
            if (missing)
                return fail(ClientExit::Usage,
                            QStringLiteral("the option --timeout needs a value; see --help"));
            const int parsed = parseTimeout(value, &timeoutMs);
            if (parsed != ClientExit::Ok)
                return parsed;
        } else {
            return fail(ClientExit::Usage, QStringLiteral("unknown option %1; see --help")
                                       .arg(shortened(QString::fromUtf8(option), 40)));
        }
    }
    if (system && addressGiven)
        return fail(ClientExit::Usage, QStringLiteral("--system and --address name two different buses; "
                                              "give one of them"));
    const QByteArray command = args.isEmpty() ? QByteArray() : args.takeFirst();
    const int wanted = command == "list" || command == "watch"   ? 0
                       : command == "get" || command == "remove" ? 1
                       : command == "set"                        ? 2
                                                                 : -1;
    if (wanted < 0)
        return fail(ClientExit::Usage, command.isEmpty()
                                   ? QStringLiteral("no command given; see --help")
                                   : QStringLiteral("unknown command \"%1\"; see --help")
                                         .arg(shortened(QString::fromUtf8(command), 40)));
    if (args.size() != wanted)
        return fail(ClientExit::Usage, QStringLiteral("%1 takes %2 argument(s); see --help")
                                   .arg(QString::fromUtf8(command))
                                   .arg(wanted));
    if (wanted >= 1 && checkUtf8(args.at(0), "the key") != ClientExit::Ok)
        return ClientExit::Usage;
    if (wanted >= 2 && checkUtf8(args.at(1), "the JSON") != ClientExit::Ok)
        return ClientExit::Usage;
    if (command == "set" && args.at(0).startsWith("\xEF\xBB\xBF"))
        return fail(ClientExit::Usage, startsWithBom("key"));

    const QString loadError = functions.load(CAPABILITY_LIBRARY_FILE, "Capability");
    if (!loadError.isEmpty())
        return fail(ClientExit::NoLibrary,
                    QStringLiteral("cannot load " CAPABILITY_LIBRARY_FILE ": %1").arg(loadError));
    functions.registerDBus();

    QVariant capability;
    if (command == "set") {
        const int parsed = parseCapability(args.at(1), &capability);
        if (parsed != ClientExit::Ok)
            return parsed;
    }

    const BusKind kind = system ? SystemBus : addressGiven ? AddressedBus : SessionBus;
    const QDBusConnection bus =
        kind == SystemBus ? QDBusConnection::systemBus()
        : kind == SessionBus
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("bus"));
    if (!bus.isConnected())
        return fail(ClientExit::NoBus, QStringLiteral("cannot connect to the %1: %2")
                                   .arg(kind == SystemBus    ? QStringLiteral("system bus")
                                        : kind == SessionBus ? QStringLiteral("session bus")
                                                             : QStringLiteral("bus at ") +
                                                                   QString::fromUtf8(address),
                                        bus.lastError().message()));
    Client client(bus, kind, timeoutMs);
    QDBusMessage reply;
    int code = ClientExit::Ok;
    const QString key = args.isEmpty() ? QString() : QString::fromUtf8(args.first());
    if (command == "list") {
        code = client.call(QStringLiteral("GetAll"), {}, &reply);
        if (code == ClientExit::Ok)
            code = printLine(functions.mapToJson(reply.arguments().value(0)));
    } else if (command == "get") {
        code = client.call(QStringLiteral("Get"), {key}, &reply);
        if (code == ClientExit::Ok)
            code = printLine(functions.toJson(reply.arguments().value(0)));
    } else if (command == "set") {
        code = client.call(QStringLiteral("Set"), {key, capability}, &reply);
    } else if (command == "remove") {
        code = client.call(QStringLiteral("Remove"), {key}, &reply);
    } else {
        if (!QuitOnSignal::install(&app))
            return fail(ClientExit::Failed, QStringLiteral("cannot install the signal handlers"));
        code = client.watch();
    }
    return code;
}

#include "main.moc"
