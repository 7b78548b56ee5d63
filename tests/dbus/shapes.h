// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// What the D-Bus tests send and ask the echo peer for: structures of shapes
// that Capability does not have, the replies of the peer's Shape method, and
// its Echo, which demarshals a capability or a capability map and marshals it
// afresh.
#ifndef CAPABILITY_TESTS_SHAPES_H
#define CAPABILITY_TESTS_SHAPES_H

#include <capability.h>

#include "echopeer.h"
#include "makecapability.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QList>
#include <QPair>
#include <QStringList>

#include <tuple>
#include <unistd.h>

using CapabilityMap = QMap<QString, Capability>;

// A D-Bus structure of the given members, for sending shapes that
// Capability does not have. The leading non-type parameter keeps Qt's
// container operators (template <typename> class Container) from matching
// a structure of one member.
template <bool, typename... T> struct BasicStruct
{
    std::tuple<T...> members;
};
template <typename... T> using Struct = BasicStruct<true, T...>;

template <typename... T>
QDBusArgument &operator<<(QDBusArgument &argument, const BasicStruct<true, T...> &value)
{
    argument.beginStructure();
    std::apply([&argument](const auto &...member) { ((argument << member), ...); }, value.members);
    argument.endStructure();
    return argument;
}

template <typename... T>
const QDBusArgument &operator>>(const QDBusArgument &argument, BasicStruct<true, T...> &value)
{
    argument.beginStructure();
    std::apply([&argument](auto &...member) { ((argument >> member), ...); }, value.members);
    argument.endStructure();
    return argument;
}

using StructSS = Struct<QString, QString>;
using StructIS = Struct<int, QString>;
using StructS = Struct<QString>;
using StructSII = Struct<QString, int, int>;
using StructCapability = Struct<Capability>;
using StructV = Struct<QDBusVariant>;
using StructMap = Struct<CapabilityMap>;
// A shape followed by an int, to see how far operator>> reads.
using StructSSThenInt = Struct<StructSS, int>;
using StructAsThenInt = Struct<QStringList, int>;
using StructVThenInt = Struct<QDBusVariant, int>;
using StructIThenInt = Struct<int, int>;
using StructMapThenInt = Struct<CapabilityMap, int>;
using StructCapabilityThenInt = Struct<Capability, int>;
// One member of every basic type.
using StructBasics = Struct<uchar, bool, short, ushort, int, uint, qlonglong, qulonglong, double,
                            QString, QDBusObjectPath, QDBusSignature, QDBusUnixFileDescriptor>;

Q_DECLARE_METATYPE(StructSS)
Q_DECLARE_METATYPE(StructIS)
Q_DECLARE_METATYPE(StructS)
Q_DECLARE_METATYPE(StructSII)
Q_DECLARE_METATYPE(StructCapability)
Q_DECLARE_METATYPE(StructV)
Q_DECLARE_METATYPE(StructMap)
Q_DECLARE_METATYPE(StructSSThenInt)
Q_DECLARE_METATYPE(StructAsThenInt)
Q_DECLARE_METATYPE(StructVThenInt)
Q_DECLARE_METATYPE(StructIThenInt)
Q_DECLARE_METATYPE(StructMapThenInt)
Q_DECLARE_METATYPE(StructCapabilityThenInt)
Q_DECLARE_METATYPE(StructBasics)

// A dictionary a{s(si)} written entry by entry as given, duplicates
// included, which a QMap cannot send.
struct RawEntries
{
    QList<QPair<QString, Capability>> entries;
};
Q_DECLARE_METATYPE(RawEntries)

inline QDBusArgument &operator<<(QDBusArgument &argument, const RawEntries &value)
{
    argument.beginMap(QMetaType::QString, qMetaTypeId<Capability>());
    for (const auto &entry : value.entries) {
        argument.beginMapEntry();
        argument << entry.first << entry.second;
        argument.endMapEntry();
    }
    argument.endMap();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, RawEntries &value)
{
    value.entries.clear();
    argument.beginMap();
    while (!argument.atEnd()) {
        QPair<QString, Capability> entry;
        argument.beginMapEntry();
        argument >> entry.first >> entry.second;
        argument.endMapEntry();
        value.entries.append(entry);
    }
    argument.endMap();
    return argument;
}

inline void registerTestTypes()
{
    registerDBusCapability();
    qDBusRegisterMetaType<StructSS>();
    qDBusRegisterMetaType<StructIS>();
    qDBusRegisterMetaType<StructS>();
    qDBusRegisterMetaType<StructSII>();
    qDBusRegisterMetaType<StructCapability>();
    qDBusRegisterMetaType<StructV>();
    qDBusRegisterMetaType<StructMap>();
    qDBusRegisterMetaType<StructSSThenInt>();
    qDBusRegisterMetaType<StructAsThenInt>();
    qDBusRegisterMetaType<StructVThenInt>();
    qDBusRegisterMetaType<StructIThenInt>();
    qDBusRegisterMetaType<StructMapThenInt>();
    qDBusRegisterMetaType<StructCapabilityThenInt>();
    qDBusRegisterMetaType<StructBasics>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QMap<QString, StructSS>>();
    qDBusRegisterMetaType<QList<StructSS>>();
    qDBusRegisterMetaType<QList<StructS>>();
    qDBusRegisterMetaType<QList<StructSII>>();
    qDBusRegisterMetaType<QList<QStringList>>();
    qDBusRegisterMetaType<QList<int>>();
    qDBusRegisterMetaType<QList<QDBusVariant>>();
    qDBusRegisterMetaType<QList<CapabilityMap>>();
    qDBusRegisterMetaType<QList<Capability>>();
    qDBusRegisterMetaType<RawEntries>();
}

// The replies that the peer's Shape method sends, by name; the name is the
// reply's D-Bus signature unless it says otherwise after a '/'.
inline QVariant shapeValue(const QString &shape)
{
    const QString camera = QStringLiteral("camera");
    const Capability cap = makeCapability(camera, 2);
    const CapabilityMap map{{QStringLiteral("k"), cap}};
    if (shape == QLatin1String("(si)"))
        return QVariant::fromValue(cap);
    if (shape == QLatin1String("a{s(si)}"))
        return QVariant::fromValue(map);
    if (shape == QLatin1String("a{s(si)}/empty"))
        return QVariant::fromValue(CapabilityMap());
    if (shape == QLatin1String("a(si)"))
        return QVariant::fromValue(
            QList<Capability>{cap, makeCapability(QStringLiteral("mic"), 1)});
    if (shape == QLatin1String("(ss)"))
        return QVariant::fromValue(StructSS{{camera, QStringLiteral("2")}});
    if (shape == QLatin1String("(is)"))
        return QVariant::fromValue(StructIS{{2, camera}});
    if (shape == QLatin1String("(s)"))
        return QVariant::fromValue(StructS{{camera}});
    if (shape == QLatin1String("(sii)"))
        return QVariant::fromValue(StructSII{{camera, 2, 3}});
    if (shape == QLatin1String("((si))"))
        return QVariant::fromValue(StructCapability{{cap}});
    if (shape == QLatin1String("(v)"))
        return QVariant::fromValue(StructV{{QDBusVariant(QVariant::fromValue(cap))}});
    if (shape == QLatin1String("(a{s(si)})"))
        return QVariant::fromValue(StructMap{{map}});
    if (shape == QLatin1String("as"))
        return QVariant(QStringList{camera, QStringLiteral("2")});
    if (shape == QLatin1String("a{ss}"))
        return QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("k"), camera}});
    if (shape == QLatin1String("a{s(ss)}"))
        return QVariant::fromValue(QMap<QString, StructSS>{
            {QStringLiteral("k"), StructSS{{camera, QStringLiteral("2")}}}});
    if (shape == QLatin1String("s"))
        return QVariant(camera);
    if (shape == QLatin1String("i"))
        return QVariant(2);
    if (shape == QLatin1String("a(ss)"))
        return QVariant::fromValue(QList<StructSS>{StructSS{{camera, QStringLiteral("x")}},
                                                   StructSS{{camera, QStringLiteral("y")}}});
    if (shape == QLatin1String("a(ss)/empty"))
        return QVariant::fromValue(QList<StructSS>());
    if (shape == QLatin1String("a(s)"))
        return QVariant::fromValue(
            QList<StructS>{StructS{{camera}}, StructS{{camera}}, StructS{{camera}}});
    if (shape == QLatin1String("a(sii)"))
        return QVariant::fromValue(QList<StructSII>{StructSII{{camera, 1, 2}}});
    if (shape == QLatin1String("aas"))
        return QVariant::fromValue(QList<QStringList>{{camera}, {}});
    if (shape == QLatin1String("ai"))
        return QVariant::fromValue(QList<int>{1, 2, 3});
    if (shape == QLatin1String("av"))
        return QVariant::fromValue(QList<QDBusVariant>{QDBusVariant(QVariant::fromValue(cap))});
    if (shape == QLatin1String("aa{s(si)}"))
        return QVariant::fromValue(QList<CapabilityMap>{map, CapabilityMap()});
    if (shape == QLatin1String("((ss)i)"))
        return QVariant::fromValue(StructSSThenInt{{StructSS{{camera, camera}}, 42}});
    if (shape == QLatin1String("(asi)"))
        return QVariant::fromValue(StructAsThenInt{{QStringList{camera}, 42}});
    if (shape == QLatin1String("(vi)"))
        return QVariant::fromValue(StructVThenInt{{QDBusVariant(QVariant::fromValue(cap)), 42}});
    if (shape == QLatin1String("(ii)"))
        return QVariant::fromValue(StructIThenInt{{2, 42}});
    if (shape == QLatin1String("(a{s(si)}i)"))
        return QVariant::fromValue(StructMapThenInt{{map, 42}});
    if (shape == QLatin1String("((si)i)"))
        return QVariant::fromValue(StructCapabilityThenInt{{cap, 42}});
    if (shape == QLatin1String("(ybnqiuxtdsogh)"))
        return QVariant::fromValue(StructBasics{
            {uchar(1), true, short(-3), ushort(4), -5, 6u, qlonglong(-7), qulonglong(8), 9.5,
             camera, QDBusObjectPath(QStringLiteral("/p")), QDBusSignature(QStringLiteral("(si)")),
             QDBusUnixFileDescriptor(STDERR_FILENO)}});
    return QVariant();
}

inline QString shapeSignature(const QString &shape)
{
    return shape.section(QLatin1Char('/'), 0, 0);
}

// Reads a T from a copy of @p argument. Reading a QDBusArgument that nobody
// else holds moves its own position; a shared one is detached first.
template <typename T> T readCopy(const QDBusArgument &argument)
{
    const QDBusArgument copy(argument);
    return qdbus_cast<T>(copy);
}

// Echo's retyping: an argument of the signature of a capability or of a
// capability map is demarshalled as one and sent back marshalled afresh.
inline QVariant retyped(const QVariant &argument)
{
    if (argument.userType() != qMetaTypeId<QDBusArgument>())
        return argument;
    const QDBusArgument received = argument.value<QDBusArgument>();
    const QString signature = received.currentSignature();
    if (signature == QLatin1String("(si)"))
        return QVariant::fromValue(qdbus_cast<Capability>(received));
    if (signature == QLatin1String("a{s(si)}"))
        return QVariant::fromValue(qdbus_cast<CapabilityMap>(received));
    return argument;
}

#endif // CAPABILITY_TESTS_SHAPES_H
