// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The version macros of the installed headers against the project's version
// that CMake passes in, and CAPABILITY_VERSION_CHECK's order.
#include <capability.h>

#include <QTest>

static_assert(CAPABILITY_VERSION == CAPABILITY_VERSION_CHECK(CAPABILITY_VERSION_MAJOR,
                                                             CAPABILITY_VERSION_MINOR,
                                                             CAPABILITY_VERSION_PATCH),
              "CAPABILITY_VERSION is 0xMMNNPP");
// Usable in #if, as a program that builds against several releases needs.
#if CAPABILITY_VERSION < CAPABILITY_VERSION_CHECK(1, 0, 0)
#error "CAPABILITY_VERSION does not compare in the preprocessor"
#endif

class tst_Version : public QObject
{
    Q_OBJECT

private slots:
    void macrosAreTheProjectsVersion();
    void checkOrders_data();
    void checkOrders();
};

void tst_Version::macrosAreTheProjectsVersion()
{
    QCOMPARE(CAPABILITY_VERSION_STRING, CAPABILITY_PROJECT_VERSION);
    const QString expected = QStringLiteral("%1.%2.%3")
                                 .arg(CAPABILITY_VERSION_MAJOR)
                                 .arg(CAPABILITY_VERSION_MINOR)
                                 .arg(CAPABILITY_VERSION_PATCH);
    QCOMPARE(QString::fromLatin1(CAPABILITY_VERSION_STRING), expected);
    // Written as Qt writes QT_VERSION: a hexadecimal literal, two digits a part.
    const QString hex = QStringLiteral("0x%1%2%3")
                            .arg(CAPABILITY_VERSION_MAJOR, 2, 16, QLatin1Char('0'))
                            .arg(CAPABILITY_VERSION_MINOR, 2, 16, QLatin1Char('0'))
                            .arg(CAPABILITY_VERSION_PATCH, 2, 16, QLatin1Char('0'));
    QCOMPARE(QStringLiteral("0x%1").arg(CAPABILITY_VERSION, 6, 16, QLatin1Char('0')), hex);
}

void tst_Version::checkOrders_data()
{
    QTest::addColumn<int>("older");
    QTest::addColumn<int>("newer");

    QTest::newRow("patch") << CAPABILITY_VERSION_CHECK(1, 3, 0)
                           << CAPABILITY_VERSION_CHECK(1, 3, 1);
    QTest::newRow("minor-over-patch")
        << CAPABILITY_VERSION_CHECK(1, 2, 255) << CAPABILITY_VERSION_CHECK(1, 3, 0);
    QTest::newRow("two-digit-minor")
        << CAPABILITY_VERSION_CHECK(1, 9, 0) << CAPABILITY_VERSION_CHECK(1, 10, 0);
    QTest::newRow("major-over-minor")
        << CAPABILITY_VERSION_CHECK(1, 255, 255) << CAPABILITY_VERSION_CHECK(2, 0, 0);
}

void tst_Version::checkOrders()
{
    QFETCH(int, older);
    QFETCH(int, newer);

    QVERIFY(older < newer);
}

QTEST_GUILESS_MAIN(tst_Version)
#include "tst_version.moc"
