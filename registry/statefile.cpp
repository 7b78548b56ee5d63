// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "statefile.h"

#include "log.h"
#include "registrylimits.h"
#include "statedirectory.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RegistryLimits;

namespace {

const char stateFileName[] = "state.json";

bool isIntegral(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::floor(number) == number && number >= INT_MIN && number <= INT_MAX;
}

// The shape the registry itself writes: {"type":"Capabilitymap", "value":{KEY:
// {"name": string, "state": integer}, ...}}. Anything else is not ours to
// guess at.
QString shapeProblem(const QJsonDocument &document)
{
    if (!document.isObject())
        return QStringLiteral("the top level is not a JSON object");
    const QJsonObject top = document.object();
    if (top.value(QLatin1String("type")).toString() != QLatin1String("Capabilitymap"))
        return QStringLiteral("\"type\" is not \"Capabilitymap\"");
    if (!top.value(QLatin1String("value")).isObject())
        return QStringLiteral("\"value\" is not an object");
    const QJsonObject entries = top.value(QLatin1String("value")).toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        if (!it.value().isObject() || !entry.value(QLatin1String("name")).isString() ||
            !isIntegral(entry.value(QLatin1String("state"))))
            return QStringLiteral("the entry \"%1\" is not an object with a string \"name\" and "
                                  "an integer \"state\"")
                .arg(Log::escaped(shown(it.key())));
    }
    return QString();
}

} // namespace

StateFile::StateFile(const StateDirectory &directory)
    : m_directory(directory), m_path(directory.path() + QStringLiteral("/state.json"))
{
}

bool StateFile::load(RegistryState *state)
{
    *state = RegistryState();
    // A link is not followed, even one that the owner made: it could lead a
    // root registry to any file. O_NONBLOCK keeps a FIFO from stalling the
    // start until it is refused below.
    const int fd =
        ::openat(m_directory.fd(), stateFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return true;
    if (fd < 0) {
        const int error = errno;
        Log::error(error == ELOOP
                       ? QStringLiteral("the state file %1 is a symbolic link, which the "
                                        "registry does not follow; not starting. Put the "
                                        "file itself in its place.")
                             .arg(m_path)
                       : QStringLiteral("cannot read the state file %1: %2")
                             .arg(m_path, systemError("open", error)));
        return false;
    }
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        Log::error(
            QStringLiteral("the state file %1 is not a regular file; not starting.").arg(m_path));
        ::close(fd);
        return false;
    }
    // Every character of a key or name takes at most six bytes of JSON (an
    // escape), so a bigger file cannot hold a state within the limits; it is
    // not read at all.
    const qint64 largestFile = maxStateFileBytes;
    if (file.st_size > largestFile) {
        Log::error(
            QStringLiteral("the state file %1 is %2 bytes, more than a registry within its "
                           "limits can take (%3 bytes); not starting. The file is left as it "
                           "is.")
                .arg(m_path)
                .arg(qint64(file.st_size))
                .arg(largestFile));
        ::close(fd);
        return false;
    }
    QByteArray text;
    text.reserve(int(file.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Log::error(QStringLiteral("cannot read the state file %1: %2")
                           .arg(m_path, systemError("read", errno)));
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        if (text.size() + got > largestFile) {
            Log::error(QStringLiteral("the state file %1 grew beyond %2 bytes while it was read; "
                                      "not starting. The file is left as it is.")
                           .arg(m_path)
                           .arg(largestFile));
            ::close(fd);
            return false;
        }
        text.append(buffer, int(got));
    }
    ::close(fd);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QString problem;
    if (error.error != QJsonParseError::NoError)
        problem = QStringLiteral("it is not JSON (%1 at byte %2)")
                      .arg(error.errorString())
                      .arg(error.offset);
    else
        problem = shapeProblem(document);
    if (!problem.isEmpty())
        return moveAside(problem);

    const QJsonObject entries = document.object().value(QLatin1String("value")).toObject();
    CapabilityMap map;
    qint64 size = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QVariant value = convertCapabilityFromJson(it.value().toObject().toVariantMap());
        const Capability capability = qvariant_cast<Capability>(value);
        // Well-formed but too big is no damage: it is left in place, not
        // moved aside, for whoever wrote it to decide.
        QString tooLarge;
        if (utf8Size(it.key()) > maxKeyBytes)
            tooLarge = QStringLiteral("the key \"%1\" is %2 bytes of UTF-8, more than the limit "
                                      "of %3")
                           .arg(Log::escaped(shown(it.key())))
                           .arg(utf8Size(it.key()))
                           .arg(maxKeyBytes);
        else if (utf8Size(capability.getName()) > maxNameBytes)
            tooLarge = QStringLiteral("the name under \"%1\" is %2 bytes of UTF-8, more than the "
                                      "limit of %3")
                           .arg(Log::escaped(shown(it.key())))
                           .arg(utf8Size(capability.getName()))
                           .arg(maxNameBytes);
        size += entrySize(it.key(), capability);
        if (tooLarge.isEmpty() && size > maxStateBytes)
            tooLarge = QStringLiteral("its entries take more than the limit of %1 bytes for the "
                                      "whole registry")
                           .arg(maxStateBytes);
        if (!tooLarge.isEmpty()) {
            Log::error(
                QStringLiteral("the state file %1 holds more than the registry takes: %2. Not "
                               "starting; the file is left as it is.")
                    .arg(m_path, tooLarge));
            return false;
        }
        map.insert(it.key(), capability);
    }
    state->map.swap(map);
    state->bytes = size;
    return true;
}

bool StateFile::moveAside(const QString &why)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QByteArray base = QByteArray(stateFileName) + ".damaged-" + stamp.toLatin1();
    QByteArray target = base;
    // Never over an existing file: a taken name just moves on.
    for (int n = 1; n < 1000; ++n) {
        int moved = ::renameat2(m_directory.fd(), stateFileName, m_directory.fd(),
                                target.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: a link cannot replace either.
            moved =
                ::linkat(m_directory.fd(), stateFileName, m_directory.fd(), target.constData(), 0);
            if (moved == 0)
                ::unlinkat(m_directory.fd(), stateFileName, 0);
        }
        if (moved == 0) {
            Log::notice(
                QStringLiteral("the state file %1 is damaged: %2. It was moved to %3; "
                               "starting with an empty registry.")
                    .arg(m_path, why,
                         m_directory.path() + QLatin1Char('/') + QString::fromLatin1(target)));
            return true;
        }
        if (errno != EEXIST)
            break;
        target = base + '.' + QByteArray::number(n);
    }
    Log::error(QStringLiteral("the state file %1 is damaged (%2) and could not be moved aside; "
                              "not starting, so that it is not overwritten.")
                   .arg(m_path, why));
    return false;
}

// Plain POSIX calls, each checked: a buffered writer can report success for
// data that never reached the disk, and a full disk must refuse the change.
// Returns the failing call and its reason, or nothing once the new state is
// durable: the file's data synced before it replaces the old file, and the
// directory synced after, so that a power cut cannot bring the old one back.
QString StateFile::writeDurably(const CapabilityMap &map, bool *replaced) const
{
    *replaced = false;
    const QString replacedDirectory = m_directory.replaced();
    if (!replacedDirectory.isEmpty())
        return replacedDirectory;
    const QByteArray text =
        convertQStringCapabilitymapToJson(QVariant::fromValue(map)).toUtf8() + '\n';
    QByteArray temporary;
    int error = 0;
    const int fd = m_directory.createTemporary(&temporary, &error);
    if (fd < 0)
        return QStringLiteral("cannot create a temporary file beside it: %1")
            .arg(systemError("open", error));

    QString failure;
    // The new file keeps the permissions that the old one had, taken from
    // the file itself, never through a link, and never setuid, setgid or
    // sticky. O_PATH opens nothing that could act on being opened.
    const int oldFd = ::openat(m_directory.fd(), stateFileName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat old;
    const mode_t mode =
        oldFd >= 0 && ::fstat(oldFd, &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 0777 : 0600;
    if (::fchmod(fd, mode) != 0)
        failure = systemError("fchmod", errno);
    if (oldFd >= 0)
        ::close(oldFd);
    const char *data = text.constData();
    qint64 left = text.size();
    while (left > 0 && failure.isEmpty()) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            failure = systemError("write", errno);
        else if (written == 0)
            failure = systemError("write", ENOSPC);
        data += written > 0 ? written : 0;
        left -= written > 0 ? written : 0;
    }
    if (failure.isEmpty() && ::fsync(fd) != 0)
        failure = systemError("fsync", errno);
    if (::close(fd) != 0 && failure.isEmpty())
        failure = systemError("close", errno);
    if (failure.isEmpty() &&
        ::renameat(m_directory.fd(), temporary.constData(), m_directory.fd(), stateFileName) != 0)
        failure = systemError("rename", errno);
    if (!failure.isEmpty()) {
        ::unlinkat(m_directory.fd(), temporary.constData(), 0);
        return failure;
    }
    *replaced = true;

    if (::fsync(m_directory.fd()) != 0)
        failure = systemError("fsync of the directory", errno);
    return failure;
}

QString StateFile::write(const CapabilityMap &next, const CapabilityMap &durable) const
{
    bool replaced = false;
    QString failure = writeDurably(next, &replaced);
    if (failure.isEmpty())
        return QString();
    // The new file is in place, but not known to be durable. The change is
    // refused, so the file must hold the state that stays in memory.
    if (replaced) {
        const QString undone = writeDurably(durable, &replaced);
        if (!undone.isEmpty())
            failure +=
                QStringLiteral("; writing back the previous state failed too: %1").arg(undone);
    }
    const QString message =
        QStringLiteral("cannot write the state file %1: %2").arg(m_path, failure);
    Log::error(message);
    return message;
}
