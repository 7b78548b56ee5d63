#include "capability.h"

#include "dbuscast_p.h"
#include "jsonstring.h"

#include <qjsonobjectbrenk.h>

#include <climits>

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

// Value object of one capability text: the builder's text is
// `...value....{ members }..`, the object starting 9 characters after the
// first "value" and followed by exactly 2 characters. A host's own builder
// may write another shape; then its whole text is used rather than a garbled
// piece of it.
void appendValueObject(QString &out, const QString &capabilityText)
{
    const int end = capabilityText.size() - 2;
    if (end > 0) {
        const int valueAt = capabilityText.leftRef(end).indexOf(QLatin1String("value"));
        if (valueAt >= 0 && valueAt + 9 < end) {
            out.append(capabilityText.constData() + valueAt + 9, end - (valueAt + 9));
            return;
        }
    }
    out += capabilityText;
}

} // namespace

QString convertCapabilityToJson(const QVariant &value)
{
    QJsonObjectBrenk builder;
    const Capability capability = CapabilityPrivate::fromVariant<Capability>(
        value, CapabilityPrivate::capabilitySignature);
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

    static const char header[] = "{\"type\":\"" CAPABILITY_TYPE_NAME "map\", \"value\":{";
    QString text = QLatin1String(header);
    for (CapabilityMap::const_iterator it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString capabilityText = convertCapabilityToJson(QVariant::fromValue(it.value()));
        if (it != map.constBegin())
            text += QLatin1String(", ");
        text += QLatin1Char('"');
        JsonString::appendEscaped(text, it.key());
        text += QLatin1String("\":");
        appendValueObject(text, capabilityText);
    }
    text += QLatin1String("}}");
    return text;
}
