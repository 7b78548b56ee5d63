#include "qjsonobjectbrenk.h"

#include "jsonstring.h"

QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}

QJsonObjectBrenk::~QJsonObjectBrenk() {}

void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
    m_firstMember = true;
}

void QJsonObjectBrenk::beginObject(const QString &name)
{
    // Most objects are short; one allocation usually holds the whole text.
    m_json.reserve(m_json.size() + name.size() + 96);
    m_json += QLatin1String("{ \"type\" : \"");
    JsonString::appendEscaped(m_json, name);
    m_json += QLatin1String("\", \"value\" : { ");
    m_firstMember = true;
}

static void beginMember(QString &json, bool &firstMember, const QString &key)
{
    if (!firstMember)
        json += QLatin1String(", ");
    firstMember = false;
    json += QLatin1Char('"');
    JsonString::appendEscaped(json, key);
    json += QLatin1String("\" : ");
}

void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    beginMember(m_json, m_firstMember, key);
    m_json += QLatin1Char('"');
    JsonString::appendEscaped(m_json, value);
    m_json += QLatin1Char('"');
}

void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    beginMember(m_json, m_firstMember, key);
    m_json += QString::number(value);
}

void QJsonObjectBrenk::endObject()
{
    m_json += QLatin1String(" } }");
}

QString QJsonObjectBrenk::getJsonOutput()
{
    return m_json;
}
