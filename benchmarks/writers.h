// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The ways of turning a capability map into JSON text that the benchmarks
// compare. Each one starts from the same QMap and ends with the whole text
// in memory.
#ifndef CAPABILITY_BENCHMARKS_WRITERS_H
#define CAPABILITY_BENCHMARKS_WRITERS_H

#include "input.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace BenchWriters {

// The library: UTF-16 text in a QString.
inline QString library(const BenchInput::CapabilityMap &map)
{
    return convertQStringCapabilitymapToJson(QVariant::fromValue(map));
}

// Qt's own JSON: the equivalent object, compact UTF-8 text.
inline QByteArray qjsonDocument(const BenchInput::CapabilityMap &map)
{
    QJsonObject value;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), it.value().getName());
        entry.insert(QStringLiteral("state"), it.value().getState());
        value.insert(it.key(), entry);
    }
    QJsonObject document;
    document.insert(QStringLiteral("type"), QStringLiteral("Capabilitymap"));
    document.insert(QStringLiteral("value"), value);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// RapidJSON's Writer, UTF-8 text; every QString is converted to UTF-8 on
// the way, as a Qt program feeding RapidJSON has to.
inline void rapidJson(const BenchInput::CapabilityMap &map, rapidjson::StringBuffer &out)
{
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("type", 4);
    writer.String("Capabilitymap", 13);
    writer.Key("value", 5);
    writer.StartObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QByteArray key = it.key().toUtf8();
        writer.Key(key.constData(), rapidjson::SizeType(key.size()));
        writer.StartObject();
        writer.Key("name", 4);
        const QByteArray name = it.value().getName().toUtf8();
        writer.String(name.constData(), rapidjson::SizeType(name.size()));
        writer.Key("state", 5);
        writer.Int(it.value().getState());
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();
}

// The floor: the library's very text, written by hand with QString appends
// and nothing else: no builder, no escapes (the benchmarks' inputs need
// none), Qt's own growth. The same characters in UTF-16, so the same bytes
// to write and the same pages to fault in.
inline QString floor(const BenchInput::CapabilityMap &map)
{
    QString text = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{");
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        text += it == map.constBegin() ? QLatin1String("\"") : QLatin1String(", \"");
        text += it.key();
        text += QLatin1String("\":{ \"name\" : \"");
        text += it.value().getName();
        text += QLatin1String("\", \"state\" : ");
        QChar digits[12];
        QChar *first = digits + 12;
        const int state = it.value().getState();
        unsigned magnitude = state < 0 ? 0u - unsigned(state) : unsigned(state);
        do {
            *--first = QLatin1Char(char('0' + magnitude % 10));
            magnitude /= 10;
        } while (magnitude);
        if (state < 0)
            *--first = QLatin1Char('-');
        text.append(first, int(digits + 12 - first));
        text += QLatin1String(" }");
    }
    text += QLatin1String("}}");
    return text;
}

} // namespace BenchWriters

#endif // CAPABILITY_BENCHMARKS_WRITERS_H
