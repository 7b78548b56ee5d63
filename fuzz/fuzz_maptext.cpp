// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Map text: arbitrary keys, names and states, repeated keys included, must
// come back exactly, in the map's order, from the text that
// convertQStringCapabilitymapToJson() writes.
#include "fuzzcheck.h"
#include "fuzzutf16.h"
#include "qtcompat.h"

#include <capability.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Every entry of a repeated key, in both builds: a Qt 6 QMap would keep
    // one, so a Qt 6 caller hands over the QMultiMap itself.
    QMultiMap<QString, Capability> map;
    std::vector<QString> keys;
    const int count = in.ConsumeIntegralInRange<int>(0, 24);
    for (int k = 0; k < count && in.remaining_bytes() > 0; ++k) {
        QString key;
        if (!keys.empty() && in.ConsumeBool())
            key = keys[in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
        else
            key = consumeUtf16(in, 12);
        keys.push_back(key);
        Capability c;
        c.setName(consumeUtf16(in, 16));
        c.setState(in.ConsumeIntegral<int>());
        map.insert(key, c);
    }

    std::vector<FuzzCheck::Entry> want;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        FuzzCheck::Entry e;
        e.key = it.key();
        e.name = it.value().getName();
        e.state = it.value().getState();
        want.push_back(e);
    }
    QVariant variant;
    if (!QtCompat::multiMapVariant(map, &variant))
        variant = QVariant::fromValue(QtCompat::toMap(map));
    const QString text = convertQStringCapabilitymapToJson(variant);
    FuzzCheck::expectEntries(FuzzCheck::readMapText(text), want, text);
    return 0;
}
