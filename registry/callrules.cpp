// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "callrules.h"

#include "registrylimits.h"
#include "registrytexts.h"

#include "../common/registrynames.h"

#include <QDBusError>

using namespace RegistryNames;

namespace CallRules {

namespace {

// Decides from a call's header and the sizes of its first two strings whether the registry serves
// it, and words the refusal if not. The gate first asks method(), which matches path, interface,
// member and signature, and ends there on Refused. Otherwise maxFirstBytes() and maxSecondBytes()
// give the limits for that method, and beyond() turns strings over them into the error to send. An
// empty Refusal stands for no objection throughout. Nothing here keeps state, so the functions
// depend on their arguments alone.
const char introspectable[] = "org.freedesktop.DBus.Introspectable";
const char propertiesInterface[] = "org.freedesktop.DBus.Properties";

Refusal unknownMethod(const Header &header)
{
    return {QDBusError::errorString(QDBusError::UnknownMethod),
            QStringLiteral("No such method '%1' in %2 at object path '%3' (signature '%4')")
                .arg(header.member,
                     header.interface.isEmpty()
                         ? QStringLiteral("any interface")
                         : QStringLiteral("interface '%1'").arg(header.interface),
                     header.path, header.signature)};
}

Refusal unknownObject(const Header &header)
{
    return {QDBusError::errorString(QDBusError::UnknownObject),
            QStringLiteral("No such object path '%1'").arg(header.path)};
}

bool is(const QString &text, const char *value)
{
    return text == QLatin1String(value);
}

} // namespace

Method method(const Header &header, Refusal *refusal)
{
    const bool ours = is(header.path, objectPath);
    const QString &member = header.member;
    const QString &signature = header.signature;
    // D-Bus lets a call leave out its interface, so an empty one matches here and for the
    // registry's own methods below, but not for Properties.
    const bool introspection = is(member, "Introspect") &&
                               (header.interface.isEmpty() || is(header.interface, introspectable));
    Refusal refused;
    Method served = Refused;
    if (!ours && header.path != QLatin1String("/")) {
        refused = unknownObject(header);
    } else if (introspection && signature.isEmpty()) {
        served = Introspect;
    } else if (!ours) {
        // The root path exists only to be introspected; any other call there is told that the
        // object is unknown.
        refused = unknownObject(header);
    } else if (is(header.interface, propertiesInterface)) {
        if (is(member, "GetAll") && is(signature, "s"))
            served = PropertiesGetAll;
        else if (is(member, "Get") && is(signature, "ss"))
            served = PropertiesGet;
        else if (is(member, "Set") && is(signature, "ssv"))
            served = PropertiesSet;
        else
            refused = unknownMethod(header);
    } else if (header.interface.isEmpty() || is(header.interface, interfaceName)) {
        // Member names overlap with Properties, so the signature must match too: Get with "ss" and
        // no interface ends up here and is an unknown method.
        if (is(member, "GetAll") && signature.isEmpty())
            served = GetAll;
        else if (is(member, "Get") && is(signature, "s"))
            served = Get;
        else if (is(member, "Set") && is(signature, "s(si)"))
            served = Set;
        else if (is(member, "Remove") && is(signature, "s"))
            served = Remove;
        else
            refused = unknownMethod(header);
    } else if (is(header.interface, introspectable)) {
        refused = unknownMethod(header);
    } else {
        refused = {QDBusError::errorString(QDBusError::UnknownInterface),
                   QStringLiteral("No such interface '%1' at object path '%2'")
                       .arg(header.interface, header.path)};
    }
    // Written on success as well, which empties whatever the caller's refusal held before.
    if (refusal)
        *refusal = refused;
    return served;
}

// An interface or a property name is far shorter; a key has its own limit.
qint64 maxFirstBytes(Method method)
{
    switch (method) {
    case Get:
    case Set:
    case Remove:
    case PropertiesGetAll:
    case PropertiesGet:
        return RegistryLimits::maxKeyBytes;
    case PropertiesSet:
        // A negative limit fails the gate's maxFirst >= 0 test, so a properties Set goes to
        // beyond() whatever its strings, even empty ones.
        return -1;
    case Refused:
    case GetAll:
    case Introspect:
        break;
    }
    // With 0 from maxSecondBytes() too, the gate passes the call on without reading its arguments.
    return 0;
}

qint64 maxSecondBytes(Method method)
{
    switch (method) {
    case Set:
        return RegistryLimits::maxNameBytes;
    case PropertiesGet:
        return RegistryLimits::maxKeyBytes;
    case PropertiesSet:
        return -1;
    case Refused:
    case GetAll:
    case Get:
    case Remove:
    case PropertiesGetAll:
    case Introspect:
        break;
    }
    // For a method with one string the second text stays at 0 bytes, so 0 <= 0 holds and the first
    // string alone decides.
    return 0;
}

Refusal beyond(Method method, const Header &header, const Text &first, const Text &second)
{
    switch (method) {
    case Get:
    case Remove:
        // No key beyond maxKeyBytes is ever registered.
        return RegistryTexts::unknownKey(first.start);
    case Set:
        // Either size may have broken its limit, so both are handed over.
        return RegistryTexts::cannotSet(first.start,
                                        RegistryLimits::setTooLarge(first.bytes, second.bytes, 0));
    case PropertiesGetAll:
    case PropertiesGet:
    case PropertiesSet:
        return propertiesRefusal(method, header.path, first.start, second.start);
    case Refused:
    case GetAll:
    case Introspect:
        break;
    }
    return Refusal();
}

Refusal withUnixFds()
{
    // The gate checks for descriptors before the header, so this answer wins over an unknown path
    // or method.
    return {QDBusError::errorString(QDBusError::NotSupported),
            QStringLiteral("the registry takes no Unix file descriptors, and this call carries "
                           "some")};
}

// The registry has no properties; its interface is there, with none.
Refusal propertiesRefusal(Method method, const QString &path, const QString &interface,
                          const QString &property)
{
    const bool registryInterface = interface.isEmpty() || is(interface, interfaceName);
    if (method == PropertiesGetAll && registryInterface)
        return Refusal();
    // Property "Foo" with an empty interface is reported as "Foo", otherwise with the interface
    // and a dot before it. One arg() call fills all the markers, so a "%1" inside the caller's own
    // text is not replaced in turn.
    if (method != PropertiesGetAll && registryInterface)
        return {QDBusError::errorString(QDBusError::UnknownProperty),
                QStringLiteral("Property %1%2%3 was not found in object %4")
                    .arg(interface, interface.isEmpty() ? QString() : QStringLiteral("."),
                         RegistryLimits::shown(property), path)};
    return {QDBusError::errorString(QDBusError::UnknownInterface),
            QStringLiteral("Interface %1 was not found in object %2")
                .arg(RegistryLimits::shown(interface), path)};
}

} // namespace CallRules
