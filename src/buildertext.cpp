// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "buildertext_p.h"

#include "brenktext_p.h"
#include "dbuscast_p.h"

#include <qjsonobjectbrenk.h>

#include <cstring>

#include <dlfcn.h>

using CapabilityPrivate::Index;
using CapabilityPrivate::Piece;
using CapabilityPrivate::standInObjectAt;
using CapabilityPrivate::standInObjectEndSize;
using JsonString::literalSize;

namespace {

constexpr bool matchesAt(const char16_t *text, const char16_t *word, int size)
{
    return size == 0 || (*text == *word && matchesAt(text + 1, word + 1, size - 1));
}
constexpr int indexOf(const char16_t *text, int size, const char16_t *word, int wordSize, int at)
{
    return at + wordSize > size                   ? -1
           : matchesAt(text + at, word, wordSize) ? at
                                                  : indexOf(text, size, word, wordSize, at + 1);
}
// The cut that the map text's format is defined by, by position alone: the
// first "value", 9 characters on, and 2 characters before the end. The
// stand-in's text is of that shape, so the position cut and the cut by
// pieces above take the same characters.
static_assert(indexOf(STAND_IN_HEAD, literalSize(STAND_IN_HEAD), u"value", 5, 0) + 9 ==
                  standInObjectAt,
              "the stand-in's value object begins 9 characters after its first \"value\"");
static_assert(standInObjectEndSize == 2, "2 characters follow the stand-in's value object");

template <int N> bool startsWith(const QChar *at, const QChar *end, const char16_t (&literal)[N])
{
    return end - at >= N - 1 && std::memcmp(at, literal, (N - 1) * sizeof(QChar)) == 0;
}

// The stand-in builder writes
//     { "type" : "Capability", "value" : { "name" : "NAME", "state" : STATE } }
// and the value object is cut out by position: from the end of the pieces
// before it up to the pieces after it. Only a text of exactly that form
// takes the cut, so that whatever else a host's own builder writes can never
// be cut into something that is not JSON. The name is the only part of
// variable form: an escaped string, which ends at its first unescaped quote.
// The text is read from both ends, so that the name, between them, is
// checked in one scan for anything that needs a closer look; only a name
// with an escape or a surrogate in it is walked character by character.
bool cutStandInShape(const QString &capabilityText, Piece *object)
{
    static const char16_t head[] = STAND_IN_HEAD;
    static const char16_t stateKey[] = STAND_IN_STATE_KEY;
    static const char16_t tail[] = STAND_IN_TAIL;
    const Index headSize = JsonString::literalSize(head);
    const Index stateKeySize = JsonString::literalSize(stateKey);
    const Index tailSize = JsonString::literalSize(tail);
    const QChar *const text = capabilityText.constData();
    const QChar *const end = text + capabilityText.size();
    if (end - text < headSize + stateKeySize + 1 + tailSize)
        return false;
    const QChar *const digitsEnd = end - tailSize;
    if (!startsWith(digitsEnd, end, tail))
        return false;
    const QChar *at = digitsEnd;
    while (digitsEnd - at <= 10 && at[-1].unicode() >= '0' && at[-1].unicode() <= '9')
        --at;
    if (at == digitsEnd || digitsEnd - at > 10)
        return false;
    if (at[-1].unicode() == '-')
        --at;
    const QChar *const nameEnd = at - stateKeySize;
    if (nameEnd < text + headSize || !startsWith(nameEnd, at, stateKey) ||
        !startsWith(text, end, head))
        return false;
    const QChar *name = text + headSize;
    name += JsonString::plainPrefixSize(name, Index(nameEnd - name));
    while (name < nameEnd) {
        const ushort c = (name++)->unicode();
        if (c == '"')
            return false;
        if (c == '\\')
            ++name;
    }
    if (name != nameEnd)
        return false;
    object->begin = text + standInObjectAt;
    object->size = capabilityText.size() - standInObjectEndSize - standInObjectAt;
    return true;
}

// A walk over JSON text that knows just enough of its structure to step over
// one value: strings with their escapes, nested objects and arrays, and the
// plain words of numbers and literals. It checks no more than that.
class Walk
{
public:
    Walk(const QChar *begin, const QChar *end) : m_at(begin), m_end(end) {}

    const QChar *at() const { return m_at; }
    bool atEnd() const { return m_at == m_end; }
    bool next(ushort c) const { return m_at != m_end && m_at->unicode() == c; }

    void skipBlanks()
    {
        while (m_at != m_end && isBlank(m_at->unicode()))
            ++m_at;
    }

    bool take(ushort c)
    {
        if (!next(c))
            return false;
        ++m_at;
        return true;
    }

    // At an opening quote: steps past the closing one.
    bool skipString()
    {
        if (!take('"'))
            return false;
        while (m_at != m_end) {
            const ushort c = (m_at++)->unicode();
            if (c == '"')
                return true;
            if (c == '\\') {
                if (m_at == m_end)
                    return false;
                ++m_at;
            }
        }
        return false;
    }

    bool skipValue()
    {
        if (atEnd())
            return false;
        const ushort first = m_at->unicode();
        if (first == '"')
            return skipString();
        if (first == '{' || first == '[') {
            Index depth = 0;
            while (m_at != m_end) {
                const ushort c = m_at->unicode();
                if (c == '"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                ++m_at;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0)
                        return true;
                }
            }
            return false;
        }
        const QChar *const word = m_at;
        while (m_at != m_end && !isBlank(m_at->unicode()) && !isDelimiter(m_at->unicode()))
            ++m_at;
        return m_at != word;
    }

private:
    static bool isBlank(ushort c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isDelimiter(ushort c)
    {
        return c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"';
    }

    const QChar *m_at;
    const QChar *const m_end;
};

// The object of the text's top-level "value" member, found by structure: a
// member name at the top level, not a word inside a string or deeper down.
bool findValueObject(const QString &capabilityText, Piece *object)
{
    static const char16_t valueKey[] = u"\"value\"";
    Walk walk(capabilityText.constData(), capabilityText.constData() + capabilityText.size());
    walk.skipBlanks();
    if (!walk.take('{'))
        return false;
    walk.skipBlanks();
    if (walk.next('}'))
        return false;
    for (;;) {
        const QChar *const key = walk.at();
        if (!walk.skipString())
            return false;
        const bool isValue = walk.at() - key == JsonString::literalSize(valueKey) &&
                             startsWith(key, walk.at(), valueKey);
        walk.skipBlanks();
        if (!walk.take(':'))
            return false;
        walk.skipBlanks();
        const QChar *const value = walk.at();
        const bool isObject = walk.next('{');
        if (!walk.skipValue())
            return false;
        if (isValue && isObject) {
            object->begin = value;
            object->size = Index(walk.at() - value);
            return true;
        }
        walk.skipBlanks();
        if (!walk.take(','))
            return false;
        walk.skipBlanks();
    }
}

// Whether the stand-in's marker says that it writes what this library would
// write for it: the same pieces, escaped alike.
bool writesLikeThisLibrary(const BrenkText::Marker &marker)
{
    static const BrenkText::Piece ours[] = BRENK_TEXT_PIECES;
    if (marker.pieceCount != BrenkText::pieceCount || marker.escapeStyle != JsonString::escapeStyle)
        return false;
    for (int i = 0; i < BrenkText::pieceCount; ++i) {
        if (marker.pieces[i].size != ours[i].size ||
            std::memcmp(marker.pieces[i].text, ours[i].text,
                        size_t(ours[i].size) * sizeof(char16_t)) != 0)
            return false;
    }
    return true;
}

// The builder members that the library calls, by their symbols: the
// complete-object constructor and destructor among them, which are the ones
// it calls. Looked up by name, never by taking their addresses in the code:
// a member's address in the code is a relocation of its own, bound when the
// library is loaded, while its calls are bound at their first use; in a
// process that loads another builder library globally in between, the two
// would reach different libraries, and the library would have its builders
// made by one and filled by the other.
const char *const builderMembers[] = {
    "_ZN16QJsonObjectBrenkC1Ev",
    "_ZN16QJsonObjectBrenkD1Ev",
    "_ZN16QJsonObjectBrenk9clearJsonEv",
    "_ZN16QJsonObjectBrenk11beginObjectERK7QString",
    "_ZN16QJsonObjectBrenk14addStringValueERK7QStringS2_",
    "_ZN16QJsonObjectBrenk15addIntegerValueERK7QStringi",
    "_ZN16QJsonObjectBrenk9endObjectEv",
    "_ZN16QJsonObjectBrenk13getJsonOutputEv",
};

// Whether every builder member that the library calls is defined in the
// very object that exports the stand-in's marker. A host that defines the
// class itself, or interposes even one member (linked before the stand-in
// or preloaded), has that member elsewhere; a platform's own builder exports
// no marker. The lookups start where the library's own calls are resolved:
// dlsym() from here searches this library's scope, its dependencies
// included, also when it was loaded with RTLD_LOCAL.
bool membersBesideMarker(const void *marker)
{
    Dl_info standIn;
    if (!dladdr(marker, &standIn) || !standIn.dli_fname)
        return false;
    for (const char *name : builderMembers) {
        const void *const member = dlsym(RTLD_DEFAULT, name);
        Dl_info defined;
        if (!member || !dladdr(member, &defined) || defined.dli_fbase != standIn.dli_fbase ||
            !defined.dli_fname || std::strcmp(defined.dli_fname, standIn.dli_fname) != 0)
            return false;
    }
    return true;
}

} // namespace

namespace CapabilityPrivate {

bool builderClaimsStandIn()
{
    const void *const marker = dlsym(RTLD_DEFAULT, BrenkText::markerName);
    return marker && membersBesideMarker(marker) &&
           writesLikeThisLibrary(*static_cast<const BrenkText::Marker *>(marker));
}

Piece valueObject(const QString &capabilityText)
{
    Piece object;
    if (cutStandInShape(capabilityText, &object) || findValueObject(capabilityText, &object))
        return object;
    const QChar *begin = capabilityText.constData();
    const QChar *end = begin + capabilityText.size();
    while (begin != end && begin->isSpace())
        ++begin;
    while (end != begin && end[-1].isSpace())
        --end;
    object.begin = begin;
    object.size = Index(end - begin);
    return object;
}

QString capabilityText(const Capability &capability)
{
    QJsonObjectBrenk builder;
    builder.clearJson();
    builder.beginObject(QStringLiteral(CAPABILITY_TYPE_NAME));
    builder.addStringValue(QStringLiteral(CAPABILITY_NAME_KEY), capability.getName());
    builder.addIntegerValue(QStringLiteral(CAPABILITY_STATE_KEY), capability.getState());
    builder.endObject();
    return builder.getJsonOutput();
}

} // namespace CapabilityPrivate

QString convertCapabilityToJson(const QVariant &value)
{
    return CapabilityPrivate::capabilityText(CapabilityPrivate::capabilityFromVariant(value));
}
