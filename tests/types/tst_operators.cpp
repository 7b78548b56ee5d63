// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The value operators of the header: equality, hashing, the debug text and
// the data stream form, on their own and through QVariant, after
// registerDBusCapability() (tst_registration shows the order's part).
#include <capability.h>

#include <QByteArray>
#include <QDataStream>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <climits>

namespace {

// A name of its own allocation: equal names that share no data are what
// tells a comparison of values from one of pointers.
QString fresh(const QString &name)
{
    // A null name is passed on as null, because the copying constructor would turn it into an
    // empty, non-null string, and the stream tests tell the two apart through isNull().
    return name.isNull() ? QString() : QString(name.constData(), name.size());
}

// The state is a plain int here, so the tests can also build values that have no name in the enum,
// such as 255 or INT_MIN.
Capability make(const QString &name, int state)
{
    Capability capability;
    capability.setName(fresh(name));
    capability.setState(state);
    return capability;
}

// Qt reports a type it cannot compare, print or stream only by a warning:
// every test fails on any warning at all.
QMutex warningsMutex;
// Filled by recordWarning() and emptied by cleanup() after each test. Both hold warningsMutex,
// since Qt may call a message handler from any thread.
QStringList warnings;
// Null until initTestCase() installs recordWarning(), which then passes every message on to this
// handler, so recording hides nothing from the test log.
QtMessageHandler previousHandler = nullptr;

void recordWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Warnings, critical and fatal messages count; debug and info output is let through without
    // failing a test.
    if (type != QtDebugMsg && type != QtInfoMsg) {
        // The lock covers the append alone and is released before the previous handler runs, so
        // printing does not hold up other threads.
        QMutexLocker lock(&warningsMutex);
        warnings << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// nospace() keeps out the blank that QDebug otherwise puts after an item, so the text can be
// compared exactly, character by character.
QString debugText(const Capability &capability)
{
    QString text;
    QDebug(&text).nospace() << capability;
    return text;
}

// The byte order is a parameter because QDataStream applies it to the name's length, each of its
// UTF-16 units and the state. The order is not recorded in the bytes, so a reader has to set the
// same one.
QByteArray bytesOf(const Capability &capability, QDataStream::ByteOrder order)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(order);
    stream << capability;
    return bytes;
}

// One character long, not empty: it catches code that takes U+0000 for the end of a name.
const QString nul(QChar(0));
const QString highSurrogate(QChar(0xd800));
const QString lowSurrogate(QChar(0xdc00));

} // namespace

// QCOMPARE's text of a capability that differs.
char *toString(const Capability &capability)
{
    // QtTest takes ownership of the returned text and frees it with delete[], so it has to be a
    // heap copy from qstrdup() and not a pointer into the temporary byte array.
    return qstrdup(debugText(capability).toUtf8().constData());
}

// addColumn() and QFETCH need a meta-type for their column types. Both declarations must come
// before the first test function that uses them.
Q_DECLARE_METATYPE(QDataStream::ByteOrder)
Q_DECLARE_METATYPE(QDataStream::Status)

class tst_Operators : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds the tests through these private slots and runs them in the order declared. A
    // slot ending in _data fills the table for the slot of the same name, which then runs once for
    // each row.
    void initTestCase();
    void cleanup();
    void equality_data();
    void equality();
    void containers();
    void debugText_data();
    void debugText();
    void debugKeepsTheStreamsSettings();
    void dataStreamRoundTrip_data();
    void dataStreamRoundTrip();
    void dataStreamForm_data();
    void dataStreamForm();
    void dataStreamRefuses_data();
    void dataStreamRefuses();
    void dataStreamAfterAFailure();
    void variantDebugAndStream();
};

// Runs once before the tests. The registration comes first because Qt 5 compares, prints and
// streams a capability inside a QVariant by its operators only after it. The handler follows, so
// the list holds only what is reported from here on.
void tst_Operators::initTestCase()
{
    registerDBusCapability();
    previousHandler = qInstallMessageHandler(recordWarning);
}

// QtTest calls this after each data row, not just after each function, so a warning is charged to
// the row that caused it.
void tst_Operators::cleanup()
{
    QMutexLocker lock(&warningsMutex);
    // The list is copied and cleared before the check, because QVERIFY2 returns from the function
    // when it fails. Warnings left in the list would fail the next rows as well.
    const QStringList seen = warnings;
    warnings.clear();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1String("\n"))));
}

void tst_Operators::equality_data()
{
    QTest::addColumn<QString>("name1");
    QTest::addColumn<int>("state1");
    QTest::addColumn<QString>("name2");
    QTest::addColumn<int>("state2");
    QTest::addColumn<bool>("equal");

    const QString camera = QStringLiteral("camera");
    QTest::newRow("same") << camera << 1 << camera << 1 << true;
    QTest::newRow("default") << QString() << -1 << QString() << -1 << true;
    QTest::newRow("other-state") << camera << 1 << camera << 2 << false;
    QTest::newRow("other-name") << camera << 1 << QStringLiteral("gps") << 1 << false;
    // Names differ by case, so a comparison that ignores case would fail here.
    QTest::newRow("case") << camera << 1 << QStringLiteral("Camera") << 1 << false;
    // QString's == makes no difference between null and empty, and a capability follows it. The
    // two must then hash alike too, which equality() checks for every equal row.
    QTest::newRow("null-equals-empty") << QString() << 0 << QString(QLatin1String("")) << 0 << true;
    // The length 3 is given explicitly, or the text would end at the NUL. A comparison that
    // stopped there would see "a" on both sides and call them equal.
    QTest::newRow("nul-inside") << QString(QLatin1String("a\0b", 3)) << 0 << QStringLiteral("a")
                                << 0 << false;
    QTest::newRow("nul-same") << nul << 0 << nul << 0 << true;
    // Converted to UTF-8, both lone surrogates would become the same replacement character. Only a
    // comparison of the UTF-16 units tells them apart.
    QTest::newRow("surrogates") << highSurrogate << 0 << lowSurrogate << 0 << false;
    // The farthest apart two states can be: their difference does not fit in an int, so comparing
    // by subtraction would overflow.
    QTest::newRow("int-limits") << camera << INT_MIN << camera << INT_MAX << false;
    QTest::newRow("int-min") << camera << INT_MIN << camera << INT_MIN << true;
}

void tst_Operators::equality()
{
    QFETCH(QString, name1);
    QFETCH(int, state1);
    QFETCH(QString, name2);
    QFETCH(int, state2);
    QFETCH(bool, equal);

    const Capability a = make(name1, state1);
    const Capability b = make(name2, state2);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
    QCOMPARE(b != a, !equal);
    QVERIFY(a == a);
    // Only equal values must have equal hashes; unequal ones may collide, so nothing is checked
    // for them. The second check passes a seed, as QHash and QSet do.
    if (equal) {
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(qHash(a, 42), qHash(b, 42));
    }
    // What property-change checks, QSignalSpy and model roles compare.
    QCOMPARE(QVariant::fromValue(a) == QVariant::fromValue(b), equal);
    QCOMPARE(QVariant::fromValue(a) != QVariant::fromValue(b), !equal);
}

void tst_Operators::containers()
{
    const Capability camera = make(QStringLiteral("camera"), Capability::AVAILABLE);
    const Capability cameraOff = make(QStringLiteral("camera"), Capability::UNAVAILABLE);
    const Capability gps = make(QStringLiteral("gps"), Capability::AVAILABLE);
    const Capability unnamed;

    QList<Capability> list;
    list << camera << gps;
    // The value looked up is built anew each time, so it can be found only by its contents.
    QVERIFY(list.contains(make(QStringLiteral("gps"), Capability::AVAILABLE)));
    QVERIFY(!list.contains(cameraOff));
    QCOMPARE(list.indexOf(make(QStringLiteral("gps"), Capability::AVAILABLE)), 1);

    QSet<Capability> set;
    // Six insertions leave four elements: the second available camera equals the first, and the
    // empty name with UNKNOWN equals the default-constructed capability, whose name is null.
    set << camera << make(QStringLiteral("camera"), Capability::AVAILABLE) << cameraOff << gps
        << unnamed << make(QString(QLatin1String("")), Capability::UNKNOWN);
    QCOMPARE(set.size(), 4);
    QVERIFY(set.contains(make(QStringLiteral("camera"), Capability::UNAVAILABLE)));
    QVERIFY(set.contains(make(QString(), Capability::UNKNOWN)));
    QVERIFY(!set.contains(make(QStringLiteral("gps"), Capability::UNAVAILABLE)));

    QHash<Capability, int> hash;
    hash.insert(camera, 1);
    hash.insert(cameraOff, 2);
    hash.insert(gps, 3);
    // An equal key replaces the value and adds no entry: the size stays 3, and looking up gps
    // below gives 4 instead of 3.
    hash.insert(make(QStringLiteral("gps"), Capability::AVAILABLE), 4);
    QCOMPARE(hash.size(), 3);
    QCOMPARE(hash.value(make(QStringLiteral("camera"), Capability::AVAILABLE)), 1);
    QCOMPARE(hash.value(make(QStringLiteral("camera"), Capability::UNAVAILABLE)), 2);
    QCOMPARE(hash.value(make(QStringLiteral("gps"), Capability::AVAILABLE)), 4);
    QVERIFY(!hash.contains(unnamed));
}

void tst_Operators::debugText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unavailable") << QStringLiteral("camera") << 1
                                 << QStringLiteral("Capability(\"camera\", UNAVAILABLE)");
    QTest::newRow("unknown") << QStringLiteral("a") << -1
                             << QStringLiteral("Capability(\"a\", UNKNOWN)");
    QTest::newRow("available") << QStringLiteral("a") << 0
                               << QStringLiteral("Capability(\"a\", AVAILABLE)");
    QTest::newRow("temporary-unavailable")
        << QStringLiteral("a") << 2 << QStringLiteral("Capability(\"a\", TEMPORARY_UNAVAILABLE)");
    // Only -1, 0, 1 and 2 print as names. Any other state prints as a decimal number, so the rows
    // on both sides of that range show where the names end.
    QTest::newRow("state-3") << QStringLiteral("a") << 3 << QStringLiteral("Capability(\"a\", 3)");
    QTest::newRow("state-minus-2")
        << QStringLiteral("a") << -2 << QStringLiteral("Capability(\"a\", -2)");
    QTest::newRow("int-min") << QStringLiteral("a") << INT_MIN
                             << QStringLiteral("Capability(\"a\", -2147483648)");
    QTest::newRow("int-max") << QStringLiteral("a") << INT_MAX
                             << QStringLiteral("Capability(\"a\", 2147483647)");
    // A null name prints like an empty one; the debug text does not tell them apart.
    QTest::newRow("null-name") << QString() << -1 << QStringLiteral("Capability(\"\", UNKNOWN)");
    // The blank (0x20) and the tilde (0x7E) are the ends of the range printed as it stands. Of the
    // printable characters, only the double quote and the backslash are escaped.
    QTest::newRow("printable-ascii")
        << QStringLiteral(" ~az{}'") << 0 << QStringLiteral("Capability(\" ~az{}'\", AVAILABLE)");
    QTest::newRow("quote-backslash") << QStringLiteral("a\"b\\c") << 0
                                     << QStringLiteral("Capability(\"a\\\"b\\\\c\", AVAILABLE)");
    QTest::newRow("short-escapes")
        << QStringLiteral("\n\r\t") << 0 << QStringLiteral("Capability(\"\\n\\r\\t\", AVAILABLE)");
    QTest::newRow("controls") << (nul + QStringLiteral("\x01\x1f\x7f")) << 0
                              << QStringLiteral(
                                     "Capability(\"\\u0000\\u0001\\u001F\\u007F\", AVAILABLE)");
    // Everything beyond ASCII is escaped, which makes a no-break space or a byte order mark
    // visible in a log.
    QTest::newRow("non-ascii") << QStringLiteral("\u00e4\u4e2d\u00a0\ufeff") << 0
                               << QStringLiteral(
                                      "Capability(\"\\u00E4\\u4E2D\\u00A0\\uFEFF\", AVAILABLE)");
    // The two units D83D and DE00 are joined into one code point, 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, and written with \U and eight digits.
    QTest::newRow("surrogate-pair") << QStringLiteral("\U0001F600") << 0
                                    << QStringLiteral("Capability(\"\\U0001F600\", AVAILABLE)");
    // A high surrogate as the last unit: looking for its other half must not go past the end of
    // the name.
    QTest::newRow("lone-high-last") << (QStringLiteral("a") + highSurrogate) << 0
                                    << QStringLiteral("Capability(\"a\\uD800\", AVAILABLE)");
    QTest::newRow("lone-low-first") << (lowSurrogate + QStringLiteral("b")) << 0
                                    << QStringLiteral("Capability(\"\\uDC00b\", AVAILABLE)");
    QTest::newRow("reversed-pair") << (lowSurrogate + highSurrogate) << 0
                                   << QStringLiteral("Capability(\"\\uDC00\\uD800\", AVAILABLE)");
    // The example in the operator's documentation.
    QTest::newRow("documented")
        << (QStringLiteral("a\"b\\c\n\u00e4\U0001F600") + highSurrogate) << 7
        << QStringLiteral("Capability(\"a\\\"b\\\\c\\n\\u00E4\\U0001F600\\uD800\", 7)");
    // The units are D800 D83D DE00. The first high surrogate is followed by another high one, so
    // it stands alone, and pairing has to start afresh at the second unit.
    QTest::newRow("high-before-pair")
        << (highSurrogate + QStringLiteral("\U0001F600")) << 0
        << QStringLiteral("Capability(\"\\uD800\\U0001F600\", AVAILABLE)");
}

void tst_Operators::debugText()
{
    QFETCH(QString, name);
    QFETCH(int, state);
    QFETCH(QString, expected);

    // The :: is needed because the test slot of the same name hides the helper inside the class.
    QCOMPARE(::debugText(make(name, state)), expected);
}

void tst_Operators::debugKeepsTheStreamsSettings()
{
    // 255 has no name in the enum and reads differently in decimal and in hex (ff), so a leaking
    // number base would show.
    const Capability gps = make(QStringLiteral("gps"), 255);
    // Spaced like Qt's own types: one blank between items, none inside.
    QString spaced;
    QDebug(&spaced) << gps << 1;
    QString reference;
    // The reference supplies whatever spacing Qt itself puts around the 1. mid(3) cuts off the
    // three characters of the quoted x and leaves the rest for the comparison.
    QDebug(&reference) << QStringLiteral("x") << 1;
    QCOMPARE(spaced, QStringLiteral("Capability(\"gps\", 255)") + reference.mid(3));

    // A number base set on the stream changes neither the state's number nor
    // is it lost for what follows.
    QString hex;
    QDebug(&hex).nospace() << Qt::hex << gps << 255;
    QCOMPARE(hex, QStringLiteral("Capability(\"gps\", 255)ff"));
}

void tst_Operators::dataStreamRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    QTest::newRow("camera") << QStringLiteral("camera") << 1;
    QTest::newRow("null") << QString() << -1;
    QTest::newRow("empty") << QString(QLatin1String("")) << 0;
    QTest::newRow("nul") << nul << 2;
    QTest::newRow("nul-inside") << QString(QLatin1String("a\0b", 3)) << 2;
    QTest::newRow("lone-high") << highSurrogate << 0;
    QTest::newRow("lone-low") << (QStringLiteral("x") + lowSurrogate) << 0;
    QTest::newRow("reversed-pair") << (lowSurrogate + highSurrogate) << 0;
    QTest::newRow("non-bmp-and-bom") << QStringLiteral("\ufeff\U0001F600\u00e4") << 0;
    QTest::newRow("int-min") << QStringLiteral("a") << INT_MIN;
    QTest::newRow("int-max") << QStringLiteral("a") << INT_MAX;
    // 70000 characters take 140000 bytes, more than a 16-bit length could count.
    QTest::newRow("long") << QString(70000, QChar(0x4e2d)) << 7;
}

void tst_Operators::dataStreamRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(int, state);

    const Capability written = make(name, state);
    // A second value follows directly in the stream. If reading the first took a byte too many or
    // too few, this one would come out wrong.
    const Capability next = make(QStringLiteral("next"), 5);
    for (const QDataStream::ByteOrder order : {QDataStream::BigEndian, QDataStream::LittleEndian}) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setByteOrder(order);
            out << written << next;
            QCOMPARE(out.status(), QDataStream::Ok);
        }
        QDataStream in(bytes);
        in.setByteOrder(order);
        Capability read;
        Capability readNext;
        in >> read >> readNext;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        QCOMPARE(read.getName(), name);
        QCOMPARE(read.getName().size(), name.size());
        // Checked separately, because comparing the names does not notice a null string that came
        // back as an empty one.
        QCOMPARE(read.getName().isNull(), name.isNull());
        QCOMPARE(read.getState(), state);
        QCOMPARE(readNext, next);
    }
}

void tst_Operators::dataStreamForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");
    QTest::addColumn<QDataStream::ByteOrder>("order");
    QTest::addColumn<QByteArray>("hex");

    // Version 1: the form version, the name as a QString, the state as a qint32.
    QTest::newRow("camera") << QStringLiteral("camera") << 1 << QDataStream::BigEndian
                            << QByteArray("01"
                                          "0000000c"
                                          "00630061006d006500720061"
                                          "00000001");
    // The single version byte is the same in either order, while the length, each character and
    // the state are swapped: c is 6300 here, not 0063. The literals join into one string, and the
    // lone "0" completes the last character, 6100.
    QTest::newRow("camera-little-endian")
        << QStringLiteral("camera") << 1 << QDataStream::LittleEndian
        << QByteArray("01"
                      "0c000000"
                      "630061006d0065007200610"
                      "0"
                      "01000000");
    // QString marks a null string with the length ffffffff and no characters after it. The second
    // ffffffff is the state -1 in two's complement.
    QTest::newRow("null") << QString() << -1 << QDataStream::BigEndian
                          << QByteArray("01"
                                        "ffffffff"
                                        "ffffffff");
    // The length 0 sets an empty name apart from a null one, so the stream keeps a difference that
    // == ignores.
    QTest::newRow("empty") << QString(QLatin1String("")) << INT_MIN << QDataStream::BigEndian
                           << QByteArray("01"
                                         "00000000"
                                         "80000000");
    // Two units make four bytes, written as they are: neither the NUL nor the lone surrogate is
    // replaced or dropped.
    QTest::newRow("nul-lone-surrogate")
        << (nul + highSurrogate) << INT_MAX << QDataStream::BigEndian
        << QByteArray("01"
                      "00000004"
                      "0000d800"
                      "7fffffff");
}

void tst_Operators::dataStreamForm()
{
    QFETCH(QString, name);
    QFETCH(int, state);
    QFETCH(QDataStream::ByteOrder, order);
    QFETCH(QByteArray, hex);

    // Compared as hex digits so that a mismatch is readable in the test's output.
    QCOMPARE(bytesOf(make(name, state), order).toHex(), hex);

    // What was stored in this form reads back, whatever wrote it.
    QDataStream in(QByteArray::fromHex(hex));
    in.setByteOrder(order);
    Capability read;
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(read.getName(), name);
    QCOMPARE(read.getName().isNull(), name.isNull());
    QCOMPARE(read.getState(), state);
}

// Input that ends too early gives ReadPastEnd; input that is present but wrong gives
// ReadCorruptData.
void tst_Operators::dataStreamRefuses_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QDataStream::Status>("status");

    QTest::newRow("nothing") << QByteArray() << QDataStream::ReadPastEnd;
    // What follows the version byte is well formed, an empty name and the state 1, so only the
    // version can be the reason for refusing it.
    QTest::newRow("form-0") << QByteArray("00"
                                          "00000000"
                                          "00000001")
                            << QDataStream::ReadCorruptData;
    QTest::newRow("form-2") << QByteArray("02"
                                          "00000000"
                                          "00000001")
                            << QDataStream::ReadCorruptData;
    QTest::newRow("form-255") << QByteArray("ff"
                                            "ffffffff"
                                            "ffffffff")
                              << QDataStream::ReadCorruptData;
    QTest::newRow("no-name") << QByteArray("01") << QDataStream::ReadPastEnd;
    QTest::newRow("name-cut-short") << QByteArray("01"
                                                  "0000000c"
                                                  "00630061")
                                    << QDataStream::ReadPastEnd;
    // A UTF-16 unit takes two bytes, so a length of 3 cannot be a string, even though all the
    // bytes it claims are there.
    QTest::newRow("odd-byte-count") << QByteArray("01"
                                                  "00000003"
                                                  "006300"
                                                  "00000001")
                                    << QDataStream::ReadCorruptData;
    // The name is complete and only the state is missing. The target must still keep its old name,
    // so nothing may be assigned before every field has been read.
    QTest::newRow("no-state") << QByteArray("01"
                                            "00000002"
                                            "0063")
                              << QDataStream::ReadPastEnd;
    QTest::newRow("state-cut-short") << QByteArray("01"
                                                   "00000000"
                                                   "000001")
                                     << QDataStream::ReadPastEnd;
    // Claims 2 GiB and holds two bytes: refused without allocating the claim.
    QTest::newRow("huge-name-claim") << QByteArray("01"
                                                   "7ffffffe"
                                                   "0063")
                                     << QDataStream::ReadPastEnd;
}

void tst_Operators::dataStreamRefuses()
{
    QFETCH(QByteArray, hex);
    QFETCH(QDataStream::Status, status);

    QDataStream in(QByteArray::fromHex(hex));
    // Starts with values found in no row, so a target that was reset or half filled by a failed
    // read would show below.
    Capability target = make(QStringLiteral("old"), 9);
    in >> target;
    QCOMPARE(in.status(), status);
    QCOMPARE(target.getName(), QStringLiteral("old"));
    QCOMPARE(target.getState(), 9);
}

void tst_Operators::dataStreamAfterAFailure()
{
    const QByteArray bytes = bytesOf(make(QStringLiteral("camera"), 1), QDataStream::BigEndian);
    QDataStream in(bytes);
    // The bytes themselves are valid; only the status set beforehand can stop the read.
    in.setStatus(QDataStream::ReadCorruptData);
    Capability target = make(QStringLiteral("old"), 9);
    in >> target;
    QCOMPARE(in.status(), QDataStream::ReadCorruptData);
    QCOMPARE(target, make(QStringLiteral("old"), 9));
    // No byte was consumed: a stream that has already failed is left where it stood.
    QCOMPARE(in.device()->pos(), qint64(0));
}

void tst_Operators::variantDebugAndStream()
{
    const Capability camera = make(QStringLiteral("camera"), Capability::AVAILABLE);
    const QVariant variant = QVariant::fromValue(camera);

    QString text;
    QDebug(&text).nospace() << variant;
    QCOMPARE(text, QStringLiteral("QVariant(Capability, Capability(\"camera\", AVAILABLE))"));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << variant;
        QCOMPARE(out.status(), QDataStream::Ok);
    }
    QDataStream in(bytes);
    QVariant read;
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    // The variant's form carries the type by name, and loading must resolve that name to the id
    // this process uses.
    QCOMPARE(read.userType(), qMetaTypeId<Capability>());
    QCOMPARE(read.value<Capability>(), camera);
    QVERIFY(read == variant);
    // The variant's form ends in the capability's own.
    QVERIFY(bytes.endsWith(bytesOf(camera, QDataStream::BigEndian)));
}

// Supplies a main() with a QCoreApplication, so the test runs without a display. The moc output is
// included after it because a Q_OBJECT class defined in a source file needs its meta-object code
// in the same file.
QTEST_GUILESS_MAIN(tst_Operators)
#include "tst_operators.moc"
