// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Any bytes as the registry's state file: StateFormat::read() must take them
// without a fault, measure what it read as the registry measures it, and what
// it read, written again, must read back whole and the same.
#include "fuzzcheck.h"

#include "registrylimits.h"
#include "stateformat.h"

#include <cstdint>
#include <string>

namespace {

void check(bool holds, const std::string &what, const StateFormat::Reading &reading)
{
    if (!holds)
        FuzzCheck::failed(what, QString::fromUtf8(StateFormat::text(reading.state.map)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const StateFormat::Reading reading = StateFormat::read(text);
    const CapabilityMap &map = reading.state.map;
    check(reading.isState || (map.isEmpty() && reading.badEntries == 0),
          "entries read from what is not a state", reading);
    qint64 bytes = 0;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        bytes += RegistryLimits::entrySize(it.key(), it.value());
    check(reading.state.bytes == bytes, "the entries' measure", reading);

    const QByteArray written = StateFormat::text(map);
    check(StateFormat::fileBytes(reading.state) == written.size(), "the file's measure", reading);
    const StateFormat::Reading again = StateFormat::read(written);
    check(!again.damaged(), "what was written reads as damaged", reading);
    check(again.state.map.size() == map.size(), "the entries read back", reading);
    for (auto it = map.constBegin(), back = again.state.map.constBegin(); it != map.constEnd();
         ++it, ++back)
        check(it.key() == back.key() && it.value().getName() == back.value().getName() &&
                  it.value().getState() == back.value().getState(),
              "an entry read back", reading);
    return 0;
}
