#include "capability.h"

#include "dbuscast_p.h"
#include "jsonstring.h"

#include <qjsonobjectbrenk.h>

#include <climits>
#include <cstring>

#define CAPABILITY_TYPE_NAME "Capability"

namespace {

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
        // Beyond this Qt's own rounding to a 64-bit integer is undefined.
        if (!(number > -4.0e18 && number < 4.0e18))
            return 0;
        const qint64 rounded = CapabilityPrivate::roundHalfUp(number);
        return rounded < INT_MIN || rounded > INT_MAX ? 0 : int(rounded);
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
bool cutStandInShape(const QString &capabilityText, Piece *object)
{
    static const char16_t head[] = u"{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"";
    static const char16_t stateKey[] = u"\", \"state\" : ";
    static const char16_t tail[] = u" } }";
    const QChar *const text = capabilityText.constData();
    const QChar *const end = text + capabilityText.size();
    if (!startsWith(text, end, head))
        return false;
    const QChar *at = text + JsonString::literalSize(head);
    for (;;) {
        if (at == end)
            return false;
        const ushort c = (at++)->unicode();
        if (c == '"')
            break;
        if (c == '\\') {
            if (at == end)
                return false;
            ++at;
        }
    }
    --at;
    if (!startsWith(at, end, stateKey))
        return false;
    at += JsonString::literalSize(stateKey);
    if (at != end && at->unicode() == '-')
        ++at;
    const QChar *const digits = at;
    while (at != end && at->unicode() >= '0' && at->unicode() <= '9')
        ++at;
    if (at == digits || at - digits > 10 || end - at != JsonString::literalSize(tail) ||
        !startsWith(at, end, tail))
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

// The map text's size, counted from the sizes of the keys, names and states
// alone, in 64 bits. The builder's text of an entry is its name and state
// digits in a frame that is the same for every entry, so the frame is taken
// once, from the first entry's text; only an escape in a key or a name, or a
// builder of another form, makes the text longer. Counting each entry from
// its own sizes, rather than scaling the first entry, keeps one long entry
// from sizing all the others.
template <typename Map> qint64 estimatedEntriesSize(const Map &map, qint64 frame)
{
    qint64 size = 0;
    for (typename Map::const_iterator it = map.constBegin(); it != map.constEnd(); ++it)
        size += it.key().size() + it.value().getName().size() + stateDigits(it.value().getState());
    // The separator, the quotes and the colon around each key, and the
    // frame; the first entry has no separator.
    return size + map.size() * (qint64(5) + frame) - 2;
}

// Makes room for @p extra more characters: for what the estimate says is
// still to come too, and an eighth of what is written besides, so that a
// text longer than its estimate grows a few times only; never for more than
// a QString holds. Qt's own growth would double the block.
void makeRoom(QString &text, qint64 extra, qint64 stillToCome)
{
    const qint64 needed = qint64(text.size()) + extra;
    if (needed <= text.capacity())
        return;
    JsonString::checkStringSize(needed);
    qint64 capacity = needed + qMax<qint64>(stillToCome, 0) + text.size() / 8;
    // An estimate beyond what a QString holds is no size to ask for: the
    // text then grows step by step until it fits or does not.
    if (capacity > JsonString::maxStringSize)
        capacity = qMin(needed + needed / 8, JsonString::maxStringSize);
    text.reserve(Index(capacity));
}

// The map text of a map handed over (a QMap) or received (a QMultiMap).
template <typename Map> QString mapText(const Map &map)
{
    static const char16_t header[] = u"{\"type\":\"" CAPABILITY_TYPE_NAME "map\", \"value\":{";
    static const char16_t separator[] = u", \"";
    static const char16_t keyEnd[] = u"\":";
    static const char16_t closing[] = u"}}";
    const Index headerSize = JsonString::literalSize(header);
    const Index closingSize = JsonString::literalSize(closing);

    QString text;
    // Of the estimate, what the entries not yet written take.
    qint64 stillToCome = 0;
    qint64 frame = 0;
    for (typename Map::const_iterator it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString capabilityText = ::capabilityText(it.value());
        const Piece object = valueObject(capabilityText);
        const bool first = it == map.constBegin();
        const qint64 nameSize = it.value().getName().size();
        const Index digits = stateDigits(it.value().getState());
        if (first) {
            // One block of the size the text will have: no copies of a
            // string that doubles, and converting the same map again asks
            // for the very block that the last conversion freed, which the
            // heap hands back rather than fresh pages.
            frame = qint64(object.size) - nameSize - digits;
            stillToCome = estimatedEntriesSize(map, frame);
            const qint64 estimate = headerSize + stillToCome + closingSize;
            if (estimate > 0 && estimate <= JsonString::maxStringSize)
                text.reserve(Index(estimate));
            JsonString::writeLiteral(JsonString::extend(text, headerSize), header);
        }
        const Index separatorSize = JsonString::literalSize(separator) - (first ? 2 : 0);
        const qint64 keyPart =
            separatorSize + qint64(it.key().size()) + JsonString::literalSize(keyEnd);
        stillToCome -= keyPart + frame + nameSize + digits;
        // The key, between its quotes, with the separator before it and the
        // colon after it, then the value object.
        makeRoom(text, keyPart + object.size, stillToCome + closingSize);
        JsonString::appendEscaped(text, first ? separator + 2 : separator, separatorSize, it.key(),
                                  keyEnd, JsonString::literalSize(keyEnd));
        makeRoom(text, object.size, stillToCome + closingSize);
        std::memcpy(JsonString::extend(text, object.size), object.begin,
                    size_t(object.size) * sizeof(QChar));
    }
    if (map.isEmpty())
        JsonString::writeLiteral(JsonString::extend(text, headerSize), header);
    makeRoom(text, closingSize, 0);
    JsonString::writeLiteral(JsonString::extend(text, closingSize), closing);
    // Spare room beyond an eighth goes back. Less stays: the next conversion
    // of the same map then asks for the very block that this one frees.
    if (text.capacity() - text.size() > text.size() / 8)
        text.squeeze();
    return text;
}

} // namespace

QString convertQStringCapabilitymapToJson(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return mapText(CapabilityPrivate::receivedCapabilityMap(value));
    return mapText(qvariant_cast<CapabilityPrivate::CapabilityMap>(value));
}
