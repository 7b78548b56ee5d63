// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "capabilityinput.h"

#include "capabilitylibrary.h"
#include "dbustext.h"
#include "terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cmath>

namespace {

// The states that the registry's users know, by the names that the
// library's constants give them.
struct KnownState
{
    int number;
    const char *name;
};
// stateStringHint compares normalised input with these names, so they have to stay in lower case
// with single spaces. statesList repeats the table as prose and has to be changed along with it.
const KnownState knownStates[] = {
    {-1, "unknown"},
    {0, "available"},
    {1, "unavailable"},
    {2, "temporarily unavailable"},
};

const char statesList[] =
    "the states are -1 (unknown), 0 (available), 1 (unavailable) and 2 (temporarily unavailable)";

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

// Sets the outcome alone. The capability and the note keep their initial values, so a caller has
// to look at the outcome before using them.
CapabilityInput refused(int code, const QString &why)
{
    CapabilityInput input;
    input.outcome = Outcome::failure(code, why);
    return input;
}

CapabilityInput notAnObject(const QJsonValue &value)
{
    return refused(ClientExit::NotObject, QStringLiteral("the capability must be a JSON object, "
                                                         "like {\"name\":\"camera\",\"state\":2}, "
                                                         "not %1")
                                              .arg(QLatin1String(kindOf(value))));
}

QString notCapability(const QString &why)
{
    return QStringLiteral("the JSON object is not a capability: %1").arg(why);
}

// A state given as a string: the number it most likely meant, if any.
QString stateStringHint(const QString &text)
{
    // Brings constant-style spellings to the form of the table: "TEMPORARY_UNAVAILABLE" becomes
    // "temporary unavailable", is then reworded to "temporarily unavailable", and yields "give 2
    // for temporarily unavailable".
    QString words = text.trimmed().toLower();
    words.replace(QLatin1Char('_'), QLatin1Char(' '));
    words.replace(QLatin1Char('-'), QLatin1Char(' '));
    if (words == QLatin1String("temporary unavailable"))
        words = QStringLiteral("temporarily unavailable");
    for (const KnownState &state : knownStates) {
        if (words == QLatin1String(state.name))
            return QStringLiteral("give %1 for %2")
                .arg(state.number)
                .arg(QLatin1String(state.name));
    }
    // Reached when no name matched. A quoted "2" gets the hint to drop the quotes, while "two"
    // gets no hint and badState prints just the list of states.
    bool isNumber = false;
    const int number = text.trimmed().toInt(&isNumber);
    if (isNumber)
        return QStringLiteral("give %1, without the quotes").arg(number);
    return QString();
}

QString badState(const QJsonValue &state)
{
    QString what;
    QString hint;
    if (state.isDouble()) {
        // 17 significant digits tell any two doubles apart, so a value just off an integer is not
        // shown as that integer in a message saying it is not one.
        what = QString::number(state.toDouble(), 'g', 17);
    } else if (state.isString()) {
        what = QStringLiteral("the string %1").arg(jsonString(shortened(state.toString(), 40)));
        hint = stateStringHint(state.toString());
    } else {
        what = QLatin1String(kindOf(state));
    }
    return QStringLiteral("\"state\" is %1, not an integer from %2 to %3; %4%5")
        .arg(what)
        .arg(INT_MIN)
        .arg(INT_MAX)
        .arg(hint.isEmpty() ? QString() : hint + QStringLiteral("; "))
        .arg(QLatin1String(statesList));
}

// The library reads whatever it is given and falls back to defaults: a
// misspelled member, a state of "two" or one beyond int would all be stored
// as state 0, AVAILABLE. So only what it reads exactly gets through. Returns
// why the object is not a capability, or an empty text.
QString checkCapability(const QJsonObject &object)
{
    // Unknown members are looked for first, so that a misspelt "nmae" is reported instead of
    // passing as a capability without a name. Members left out are accepted here; defaultsNote
    // tells the user about them.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() != QLatin1String("name") && it.key() != QLatin1String("state"))
            return QStringLiteral("unknown member %1; a capability has only \"name\" and "
                                  "\"state\"")
                .arg(jsonString(shortened(it.key(), 40)));
    }
    if (object.contains(QLatin1String("name"))) {
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!name.isString())
            return QStringLiteral("\"name\" is %1, not a string").arg(QLatin1String(kindOf(name)));
        // A text returned here is the reason for refusing the name and is passed on unchanged; an
        // empty one lets the check go on to the state.
        const QString why = DBusText::notCarried(name.toString(), "the name");
        if (!why.isEmpty())
            return why;
    }
    if (object.contains(QLatin1String("state"))) {
        const QJsonValue state = object.value(QLatin1String("state"));
        const double number = state.toDouble();
        if (!state.isDouble() || std::floor(number) != number || number < INT_MIN ||
            number > INT_MAX)
            return badState(state);
    }
    return QString();
}

// What the library makes of the members that OBJECT leaves out.
QString defaultsNote(const QJsonObject &object)
{
    // Presence is enough to go by, because checkCapability has already refused members of the
    // wrong type, null included.
    const bool name = object.contains(QLatin1String("name"));
    const bool state = object.contains(QLatin1String("state"));
    if (name && state)
        return QString();
    if (!name && !state)
        return QStringLiteral("the JSON gives no \"name\" and no \"state\": stored the empty name "
                              "and the state 0 (available)");
    if (!name)
        return QStringLiteral("the JSON gives no \"name\": stored the empty name");
    return QStringLiteral("the JSON gives no \"state\": stored the state 0 (available)");
}

} // namespace

namespace JsonMembers {

// Counts colons outside strings, which equals the number of members only in valid JSON, so the
// text must have parsed first. A backslash inside a string skips the next character, so an escaped
// quote does not end the string. {"a:b":1,"c":"x\":"} counts 2.
int written(const QByteArray &text)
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

// Counts members at every depth, to be comparable with written(): {"a":{"b":1},"c":[{"d":2}]}
// gives 2 for the outer object and 1 for each inner one, 4 in all. For {"state":1,"state":2} it
// gives 1 where written() gives 2, and that difference reveals the repeated member.
int parsed(const QJsonValue &value)
{
    int members = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        members += object.size();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members += parsed(it.value());
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            members += parsed(element);
    }
    return members;
}

} // namespace JsonMembers

// Runs from syntax to meaning: parse, require an object, refuse repeated members, unwrap what get
// prints, check the members, and only then convert. Each refusal returns at once with its own exit
// code and reason, so the conversion sees nothing but an object that passed every check.
CapabilityInput parseCapability(QByteArray text, const TypeFunctions &functions)
{
    // The rewritten text replaces the argument, so the parser and the later count of written
    // members work on the same bytes.
    text = DBusText::escapeByteOrderMarks(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt takes only an object or an array as a whole document; a bare
        // number or string is still JSON, just not an object.
        const QJsonArray wrapped = QJsonDocument::fromJson("[" + text + "]").array();
        if (wrapped.size() == 1)
            return notAnObject(wrapped.first());
        return refused(ClientExit::BadJson, QStringLiteral("the capability is not valid JSON: %1 "
                                                           "at character %2")
                                                .arg(error.errorString())
                                                .arg(error.offset));
    }
    if (!document.isObject())
        return notAnObject(QJsonValue(document.array()));
    QJsonObject object = document.object();
    // Qt keeps the last of a member written twice, and drops the others
    // without a word.
    if (JsonMembers::parsed(object) != JsonMembers::written(text))
        return refused(ClientExit::NotCapability, notCapability(QStringLiteral("a member is "
                                                                               "written twice")));
    // Also take what get prints, {"type":"Capability", "value":{...}}.
    if (object.contains(QLatin1String("type")) || object.contains(QLatin1String("value"))) {
        // One of the two names is enough to have the object read as the wrapped form, so
        // {"type":"Capability","name":"x"} is refused for "name" and not read as a plain
        // capability.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key() != QLatin1String("type") && it.key() != QLatin1String("value"))
                return refused(ClientExit::NotCapability,
                               notCapability(QStringLiteral("unknown member %1 beside \"type\" "
                                                            "and \"value\"")
                                                 .arg(jsonString(shortened(it.key(), 40)))));
        }
        // A missing "type" reads as undefined, which differs from the string, so "value" alone is
        // refused too. The test of "value" below catches its absence in the same way.
        if (object.value(QLatin1String("type")) != QJsonValue(QStringLiteral("Capability")))
            return refused(ClientExit::NotCapability,
                           notCapability(QStringLiteral("\"type\" must be \"Capability\", as get "
                                                        "prints it")));
        if (!object.value(QLatin1String("value")).isObject())
            return refused(ClientExit::NotCapability,
                           notCapability(QStringLiteral("\"value\" must be an object, as get "
                                                        "prints it")));
        // From here on the inner object stands in for the whole, and both forms go through the
        // same checks.
        object = object.value(QLatin1String("value")).toObject();
    }
    // Has to come before fromJson, which would replace unreadable members with defaults without
    // reporting it.
    const QString why = checkCapability(object);
    if (!why.isEmpty())
        return refused(ClientExit::NotCapability, notCapability(why));
    CapabilityInput input;
    input.capability = functions.fromJson(object.toVariantMap());
    // Made from the parsed object and not from the capability, where a default can no longer be
    // told from a value that was given. The note is empty when both members were present.
    input.note = defaultsNote(object);
    return input;
}
