// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_H
#define CAPABILITY_REGISTRY_H

#include <capability.h>

#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QString>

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
     * Takes the state directory for this process: locks it against any other
     * registry, and checks that a file can be created in it. On failure
     * returns the reason; the caller should not serve.
     */
    QString claimDirectory();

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

private:
    bool save(const CapabilityMap &map);
    QString writeState(const CapabilityMap &map, bool *replaced);
    bool moveAside(const QString &why);
    static qint64 entrySize(const QString &key, const Capability &capability);

    QString m_stateDir;
    QString m_statePath;
    CapabilityMap m_map;
    qint64 m_size = 0;
    int m_lockFd = -1;
};

#endif // CAPABILITY_REGISTRY_H
