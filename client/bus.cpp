// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "bus.h"

#include "../common/busconnection.h"
#include "terminaltext.h"

#include <QDir>
#include <QFile>
#include <QList>

// Chooses the bus the client connects to, words it for messages, and decides whether a session bus
// address is the login's own. Opening and describing switch over the same kinds; the address
// matters only for AddressedBus, which leaves the switch. The login check compares text alone and
// opens no connection.
QDBusConnection openBus(BusKind kind, const QByteArray &address)
{
    switch (kind) {
    case SystemBus:
        return BusConnection::openStandardBus(QDBusConnection::SystemBus, QStringLiteral("bus"));
    case SessionBus:
        return BusConnection::openStandardBus(QDBusConnection::SessionBus, QStringLiteral("bus"));
    case AddressedBus:
        break;
    }
    return QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("bus"));
}

QString busDescription(BusKind kind, const QByteArray &address)
{
    switch (kind) {
    case SystemBus:
        return QStringLiteral("system bus");
    case SessionBus:
        return QStringLiteral("session bus");
    case AddressedBus:
        break;
    }
    return QStringLiteral("bus at ") + shortened(QString::fromUtf8(address));
}

bool isLoginSessionBus(const QByteArray &address, const QByteArray &runtimeDir, uint uid)
{
    if (address.isEmpty())
        return true;
    const QString directory = runtimeDir.isEmpty() ? QStringLiteral("/run/user/%1").arg(uid)
                                                   : QFile::decodeName(runtimeDir);
    // Both sides go through cleanPath, so a runtime directory ending in a slash still matches.
    // Symbolic links are not resolved.
    const QString expected = QDir::cleanPath(directory + QStringLiteral("/bus"));
    // One address, "unix:path=VALUE" with at most a guid beside it; the
    // value may escape any byte as %XX.
    if (address.contains(';') || !address.startsWith("unix:"))
        return false;
    QByteArray path;
    const QList<QByteArray> pairs = address.mid(int(qstrlen("unix:"))).split(',');
    for (const QByteArray &pair : pairs) {
        const int equals = pair.indexOf('=');
        const QByteArray key = pair.left(equals);
        // No "=" gives -1 and a leading one gives 0. Either refuses the address, as does a bare
        // "unix:", whose single pair is empty, or another key such as "abstract".
        if (equals <= 0 || (key != "path" && key != "guid"))
            return false;
        if (key == "path")
            path = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
    }
    return !path.isEmpty() && QDir::cleanPath(QFile::decodeName(path)) == expected;
}
