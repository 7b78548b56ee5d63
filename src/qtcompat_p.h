// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_QTCOMPAT_P_H
#define CAPABILITY_QTCOMPAT_P_H

// The few places where Qt 5 and Qt 6 differ under this library, gathered so
// that the rest reads as one library for both. Where the library works
// around Qt's own behaviour, in either major, docs/qt-workarounds.md lists
// it with the test that pins it.

#include "capability.h"

#include <QByteArray>
#include <QDBusMetaType>
#include <QDataStream>
#include <QMetaType>
#include <QMultiMap>
#include <QVariant>
#include <QtGlobal>

namespace CapabilityPrivate {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

inline const char *dbusSignature(int typeId)
{
    return QDBusMetaType::typeToSignature(typeId);
}

// A Qt 5 QMultiMap is no meta-type, so no variant holds one.
inline bool capabilityMultiMapFromVariant(const QVariant &, QMultiMap<QString, Capability> *)
{
    return false;
}

#else

inline const char *dbusSignature(int typeId)
{
    return QDBusMetaType::typeToSignature(QMetaType(typeId));
}

inline bool capabilityMultiMapFromVariant(const QVariant &value,
                                          QMultiMap<QString, Capability> *map)
{
    if (value.metaType() != QMetaType::fromType<QMultiMap<QString, Capability>>())
        return false;
    *map = *static_cast<const QMultiMap<QString, Capability> *>(value.constData());
    return true;
}

#endif

} // namespace CapabilityPrivate

// Qt 6 takes a type's equality, debug and data stream operators from the
// header when it makes the type's meta-type. Qt 5 knows them only once they
// are registered, and until then compares two variants holding the type by
// their bytes, so that equal capabilities with separately allocated names
// compare unequal.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

// Qt 5.2 registers equality only together with an ordering, which needs an
// operator<; registerEqualsComparator() came with 5.5. This one is no API:
// static, and found where registerValueOperators() instantiates Qt's
// comparator by argument-dependent lookup, which looks at the declarations
// visible there in Capability's namespace, internal ones included. It orders
// by name, then by state, in keeping with operator==.
static inline bool operator<(const Capability &lhs, const Capability &rhs)
{
    const QString lhsName = lhs.getName();
    const QString rhsName = rhs.getName();
    if (lhsName != rhsName)
        return lhsName < rhsName;
    return lhs.getState() < rhs.getState();
}

namespace CapabilityPrivate {

// Whether the program has registered data stream operators of its own for
// the type: Qt 5 asks for none, and saves only with one.
inline bool hasStreamOperators(int typeId)
{
    QByteArray bytes;
    QDataStream probe(&bytes, QIODevice::WriteOnly);
    const Capability none;
    return QMetaType::save(probe, typeId, &none);
}

// Run once. What a program registered itself before stays, without a
// warning: its own data stream form above all, which files may hold.
inline bool registerValueOperators()
{
    const int typeId = qMetaTypeId<Capability>();
    if (!QMetaType::hasRegisteredComparators(typeId))
        QMetaType::registerComparators<Capability>();
    if (!QMetaType::hasRegisteredDebugStreamOperator(typeId))
        QMetaType::registerDebugStreamOperator<Capability>();
    if (!hasStreamOperators(typeId))
        qRegisterMetaTypeStreamOperators<Capability>("Capability");
    return true;
}

} // namespace CapabilityPrivate

#else

namespace CapabilityPrivate {

inline bool registerValueOperators()
{
    return true;
}

} // namespace CapabilityPrivate

#endif

#endif // CAPABILITY_QTCOMPAT_P_H
