// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "busqueues.h"

#include <QAbstractEventDispatcher>
#include <QDBusConnectionInterface>
#include <QThread>

#include <dlfcn.h>

namespace {

typedef void (*SetMaxReceivedSize)(void *connection, long size);
typedef long (*GetOutgoingSize)(void *connection);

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
    m_connection = bus.internalPointer();
    if (!m_connection || !setMaxReceivedSize() || !getOutgoingSize())
        return QStringLiteral("libdbus's queue functions are not available");
    // The bus's own interface object lives in the thread that reads the
    // connection; where that is this thread, nothing needs to move.
    QThread *busThread = bus.interface() ? bus.interface()->thread() : nullptr;
    if (busThread && busThread != thread()) {
        m_releaser = new CallReleaser(bus.interface()->parent());
        m_releaser->moveToThread(busThread);
        connect(QAbstractEventDispatcher::instance(thread()), SIGNAL(aboutToBlock()), this,
                SLOT(aboutToBlock()));
    }
    setMaxReceivedSize()(m_connection, receiveCap);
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
}

void CallReleaser::resumeReading()
{
    // The notifier is a child of Qt D-Bus's object for the connection, which
    // owns the bus's interface object too; one connection has one reader.
    if (!m_reader && m_busOwner) {
        const QList<QSocketNotifier *> notifiers = m_busOwner->findChildren<QSocketNotifier *>();
        for (QSocketNotifier *notifier : notifiers) {
            if (notifier->type() == QSocketNotifier::Read)
                m_reader = notifier;
        }
    }
    // Refused from the wrong thread, the notifier still records itself as
    // enabled without watching the socket; only turning it off and on again
    // here makes it watch. Nothing counts against the cap now, so libdbus
    // wants to read as well.
    if (m_reader && m_reader->isEnabled()) {
        m_reader->setEnabled(false);
        m_reader->setEnabled(true);
    }
}
