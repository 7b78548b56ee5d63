// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_BUSLOST_H
#define CAPABILITY_COMMON_BUSLOST_H

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

#include <cstdio>

// Ends the program when its bus goes away. Qt D-Bus reconnects nothing and
// reports the loss only by the local signal Disconnected, which libdbus sends
// on the connection itself; without it, a service whose bus died would run
// on for ever, serving no one.
class BusLost : public QObject
{
    Q_OBJECT
public:
    BusLost(const char *program, int exitCode, QObject *parent = nullptr)
        : QObject(parent), m_program(program), m_exitCode(exitCode)
    {
    }

    bool watch(QDBusConnection bus)
    {
        return bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                           QStringLiteral("org.freedesktop.DBus.Local"),
                           QStringLiteral("Disconnected"), this, SLOT(disconnected()));
    }

private Q_SLOTS:
    void disconnected()
    {
        std::fprintf(stderr, "%s: the connection to the bus was lost; exiting\n", m_program);
        std::fflush(stderr);
        QCoreApplication::exit(m_exitCode);
    }

private:
    const char *m_program;
    int m_exitCode;
};

#endif // CAPABILITY_COMMON_BUSLOST_H
