// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_TESTS_QTCOMPAT_H
#define CAPABILITY_TESTS_QTCOMPAT_H

// The tests' few differences between Qt 5 and Qt 6: Qt 6 names meta-types by
// QMetaType rather than by int, and its QMap holds one entry per key.

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QMap>
#include <QMetaType>
#include <QMultiMap>
#include <QVariant>
#include <QtGlobal>

namespace QtCompat {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

inline int typeId(const QByteArray &name)
{
    return QMetaType::type(name);
}
inline const char *typeName(int id)
{
    return QMetaType::typeName(id);
}
inline QMetaType::TypeFlags typeFlags(int id)
{
    return QMetaType::typeFlags(id);
}
inline int typeSize(int id)
{
    return QMetaType::sizeOf(id);
}
inline void *create(int id, const void *copy = nullptr)
{
    return QMetaType::create(id, copy);
}
inline void destroy(int id, void *data)
{
    QMetaType::destroy(id, data);
}
inline QVariant variantOfType(int id, const void *copy)
{
    return QVariant(id, copy);
}
inline const char *dbusSignature(int id)
{
    return QDBusMetaType::typeToSignature(id);
}
inline bool dbusMarshall(QDBusArgument &argument, int id, const void *data)
{
    return QDBusMetaType::marshall(argument, id, data);
}
inline bool dbusDemarshall(const QDBusArgument &argument, int id, void *data)
{
    return QDBusMetaType::demarshall(argument, id, data);
}

// What Q_DECLARE_METATYPE of a class with constructors and a destructor of
// its own, declared neither movable nor primitive, records.
const QMetaType::TypeFlags declaredClassFlags(QMetaType::NeedsConstruction |
                                              QMetaType::NeedsDestruction |
                                              QMetaType::WasDeclaredAsMetaType);
const int declaredClassFlagBits = 0x103;
const QMetaType::TypeFlag relocatableFlag = QMetaType::MovableType;

// A Qt 5 QMap holds every entry of a repeated key, the latest first.
const bool mapHoldsRepeatedKeys = true;

template <typename Key, typename T> QMap<Key, T> toMap(const QMultiMap<Key, T> &multi)
{
    return QMap<Key, T>(multi);
}

// A Qt 5 QMultiMap is no meta-type: no variant can hold one.
template <typename Key, typename T> bool multiMapVariant(const QMultiMap<Key, T> &, QVariant *)
{
    return false;
}

#else

inline int typeId(const QByteArray &name)
{
    return QMetaType::fromName(name).id();
}
inline const char *typeName(int id)
{
    return QMetaType(id).name();
}
inline QMetaType::TypeFlags typeFlags(int id)
{
    return QMetaType(id).flags();
}
inline int typeSize(int id)
{
    return int(QMetaType(id).sizeOf());
}
inline void *create(int id, const void *copy = nullptr)
{
    return QMetaType(id).create(copy);
}
inline void destroy(int id, void *data)
{
    QMetaType(id).destroy(data);
}
inline QVariant variantOfType(int id, const void *copy)
{
    return QVariant(QMetaType(id), copy);
}
inline const char *dbusSignature(int id)
{
    return QDBusMetaType::typeToSignature(QMetaType(id));
}
inline bool dbusMarshall(QDBusArgument &argument, int id, const void *data)
{
    return QDBusMetaType::marshall(argument, QMetaType(id), data);
}
inline bool dbusDemarshall(const QDBusArgument &argument, int id, void *data)
{
    return QDBusMetaType::demarshall(argument, QMetaType(id), data);
}

// Qt 6 records no flag for the declaration itself.
const QMetaType::TypeFlags declaredClassFlags(QMetaType::NeedsConstruction |
                                              QMetaType::NeedsDestruction);
const int declaredClassFlagBits = 0x3;
const QMetaType::TypeFlag relocatableFlag = QMetaType::RelocatableType;

// A Qt 6 QMap keeps one entry per key: the one inserted last, which is the
// one a QMultiMap holds first.
const bool mapHoldsRepeatedKeys = false;

template <typename Key, typename T> QMap<Key, T> toMap(const QMultiMap<Key, T> &multi)
{
    QMap<Key, T> map;
    for (auto it = multi.constBegin(); it != multi.constEnd(); ++it) {
        if (!map.contains(it.key()))
            map.insert(it.key(), it.value());
    }
    return map;
}

template <typename Key, typename T>
bool multiMapVariant(const QMultiMap<Key, T> &map, QVariant *variant)
{
    *variant = QVariant::fromValue(map);
    return true;
}

#endif

} // namespace QtCompat

// Qt 6.3 renamed QVERIFY_EXCEPTION_THROWN, with its arguments swapped, and
// deprecated the old name.
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
#define COMPAT_VERIFY_THROWS(expression, exceptionType)                                            \
    QVERIFY_THROWS_EXCEPTION(exceptionType, expression)
#else
#define COMPAT_VERIFY_THROWS(expression, exceptionType)                                            \
    QVERIFY_EXCEPTION_THROWN(expression, exceptionType)
#endif

#endif // CAPABILITY_TESTS_QTCOMPAT_H
