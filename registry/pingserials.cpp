// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The registry defines dbus_connection_send_with_reply itself, as it does
// dbus_connection_add_filter (callgate.cpp): Qt D-Bus calls it through the
// dynamic linker and gets libdbus's own, with the serial of a Ping chosen
// first. libdbus keeps a serial that a message already has, for the message
// and for the reply it waits for.
#include "pingserials.h"

#include <QMutex>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/random.h>

namespace {

typedef void DBusConnection;
typedef void DBusMessage;
typedef void DBusPendingCall;
typedef unsigned dbus_bool_t;
typedef dbus_bool_t (*SendWithReply)(DBusConnection *, DBusMessage *, DBusPendingCall **, int);

const int methodCallType = 1; // DBUS_MESSAGE_TYPE_METHOD_CALL
const char peerInterface[] = "org.freedesktop.DBus.Peer";
const char busName[] = "org.freedesktop.DBus";

template <typename Function> Function libdbus(const char *name)
{
    void *symbol = ::dlsym(RTLD_NEXT, name);
    return reinterpret_cast<Function>(symbol ? symbol : ::dlsym(RTLD_DEFAULT, name));
}

struct Libdbus
{
    int (*getType)(DBusMessage *) = libdbus<int (*)(DBusMessage *)>("dbus_message_get_type");
    const char *(*getInterface)(DBusMessage *) =
        libdbus<const char *(*)(DBusMessage *)>("dbus_message_get_interface");
    const char *(*getMember)(DBusMessage *) =
        libdbus<const char *(*)(DBusMessage *)>("dbus_message_get_member");
    const char *(*getDestination)(DBusMessage *) =
        libdbus<const char *(*)(DBusMessage *)>("dbus_message_get_destination");
    unsigned (*getSerial)(DBusMessage *) =
        libdbus<unsigned (*)(DBusMessage *)>("dbus_message_get_serial");
    void (*setSerial)(DBusMessage *, unsigned) =
        libdbus<void (*)(DBusMessage *, unsigned)>("dbus_message_set_serial");
    SendWithReply send =
        reinterpret_cast<SendWithReply>(::dlsym(RTLD_NEXT, "dbus_connection_send_with_reply"));

    bool complete() const
    {
        return getType && getInterface && getMember && getDestination && getSerial && setSerial &&
               send;
    }
};

const Libdbus &dbus()
{
    static const Libdbus functions;
    return functions;
}

bool equal(const char *text, const char *expected)
{
    return text && std::strcmp(text, expected) == 0;
}

// A Ping of a caller, not yet numbered: the registry's own (PeerPing), as
// nothing else in it pings anyone.
bool isPingOfCaller(DBusMessage *message)
{
    const Libdbus &d = dbus();
    return d.getType(message) == methodCallType && d.getSerial(message) == 0 &&
           equal(d.getInterface(message), peerInterface) && equal(d.getMember(message), "Ping") &&
           d.getDestination(message) && !equal(d.getDestination(message), busName);
}

// The last serials given, so that none is given twice while its Ping may be
// in flight: far more than the registry ever has in flight at once.
QMutex serialsMutex;
unsigned recent[1024];
int recentCount = 0;
int recentNext = 0;

bool isRecent(unsigned serial)
{
    for (int i = 0; i < recentCount; ++i) {
        if (recent[i] == serial)
            return true;
    }
    return false;
}

// 31 random bits above 2^31, from the kernel's random source; 0, which
// leaves the numbering to libdbus, only where that source fails.
unsigned unguessableSerial()
{
    QMutexLocker locker(&serialsMutex);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned bits = 0;
        ssize_t got;
        do
            got = ::getrandom(&bits, sizeof bits, 0);
        while (got < 0 && errno == EINTR);
        if (got != ssize_t(sizeof bits))
            return 0;
        const unsigned serial = bits | 0x80000000u;
        if (isRecent(serial))
            continue;
        recent[recentNext] = serial;
        recentNext = (recentNext + 1) % int(sizeof recent / sizeof recent[0]);
        if (recentCount < int(sizeof recent / sizeof recent[0]))
            ++recentCount;
        return serial;
    }
    return 0;
}

} // namespace

extern "C" Q_DECL_EXPORT dbus_bool_t dbus_connection_send_with_reply(DBusConnection *connection,
                                                                     DBusMessage *message,
                                                                     DBusPendingCall **pending,
                                                                     int timeout)
{
    const Libdbus &d = dbus();
    if (!d.complete())
        return 0;
    if (message && isPingOfCaller(message)) {
        if (const unsigned serial = unguessableSerial())
            d.setSerial(message, serial);
    }
    return d.send(connection, message, pending, timeout);
}

namespace PingSerials {

QString check()
{
    if (!dbus().complete())
        return QStringLiteral("libdbus's functions for sending calls are not available");
    // Qt D-Bus reaches libdbus's function through the dynamic linker, which
    // finds this program's first.
    if (::dlsym(RTLD_DEFAULT, "dbus_connection_send_with_reply") !=
        reinterpret_cast<void *>(&dbus_connection_send_with_reply))
        return QStringLiteral("Qt D-Bus's calls do not go through the registry's "
                              "dbus_connection_send_with_reply");
    unsigned bits;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
        return QStringLiteral("the kernel's random source gives nothing: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

} // namespace PingSerials
