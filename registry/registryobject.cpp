// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registryobject.h"

#include "callgate.h"
#include "callrules.h"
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

// Answers each D-Bus call that reaches the registry's connection and turns the registry's signals
// into bus signals. A call passes through handleMessage(), which first looks for a refusal left by
// CallGate, then has CallRules name the method from path, interface, member and signature, and
// only then reads the arguments. Set, Remove, Get and GetAll go on to Registry; introspection,
// property calls and refusals are answered here, but through the registry's ReplyPath, so that
// they count like its other replies. Signals take the opposite way, from Registry to changed() and
// removed(), which send on the connection kept by exportOn().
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
    // An introspected child is named relative to its parent, so the leading slash goes:
    // "/registry" becomes "registry".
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
    // Kept for the signals alone. Replies go out on the connection given to Registry::serveOn(),
    // so both need the same one.
    m_bus = bus;
    return bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
}

// Gives only what stands inside the node element; handleMessage() adds the doctype and the element
// around it. A path that is neither the registry's nor / gives an empty string.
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
    if (path.startsWith(QLatin1String(CallGate::refusedPath))) {
        // A call that the gate refused before Qt D-Bus took it apart, as
        // the gate handed it on; one that a peer sent there is no object.
        const Refusal refusal = CallGate::takeRefusal(path);
        // With no refusal to take, the call falls through and is judged by the ordinary rules like
        // any other.
        if (!refusal.isEmpty()) {
            error(message, refusal.error, refusal.text);
            return true;
        }
    }
    Refusal refusal;
    const CallRules::Method method = CallRules::method(
        {path, message.interface(), message.member(), message.signature()}, &refusal);
    // The arguments are taken only once the signature is known to match, so
    // that a call of another shape never reaches a cast.
    switch (method) {
    case CallRules::Refused:
        error(message, refusal.error, refusal.text);
        break;
    case CallRules::Introspect: {
        const QString xml = QLatin1String(doctype) + QStringLiteral("<node>\n") + introspect(path) +
                            QStringLiteral("</node>\n");
        // The size is counted in UTF-8, as the text travels on the bus, not in QString's UTF-16
        // units.
        m_registry->replies().answer(message, message.createReply(xml),
                                     RegistryLimits::utf8Size(xml));
        break;
    }
    case CallRules::GetAll:
        m_registry->getAll(message);
        break;
    case CallRules::Get:
        m_registry->get(message, message.arguments().at(0).toString());
        break;
    case CallRules::Set: {
        const QList<QVariant> arguments = message.arguments();
        // A structure arrives still marshalled inside its QVariant, so it takes qdbus_cast to read
        // it, where the key is a plain string.
        m_registry->set(message, arguments.at(0).toString(),
                        qdbus_cast<Capability>(arguments.at(1)));
        break;
    }
    case CallRules::Remove:
        m_registry->remove(message, message.arguments().at(0).toString());
        break;
    case CallRules::PropertiesGetAll:
    case CallRules::PropertiesGet:
    case CallRules::PropertiesSet:
        properties(message, method);
        break;
    }
    // True tells Qt D-Bus that the call is dealt with, even when its reply comes later; on false
    // it would go on to answer by itself, past ReplyPath.
    return true;
}

// The registry has no properties; its interface is there, with none.
void RegistryObject::properties(const QDBusMessage &message, int method)
{
    const QList<QVariant> arguments = message.arguments();
    // GetAll carries only an interface name, so its property name is passed as empty. The value
    // that a Set carries is not looked at.
    const Refusal refusal = CallRules::propertiesRefusal(
        CallRules::Method(method), message.path(), arguments.at(0).toString(),
        arguments.size() > 1 ? arguments.at(1).toString() : QString());
    if (refusal.isEmpty())
        m_registry->replies().answer(message,
                                     message.createReply(QVariant::fromValue(QVariantMap())), 8);
    else
        error(message, refusal.error, refusal.text);
}

void RegistryObject::error(const QDBusMessage &message, const QString &name, const QString &text)
{
    m_registry->replies().answer(message, message.createErrorReply(name, text));
}

// Registry::settle() emits before it answers, so a signal that is not held back is sent ahead of
// the reply to the Set that caused it.
void RegistryObject::changed(const QString &key, Capability capability)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(objectPath), QLatin1String(interfaceName), QStringLiteral("Changed"));
    // The capability travels as a custom type, which Qt D-Bus can marshal only once it is
    // registered with its meta-type system.
    signal << key << QVariant::fromValue(capability);
    m_bus.send(signal);
}

// For a key held back, only its last state is told: one set and then removed meanwhile comes here
// once, with no Changed before it.
void RegistryObject::removed(const QString &key)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(objectPath), QLatin1String(interfaceName), QStringLiteral("Removed"));
    signal << key;
    m_bus.send(signal);
}
