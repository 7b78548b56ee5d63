// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// D-Bus shapes: the input picks a D-Bus type (basic types, structs, arrays,
// dictionaries, variants, nested, and often the library's own (si) and
// a{s(si)} or near misses of them) and its values. A libdbus connection sends
// it as argument 0 of a signal over a real bus; a Qt D-Bus connection receives
// it, and both JSON functions read the received argument. Any shape but a
// function's own must give that function's default text; the right shapes
// must give exactly the values sent. Qt warnings about D-Bus arguments, which
// mean a blind read of the wrong shape, abort.
//
// Needs a bus: CAPABILITY_FUZZ_BUS, or else DBUS_SESSION_BUS_ADDRESS (fuzz/run
// starts one).
#include "fuzzcheck.h"
#include "fuzzutf16.h"

#include <capability.h>

#include <dbus/dbus.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sender builds its signal from these three names and the receiver subscribes with the same
// three. If the two sides differed, no signal would match and the first input would die at the
// ten-second timeout.
const char path[] = "/fuzz";
const char interface[] = "org.example.CapabilityFuzz";
const char member[] = "Value";
// Compared character for character, the space after the comma included, for each shape but
// a{s(si)}. A dictionary of the right shape with no entries is parsed instead, so its spacing is
// not pinned here.
const char emptyMapText[] = "{\"type\":\"Capabilitymap\", \"value\":{}}";

// For trouble with the bus, libdbus or Qt, where there is no library text to show;
// FuzzCheck::failed is for wrong texts. The abort is what makes libFuzzer keep the current input.
[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "\n*** %s\n", what.c_str());
    std::abort();
}

// ---------------------------------------------------------------------------
// Types

struct Type
{
    // The code fixes how many kids there must be: none for a basic type or 'v', one per field for
    // '(', exactly one for 'a', and key then value for '{'. The default makes a plain Type() a
    // valid string type, which writeValue relies on at its depth limit.
    char code = 's'; // a basic type code, 'v', '(' struct, 'a' array, '{' dict entry
    std::vector<Type> kids;

    // Builds the text depth first. An 'a' whose kid is '{' with kids 's' and '(' gives "a" + "{" +
    // "s" + "(si)" + "}", that is a{s(si)}. The kids are indexed unchecked, so an array or dict
    // entry must be complete before this is called.
    std::string signature() const
    {
        std::string s;
        switch (code) {
        case '(':
            s = "(";
            for (const Type &k : kids)
                s += k.signature();
            return s + ")";
        case 'a':
            return "a" + kids[0].signature();
        case '{':
            return "{" + kids[0].signature() + kids[1].signature() + "}";
        default:
            return std::string(1, code);
        }
    }
};

// Twelve codes and the closing NUL make sizeof 13, so the random picks below use sizeof - 2 = 11
// as their last index, the 't'. Reordering the codes changes what existing corpus inputs mean.
const char basicCodes[] = "sixdbyogunqt";

// Reads one complete type and leaves p just behind it, so that a struct can read its fields one
// after the other and typeOf can see whether text is left over.
bool parseType(const char *&p, Type &t)
{
    t = Type();
    t.code = *p++;
    if (std::strchr(basicCodes, t.code) || t.code == 'v')
        return true;
    if (t.code == 'a') {
        t.kids.resize(1);
        return parseType(p, t.kids[0]);
    }
    if (t.code == '(' || t.code == '{') {
        const char close = t.code == '(' ? ')' : '}';
        while (*p && *p != close) {
            // The new kid is filled in place. The recursive call grows only that kid's own vector,
            // so the reference from back() stays valid throughout.
            t.kids.emplace_back();
            if (!parseType(p, t.kids.back()))
                return false;
        }
        return *p++ == close;
    }
    return false;
}

Type typeOf(const char *signature)
{
    Type t;
    const char *p = signature;
    // Text left after the first complete type is refused too: "ii" parses one 'i' and then dies,
    // because argument 0 must be a single type.
    if (!parseType(p, t) || *p)
        die(std::string("bad built-in signature ") + signature);
    return t;
}

// The library's own shapes and the shapes next to them.
const char *const knownShapes[] = {
    "(si)",       "a{s(si)}", "(si)",      "a{s(si)}", "(s)",        "(is)",     "(sii)",
    "(su)",       "(ss)",     "(sx)",      "((si))",   "a(si)",      "a{s(is)}", "a{i(si)}",
    "a{o(si)}",   "a{s(s)}",  "a{s(sii)}", "a{s(su)}", "a{sv}",      "a{ss}",    "aa{s(si)}",
    "(a{s(si)})", "v",        "s",         "i",        "a{s((si))}", "a{g(si)}", "as",
};

// The budget is shared by reference across the whole tree, while depth counts along one branch.
// Once either runs out, each further call gives a basic type, so a wide struct still gets all its
// fields but they stop growing. Of the 16 choices, 8 are basic, 1 is a variant, 2 each are
// structs, arrays and dictionaries, and 1 is a known shape.
Type randomType(FuzzedDataProvider &in, int depth, int &budget)
{
    --budget;
    Type t;
    const int choice = depth >= 4 || budget <= 0 ? 0 : in.ConsumeIntegralInRange<int>(0, 15);
    if (choice <= 7) {
        t.code = basicCodes[in.ConsumeIntegralInRange<size_t>(0, sizeof basicCodes - 2)];
    } else if (choice == 8) {
        t.code = 'v';
    } else if (choice <= 10) {
        t.code = '(';
        // At least one field, because D-Bus has no empty struct.
        const int fields = in.ConsumeIntegralInRange<int>(1, 4);
        for (int k = 0; k < fields; ++k)
            t.kids.push_back(randomType(in, depth + 1, budget));
    } else if (choice <= 12) {
        t.code = 'a';
        t.kids.push_back(randomType(in, depth + 1, budget));
    } else if (choice <= 14) {
        t.code = 'a';
        Type entry;
        entry.code = '{';
        Type key;
        // D-Bus allows only basic types as dictionary keys, so the key is picked directly instead
        // of through randomType, which could return a container.
        key.code = basicCodes[in.ConsumeIntegralInRange<size_t>(0, sizeof basicCodes - 2)];
        entry.kids.push_back(key);
        entry.kids.push_back(randomType(in, depth + 1, budget));
        t.kids.push_back(entry);
    } else {
        // A known shape may sit inside a random one, such as an (si) within a struct. It comes
        // whole, without charging its parts to the budget.
        t = typeOf(knownShapes[in.ConsumeIntegralInRange<size_t>(
            0, sizeof knownShapes / sizeof *knownShapes - 1)]);
    }
    return t;
}

// ---------------------------------------------------------------------------
// Values, written with libdbus

// D-Bus text is UTF-8 without NUL: lone surrogates and NUL are replaced.
QString validText(FuzzedDataProvider &in, int maxLength)
{
    QString s = consumeUtf16(in, maxLength);
    for (int k = 0; k < s.size(); ++k) {
        const ushort c = s.at(k).unicode();
        if (c == 0) {
            // The digit zero, not the NUL itself: libdbus takes text as a C string, which a NUL
            // would cut short.
            s[k] = QLatin1Char('0');
        } else if (QChar::isHighSurrogate(c) && k + 1 < s.size() &&
                   QChar::isLowSurrogate(s.at(k + 1).unicode())) {
            // Steps over the low half of a valid pair. Without this the next round would take that
            // half for a lone surrogate and replace it: D83D DE00 stays whole, while DE00 alone
            // becomes U+FFFD.
            ++k;
        } else if (QChar::isSurrogate(c)) {
            s[k] = QChar(0xFFFD);
        }
    }
    return s;
}

// What the final checks compare with. For other shapes it stays as constructed, and the checks
// expect default texts instead.
struct Sent
{
    // Filled for the library's own shapes only.
    FuzzCheck::Entry capability;
    // In the order written, with one element per entry on the wire, even when a key repeats.
    std::vector<FuzzCheck::Entry> entries;
};

// Ends the run on the first refusal, so the writers need no way to abandon half-built containers.
void check(bool ok, const char *what)
{
    if (!ok)
        die(std::string("libdbus refused ") + what + " (fuzz target bug)");
}

void appendText(DBusMessageIter *it, int code, const QByteArray &utf8)
{
    // For string-like types libdbus wants the address of a char pointer, not the text's own
    // address. It copies the text into the message, so utf8 has to live only through this call.
    const char *p = utf8.constData();
    check(dbus_message_iter_append_basic(it, code, &p), "a string");
}

QString writeValue(DBusMessageIter *it, const Type &t, FuzzedDataProvider &in, int depth);

// Writes a value of basic type; returns the text for 's' (used for (si)/a{s..}).
QString writeBasic(DBusMessageIter *it, char code, FuzzedDataProvider &in)
{
    switch (code) {
    case 's': {
        const QByteArray utf8 = validText(in, 12).toUtf8();
        appendText(it, DBUS_TYPE_STRING, utf8);
        // What a Qt D-Bus reader gets: QString::fromUtf8 drops a leading
        // U+FEFF, so that is not the library's to keep.
        return QString::fromUtf8(utf8);
    }
    case 'o': {
        // The slash goes between elements only, since a valid path has no trailing one: no parts
        // give "/", two parts give for example "/a9/Xx".
        QByteArray p = "/";
        const int parts = in.ConsumeIntegralInRange<int>(0, 3);
        for (int k = 0; k < parts; ++k) {
            if (k)
                p += '/';
            p += "abc_XYZ0"[in.ConsumeIntegralInRange<int>(0, 7)];
            p += in.ConsumeBool() ? "x" : "9";
        }
        appendText(it, DBUS_TYPE_OBJECT_PATH, p);
        return QString();
    }
    case 'g': {
        // From the empty signature, which is valid and which qtMessages lets pass silently, to one
        // made of two complete types.
        static const char *const sigs[] = {"", "s", "(si)", "a{s(si)}", "av", "a{sv}(ii)"};
        appendText(it, DBUS_TYPE_SIGNATURE,
                   sigs[in.ConsumeIntegralInRange<size_t>(0, sizeof sigs / sizeof *sigs - 1)]);
        return QString();
    }
    case 'b': {
        // libdbus reads a boolean through a pointer to its own 32-bit type, so a C++ bool here
        // would be too narrow. The other numeric cases likewise use a local of exactly the wire
        // width.
        dbus_bool_t b = in.ConsumeBool();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b), "a boolean");
        return QString();
    }
    case 'y': {
        uint8_t v = in.ConsumeIntegral<uint8_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_BYTE, &v), "a byte");
        return QString();
    }
    case 'n': {
        int16_t v = in.ConsumeIntegral<int16_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_INT16, &v), "an int16");
        return QString();
    }
    case 'q': {
        uint16_t v = in.ConsumeIntegral<uint16_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_UINT16, &v), "a uint16");
        return QString();
    }
    case 'i': {
        int32_t v = in.ConsumeIntegral<int32_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v), "an int32");
        // Returned as text because all cases share one return type. writeCapability turns it back
        // with toInt(), which is exact for every int32.
        return QString::number(v);
    }
    case 'u': {
        uint32_t v = in.ConsumeIntegral<uint32_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v), "a uint32");
        return QString();
    }
    case 'x': {
        int64_t v = in.ConsumeIntegral<int64_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_INT64, &v), "an int64");
        return QString();
    }
    case 't': {
        uint64_t v = in.ConsumeIntegral<uint64_t>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_UINT64, &v), "a uint64");
        return QString();
    }
    case 'd': {
        double v = in.ConsumeFloatingPoint<double>();
        check(dbus_message_iter_append_basic(it, DBUS_TYPE_DOUBLE, &v), "a double");
        return QString();
    }
    }
    die(std::string("no basic type ") + code);
}

// Writes one (si) structure and returns what it carried.
FuzzCheck::Entry writeCapability(DBusMessageIter *it, FuzzedDataProvider &in)
{
    // While sub is open, the parent iterator must not be appended to; it is usable again after the
    // close. The struct's signature follows from what is appended, hence the nullptr, and the
    // order name then state is what makes it (si).
    DBusMessageIter sub;
    check(dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &sub), "a struct");
    FuzzCheck::Entry e;
    e.name = writeBasic(&sub, 's', in);
    e.state = writeBasic(&sub, 'i', in).toInt();
    check(dbus_message_iter_close_container(it, &sub), "closing a struct");
    return e;
}

// Walks the type and draws the values from the input as it goes. Basic types return early; each
// container is opened, filled through sub and closed at the end. The result is empty for
// containers, whose contents nobody compares.
QString writeValue(DBusMessageIter *it, const Type &t, FuzzedDataProvider &in, int depth)
{
    if (std::strchr(basicCodes, t.code))
        return writeBasic(it, t.code, in);
    DBusMessageIter sub;
    if (t.code == 'v') {
        // The inner type is not part of the outer signature, so it is drawn here with a small
        // budget of its own. From depth 4 on it is a plain string, which ends chains of variants
        // inside variants.
        int budget = 6;
        const Type inner = depth < 4 ? randomType(in, depth + 1, budget) : Type();
        const std::string sig = inner.signature();
        check(dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, sig.c_str(), &sub),
              "a variant");
        writeValue(&sub, inner, in, depth + 1);
    } else if (t.code == '(') {
        check(dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &sub), "a struct");
        for (const Type &k : t.kids)
            writeValue(&sub, k, in, depth + 1);
    } else if (t.code == 'a') {
        // The element type is declared on opening, since an array with no elements must still have
        // a complete signature.
        const std::string sig = t.kids[0].signature();
        check(dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, sig.c_str(), &sub), "an array");
        const int count = in.ConsumeIntegralInRange<int>(0, 4);
        // Stops early when the input is used up, so a count of 4 may give fewer elements.
        for (int k = 0; k < count && in.remaining_bytes() > 0; ++k)
            writeValue(&sub, t.kids[0], in, depth + 1);
    } else if (t.code == '{') {
        check(dbus_message_iter_open_container(it, DBUS_TYPE_DICT_ENTRY, nullptr, &sub),
              "a dict entry");
        writeValue(&sub, t.kids[0], in, depth + 1);
        writeValue(&sub, t.kids[1], in, depth + 1);
    } else {
        die("unknown type");
    }
    check(dbus_message_iter_close_container(it, &sub), "closing a container");
    return QString();
}

// Argument 0: the shape's value. The library's own two shapes are written by
// hand so that what they carry is known.
std::string writeArgument(DBusMessageIter *it, const Type &t, FuzzedDataProvider &in, Sent &sent)
{
    const std::string sig = t.signature();
    // Decided by the signature and not by how the type was picked, so a random type that happens
    // to be (si) is also recorded and held to the exact values.
    if (sig == "(si)") {
        sent.capability = writeCapability(it, in);
    } else if (sig == "a{s(si)}") {
        DBusMessageIter array, entry;
        // The signature of one element, so without the leading 'a'.
        check(dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{s(si)}", &array), "a dict");
        const int count = in.ConsumeIntegralInRange<int>(0, 12);
        QString previousKey;
        for (int k = 0; k < count && in.remaining_bytes() > 0; ++k) {
            check(dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry),
                  "a dict entry");
            FuzzCheck::Entry e;
            // The first entry has no predecessor to repeat. Afterwards a repeat can follow a
            // repeat, giving runs of three or more entries with one key.
            if (k > 0 && in.ConsumeBool()) {
                e.key = previousKey; // a key that arrives twice
                appendText(&entry, DBUS_TYPE_STRING, e.key.toUtf8());
            } else {
                e.key = writeBasic(&entry, 's', in);
            }
            previousKey = e.key;
            const FuzzCheck::Entry value = writeCapability(&entry, in);
            // writeCapability knows no key and leaves it empty, so only name and state are taken
            // over.
            e.name = value.name;
            e.state = value.state;
            check(dbus_message_iter_close_container(&array, &entry), "closing a dict entry");
            sent.entries.push_back(e);
        }
        check(dbus_message_iter_close_container(it, &array), "closing a dict");
    } else {
        writeValue(it, t, in, 0);
    }
    return sig;
}

// ---------------------------------------------------------------------------
// The bus

class Receiver : public QObject
{
    Q_OBJECT
public:
    // Points at a loop on the stack of the current test call, and is null between inputs so that a
    // late signal cannot quit a loop that is gone.
    QEventLoop *loop = nullptr;
    quint64 waitingFor = 0;
    QDBusMessage received;
    bool got = false;

public slots:
    void onValue(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // Accepts only the value plus the sequence number being waited for. While 7 is awaited, a
        // signal carrying 6 is ignored and the loop keeps running.
        if (args.size() != 2 || args.at(1).toULongLong() != waitingFor)
            return;
        received = message;
        got = true;
        if (loop)
            loop->quit();
    }
};

// Set up once by LLVMFuzzerInitialize and reused for each input, since connecting anew would be
// slow. The sequence is raised before use, so the first signal carries 1 and none matches the
// initial waitingFor of 0.
DBusConnection *sender = nullptr;
QDBusConnection *receiving = nullptr;
Receiver *receiver = nullptr;
std::string receiverName;
quint64 sequence = 0;

void qtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Tested ahead of everything else: such a warning fails the input even if the resulting text
    // would have passed the checks.
    if (message.startsWith(QLatin1String("QDBusArgument:")))
        die("Qt D-Bus warning: " + message.toStdString());
    if (type == QtFatalMsg)
        die("Qt fatal: " + message.toStdString());
    // An empty signature is a valid D-Bus value that Qt merely remarks on.
    if (message == QLatin1String("QDBusSignature: invalid signature \"\""))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

// libFuzzer calls this once before the first input. The message handler goes in first so that it
// also covers the setup, and the application object must exist before Qt D-Bus is used.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(qtMessages);
    // Static, because the event loops of later test calls need it long after this function has
    // returned.
    static QCoreApplication app(*argc, *argv);
    QByteArray address = qgetenv("CAPABILITY_FUZZ_BUS");
    if (address.isEmpty())
        address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        die("no bus: set CAPABILITY_FUZZ_BUS or DBUS_SESSION_BUS_ADDRESS (fuzz/run starts one)");

    registerDBusCapability();
    receiving = new QDBusConnection(
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fuzz-receiver")));
    if (!receiving->isConnected())
        die("cannot connect to the bus at " + address.toStdString() + ": " +
            receiving->lastError().message().toStdString());
    receiver = new Receiver;
    // The empty service name accepts any sender, as the libdbus connection has no bus name yet.
    // Taking the whole QDBusMessage lets the slot receive every argument shape; a slot with typed
    // parameters would match only its own.
    if (!receiving->connect(QString(), QLatin1String(path), QLatin1String(interface),
                            QLatin1String(member), receiver, SLOT(onValue(QDBusMessage))))
        die("cannot subscribe to the signal");
    // The bus-assigned unique name. Used as the destination, it sends the signal to this
    // connection rather than broadcasting it.
    receiverName = receiving->baseService().toStdString();

    DBusError error;
    dbus_error_init(&error);
    sender = dbus_connection_open_private(address.constData(), &error);
    // A connection opened by address has not yet said hello to the bus, and must register before
    // it may send. A failed open skips the registration, and either failure leaves its reason in
    // error.
    if (!sender || !dbus_bus_register(sender, &error))
        die(std::string("libdbus cannot connect: ") + (error.message ? error.message : "?"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Limits the top-level random type only; variants bring their own budget when their values are
    // written.
    int budget = 24;
    const Type type = in.ConsumeBool() ? typeOf(knownShapes[in.ConsumeIntegralInRange<size_t>(
                                             0, sizeof knownShapes / sizeof *knownShapes - 1)])
                                       : randomType(in, 0, budget);

    DBusMessage *message = dbus_message_new_signal(path, interface, member);
    dbus_message_set_destination(message, receiverName.c_str());
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    Sent sent;
    const std::string sig = writeArgument(&it, type, in, sent);
    dbus_uint64_t seq = ++sequence;
    // Must come after the value: the library is given argument 0, and onValue looks for the number
    // in argument 1.
    check(dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT64, &seq), "the sequence number");
    check(dbus_connection_send(sender, message, nullptr), "sending");
    dbus_message_unref(message);
    // Sending only queues the message, and the queue keeps its own reference, so the unref above
    // is harmless. The flush blocks until the bytes are written; without it the wait below could
    // time out.
    dbus_connection_flush(sender);
    // The sender receives little (NameAcquired), but keep its queue empty.
    while (DBusMessage *incoming = dbus_connection_pop_message(sender))
        dbus_message_unref(incoming);

    QEventLoop loop;
    receiver->loop = &loop;
    receiver->waitingFor = seq;
    receiver->got = false;
    // The loop is the timer's context object, so the timer dies with it and cannot disturb the
    // loop of a later input.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!receiver->got)
        loop.exec();
    receiver->loop = nullptr;
    if (!receiver->got)
        die("the signal carrying " + sig + " did not arrive within 10 s");

    // Structs and dictionaries arrive as a QDBusArgument, which is read through a moving position.
    // That is why both functions get the same variant, and get it again at the end.
    const QVariant value = receiver->received.arguments().at(0);
    const QString capabilityText = convertCapabilityToJson(value);
    const QString mapText = convertQStringCapabilitymapToJson(value);

    // Parsed for each shape, so the default text too must be a well-formed capability text.
    const FuzzCheck::Entry one = FuzzCheck::readCapabilityText(capabilityText);
    if (sig == "(si)") {
        if (one.name != sent.capability.name || one.state != sent.capability.state)
            FuzzCheck::failed("(si) read as " + FuzzCheck::describe(one) + ", sent " +
                                  FuzzCheck::describe(sent.capability),
                              capabilityText);
    } else if (!one.name.isEmpty() || one.state != -1) {
        // The default reads back as an empty name and state -1. A sent (is) or (sii) must give
        // just that, even though it holds a string and an int.
        FuzzCheck::failed(sig + " did not give the default capability text", capabilityText);
    }

    if (sig == "a{s(si)}") {
        // Every entry in arrival order, each before the earlier ones of its key.
        QMultiMap<QString, Capability> expected;
        for (const FuzzCheck::Entry &e : sent.entries) {
            Capability c;
            c.setName(e.name);
            c.setState(e.state);
            // QMultiMap puts the newest value of a key first: a=1, a=2, b=3 sent in this order are
            // expected back as a=2, a=1, b=3.
            expected.insert(e.key, c);
        }
        std::vector<FuzzCheck::Entry> want;
        for (auto i = expected.constBegin(); i != expected.constEnd(); ++i) {
            FuzzCheck::Entry e;
            e.key = i.key();
            e.name = i.value().getName();
            e.state = i.value().getState();
            want.push_back(e);
        }
        FuzzCheck::expectEntries(FuzzCheck::readMapText(mapText), want, mapText);
    } else if (mapText != QLatin1String(emptyMapText)) {
        FuzzCheck::failed(sig + " did not give the empty map text", mapText);
    }

    // The variant is only read: reading it again gives the same texts.
    if (convertCapabilityToJson(value) != capabilityText ||
        convertQStringCapabilitymapToJson(value) != mapText)
        FuzzCheck::failed(sig + " read differently the second time", mapText);
    return 0;
}

#include "fuzz_dbus.moc"
