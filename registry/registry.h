// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_H
#define CAPABILITY_REGISTRY_H

#include <capability.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <thread>

#include <sys/types.h>

typedef QMap<QString, Capability> CapabilityMap;

/**
 * The registry object exported at /registry. The generated adaptor calls the
 * four methods below and relays Changed and Removed.
 *
 * Every change is on disk before it is acknowledged: written, synced, renamed
 * over the state file, and the directory synced. The changes that arrive
 * while a save runs are saved together in the next one, and each is
 * acknowledged, and its signal sent, once that save is durable; until then
 * Get and GetAll return the saved state. A change whose file cannot be
 * written is refused with org.example.CapabilityRegistry.Error.WriteFailed
 * and leaves the registry and its file as they were. A change beyond the
 * limits below is refused with org.example.CapabilityRegistry.Error.TooLarge.
 * While more than maxQueuedReplyBytes of replies wait for the bus, Get and
 * GetAll are refused with org.example.CapabilityRegistry.Error.Busy.
 *
 * Set and Remove are for root, the registry's own uid and the members of the
 * writers group, as the bus reports the caller's credentials; anyone else is
 * refused with org.freedesktop.DBus.Error.AccessDenied. The registry asks
 * the bus for a caller's credentials the first time the caller changes
 * something, and goes on serving meanwhile; the caller's changes wait for the
 * answer and are then checked in the order in which they came. Reads are
 * open.
 */
class Registry : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    /// The longest key, in bytes of UTF-8.
    static constexpr qint64 maxKeyBytes = 4096;
    /// The longest name, in bytes of UTF-8.
    static constexpr qint64 maxNameBytes = 65536;
    /// What one entry costs towards maxStateBytes beyond its key and name:
    /// more than the most that D-Bus adds to an a{s(si)} entry (lengths,
    /// terminating NULs, alignment and the state).
    static constexpr qint64 entryOverheadBytes = 32;
    /**
     * The most the whole registry may hold: the sum over its entries of key
     * and name in UTF-8 plus entryOverheadBytes. A GetAll reply is then at
     * most this much and a header, well inside D-Bus's 64 MiB array and
     * 128 MiB message, and inside the 32 MiB message a bus allows when its
     * configuration says nothing else.
     */
    static constexpr qint64 maxStateBytes = 16 * 1024 * 1024;
    /**
     * The most that replies already sent and not yet taken by the bus, plus
     * the reply about to be sent, may hold; beyond it Get and GetAll are
     * refused with a short error. Room for two full GetAll replies.
     */
    static constexpr qint64 maxQueuedReplyBytes = 2 * maxStateBytes + 1024 * 1024;
    /// The same bound for the reply to a Get: higher, so that while GetAll
    /// is refused, a Get is still answered.
    static constexpr qint64 maxQueuedSmallReplyBytes = 4 * maxStateBytes;
    /// The most that one caller's changes waiting for the next save may carry
    /// in keys and names; beyond it, its further changes are refused with
    /// org.example.CapabilityRegistry.Error.Busy until that save is done.
    static constexpr qint64 maxCallerBatchBytes = 1024 * 1024;
    /// The most that the changes waiting for one save may carry in keys and
    /// names; a change beyond it starts the save at once.
    static constexpr qint64 maxBatchBytes = 8 * 1024 * 1024;
    /// A save waits while more than this much that was sent, signals above
    /// all, is still waiting for the bus.
    static constexpr qint64 maxQueuedSignalBytes = 4 * 1024 * 1024;
    /// The most that the changes of all callers whose credentials the bus
    /// has not yet reported may carry in keys and names; beyond it, and
    /// beyond maxCallerBatchBytes for one caller, further changes from
    /// callers not yet known are refused with
    /// org.example.CapabilityRegistry.Error.Busy.
    static constexpr qint64 maxLookupBytes = 4 * 1024 * 1024;
    /// How long the bus may take to report a caller's credentials, in ms;
    /// after that the caller's changes are refused with
    /// org.freedesktop.DBus.Error.AccessDenied.
    static constexpr int credentialsTimeoutMs = 10000;

    /// @p stateDir holds the state file, state.json; see load().
    explicit Registry(const QString &stateDir, QObject *parent = nullptr);
    ~Registry() override;

    /// The path of the state file.
    QString statePath() const { return m_statePath; }

    /**
     * Takes the state directory for this process. It must belong to this
     * process's uid and be writable by no one else; access by group or others
     * is taken away. The directory itself is then locked against any other
     * registry and kept open, and every file is reached through it, so that a
     * directory moved or replaced underneath is noticed rather than written
     * to. Finally a file must be creatable in it. On failure returns the
     * reason; the caller should not serve.
     */
    QString claimDirectory();

    /**
     * Who may Set and Remove besides root and this process's uid: the members
     * of the group @p writersGroup (whose name is @p writersGroupName), or no
     * one else when @p hasWritersGroup is false.
     */
    void setWriters(bool hasWritersGroup, gid_t writersGroup, const QString &writersGroupName);

    /**
     * Forgets the credentials of callers that left @p bus; they are cached by
     * unique name, which a bus never gives out twice.
     */
    bool watchCallers(QDBusConnection bus);

    enum LoadResult { Loaded, StartedEmpty, Failed };
    /**
     * Reads the state file. A missing file is an empty registry. A damaged
     * file is renamed to "<file>.damaged-<time>" (never over an existing
     * file), reported on stderr, and the registry starts empty. Failed means
     * the file could not be read or moved aside, or holds more than the
     * limits allow (it is then left as it is); the caller should not serve.
     */
    LoadResult load();

    int count() const { return m_map.size(); }

    /// Whether changes are waiting for a save or being saved, their calls
    /// held until then.
    bool hasWaitingChanges() const
    {
        return m_saving || !m_changes.isEmpty() || !m_lookups.isEmpty();
    }

    /// Saves the changes that are waiting, at once; for the way out.
    void finish();

    /// The UTF-8 size of @p text, without converting it.
    static qint64 utf8Size(const QString &text);

    /// How to learn the bytes of replies that the bus has not yet taken.
    void setOutgoingBytes(std::function<qint64()> outgoingBytes)
    {
        m_outgoingBytes = std::move(outgoingBytes);
    }
    /// What to hand every call to once the registry is done with it.
    void setRelease(std::function<void(const QDBusMessage &)> release)
    {
        m_release = std::move(release);
    }

public Q_SLOTS:
    CapabilityMap GetAll();
    Capability Get(const QString &key);
    void Set(const QString &key, Capability capability);
    void Remove(const QString &key);

Q_SIGNALS:
    void Changed(const QString &key, Capability capability);
    void Removed(const QString &key);

private Q_SLOTS:
    void commit();
    void saved();
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Change
    {
        QString key;
        Capability capability;
        bool removed;
        QDBusMessage call; // a call whose caller waits for the reply, or none
        // Measured once: a name may be 64 KiB, and a flood sends many.
        qint64 keyBytes;
        qint64 nameBytes;
    };
    struct Caller
    {
        uid_t uid;
        QList<uint> groups;
    };
    // The changes of a caller whose credentials are being asked for.
    struct Lookup
    {
        QVector<Change> changes;
        qint64 bytes = 0;
    };
    void receive(Change change);
    void lookUp(const QString &sender);
    void credentialsArrived(const QString &sender, const QDBusMessage &reply);
    void decide(const Change &change, const Caller &caller);
    void apply(const Change &change);
    void refuse(const Change &change, const QString &error, const QString &text);
    void schedule(const Change &change, qint64 bytes);
    void saveChanges(bool inBackground);
    bool refuseReply(qint64 replyBytes, qint64 bound);
    bool refuseChange(const Change &change, qint64 bytes);
    void releaseCall();
    QString directoryReplaced() const;
    QString save(const CapabilityMap &map);
    QString writeState(const CapabilityMap &map, bool *replaced);
    bool moveAside(const QString &why);
    static qint64 entrySize(const QString &key, const Capability &capability);

    QString m_stateDir;
    QString m_statePath;
    CapabilityMap m_map;
    qint64 m_size = 0;
    // What the registry holds once the changes waiting for the next save are
    // in; Set and Remove check against it, while Get and GetAll read m_map.
    CapabilityMap m_next;
    qint64 m_nextSize = 0;
    QVector<Change> m_changes;
    qint64 m_changeBytes = 0;
    QHash<QString, qint64> m_callerBytes;
    QTimer m_commitTimer;
    // The save in progress, in a thread of its own so that calls go on being
    // read and answered meanwhile: the changes it holds, the state it writes,
    // and, once it is done, its failure or nothing.
    bool m_saving = false;
    QVector<Change> m_savingChanges;
    CapabilityMap m_savingMap;
    qint64 m_savingSize = 0;
    QString m_savingFailure;
    std::thread m_saver;
    std::function<qint64()> m_outgoingBytes;
    std::function<void(const QDBusMessage &)> m_release;
    QDBusConnection m_bus{QString()};
    int m_dirFd = -1;
    dev_t m_dirDevice = 0;
    ino_t m_dirInode = 0;
    bool m_hasWritersGroup = false;
    gid_t m_writersGroup = 0;
    QString m_writersGroupName;
    QHash<QString, Caller> m_callers;
    QHash<QString, Lookup> m_lookups;
    qint64 m_lookupBytes = 0;
};

#endif // CAPABILITY_REGISTRY_H
