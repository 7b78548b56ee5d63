// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registryobject.h"

#include "registry.h"
#include "registryinterface.h"
#include "registrylimits.h"

#include "../common/registrynames.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QVariant>
#include <QVariantMap>

using namespace RegistryNames;

namespace {

const char introspectable[] = "org.freedesktop.DBus.Introspectable";
const char propertiesInterface[] = "org.freedesktop.DBus.Properties";

const char doctype[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// The standard interfaces of every object, as Qt D-Bus lists them.
const char standardInterfaces[] = R"xml(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
      <annotation name="org.qtproject.QtDBus.QtTypeName.Out0" value="QVariantMap"/>
    </method>
    <signal name="PropertiesChanged">
      <arg name="interface_name" type="s" direction="out"/>
      <arg name="changed_properties" type="a{sv}" direction="out"/>
      <annotation name="org.qtproject.QtDBus.QtTypeName.Out1" value="QVariantMap"/>
      <arg name="invalidated_properties" type="as" direction="out"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
)xml";

QString childName()
{
    return QString::fromLatin1(objectPath).mid(1);
}

} // namespace

RegistryObject::RegistryObject(Registry *registry, QObject *parent)
    : QDBusVirtualObject(parent), m_registry(registry)
{
    connect(registry, &Registry::Changed, this, &RegistryObject::changed);
    connect(registry, &Registry::Removed, this, &RegistryObject::removed);
}

// At / with every path below it, so that no call reaches Qt D-Bus's own
// answers; / is only the parent of the registry's path.
bool RegistryObject::exportOn(QDBusConnection bus)
{
    m_bus = bus;
    return bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
}

QString RegistryObject::introspect(const QString &path) const
{
    if (path == QLatin1String(objectPath))
        return QLatin1String(RegistryInterface::xml) + QLatin1String(standardInterfaces);
    if (path == QLatin1String("/"))
        return QStringLiteral("  <node name=\"%1\"/>\n").arg(childName());
    return QString();
}

bool RegistryObject::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const QString path = message.path();
    const bool ours = path == QLatin1String(objectPath);
    const bool introspection =
        message.member() == QLatin1String("Introspect") &&
        (message.interface().isEmpty() || message.interface() == QLatin1String(introspectable));
    if (!ours && path != QLatin1String("/")) {
        error(message, QDBusError::errorString(QDBusError::UnknownObject),
              QStringLiteral("No such object path '%1'").arg(path));
    } else if (introspection && message.signature().isEmpty()) {
        const QString xml = QLatin1String(doctype) + QStringLiteral("<node>\n") + introspect(path) +
                            QStringLiteral("</node>\n");
        m_registry->replies().answer(message, message.createReply(xml),
                                     RegistryLimits::utf8Size(xml));
    } else if (!ours) {
        error(message, QDBusError::errorString(QDBusError::UnknownObject),
              QStringLiteral("No such object path '%1'").arg(path));
    } else if (message.interface() == QLatin1String(propertiesInterface)) {
        properties(message);
    } else if (message.interface().isEmpty() ||
               message.interface() == QLatin1String(interfaceName)) {
        call(message);
    } else if (message.interface() == QLatin1String(introspectable)) {
        unknownMethod(message);
    } else {
        error(message, QDBusError::errorString(QDBusError::UnknownInterface),
              QStringLiteral("No such interface '%1' at object path '%2'")
                  .arg(message.interface(), path));
    }
    return true;
}

// The arguments are taken only once the signature is known to match, so that
// a call of another shape never reaches a cast.
void RegistryObject::call(const QDBusMessage &message)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> arguments = message.arguments();
    if (member == QLatin1String("GetAll") && signature.isEmpty()) {
        m_registry->getAll(message);
    } else if (member == QLatin1String("Get") && signature == QLatin1String("s")) {
        m_registry->get(message, arguments.at(0).toString());
    } else if (member == QLatin1String("Set") && signature == QLatin1String("s(si)")) {
        m_registry->set(message, arguments.at(0).toString(),
                        qdbus_cast<Capability>(arguments.at(1)));
    } else if (member == QLatin1String("Remove") && signature == QLatin1String("s")) {
        m_registry->remove(message, arguments.at(0).toString());
    } else {
        unknownMethod(message);
    }
}

// The registry has no properties; its interface is there, with none.
void RegistryObject::properties(const QDBusMessage &message)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> arguments = message.arguments();
    const bool get = member == QLatin1String("Get") && signature == QLatin1String("ss");
    const bool set = member == QLatin1String("Set") && signature == QLatin1String("ssv");
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        const QString interface = arguments.at(0).toString();
        if (interface.isEmpty() || interface == QLatin1String(interfaceName))
            m_registry->replies().answer(
                message, message.createReply(QVariant::fromValue(QVariantMap())), 8);
        else
            error(message, QDBusError::errorString(QDBusError::UnknownInterface),
                  QStringLiteral("Interface %1 was not found in object %2")
                      .arg(RegistryLimits::shown(interface), message.path()));
    } else if (get || set) {
        const QString interface = arguments.at(0).toString();
        const QString property = arguments.at(1).toString();
        if (interface.isEmpty() || interface == QLatin1String(interfaceName))
            error(message, QDBusError::errorString(QDBusError::UnknownProperty),
                  QStringLiteral("Property %1%2%3 was not found in object %4")
                      .arg(interface, interface.isEmpty() ? QString() : QStringLiteral("."),
                           RegistryLimits::shown(property), message.path()));
        else
            error(message, QDBusError::errorString(QDBusError::UnknownInterface),
                  QStringLiteral("Interface %1 was not found in object %2")
                      .arg(RegistryLimits::shown(interface), message.path()));
    } else {
        unknownMethod(message);
    }
}

void RegistryObject::error(const QDBusMessage &message, const QString &name, const QString &text)
{
    m_registry->replies().answer(message, message.createErrorReply(name, text));
}

void RegistryObject::unknownMethod(const QDBusMessage &message)
{
    error(message, QDBusError::errorString(QDBusError::UnknownMethod),
          QStringLiteral("No such method '%1' in %2 at object path '%3' (signature '%4')")
              .arg(message.member(),
                   message.interface().isEmpty()
                       ? QStringLiteral("any interface")
                       : QStringLiteral("interface '%1'").arg(message.interface()),
                   message.path(), message.signature()));
}

void RegistryObject::changed(const QString &key, Capability capability)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(objectPath), QLatin1String(interfaceName), QStringLiteral("Changed"));
    signal << key << QVariant::fromValue(capability);
    m_bus.send(signal);
}

void RegistryObject::removed(const QString &key)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(objectPath), QLatin1String(interfaceName), QStringLiteral("Removed"));
    signal << key;
    m_bus.send(signal);
}
