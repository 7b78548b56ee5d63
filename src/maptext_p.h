// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_MAPTEXT_P_H
#define CAPABILITY_MAPTEXT_P_H

// The two roads of the map text. convertQStringCapabilitymapToJson() takes
// the direct one when directRoadMatchesBuilder(), and the builder's otherwise;
// both give the same text wherever the direct one is taken.

#include "dbuscast_p.h"

#include <QString>

namespace CapabilityPrivate {

/// Each entry's value object cut out of the builder's text of it.
QString mapTextThroughBuilder(const CapabilityMap &map);
QString mapTextThroughBuilder(const ReceivedCapabilityMap &map);

/// Each entry's value object written as the stand-in builder writes it,
/// without calling the builder: the stand-in's text only.
QString mapTextDirect(const CapabilityMap &map);
QString mapTextDirect(const ReceivedCapabilityMap &map);

} // namespace CapabilityPrivate

#endif // CAPABILITY_MAPTEXT_P_H
