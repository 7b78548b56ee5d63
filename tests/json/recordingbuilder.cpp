// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "recordingbuilder.h"

#include <qjsonobjectbrenk.h>

#include <QHash>
#include <QTest>

namespace Recording {
namespace {

// One instance serves all builders. They are told apart by address while they live and by number
// in the recorded calls.
struct State
{
    QList<Call> calls;
    QHash<const void *, int> live;
    // Numbers start at 1 because 0 stands for "no live builder" in the calls and for "throw
    // nowhere" in throwBuilder.
    int nextBuilder = 1;
    QString output;
    Style style = nullptr;
    // The name and the state given to each live builder, for the style.
    QHash<const void *, QPair<QString, int>> members;
    int throwBuilder = 0;
    QString throwOperation;
};

// Being local to the function, the state is constructed on first use, whichever code asks first.
State &state()
{
    static State s;
    return s;
}

// The call is appended before the throw, so the operation that failed is still the last one in the
// list. An address that is not live is recorded as builder 0.
void record(const void *self, const char *operation, const QStringList &arguments = {})
{
    State &s = state();
    const int builder = s.live.value(self, 0);
    s.calls.append({builder, QLatin1String(operation), arguments});
    if (builder != 0 && builder == s.throwBuilder && s.throwOperation == QLatin1String(operation))
        throw BuilderError();
}

} // namespace

// Also forgets live builders and restarts the numbering: a builder that outlives a reset records
// its later calls as 0.
void reset()
{
    state() = State();
}

QList<Call> calls()
{
    return state().calls;
}

int liveBuilders()
{
    return state().live.size();
}

void setOutput(const QString &text)
{
    state().output = text;
}

QString defaultValueObject(int builder)
{
    return QStringLiteral("{ \"builder\" : %1 }").arg(builder);
}

// Builder 3 gives { "recorded" : 3, "value" : { "builder" : 3 } }.
QString defaultOutput(int builder)
{
    return QStringLiteral("{ \"recorded\" : %1, \"value\" : %2 }")
        .arg(builder)
        .arg(defaultValueObject(builder));
}

void setStyle(Style style)
{
    state().style = style;
}

// Takes effect only for operations that go through record(). Construction and destruction append
// their calls themselves and do not throw.
void throwAt(int builder, const QString &operation)
{
    state().throwBuilder = builder;
    state().throwOperation = operation;
}

QList<Call> expectedCalls(int builder, const QString &name, int stateValue)
{
    return {
        {builder, QStringLiteral("construct"), {}},
        {builder, QStringLiteral("clearJson"), {}},
        {builder, QStringLiteral("beginObject"), {QStringLiteral("Capability")}},
        {builder, QStringLiteral("addStringValue"), {QStringLiteral("name"), name}},
        {builder,
         QStringLiteral("addIntegerValue"),
         {QStringLiteral("state"), QString::number(stateValue)}},
        {builder, QStringLiteral("endObject"), {}},
        {builder, QStringLiteral("getJsonOutput"), {}},
        {builder, QStringLiteral("destruct"), {}},
    };
}

} // namespace Recording

// QTest releases the text with delete[], which matches the allocation by qstrdup().
char *toString(const Recording::Call &call)
{
    QStringList shown;
    for (const QString &argument : call.arguments)
        shown << QLatin1Char('"') + argument + QLatin1Char('"');
    // Operation and arguments go into one arg() call, so a "%1" inside an argument is shown as it
    // is and not taken for a place marker.
    const QString text = QStringLiteral("builder %1: %2(%3)")
                             .arg(call.builder)
                             .arg(call.operation, shown.join(QLatin1String(", ")));
    return qstrdup(text.toUtf8().constData());
}

// The members, with the stand-in's signatures, defined by this executable.

QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true)
{
    Recording::State &s = Recording::state();
    // A second construction at a live address would mean two builders share
    // an object; record it as made on no builder.
    const int builder = s.live.contains(this) ? 0 : s.nextBuilder++;
    if (builder != 0)
        s.live.insert(this, builder);
    s.calls.append({builder, QStringLiteral("construct"), {}});
}

QJsonObjectBrenk::~QJsonObjectBrenk()
{
    Recording::State &s = Recording::state();
    // The number is looked up before the address is removed. The removal matters because a later
    // builder may get the same address, and would otherwise count as a second construction there.
    s.calls.append({s.live.value(this, 0), QStringLiteral("destruct"), {}});
    s.live.remove(this);
    s.members.remove(this);
}

void QJsonObjectBrenk::clearJson()
{
    Recording::record(this, "clearJson");
}

void QJsonObjectBrenk::beginObject(const QString &name)
{
    Recording::record(this, "beginObject", {name});
}

void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    // The key is not looked at: the last string given becomes the name for the style, as the last
    // integer becomes the state.
    Recording::state().members[this].first = value;
    Recording::record(this, "addStringValue", {key, value});
}

void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    Recording::state().members[this].second = value;
    Recording::record(this, "addIntegerValue", {key, QString::number(value)});
}

void QJsonObjectBrenk::endObject()
{
    Recording::record(this, "endObject");
}

QString QJsonObjectBrenk::getJsonOutput()
{
    Recording::record(this, "getJsonOutput");
    const Recording::State &s = Recording::state();
    // A style wins over a text from setOutput(). Without a style, only a null output selects the
    // default; an empty but non-null one is returned as it is.
    if (s.style) {
        const QPair<QString, int> members = s.members.value(this);
        return s.style(members.first, members.second);
    }
    return s.output.isNull() ? Recording::defaultOutput(s.live.value(this, 0)) : s.output;
}
