#ifndef CAPABILITY_QTCOMPAT_P_H
#define CAPABILITY_QTCOMPAT_P_H

// The few places where Qt 5 and Qt 6 differ under this library, gathered so
// that the rest reads as one library for both.

#include "capability.h"

#include <QDBusMetaType>
#include <QMap>
#include <QVariant>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QMultiMap>
#endif

namespace CapabilityPrivate {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

// A Qt 5 QMap reads a D-Bus dictionary with insertMulti(): a key that came
// twice gives two entries, the one read last first.
typedef QMap<QString, Capability> ReceivedCapabilityMap;

// What a variant that holds no D-Bus argument gives.
template <typename T> inline T fromPlainVariant(const QVariant &value)
{
    return qvariant_cast<T>(value);
}

inline const char *dbusSignature(int typeId)
{
    return QDBusMetaType::typeToSignature(typeId);
}

inline qint64 roundHalfUp(double number)
{
    return qRound64(number);
}

#else

// A Qt 6 QMap keeps only the entry read last under a repeated key. A
// QMultiMap inserts each entry before the ones of an equal key, as Qt 5's
// insertMulti() did, so the map text keeps every entry in Qt 5's order.
typedef QMultiMap<QString, Capability> ReceivedCapabilityMap;

// Callers hand over a QMap, as under Qt 5.
template <typename T> inline T fromPlainVariant(const QVariant &value)
{
    return qvariant_cast<T>(value);
}

template <>
inline ReceivedCapabilityMap fromPlainVariant<ReceivedCapabilityMap>(const QVariant &value)
{
    return ReceivedCapabilityMap(qvariant_cast<QMap<QString, Capability>>(value));
}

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
