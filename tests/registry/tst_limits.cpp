// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registrylimits.h"

#include <QtTest>

using namespace RegistryLimits;

// Checks the size arithmetic by direct calls, without a running registry. The constants are tested
// at their exact edges and against each other, so changing one limit can break a row here even
// where the code still agrees with itself.
class LimitsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void utf8Size_data();
    void utf8Size();
    void setTooLarge_data();
    void setTooLarge();
    void entrySize();
};

void LimitsTest::utf8Size_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("size");
    const QString e = QString(QChar(0xe9));                // 2 bytes
    const QString euro = QString(QChar(0x20ac));           // 3 bytes
    const QString clef = QString::fromUcs4(U"\U0001d11e"); // 4 bytes, a pair
    QTest::newRow("empty") << QString() << qint64(0);
    // Six units are one block of four and two left over, so both the blocks and the remainder must
    // be counted.
    QTest::newRow("ascii, not a multiple of four") << QStringLiteral("camera") << qint64(6);
    QTest::newRow("ascii, long") << QString(65536, QLatin1Char('a')) << qint64(65536);
    QTest::newRow("two bytes") << e << qint64(2);
    QTest::newRow("three bytes") << euro << qint64(3);
    // The two units count as 4 bytes together, not as two lone surrogates of 3 bytes each, which
    // would give 6.
    QTest::newRow("surrogate pair") << clef << qint64(4);
    // Eight ASCII bytes and the 2 of the last character: 8 + 2 = 10.
    QTest::newRow("non-ASCII last, after whole blocks of four")
        << QStringLiteral("abcdefgh") + e << qint64(10);
    // The low byte of 0x0141 is 0x41, an ASCII "A". A test for ASCII that ignored the high byte
    // would count 4 here instead of 3 + 2 = 5.
    QTest::newRow("non-ASCII in the high byte of a unit")
        << QStringLiteral("abc") + QString(QChar(0x0141)) << qint64(5);
    // Sent as U+FFFD, three bytes.
    QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) << qint64(3);
    // The unpaired unit counts 3 and the letter after it still counts 1.
    QTest::newRow("lone low surrogate")
        << QString(QChar(0xdc00)) + QStringLiteral("a") << qint64(4);
    // A high surrogate with no unit after it to pair with: 1 + 3 = 4.
    QTest::newRow("high surrogate last")
        << QStringLiteral("a") + QString(QChar(0xd834)) << qint64(4);
}

void LimitsTest::utf8Size()
{
    QFETCH(QString, text);
    QFETCH(qint64, size);
    // Qualified because the test's own slot of the same name hides the function inside this class.
    QCOMPARE(RegistryLimits::utf8Size(text), size);
    // Where the text is valid UTF-16, what Qt sends; a lone surrogate is
    // counted as the most it may become.
    if (QString::fromUtf8(text.toUtf8()) == text)
        QCOMPARE(qint64(text.toUtf8().size()), size);
}

void LimitsTest::setTooLarge_data()
{
    QTest::addColumn<qint64>("keyBytes");
    QTest::addColumn<qint64>("nameBytes");
    QTest::addColumn<qint64>("stateBytes");
    QTest::addColumn<QString>("refusal"); // a part of it, or nothing

    // The limits are inclusive: a value equal to its limit is accepted.
    QTest::newRow("all at their limits")
        << maxKeyBytes << maxNameBytes << maxStateBytes << QString();
    // The other two sizes stay well within their limits, so only the key can be the reason. The
    // message holds 4096 + 1 = 4097 and the limit as literal digits, so these rows must follow a
    // change of the constants.
    QTest::newRow("key one byte over")
        << maxKeyBytes + 1 << qint64(1) << qint64(100)
        << QStringLiteral("the key is 4097 bytes of UTF-8; the limit is 4096 bytes");
    QTest::newRow("name one byte over")
        << qint64(1) << maxNameBytes + 1 << qint64(100)
        << QStringLiteral("the name is 65537 bytes of UTF-8; the limit is 65536 bytes");
    QTest::newRow("state one byte over")
        << qint64(1) << qint64(1) << maxStateBytes + 1
        << QStringLiteral("the registry would hold 16777217 bytes; the limit is 16777216 bytes");
    // All three are over, and the key must be reported before the name and the total.
    QTest::newRow("the key is named first")
        << maxKeyBytes + 1 << maxNameBytes + 1 << maxStateBytes + 1 << QStringLiteral("the key is");
}

void LimitsTest::setTooLarge()
{
    QFETCH(qint64, keyBytes);
    QFETCH(qint64, nameBytes);
    QFETCH(qint64, stateBytes);
    QFETCH(QString, refusal);
    const QString got = RegistryLimits::setTooLarge(keyBytes, nameBytes, stateBytes);
    // Acceptance needs its own branch: every string starts with the empty string, so startsWith()
    // would let an unexpected refusal pass.
    if (refusal.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.startsWith(refusal), qPrintable(got));
}

void LimitsTest::entrySize()
{
    Capability capability;
    // One UTF-16 unit but 3 bytes of UTF-8, which shows that the entry is counted in bytes: 1 for
    // "k", 3 for the name, then the fixed overhead.
    capability.setName(QString(QChar(0x20ac)));
    QCOMPARE(RegistryLimits::entrySize(QStringLiteral("k"), capability),
             1 + 3 + entryOverheadBytes);
    // Two full GetAll replies fit in what may wait for the bus, and a Get
    // is still answered beyond that.
    QVERIFY(maxQueuedReplyBytes >= 2 * maxStateBytes);
    QVERIFY(maxQueuedSmallReplyBytes > maxQueuedReplyBytes);
    // The largest key and name must fit into an empty registry, or a set within both of those
    // limits could still be refused for the total. They take 4096 + 65536 = 69632 bytes before the
    // overhead.
    QVERIFY(maxKeyBytes + maxNameBytes + entryOverheadBytes <= maxStateBytes);
}

QTEST_GUILESS_MAIN(LimitsTest)
#include "tst_limits.moc"
