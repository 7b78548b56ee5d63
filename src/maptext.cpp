// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "maptext_p.h"

#include "buildertext_p.h"
#include "directroad_p.h"
#include "maptextwriter_p.h"

#include <cstring>

using CapabilityPrivate::Index;
using CapabilityPrivate::MapTextWriter;
using CapabilityPrivate::Piece;
using CapabilityPrivate::standInObjectAt;
using CapabilityPrivate::valueObject;
using JsonString::literalSize;

namespace {

// The decimal digits of a state, with its sign.
Index stateDigits(int state)
{
    unsigned magnitude = state < 0 ? 0u - unsigned(state) : unsigned(state);
    Index digits = state < 0 ? 2 : 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits;
}

// The least an entry's text takes: the separator, the quotes and the colon
// around an empty key, and the builder's frame around an empty name and a
// one-digit state. The builder's text of an entry is its name and state
// digits in a frame that is the same for every entry, taken once from the
// first entry's text.
qint64 leastEntrySize(qint64 frame)
{
    return 5 + frame + 1;
}

// The first few entries, measured, say how much more than the least the
// entries take on average. A walk over the whole map to measure every entry
// would cost as much as a good part of the writing, since it chases the
// same nodes through memory; these few are cheap. What they add is capped,
// so that a few long entries first in key order cannot size all the others.
const int sampledEntries = 16;
const qint64 sampledRoomCap = qint64(1) << 20; // characters

template <typename Map> qint64 sampledRoom(const Map &map)
{
    qint64 beyondLeast = 0;
    int sampled = 0;
    for (typename Map::const_iterator it = map.constBegin();
         it != map.constEnd() && sampled < sampledEntries; ++it, ++sampled)
        beyondLeast +=
            it.key().size() + it.value().getName().size() + stateDigits(it.value().getState()) - 1;
    if (sampled == 0 || beyondLeast >= sampledRoomCap)
        return beyondLeast > 0 ? sampledRoomCap : 0;
    // A quarter more, for entries a little longer than the first few (keys
    // that count up gain digits, names vary), which would otherwise grow
    // the text at its very end: a copy, and a heap that sorts its free
    // blocks for it.
    const qint64 room = beyondLeast * map.size() / sampled;
    return qMin(room + room / 4, sampledRoomCap);
}

const char16_t header[] = u"{\"type\":\"" CAPABILITY_TYPE_NAME "map\", \"value\":{";
const char16_t separator[] = u", \"";
const char16_t keyEnd[] = u"\":";
const char16_t closing[] = u"}}";
const Index headerSize = JsonString::literalSize(header);
const Index separatorSize = JsonString::literalSize(separator);
const Index keyEndSize = JsonString::literalSize(keyEnd);
const Index closingSize = JsonString::literalSize(closing);

// One entry of the builder's road: the key, between its quotes, with the
// separator before it and the colon after it, then the value object; the
// first entry has no ", ".
inline __attribute__((always_inline)) void writeEntry(MapTextWriter &writer, const QString &key,
                                                      const Piece &object, bool first)
{
    const Index skipped = first ? 2 : 0;
    QChar *out =
        writer.room(separatorSize - skipped + qint64(key.size()) + keyEndSize + object.size);
    if (first)
        *out++ = QLatin1Char('"');
    else
        out = JsonString::writeLiteral(out, separator);
    const Index plain = JsonString::copyUnescaped(out, key);
    out += plain;
    if (plain != key.size())
        out = writer.writeEscaped(out, key, plain, keyEndSize + object.size);
    out = JsonString::writeLiteral(out, keyEnd);
    std::memcpy(out, object.begin, size_t(object.size) * sizeof(QChar));
    writer.advance(out + object.size);
    writer.entryWritten();
}

// The map text, each entry's value object cut out of the builder's text of
// its capability.
template <typename Map> QString mapTextThroughBuilder(const Map &map)
{
    QString text;
    MapTextWriter writer(text);
    typename Map::const_iterator it = map.constBegin();
    if (it == map.constEnd()) {
        writer.advance(JsonString::writeLiteral(writer.room(headerSize), header));
    } else {
        // The first entry's text sizes the map text.
        const QString capabilityText = CapabilityPrivate::capabilityText(it.value());
        const Piece object = valueObject(capabilityText);
        const qint64 frame =
            qint64(object.size) - it.value().getName().size() - stateDigits(it.value().getState());
        // The first entry has no separator.
        writer.start(headerSize + closingSize - 2, map.size(), leastEntrySize(frame),
                     sampledRoom(map));
        writer.advance(JsonString::writeLiteral(writer.room(headerSize), header));
        writeEntry(writer, it.key(), object, true);
        ++it;
    }
    for (; it != map.constEnd(); ++it) {
        const QString capabilityText = CapabilityPrivate::capabilityText(it.value());
        writeEntry(writer, it.key(), valueObject(capabilityText), false);
    }
    writer.advance(JsonString::writeLiteral(writer.room(closingSize), closing));
    writer.finish();
    return text;
}

// The stand-in's value object of a capability, around its escaped name and
// its digits: what comes before the name (after the key's colon), between
// the name and the digits, and after the digits.
const char16_t objectHead[] = u"\":" BRENK_TEXT_MEMBERS_START BRENK_TEXT_FIRST_MEMBER_START
    CAPABILITY_NAME_KEY BRENK_TEXT_STRING_KEY_END;
const char16_t objectMiddle[] = STAND_IN_STATE_KEY;
const char16_t objectTail[] = BRENK_TEXT_MEMBERS_END;
const Index objectHeadSize = JsonString::literalSize(objectHead);
const Index objectMiddleSize = JsonString::literalSize(objectMiddle);
const Index objectTailSize = JsonString::literalSize(objectTail);
// The stand-in's value object with an empty name and no digits.
const Index objectFrame = objectHeadSize - keyEndSize + objectMiddleSize + objectTailSize;
static_assert(literalSize(STAND_IN_HEAD) - standInObjectAt + literalSize(STAND_IN_STATE_KEY) +
                      literalSize(BRENK_TEXT_MEMBERS_END) ==
                  objectFrame,
              "the value object written directly is the one cut out of the stand-in's text");
// The most digits of an int, with its sign.
const Index maxStateDigits = 11;

// Writes the decimal digits of a state, with its sign, at @p out.
QChar *writeState(QChar *out, int state)
{
    const Index digits = stateDigits(state);
    QChar *const end = out + digits;
    QChar *at = end;
    unsigned magnitude = state < 0 ? 0u - unsigned(state) : unsigned(state);
    do {
        *--at = QChar(ushort('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (state < 0)
        *--at = QLatin1Char('-');
    return end;
}

// The map text as the builder road gives it with the stand-in, written here
// without it: each entry's value object is written straight into the text,
// from the stand-in's own pieces, its name escaped by the stand-in's own
// escaping. No text of one capability is built, and none is cut.
template <typename Map> QString mapTextDirect(const Map &map)
{
    QString text;
    MapTextWriter writer(text);
    writer.start(headerSize + closingSize - 2, map.size(), leastEntrySize(objectFrame),
                 sampledRoom(map));
    writer.advance(JsonString::writeLiteral(writer.room(headerSize), header));
    for (typename Map::const_iterator it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &key = it.key();
        const QString name = it.value().getName();
        const int state = it.value().getState();
        // What follows the name, at most.
        const qint64 afterName = qint64(objectMiddleSize) + maxStateDigits + objectTailSize;
        const qint64 afterKey = qint64(objectHeadSize) + name.size() + afterName;
        const bool first = it == map.constBegin();
        const Index skipped = first ? 2 : 0;
        QChar *out = writer.room(separatorSize - skipped + qint64(key.size()) + afterKey);
        if (first)
            *out++ = QLatin1Char('"');
        else
            out = JsonString::writeLiteral(out, separator);
        Index plain = JsonString::copyUnescaped(out, key);
        out += plain;
        if (plain != key.size())
            out = writer.writeEscaped(out, key, plain, afterKey);
        out = JsonString::writeLiteral(out, objectHead);
        plain = JsonString::copyUnescaped(out, name);
        out += plain;
        if (plain != name.size())
            out = writer.writeEscaped(out, name, plain, afterName);
        out = JsonString::writeLiteral(out, objectMiddle);
        out = writeState(out, state);
        out = JsonString::writeLiteral(out, objectTail);
        writer.advance(out);
        writer.entryWritten();
    }
    writer.advance(JsonString::writeLiteral(writer.room(closingSize), closing));
    writer.finish();
    return text;
}

// The map text on the road that the process's builder allows.
template <typename Map> QString mapText(const Map &map)
{
    if (!map.isEmpty() && CapabilityPrivate::directRoadMatchesBuilder())
        return mapTextDirect(map);
    return mapTextThroughBuilder(map);
}

} // namespace

namespace CapabilityPrivate {

QString mapTextThroughBuilder(const CapabilityMap &map)
{
    return ::mapTextThroughBuilder(map);
}

QString mapTextThroughBuilder(const ReceivedCapabilityMap &map)
{
    return ::mapTextThroughBuilder(map);
}

QString mapTextDirect(const CapabilityMap &map)
{
    return ::mapTextDirect(map);
}

QString mapTextDirect(const ReceivedCapabilityMap &map)
{
    return ::mapTextDirect(map);
}

} // namespace CapabilityPrivate

QString convertQStringCapabilitymapToJson(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return mapText(CapabilityPrivate::receivedCapabilityMap(value));
    // A QMultiMap is what a Qt 6 caller reads a dictionary into to keep a
    // repeated key; it is written like the map, every entry in its order.
    CapabilityPrivate::ReceivedCapabilityMap multiMap;
    if (CapabilityPrivate::capabilityMultiMapFromVariant(value, &multiMap))
        return mapText(multiMap);
    // The map's first registration is the library's own, made once.
    CapabilityPrivate::capabilityMapTypeId();
    return mapText(qvariant_cast<CapabilityPrivate::CapabilityMap>(value));
}
