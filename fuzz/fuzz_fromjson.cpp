// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// JSON text -> QJsonDocument -> variant map -> convertCapabilityFromJson ->
// convertCapabilityToJson. The name and the state that the text reads back
// must be what the map held, under the library's reading of "state": the int
// value of a number or an integer text within int range (doubles rounded
// half up, as Qt 5's qRound64 rounds them, under Qt 6 too), and 0 for
// anything else.
#include "fuzzcheck.h"

#include <capability.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <climits>
#include <cmath>

namespace {

int expectedState(const QVariant &v)
{
    auto inInt = [](qint64 x) { return x >= INT_MIN && x <= INT_MAX ? int(x) : 0; };
    switch (v.userType()) {
    case QMetaType::Double: {
        const double d = v.toDouble();
        // Only values that can round into int range are worth rounding.
        if (!std::isfinite(d) || d <= double(INT_MIN) - 1.0 || d >= double(INT_MAX) + 1.0)
            return 0;
        return inInt(qint64(std::floor(d + 0.5)));
    }
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::LongLong:
        return inInt(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        return u <= qulonglong(INT_MAX) ? int(u) : 0;
    }
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong x = v.toString().toLongLong(&ok);
        return ok ? inInt(x) : 0;
    }
    default:
        return 0; // missing (invalid), null, arrays, objects
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Arrays and parse errors give an empty map: still a valid input.
    const QVariantMap map = doc.object().toVariantMap();
    const QVariantMap before = map;

    QString wantName = map.value(QStringLiteral("name")).toString();
    const int wantState = expectedState(map.value(QStringLiteral("state")));

    const QVariant result = convertCapabilityFromJson(map);
    if (map != before)
        FuzzCheck::failed("the caller's map changed", QString::fromUtf8(bytes));
    if (result.userType() != qMetaTypeId<Capability>())
        FuzzCheck::failed("the result does not hold a Capability", QString::fromUtf8(bytes));
    const Capability c = qvariant_cast<Capability>(result);
    if (c.getName() != wantName || c.getState() != wantState)
        FuzzCheck::failed("read (\"" + StrictJson::show(c.getName()) + "\", " +
                              std::to_string(c.getState()) + "), expected (\"" +
                              StrictJson::show(wantName) + "\", " + std::to_string(wantState) + ")",
                          QString::fromUtf8(bytes));

    const QString text = convertCapabilityToJson(result);
    const FuzzCheck::Entry back = FuzzCheck::readCapabilityText(text);
    if (back.name != wantName || back.state != wantState)
        FuzzCheck::failed("text reads (\"" + StrictJson::show(back.name) + "\", " +
                              std::to_string(back.state) + "), expected (\"" +
                              StrictJson::show(wantName) + "\", " + std::to_string(wantState) + ")",
                          text);
    return 0;
}
