// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Qt D-Bus reads each call in a libdbus filter, and takes all its arguments
// apart there, before any object of the registry sees it: a call of 30 MB of
// one-character strings, of a signature that no method takes, becomes
// millions of QStrings. libdbus runs filters in the order in which they were
// added, and offers no way to add one before another, nor a hook between
// reading and filtering. So the registry defines dbus_connection_add_filter
// itself: Qt D-Bus calls it through the dynamic linker, as every library
// does, and gets libdbus's own, with the gate wrapped around its filter.
//
// Should Qt D-Bus stop calling it that way (by loading libdbus itself, or
// binding the call at link time), the gate would never be installed, and
// install() says so: the registry then refuses to serve (exit code 1),
// rather than serve with Qt D-Bus taking every call apart.
//
// Everything else here is libdbus's public API, found by dlsym() as
// busqueues.cpp does: the gate reads the header, the strings of the calls it
// checks (without copying them), and builds the bare call it hands on.
#include "callgate.h"

#include "callrules.h"
#include "registrylimits.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace {

typedef void DBusConnection;
typedef void DBusMessage;
typedef unsigned dbus_bool_t;
// DBusHandlerResult
enum { Handled = 0, NotYetHandled = 1 };
typedef int (*HandleMessage)(DBusConnection *, DBusMessage *, void *);
typedef void (*FreeData)(void *);
typedef dbus_bool_t (*AddFilter)(DBusConnection *, HandleMessage, void *, FreeData);

// libdbus's public DBusMessageIter, which the caller allocates.
struct MessageIter
{
    void *dummy1;
    void *dummy2;
    unsigned dummy3;
    int dummy4, dummy5, dummy6, dummy7, dummy8, dummy9, dummy10, dummy11;
    int pad1;
    void *pad2;
    void *pad3;
};

const int methodCallType = 1; // DBUS_MESSAGE_TYPE_METHOD_CALL
const int stringType = 's';   // DBUS_TYPE_STRING
const int structType = 'r';   // DBUS_TYPE_STRUCT

void *libdbus(const char *name)
{
    void *symbol = ::dlsym(RTLD_NEXT, name);
    return symbol ? symbol : ::dlsym(RTLD_DEFAULT, name);
}

template <typename Function> Function function(const char *name)
{
    return reinterpret_cast<Function>(libdbus(name));
}

struct Libdbus
{
    int (*getType)(DBusMessage *) = function<int (*)(DBusMessage *)>("dbus_message_get_type");
    const char *(*getPath)(DBusMessage *) =
        function<const char *(*)(DBusMessage *)>("dbus_message_get_path");
    const char *(*getInterface)(DBusMessage *) =
        function<const char *(*)(DBusMessage *)>("dbus_message_get_interface");
    const char *(*getMember)(DBusMessage *) =
        function<const char *(*)(DBusMessage *)>("dbus_message_get_member");
    const char *(*getSignature)(DBusMessage *) =
        function<const char *(*)(DBusMessage *)>("dbus_message_get_signature");
    const char *(*getSender)(DBusMessage *) =
        function<const char *(*)(DBusMessage *)>("dbus_message_get_sender");
    const char *(*getDestination)(DBusMessage *) =
        function<const char *(*)(DBusMessage *)>("dbus_message_get_destination");
    unsigned (*getSerial)(DBusMessage *) =
        function<unsigned (*)(DBusMessage *)>("dbus_message_get_serial");
    dbus_bool_t (*getNoReply)(DBusMessage *) =
        function<dbus_bool_t (*)(DBusMessage *)>("dbus_message_get_no_reply");
    dbus_bool_t (*containsUnixFds)(DBusMessage *) =
        function<dbus_bool_t (*)(DBusMessage *)>("dbus_message_contains_unix_fds");
    DBusMessage *(*newMethodCall)(const char *, const char *, const char *, const char *) =
        function<DBusMessage *(*)(const char *, const char *, const char *, const char *)>(
            "dbus_message_new_method_call");
    dbus_bool_t (*setSender)(DBusMessage *, const char *) =
        function<dbus_bool_t (*)(DBusMessage *, const char *)>("dbus_message_set_sender");
    void (*setSerial)(DBusMessage *, unsigned) =
        function<void (*)(DBusMessage *, unsigned)>("dbus_message_set_serial");
    void (*setNoReply)(DBusMessage *, dbus_bool_t) =
        function<void (*)(DBusMessage *, dbus_bool_t)>("dbus_message_set_no_reply");
    void (*unref)(DBusMessage *) = function<void (*)(DBusMessage *)>("dbus_message_unref");
    dbus_bool_t (*iterInit)(DBusMessage *, MessageIter *) =
        function<dbus_bool_t (*)(DBusMessage *, MessageIter *)>("dbus_message_iter_init");
    int (*iterType)(MessageIter *) =
        function<int (*)(MessageIter *)>("dbus_message_iter_get_arg_type");
    void (*iterBasic)(MessageIter *, void *) =
        function<void (*)(MessageIter *, void *)>("dbus_message_iter_get_basic");
    dbus_bool_t (*iterNext)(MessageIter *) =
        function<dbus_bool_t (*)(MessageIter *)>("dbus_message_iter_next");
    void (*iterRecurse)(MessageIter *, MessageIter *) =
        function<void (*)(MessageIter *, MessageIter *)>("dbus_message_iter_recurse");

    bool complete() const
    {
        return getType && getPath && getInterface && getMember && getSignature && getSender &&
               getDestination && getSerial && getNoReply && containsUnixFds && newMethodCall &&
               setSender && setSerial && setNoReply && unref && iterInit && iterType && iterBasic &&
               iterNext && iterRecurse;
    }
};

const Libdbus &dbus()
{
    static const Libdbus functions;
    return functions;
}

// Qt D-Bus's filter, as it asked libdbus to add it, and whether the gate
// stands in front of it.
struct Filter
{
    DBusConnection *connection;
    HandleMessage function;
    void *data;
    FreeData freeData;
    std::atomic<bool> gated{false};
};

QMutex filtersMutex;
std::vector<Filter *> filters;

// The refusals of the calls handed on, by the number in their path. Bounded:
// beyond, a refused call is left unanswered, as a caller past its credit is.
QMutex refusalsMutex;
QHash<quint64, Refusal> refusals;
quint64 lastRefusal = 0;
const int maxRefusals = RegistryLimits::maxHeldReplies;

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// A string's size, and its start as RegistryLimits::shown() shows it: 41
// characters are enough, and take at most 164 bytes.
CallRules::Text readText(MessageIter *iter)
{
    CallRules::Text result;
    if (dbus().iterType(iter) != stringType)
        return result;
    const char *value = nullptr;
    dbus().iterBasic(iter, &value);
    if (!value)
        return result;
    result.bytes = qint64(std::strlen(value));
    int cut = int(qMin<qint64>(result.bytes, 164));
    while (cut > 0 && cut < result.bytes && (uchar(value[cut]) & 0xc0) == 0x80)
        --cut;
    result.start = QString::fromUtf8(value, cut);
    return result;
}

// The first string of the call, and the second: after it, or in the struct
// after it (a Set's name).
void readTexts(DBusMessage *message, CallRules::Text *first, CallRules::Text *second)
{
    MessageIter iter;
    if (!dbus().iterInit(message, &iter))
        return;
    *first = readText(&iter);
    if (!dbus().iterNext(&iter))
        return;
    if (dbus().iterType(&iter) == structType) {
        MessageIter inner;
        dbus().iterRecurse(&iter, &inner);
        *second = readText(&inner);
    } else {
        *second = readText(&iter);
    }
}

// Why the call must not reach Qt D-Bus; nothing when it may.
Refusal refusal(DBusMessage *message)
{
    if (dbus().containsUnixFds(message))
        return CallRules::withUnixFds();
    const CallRules::Header header{
        text(dbus().getPath(message)), text(dbus().getInterface(message)),
        text(dbus().getMember(message)), text(dbus().getSignature(message))};
    Refusal refused;
    const CallRules::Method method = CallRules::method(header, &refused);
    if (method == CallRules::Refused)
        return refused;
    const qint64 maxFirst = CallRules::maxFirstBytes(method);
    const qint64 maxSecond = CallRules::maxSecondBytes(method);
    if (maxFirst == 0 && maxSecond == 0)
        return Refusal();
    CallRules::Text first;
    CallRules::Text second;
    readTexts(message, &first, &second);
    if (maxFirst >= 0 && first.bytes <= maxFirst && second.bytes <= maxSecond)
        return Refusal();
    return CallRules::beyond(method, header, first, second);
}

// The bare call, of the same caller, serial and destination, at a path that
// names its refusal; Qt D-Bus's filter gets it in place of the call.
DBusMessage *bareCall(DBusMessage *message, const Refusal &refused)
{
    quint64 number;
    {
        QMutexLocker locker(&refusalsMutex);
        if (refusals.size() >= maxRefusals)
            return nullptr;
        number = ++lastRefusal;
        refusals.insert(number, refused);
    }
    const QByteArray path = QByteArray(CallGate::refusedPath) + QByteArray::number(number);
    DBusMessage *bare =
        dbus().newMethodCall(dbus().getDestination(message), path.constData(), nullptr, "Refused");
    if (!bare || !dbus().setSender(bare, dbus().getSender(message))) {
        if (bare)
            dbus().unref(bare);
        QMutexLocker locker(&refusalsMutex);
        refusals.remove(number);
        return nullptr;
    }
    dbus().setSerial(bare, dbus().getSerial(message));
    dbus().setNoReply(bare, dbus().getNoReply(message));
    return bare;
}

int gateFilter(DBusConnection *connection, DBusMessage *message, void *data)
{
    Filter *filter = static_cast<Filter *>(data);
    if (!filter->gated.load() || dbus().getType(message) != methodCallType)
        return filter->function(connection, message, filter->data);
    const Refusal refused = refusal(message);
    if (refused.isEmpty())
        return filter->function(connection, message, filter->data);
    // The call itself is freed by libdbus once this returns, its
    // descriptors closed, in this thread, which reads the connection.
    if (DBusMessage *bare = bareCall(message, refused)) {
        filter->function(connection, bare, filter->data);
        dbus().unref(bare);
    }
    return Handled;
}

void freeFilter(void *data)
{
    Filter *filter = static_cast<Filter *>(data);
    {
        QMutexLocker locker(&filtersMutex);
        filters.erase(std::remove(filters.begin(), filters.end(), filter), filters.end());
    }
    if (filter->freeData)
        filter->freeData(filter->data);
    delete filter;
}

} // namespace

constexpr char CallGate::refusedPath[];

extern "C" Q_DECL_EXPORT dbus_bool_t dbus_connection_add_filter(DBusConnection *connection,
                                                                HandleMessage function, void *data,
                                                                FreeData freeData)
{
    static const AddFilter add = reinterpret_cast<AddFilter>(::dlsym(RTLD_NEXT, __func__));
    if (!add)
        return 0;
    Filter *filter = new Filter{connection, function, data, freeData};
    {
        QMutexLocker locker(&filtersMutex);
        filters.push_back(filter);
    }
    if (add(connection, &gateFilter, filter, &freeFilter))
        return 1;
    QMutexLocker locker(&filtersMutex);
    filters.erase(std::remove(filters.begin(), filters.end(), filter), filters.end());
    delete filter;
    return 0;
}

QString CallGate::install(const QDBusConnection &bus)
{
    if (!dbus().complete())
        return QStringLiteral("libdbus's message functions are not available");
    void *connection = bus.internalPointer();
    QMutexLocker locker(&filtersMutex);
    int found = 0;
    for (Filter *filter : filters) {
        if (filter->connection == connection) {
            filter->gated.store(true);
            ++found;
        }
    }
    if (found != 1)
        return QStringLiteral("Qt D-Bus did not add its filter for the connection through the "
                              "registry's gate (%1 found)")
            .arg(found);
    return QString();
}

Refusal CallGate::takeRefusal(const QString &path)
{
    bool ok = false;
    const quint64 number = path.mid(int(std::strlen(refusedPath))).toULongLong(&ok);
    if (!ok)
        return Refusal();
    QMutexLocker locker(&refusalsMutex);
    return refusals.take(number);
}
