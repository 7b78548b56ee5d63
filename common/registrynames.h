// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_REGISTRYNAMES_H
#define CAPABILITY_COMMON_REGISTRYNAMES_H

// The names under which the registry serves and its clients call, in one
// place so that the two can never disagree.
namespace RegistryNames {

const char serviceName[] = "org.example.CapabilityRegistry";
const char objectPath[] = "/registry";
const char interfaceName[] = "org.example.CapabilityRegistry";
const char unknownKeyError[] = "org.example.CapabilityRegistry.Error.UnknownKey";
const char writeFailedError[] = "org.example.CapabilityRegistry.Error.WriteFailed";
const char tooLargeError[] = "org.example.CapabilityRegistry.Error.TooLarge";
const char busyError[] = "org.example.CapabilityRegistry.Error.Busy";

} // namespace RegistryNames

#endif // CAPABILITY_COMMON_REGISTRYNAMES_H
