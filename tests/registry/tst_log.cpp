// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "log.h"

#include <QtTest>

class LogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escaped_data();
    void escaped();
};

void LogTest::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("camera 2") << QStringLiteral("camera 2");
    QTest::newRow("printable non-ASCII") << QString::fromUtf8("cam\xc3\xa9ra \xe2\x82\xac")
                                         << QString::fromUtf8("cam\xc3\xa9ra \xe2\x82\xac");
    QTest::newRow("a pair") << QString::fromUcs4(U"\U0001d11e") << QString::fromUcs4(U"\U0001d11e");
    QTest::newRow("a fake line of the log") << QStringLiteral("k\ncapability-registry: serving")
                                            << QStringLiteral("k\\ncapability-registry: serving");
    QTest::newRow("a terminal escape")
        << QStringLiteral("\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
    QTest::newRow("quote and backslash")
        << QStringLiteral("a\"b\\c") << QStringLiteral("a\\\"b\\\\c");
    QTest::newRow("C1 control") << QString(QChar(0x9b)) << QStringLiteral("\\x9b");
    QTest::newRow("DEL and carriage return")
        << QStringLiteral("\x7f\r") << QStringLiteral("\\x7f\\x0d");
    QTest::newRow("bidi override") << QString(QChar(0x202e)) << QStringLiteral("\\u202e");
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << QStringLiteral("\\ud800");
}

void LogTest::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Log::escaped(text), shown);
}

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
