// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "statedirectory.h"

#include "log.h"
#include "registrytexts.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Beside the state file, with its name first.
const QByteArray temporaryPrefix = QByteArray(RegistryTexts::stateFileName) + ".tmp-";

QString octal(mode_t mode)
{
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

} // namespace

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString systemError(const char *call, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), errorText(error));
}

StateDirectory::~StateDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString StateDirectory::claim()
{
    const QByteArray path = QFile::encodeName(m_path);
    m_fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return QStringLiteral("cannot open the state directory %1: %2")
            .arg(m_path, errorText(errno));
    struct stat directory;
    if (::fstat(m_fd, &directory) != 0)
        return QStringLiteral("cannot examine the state directory %1: %2")
            .arg(m_path, errorText(errno));
    // Whoever else may write here could plant links, swap the state file or
    // hold its lock; like sshd's StrictModes, such a directory is not used
    // rather than half trusted.
    const uid_t uid = ::geteuid();
    if (directory.st_uid != uid)
        return QStringLiteral("the state directory %1 belongs to uid %2, not to uid %3 that runs "
                              "the registry; not using it")
            .arg(m_path)
            .arg(directory.st_uid)
            .arg(uid);
    if (directory.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("the state directory %1 may be written by its group or by others "
                              "(mode %2); not using it. Make it 0700: chmod 0700 %1")
            .arg(m_path, octal(directory.st_mode));
    // Older registries left the directory open to all: anyone could read the
    // state, or lock the directory to stop the registry from starting.
    if (directory.st_mode & 077) {
        if (::fchmod(m_fd, directory.st_mode & 07700) == 0)
            Log::notice(
                QStringLiteral("the state directory %1 was open to group or others (mode %2); "
                               "it is now %3")
                    .arg(m_path, octal(directory.st_mode), octal(directory.st_mode & 07700)));
        else if (errno != EROFS)
            return QStringLiteral("the state directory %1 is open to group or others (mode %2) "
                                  "and cannot be closed to them: %3")
                .arg(m_path, octal(directory.st_mode), errorText(errno));
    }
    // The lock is on the directory itself, held by the open descriptor for
    // the life of the process; the kernel drops it however the process ends.
    // A file of its own could be replaced, or be a link; the directory that
    // every file is reached through cannot.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return QStringLiteral("another capability-registry uses the state directory %1")
                .arg(m_path);
        return QStringLiteral("cannot lock the state directory %1: %2")
            .arg(m_path, errorText(error));
    }
    m_device = directory.st_dev;
    m_inode = directory.st_ino;
    // A registry killed while writing leaves its temporary file; with the
    // lock held, no one else can be writing one now.
    const int listFd = ::dup(m_fd);
    if (DIR *list = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        QList<QByteArray> stale;
        while (const dirent *entry = ::readdir(list)) {
            if (std::strncmp(entry->d_name, temporaryPrefix.constData(),
                             size_t(temporaryPrefix.size())) == 0)
                stale.append(QByteArray(entry->d_name));
        }
        ::closedir(list);
        for (const QByteArray &name : stale)
            ::unlinkat(m_fd, name.constData(), 0);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    // Root may write where the permissions say no, so only creating a file
    // tells whether the first Set will find the directory writable.
    QByteArray probe;
    int error = 0;
    const int fd = createTemporary(&probe, &error);
    if (fd < 0)
        return QStringLiteral("cannot create a file in the state directory %1: %2")
            .arg(m_path, errorText(error));
    ::close(fd);
    ::unlinkat(m_fd, probe.constData(), 0);
    return QString();
}

// Every file is reached through the directory opened at the start, so writes
// can only land there. Once that directory is no longer the one at its path,
// no one would find them: a change is refused rather than lost, and a second
// registry on the new directory cannot be overwritten by this one.
QString StateDirectory::replaced() const
{
    struct stat now;
    if (::stat(QFile::encodeName(m_path).constData(), &now) != 0)
        return QStringLiteral("the state directory %1 was removed while the registry ran (%2); "
                              "restart the registry")
            .arg(m_path, errorText(errno));
    if (now.st_dev != m_device || now.st_ino != m_inode)
        return QStringLiteral("the state directory %1 was replaced by another directory while "
                              "the registry ran; restart the registry")
            .arg(m_path);
    return QString();
}

int StateDirectory::createTemporary(QByteArray *name, int *error) const
{
    // One generator for the saver thread and the start, which never run at
    // the same time.
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryPrefix + QByteArray::number(quint32(random()), 36);
        const int fd = ::openat(m_fd, name->constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}
