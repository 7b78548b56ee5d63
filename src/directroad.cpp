// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "directroad_p.h"

#include "buildertext_p.h"
#include "maptext_p.h"

#include <QAtomicInt>

#include <climits>

namespace {

// A name with every kind of character that a builder may write in more than
// one way, or that a copy of the stand-in may have changed: the two that
// JSON must escape and the solidus that it may; the controls with a short
// escape and some without one, U+0000 among them; DEL; a lone surrogate of
// each kind, one of them last, and a pair; U+FEFF; the line and paragraph
// separators; and other non-ASCII text. Literals are split where a hex
// escape would run on into the next character.
const char16_t probeNameText[] = u"cam\"era\\/\b\f\n\r\t"
                                 u"\x0000\x0001\x001f\x007f"
                                 u"\xd800"
                                 u"a\xdc00"
                                 u"\xd83d\xde00\xfeff\x2028\x2029\x00e9\x6c34\xd800";

QString probeName()
{
    return QString(reinterpret_cast<const QChar *>(probeNameText),
                   JsonString::literalSize(probeNameText));
}

// The proof: one capability with that name and the state of the most
// digits, through both roads. Only a builder whose marker says that it is
// the stand-in is asked, so that no other builder is ever called for it.
bool directRoadProven()
{
    if (!CapabilityPrivate::builderClaimsStandIn())
        return false;
    Capability probe;
    probe.setName(probeName());
    probe.setState(INT_MIN);
    CapabilityPrivate::CapabilityMap map;
    map.insert(QStringLiteral("probe"), probe);
    return CapabilityPrivate::mapTextDirect(map) == CapabilityPrivate::mapTextThroughBuilder(map);
}

} // namespace

namespace CapabilityPrivate {

bool directRoadMatchesBuilder()
{
    // 0 while not known, 1 for the direct road, 2 for the builder's.
    static QBasicAtomicInt verdict = Q_BASIC_ATOMIC_INITIALIZER(0);
    int known = verdict.loadAcquire();
    if (known == 0) {
        // Thrown from the builder, the exception leaves the verdict unknown.
        const int found = directRoadProven() ? 1 : 2;
        // Threads that race on the first call may each probe; the verdict
        // stored first is the one that every call goes by from then on.
        if (verdict.testAndSetRelease(0, found))
            known = found;
        else
            known = verdict.loadAcquire();
    }
    return known == 1;
}

} // namespace CapabilityPrivate
