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
 * four methods below and relays Changed.
 *
 * Every change is written to the state file before it is acknowledged. A
 * change whose file cannot be written is refused with
 * org.example.CapabilityRegistry.Error.WriteFailed and leaves the registry as
 * it was.
 */
class Registry : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    /// @p statePath is the file the map is kept in; see load().
    explicit Registry(const QString &statePath, QObject *parent = nullptr);

    enum LoadResult { Loaded, StartedEmpty, Failed };
    /**
     * Reads the state file. A missing file is an empty registry. A damaged
     * file is renamed to "<file>.damaged-<time>" (never over an existing
     * file), reported on stderr, and the registry starts empty. Failed means
     * the file could not be read or moved aside; the caller should not serve.
     */
    LoadResult load();

    int count() const { return m_map.size(); }

public Q_SLOTS:
    CapabilityMap GetAll();
    Capability Get(const QString &key);
    void Set(const QString &key, Capability capability);
    void Remove(const QString &key);

Q_SIGNALS:
    void Changed(const QString &key, Capability capability);

private:
    bool save(const CapabilityMap &map);
    bool moveAside(const QString &why);

    QString m_statePath;
    CapabilityMap m_map;
};

#endif // CAPABILITY_REGISTRY_H
