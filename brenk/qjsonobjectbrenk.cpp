#include "qjsonobjectbrenk.h"

#include "jsonstring.h"

using JsonString::appendEscaped;
using JsonString::extend;
using JsonString::literalSize;
using JsonString::writeLiteral;

namespace {

const char16_t objectStart[] = u"{ \"type\" : \"";
const char16_t valueStart[] = u"\", \"value\" : { ";
const char16_t memberSeparator[] = u", \"";
const char16_t keyEnd[] = u"\" : ";
const char16_t stringKeyEnd[] = u"\" : \"";
const char16_t objectEnd[] = u" } }";

// Writes `, "` (without the comma for the first member) and the key, up to
// the opening quote of a string value if there is one.
template <int N>
void appendMemberStart(QString &json, bool firstMember, const QString &key,
                       const char16_t (&end)[N])
{
    if (firstMember)
        *extend(json, 1) = QLatin1Char('"');
    else
        writeLiteral(extend(json, literalSize(memberSeparator)), memberSeparator);
    appendEscaped(json, key);
    writeLiteral(extend(json, N - 1), end);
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
    // Sized once: most objects are short, and one allocation holds the
    // whole text unless a name or a value is long.
    const qint64 reservation = qint64(m_json.size()) + name.size() + 128;
    if (reservation <= JsonString::maxStringSize)
        m_json.reserve(JsonString::StringSize(reservation));
    writeLiteral(extend(m_json, literalSize(objectStart)), objectStart);
    appendEscaped(m_json, name);
    writeLiteral(extend(m_json, literalSize(valueStart)), valueStart);
    m_firstMember = true;
}

void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    appendMemberStart(m_json, m_firstMember, key, stringKeyEnd);
    appendEscaped(m_json, value);
    *extend(m_json, 1) = QLatin1Char('"');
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

    appendMemberStart(m_json, m_firstMember, key, keyEnd);
    std::memcpy(extend(m_json, digitCount), first, digitCount * sizeof(QChar));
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
