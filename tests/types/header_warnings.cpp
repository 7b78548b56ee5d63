// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The public header's inline code is compiled into every caller, under the
// caller's warnings and defines: it must stay clean under strict ones, in
// the oldest C++ that its Qt major allows. Nothing here runs; the build is
// the test.
#include <capability.h>

#include <QHash>
#include <QList>
#include <QSet>

#if !defined(CAPABILITY_VERSION) || CAPABILITY_VERSION < CAPABILITY_VERSION_CHECK(1, 2, 0)
#error "the version macros are missing"
#endif

void readEveryWay(const QDBusArgument &argument)
{
    Capability capability;
    QMap<QString, Capability> map;
    QMultiMap<QString, Capability> multi;
    argument >> capability >> map >> multi;
}

// Every inline operator, instantiated.
bool useEveryOperator(const Capability &a, const Capability &b, QDataStream &stream)
{
    QSet<Capability> set;
    set.insert(a);
    QHash<Capability, int> hash;
    hash.insert(b, 1);
    QList<Capability> list;
    list.append(a);
    qDebug() << a;
    Capability read;
    stream << a;
    stream >> read;
    return (a == b) || (a != read) || set.contains(b) || hash.contains(a) || list.contains(b) ||
           qHash(a, 1U) == 0;
}
