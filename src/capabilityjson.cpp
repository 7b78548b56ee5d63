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
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Beyond this Qt's own rounding to a 64-bit integer is undefined.
        if (!(number > -4.0e18 && number < 4.0e18))
            return 0;
        const qint64 rounded = qRound64(number);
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

int decimalSize(int value)
{
    int size = value < 0 ? 2 : 1;
    for (unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value); magnitude >= 10;
         magnitude /= 10)
        ++size;
    return size;
}

// The part of an entry's text whose size differs from entry to entry.
qint64 variableSize(const QString &key, const Capability &capability)
{
    return qint64(key.size()) + capability.getName().size() + decimalSize(capability.getState());
}

} // namespace

QString convertCapabilityToJson(const QVariant &value)
{
    QJsonObjectBrenk builder;
    const Capability capability =
        CapabilityPrivate::fromVariant<Capability>(value, CapabilityPrivate::capabilitySignature);
    builder.clearJson();
    builder.beginObject(QStringLiteral(CAPABILITY_TYPE_NAME));
    builder.addStringValue(QStringLiteral("name"), capability.getName());
    builder.addIntegerValue(QStringLiteral("state"), capability.getState());
    builder.endObject();
    return builder.getJsonOutput();
}

QVariant convertCapabilityFromJson(QMap<QString, QVariant> json)
{
    const QString name = json[QStringLiteral("name")].toString();
    const int state = stateFromJson(json[QStringLiteral("state")]);
    Capability capability;
    capability.setName(name);
    capability.setState(state);
    QVariant result;
    result.setValue(capability);
    return result;
}

QString convertQStringCapabilitymapToJson(const QVariant &value)
{
    typedef QMap<QString, Capability> CapabilityMap;
    const CapabilityMap map = CapabilityPrivate::fromVariant<CapabilityMap>(
        value, CapabilityPrivate::capabilityMapSignature);

    static const char16_t header[] = u"{\"type\":\"" CAPABILITY_TYPE_NAME "map\", \"value\":{";
    static const char16_t separator[] = u", ";
    static const char16_t keyEnd[] = u"\":";
    static const char16_t closing[] = u"}}";

    QString text(reinterpret_cast<const QChar *>(header), JsonString::literalSize(header));
    qint64 variableSizes = 0;
    for (CapabilityMap::const_iterator it = map.constBegin(); it != map.constEnd(); ++it)
        variableSizes += variableSize(it.key(), it.value());

    for (CapabilityMap::const_iterator it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString capabilityText = convertCapabilityToJson(QVariant::fromValue(it.value()));
        const bool first = it == map.constBegin();
        const Piece object = valueObject(capabilityText);

        const JsonString::Escaped key(it.key());
        const qint64 entrySize = (first ? 0 : JsonString::literalSize(separator)) + 1 + key.size() +
                                 JsonString::literalSize(keyEnd) + object.size;
        JsonString::checkStringSize(text.size() + entrySize);
        if (first) {
            // Every entry costs what the first one does beyond its key, name
            // and state, unless it needs escapes: reserving that much up
            // front spares the copies of a string that doubles, and the text
            // handed back keeps no slack.
            const qint64 overhead =
                entrySize + JsonString::literalSize(separator) - variableSize(it.key(), it.value());
            const qint64 estimate = text.size() + variableSizes + overhead * map.size() +
                                    JsonString::literalSize(closing);
            if (estimate <= JsonString::maxStringSize)
                text.reserve(Index(estimate));
        }
        QChar *out = JsonString::extend(text, entrySize);
        if (!first)
            out = JsonString::writeLiteral(out, separator);
        *out++ = QLatin1Char('"');
        out = key.write(out);
        out = JsonString::writeLiteral(out, keyEnd);
        std::memcpy(out, object.begin, object.size * sizeof(QChar));
    }
    JsonString::writeLiteral(JsonString::extend(text, JsonString::literalSize(closing)), closing);
    text.squeeze();
    return text;
}
