// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_H
#define CAPABILITY_REGISTRY_H

#include <capability.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <sys/types.h>

typedef QMap<QString, Capability> CapabilityMap;

/**
 * The registry object exported at /registry. The generated adaptor calls the
 * four methods below and relays Changed and Removed.
 *
 * Every change is on disk before it is acknowledged: written, synced, renamed
 * over the state file, and the directory synced. A change whose file cannot
 * be written is refused with org.example.CapabilityRegistry.Error.WriteFailed
 * and leaves the registry and its file as they were. A change beyond the
 * limits below is refused with org.example.CapabilityRegistry.Error.TooLarge.
 *
 * Set and Remove are for root, the registry's own uid and the members of the
 * writers group, as the bus reports the caller's credentials; anyone else is
 * refused with org.freedesktop.DBus.Error.AccessDenied. Reads are open.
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

    /// @p stateDir holds the state file, state.json; see load().
    explicit Registry(const QString &stateDir, QObject *parent = nullptr);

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

    /// The UTF-8 size of @p text, without converting it.
    static qint64 utf8Size(const QString &text);

public Q_SLOTS:
    CapabilityMap GetAll();
    Capability Get(const QString &key);
    void Set(const QString &key, Capability capability);
    void Remove(const QString &key);

Q_SIGNALS:
    void Changed(const QString &key, Capability capability);
    void Removed(const QString &key);

private Q_SLOTS:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Caller
    {
        uid_t uid;
        QList<uint> groups;
    };
    bool mayChange();
    bool callerOf(const QString &sender, Caller *caller, QString *error);
    QString directoryReplaced() const;
    bool save(const CapabilityMap &map);
    QString writeState(const CapabilityMap &map, bool *replaced);
    bool moveAside(const QString &why);
    static qint64 entrySize(const QString &key, const Capability &capability);

    QString m_stateDir;
    QString m_statePath;
    CapabilityMap m_map;
    qint64 m_size = 0;
    int m_dirFd = -1;
    dev_t m_dirDevice = 0;
    ino_t m_dirInode = 0;
    bool m_hasWritersGroup = false;
    gid_t m_writersGroup = 0;
    QString m_writersGroupName;
    QHash<QString, Caller> m_callers;
};

#endif // CAPABILITY_REGISTRY_H
