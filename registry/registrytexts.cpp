// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registrytexts.h"

#include "registrylimits.h"

#include "../common/registrynames.h"

namespace RegistryTexts {

Refusal unknownKey(const QString &key)
{
    return {
        QLatin1String(RegistryNames::unknownKeyError),
        QStringLiteral("no capability is registered under \"%1\"").arg(RegistryLimits::shown(key))};
}

Refusal cannotSet(const QString &key, const QString &why)
{
    return {QLatin1String(RegistryNames::tooLargeError),
            QStringLiteral("cannot set \"%1\": %2").arg(RegistryLimits::shown(key), why)};
}

} // namespace RegistryTexts
