#include "registry.h"

#include "../common/registrynames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Creates a new file beside the state file, never reusing an existing one, so
// that a stale leftover or another writer's file is never written into.
int createTemporary(const QString &statePath, QByteArray *name, int *error)
{
    static std::mt19937 random(std::random_device{}());
    const QByteArray base = QFile::encodeName(statePath) + ".tmp-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = base + QByteArray::number(quint32(random()), 36);
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    const QByteArray lockPath = QFile::encodeName(m_stateDir + QStringLiteral("/lock"));
    // The lock is held, by the open descriptor, for the life of the process;
    // the kernel drops it however the process ends.
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lockFd < 0)
        return QStringLiteral("cannot create the lock file %1: %2")
            .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return QStringLiteral("another capability-registry uses the state directory %1")
                .arg(m_stateDir);
        return QStringLiteral("cannot lock %1: %2")
            .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(error)));
    }
    // A registry killed while writing leaves its temporary file; with the
    // lock held, no one else can be writing one now.
    const QStringList stale =
        QDir(m_stateDir)
            .entryList(QStringList(QFileInfo(m_statePath).fileName() + QStringLiteral(".tmp-*")),
                       QDir::Files);
    for (const QString &name : stale)
        QFile::remove(m_stateDir + QLatin1Char('/') + name);
    // Root may write where the permissions say no, so only creating a file
    // tells whether the first Set will find the directory writable.
    QByteArray probe;
    int error = 0;
    const int fd = createTemporary(m_statePath, &probe, &error);
    if (fd < 0)
        return QStringLiteral("cannot create a file in the state directory %1: %2")
            .arg(m_stateDir, QString::fromLocal8Bit(std::strerror(error)));
    ::close(fd);
    ::unlink(probe.constData());
    return QString();
}

Registry::LoadResult Registry::load()
{
    m_map.clear();
    m_size = 0;
    m_next.clear();
    m_nextSize = 0;
    QFile file(m_statePath);
    if (!file.exists())
        return StartedEmpty;
    // Every character of a key or name takes at most six bytes of JSON (an
    // escape), so a bigger file cannot hold a state within the limits; it is
    // not read at all.
    const qint64 largestFile = 6 * maxStateBytes + 64;
    if (file.size() > largestFile) {
        report(QStringLiteral("the state file %1 is %2 bytes, more than a registry within its "
                              "limits can take (%3 bytes); not starting. The file is left as it "
                              "is.")
                   .arg(m_statePath)
                   .arg(file.size())
                   .arg(largestFile));
        return Failed;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("cannot read the state file %1: %2")
                   .arg(m_statePath, file.errorString()));
        return Failed;
    }
    const QByteArray text = file.readAll();
    file.close();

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
    const QString base = m_statePath + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    // QFile::rename never replaces an existing file; a taken name just moves on.
    for (int n = 1; n < 1000; ++n) {
        if (!QFileInfo::exists(target) && QFile::rename(m_statePath, target)) {
            report(QStringLiteral("the state file %1 is damaged: %2. It was moved to %3; "
                                  "starting with an empty registry.")
                       .arg(m_statePath, why, target));
            return true;
        }
        target = base + QLatin1Char('.') + QString::number(n);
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
    const QByteArray text =
        convertQStringCapabilitymapToJson(QVariant::fromValue(map)).toUtf8() + '\n';
    QByteArray temporary;
    int error = 0;
    const int fd = createTemporary(m_statePath, &temporary, &error);
    if (fd < 0)
        return QStringLiteral("cannot create a temporary file beside it: %1")
            .arg(systemError("open", error));

    QString failure;
    // The new file replaces the old one with the permissions it had.
    struct stat old;
    if (::stat(QFile::encodeName(m_statePath).constData(), &old) == 0 &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        failure = systemError("fchmod", errno);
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
        ::rename(temporary.constData(), QFile::encodeName(m_statePath).constData()) != 0)
        failure = systemError("rename", errno);
    if (!failure.isEmpty()) {
        ::unlink(temporary.constData());
        return failure;
    }
    *replaced = true;

    const int directory =
        ::open(QFile::encodeName(m_stateDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return systemError("open of the directory", errno);
    if (::fsync(directory) != 0)
        failure = systemError("fsync of the directory", errno);
    ::close(directory);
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
bool Registry::refuseChange(qint64 bytes)
{
    if (!calledFromDBus())
        return false;
    qint64 &waiting = m_callerBytes[message().service()];
    if (waiting == 0 || waiting + bytes <= maxCallerBatchBytes) {
        waiting += bytes;
        return false;
    }
    sendErrorReply(QLatin1String(RegistryNames::busyError),
                   QStringLiteral("%1 bytes of this caller's changes are waiting to be saved; "
                                  "try again once they are acknowledged")
                       .arg(waiting));
    return true;
}

void Registry::releaseCall()
{
    if (m_release && calledFromDBus())
        m_release(message());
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
                       QStringLiteral("no capability is registered under \"%1\"").arg(key));
        return Capability();
    }
    if (refuseReply(entrySize(key, it.value()), maxQueuedSmallReplyBytes))
        return Capability();
    return it.value();
}

void Registry::Set(const QString &key, Capability capability)
{
    releaseCall();
    QString tooLarge;
    const qint64 keyBytes = utf8Size(key);
    const qint64 nameBytes = utf8Size(capability.getName());
    const auto old = m_next.constFind(key);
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
        sendErrorReply(QLatin1String(RegistryNames::tooLargeError),
                       QStringLiteral("cannot set \"%1\": %2").arg(shown(key), tooLarge));
        return;
    }
    if (refuseChange(keyBytes + nameBytes))
        return;

    m_next.insert(key, capability);
    m_nextSize = size;
    const Change change = {key, capability, false, QDBusMessage()};
    schedule(change, keyBytes + nameBytes);
}

void Registry::Remove(const QString &key)
{
    releaseCall();
    const auto it = m_next.constFind(key);
    if (it == m_next.constEnd()) {
        sendErrorReply(QLatin1String(RegistryNames::unknownKeyError),
                       QStringLiteral("no capability is registered under \"%1\"").arg(key));
        return;
    }
    if (refuseChange(utf8Size(key)))
        return;
    m_nextSize -= entrySize(key, it.value());
    m_next.remove(key);
    const Change change = {key, Capability(), true, QDBusMessage()};
    schedule(change, utf8Size(key));
}

// The caller's reply waits for the save that holds the change. The call is
// kept until then, reply or not, and so counts towards what libdbus reads
// ahead: that bounds how many changes can wait.
void Registry::schedule(const Change &change, qint64 bytes)
{
    m_changes.append(change);
    if (calledFromDBus()) {
        m_bus = connection();
        m_changes.last().call = message();
        if (message().isReplyRequired())
            setDelayedReply(true);
    }
    m_changeBytes += bytes;
    if (m_changeBytes >= maxBatchBytes)
        commit();
    else if (!m_commitTimer.isActive())
        m_commitTimer.start(0);
}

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
