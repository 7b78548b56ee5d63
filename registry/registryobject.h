// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REGISTRYOBJECT_H
#define CAPABILITY_REGISTRY_REGISTRYOBJECT_H

#include <capability.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

class Registry;

/**
 * The registry as it is exported: one object for / and every path below it,
 * which takes every call that reaches the registry's connection and answers
 * it itself, through BackPressure::answer(). Qt D-Bus would otherwise answer
 * introspection, Properties, calls with a wrong signature and calls to other
 * paths on its own, and those replies would escape the budget of replies
 * that keeps a caller who never reads from filling what the bus daemon holds
 * for the registry.
 *
 * It answers as Qt D-Bus did: the registry's interface at /registry
 * (org.example.CapabilityRegistry.xml), Introspectable and Properties (no
 * properties) beside it, / with /registry as its child, and Qt D-Bus's error
 * names and texts for everything else (CallRules). Only
 * org.freedesktop.DBus.Peer is answered by libdbus before any of this sees
 * it, and calls that CallGate refuses before Qt D-Bus takes them apart come
 * here bare, to be answered as the gate says.
 */
class RegistryObject : public QDBusVirtualObject
{
    Q_OBJECT
public:
    explicit RegistryObject(Registry *registry, QObject *parent = nullptr);

    /// Exports it on @p bus; false when the bus will not have it.
    bool exportOn(QDBusConnection bus);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private Q_SLOTS:
    void changed(const QString &key, Capability capability);
    void removed(const QString &key);

private:
    void properties(const QDBusMessage &message, int method);
    void error(const QDBusMessage &message, const QString &name, const QString &text);

    Registry *m_registry;
    QDBusConnection m_bus{QString()};
};

#endif // CAPABILITY_REGISTRY_REGISTRYOBJECT_H
