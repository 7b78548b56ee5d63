// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_QTCOMPAT_P_H
#define CAPABILITY_QTCOMPAT_P_H

// The few places where Qt 5 and Qt 6 differ under this library, gathered so
// that the rest reads as one library for both.

#include "capability.h"

#include <QDBusMetaType>
#include <QtGlobal>

namespace CapabilityPrivate {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

inline const char *dbusSignature(int typeId)
{
    return QDBusMetaType::typeToSignature(typeId);
}

inline qint64 roundHalfUp(double number)
{
    return qRound64(number);
}

#else

inline const char *dbusSignature(int typeId)
{
    return QDBusMetaType::typeToSignature(QMetaType(typeId));
}

// Qt 6's qRound64() takes a negative half away from zero (-2.5 gives -3);
// Qt 5's, which stored states were read with, takes it up (-2.5 gives -2).
inline qint64 roundHalfUp(double number)
{
    return number >= 0.0 ? qint64(number + 0.5)
                         : qint64(number - double(qint64(number - 1)) + 0.5) + qint64(number - 1);
}

#endif

} // namespace CapabilityPrivate

#endif // CAPABILITY_QTCOMPAT_P_H
