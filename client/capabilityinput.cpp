// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "capabilityinput.h"

#include "../common/exitcodes.h"
#include "capabilitylibrary.h"
#include "output.h"
#include "terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cmath>

namespace {

const char *kindOf(const QJsonValue &value)
{
    return value.isArray()       ? "an array"
           : value.isObject()    ? "an object"
           : value.isString()    ? "a string"
           : value.isDouble()    ? "a number"
           : value.isBool()      ? "a boolean"
           : value.isUndefined() ? "nothing"
                                 : "null";
}

int notAnObject(const QJsonValue &value)
{
    return fail(ClientExit::NotObject, QStringLiteral("the capability must be a JSON object, like "
                                                      "{\"name\":\"camera\",\"state\":2}, not %1")
                                           .arg(QLatin1String(kindOf(value))));
}

int notCapability(const QString &why)
{
    return fail(ClientExit::NotCapability,
                QStringLiteral("the JSON object is not a capability: %1").arg(why));
}

// The library reads whatever it is given and falls back to defaults: a
// misspelled member, a state of "two" or one beyond int would all be stored
// as state 0, AVAILABLE. So only what it reads exactly gets through.
int checkCapability(const QJsonObject &object)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() != QLatin1String("name") && it.key() != QLatin1String("state"))
            return notCapability(QStringLiteral("unknown member %1; a capability has only "
                                                "\"name\" and \"state\"")
                                     .arg(jsonString(shortened(it.key(), 40))));
    }
    if (object.contains(QLatin1String("name"))) {
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!name.isString())
            return notCapability(
                QStringLiteral("\"name\" is %1, not a string").arg(QLatin1String(kindOf(name))));
        const QString text = name.toString();
        if (text.startsWith(QChar(0xfeff)))
            return notCapability(startsWithBom("name"));
        if (text.contains(QChar(0)))
            return notCapability(QStringLiteral("the name holds U+0000, which D-Bus cannot "
                                                "carry; it would be cut short there"));
        for (int i = 0; i < text.size(); ++i) {
            const QChar unit = text.at(i);
            if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (unit.isSurrogate())
                return notCapability(QStringLiteral("the name holds a lone surrogate, \\u%1, "
                                                    "which D-Bus cannot carry")
                                         .arg(uint(unit.unicode()), 4, 16, QLatin1Char('0')));
        }
    }
    if (object.contains(QLatin1String("state"))) {
        const QJsonValue state = object.value(QLatin1String("state"));
        const double number = state.toDouble();
        if (!state.isDouble() || std::floor(number) != number || number < INT_MIN ||
            number > INT_MAX)
            return notCapability(QStringLiteral("\"state\" is %1, not an integer from %2 to %3")
                                     .arg(state.isDouble() ? QString::number(number, 'g', 17)
                                                           : QLatin1String(kindOf(state)))
                                     .arg(INT_MIN)
                                     .arg(INT_MAX));
    }
    return ClientExit::Ok;
}

// Members in the text of a valid JSON document: one ':' outside strings each.
int membersWritten(const QByteArray &text)
{
    int members = 0;
    bool inString = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString && c == '\\')
            ++i;
        else if (c == '"')
            inString = !inString;
        else if (!inString && c == ':')
            ++members;
    }
    return members;
}

int membersParsed(const QJsonValue &value)
{
    int members = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        members += object.size();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members += membersParsed(it.value());
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            members += membersParsed(element);
    }
    return members;
}

} // namespace

// Qt D-Bus decodes every string it receives with a leading U+FEFF dropped,
// so the registry would store such a text without it.
QString startsWithBom(const char *what)
{
    return QStringLiteral("the %1 begins with U+FEFF, which the registry would drop")
        .arg(QLatin1String(what));
}

int parseCapability(QByteArray text, QVariant *capability)
{
    // Qt's parser drops a U+FEFF written as such at the start of a string,
    // so that "\xEF\xBB\xBFname" would pass for the member "name". Its escape
    // means the same character and is kept, so the checks below see it.
    text.replace("\xEF\xBB\xBF", "\\ufeff");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt takes only an object or an array as a whole document; a bare
        // number or string is still JSON, just not an object.
        const QJsonArray wrapped = QJsonDocument::fromJson("[" + text + "]").array();
        if (wrapped.size() == 1)
            return notAnObject(wrapped.first());
        return fail(ClientExit::BadJson, QStringLiteral("the capability is not valid JSON: %1 at "
                                                        "character %2")
                                             .arg(error.errorString())
                                             .arg(error.offset));
    }
    if (!document.isObject())
        return notAnObject(QJsonValue(document.array()));
    QJsonObject object = document.object();
    // Qt keeps the last of a member written twice, and drops the others
    // without a word.
    if (membersParsed(object) != membersWritten(text))
        return notCapability(QStringLiteral("a member is written twice"));
    // Also take what get prints, {"type":"Capability", "value":{...}}.
    if (object.contains(QLatin1String("type")) || object.contains(QLatin1String("value"))) {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key() != QLatin1String("type") && it.key() != QLatin1String("value"))
                return notCapability(QStringLiteral("unknown member %1 beside \"type\" and "
                                                    "\"value\"")
                                         .arg(jsonString(shortened(it.key(), 40))));
        }
        if (object.value(QLatin1String("type")) != QJsonValue(QStringLiteral("Capability")))
            return notCapability(QStringLiteral("\"type\" must be \"Capability\", as get prints "
                                                "it"));
        if (!object.value(QLatin1String("value")).isObject())
            return notCapability(QStringLiteral("\"value\" must be an object, as get prints it"));
        object = object.value(QLatin1String("value")).toObject();
    }
    const int checked = checkCapability(object);
    if (checked != ClientExit::Ok)
        return checked;
    *capability = functions.fromJson(object.toVariantMap());
    return ClientExit::Ok;
}
