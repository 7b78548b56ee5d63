// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registry.h"

#include "../common/registrynames.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void report(const QString &text)
{
    std::fprintf(stderr, "capability-registry: %s\n", qPrintable(text));
    std::fflush(stderr);
}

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
                .arg(it.key());
    }
    return QString();
}

QString systemError(const char *call, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

// A key or name shown in a message: its start only, as it may be megabytes long.
QString shown(const QString &text)
{
    return text.size() <= 40 ? text : text.left(40) + QStringLiteral("...");
}

const char stateFileName[] = "state.json";
const char temporaryPrefix[] = "state.json.tmp-";

QString octal(mode_t mode)
{
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

// Creates a new file in the state directory, never reusing an existing one,
// so that a stale leftover, another writer's file or a planted link is never
// written through. No one but the owner may read it, whatever the umask.
int createTemporary(int directory, QByteArray *name, int *error)
{
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryPrefix + QByteArray::number(quint32(random()), 36);
        const int fd = ::openat(directory, name->constData(),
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

} // namespace

Registry::Registry(const QString &stateDir, QObject *parent)
    : QObject(parent), m_stateDir(stateDir), m_statePath(stateDir + QStringLiteral("/state.json"))
{
    // A zero timer fires once the calls already delivered to this thread are
    // handled, so all the changes that came in during a save go into the next.
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(0);
    connect(&m_commitTimer, SIGNAL(timeout()), this, SLOT(commit()));
}

Registry::~Registry()
{
    if (m_saver.joinable())
        m_saver.join();
}

qint64 Registry::utf8Size(const QString &text)
{
    qint64 size = 0;
    const int length = text.size();
    const QChar *data = text.constData();
    // Keys and names are mostly ASCII, and a flood of 64 KiB names is
    // measured several times a call: that case is told four code units at
    // a time.
    quint64 bits = 0;
    int at = 0;
    for (; at + 4 <= length; at += 4) {
        quint64 four;
        std::memcpy(&four, data + at, sizeof four);
        bits |= four;
    }
    for (; at < length; ++at)
        bits |= data[at].unicode();
    if ((bits & Q_UINT64_C(0xff80ff80ff80ff80)) == 0)
        return length;
    for (int i = 0; i < length; ++i) {
        const ushort unit = data[i].unicode();
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < length &&
                   QChar::isLowSurrogate(data[i + 1].unicode())) {
            size += 4;
            ++i;
        } else {
            // A lone surrogate goes out as a replacement character: 3 bytes too.
            size += 3;
        }
    }
    return size;
}

qint64 Registry::entrySize(const QString &key, const Capability &capability)
{
    return utf8Size(key) + utf8Size(capability.getName()) + entryOverheadBytes;
}

QString Registry::claimDirectory()
{
    const QByteArray path = QFile::encodeName(m_stateDir);
    m_dirFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        return QStringLiteral("cannot open the state directory %1: %2")
            .arg(m_stateDir, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat directory;
    if (::fstat(m_dirFd, &directory) != 0)
        return QStringLiteral("cannot examine the state directory %1: %2")
            .arg(m_stateDir, QString::fromLocal8Bit(std::strerror(errno)));
    // Whoever else may write here could plant links, swap the state file or
    // hold its lock; like sshd's StrictModes, such a directory is not used
    // rather than half trusted.
    const uid_t uid = ::geteuid();
    if (directory.st_uid != uid)
        return QStringLiteral("the state directory %1 belongs to uid %2, not to uid %3 that runs "
                              "the registry; not using it")
            .arg(m_stateDir)
            .arg(directory.st_uid)
            .arg(uid);
    if (directory.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("the state directory %1 may be written by its group or by others "
                              "(mode %2); not using it. Make it 0700: chmod 0700 %1")
            .arg(m_stateDir, octal(directory.st_mode));
    // Older registries left the directory open to all: anyone could read the
    // state, or lock the directory to stop the registry from starting.
    if (directory.st_mode & 077) {
        if (::fchmod(m_dirFd, directory.st_mode & 07700) == 0)
            report(
                QStringLiteral("the state directory %1 was open to group or others (mode %2); "
                               "it is now %3")
                    .arg(m_stateDir, octal(directory.st_mode), octal(directory.st_mode & 07700)));
        else if (errno != EROFS)
            return QStringLiteral("the state directory %1 is open to group or others (mode %2) "
                                  "and cannot be closed to them: %3")
                .arg(m_stateDir, octal(directory.st_mode),
                     QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The lock is on the directory itself, held by the open descriptor for
    // the life of the process; the kernel drops it however the process ends.
    // A file of its own could be replaced, or be a link; the directory that
    // every file is reached through cannot.
    if (::flock(m_dirFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return QStringLiteral("another capability-registry uses the state directory %1")
                .arg(m_stateDir);
        return QStringLiteral("cannot lock the state directory %1: %2")
            .arg(m_stateDir, QString::fromLocal8Bit(std::strerror(error)));
    }
    m_dirDevice = directory.st_dev;
    m_dirInode = directory.st_ino;
    // A registry killed while writing leaves its temporary file; with the
    // lock held, no one else can be writing one now.
    const int listFd = ::dup(m_dirFd);
    if (DIR *list = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        QList<QByteArray> stale;
        while (const dirent *entry = ::readdir(list)) {
            if (std::strncmp(entry->d_name, temporaryPrefix, sizeof temporaryPrefix - 1) == 0)
                stale.append(QByteArray(entry->d_name));
        }
        ::closedir(list);
        for (const QByteArray &name : stale)
            ::unlinkat(m_dirFd, name.constData(), 0);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    // Root may write where the permissions say no, so only creating a file
    // tells whether the first Set will find the directory writable.
    QByteArray probe;
    int error = 0;
    const int fd = createTemporary(m_dirFd, &probe, &error);
    if (fd < 0)
        return QStringLiteral("cannot create a file in the state directory %1: %2")
            .arg(m_stateDir, QString::fromLocal8Bit(std::strerror(error)));
    ::close(fd);
    ::unlinkat(m_dirFd, probe.constData(), 0);
    return QString();
}

// Every file is reached through the directory opened at the start, so writes
// can only land there. Once that directory is no longer the one at its path,
// no one would find them: a change is refused rather than lost, and a second
// registry on the new directory cannot be overwritten by this one.
QString Registry::directoryReplaced() const
{
    struct stat now;
    if (::stat(QFile::encodeName(m_stateDir).constData(), &now) != 0)
        return QStringLiteral("the state directory %1 was removed while the registry ran (%2); "
                              "restart the registry")
            .arg(m_stateDir, QString::fromLocal8Bit(std::strerror(errno)));
    if (now.st_dev != m_dirDevice || now.st_ino != m_dirInode)
        return QStringLiteral("the state directory %1 was replaced by another directory while "
                              "the registry ran; restart the registry")
            .arg(m_stateDir);
    return QString();
}

Registry::LoadResult Registry::load()
{
    m_map.clear();
    m_size = 0;
    m_next.clear();
    m_nextSize = 0;
    // A link is not followed, even one that the owner made: it could lead a
    // root registry to any file. O_NONBLOCK keeps a FIFO from stalling the
    // start until it is refused below.
    const int fd = ::openat(m_dirFd, stateFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return StartedEmpty;
    if (fd < 0) {
        const int error = errno;
        report(error == ELOOP ? QStringLiteral("the state file %1 is a symbolic link, which the "
                                               "registry does not follow; not starting. Put the "
                                               "file itself in its place.")
                                    .arg(m_statePath)
                              : QStringLiteral("cannot read the state file %1: %2")
                                    .arg(m_statePath, systemError("open", error)));
        return Failed;
    }
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        report(QStringLiteral("the state file %1 is not a regular file; not starting.")
                   .arg(m_statePath));
        ::close(fd);
        return Failed;
    }
    // Every character of a key or name takes at most six bytes of JSON (an
    // escape), so a bigger file cannot hold a state within the limits; it is
    // not read at all.
    const qint64 largestFile = 6 * maxStateBytes + 64;
    if (file.st_size > largestFile) {
        report(QStringLiteral("the state file %1 is %2 bytes, more than a registry within its "
                              "limits can take (%3 bytes); not starting. The file is left as it "
                              "is.")
                   .arg(m_statePath)
                   .arg(qint64(file.st_size))
                   .arg(largestFile));
        ::close(fd);
        return Failed;
    }
    QByteArray text;
    text.reserve(int(file.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            report(QStringLiteral("cannot read the state file %1: %2")
                       .arg(m_statePath, systemError("read", errno)));
            ::close(fd);
            return Failed;
        }
        if (got == 0)
            break;
        if (text.size() + got > largestFile) {
            report(QStringLiteral("the state file %1 grew beyond %2 bytes while it was read; "
                                  "not starting. The file is left as it is.")
                       .arg(m_statePath)
                       .arg(largestFile));
            ::close(fd);
            return Failed;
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
        return moveAside(problem) ? StartedEmpty : Failed;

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
                           .arg(shown(it.key()))
                           .arg(utf8Size(it.key()))
                           .arg(maxKeyBytes);
        else if (utf8Size(capability.getName()) > maxNameBytes)
            tooLarge = QStringLiteral("the name under \"%1\" is %2 bytes of UTF-8, more than the "
                                      "limit of %3")
                           .arg(shown(it.key()))
                           .arg(utf8Size(capability.getName()))
                           .arg(maxNameBytes);
        size += entrySize(it.key(), capability);
        if (tooLarge.isEmpty() && size > maxStateBytes)
            tooLarge = QStringLiteral("its entries take more than the limit of %1 bytes for the "
                                      "whole registry")
                           .arg(maxStateBytes);
        if (!tooLarge.isEmpty()) {
            report(QStringLiteral("the state file %1 holds more than the registry takes: %2. Not "
                                  "starting; the file is left as it is.")
                       .arg(m_statePath, tooLarge));
            return Failed;
        }
        map.insert(it.key(), capability);
    }
    m_map.swap(map);
    m_size = size;
    m_next = m_map;
    m_nextSize = m_size;
    return Loaded;
}

bool Registry::moveAside(const QString &why)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QByteArray base = QByteArray(stateFileName) + ".damaged-" + stamp.toLatin1();
    QByteArray target = base;
    // Never over an existing file: a taken name just moves on.
    for (int n = 1; n < 1000; ++n) {
        int moved =
            ::renameat2(m_dirFd, stateFileName, m_dirFd, target.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: a link cannot replace either.
            moved = ::linkat(m_dirFd, stateFileName, m_dirFd, target.constData(), 0);
            if (moved == 0)
                ::unlinkat(m_dirFd, stateFileName, 0);
        }
        if (moved == 0) {
            report(QStringLiteral("the state file %1 is damaged: %2. It was moved to %3; "
                                  "starting with an empty registry.")
                       .arg(m_statePath, why,
                            m_stateDir + QLatin1Char('/') + QString::fromLatin1(target)));
            return true;
        }
        if (errno != EEXIST)
            break;
        target = base + '.' + QByteArray::number(n);
    }
    report(QStringLiteral("the state file %1 is damaged (%2) and could not be moved aside; "
                          "not starting, so that it is not overwritten.")
               .arg(m_statePath, why));
    return false;
}

// Plain POSIX calls, each checked: a buffered writer can report success for
// data that never reached the disk, and a full disk must refuse the change.
// Returns the failing call and its reason, or nothing once the new state is
// durable: the file's data synced before it replaces the old file, and the
// directory synced after, so that a power cut cannot bring the old one back.
QString Registry::writeState(const CapabilityMap &map, bool *replaced)
{
    *replaced = false;
    const QString replacedDirectory = directoryReplaced();
    if (!replacedDirectory.isEmpty())
        return replacedDirectory;
    const QByteArray text =
        convertQStringCapabilitymapToJson(QVariant::fromValue(map)).toUtf8() + '\n';
    QByteArray temporary;
    int error = 0;
    const int fd = createTemporary(m_dirFd, &temporary, &error);
    if (fd < 0)
        return QStringLiteral("cannot create a temporary file beside it: %1")
            .arg(systemError("open", error));

    QString failure;
    // The new file keeps the permissions that the old one had, taken from
    // the file itself, never through a link, and never setuid, setgid or
    // sticky. O_PATH opens nothing that could act on being opened.
    const int oldFd = ::openat(m_dirFd, stateFileName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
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
        ::renameat(m_dirFd, temporary.constData(), m_dirFd, stateFileName) != 0)
        failure = systemError("rename", errno);
    if (!failure.isEmpty()) {
        ::unlinkat(m_dirFd, temporary.constData(), 0);
        return failure;
    }
    *replaced = true;

    if (::fsync(m_dirFd) != 0)
        failure = systemError("fsync of the directory", errno);
    return failure;
}

QString Registry::save(const CapabilityMap &map)
{
    bool replaced = false;
    QString failure = writeState(map, &replaced);
    if (failure.isEmpty())
        return QString();
    // The new file is in place, but not known to be durable. The change is
    // refused, so the file must hold the state that stays in memory.
    if (replaced) {
        const QString undone = writeState(m_map, &replaced);
        if (!undone.isEmpty())
            failure +=
                QStringLiteral("; writing back the previous state failed too: %1").arg(undone);
    }
    const QString message =
        QStringLiteral("cannot write the state file %1: %2").arg(m_statePath, failure);
    report(message);
    return message;
}

// Replies wait in the connection until the bus reads them, and a peer that
// asks and never reads would have them pile up: while the queue is over its
// bound, a reply is replaced by a short error.
bool Registry::refuseReply(qint64 replyBytes, qint64 bound)
{
    if (!m_outgoingBytes || !calledFromDBus() || !message().isReplyRequired())
        return false;
    const qint64 queued = m_outgoingBytes();
    if (queued + replyBytes <= bound)
        return false;
    sendErrorReply(
        QLatin1String(RegistryNames::busyError),
        QStringLiteral("%1 bytes of replies are waiting for the bus; try again later").arg(queued));
    return true;
}

// A caller that sends changes faster than the file can be written would fill
// the next save alone, and keep every other caller's calls queued behind its
// own on the bus: what it may have waiting is bounded, and beyond that its
// changes are refused at once, which keeps the registry reading.
bool Registry::refuseChange(const Change &change, qint64 bytes)
{
    if (change.call.type() == QDBusMessage::InvalidMessage)
        return false;
    qint64 &waiting = m_callerBytes[change.call.service()];
    if (waiting == 0 || waiting + bytes <= maxCallerBatchBytes) {
        waiting += bytes;
        return false;
    }
    refuse(change, QLatin1String(RegistryNames::busyError),
           QStringLiteral("%1 bytes of this caller's changes are waiting to be saved; try again "
                          "once they are acknowledged")
               .arg(waiting));
    return true;
}

void Registry::releaseCall()
{
    if (m_release && calledFromDBus())
        m_release(message());
}

void Registry::setWriters(bool hasWritersGroup, gid_t writersGroup, const QString &writersGroupName)
{
    m_hasWritersGroup = hasWritersGroup;
    m_writersGroup = writersGroup;
    m_writersGroupName = writersGroupName;
}

bool Registry::watchCallers(QDBusConnection bus)
{
    return bus.connect(QStringLiteral("org.freedesktop.DBus"),
                       QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                       this, SLOT(nameOwnerChanged(QString, QString, QString)));
}

void Registry::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (newOwner.isEmpty())
        m_callers.remove(name);
}

// The caller's uid and groups as the bus daemon took them from the socket
// when the caller connected. A PID could belong to another process by the
// time it is looked up; a unique name is never given out twice.
//
// The question is asked without waiting for the answer: the answer comes in
// on the same connection as the calls, behind every call that a flood put
// there first, and the registry has to go on reading and answering those to
// get to it. Waiting for it would stop the registry for everyone, and libdbus
// would stop reading while the calls it handed out pass its cap, so the
// answer might never be read before the wait gave up.
void Registry::lookUp(const QString &sender)
{
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    query << sender;
    // The bound keeps a stuck bus daemon from holding the caller's changes,
    // and the calls that carry them, for long; a flood in front of the answer
    // is worked through well within it.
    QDBusPendingCallWatcher *watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(query, credentialsTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                credentialsArrived(sender, finished->reply());
            });
}

void Registry::credentialsArrived(const QString &sender, const QDBusMessage &reply)
{
    const Lookup lookup = m_lookups.take(sender);
    m_lookupBytes -= lookup.bytes;
    Caller caller{uid_t(-1), QList<uint>()};
    QString error;
    const QVariantMap credentials =
        reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? qdbus_cast<QVariantMap>(reply.arguments().first())
            : QVariantMap();
    const QVariant uid = credentials.value(QStringLiteral("UnixUserID"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = reply.errorMessage().isEmpty() ? QStringLiteral("no answer from the bus")
                                               : reply.errorMessage();
    } else if (!uid.isValid()) {
        error = QStringLiteral("the bus does not know the caller's uid");
    } else {
        caller.uid = uid_t(uid.toUInt());
        // Without the groups, membership cannot be shown: the caller counts
        // as a member of none.
        caller.groups = qdbus_cast<QList<uint>>(credentials.value(QStringLiteral("UnixGroupIDs")));
        m_callers.insert(sender, caller);
    }
    // In the order in which they came; each is checked against the state as
    // it is now, not as it was when the call arrived.
    for (const Change &change : lookup.changes) {
        if (error.isEmpty())
            decide(change, caller);
        else
            refuse(change, QDBusError::errorString(QDBusError::AccessDenied),
                   QStringLiteral("the caller's credentials are unknown, so it may not change "
                                  "the registry: %1")
                       .arg(error.simplified()));
    }
}

// A Set or Remove as it comes in: its reply, whatever it is, goes out later,
// once the caller is known, and for a change once the save that holds it is
// durable.
void Registry::receive(Change change)
{
    const qint64 bytes = change.keyBytes + change.nameBytes;
    if (!calledFromDBus()) {
        apply(change);
        return;
    }
    m_bus = connection();
    change.call = message();
    if (message().isReplyRequired())
        setDelayedReply(true);
    const QString sender = message().service();
    const auto waiting = m_lookups.find(sender);
    if (waiting == m_lookups.end()) {
        const auto known = m_callers.constFind(sender);
        if (known != m_callers.constEnd()) {
            decide(change, known.value());
            return;
        }
    }
    // Until the caller is known, its changes wait, and with them the calls
    // that count against what libdbus reads ahead. So what one caller, and
    // all callers together, may have waiting is bounded; were it not, calls
    // waiting for answers that only reading can bring would stop the reading.
    const qint64 callerBytes = waiting == m_lookups.end() ? 0 : waiting->bytes;
    if ((callerBytes > 0 && callerBytes + bytes > maxCallerBatchBytes) ||
        (m_lookupBytes > 0 && m_lookupBytes + bytes > maxLookupBytes)) {
        refuse(change, QLatin1String(RegistryNames::busyError),
               QStringLiteral("%1 bytes of changes are waiting until the bus says who sent "
                              "them; try again later")
                   .arg(m_lookupBytes));
        return;
    }
    Lookup &lookup = m_lookups[sender];
    lookup.changes.append(change);
    lookup.bytes += bytes;
    m_lookupBytes += bytes;
    if (lookup.changes.size() == 1)
        lookUp(sender);
}

void Registry::decide(const Change &change, const Caller &caller)
{
    const uid_t own = ::geteuid();
    if (caller.uid == 0 || caller.uid == own ||
        (m_hasWritersGroup && caller.groups.contains(uint(m_writersGroup)))) {
        apply(change);
        return;
    }
    refuse(change, QDBusError::errorString(QDBusError::AccessDenied),
           QStringLiteral("uid %1 may not change the registry: only root, uid %2%3 may")
               .arg(caller.uid)
               .arg(own)
               .arg(m_hasWritersGroup ? QStringLiteral(" and the group %1").arg(m_writersGroupName)
                                      : QString()));
}

void Registry::refuse(const Change &change, const QString &error, const QString &text)
{
    if (change.call.isReplyRequired())
        m_bus.send(change.call.createErrorReply(error, text));
    if (m_release)
        m_release(change.call);
}

CapabilityMap Registry::GetAll()
{
    releaseCall();
    if (refuseReply(m_size, maxQueuedReplyBytes))
        return CapabilityMap();
    return m_map;
}

Capability Registry::Get(const QString &key)
{
    releaseCall();
    const auto it = m_map.constFind(key);
    if (it == m_map.constEnd()) {
        sendErrorReply(QLatin1String(RegistryNames::unknownKeyError),
                       QStringLiteral("no capability is registered under \"%1\"").arg(shown(key)));
        return Capability();
    }
    if (refuseReply(entrySize(key, it.value()), maxQueuedSmallReplyBytes))
        return Capability();
    return it.value();
}

void Registry::Set(const QString &key, Capability capability)
{
    releaseCall();
    receive(
        {key, capability, false, QDBusMessage(), utf8Size(key), utf8Size(capability.getName())});
}

void Registry::Remove(const QString &key)
{
    releaseCall();
    receive({key, Capability(), true, QDBusMessage(), utf8Size(key), 0});
}

// Checked against the state that the changes before it make, which the next
// save writes.
void Registry::apply(const Change &change)
{
    const QString &key = change.key;
    const qint64 keyBytes = change.keyBytes;
    const auto old = m_next.constFind(key);
    if (change.removed) {
        if (old == m_next.constEnd()) {
            refuse(change, QLatin1String(RegistryNames::unknownKeyError),
                   QStringLiteral("no capability is registered under \"%1\"").arg(shown(key)));
            return;
        }
        if (refuseChange(change, keyBytes))
            return;
        m_nextSize -= entrySize(key, old.value());
        m_next.remove(key);
        schedule(change, keyBytes);
        return;
    }
    QString tooLarge;
    const qint64 nameBytes = change.nameBytes;
    const qint64 size = m_nextSize + keyBytes + nameBytes + entryOverheadBytes -
                        (old == m_next.constEnd() ? 0 : entrySize(key, old.value()));
    if (keyBytes > maxKeyBytes)
        tooLarge = QStringLiteral("the key is %1 bytes of UTF-8; the limit is %2 bytes")
                       .arg(keyBytes)
                       .arg(maxKeyBytes);
    else if (nameBytes > maxNameBytes)
        tooLarge = QStringLiteral("the name is %1 bytes of UTF-8; the limit is %2 bytes")
                       .arg(nameBytes)
                       .arg(maxNameBytes);
    else if (size > maxStateBytes)
        tooLarge = QStringLiteral("the registry would hold %1 bytes; the limit is %2 bytes (keys "
                                  "and names in UTF-8, and %3 bytes for each entry)")
                       .arg(size)
                       .arg(maxStateBytes)
                       .arg(entryOverheadBytes);
    if (!tooLarge.isEmpty()) {
        refuse(change, QLatin1String(RegistryNames::tooLargeError),
               QStringLiteral("cannot set \"%1\": %2").arg(shown(key), tooLarge));
        return;
    }
    if (refuseChange(change, keyBytes + nameBytes))
        return;
    m_next.insert(key, change.capability);
    m_nextSize = size;
    schedule(change, keyBytes + nameBytes);
}

// The caller's reply waits for the save that holds the change. The call is
// kept until then, reply or not, and so counts towards what libdbus reads
// ahead: that bounds how many changes can wait.
void Registry::schedule(const Change &change, qint64 bytes)
{
    m_changes.append(change);
    m_changeBytes += bytes;
    if (m_changeBytes >= maxBatchBytes)
        commit();
    else if (!m_commitTimer.isActive())
        m_commitTimer.start(0);
}

// Changes whose callers the bus has not yet vouched for are not saved: no
// answer can come in any more.
void Registry::finish()
{
    if (m_saving) {
        m_saver.join();
        saved();
    }
    saveChanges(false);
}

void Registry::commit()
{
    saveChanges(true);
}

// The save runs in a thread of its own, and the changes that arrive meanwhile
// wait for the next. writeState() and save() read only the state directory's
// paths and m_map, which changes only in saved(), once the save is done.
void Registry::saveChanges(bool inBackground)
{
    m_commitTimer.stop();
    if (m_changes.isEmpty() || m_saving)
        return;
    // Every change sends a signal with it; while the bus has not taken the
    // earlier ones, the changes wait, and so do the calls behind them.
    if (inBackground && m_outgoingBytes && m_outgoingBytes() > maxQueuedSignalBytes) {
        m_commitTimer.start(5);
        return;
    }
    m_savingChanges.swap(m_changes);
    m_changes.clear();
    m_changeBytes = 0;
    m_callerBytes.clear();
    m_savingMap = m_next;
    m_savingSize = m_nextSize;
    m_saving = true;
    if (m_saver.joinable())
        m_saver.join();
    if (!inBackground) {
        m_savingFailure = save(m_savingMap);
        saved();
        return;
    }
    const CapabilityMap map = m_savingMap;
    m_saver = std::thread([this, map] {
        m_savingFailure = save(map);
        QMetaObject::invokeMethod(this, "saved", Qt::QueuedConnection);
    });
}

void Registry::saved()
{
    if (!m_saving)
        return;
    m_saving = false;
    QVector<Change> changes;
    changes.swap(m_savingChanges);
    const CapabilityMap map = m_savingMap;
    m_savingMap = CapabilityMap();
    if (!m_savingFailure.isEmpty()) {
        // The changes that came in meanwhile were checked against a state
        // that never reached the disk: they are refused with the same reason.
        changes += m_changes;
        m_changes.clear();
        m_changeBytes = 0;
        m_callerBytes.clear();
        m_next = m_map;
        m_nextSize = m_size;
        for (const Change &change : changes) {
            if (change.call.isReplyRequired())
                m_bus.send(change.call.createErrorReply(
                    QLatin1String(RegistryNames::writeFailedError), m_savingFailure));
            if (m_release)
                m_release(change.call);
        }
        return;
    }
    m_map = map;
    m_size = m_savingSize;
    for (const Change &change : changes) {
        if (change.removed)
            emit Removed(change.key);
        else
            emit Changed(change.key, change.capability);
        if (change.call.isReplyRequired())
            m_bus.send(change.call.createReply());
        if (m_release)
            m_release(change.call);
    }
    if (!m_changes.isEmpty())
        m_commitTimer.start(0);
}
