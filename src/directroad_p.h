// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_DIRECTROAD_P_H
#define CAPABILITY_DIRECTROAD_P_H

// Whether the map text may be written directly, without the builder: only
// where this process has shown that the direct road gives the builder's
// very text.

namespace CapabilityPrivate {

/// True once the map text of a probe capability, written directly, has come
/// out equal to the one cut from the builder's text of it; asked of the
/// builder once per process. An exception from the builder during the probe
/// passes to the caller, and the next call probes again.
bool directRoadMatchesBuilder();

} // namespace CapabilityPrivate

#endif // CAPABILITY_DIRECTROAD_P_H
