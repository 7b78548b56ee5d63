// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_TESTS_DBUSARGUMENTWARNINGS_H
#define CAPABILITY_TESTS_DBUSARGUMENTWARNINGS_H

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Qt D-Bus reports misuse of a QDBusArgument only as a warning; a test must
// see every one of them.
namespace DBusArgumentWarnings {

inline QMutex &mutex()
{
    static QMutex m;
    return m;
}

inline QStringList &seen()
{
    static QStringList warnings;
    return warnings;
}

inline QtMessageHandler &previousHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

inline void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QDBusArgument:"))) {
        QMutexLocker lock(&mutex());
        seen() << message;
    }
    if (previousHandler())
        previousHandler()(type, context, message);
}

} // namespace DBusArgumentWarnings

inline void installDBusArgumentWarningRecorder()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    DBusArgumentWarnings::previousHandler() = qInstallMessageHandler(DBusArgumentWarnings::record);
}

// Returns and forgets the warnings seen so far.
inline QStringList takeDBusArgumentWarnings()
{
    QMutexLocker lock(&DBusArgumentWarnings::mutex());
    QStringList out;
    out.swap(DBusArgumentWarnings::seen());
    return out;
}

#endif // CAPABILITY_TESTS_DBUSARGUMENTWARNINGS_H
