// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The public header's inline code is compiled into every caller, under the
// caller's warnings: it must stay clean under strict ones, in the oldest C++
// that its Qt major allows. Nothing here runs; the build is the test.
#include <capability.h>

void readEveryWay(const QDBusArgument &argument)
{
    Capability capability;
    QMap<QString, Capability> map;
    QMultiMap<QString, Capability> multi;
    argument >> capability >> map >> multi;
}
