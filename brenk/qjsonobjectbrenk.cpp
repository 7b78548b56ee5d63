#include "qjsonobjectbrenk.h"

#include "jsonstring.h"

using JsonString::Escaped;
using JsonString::extend;
using JsonString::literalSize;
using JsonString::writeLiteral;

namespace {

const char16_t objectStart[] = u"{ \"type\" : \"";
const char16_t valueStart[] = u"\", \"value\" : { ";
const char16_t memberSeparator[] = u", ";
const char16_t keyEnd[] = u"\" : ";
const char16_t objectEnd[] = u" } }";

// Writes `, "key" : ` (without the comma for the first member).
QChar *writeMemberStart(QChar *out, bool firstMember, const Escaped &key)
{
    if (!firstMember)
        out = writeLiteral(out, memberSeparator);
    *out++ = QLatin1Char('"');
    out = key.write(out);
    return writeLiteral(out, keyEnd);
}

qint64 memberStartSize(bool firstMember, const Escaped &key)
{
    return (firstMember ? 0 : literalSize(memberSeparator)) + 1 + key.size() + literalSize(keyEnd);
}

} // namespace

QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}

QJsonObjectBrenk::~QJsonObjectBrenk() {}

void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
    m_firstMember = true;
}

void QJsonObjectBrenk::beginObject(const QString &name)
{
    const Escaped escapedName(name);
    // Most objects are short: one allocation usually holds the whole text.
    // Sizes are 64-bit: an escaped text can outgrow what a QString holds,
    // which extend() reports as std::bad_alloc.
    const qint64 reservation = qint64(m_json.size()) + escapedName.size() + 128;
    if (reservation <= JsonString::maxStringSize)
        m_json.reserve(JsonString::StringSize(reservation));
    QChar *out =
        extend(m_json, literalSize(objectStart) + escapedName.size() + literalSize(valueStart));
    out = writeLiteral(out, objectStart);
    out = escapedName.write(out);
    writeLiteral(out, valueStart);
    m_firstMember = true;
}

void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    const Escaped escapedKey(key);
    const Escaped escapedValue(value);
    QChar *out =
        extend(m_json, memberStartSize(m_firstMember, escapedKey) + escapedValue.size() + 2);
    out = writeMemberStart(out, m_firstMember, escapedKey);
    *out++ = QLatin1Char('"');
    out = escapedValue.write(out);
    *out = QLatin1Char('"');
    m_firstMember = false;
}

void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    QChar digits[11];
    QChar *const digitsEnd = digits + 11;
    QChar *first = digitsEnd;
    unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        *--first = QLatin1Char(char('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--first = QLatin1Char('-');
    const int digitCount = int(digitsEnd - first);

    const Escaped escapedKey(key);
    QChar *out = extend(m_json, memberStartSize(m_firstMember, escapedKey) + digitCount);
    out = writeMemberStart(out, m_firstMember, escapedKey);
    std::memcpy(out, first, digitCount * sizeof(QChar));
    m_firstMember = false;
}

void QJsonObjectBrenk::endObject()
{
    writeLiteral(extend(m_json, literalSize(objectEnd)), objectEnd);
}

QString QJsonObjectBrenk::getJsonOutput()
{
    return m_json;
}
