// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "capability.h"

#include <QJsonValue>

#include <climits>
#include <cmath>

namespace {

// The nearest integer, a half taken up (-2.5 gives -2), as stored states have
// always been read. Adding 0.5 before cutting, as Qt 5's qRound64() does,
// also takes 0.49999999999999994 up, because that sum rounds to 1; the
// fraction left by floor() is exact, so only a real half goes up here.
qint64 roundHalfUp(double number)
{
    const double down = std::floor(number);
    return qint64(down) + (number - down >= 0.5 ? 1 : 0);
}

// Qt's toInt() silently truncates a wider reading (1e10 becomes 1410065408).
// A number that does not fit an int is taken as having no integer reading.
int stateFromJson(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Far beyond int, and within what the 64-bit cast in roundHalfUp()
        // can hold.
        if (!(number > -4.0e18 && number < 4.0e18))
            return 0;
        const qint64 rounded = roundHalfUp(number);
        return rounded < INT_MIN || rounded > INT_MAX ? 0 : int(rounded);
    }
    case QMetaType::QString: {
        // Qt 5 reads digits between any Unicode blanks, Qt 6 only between
        // ASCII ones; trimmed() takes off the same blanks in both, so that
        // a stored " 2" with a no-break space reads as 2 in both.
        bool ok = false;
        const qlonglong number = value.toString().trimmed().toLongLong(&ok);
        return ok && number >= INT_MIN && number <= INT_MAX ? int(number) : 0;
    }
    case QMetaType::QJsonValue: {
        // Qt 5 truncates the number in a QJsonValue (2.5 gives 2), Qt 6 reads
        // none; it is read as the number it is. Any other JSON value in it
        // has no integer reading, in both.
        const QJsonValue json = value.toJsonValue();
        return json.isDouble() ? stateFromJson(QVariant(json.toDouble())) : 0;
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

} // namespace

QVariant convertCapabilityFromJson(QMap<QString, QVariant> json)
{
    // A lookup that inserts would detach this copy of the caller's map and
    // so copy all of it; a missing member reads as an invalid variant alike.
    const QMap<QString, QVariant>::const_iterator name = json.constFind(QStringLiteral("name"));
    const QMap<QString, QVariant>::const_iterator state = json.constFind(QStringLiteral("state"));
    Capability capability;
    capability.setName(name == json.constEnd() ? QString() : name.value().toString());
    capability.setState(state == json.constEnd() ? 0 : stateFromJson(state.value()));
    QVariant result;
    result.setValue(capability);
    return result;
}
