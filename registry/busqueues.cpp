// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// This file leans on four things that neither Qt D-Bus nor libdbus promises.
// Should any of them change, the registry would not crash: it would stop
// reading its connection, silently, for every caller. So install() checks
// each of them before the registry serves, and main() refuses to serve, with
// exit code 1 (RegistryExit::Internal) and the assumption that failed, when
// one does not hold:
//
// 1. QDBusConnection::internalPointer() is libdbus's DBusConnection for the
//    connection. Checked: libdbus takes the read-ahead cap on it and reports
//    it back, and gives the connection's socket.
// 2. libdbus is in the process, and its functions are found by dlsym() (Qt
//    D-Bus may link it or load it at run time). Checked: every function used
//    here is found.
// 3. The object that is the parent of bus.interface() owns Qt D-Bus's read
//    QSocketNotifier for the connection, and lives in the thread that reads
//    the connection. Checked in that thread: among its children there is
//    exactly one enabled read notifier, and it watches libdbus's socket.
// 4. Turning that notifier off and on again in its own thread makes it watch
//    the socket again after it was enabled from another thread, and sending
//    it QEvent::SockAct, as the event dispatcher does when the socket is
//    readable, makes Qt D-Bus read and dispatch what libdbus holds. Checked
//    only as far as the notifier being enabled after the toggle; that it
//    watches is what tests/load/flood.py shows, which is why that test runs
//    in every build, the sanitizer builds included, and that the event
//    dispatches is what tests/registry/readahead.py shows.
#include "busqueues.h"

#include "registrylimits.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QThread>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

typedef void (*SetMaxReceivedSize)(void *connection, long size);
typedef void (*SetMaxReceivedUnixFds)(void *connection, long n);
typedef long (*GetMaxReceivedUnixFds)(void *connection);
typedef long (*GetMaxReceivedSize)(void *connection);
typedef long (*GetOutgoingSize)(void *connection);
typedef unsigned (*GetUnixFd)(void *connection, int *fd);
typedef int (*GetDispatchStatus)(void *connection);
// DBusDispatchStatus's value for messages that wait to be dispatched.
const int dispatchDataRemains = 0;

void *libdbusSymbol(const char *name)
{
    void *symbol = ::dlsym(RTLD_DEFAULT, name);
    if (!symbol) {
        // Qt D-Bus may have loaded libdbus at run time rather than linked it.
        if (void *libdbus = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD)) {
            symbol = ::dlsym(libdbus, name);
            ::dlclose(libdbus);
        }
    }
    return symbol;
}

SetMaxReceivedSize setMaxReceivedSize()
{
    static const auto function = reinterpret_cast<SetMaxReceivedSize>(
        libdbusSymbol("dbus_connection_set_max_received_size"));
    return function;
}

SetMaxReceivedUnixFds setMaxReceivedUnixFds()
{
    static const auto function = reinterpret_cast<SetMaxReceivedUnixFds>(
        libdbusSymbol("dbus_connection_set_max_received_unix_fds"));
    return function;
}

GetMaxReceivedUnixFds getMaxReceivedUnixFds()
{
    static const auto function = reinterpret_cast<GetMaxReceivedUnixFds>(
        libdbusSymbol("dbus_connection_get_max_received_unix_fds"));
    return function;
}

GetMaxReceivedSize getMaxReceivedSize()
{
    static const auto function = reinterpret_cast<GetMaxReceivedSize>(
        libdbusSymbol("dbus_connection_get_max_received_size"));
    return function;
}

GetUnixFd getUnixFd()
{
    static const auto function =
        reinterpret_cast<GetUnixFd>(libdbusSymbol("dbus_connection_get_unix_fd"));
    return function;
}

GetDispatchStatus getDispatchStatus()
{
    static const auto function =
        reinterpret_cast<GetDispatchStatus>(libdbusSymbol("dbus_connection_get_dispatch_status"));
    return function;
}

GetOutgoingSize getOutgoingSize()
{
    static const auto function =
        reinterpret_cast<GetOutgoingSize>(libdbusSymbol("dbus_connection_get_outgoing_size"));
    return function;
}

} // namespace

BusQueues::BusQueues(QObject *parent) : QObject(parent) {}

BusQueues::~BusQueues()
{
    if (m_releaser)
        m_releaser->deleteLater();
}

// libdbus stops reading a connection while the calls it has handed out hold
// more than the cap, and resumes from whichever thread frees the call that
// brings them below it. Freed in the main thread, Qt D-Bus cannot enable its
// socket notifier there ("Socket notifiers cannot be enabled or disabled from
// another thread"), and the connection would never be read again: one call of
// about 70 MB from any peer would wedge the registry for everyone. Lifting
// the cap instead lets a flood of calls take any amount of memory. So the cap
// stays, and every call the registry handles is freed in the connection's
// own thread: release() keeps a copy once the main thread is done with it,
// and whenever the main thread has worked through its events, the copies go
// to that thread, where the last reference is dropped.
//
// Qt D-Bus answers some calls itself, in the main thread (Introspect and
// Properties on /registry), and frees them there; a peer can make one of them
// the call that brings the queue under the cap. So whenever the main thread
// holds no call at all, and therefore nothing counts against the cap, the
// connection's thread makes sure that Qt D-Bus's read notifier watches.
QString BusQueues::install(const QDBusConnection &bus)
{
    if (!setMaxReceivedSize() || !getMaxReceivedSize() || !getOutgoingSize() || !getUnixFd() ||
        !getDispatchStatus() || !setMaxReceivedUnixFds() || !getMaxReceivedUnixFds())
        return QStringLiteral("libdbus's queue functions are not available");
    m_connection = bus.internalPointer();
    if (!m_connection)
        return QStringLiteral("Qt D-Bus gives no libdbus connection");
    setMaxReceivedSize()(m_connection, RegistryLimits::maxReadAheadBytes);
    setMaxReceivedUnixFds()(m_connection, RegistryLimits::maxReadAheadUnixFds);
    int socket = -1;
    struct stat status;
    if (getMaxReceivedSize()(m_connection) != RegistryLimits::maxReadAheadBytes ||
        getMaxReceivedUnixFds()(m_connection) != RegistryLimits::maxReadAheadUnixFds ||
        !getUnixFd()(m_connection, &socket) || ::fstat(socket, &status) != 0 ||
        !S_ISSOCK(status.st_mode))
        return QStringLiteral("Qt D-Bus's connection is not the libdbus connection it seemed");
    // The bus's own interface object lives in the thread that reads the
    // connection; where that is this thread, nothing needs to move.
    QThread *busThread = bus.interface() ? bus.interface()->thread() : nullptr;
    if (busThread && busThread != thread()) {
        m_releaser = new CallReleaser(bus.interface()->parent(), m_connection);
        m_releaser->moveToThread(busThread);
        QString unwatched;
        if (!QMetaObject::invokeMethod(m_releaser, "findReader", Qt::BlockingQueuedConnection,
                                       Q_RETURN_ARG(QString, unwatched), Q_ARG(int, socket)))
            return QStringLiteral("cannot reach Qt D-Bus's thread");
        if (!unwatched.isEmpty())
            return unwatched;
        connect(QAbstractEventDispatcher::instance(thread()), SIGNAL(aboutToBlock()), this,
                SLOT(aboutToBlock()));
    }
    return QString();
}

qint64 BusQueues::outgoingBytes() const
{
    return m_connection && getOutgoingSize() ? getOutgoingSize()(m_connection) : 0;
}

void BusQueues::release(const QDBusMessage &call)
{
    if (m_releaser)
        m_released.append(call);
}

void BusQueues::aboutToBlock()
{
    const bool idle = m_idle && m_idle();
    if (!m_released.isEmpty() || idle)
        m_releaser->hand(&m_released, idle);
}

void CallReleaser::hand(QList<QDBusMessage> *calls, bool idle)
{
    QMutexLocker locker(&m_mutex);
    m_calls += *calls;
    calls->clear();
    m_idle = idle;
    if (!m_posted) {
        m_posted = true;
        QMetaObject::invokeMethod(this, "free", Qt::QueuedConnection);
    }
}

void CallReleaser::free()
{
    QList<QDBusMessage> calls;
    bool idle;
    {
        QMutexLocker locker(&m_mutex);
        calls.swap(m_calls);
        idle = m_idle;
        m_posted = false;
    }
    calls.clear();
    if (idle)
        resumeReading();
    dispatchWhatWasRead();
}

// The notifier is a child of Qt D-Bus's object for the connection, which
// owns the bus's interface object too; one connection has one reader.
QString CallReleaser::findReader(int socket)
{
    QList<QSocketNotifier *> readers;
    if (m_busOwner) {
        const QList<QSocketNotifier *> notifiers = m_busOwner->findChildren<QSocketNotifier *>();
        for (QSocketNotifier *notifier : notifiers) {
            if (notifier->type() == QSocketNotifier::Read)
                readers.append(notifier);
        }
    }
    if (readers.size() != 1 || int(readers.first()->socket()) != socket ||
        !readers.first()->isEnabled())
        return QStringLiteral("Qt D-Bus does not read the connection through the one socket "
                              "notifier that the registry can re-arm (%1 found)")
            .arg(readers.size());
    m_reader = readers.first();
    m_reader->setEnabled(false);
    m_reader->setEnabled(true);
    if (!m_reader->isEnabled())
        return QStringLiteral("Qt D-Bus's socket notifier does not stay enabled when re-armed");
    return QString();
}

void CallReleaser::resumeReading()
{
    // Refused from the wrong thread, the notifier still records itself as
    // enabled without watching the socket; only turning it off and on again
    // here makes it watch. Nothing counts against the cap now, so libdbus
    // wants to read as well.
    if (m_reader && m_reader->isEnabled()) {
        m_reader->setEnabled(false);
        m_reader->setEnabled(true);
    }
}

// While the calls handed out hold more than the cap, libdbus reads on to the
// end of the call that passed it, and keeps whatever came with that end, a
// small call of another caller say, without handing it out. Freeing calls
// re-enables reading, but does not tell Qt D-Bus that anything is there, and
// the socket has nothing more to say: that call would wait until the next
// message came in. So once the calls freed here bring the connection under
// the cap, which is when libdbus reports messages to dispatch, Qt D-Bus is
// made to read and dispatch as it does when the socket is readable.
void CallReleaser::dispatchWhatWasRead()
{
    if (!m_reader || getDispatchStatus()(m_connection) != dispatchDataRemains)
        return;
    QEvent readable(QEvent::SockAct);
    QCoreApplication::sendEvent(m_reader, &readable);
}
