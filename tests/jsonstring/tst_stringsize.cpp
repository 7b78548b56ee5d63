// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// JsonString::maxStringSize takes Qt to allocate a QString's characters, its
// terminating null and a header of at most 64 bytes in one block, whose size
// Qt counts in a StringSize of bytes. Were Qt's header larger, Qt would refuse
// a text that the library's own check lets through, and a text too long
// would fail inside Qt's growth, part of it written, instead of in that check.
#include "jsonstring.h"

#include <QTest>

#include <limits>
#include <new>

class tst_StringSize : public QObject
{
    Q_OBJECT

private slots:
    void qtHoldsTheLongestText();
    void checkRefusesOneMore();
};

// The bytes that Qt puts before a fresh QString's characters in their block.
static qint64 headerSize()
{
    QString text;
    text.reserve(100);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const void *block = text.data_ptr().d_ptr();
#else
    const void *block = text.data_ptr();
#endif
    return reinterpret_cast<const char *>(text.constData()) - static_cast<const char *>(block);
}

void tst_StringSize::qtHoldsTheLongestText()
{
    const qint64 header = headerSize();
    QVERIFY2(header > 0 && header <= 64, qPrintable(QString::number(header)));
    QCOMPARE(JsonString::maxStringSize,
             (qint64(std::numeric_limits<JsonString::StringSize>::max()) - 64) / 2 - 1);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Under Qt 5 the longest text is 2 GiB, which Qt really holds: address
    // space, of which only the first and the last page are touched.
    QString text;
    text.reserve(int(JsonString::maxStringSize));
    QVERIFY(text.capacity() >= JsonString::maxStringSize);
    text.resize(int(JsonString::maxStringSize));
    QCOMPARE(qint64(text.size()), JsonString::maxStringSize);
#endif
}

void tst_StringSize::checkRefusesOneMore()
{
    JsonString::checkStringSize(JsonString::maxStringSize);
    QVERIFY_EXCEPTION_THROWN(JsonString::checkStringSize(JsonString::maxStringSize + 1),
                             std::bad_alloc);
    QString text(QStringLiteral("kept"));
    QVERIFY_EXCEPTION_THROWN(JsonString::extend(text, JsonString::maxStringSize), std::bad_alloc);
    QCOMPARE(text, QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(tst_StringSize)
#include "tst_stringsize.moc"
