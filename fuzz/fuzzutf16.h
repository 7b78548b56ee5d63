// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Arbitrary UTF-16 text from fuzz input, biased towards the code units that
// JSON text must treat specially.
#ifndef CAPABILITY_FUZZ_FUZZUTF16_H
#define CAPABILITY_FUZZ_FUZZUTF16_H

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

// The length counts rounds, not code units: a round adds one unit, a surrogate pair two and the
// word "value" five. So maxLength 12 can give up to 60 units.
inline QString consumeUtf16(FuzzedDataProvider &in, int maxLength)
{
    QString s;
    const int length = in.ConsumeIntegralInRange<int>(0, maxLength);
    // Ends with the input, so exhausted data does not pad the text with repeated minimum values.
    for (int k = 0; k < length && in.remaining_bytes() > 0; ++k) {
        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
            s += QChar(in.ConsumeIntegralInRange<ushort>(0, 0x1F));
            break;
        case 1:
            // Quote, backslash and slash matter to JSON escaping, 'u' can follow a backslash as in
            // a Unicode escape, and '%' with '1' can form a QString::arg() placeholder.
            s += QLatin1Char("\"\\/%1u"[in.ConsumeIntegralInRange<int>(0, 5)]);
            break;
        case 2:
            s += QChar(in.ConsumeIntegralInRange<ushort>(0x20, 0x7E));
            break;
        case 3:
            // A high half by itself, as the next case gives a low one. Neighbouring rounds can
            // still happen to join them into a valid pair.
            s += QChar(in.ConsumeIntegralInRange<ushort>(0xD800, 0xDBFF));
            break;
        case 4:
            s += QChar(in.ConsumeIntegralInRange<ushort>(0xDC00, 0xDFFF));
            break;
        case 5: {
            s += QChar(in.ConsumeIntegralInRange<ushort>(0xD800, 0xDBFF));
            s += QChar(in.ConsumeIntegralInRange<ushort>(0xDC00, 0xDFFF));
            break;
        }
        case 6:
            s += QLatin1String("value");
            break;
        case 7:
            s += QChar(in.ConsumeIntegralInRange<ushort>(0x7F, 0xFFFF));
            break;
        default:
            s += QChar(in.ConsumeIntegral<ushort>());
            break;
        }
    }
    return s;
}

#endif // CAPABILITY_FUZZ_FUZZUTF16_H
