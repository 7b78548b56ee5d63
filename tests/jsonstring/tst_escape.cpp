// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The escaping that the map text and the stand-in builder share, against a
// plain one written out here character by character. Every character that
// needs a closer look stands at every place around the eight-unit blocks
// that the copy and the scan take at a time, alone and next to another; the
// writing never goes beyond the room it was given.
#include "jsonstring.h"

#include <QTest>
#include <QVector>

namespace {

QString hex4(ushort c)
{
    return QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
}

// The escaping, one character at a time.
QString reference(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text.at(i + 1).unicode() >= 0xDC00 &&
            text.at(i + 1).unicode() <= 0xDFFF) {
            out += text.mid(i, 2);
            ++i;
        } else if (c == '"') {
            out += QLatin1String("\\\"");
        } else if (c == '\\') {
            out += QLatin1String("\\\\");
        } else if (c == '\b') {
            out += QLatin1String("\\b");
        } else if (c == '\f') {
            out += QLatin1String("\\f");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF) {
            out += hex4(c);
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Texts of plain runs around @p special: at every place in texts of 1 to 20
// units, once alone and once with a second one three places on.
QList<QString> textsAround(const QString &special)
{
    QList<QString> texts;
    for (int size = 1; size <= 20; ++size) {
        for (int at = 0; at + special.size() <= size; ++at) {
            QString text(size, QLatin1Char('a'));
            text.replace(at, special.size(), special);
            texts << text;
            if (at + 3 + special.size() <= size) {
                text.replace(at + 3, special.size(), special);
                texts << text;
            }
        }
    }
    return texts;
}

// Where the plain copy stops in @p text, as the writers call it.
JsonString::StringSize plainCopied(const QString &text)
{
    QVector<QChar> out(text.size() + 1);
    return JsonString::copyUnescaped(out.data(), text);
}

const ushort canary = 0xC0DE;

} // namespace

class tst_Escape : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOneAtATime_data();
    void sameAsOneAtATime();
    void appendedInOnePassOrMeasured_data();
    void appendedInOnePassOrMeasured();
};

void tst_Escape::sameAsOneAtATime_data()
{
    QTest::addColumn<QString>("special");

    QTest::newRow("quote") << QStringLiteral("\"");
    QTest::newRow("backslash") << QStringLiteral("\\");
    QTest::newRow("line feed") << QStringLiteral("\n");
    QTest::newRow("U+0000") << QString(1, QChar(0));
    QTest::newRow("U+0001") << QString(1, QChar(1));
    QTest::newRow("U+001F") << QString(1, QChar(0x1F));
    QTest::newRow("U+FEFF") << QString(1, QChar(0xFEFF));
    QTest::newRow("lone high surrogate") << QString(1, QChar(0xD800));
    QTest::newRow("lone low surrogate") << QString(1, QChar(0xDFFF));
    QTest::newRow("low before high") << QString(QChar(0xDC00)) + QChar(0xD83D);
    QTest::newRow("surrogate pair") << QString(QChar(0xD83D)) + QChar(0xDE00);
    QTest::newRow("pair after escape") << QStringLiteral("\t") + QChar(0xDBFF) + QChar(0xDFFF);
    // Units that need no escape, two of them from 0xD800 up, where the
    // copy's coarse test of a block stops.
    QTest::newRow("U+E000 then quote") << QString(QChar(0xE000)) + QLatin1Char('"');
    QTest::newRow("U+FFFF then U+0002") << QString(QChar(0xFFFF)) + QChar(2);
    QTest::newRow("U+D7FF then U+001F") << QString(QChar(0xD7FF)) + QChar(0x1F);
    QTest::newRow("six escapes") << QString(QChar(1)) + QChar(0xD800) + QChar(0xFEFF) +
                                        QChar(0x1F) + QChar(0xDC00) + QChar(0);
}

void tst_Escape::sameAsOneAtATime()
{
    QFETCH(QString, special);

    for (const QString &text : textsAround(special)) {
        const QString expected = reference(text);
        const JsonString::StringSize plain = plainCopied(text);
        QVERIFY2(plain < text.size(), qPrintable(reference(text)));
        QCOMPARE(reference(text.left(plain)), text.left(plain));
        for (JsonString::StringSize from = 0; from <= plain; ++from) {
            const QString want = expected.mid(reference(text.left(from)).size());
            QCOMPARE(JsonString::escapedSize(text, from), qint64(want.size()));
            // Into room for exactly what it takes, then into room for the
            // most it could take; the canary behind the room stays.
            for (const qint64 room : {JsonString::escapedSize(text, from),
                                      JsonString::maxEscapedSize(text.size() - from)}) {
                QVector<QChar> out(int(room) + 16, QChar(canary));
                QChar *const end = JsonString::writeEscaped(out.data(), text, from);
                QCOMPARE(QString(out.data(), int(end - out.data())), want);
                for (int i = int(room); i < out.size(); ++i)
                    QCOMPARE(out.at(i).unicode(), canary);
            }
        }
    }
}

void tst_Escape::appendedInOnePassOrMeasured_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("spare");

    const QString mixed =
        QStringLiteral("name \"with\" a\ttab, ") + QChar(0xD800) + QStringLiteral(" and \\ more");
    // Room in the text for the most that the rest can take: one pass.
    QTest::newRow("short, room for the most") << mixed << 1000;
    // Less: the rest is measured, and the text grows by what it takes.
    QTest::newRow("short, room for less") << mixed << 0;
    // A rest longer than one pass takes is measured, however much room.
    QTest::newRow("long") << QString(JsonString::onePassSize, QLatin1Char('x')) + QLatin1Char('"') +
                                 QString(10, QChar(1))
                          << 100000;
}

void tst_Escape::appendedInOnePassOrMeasured()
{
    QFETCH(QString, text);
    QFETCH(int, spare);

    const QString before = QStringLiteral("{ \"name\" : \"");
    const char16_t prefix[] = u"<";
    const char16_t suffix[] = u"\" }";
    QString out = before;
    out.reserve(out.size() + 1 + text.size() + 3 + spare);
    const QChar *const block = out.constData();
    const qint64 capacity = out.capacity();
    JsonString::appendEscaped(out, prefix, 1, text, suffix, 3);
    QCOMPARE(out, before + QLatin1Char('<') + reference(text) + QStringLiteral("\" }"));
    // Room that was there is all it took: no growth, and none for the most
    // that the escapes could have taken.
    if (out.size() <= capacity) {
        QCOMPARE(out.constData(), block);
        QCOMPARE(qint64(out.capacity()), capacity);
    } else {
        QVERIFY2(out.capacity() <= out.size() + out.size() / 8 + 8,
                 qPrintable(QStringLiteral("capacity %1 for %2 characters")
                                .arg(out.capacity())
                                .arg(out.size())));
    }
}

QTEST_GUILESS_MAIN(tst_Escape)
#include "tst_escape.moc"
