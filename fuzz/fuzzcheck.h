// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Shared checks of the fuzz targets: read the library's texts back with the
// strict reader and abort, with the evidence, on anything unexpected.
#ifndef CAPABILITY_FUZZ_FUZZCHECK_H
#define CAPABILITY_FUZZ_FUZZCHECK_H

#include "strictjson.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace FuzzCheck {

// Does not return, so the readers below can use a field right after the check that guards it. The
// text goes through StrictJson::show, as it may hold control characters or lone surrogates.
[[noreturn]] inline void failed(const std::string &what, const QString &text)
{
    std::fprintf(stderr, "\n*** CHECK FAILED: %s\n*** text: %s\n", what.c_str(),
                 StrictJson::show(text).c_str());
    std::abort();
}

// The common form in which sent and read-back values are compared. For a single capability the key
// stays empty.
struct Entry
{
    QString key;
    QString name;
    int state = 0;
};

// Exact comparison of the UTF-16 text: no case folding or normalisation, so a replaced surrogate
// counts as a difference.
inline bool sameEntry(const Entry &a, const Entry &b)
{
    return a.key == b.key && a.name == b.name && a.state == b.state;
}

inline std::string describe(const Entry &e)
{
    return "\"" + StrictJson::show(e.key) + "\": (\"" + StrictJson::show(e.name) + "\", " +
           std::to_string(e.state) + ")";
}

// Either returns a completely parsed value or aborts with the parser's message and position.
inline StrictJson::Value parseOrFail(const QString &text)
{
    StrictJson::Value v;
    StrictJson::Parser p(text);
    if (!p.parse(v))
        failed("not JSON: " + p.error + " at " + std::to_string(p.errorAt), text);
    return v;
}

// The members of one capability's value object: exactly "name" (a string),
// then "state" (an integer within int range).
inline void readValueObject(const StrictJson::Value &v, const QString &text, Entry &out)
{
    using StrictJson::Value;
    // The size is tested first so that both indexes exist. The members are an ordered list, so
    // {state, name}, a third member or a repeated name all fail.
    if (v.kind != Value::Object || v.members.size() != 2 ||
        v.members[0].first != QLatin1String("name") || v.members[1].first != QLatin1String("state"))
        failed("value object is not {name, state}", text);
    if (v.members[0].second.kind != Value::String)
        failed("name is not a string", text);
    const Value &state = v.members[1].second;
    // The range is checked on the wider integer before the cast below: 2147483648 fails here
    // instead of wrapping to a negative state.
    if (state.kind != Value::Number || !state.isInteger || state.integer < INT32_MIN ||
        state.integer > INT32_MAX)
        failed("state is not an int", text);
    out.name = v.members[0].second.string;
    out.state = int(state.integer);
}

// Reads the text of one capability: {"type":"Capability","value":{...}}.
inline Entry readCapabilityText(const QString &text)
{
    using StrictJson::Value;
    const Value v = parseOrFail(text);
    // The kind of "value" is not tested here because readValueObject rejects anything but an
    // object.
    if (v.kind != Value::Object || v.members.size() != 2 ||
        v.members[0].first != QLatin1String("type") || v.members[0].second.kind != Value::String ||
        v.members[0].second.string != QLatin1String("Capability") ||
        v.members[1].first != QLatin1String("value"))
        failed("not a capability text", text);
    Entry e;
    readValueObject(v.members[1].second, text, e);
    return e;
}

// Reads a map text: {"type":"Capabilitymap","value":{key: value object, ...}},
// every member in order, repeated keys included.
inline std::vector<Entry> readMapText(const QString &text)
{
    using StrictJson::Value;
    const Value v = parseOrFail(text);
    if (v.kind != Value::Object || v.members.size() != 2 ||
        v.members[0].first != QLatin1String("type") || v.members[0].second.kind != Value::String ||
        v.members[0].second.string != QLatin1String("Capabilitymap") ||
        v.members[1].first != QLatin1String("value") || v.members[1].second.kind != Value::Object)
        failed("not a map text", text);
    std::vector<Entry> entries;
    // Walks the list rather than looking keys up, so a key written twice gives two entries and the
    // text's order is kept.
    for (const auto &member : v.members[1].second.members) {
        Entry e;
        e.key = member.first;
        readValueObject(member.second, text, e);
        entries.push_back(e);
    }
    return entries;
}

inline void expectEntries(const std::vector<Entry> &got, const std::vector<Entry> &want,
                          const QString &text)
{
    // Comes before the loop so that both vectors can be indexed by the same k.
    if (got.size() != want.size())
        failed("map text has " + std::to_string(got.size()) + " entries, the map " +
                   std::to_string(want.size()),
               text);
    // Compares by position: the right entries in the wrong order fail, which is how the order of
    // repeated keys is checked. The first mismatch is reported.
    for (size_t k = 0; k < got.size(); ++k)
        if (!sameEntry(got[k], want[k]))
            failed("entry " + std::to_string(k) + " reads " + describe(got[k]) +
                       ", the map holds " + describe(want[k]),
                   text);
}

} // namespace FuzzCheck

#endif // CAPABILITY_FUZZ_FUZZCHECK_H
