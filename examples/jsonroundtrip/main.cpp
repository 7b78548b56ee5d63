// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A capability and a map of them to JSON text and back.
//
// The library's text wraps the capability: {"type":"Capability",
// "value":{"name":...,"state":...}}. convertCapabilityFromJson() takes the
// object under "value", not the whole text; so does each entry of the map
// text.
#include <capability.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main()
{
    registerDBusCapability();

    //! [one]
    Capability camera;
    camera.setName(QStringLiteral("camera"));
    camera.setState(Capability::TEMPORARY_UNAVAILABLE);

    const QString text = convertCapabilityToJson(QVariant::fromValue(camera));
    // { "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } }

    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QVariant back =
        convertCapabilityFromJson(object.value(QStringLiteral("value")).toObject().toVariantMap());
    const Capability read = back.value<Capability>(); // "camera", 2
    //! [one]

    //! [map]
    QMap<QString, Capability> all;
    all.insert(QStringLiteral("front-camera"), camera);
    Capability gps;
    gps.setName(QStringLiteral("gps"));
    gps.setState(Capability::AVAILABLE);
    all.insert(QStringLiteral("gps"), gps);

    const QString mapText = convertQStringCapabilitymapToJson(QVariant::fromValue(all));
    // {"type":"Capabilitymap", "value":{"front-camera":{ "name" : "camera", "state" : 2 },
    //                                   "gps":{ "name" : "gps", "state" : 0 }}}

    QMap<QString, Capability> readMap;
    const QJsonObject entries = QJsonDocument::fromJson(mapText.toUtf8())
                                    .object()
                                    .value(QStringLiteral("value"))
                                    .toObject();
    for (QJsonObject::const_iterator entry = entries.begin(); entry != entries.end(); ++entry)
        readMap.insert(
            entry.key(),
            convertCapabilityFromJson(entry.value().toObject().toVariantMap()).value<Capability>());
    //! [map]

    // Capabilities compare by name and state, and maps of them entry by entry.
    const bool ok = read == camera && readMap == all;
    std::printf("%s\n%s\n%s\n", text.toUtf8().constData(), mapText.toUtf8().constData(),
                ok ? "round trip: same" : "round trip: DIFFERENT");
    return ok ? 0 : 1;
}
