// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Builders that tell the map text's two roads apart: each writes the
// stand-in's text, but with 1000 added to the state, so that a map text cut
// from the builder's texts shows the builder was called, and one with the
// capability's own state shows that it was not. Which members are defined,
// and whether the stand-in's marker comes with them, is chosen when built:
//  - TEST_BUILDER_MEMBERS: every member but those named below;
//  - TEST_BUILDER_WITHOUT_END_OBJECT: endObject() left to the stand-in;
//  - TEST_BUILDER_ONLY_INTEGER: addIntegerValue() alone;
//  - TEST_BUILDER_MARKER: the stand-in's marker, with its pieces;
//  - TEST_BUILDER_OTHER_PIECES: the marker, with one piece changed.
#include <qjsonobjectbrenk.h>

#include "brenktext_p.h"
#include "jsonstring.h"

#include <QString>

#if defined(TEST_BUILDER_MEMBERS)
QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}
QJsonObjectBrenk::~QJsonObjectBrenk() {}
void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
    m_firstMember = true;
}
void QJsonObjectBrenk::beginObject(const QString &name)
{
    m_json += QString::fromUtf16(BRENK_TEXT_OBJECT_START) + name +
              QString::fromUtf16(BRENK_TEXT_VALUE_START BRENK_TEXT_MEMBERS_START);
    m_firstMember = true;
}
void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    m_json += QString::fromUtf16(m_firstMember ? BRENK_TEXT_FIRST_MEMBER_START
                                               : BRENK_TEXT_MEMBER_START) +
              key + QString::fromUtf16(BRENK_TEXT_STRING_KEY_END) + value +
              QString::fromUtf16(BRENK_TEXT_STRING_END);
    m_firstMember = false;
}
#if !defined(TEST_BUILDER_WITHOUT_END_OBJECT)
void QJsonObjectBrenk::endObject()
{
    m_json += QString::fromUtf16(BRENK_TEXT_MEMBERS_END BRENK_TEXT_OBJECT_END);
}
#endif
QString QJsonObjectBrenk::getJsonOutput()
{
    return m_json;
}
#endif

#if defined(TEST_BUILDER_MEMBERS) || defined(TEST_BUILDER_ONLY_INTEGER)
void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    m_json += QString::fromUtf16(m_firstMember ? BRENK_TEXT_FIRST_MEMBER_START
                                               : BRENK_TEXT_MEMBER_START) +
              key + QString::fromUtf16(BRENK_TEXT_INTEGER_KEY_END) +
              QString::number(qint64(value) + 1000);
    m_firstMember = false;
}
#endif

#if defined(TEST_BUILDER_MARKER)
namespace {
#if defined(TEST_BUILDER_OTHER_PIECES)
// The stand-in of another version, which writes no blank after a colon.
BrenkText::Piece pieces[] = BRENK_TEXT_PIECES;
struct OtherPieces
{
    OtherPieces() { pieces[5] = BRENK_TEXT_PIECE(u"\" :\""); }
} otherPieces;
#else
const BrenkText::Piece pieces[] = BRENK_TEXT_PIECES;
#endif
} // namespace

extern "C" __attribute__((visibility("default")))
const BrenkText::Marker qjsonobjectbrenk_standin_text = {BrenkText::pieceCount, pieces,
                                                         JsonString::escapeStyle};
#endif
