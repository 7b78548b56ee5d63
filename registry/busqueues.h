// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_BUSQUEUES_H
#define CAPABILITY_REGISTRY_BUSQUEUES_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <functional>

class CallReleaser;

// Bounds what the registry's bus connection holds for it: libdbus reads at
// most RegistryLimits::maxReadAheadBytes of calls ahead of the registry, and
// RegistryLimits::maxReadAheadUnixFds descriptors in them, and outgoingBytes()
// tells how much the bus has not yet taken of what was sent, so that replies
// can be refused while that is too much.
class BusQueues : public QObject
{
    Q_OBJECT
public:
    explicit BusQueues(QObject *parent = nullptr);
    ~BusQueues() override;

    /// Sets the cap on @p bus, once the internals that this relies on are
    /// checked (see busqueues.cpp); on failure returns why, and the registry
    /// must not serve.
    QString install(const QDBusConnection &bus);

    /// Bytes sent on the connection that the bus has not read yet; 0 when
    /// libdbus cannot tell.
    qint64 outgoingBytes() const;

    /// Takes over @p call once this thread is done with it, so that it is
    /// freed in the connection's own thread; see install().
    void release(const QDBusMessage &call);

    /// Tells whether this thread holds no call for later, such as changes
    /// waiting for a save; see install().
    void setIdle(std::function<bool()> idle) { m_idle = std::move(idle); }

private Q_SLOTS:
    void aboutToBlock();

private:
    void *m_connection = nullptr;
    CallReleaser *m_releaser = nullptr;
    QList<QDBusMessage> m_released;
    std::function<bool()> m_idle;
};

// Lives in Qt D-Bus's own thread for the connection; see BusQueues::install().
class CallReleaser : public QObject
{
    Q_OBJECT
public:
    CallReleaser(QObject *busOwner, void *connection)
        : m_busOwner(busOwner), m_connection(connection)
    {
    }
    void hand(QList<QDBusMessage> *calls, bool idle);

public Q_SLOTS:
    void free();
    /// Finds Qt D-Bus's read notifier on @p socket and checks that it can be
    /// re-armed; on failure returns why. Called in its thread.
    QString findReader(int socket);

private:
    void resumeReading();
    void dispatchWhatWasRead();

    QPointer<QObject> m_busOwner;
    void *m_connection;
    QPointer<QSocketNotifier> m_reader;
    QMutex m_mutex;
    QList<QDBusMessage> m_calls;
    bool m_idle = false;
    bool m_posted = false;
};

#endif // CAPABILITY_REGISTRY_BUSQUEUES_H
