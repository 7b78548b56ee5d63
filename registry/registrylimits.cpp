// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registrylimits.h"

#include <cstring>

namespace RegistryLimits {

qint64 utf8Size(const QString &text)
{
    qint64 size = 0;
    const int length = text.size();
    const QChar *data = text.constData();
    // Keys and names are mostly ASCII, and a flood of 64 KiB names is
    // measured several times a call: that case is told four code units at
    // a time.
    quint64 bits = 0;
    int at = 0;
    for (; at + 4 <= length; at += 4) {
        quint64 four;
        std::memcpy(&four, data + at, sizeof four);
        bits |= four;
    }
    for (; at < length; ++at)
        bits |= data[at].unicode();
    if ((bits & Q_UINT64_C(0xff80ff80ff80ff80)) == 0)
        return length;
    for (int i = 0; i < length; ++i) {
        const ushort unit = data[i].unicode();
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < length &&
                   QChar::isLowSurrogate(data[i + 1].unicode())) {
            size += 4;
            ++i;
        } else {
            // A lone surrogate goes out as a replacement character: 3 bytes too.
            size += 3;
        }
    }
    return size;
}

qint64 entrySize(const QString &key, const Capability &capability)
{
    return utf8Size(key) + utf8Size(capability.getName()) + entryOverheadBytes;
}

QString setTooLarge(qint64 keyBytes, qint64 nameBytes, qint64 stateBytes)
{
    if (keyBytes > maxKeyBytes)
        return QStringLiteral("the key is %1 bytes of UTF-8; the limit is %2 bytes")
            .arg(keyBytes)
            .arg(maxKeyBytes);
    if (nameBytes > maxNameBytes)
        return QStringLiteral("the name is %1 bytes of UTF-8; the limit is %2 bytes")
            .arg(nameBytes)
            .arg(maxNameBytes);
    if (stateBytes > maxStateBytes)
        return QStringLiteral("the registry would hold %1 bytes; the limit is %2 bytes (keys "
                              "and names in UTF-8, and %3 bytes for each entry)")
            .arg(stateBytes)
            .arg(maxStateBytes)
            .arg(entryOverheadBytes);
    return QString();
}

QString shown(const QString &text)
{
    return text.size() <= 40 ? text : text.left(40) + QStringLiteral("...");
}

} // namespace RegistryLimits
