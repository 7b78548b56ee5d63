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

#include <QDBusMetaType>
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

#endif // CAPABILITY_QTCOMPAT_P_H
