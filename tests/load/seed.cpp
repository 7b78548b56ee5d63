// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Writes a registry state file for a given list of entries, with the
// library's own map text: the file capability-registry would have written
// after setting them one by one, without the quadratic cost of doing so.
//
//   capability-load-seed ENTRIES.json STATE-FILE
//
// ENTRIES.json is an array of [key, name, state]; keys must not repeat.
#include <capability.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: capability-load-seed ENTRIES.json STATE-FILE\n");
        return 2;
    }
    QFile input(args.at(1));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "capability-load-seed: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        std::fprintf(stderr, "capability-load-seed: %s is not a JSON array\n",
                     qPrintable(args.at(1)));
        return 1;
    }

    QMap<QString, Capability> map;
    for (const QJsonValue &value : document.array()) {
        const QJsonArray entry = value.toArray();
        Capability capability;
        capability.setName(entry.at(1).toString());
        capability.setState(entry.at(2).toInt());
        map.insert(entry.at(0).toString(), capability);
    }
    if (map.size() != document.array().size()) {
        std::fprintf(stderr, "capability-load-seed: repeated keys in %s\n", qPrintable(args.at(1)));
        return 1;
    }

    // The registry ends its file with a line feed.
    const QByteArray text =
        convertQStringCapabilitymapToJson(QVariant::fromValue(map)).toUtf8() + '\n';
    QSaveFile output(args.at(2));
    if (!output.open(QIODevice::WriteOnly) || output.write(text) != text.size() ||
        !output.commit()) {
        std::fprintf(stderr, "capability-load-seed: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
