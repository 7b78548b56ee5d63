// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The one input every peer is measured on: a capability map with keys and
// names shaped like those of a device registry.
#ifndef CAPABILITY_BENCHMARKS_INPUT_H
#define CAPABILITY_BENCHMARKS_INPUT_H

#include <capability.h>

#include <QMap>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace BenchInput {

using CapabilityMap = QMap<QString, Capability>;

// Deterministic, so that every run and every process sees the same map.
class Random
{
public:
    explicit Random(std::uint64_t seed) : s(seed) {}
    std::uint64_t next()
    {
        // splitmix64
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(next() % n); }

private:
    std::uint64_t s;
};

inline const char *const *vendors()
{
    static const char *const v[] = {"example",  "acme",    "freedesktop", "kde",        "gnome",
                                    "sailfish", "ubports", "automotive",  "openmobile", "edge"};
    return v;
}
constexpr int vendorCount = 10;

struct Kind
{
    const char *key;
    const char *names[3];
};

inline const Kind *kinds()
{
    // One name in a few is not ASCII, so that the UTF-8 conversion of the
    // peers is not a plain byte copy.
    static const Kind k[] = {
        {"camera", {"camera-front", "camera-rear", "caméra-avant"}},
        {"microphone", {"microphone-array", "microphone-headset", "mikrofon-intern"}},
        {"bluetooth", {"bluetooth-le", "bluetooth-classic", "bluetooth-audio"}},
        {"wifi", {"wifi-2g4", "wifi-5ghz", "wifi-direct"}},
        {"gps", {"gps-receiver", "gnss-multiband", "gps-assisted"}},
        {"nfc", {"nfc-reader", "nfc-card-emulation", "nfc-tag"}},
        {"speaker", {"speaker-main", "speaker-earpiece", "lautsprecher-außen"}},
        {"display", {"display-internal", "display-external", "display-hdr"}},
        {"fingerprint", {"fingerprint-reader", "fingerprint-under-display", "fingerprint"}},
        {"accelerometer", {"accelerometer", "accelerometer-wake", "gyroscope"}},
        {"modem", {"modem-lte", "modem-5g-nr", "modem-esim"}},
        {"torch", {"torch", "torch-front", "flash-xenon"}},
    };
    return k;
}
constexpr int kindCount = 12;

inline QString keyAt(int index)
{
    const int kind = index % kindCount;
    const int device = index / kindCount;
    return QStringLiteral("org.%1.device%2.%3")
        .arg(QLatin1String(vendors()[device % vendorCount]))
        .arg(device)
        .arg(QLatin1String(kinds()[kind].key));
}

enum class Layout {
    // Inserted in key order, as Qt D-Bus builds a map it reads from a
    // dictionary: nodes and strings lie in memory roughly in walking order.
    KeyOrder,
    // Inserted in a shuffled order, as a program collecting capabilities
    // from several sources would: walking the map jumps around the heap.
    Shuffled,
};

/**
 * A map of @p entries capabilities, keys such as
 * "org.acme.device4711.camera", names such as "camera-front", states mixed
 * over UNKNOWN, AVAILABLE, UNAVAILABLE and TEMPORARY_UNAVAILABLE. The
 * entries are the same for both layouts; only the order of insertion, and
 * so the placement on the heap, differs.
 */
inline CapabilityMap makeMap(int entries, Layout layout = Layout::KeyOrder)
{
    std::vector<int> order(entries);
    std::iota(order.begin(), order.end(), 0);
    Random random(0xCAB1u + std::uint64_t(entries));
    if (layout == Layout::Shuffled) {
        for (int i = entries - 1; i > 0; --i)
            std::swap(order[i], order[random.below(std::uint32_t(i + 1))]);
    } else {
        std::vector<QString> keys(entries);
        for (int i = 0; i < entries; ++i)
            keys[i] = keyAt(i);
        std::sort(order.begin(), order.end(), [&keys](int a, int b) { return keys[a] < keys[b]; });
    }

    // Name and state depend on the entry alone, not on the layout.
    static const int states[] = {-1, 0, 0, 0, 1, 2};
    CapabilityMap map;
    for (const int index : order) {
        Random pick(std::uint64_t(index) * 0x2545F4914F6CDD1Dull);
        Capability capability;
        const Kind &kind = kinds()[index % kindCount];
        capability.setName(QString::fromUtf8(kind.names[pick.below(3)]));
        capability.setState(states[pick.below(6)]);
        // Key, name and node allocated together, as a reader of a D-Bus
        // dictionary allocates them.
        map.insert(keyAt(index), capability);
    }
    return map;
}

/**
 * A map of @p entries capabilities of ASCII text alone: keys
 * "org.example.capability.0000001" onwards, names "sensor.cap-1" to
 * "sensor.cap-9", states mixed as in makeMap(). Inserted in key order. No
 * peer has a UTF-8 conversion to make here, only copies.
 */
inline CapabilityMap makeAsciiMap(int entries)
{
    static const int states[] = {-1, 0, 0, 0, 1, 2};
    CapabilityMap map;
    for (int i = 1; i <= entries; ++i) {
        Capability capability;
        capability.setName(QStringLiteral("sensor.cap-%1").arg(1 + (i - 1) % 9));
        capability.setState(states[i % 6]);
        map.insert(QStringLiteral("org.example.capability.%1").arg(i, 7, 10, QLatin1Char('0')),
                   capability);
    }
    return map;
}

/**
 * A map of @p entries capabilities whose keys and names mix plain text with
 * characters that need an escape: keys as in makeAsciiMap(), one in four
 * with a quote in it; names of nine kinds, seven of them with a quote, a
 * backslash, a control character (a short escape or a \\u one) or a
 * surrogate pair (no escape) among plain letters. States mixed as in
 * makeMap(). Inserted in key order.
 */
inline CapabilityMap makeEscapesMap(int entries)
{
    static const int states[] = {-1, 0, 0, 0, 1, 2};
    static const char16_t *const names[] = {u"sensor \"cap-1\"",
                                            u"sensor\tcap-2",
                                            u"sensor\\cap-3",
                                            u"sensor.cap-4\n",
                                            u"sensor \x01"
                                            u"cap-5",
                                            u"sensor.cap-6 \U0001F600",
                                            u"sensor.cap-7",
                                            u"\"sensor.cap-8\" plain",
                                            u"sensor.cap-9"};
    CapabilityMap map;
    for (int i = 1; i <= entries; ++i) {
        Capability capability;
        capability.setName(QString::fromUtf16(names[(i - 1) % 9]));
        capability.setState(states[i % 6]);
        const QString number = QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0'));
        map.insert(i % 4 ? QStringLiteral("org.example.capability.") + number
                         : QStringLiteral("org.example.\"capability\".") + number,
                   capability);
    }
    return map;
}

/// The map of @p entries of the input named @p input: "registry" (makeMap(),
/// in key order), "ascii" or "escapes"; an empty map for another name.
inline CapabilityMap makeInput(const std::string &input, int entries)
{
    if (input == "ascii")
        return makeAsciiMap(entries);
    if (input == "escapes")
        return makeEscapesMap(entries);
    if (input == "registry")
        return makeMap(entries, Layout::KeyOrder);
    return CapabilityMap();
}

inline bool sameEntries(const CapabilityMap &a, const CapabilityMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.constBegin(), j = b.constBegin(); i != a.constEnd(); ++i, ++j) {
        if (i.key() != j.key() || i.value().getName() != j.value().getName() ||
            i.value().getState() != j.value().getState())
            return false;
    }
    return true;
}

} // namespace BenchInput

#endif // CAPABILITY_BENCHMARKS_INPUT_H
