// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Which road the map text takes. Only where every builder member that the
// library calls comes from the object that exports the stand-in's marker,
// with the stand-in's pieces, does the library write the map text itself;
// a host that defines or preloads even one member, and a marker with other
// pieces, keep the map text on the builder's road. The builders of these
// executables (testbuilder.cpp) add 1000 to the state, so the two roads give
// different texts; ROAD_DIRECT says which one this executable expects.
#include <capability.h>

#include "makecapability.h"

#include <QTest>

#include <climits>

namespace {

const QString header = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{");

QMap<QString, Capability> sample()
{
    QMap<QString, Capability> map;
    map.insert(QStringLiteral("camera"), makeCapability("camera-front", 2));
    map.insert(QStringLiteral("gps"), makeCapability("gps", Capability::UNKNOWN));
    map.insert(QStringLiteral("min"), makeCapability("", INT_MIN + 1000));
    return map;
}

// The builder's road: each entry's value object cut out of the text that
// convertCapabilityToJson() gives for it.
QString throughBuilder(const QMap<QString, Capability> &map)
{
    QString text = header;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            text += QStringLiteral(", ");
        const QString one = convertCapabilityToJson(QVariant::fromValue(it.value()));
        const QString cut = one.left(one.size() - 2);
        text += QLatin1Char('"') + it.key() + QStringLiteral("\":") +
                cut.mid(cut.indexOf(QStringLiteral("value")) + 9);
    }
    return text + QStringLiteral("}}");
}

// The direct road: the stand-in's value object of each capability itself.
QString direct(const QMap<QString, Capability> &map)
{
    QString text = header;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            text += QStringLiteral(", ");
        text += QLatin1Char('"') + it.key() + QStringLiteral("\":{ \"name\" : \"") +
                it.value().getName() + QStringLiteral("\", \"state\" : ") +
                QString::number(it.value().getState()) + QStringLiteral(" }");
    }
    return text + QStringLiteral("}}");
}

} // namespace

class tst_Roads : public QObject
{
    Q_OBJECT

private slots:
    void mapTextTakesTheExpectedRoad();
};

void tst_Roads::mapTextTakesTheExpectedRoad()
{
    const QMap<QString, Capability> map = sample();
    const QString throughBuilder = ::throughBuilder(map);
    const QString direct = ::direct(map);
    QVERIFY2(throughBuilder != direct,
             "the builder of this executable is not the test's: it writes the capability's "
             "own state, so the two roads cannot be told apart");
    const QString text = convertQStringCapabilitymapToJson(QVariant::fromValue(map));
    QCOMPARE(text, ROAD_DIRECT ? direct : throughBuilder);
}

QTEST_GUILESS_MAIN(tst_Roads)
#include "tst_roads.moc"
