// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "dbustext.h"

namespace DBusText {

// Finds out whether a text would reach the registry unchanged, and words the refusal if not.
// notUtf8 builds its message from the offset that invalidUtf8At returns. The notCarried for bytes
// looks for a leading U+FEFF before decoding and passes the decoded text to the other notCarried,
// so its bytes should have passed notUtf8 first.
int invalidUtf8At(const QByteArray &bytes)
{
    const int size = bytes.size();
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < size;) {
        const unsigned char lead = data[i];
        int length = 1;
        // Only the second byte's range depends on the lead. After E0 it starts at A0 and after F0
        // at 90, against overlong forms; after ED it ends at 9F, against surrogates; after F4 at
        // 8F, against code points above U+10FFFF. So ED A0 80 is refused at k = 1.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Reached by a continuation byte without a lead, by C0 and C1, and by F5 and above.
            return i;
        }
        // Must come before the loop, which reads up to data[i + length - 1].
        if (i + length > size)
            return i;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = data[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

QString notUtf8(const QByteArray &bytes, const char *what)
{
    const int at = invalidUtf8At(bytes);
    if (at < 0)
        return QString();
    return QStringLiteral("%1 is not valid UTF-8 (byte 0x%2 at offset %3); it would reach the "
                          "registry changed")
        .arg(QLatin1String(what))
        .arg(uint(static_cast<unsigned char>(bytes.at(at))), 2, 16, QLatin1Char('0'))
        .arg(at);
}

namespace {

QString startsWithBom(const char *what)
{
    return QStringLiteral("%1 begins with U+FEFF, which the registry would drop")
        .arg(QLatin1String(what));
}

} // namespace

QString notCarried(const QByteArray &utf8, const char *what)
{
    if (utf8.startsWith("\xEF\xBB\xBF"))
        return startsWithBom(what);
    return notCarried(QString::fromUtf8(utf8.constData(), utf8.size()), what);
}

QString notCarried(const QString &text, const char *what)
{
    if (text.startsWith(QChar(0xfeff)))
        return startsWithBom(what);
    if (text.contains(QChar(0)))
        return QStringLiteral("%1 holds U+0000, which D-Bus cannot carry; it would be cut short "
                              "there")
            .arg(QLatin1String(what));
    for (int i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // Steps over the low half of a proper pair, which the next round would otherwise report as
        // lone.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (unit.isSurrogate())
            return QStringLiteral("%1 holds a lone surrogate, \\u%2, which D-Bus cannot carry")
                .arg(QLatin1String(what))
                .arg(uint(unit.unicode()), 4, 16, QLatin1Char('0'));
    }
    return QString();
}

QByteArray escapeByteOrderMarks(QByteArray json)
{
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}

} // namespace DBusText
