// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "qjsonobjectbrenk.h"

#include "brenktext_p.h"
#include "jsonstring.h"

#include <cstring>

using JsonString::appendEscaped;
using JsonString::extend;
using JsonString::literalSize;
using JsonString::writeLiteral;

namespace {

const char16_t objectStart[] = BRENK_TEXT_OBJECT_START;
const char16_t valueStart[] = BRENK_TEXT_VALUE_START BRENK_TEXT_MEMBERS_START;
const char16_t firstMemberStart[] = BRENK_TEXT_FIRST_MEMBER_START;
const char16_t memberStart[] = BRENK_TEXT_MEMBER_START;
const char16_t stringKeyEnd[] = BRENK_TEXT_STRING_KEY_END;
const char16_t stringEnd[] = BRENK_TEXT_STRING_END;
const char16_t integerKeyEnd[] = BRENK_TEXT_INTEGER_KEY_END;
const char16_t objectEnd[] = BRENK_TEXT_MEMBERS_END BRENK_TEXT_OBJECT_END;

const BrenkText::Piece pieces[] = BRENK_TEXT_PIECES;
static_assert(sizeof(pieces) / sizeof(pieces[0]) == BrenkText::pieceCount,
              "every piece of the text is in the marker");

template <int N> void appendLiteral(QString &json, const char16_t (&piece)[N])
{
    writeLiteral(extend(json, N - 1), piece);
}

// `"key" : ` with `, ` before it for every member but the first, and
// whatever follows the key up to the value.
void appendKey(QString &json, bool firstMember, const QString &key, const char16_t *keyEnd,
               JsonString::StringSize keyEndSize)
{
    if (firstMember)
        appendEscaped(json, firstMemberStart, literalSize(firstMemberStart), key, keyEnd,
                      keyEndSize);
    else
        appendEscaped(json, memberStart, literalSize(memberStart), key, keyEnd, keyEndSize);
}

} // namespace

// Not declared in the class's header: only libCapability looks for it, by
// name, to know that the builder it calls is this one. A copy of this code
// built into a host program as the host's own builder (as the benchmarks do,
// to measure the builder's road) leaves it out: a host's builder is never
// taken for the stand-in.
#ifndef QJSONOBJECTBRENK_NO_STANDIN_MARKER
extern "C" QJSONOBJECTBRENK_EXPORT const BrenkText::Marker qjsonobjectbrenk_standin_text = {
    BrenkText::pieceCount, pieces, JsonString::escapeStyle};
#endif

QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}

QJsonObjectBrenk::~QJsonObjectBrenk() {}

void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
    m_firstMember = true;
}

void QJsonObjectBrenk::beginObject(const QString &name)
{
    // Sized once: most objects are short, and one allocation holds the
    // whole text unless a name or a value is long.
    const qint64 reservation = qint64(m_json.size()) + name.size() + 128;
    if (reservation <= JsonString::maxStringSize)
        m_json.reserve(JsonString::StringSize(reservation));
    appendEscaped(m_json, objectStart, literalSize(objectStart), name, valueStart,
                  literalSize(valueStart));
    m_firstMember = true;
}

void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    appendKey(m_json, m_firstMember, key, stringKeyEnd, literalSize(stringKeyEnd));
    appendEscaped(m_json, nullptr, 0, value, stringEnd, literalSize(stringEnd));
    m_firstMember = false;
}

void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    // The end of the key and the digits follow the key in one piece.
    const int keyEndSize = literalSize(integerKeyEnd);
    char16_t text[sizeof(integerKeyEnd) / sizeof(char16_t) - 1 + 11];
    char16_t *const textEnd = text + sizeof(text) / sizeof(text[0]);
    char16_t *first = textEnd;
    unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        *--first = char16_t('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--first = u'-';
    first -= keyEndSize;
    std::memcpy(first, integerKeyEnd, size_t(keyEndSize) * sizeof(char16_t));
    appendKey(m_json, m_firstMember, key, first, JsonString::StringSize(textEnd - first));
    m_firstMember = false;
}

void QJsonObjectBrenk::endObject()
{
    appendLiteral(m_json, objectEnd);
}

QString QJsonObjectBrenk::getJsonOutput()
{
    return m_json;
}
