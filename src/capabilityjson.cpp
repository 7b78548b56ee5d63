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

// Position of the first "value" in text[0, end), or -1.
int findValue(const QChar *text, int end)
{
    static const char16_t needle[] = u"value";
    for (int i = 0; i + 5 <= end; ++i) {
        if (text[i].unicode() == needle[0] &&
            std::memcmp(text + i + 1, needle + 1, 4 * sizeof(QChar)) == 0)
            return i;
    }
    return -1;
}

// The builder's text is `...value....{ members }..`: the value object starts
// 9 characters after the first "value" and is followed by exactly 2
// characters. A host's own builder may write another shape; its whole text
// is then used rather than a garbled piece of it.
void valueObject(const QString &capabilityText, const QChar **begin, int *size)
{
    const QChar *const text = capabilityText.constData();
    const int end = capabilityText.size() - 2;
    const int valueAt = end > 0 ? findValue(text, end) : -1;
    if (valueAt >= 0 && valueAt + 9 < end) {
        *begin = text + valueAt + 9;
        *size = end - (valueAt + 9);
    } else {
        *begin = text;
        *size = capabilityText.size();
    }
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
int variableSize(const QString &key, const Capability &capability)
{
    return key.size() + capability.getName().size() + decimalSize(capability.getState());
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
    typedef CapabilityPrivate::ReceivedCapabilityMap CapabilityMap;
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
        const QChar *object;
        int objectSize;
        valueObject(capabilityText, &object, &objectSize);

        const JsonString::Escaped key(it.key());
        const int entrySize = (first ? 0 : JsonString::literalSize(separator)) + 1 + key.size() +
                              JsonString::literalSize(keyEnd) + objectSize;
        if (first) {
            // Every entry costs what the first one does beyond its key, name
            // and state, unless it needs escapes: reserving that much up
            // front spares the copies of a string that doubles, and the text
            // handed back keeps no slack.
            const qint64 overhead =
                entrySize + JsonString::literalSize(separator) - variableSize(it.key(), it.value());
            const qint64 estimate = text.size() + variableSizes + overhead * map.size() +
                                    JsonString::literalSize(closing);
            if (estimate < qint64(INT_MAX / 2))
                text.reserve(int(estimate));
        }
        QChar *out = JsonString::extend(text, entrySize);
        if (!first)
            out = JsonString::writeLiteral(out, separator);
        *out++ = QLatin1Char('"');
        out = key.write(out);
        out = JsonString::writeLiteral(out, keyEnd);
        std::memcpy(out, object, objectSize * sizeof(QChar));
    }
    JsonString::writeLiteral(JsonString::extend(text, JsonString::literalSize(closing)), closing);
    text.squeeze();
    return text;
}
