// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REGISTRYTEXTS_H
#define CAPABILITY_REGISTRY_REGISTRYTEXTS_H

#include "change.h"

#include <QString>

// The registry's texts that more than one room says, each written once: a
// caller that meets the same refusal on two roads reads the same words.
namespace RegistryTexts {

/// The state file's name in the state directory.
constexpr char stateFileName[] = "state.json";

/// UnknownKey for @p key, shown by its start.
Refusal unknownKey(const QString &key);

/// TooLarge for a Set of @p key, for the reason @p why (from
/// RegistryLimits::setTooLarge).
Refusal cannotSet(const QString &key, const QString &why);

} // namespace RegistryTexts

#endif // CAPABILITY_REGISTRY_REGISTRYTEXTS_H
