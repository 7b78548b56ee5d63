// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "capabilitylibrary.h"

#include <dlfcn.h>
#include <type_traits>

// Opens a shared library and fills four function pointers with symbols whose names are built
// around the type, so that Capability gives convertCapabilityToJson.
QString TypeFunctions::load(const char *library, const QByteArray &type)
{
    // The handle stays open on success, because the stored pointers lead into the library's code.
    void *handle = ::dlopen(library, RTLD_NOW);
    if (!handle)
        return QString::fromLocal8Bit(::dlerror());
    QString missing;
    auto resolve = [&](auto &function, const QByteArray &name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            ::dlsym(handle, name.constData()));
        // Lookups go on after a miss, so one error lists every absent name.
        if (!function)
            missing += QLatin1Char(' ') + QString::fromLatin1(name);
    };
    resolve(registerDBus, "register" + QByteArray("DBus") + type);
    resolve(toJson, "convert" + type + "ToJson");
    resolve(fromJson, "convert" + type + "FromJson");
    resolve(mapToJson, "convert" + QByteArray("QString") + type + "map" + "ToJson");
    if (!missing.isEmpty())
        return QStringLiteral("%1 lacks the functions%2").arg(QLatin1String(library), missing);
    return QString();
}
