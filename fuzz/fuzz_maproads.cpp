// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The two roads of the map text: with the stand-in builder, the text that
// the library writes directly must be byte for byte the one that it cuts
// together from the builder's texts, for arbitrary UTF-16 keys and names,
// any state, repeated keys, and maps handed over or received. The library's
// map text code is built into this target, so that both roads can be called
// on the same map in one process.
#include "fuzzcheck.h"
#include "fuzzutf16.h"
#include "qtcompat.h"

#include <buildertext_p.h>
#include <directroad_p.h>
#include <maptext_p.h>

#include <capability.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

void expectSame(const QString &direct, const QString &throughBuilder, const char *what)
{
    if (direct == throughBuilder)
        return;
    decltype(direct.size()) at = 0;
    while (at < direct.size() && at < throughBuilder.size() && direct[at] == throughBuilder[at])
        ++at;
    FuzzCheck::failed(std::string(what) + ": the direct text differs from the builder's at " +
                          std::to_string(at) +
                          "; the builder's: " + StrictJson::show(throughBuilder),
                      direct);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Both roads would still agree if the direct one were never taken: the
    // library's own proof, on its probe, must find them equal here.
    if (!CapabilityPrivate::builderClaimsStandIn()) {
        std::fputs("fuzz_maproads: the builder of this process is not the stand-in\n", stderr);
        std::abort();
    }
    if (!CapabilityPrivate::directRoadMatchesBuilder()) {
        std::fputs("fuzz_maproads: the direct road's text of the probe is not the stand-in's\n",
                   stderr);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    QMultiMap<QString, Capability> map;
    std::vector<QString> keys;
    const int count = in.ConsumeIntegralInRange<int>(0, 40);
    for (int k = 0; k < count && in.remaining_bytes() > 0; ++k) {
        QString key;
        if (!keys.empty() && in.ConsumeBool())
            key = keys[in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
        else
            key = consumeUtf16(in, 40);
        keys.push_back(key);
        Capability c;
        c.setName(consumeUtf16(in, 40));
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            c.setState(INT_MIN);
            break;
        case 1:
            c.setState(INT_MAX);
            break;
        default:
            c.setState(in.ConsumeIntegral<int>());
            break;
        }
        map.insert(key, c);
    }

    // As received from D-Bus, every entry of a repeated key; and as a
    // caller hands over a QMap.
    expectSame(CapabilityPrivate::mapTextDirect(map), CapabilityPrivate::mapTextThroughBuilder(map),
               "received map");
    const QMap<QString, Capability> handedOver = QtCompat::toMap(map);
    expectSame(CapabilityPrivate::mapTextDirect(handedOver),
               CapabilityPrivate::mapTextThroughBuilder(handedOver), "map");
    return 0;
}
