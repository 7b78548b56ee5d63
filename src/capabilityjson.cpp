// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "capability.h"

#include "dbuscast_p.h"
#include "jsonstring.h"

#include <qjsonobjectbrenk.h>

#include <QJsonValue>

#include <climits>
#include <cmath>
#include <cstring>

#define CAPABILITY_TYPE_NAME "Capability"

namespace {

// The nearest integer, a half taken up (-2.5 gives -2), as stored states have
// always been read. Adding 0.5 before cutting, as Qt 5's qRound64() does,
// also takes 0.49999999999999994 up, because that sum rounds to 1; the
// fraction left by floor() is exact, so only a real half goes up here.
qint64 roundHalfUp(double number)
{
    const double down = std::floor(number);
    return qint64(down) + (number - down >= 0.5 ? 1 : 0);
}

// Qt's toInt() silently truncates a wider reading (1e10 becomes 1410065408).
// A number that does not fit an int is taken as having no integer reading.
int stateFromJson(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Far beyond int, and within what the 64-bit cast in roundHalfUp()
        // can hold.
        if (!(number > -4.0e18 && number < 4.0e18))
            return 0;
        const qint64 rounded = roundHalfUp(number);
        return rounded < INT_MIN || rounded > INT_MAX ? 0 : int(rounded);
    }
    case QMetaType::QString: {
        // Qt 5 reads digits between any Unicode blanks, Qt 6 only between
        // ASCII ones; trimmed() takes off the same blanks in both, so that
        // a stored " 2" with a no-break space reads as 2 in both.
        bool ok = false;
        const qlonglong number = value.toString().trimmed().toLongLong(&ok);
        return ok && number >= INT_MIN && number <= INT_MAX ? int(number) : 0;
    }
    case QMetaType::QJsonValue: {
        // Qt 5 truncates the number in a QJsonValue (2.5 gives 2), Qt 6 reads
        // none; it is read as the number it is. Any other JSON value in it
        // has no integer reading, in both.
        const QJsonValue json = value.toJsonValue();
        return json.isDouble() ? stateFromJson(QVariant(json.toDouble())) : 0;
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt: {
        const qulonglong number = value.toULongLong();
        return number > qulonglong(INT_MAX) ? 0 : int(number);
    }
    default: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (ok && (number < INT_MIN || number > INT_MAX))
            return 0;
        return value.toInt();
    }
    }
}

typedef JsonString::StringSize Index;

// A piece of a capability text.
struct Piece
{
    const QChar *begin;
    Index size;
};

template <int N> bool startsWith(const QChar *at, const QChar *end, const char16_t (&literal)[N])
{
    return end - at >= N - 1 && std::memcmp(at, literal, (N - 1) * sizeof(QChar)) == 0;
}

// The stand-in builder writes
//     { "type" : "Capability", "value" : { "name" : "NAME", "state" : STATE } }
// and the value object is cut out by position: from 9 characters after the
// first "value" up to the last 2 characters. Only a text of exactly that form
// takes the cut, so that whatever else a host's own builder writes can never
// be cut into something that is not JSON. The name is the only part of
// variable form: an escaped string, which ends at its first unescaped quote.
// The text is read from both ends, so that the name, between them, is
// checked in one scan for anything that needs a closer look; only a name
// with an escape or a surrogate in it is walked character by character.
bool cutStandInShape(const QString &capabilityText, Piece *object)
{
    static const char16_t head[] = u"{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"";
    static const char16_t stateKey[] = u"\", \"state\" : ";
    static const char16_t tail[] = u" } }";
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
    static const Index valueAt = 26; // the first "value", in the head
    object->begin = text + valueAt + 9;
    object->size = capabilityText.size() - 2 - (valueAt + 9);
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

// The piece of a capability text written as an entry's value: the value
// object, cut by position from the stand-in's text and found by structure in
// any other; failing both, the builder's whole text, trimmed, so that the
// entry still holds one whole JSON value if the builder wrote one.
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

// The one-capability text, from the builder. Every entry of a map text is
// made here too, from the entry itself, so that no variant is built and cast
// back for it.
QString capabilityText(const Capability &capability)
{
    QJsonObjectBrenk builder;
    builder.clearJson();
    builder.beginObject(QStringLiteral(CAPABILITY_TYPE_NAME));
    builder.addStringValue(QStringLiteral("name"), capability.getName());
    builder.addIntegerValue(QStringLiteral("state"), capability.getState());
    builder.endObject();
    return builder.getJsonOutput();
}

} // namespace

QString convertCapabilityToJson(const QVariant &value)
{
    return capabilityText(CapabilityPrivate::capabilityFromVariant(value));
}

QVariant convertCapabilityFromJson(QMap<QString, QVariant> json)
{
    // A lookup that inserts would detach this copy of the caller's map and
    // so copy all of it; a missing member reads as an invalid variant alike.
    const QMap<QString, QVariant>::const_iterator name = json.constFind(QStringLiteral("name"));
    const QMap<QString, QVariant>::const_iterator state = json.constFind(QStringLiteral("state"));
    Capability capability;
    capability.setName(name == json.constEnd() ? QString() : name.value().toString());
    capability.setState(state == json.constEnd() ? 0 : stateFromJson(state.value()));
    QVariant result;
    result.setValue(capability);
    return result;
}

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

// The map text as it is written: every character up to the capacity is
// there to be written through a pointer, and the size is set once at the
// end, which spares a resize, and its checks, per piece.
class MapTextWriter
{
public:
    explicit MapTextWriter(QString &text) : m_text(text) {}

    // Room for @p fixed characters, @p entries entries of at least @p least
    // characters each, and @p more characters besides. Sized from the least
    // and a capped allowance, the text is never reserved for much more than
    // it takes, however its entries differ; and an allowance that is right
    // spares the text any growth.
    void start(qint64 fixed, qint64 entries, qint64 least, qint64 more)
    {
        m_left = entries;
        m_least = qMax<qint64>(least, 0);
        const qint64 capacity = fixed + m_left * m_least + qMax<qint64>(more, 0);
        if (capacity <= JsonString::maxStringSize)
            resize(capacity);
    }

    // Where the next @p extra characters go; room is made unless it is there.
    QChar *room(qint64 extra)
    {
        if (m_end - m_out < extra)
            grow(extra);
        return m_out;
    }
    void advance(QChar *to) { m_out = to; }
    // One entry less to come.
    void entryWritten() { --m_left; }

    // Ends the text where the writing stopped. Spare room beyond a quarter,
    // more than the sizing leaves, goes back; less stays, so that the next
    // conversion of the same map asks for the very block that this one
    // frees, not for more than a squeezed block.
    void finish()
    {
        const Index size = Index(written());
        m_text.resize(size);
        if (m_text.capacity() - size > size / 4)
            m_text.squeeze();
    }

private:
    // Room for what is needed now, the least that the entries still to come
    // take, and an eighth of what is written, so that the text grows a few
    // times only, and by no more than an eighth beyond its final size; never
    // by Qt's doubling, never beyond what a QString holds. Converting the
    // same map again grows it through the very same sizes, so the heap hands
    // back the blocks of the last conversion rather than fresh pages.
    void grow(qint64 extra)
    {
        const qint64 written = this->written();
        const qint64 needed = written + extra;
        JsonString::checkStringSize(needed);
        qint64 capacity = needed + qMax<qint64>(m_left - 1, 0) * m_least + 2 + written / 8;
        if (capacity > JsonString::maxStringSize)
            capacity = qMin(needed + needed / 8, JsonString::maxStringSize);
        resize(capacity);
    }

    qint64 written() const { return m_out ? m_out - m_text.constData() : 0; }

    void resize(qint64 capacity)
    {
        const qint64 written = this->written();
        // Reserved first: a resize alone rounds the block up by Qt's growth.
        m_text.reserve(Index(capacity));
        m_text.resize(Index(capacity));
        m_out = m_text.data() + written;
        m_end = m_text.data() + capacity;
    }

    QString &m_text;
    QChar *m_out = nullptr;
    QChar *m_end = nullptr;
    qint64 m_left = 0;
    qint64 m_least = 0;
};

// The map text of a map handed over (a QMap) or received (a QMultiMap).
template <typename Map> QString mapText(const Map &map)
{
    static const char16_t header[] = u"{\"type\":\"" CAPABILITY_TYPE_NAME "map\", \"value\":{";
    static const char16_t separator[] = u", \"";
    static const char16_t keyEnd[] = u"\":";
    static const char16_t closing[] = u"}}";
    const Index headerSize = JsonString::literalSize(header);
    const Index separatorSize = JsonString::literalSize(separator);
    const Index keyEndSize = JsonString::literalSize(keyEnd);
    const Index closingSize = JsonString::literalSize(closing);

    QString text;
    MapTextWriter writer(text);
    for (typename Map::const_iterator it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString capabilityText = ::capabilityText(it.value());
        const Piece object = valueObject(capabilityText);
        const QString &key = it.key();
        const bool first = it == map.constBegin();
        if (first) {
            const qint64 frame = qint64(object.size) - it.value().getName().size() -
                                 stateDigits(it.value().getState());
            // The first entry has no separator.
            writer.start(headerSize + closingSize - 2, map.size(), leastEntrySize(frame),
                         sampledRoom(map));
            writer.advance(JsonString::writeLiteral(writer.room(headerSize), header));
        }
        // The key, between its quotes, with the separator before it and the
        // colon after it, then the value object; the first entry has no ", ".
        const Index skipped = first ? 2 : 0;
        QChar *out =
            writer.room(separatorSize - skipped + qint64(key.size()) + keyEndSize + object.size);
        if (first)
            *out++ = QLatin1Char('"');
        else
            out = JsonString::writeLiteral(out, separator);
        const Index plain = JsonString::copyUnescaped(out, key);
        out += plain;
        if (plain != key.size()) {
            writer.advance(out);
            out = JsonString::writeEscaped(
                writer.room(JsonString::escapedSize(key, plain) + keyEndSize + object.size), key,
                plain);
        }
        out = JsonString::writeLiteral(out, keyEnd);
        std::memcpy(out, object.begin, size_t(object.size) * sizeof(QChar));
        writer.advance(out + object.size);
        writer.entryWritten();
    }
    if (map.isEmpty())
        writer.advance(JsonString::writeLiteral(writer.room(headerSize), header));
    writer.advance(JsonString::writeLiteral(writer.room(closingSize), closing));
    writer.finish();
    return text;
}

} // namespace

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
