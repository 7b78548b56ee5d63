// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "statefile.h"

#include "log.h"
#include "registrylimits.h"
#include "registrytexts.h"
#include "statedirectory.h"
#include "stateformat.h"

#include <QDateTime>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RegistryLimits;
using RegistryTexts::stateFileName;

namespace {

// What is wrong with a state file, in a sentence's middle.
QString damage(const StateFormat::Reading &reading)
{
    if (!reading.isState)
        return reading.unreadable.isEmpty() ? reading.notState : reading.unreadable;
    QStringList parts;
    const int entries = reading.state.map.size() + reading.badEntries;
    if (reading.badEntries > 0)
        parts << QStringLiteral("%1 of its %2 entries cannot be read (%3)")
                     .arg(reading.badEntries)
                     .arg(entries)
                     .arg(reading.firstBadEntry);
    if (!reading.unreadable.isEmpty())
        parts << reading.unreadable;
    return parts.join(QStringLiteral(", and "));
}

} // namespace

StateFile::StateFile(const StateDirectory &directory)
    : m_directory(directory),
      m_path(directory.path() + QLatin1Char('/') + QLatin1String(stateFileName))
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

    const StateFormat::Reading reading = StateFormat::read(text);
    text = QByteArray();
    // Well-formed but too big is no damage: it is left in place, not moved
    // aside, for whoever wrote it to decide.
    const CapabilityMap &map = reading.state.map;
    QString tooLarge;
    for (auto it = map.constBegin(); it != map.constEnd() && tooLarge.isEmpty(); ++it) {
        if (utf8Size(it.key()) > maxKeyBytes)
            tooLarge = QStringLiteral("the key \"%1\" is %2 bytes of UTF-8, more than the limit "
                                      "of %3")
                           .arg(Log::escaped(shown(it.key())))
                           .arg(utf8Size(it.key()))
                           .arg(maxKeyBytes);
        else if (utf8Size(it.value().getName()) > maxNameBytes)
            tooLarge = QStringLiteral("the name under \"%1\" is %2 bytes of UTF-8, more than the "
                                      "limit of %3")
                           .arg(Log::escaped(shown(it.key())))
                           .arg(utf8Size(it.value().getName()))
                           .arg(maxNameBytes);
    }
    if (tooLarge.isEmpty() && reading.state.bytes > maxStateBytes)
        tooLarge = QStringLiteral("its entries take more than the limit of %1 bytes for the "
                                  "whole registry")
                       .arg(maxStateBytes);
    if (!tooLarge.isEmpty()) {
        Log::error(QStringLiteral("the state file %1 holds more than the registry takes: %2. Not "
                                  "starting; the file is left as it is.")
                       .arg(m_path, tooLarge));
        return false;
    }
    if (reading.damaged() && !setAside(reading))
        return false;
    const qint64 fileBytes = StateFormat::fileBytes(reading.state);
    if (fileBytes > maxSavedStateFileBytes)
        Log::warning(QStringLiteral("the state file %1 takes %2 bytes, more than the %3 that the "
                                    "registry lets it take now (a control character in a key "
                                    "or name takes 6 bytes there); it is served, and a Set that "
                                    "would make it bigger is refused")
                         .arg(m_path)
                         .arg(fileBytes)
                         .arg(maxSavedStateFileBytes));
    *state = reading.state;
    return true;
}

// The damaged file is kept, byte for byte, under a name of its own, and the
// entries that could be read take its place, so that neither they nor the
// rest are lost: the new file is written and synced first, the old one is
// linked to its new name, never over another file, and only then replaced,
// so that a crash at any point leaves either file whole under state.json.
// Where no link can be made, it is renamed instead.
bool StateFile::setAside(const StateFormat::Reading &reading)
{
    const QString why = damage(reading);
    const bool keep = !reading.state.map.isEmpty();
    QByteArray temporary;
    if (keep) {
        const QString failure = writeTemporary(StateFormat::text(reading.state.map), &temporary);
        if (!failure.isEmpty()) {
            Log::error(QStringLiteral("the state file %1 is damaged (%2), and the entries that "
                                      "could be read cannot be saved apart from it: %3; not "
                                      "starting, so that nothing is lost.")
                           .arg(m_path, why, failure));
            return false;
        }
    }
    const int directory = m_directory.fd();
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QByteArray base = QByteArray(stateFileName) + ".damaged-" + stamp.toLatin1();
    QByteArray target = base;
    bool linked = false;
    bool renamed = false;
    int error = 0;
    for (int n = 1; n < 1000; ++n) {
        if (::linkat(directory, stateFileName, directory, target.constData(), 0) == 0) {
            linked = true;
            break;
        }
        if (errno != EEXIST && ::renameat2(directory, stateFileName, directory, target.constData(),
                                           RENAME_NOREPLACE) == 0) {
            renamed = true;
            break;
        }
        if (errno != EEXIST) {
            error = errno;
            break;
        }
        target = base + '.' + QByteArray::number(n);
    }
    QString failure = linked || renamed ? QString() : systemError("link", error ? error : EEXIST);
    if (failure.isEmpty() && keep &&
        ::renameat(directory, temporary.constData(), directory, stateFileName) != 0)
        failure = systemError("rename", errno);
    else if (failure.isEmpty() && linked && !keep && ::unlinkat(directory, stateFileName, 0) != 0)
        failure = systemError("unlink", errno);
    if (!failure.isEmpty()) {
        // Back as it was: the damaged file under state.json, and nothing else.
        if (linked)
            ::unlinkat(directory, target.constData(), 0);
        else if (renamed)
            ::renameat2(directory, target.constData(), directory, stateFileName, RENAME_NOREPLACE);
        if (keep)
            ::unlinkat(directory, temporary.constData(), 0);
        Log::error(QStringLiteral("the state file %1 is damaged (%2) and could not be moved aside "
                                  "(%3); not starting, so that it is not overwritten.")
                       .arg(m_path, why, failure));
        return false;
    }
    if (::fsync(directory) != 0)
        Log::warning(QStringLiteral("cannot sync the state directory %1 after moving the damaged "
                                    "state file aside: %2")
                         .arg(m_directory.path(), errorText(errno)));
    const QString aside = m_directory.path() + QLatin1Char('/') + QString::fromLatin1(target);
    const int kept = reading.state.map.size();
    Log::warning(keep ? QStringLiteral("the state file %1 is damaged: %2. It was moved to %3; "
                                       "serving the %4 that could be read, saved anew in %1.")
                            .arg(m_path, why, aside,
                                 kept == 1 ? QStringLiteral("1 entry")
                                           : QStringLiteral("%1 entries").arg(kept))
                      : QStringLiteral("the state file %1 is damaged: %2. It was moved to %3; "
                                       "starting with an empty registry.")
                            .arg(m_path, why, aside));
    return true;
}

// Writes @p text to a new file beside the state file, and syncs it; returns
// the failing call and its reason, or nothing and the file's name.
QString StateFile::writeTemporary(const QByteArray &text, QByteArray *temporary) const
{
    int error = 0;
    const int fd = m_directory.createTemporary(temporary, &error);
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
    if (!failure.isEmpty())
        ::unlinkat(m_directory.fd(), temporary->constData(), 0);
    return failure;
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
    QByteArray temporary;
    QString failure = writeTemporary(StateFormat::text(map), &temporary);
    if (!failure.isEmpty())
        return failure;
    if (::renameat(m_directory.fd(), temporary.constData(), m_directory.fd(), stateFileName) != 0) {
        failure = systemError("rename", errno);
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
