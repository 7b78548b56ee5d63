// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Another library's builder: of the stand-in's size, so that an object of
// either fits where the other is expected, but with its members in another
// order, so that a member of one given an object made by the other reads
// and writes beside its fields. It writes its own, compact text
//     {"type":"Capability","value":{"name":"camera","state":2}}
// with the name as it is (the tests give it only plain ones).
// OTHER_BUILDER_MARKER exports the stand-in's marker with it, as a copy of
// the stand-in's sources would.
#include <QString>

#if defined(OTHER_BUILDER_MARKER)
#include "brenktext_p.h"
#include "jsonstring.h"
#endif

class __attribute__((visibility("default"))) QJsonObjectBrenk
{
public:
    QJsonObjectBrenk();
    ~QJsonObjectBrenk();
    void clearJson();
    void beginObject(const QString &name);
    void addStringValue(const QString &key, const QString &value);
    void addIntegerValue(const QString &key, int value);
    void endObject();
    QString getJsonOutput();

private:
    // The stand-in keeps its text first and a flag after it.
    bool m_firstMember;
    QString m_json;
};
static_assert(sizeof(QJsonObjectBrenk) == sizeof(QString) + sizeof(void *),
              "the stand-in's size: its text and a flag, padded");

QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}

QJsonObjectBrenk::~QJsonObjectBrenk() {}

void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
    m_firstMember = true;
}

void QJsonObjectBrenk::beginObject(const QString &name)
{
    m_json += QStringLiteral("{\"type\":\"") + name + QStringLiteral("\",\"value\":{");
    m_firstMember = true;
}

void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    m_json += QLatin1String(m_firstMember ? "\"" : ",\"") + key + QStringLiteral("\":\"") + value +
              QLatin1Char('"');
    m_firstMember = false;
}

void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    m_json += QLatin1String(m_firstMember ? "\"" : ",\"") + key + QStringLiteral("\":") +
              QString::number(value);
    m_firstMember = false;
}

void QJsonObjectBrenk::endObject()
{
    m_json += QStringLiteral("}}");
}

QString QJsonObjectBrenk::getJsonOutput()
{
    return m_json;
}

#if defined(OTHER_BUILDER_MARKER)
namespace {
const BrenkText::Piece pieces[] = BRENK_TEXT_PIECES;
}
extern "C" __attribute__((visibility("default")))
const BrenkText::Marker qjsonobjectbrenk_standin_text = {BrenkText::pieceCount, pieces,
                                                         JsonString::escapeStyle};
#endif
