// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_BUILDERTEXT_P_H
#define CAPABILITY_BUILDERTEXT_P_H

// The builder's text of one capability, and the value object cut out of it.

#include "capability.h"
#include "jsonstring.h"

#include <QString>

// The object's name, and the keys of its members, as the builder is given
// them.
#define CAPABILITY_TYPE_NAME "Capability"
#define CAPABILITY_NAME_KEY "name"
#define CAPABILITY_STATE_KEY "state"

namespace CapabilityPrivate {

typedef JsonString::StringSize Index;

// A piece of a capability text.
struct Piece
{
    const QChar *begin;
    Index size;
};

// The one-capability text, from the builder. Every entry of a map text is
// made here too, from the entry itself, so that no variant is built and cast
// back for it.
QString capabilityText(const Capability &capability);

// The piece of a capability text written as an entry's value: the value
// object, cut by position from the stand-in's text and found by structure in
// any other; failing both, the builder's whole text, trimmed, so that the
// entry still holds one whole JSON value if the builder wrote one.
Piece valueObject(const QString &capabilityText);

} // namespace CapabilityPrivate

#endif // CAPABILITY_BUILDERTEXT_P_H
