// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_BUSLOST_H
#define CAPABILITY_COMMON_BUSLOST_H

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>

// Ends the program when its bus goes away. Qt D-Bus reconnects nothing and
// reports the loss only by the local signal Disconnected, which libdbus sends
// on the connection itself; without it, a service whose bus died would run
// on for ever, serving no one.
class BusLost : public QObject
{
    Q_OBJECT
public:
    /// Says what happened, one line without its end.
    typedef std::function<void(const QString &)> Report;

    /// Reports the loss on stderr as "PROGRAM: ...".
    BusLost(const char *program, int exitCode, QObject *parent = nullptr)
        : BusLost(
              [program](const QString &text) {
                  std::fprintf(stderr, "%s: %s\n", program, qPrintable(text));
                  std::fflush(stderr);
              },
              exitCode, parent)
    {
    }

    /// Reports the loss through @p report, such as a program's own log.
    BusLost(Report report, int exitCode, QObject *parent = nullptr)
        : QObject(parent), m_report(std::move(report)), m_exitCode(exitCode)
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
        m_report(QStringLiteral("the connection to the bus was lost; exiting"));
        QCoreApplication::exit(m_exitCode);
    }

private:
    Report m_report;
    int m_exitCode;
};

#endif // CAPABILITY_COMMON_BUSLOST_H
