// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_BRENKTEXT_P_H
#define CAPABILITY_BRENKTEXT_P_H

// The text of the stand-in builder, piece by piece: the stand-in writes it
// from these pieces, and the library cuts it and, where the stand-in is the
// builder, writes the very same text itself from them. Typed here once, so
// that the two can never drift apart.
//
//     { "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } }
//
// is OBJECT_START, the object's name escaped, VALUE_START, MEMBERS_START,
// then for each member FIRST_MEMBER_START (MEMBER_START after the first),
// the key escaped and STRING_KEY_END, the string escaped and STRING_END, or
// INTEGER_KEY_END and the digits; then MEMBERS_END and OBJECT_END. The value
// object runs from MEMBERS_START to MEMBERS_END.
//
// Macros, so that pieces that follow each other can be joined into one
// literal at compile time.
#define BRENK_TEXT_OBJECT_START u"{ \"type\" : \""
#define BRENK_TEXT_VALUE_START u"\", \"value\" : "
#define BRENK_TEXT_MEMBERS_START u"{ "
#define BRENK_TEXT_FIRST_MEMBER_START u"\""
#define BRENK_TEXT_MEMBER_START u", \""
#define BRENK_TEXT_STRING_KEY_END u"\" : \""
#define BRENK_TEXT_STRING_END u"\""
#define BRENK_TEXT_INTEGER_KEY_END u"\" : "
#define BRENK_TEXT_MEMBERS_END u" }"
#define BRENK_TEXT_OBJECT_END u" }"

namespace BrenkText {

struct Piece
{
    const char16_t *text;
    int size;
};

#define BRENK_TEXT_PIECE(literal)                                                                  \
    {                                                                                              \
        literal, int(sizeof(literal) / sizeof(char16_t)) - 1                                       \
    }

// Every piece, in the order above.
#define BRENK_TEXT_PIECES                                                                          \
    {                                                                                              \
        BRENK_TEXT_PIECE(BRENK_TEXT_OBJECT_START), BRENK_TEXT_PIECE(BRENK_TEXT_VALUE_START),       \
            BRENK_TEXT_PIECE(BRENK_TEXT_MEMBERS_START),                                            \
            BRENK_TEXT_PIECE(BRENK_TEXT_FIRST_MEMBER_START),                                       \
            BRENK_TEXT_PIECE(BRENK_TEXT_MEMBER_START),                                             \
            BRENK_TEXT_PIECE(BRENK_TEXT_STRING_KEY_END), BRENK_TEXT_PIECE(BRENK_TEXT_STRING_END),  \
            BRENK_TEXT_PIECE(BRENK_TEXT_INTEGER_KEY_END),                                          \
            BRENK_TEXT_PIECE(BRENK_TEXT_MEMBERS_END), BRENK_TEXT_PIECE(BRENK_TEXT_OBJECT_END)      \
    }
const int pieceCount = 10;

/*
 * What the stand-in exports, under markerName, to say that it is the stand-in
 * and how it writes: its pieces, and the escaping of its strings. A library
 * that finds this marker in the object that defines every builder member it
 * calls, with pieces and escaping equal to its own, knows the builder's text
 * exactly, and may write it without the builder.
 */
struct Marker
{
    int pieceCount;
    const Piece *pieces;
    int escapeStyle;
};

const char markerName[] = "qjsonobjectbrenk_standin_text";

} // namespace BrenkText

#endif // CAPABILITY_BRENKTEXT_P_H
