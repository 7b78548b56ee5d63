// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_BUILDERTEXT_P_H
#define CAPABILITY_BUILDERTEXT_P_H

// The builder's text of one capability, the value object cut out of it, and
// whether the builder says that it is the stand-in, whose text the library
// knows: the first look of the direct road (directroad_p.h).

#include "brenktext_p.h"
#include "capability.h"
#include "jsonstring.h"

#include <QString>

// The object's name, and the keys of its members, as the builder is given
// them.
#define CAPABILITY_TYPE_NAME "Capability"
#define CAPABILITY_NAME_KEY "name"
#define CAPABILITY_STATE_KEY "state"

// The stand-in's text of a capability up to the name, from its state key
// to the digits, and after the digits.
#define STAND_IN_HEAD                                                                              \
    BRENK_TEXT_OBJECT_START CAPABILITY_TYPE_NAME BRENK_TEXT_VALUE_START BRENK_TEXT_MEMBERS_START   \
        BRENK_TEXT_FIRST_MEMBER_START CAPABILITY_NAME_KEY BRENK_TEXT_STRING_KEY_END
#define STAND_IN_STATE_KEY                                                                         \
    BRENK_TEXT_STRING_END BRENK_TEXT_MEMBER_START CAPABILITY_STATE_KEY BRENK_TEXT_INTEGER_KEY_END
#define STAND_IN_TAIL BRENK_TEXT_MEMBERS_END BRENK_TEXT_OBJECT_END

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

// Where the value object begins in the stand-in's text, and what follows it.
constexpr JsonString::StringSize standInObjectAt =
    JsonString::literalSize(BRENK_TEXT_OBJECT_START CAPABILITY_TYPE_NAME BRENK_TEXT_VALUE_START);
constexpr JsonString::StringSize standInObjectEndSize =
    JsonString::literalSize(BRENK_TEXT_OBJECT_END);

// Whether the builder that this process resolves for the library says that
// it is the stand-in, whose text the library can write itself: the
// stand-in's marker, with this library's pieces and escaping, exported by
// the very object that defines every builder member the library calls. A
// cheap first look, never a proof: directRoadMatchesBuilder() decides.
bool builderClaimsStandIn();

} // namespace CapabilityPrivate

#endif // CAPABILITY_BUILDERTEXT_P_H
