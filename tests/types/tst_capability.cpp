// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The value type on its own: fields, copies, moves, variants, the exported
// constants and what the meta-type system records about the type.
#include "qtcompat.h"
#include <capability.h>

#include <QFile>
#include <QMetaType>
#include <QTest>
#include <QVariant>

#include <climits>
#include <dlfcn.h>
#include <utility>

class tst_Capability : public QObject
{
    Q_OBJECT

private slots:
    void defaultConstructed();
    void fieldsStoredUnchanged_data();
    void fieldsStoredUnchanged();
    void copiesAreIndependent();
    void moveLeavesNullNameAndKeepsState();
    void assignmentOverwritesBothFields();
    void variantRoundTrip();
    void castFromOtherVariants_data();
    void castFromOtherVariants();
    void constants();
    void constantsAreReadOnlyDataOfTheLibrary_data();
    void constantsAreReadOnlyDataOfTheLibrary();
    void typeFlags();
};

void tst_Capability::defaultConstructed()
{
    const Capability c;
    QVERIFY(c.getName().isNull());
    QCOMPARE(c.getState(), -1);
    QCOMPARE(c.getState(), Capability::UNKNOWN);
}

void tst_Capability::fieldsStoredUnchanged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    QTest::newRow("ascii-available") << QStringLiteral("camera") << 0;
    QTest::newRow("empty-name") << QString(QLatin1String("")) << 1;
    QTest::newRow("out-of-range-7") << QStringLiteral("x") << 7;
    QTest::newRow("out-of-range-minus-100") << QStringLiteral("x") << -100;
    QTest::newRow("int-min") << QStringLiteral("x") << INT_MIN;
    QTest::newRow("int-max") << QStringLiteral("x") << INT_MAX;
    QTest::newRow("non-ascii") << QStringLiteral("Kamera \u00e4\u4e2d\U0001F600") << 2;
    QTest::newRow("surrounding-blanks-kept") << QStringLiteral("  a b\t\n") << -1;
    QTest::newRow("embedded-nul") << QString(QLatin1String("a\0b", 3)) << 3;
}

void tst_Capability::fieldsStoredUnchanged()
{
    QFETCH(QString, name);
    QFETCH(int, state);

    Capability c;
    c.setName(name);
    c.setState(state);
    QCOMPARE(c.getName(), name);
    QCOMPARE(c.getName().size(), name.size());
    QCOMPARE(c.getState(), state);
    if (name.isEmpty())
        QVERIFY(!c.getName().isNull());
}

void tst_Capability::copiesAreIndependent()
{
    Capability source;
    source.setName(QStringLiteral("camera"));
    source.setState(Capability::AVAILABLE);

    Capability copy(source);
    QCOMPARE(copy.getName(), QStringLiteral("camera"));
    QCOMPARE(copy.getState(), 0);

    copy.setName(QStringLiteral("microphone"));
    copy.setState(Capability::UNAVAILABLE);
    QCOMPARE(source.getName(), QStringLiteral("camera"));
    QCOMPARE(source.getState(), 0);

    Capability assigned;
    assigned = source;
    source.setName(QStringLiteral("gps"));
    source.setState(7);
    QCOMPARE(assigned.getName(), QStringLiteral("camera"));
    QCOMPARE(assigned.getState(), 0);
    QCOMPARE(copy.getName(), QStringLiteral("microphone"));
    QCOMPARE(copy.getState(), 1);
}

void tst_Capability::moveLeavesNullNameAndKeepsState()
{
    Capability source;
    source.setName(QStringLiteral("camera"));
    source.setState(5);

    Capability moved(std::move(source));
    QCOMPARE(moved.getName(), QStringLiteral("camera"));
    QCOMPARE(moved.getState(), 5);
    QVERIFY(source.getName().isNull());
    QCOMPARE(source.getState(), 5);

    // A moved-from capability is still an ordinary value.
    source.setName(QStringLiteral("again"));
    QCOMPARE(source.getName(), QStringLiteral("again"));
}

void tst_Capability::assignmentOverwritesBothFields()
{
    Capability target;
    target.setName(QStringLiteral("old"));
    target.setState(9);

    target = Capability();
    QVERIFY(target.getName().isNull());
    QCOMPARE(target.getState(), -1);

    Capability other;
    other.setName(QStringLiteral("new"));
    other.setState(-100);
    target = std::move(other);
    QCOMPARE(target.getName(), QStringLiteral("new"));
    QCOMPARE(target.getState(), -100);
}

void tst_Capability::variantRoundTrip()
{
    Capability c;
    c.setName(QStringLiteral("n\u00e4me"));
    c.setState(INT_MIN);

    const QVariant v = QVariant::fromValue(c);
    QCOMPARE(v.userType(), qMetaTypeId<Capability>());
    QVERIFY(v.canConvert<Capability>());
    const Capability back = qvariant_cast<Capability>(v);
    QCOMPARE(back.getName(), c.getName());
    QCOMPARE(back.getState(), INT_MIN);

    QVariant set;
    set.setValue(c);
    QCOMPARE(set.value<Capability>().getName(), c.getName());

    // The variant holds a copy: changing the source later changes nothing.
    c.setName(QStringLiteral("changed"));
    QCOMPARE(qvariant_cast<Capability>(v).getName(), QStringLiteral("n\u00e4me"));

    // A variant made from the type alone holds a default capability.
    const QVariant made = QtCompat::variantOfType(qMetaTypeId<Capability>(), nullptr);
    QVERIFY(qvariant_cast<Capability>(made).getName().isNull());
    QCOMPARE(qvariant_cast<Capability>(made).getState(), -1);
}

void tst_Capability::castFromOtherVariants_data()
{
    QTest::addColumn<QVariant>("variant");

    QTest::newRow("empty") << QVariant();
    QTest::newRow("string") << QVariant(QStringLiteral("camera"));
    QTest::newRow("int") << QVariant(2);
    QTest::newRow("variant-map") << QVariant(QVariantMap{
        {QStringLiteral("name"), QStringLiteral("camera")}, {QStringLiteral("state"), 1}});
    QTest::newRow("capability-map")
        << QVariant::fromValue(QMap<QString, Capability>{{QStringLiteral("k"), Capability()}});
}

void tst_Capability::castFromOtherVariants()
{
    QFETCH(QVariant, variant);

    const Capability c = qvariant_cast<Capability>(variant);
    QVERIFY(c.getName().isEmpty());
    QCOMPARE(c.getState(), Capability::UNKNOWN);
}

// Compiles only if the constants are constant expressions.
static_assert(Capability::UNKNOWN == -1 && Capability::AVAILABLE == 0 &&
                  Capability::UNAVAILABLE == 1 && Capability::TEMPORARY_UNAVAILABLE == 2,
              "the state constants are constant expressions");

static const char *stateWord(int state)
{
    switch (state) {
    case Capability::UNKNOWN:
        return "unknown";
    case Capability::AVAILABLE:
        return "available";
    case Capability::UNAVAILABLE:
        return "unavailable";
    case Capability::TEMPORARY_UNAVAILABLE:
        return "temporary-unavailable";
    default:
        return "other";
    }
}

void tst_Capability::constants()
{
    QCOMPARE(stateWord(-1), "unknown");
    QCOMPARE(stateWord(0), "available");
    QCOMPARE(stateWord(1), "unavailable");
    QCOMPARE(stateWord(2), "temporary-unavailable");
    QCOMPARE(stateWord(3), "other");
    int sized[Capability::TEMPORARY_UNAVAILABLE + 1] = {};
    QCOMPARE(int(sizeof(sized) / sizeof(sized[0])), 3);

    QCOMPARE(Capability::UNKNOWN, -1);
    QCOMPARE(Capability::AVAILABLE, 0);
    QCOMPARE(Capability::UNAVAILABLE, 1);
    QCOMPARE(Capability::TEMPORARY_UNAVAILABLE, 2);
}

static qulonglong address(const int *datum)
{
    return quintptr(datum);
}

void tst_Capability::constantsAreReadOnlyDataOfTheLibrary_data()
{
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<int>("value");
    QTest::addColumn<qulonglong>("clientAddress");

    // The addresses this client takes refer to the one instance of each
    // constant in the process (see below): the values in the class give no
    // module a copy of its own with another address.
    QTest::newRow("unknown") << QByteArray("_ZN10Capability7UNKNOWNE") << -1
                             << address(&Capability::UNKNOWN);
    QTest::newRow("available") << QByteArray("_ZN10Capability9AVAILABLEE") << 0
                               << address(&Capability::AVAILABLE);
    QTest::newRow("unavailable") << QByteArray("_ZN10Capability11UNAVAILABLEE") << 1
                                 << address(&Capability::UNAVAILABLE);
    QTest::newRow("temporary-unavailable") << QByteArray("_ZN10Capability21TEMPORARY_UNAVAILABLEE")
                                           << 2 << address(&Capability::TEMPORARY_UNAVAILABLE);
}

static bool isReadOnlyMapping(const void *address)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const quintptr at = quintptr(address);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2)
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        const quintptr from = range.value(0).toULongLong(nullptr, 16);
        const quintptr to = range.value(1).toULongLong(nullptr, 16);
        if (at >= from && at < to)
            return fields.at(1).startsWith("r-");
    }
    return false;
}

void tst_Capability::constantsAreReadOnlyDataOfTheLibrary()
{
    QFETCH(QByteArray, symbol);
    QFETCH(int, value);
    QFETCH(qulonglong, clientAddress);

    // Looked up in the library itself: a lookup through the executable could
    // find the executable's own copy of the datum.
    void *library = dlopen(CAPABILITY_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY2(library, dlerror());
    const void *address = dlsym(library, symbol.constData());
    QVERIFY2(address, symbol.constData());

    Dl_info info = {};
    QVERIFY(dladdr(address, &info));
    QVERIFY2(QByteArray(info.dli_fname).contains(CAPABILITY_LIBRARY_FILE), info.dli_fname);
    QCOMPARE(*static_cast<const int *>(address), value);
    QVERIFY2(isReadOnlyMapping(address), "constant is not in a read-only mapping");

    // The instance the process binds the name to, in the global scope: this
    // is what the client's references and the library's own (through its
    // GOT) resolve to.
    const void *bound = dlsym(RTLD_DEFAULT, symbol.constData());
    QVERIFY2(bound, symbol.constData());
    QCOMPARE(clientAddress, qulonglong(quintptr(bound)));
#ifdef __PIE__
    // Compiled as a position-independent executable (-fPIE rather than
    // -fPIC), the client reaches another module's data directly, so the
    // linker gives the executable a copy of each constant that it refers to
    // (a copy relocation), made from the library's at load time, and the
    // whole process is bound to that copy. A Qt built with reduce_relocations
    // (Qt 5, and Qt 6 up to Debian 12's 6.4) makes its users compile with
    // -fPIC, which reaches the library's own datum; Debian 13's Qt 6.8 does
    // not, and the executable's copy is then the one instance. It must still
    // hold the value and be read-only (RELRO).
    if (bound != address) {
        Dl_info copy = {};
        Dl_info self = {};
        QVERIFY(dladdr(bound, &copy));
        QVERIFY(dladdr(reinterpret_cast<const void *>(&isReadOnlyMapping), &self));
        QVERIFY2(copy.dli_fbase == self.dli_fbase,
                 "the constant is neither the library's nor this executable's copy");
    }
#else
    QCOMPARE(bound, address);
#endif
    QCOMPARE(*static_cast<const int *>(bound), value);
    QVERIFY2(isReadOnlyMapping(bound),
             "the instance the process uses is not in a read-only mapping");
    dlclose(library);
}

void tst_Capability::typeFlags()
{
    // Qt 6 has no flag for the declaration itself (Qt 5's 0x100). Qt 6.5
    // and later also record that copying and moving need the type's own
    // constructors (its QString is not trivially copied).
    const QMetaType::TypeFlags flags = QtCompat::typeFlags(qMetaTypeId<Capability>());
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QMetaType::TypeFlags expected = QtCompat::declaredClassFlags |
                                          QMetaType::NeedsCopyConstruction |
                                          QMetaType::NeedsMoveConstruction;
    const int expectedBits = QtCompat::declaredClassFlagBits | 0xc000;
#else
    const QMetaType::TypeFlags expected = QtCompat::declaredClassFlags;
    const int expectedBits = QtCompat::declaredClassFlagBits;
#endif
    QCOMPARE(int(flags), int(expected));
    QCOMPARE(int(flags), expectedBits);
    QVERIFY(!(flags & QtCompat::relocatableFlag));
    QCOMPARE(QtCompat::typeSize(qMetaTypeId<Capability>()), int(sizeof(Capability)));
}

QTEST_GUILESS_MAIN(tst_Capability)
#include "tst_capability.moc"
