// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Capabilities and capability maps sent to a peer on the private session bus
// and read back from its replies.
#include "qtcompat.h"
#include "shapes.h"

#include <QTest>

#include <climits>

// Sends capabilities and maps of them to an echoing peer over D-Bus and compares what comes back,
// both through the library's reading operators and by walking the wire form by hand.
// initTestCase() registers the types, starts the peer and connects a client, and the data
// functions that call the peer rely on that. receive() makes the call for the tests that expect
// one signature; the cast tests and readsLeaveOtherCopies() call the peer directly and keep the
// reply's variant. cleanup() then fails a row for which an argument warning was recorded, even if
// its values were right.
Q_DECLARE_METATYPE(QList<Capability>)

class tst_RoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    // QTest runs a slot once per row of the _data slot with the same name, and a slot without one
    // just once.
    void capability_data();
    void capability();
    void readOverwritesTarget();
    void textsDBusDoesNotCarry_data();
    void textsDBusDoesNotCarry();
    void map_data();
    void map();
    void readIntoMapDropsOldEntries();
    void repeatedKey_data();
    void repeatedKey();
    void castCapability_data();
    void castCapability();
    void castMap_data();
    void castMap();
    void readsLeaveOtherCopies_data();
    void readsLeaveOtherCopies();

private:
    QDBusArgument receive(const QString &method, const QVariant &value, const char *signature);

    EchoPeer::Peer host{retyped, shapeValue};
    QDBusConnection client{QString()};
};

void tst_RoundTrip::initTestCase()
{
    installDBusArgumentWarningRecorder();
    registerTestTypes();
    const QString error = host.start();
    // A failure here makes QTest skip the test functions, which could not work without the peer.
    if (!error.isEmpty())
        QFAIL(qPrintable(error));
    client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    QVERIFY2(client.isConnected(), qPrintable(client.lastError().message()));
    // The later tests expect these two signatures on the wire, so a wrong registration shows here
    // first.
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<Capability>()), "(si)");
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<CapabilityMap>()), "a{s(si)}");
}

void tst_RoundTrip::cleanup()
{
    // QTest calls cleanup() after each row, so a failure here is reported against the row that has
    // just run.
    const QStringList warnings = takeDBusArgumentWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void tst_RoundTrip::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    host.stop();
}

// The one argument of the peer's reply to METHOD(value), which must have
// the given signature on the wire.
QDBusArgument tst_RoundTrip::receive(const QString &method, const QVariant &value,
                                     const char *signature)
{
    const QDBusMessage reply = host.call(client, method, {value});
    // The test macros return without a value, which this function cannot do. It prints the reason
    // and returns a default argument instead, leaving the verdict to the caller's comparisons.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("call failed: %s", qPrintable(reply.errorMessage()));
        return QDBusArgument();
    }
    // Checked before unpacking: a reply of a plain type such as a string is no QDBusArgument, and
    // value() would turn it into a default one without a word.
    if (reply.signature() != QLatin1String(signature)) {
        qWarning("reply signature %s, expected %s", qPrintable(reply.signature()), signature);
        return QDBusArgument();
    }
    return reply.arguments().value(0).value<QDBusArgument>();
}

void tst_RoundTrip::capability_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    // A null and an empty name are separate rows, since capability() sends the first with the name
    // never set. The states tagged out of range must come back unchanged, as must both limits of
    // int.
    const struct
    {
        const char *tag;
        QString name;
        int state;
    } rows[] = {
        {"default-constructed", QString(), -1},
        {"empty-name-unknown", QString(QLatin1String("")), -1},
        {"available", QStringLiteral("camera"), 0},
        {"temporary-unavailable", QStringLiteral("camera"), 2},
        {"out-of-range-7", QStringLiteral("camera"), 7},
        {"out-of-range-minus-100", QStringLiteral("camera"), -100},
        {"int-min", QStringLiteral("camera"), INT_MIN},
        {"int-max", QStringLiteral("camera"), INT_MAX},
        {"non-ascii", QStringLiteral("K\u00e4mera \u4e2d \U0001F600"), 1},
        {"quotes-and-controls", QStringLiteral("a\"b\\c\n\t"), 1},
        {"long-name", QString(10000, QLatin1Char('n')), 1},
    };
    // Echo demarshals and marshals again in the peer; Mirror sends back the
    // bytes it got, so the reply is exactly what this side wrote.
    for (const char *method : {"Echo", "Mirror"}) {
        for (const auto &row : rows)
            QTest::addRow("%s-%s", method, row.tag)
                << QString::fromLatin1(method) << row.name << row.state;
    }
}

void tst_RoundTrip::capability()
{
    QFETCH(QString, method);
    QFETCH(QString, name);
    QFETCH(int, state);

    Capability sent;
    // For the null name, setName() is not called, so what goes out is the name a new Capability
    // has. QString equality makes no difference between null and empty, so the comparison below
    // holds either way.
    if (!name.isNull())
        sent.setName(name);
    sent.setState(state);

    const QDBusArgument received = receive(method, QVariant::fromValue(sent), "(si)");
    QCOMPARE(received.currentSignature(), QStringLiteral("(si)"));
    const Capability back = readCopy<Capability>(received);
    QCOMPARE(back.getName(), name);
    QCOMPARE(back.getState(), state);

    // The wire form: a structure of exactly a string and an int32.
    const QDBusArgument wire = received; // a copy: reading it leaves received alone
    wire.beginStructure();
    // currentSignature() tells the type of the next element only, so the structure is checked one
    // member at a time.
    QCOMPARE(wire.currentSignature(), QStringLiteral("s"));
    QString wireName;
    wire >> wireName;
    QCOMPARE(wire.currentSignature(), QStringLiteral("i"));
    int wireState = 0;
    wire >> wireState;
    // Inside the structure atEnd() means that no third member follows, so it has to be asked
    // before endStructure().
    QVERIFY(wire.atEnd());
    wire.endStructure();
    QCOMPARE(wireName, name);
    QCOMPARE(wireState, state);
}

// The first value sent has an empty name and state -1, so a reader that skips empty or default
// values would leave old and 5 behind. The second read shows that a target already read into is
// replaced again.
void tst_RoundTrip::readOverwritesTarget()
{
    const QDBusArgument received = receive(
        QStringLiteral("Mirror"), QVariant::fromValue(makeCapability(QString(), -1)), "(si)");
    Capability target = makeCapability(QStringLiteral("old"), 5);
    received >> target;
    QVERIFY(target.getName().isEmpty());
    QCOMPARE(target.getState(), -1);

    const QDBusArgument other =
        receive(QStringLiteral("Mirror"),
                QVariant::fromValue(makeCapability(QStringLiteral("new"), 0)), "(si)");
    other >> target;
    QCOMPARE(target.getName(), QStringLiteral("new"));
    QCOMPARE(target.getState(), 0);
}

void tst_RoundTrip::textsDBusDoesNotCarry_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("arrived");

    const QChar nul(0);
    const QChar bom(0xfeff);
    // A D-Bus string is C text in UTF-8: it ends at a NUL, and a lone
    // surrogate, which UTF-8 cannot hold, goes as '?'. Qt D-Bus takes a
    // U+FEFF that opens a received string for a byte order mark.
    QTest::newRow("nul-ends-it") << QStringLiteral("ab") + nul + QStringLiteral("cd")
                                 << QStringLiteral("ab");
    QTest::newRow("nul-first") << QString(nul) + QStringLiteral("cd") << QString();
    QTest::newRow("lone-high-surrogate")
        << QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b") << QStringLiteral("a?b");
    QTest::newRow("lone-low-surrogate-at-end")
        << QStringLiteral("a") + QChar(0xdfff) << QStringLiteral("a?");
    QTest::newRow("leading-bom") << bom + QStringLiteral("cam") << QStringLiteral("cam");
    // Only the first of the two marks is taken off; the second is then ordinary text.
    QTest::newRow("leading-boms") << QString(bom) + bom + QStringLiteral("cam")
                                  << bom + QStringLiteral("cam");
    QTest::newRow("inner-bom-kept") << QStringLiteral("c") + bom + QStringLiteral("am")
                                    << QStringLiteral("c") + bom + QStringLiteral("am");
    QTest::newRow("surrogate-pair-kept")
        << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F600");
}

void tst_RoundTrip::textsDBusDoesNotCarry()
{
    QFETCH(QString, sent);
    QFETCH(QString, arrived);

    // As a name and as a map key, through the peer and back.
    const QDBusArgument capability =
        receive(QStringLiteral("Mirror"), QVariant::fromValue(makeCapability(sent, 1)), "(si)");
    QCOMPARE(readCopy<Capability>(capability).getName(), arrived);
    const QDBusArgument map =
        receive(QStringLiteral("Mirror"),
                QVariant::fromValue(CapabilityMap{{sent, makeCapability(QStringLiteral("x"), 1)}}),
                "a{s(si)}");
    // Map keys take the same conversion as names, so the entry is found under the arrived text:
    // sending ab, NUL, cd gives the one key ab.
    QCOMPARE(readCopy<CapabilityMap>(map).keys(), QStringList{arrived});
}

// One dictionary entry of a test table. A list of these keeps the order given and may repeat a
// key, while a QMap sorts its entries.
struct Entry
{
    QString key;
    QString name;
    int state;
};
using Entries = QList<Entry>;
Q_DECLARE_METATYPE(Entries)

void tst_RoundTrip::map_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<Entries>("entries");
    // The sent map is written in its own key order, whatever order the entries were inserted in.
    // Keys compare by UTF-16 code unit, so B (66) goes before a (97), and an empty key before all
    // others.
    QTest::addColumn<QStringList>("wireKeys");

    const QString smile = QStringLiteral("\U0001F600");
    const QString replacement = QStringLiteral("\uFFFD");
    const struct
    {
        const char *tag;
        Entries entries;
        QStringList wireKeys;
    } rows[] = {
        {"empty", {}, {}},
        {"one-entry", {{"camera", "camera", 0}}, {"camera"}},
        {"b-then-a", {{"b", "b", 1}, {"a", "a", 2}}, {"a", "b"}},
        {"capital-before-small", {{"a", "a", 1}, {"B", "B", 1}, {"A", "A", 2}}, {"A", "B", "a"}},
        {"prefix-before-longer",
         {{"ab", "ab", 1}, {"a", "a", 2}, {"abc", "abc", 0}},
         {"a", "ab", "abc"}},
        {"empty-key-first", {{"z", "z", 1}, {"", "empty", 2}}, {"", "z"}},
        // UTF-16 code units, not code points: U+1F600 is D83D DE00 < FFFD.
        {"utf16-order",
         {{replacement, "r", 1}, {smile, "s", 2}, {"z", "z", 0}},
         {"z", smile, replacement}},
        {"key-differs-from-name",
         {{"camera", "microphone", 1}, {"gps", "", -1}},
         {"camera", "gps"}},
        {"out-of-range-states",
         {{"a", "a", 7}, {"b", "b", INT_MIN}, {"c", "c", INT_MAX}},
         {"a", "b", "c"}},
    };
    for (const char *method : {"Echo", "Mirror"}) {
        for (const auto &row : rows)
            QTest::addRow("%s-%s", method, row.tag)
                << QString::fromLatin1(method) << row.entries << row.wireKeys;
    }
}

void tst_RoundTrip::map()
{
    QFETCH(QString, method);
    QFETCH(Entries, entries);
    QFETCH(QStringList, wireKeys);

    CapabilityMap sent;
    for (const Entry &e : entries)
        sent.insert(e.key, makeCapability(e.name, e.state));

    const QDBusArgument received = receive(method, QVariant::fromValue(sent), "a{s(si)}");
    QCOMPARE(received.currentSignature(), QStringLiteral("a{s(si)}"));

    // Entries in the order they came on the wire.
    QStringList keysOnWire;
    CapabilityMap valuesOnWire;
    const QDBusArgument wire = received; // a copy: reading it leaves received alone
    wire.beginMap();
    // A read by hand has to bracket each entry and take the key before the value; atEnd() turns
    // true at the end of the dictionary.
    while (!wire.atEnd()) {
        QString key;
        Capability value;
        wire.beginMapEntry();
        wire >> key >> value;
        wire.endMapEntry();
        keysOnWire << key;
        valuesOnWire.insert(key, value);
    }
    wire.endMap();
    QCOMPARE(keysOnWire, wireKeys);

    const CapabilityMap back = readCopy<CapabilityMap>(received);
    QCOMPARE(back.keys(), sent.keys());
    for (const Entry &e : entries) {
        // count() and not contains(), because a Qt 5 QMap can hold a key more than once.
        QCOMPARE(back.count(e.key), 1);
        QCOMPARE(back.value(e.key).getName(), e.name);
        QCOMPARE(back.value(e.key).getState(), e.state);
        QCOMPARE(valuesOnWire.value(e.key).getName(), e.name);
    }
}

void tst_RoundTrip::readIntoMapDropsOldEntries()
{
    // The target holds one key that the incoming maps lack and one that the second map has with
    // another value. Merging would leave old behind, and keeping known keys would leave stale; the
    // empty map must clear both.
    for (const CapabilityMap &incoming :
         {CapabilityMap(),
          CapabilityMap{{QStringLiteral("new"), makeCapability(QStringLiteral("n"), 1)}}}) {
        const QDBusArgument received =
            receive(QStringLiteral("Mirror"), QVariant::fromValue(incoming), "a{s(si)}");
        CapabilityMap target{{QStringLiteral("old"), makeCapability(QStringLiteral("o"), 2)},
                             {QStringLiteral("new"), makeCapability(QStringLiteral("stale"), 3)}};
        received >> target;
        QCOMPARE(target.keys(), incoming.keys());
        QCOMPARE(target.size(), incoming.size());
        if (!incoming.isEmpty())
            QCOMPARE(target.value(QStringLiteral("new")).getName(), QStringLiteral("n"));
    }
}

void tst_RoundTrip::repeatedKey_data()
{
    QTest::addColumn<Entries>("wireEntries");
    QTest::addColumn<QStringList>("keys");
    // Both lists describe a map that holds repeated keys: sorted by key, and within one key the
    // last on the wire first. So m, z, a, m gives a, m, m, z, with second before first.
    QTest::addColumn<QStringList>("namesInMapOrder");

    QTest::newRow("one-key-twice") << Entries{{"k", "first", 1}, {"k", "second", 2}}
                                   << QStringList{"k", "k"} << QStringList{"second", "first"};
    QTest::newRow("one-key-three-times")
        << Entries{{"k", "first", 1}, {"k", "second", 2}, {"k", "third", 0}}
        << QStringList{"k", "k", "k"} << QStringList{"third", "second", "first"};
    QTest::newRow("repeat-among-others")
        << Entries{{"m", "first", 1}, {"z", "z", 0}, {"a", "a", 0}, {"m", "second", 2}}
        << QStringList{"a", "m", "m", "z"} << QStringList{"a", "second", "first", "z"};
    QTest::newRow("unsorted-on-wire")
        << Entries{{"b", "b", 1}, {"a", "a", 2}} << QStringList{"a", "b"} << QStringList{"a", "b"};
}

void tst_RoundTrip::repeatedKey()
{
    QFETCH(Entries, wireEntries);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, namesInMapOrder);

    RawEntries raw;
    for (const Entry &e : wireEntries)
        raw.entries.append(qMakePair(e.key, makeCapability(e.name, e.state)));

    // Mirror, so that the dictionary arrives exactly as written here.
    const QDBusArgument received =
        receive(QStringLiteral("Mirror"), QVariant::fromValue(raw), "a{s(si)}");

    // A QMultiMap keeps every entry in both builds, the one read last first.
    QMultiMap<QString, Capability> multi{{QStringLiteral("old"), Capability()}};
    // The read must drop the old entry put in above. The temporary shares its data with received,
    // so reading detaches it and received stays at its start for the reads below.
    QDBusArgument(received) >> multi;
    QCOMPARE(multi.keys(), keys);
    QStringList multiNames;
    for (const Capability &c : multi)
        multiNames << c.getName();
    QCOMPARE(multiNames, namesInMapOrder);

    // Qt D-Bus's own reading of the registered type reads what the cast does.
    CapabilityMap demarshalled;
    QVERIFY(QtCompat::dbusDemarshall(QDBusArgument(received), qMetaTypeId<CapabilityMap>(),
                                     &demarshalled));
    const CapabilityMap back = qdbus_cast<CapabilityMap>(received);
    QCOMPARE(demarshalled.keys(), back.keys());
    QCOMPARE(demarshalled.values().size(), back.values().size());
    if (!QtCompat::mapHoldsRepeatedKeys) {
        // A Qt 6 QMap keeps one entry per key: the one read last, which is
        // the one that leads the key's entries under Qt 5.
        QStringList firstKeys, firstNames;
        // Folds the expected lists to one entry per key by keeping the first occurrence, which is
        // the last on the wire. Keys a, m, m, z with names a, second, first, z become a, m, z with
        // a, second, z.
        for (int i = 0; i < keys.size(); ++i) {
            if (!firstKeys.contains(keys[i])) {
                firstKeys << keys[i];
                firstNames << namesInMapOrder[i];
            }
        }
        keys = firstKeys;
        namesInMapOrder = firstNames;
    }
    QCOMPARE(back.size(), keys.size());
    // Under Qt 5 no entry may be lost, so the map is as large as the wire list, repeats included.
    if (QtCompat::mapHoldsRepeatedKeys)
        QCOMPARE(back.size(), wireEntries.size());
    QCOMPARE(back.keys(), keys);
    QStringList names;
    for (const Capability &c : back)
        names << c.getName();
    QCOMPARE(names, namesInMapOrder);
    // value() gives the entry that came last on the wire.
    for (const Entry &e : wireEntries) {
        QString lastName;
        int lastState = 0;
        // No early exit: each match overwrites the one before, so the last entry of the key wins.
        // For k as first/1 and then second/2 this gives second and 2, under either Qt version.
        for (const Entry &other : wireEntries) {
            if (other.key == e.key) {
                lastName = other.name;
                lastState = other.state;
            }
        }
        QCOMPARE(back.value(e.key).getName(), lastName);
        QCOMPARE(back.value(e.key).getState(), lastState);
    }
}

void tst_RoundTrip::castCapability_data()
{
    QTest::addColumn<QVariant>("variant");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    const Capability camera = makeCapability(QStringLiteral("camera"), 7);
    // QTest calls data functions after initTestCase(), so the peer is there to supply an argument
    // that was really received.
    const QDBusMessage reply =
        host.call(client, QStringLiteral("Mirror"), {QVariant::fromValue(camera)});
    QCOMPARE(reply.signature(), QStringLiteral("(si)"));

    // An argument built by writing is in write mode and has nothing to read, unlike a received
    // one.
    QDBusArgument written;
    written << camera;

    QTest::newRow("holds-capability") << QVariant::fromValue(camera) << "camera" << 7;
    QTest::newRow("holds-received-argument") << reply.arguments().value(0) << "camera" << 7;
    // Nothing to read in these, and no warning either.
    QTest::newRow("argument-being-written") << QVariant::fromValue(written) << QString() << -1;
    QTest::newRow("default-argument") << QVariant::fromValue(QDBusArgument()) << QString() << -1;
    QTest::newRow("empty") << QVariant() << QString() << -1;
    QTest::newRow("int") << QVariant(2) << QString() << -1;
    QTest::newRow("string") << QVariant(QStringLiteral("camera")) << QString() << -1;
    QTest::newRow("variant-map") << QVariant(QVariantMap{
                                        {QStringLiteral("name"), QStringLiteral("camera")}})
                                 << QString() << -1;
}

void tst_RoundTrip::castCapability()
{
    QFETCH(QVariant, variant);
    QFETCH(QString, name);
    QFETCH(int, state);

    const QVariant before = variant;
    const Capability c = qdbus_cast<Capability>(variant);
    QCOMPARE(c.getName(), name);
    QCOMPARE(c.getName().isEmpty(), name.isEmpty());
    QCOMPARE(c.getState(), state);
    // The variant is left as it was: a second cast reads the same again.
    QCOMPARE(variant.userType(), before.userType());
    // A cast that moved the position of the variant's own argument would have nothing left to read
    // here.
    QCOMPARE(qdbus_cast<Capability>(variant).getName(), name);
    if (variant.userType() == qMetaTypeId<QDBusArgument>()) {
        // operator>> itself overwrites both fields.
        Capability target = makeCapability(QStringLiteral("old"), 9);
        // The target starts as old and 9 and must end with the expected values even where there is
        // nothing to read: the rows with a written or a default argument expect an empty name and
        // -1.
        QDBusArgument(qvariant_cast<QDBusArgument>(variant)) >> target;
        QCOMPARE(target.getName(), name);
        QCOMPARE(target.getState(), state);
    }
}

void tst_RoundTrip::castMap_data()
{
    QTest::addColumn<QVariant>("variant");
    QTest::addColumn<QStringList>("keys");

    const CapabilityMap two{{QStringLiteral("b"), makeCapability(QStringLiteral("x"), 1)},
                            {QStringLiteral("a"), makeCapability(QStringLiteral("y"), 2)}};
    // An empty dictionary still carries its signature, so it arrives as a QDBusArgument like a
    // full one.
    const QDBusMessage empty =
        host.call(client, QStringLiteral("Mirror"), {QVariant::fromValue(CapabilityMap())});
    QCOMPARE(empty.signature(), QStringLiteral("a{s(si)}"));
    const QDBusMessage full =
        host.call(client, QStringLiteral("Mirror"), {QVariant::fromValue(two)});
    QCOMPARE(full.signature(), QStringLiteral("a{s(si)}"));

    QTest::newRow("received-empty-dictionary") << empty.arguments().value(0) << QStringList();
    QTest::newRow("received-dictionary") << full.arguments().value(0) << QStringList{"a", "b"};
    QTest::newRow("holds-map") << QVariant::fromValue(two) << QStringList{"a", "b"};
    QTest::newRow("empty") << QVariant() << QStringList();
    QTest::newRow("variant-map") << QVariant(QVariantMap{{QStringLiteral("a"), 1}})
                                 << QStringList();
    QTest::newRow("holds-capability")
        << QVariant::fromValue(makeCapability(QStringLiteral("a"), 1)) << QStringList();
    // Neither argument can be read back, being in write mode, so the cast must give an empty map
    // for both, even though the first was written from a full map.
    QDBusArgument writtenMap;
    writtenMap << two;
    QDBusArgument writtenCapability;
    writtenCapability << makeCapability(QStringLiteral("a"), 1);
    QTest::newRow("map-argument-being-written") << QVariant::fromValue(writtenMap) << QStringList();
    QTest::newRow("si-argument-being-written")
        << QVariant::fromValue(writtenCapability) << QStringList();
    QTest::newRow("default-argument") << QVariant::fromValue(QDBusArgument()) << QStringList();
}

void tst_RoundTrip::castMap()
{
    QFETCH(QVariant, variant);
    QFETCH(QStringList, keys);

    const CapabilityMap map = qdbus_cast<CapabilityMap>(variant);
    QCOMPARE(map.keys(), keys);
    QCOMPARE(qdbus_cast<CapabilityMap>(variant).keys(), keys);
    if (variant.userType() == qMetaTypeId<QDBusArgument>()) {
        // Holds an entry beforehand, so the rows that expect no keys also show that the operator
        // clears its target when nothing can be read.
        QMultiMap<QString, Capability> multi{{QStringLiteral("old"), Capability()}};
        QDBusArgument(qvariant_cast<QDBusArgument>(variant)) >> multi;
        QCOMPARE(multi.keys(), keys);
    }
}

// Every reading of the library that a caller reaches with a variant holding
// a D-Bus argument: the casts and the JSON functions on the variant, the
// operators and Qt D-Bus's own demarshalling of the registered types on a
// copy of its argument.
const char *const readers[] = {"cast-capability",   "cast-map",        "copy-capability",
                               "copy-map",          "copy-multimap",   "qt-demarshall-capability",
                               "qt-demarshall-map", "json-capability", "json-map"};

// State 7 differs from the default -1 and from the 9 that readAs() puts in its target, so the text
// shows where a value came from.
static Capability readsCamera()
{
    return makeCapability(QStringLiteral("camera"), 7);
}

static CapabilityMap readsMap()
{
    return CapabilityMap{{QStringLiteral("k"), readsCamera()}};
}

// Runs one reader on variant and gives the outcome as text, so that capabilities, maps and JSON
// can share one list of expected strings.
static QString readAs(const QString &reader, const QVariant &variant)
{
    const auto show = [](const Capability &c) {
        return QStringLiteral("%1/%2").arg(c.getName()).arg(c.getState());
    };
    // Takes a QMultiMap because that is the type which can show repeated entries under both Qt
    // versions; a QMap is converted on the way in. One entry reads as count=1 k:camera/7.
    const auto showMap = [&show](const QMultiMap<QString, Capability> &map) {
        QString text = QStringLiteral("count=%1").arg(map.size());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            text += QStringLiteral(" %1:").arg(it.key()) + show(it.value());
        return text;
    };
    // Shares its data with the variant's argument. The readers below that read from copy must not
    // move the variant's own position, which is what the calling test checks.
    const QDBusArgument copy = qvariant_cast<QDBusArgument>(variant);
    // Filled with old values, so a reader that leaves its target alone shows up as old/9 or an old
    // entry.
    Capability capability = makeCapability(QStringLiteral("old"), 9);
    CapabilityMap map{{QStringLiteral("old"), Capability()}};
    QMultiMap<QString, Capability> multi{{QStringLiteral("old"), Capability()}};
    if (reader == QLatin1String("cast-capability"))
        return show(qdbus_cast<Capability>(variant));
    if (reader == QLatin1String("cast-map"))
        return showMap(QMultiMap<QString, Capability>(qdbus_cast<CapabilityMap>(variant)));
    if (reader == QLatin1String("copy-capability")) {
        copy >> capability;
        return show(capability);
    }
    if (reader == QLatin1String("copy-map")) {
        copy >> map;
        return showMap(QMultiMap<QString, Capability>(map));
    }
    if (reader == QLatin1String("copy-multimap")) {
        copy >> multi;
        return showMap(multi);
    }
    if (reader == QLatin1String("qt-demarshall-capability")) {
        // The returned bool is not looked at: the capability left behind is what counts, and for a
        // received map that must be the default one.
        QtCompat::dbusDemarshall(copy, qMetaTypeId<Capability>(), &capability);
        return show(capability);
    }
    if (reader == QLatin1String("qt-demarshall-map")) {
        QtCompat::dbusDemarshall(copy, qMetaTypeId<CapabilityMap>(), &map);
        return showMap(QMultiMap<QString, Capability>(map));
    }
    if (reader == QLatin1String("json-capability"))
        return convertCapabilityToJson(variant);
    if (reader == QLatin1String("json-map"))
        return convertQStringCapabilitymapToJson(variant);
    return QStringLiteral("unknown reader ") + reader;
}

void tst_RoundTrip::readsLeaveOtherCopies_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QStringList>("expected");

    const QString defaults = QStringLiteral("/-1");
    const QString noMap = QStringLiteral("count=0");
    // The expected JSON comes from the same functions, given a variant that holds the value
    // itself, so the rows compare reading from an argument with reading from a value, not the JSON
    // text.
    const QString defaultJson = convertCapabilityToJson(QVariant::fromValue(Capability()));
    const QString noMapJson = convertQStringCapabilitymapToJson(QVariant());
    // What each reader gives, in the order of readers[].
    const auto results = [](const QString &capability, const QString &map,
                            const QString &capabilityJson, const QString &mapJson) {
        // Positions must follow readers[]: the capability text at 0, 2 and 5, the map text at 1,
        // 3, 4 and 6, then the two JSON texts at 7 and 8. A new reader needs its place here too.
        return QStringList{capability, map, capability,     map,    map,
                           capability, map, capabilityJson, mapJson};
    };
    const struct
    {
        const char *source;
        QStringList expected;
    } sources[] = {
        {"received-si",
         results(QStringLiteral("camera/7"), noMap,
                 convertCapabilityToJson(QVariant::fromValue(readsCamera())), noMapJson)},
        {"received-map",
         results(defaults, QStringLiteral("count=1 k:camera/7"), defaultJson,
                 convertQStringCapabilitymapToJson(QVariant::fromValue(readsMap())))},
        // Nothing is read of these, and nothing is printed.
        {"written-si", results(defaults, noMap, defaultJson, noMapJson)},
        {"written-map", results(defaults, noMap, defaultJson, noMapJson)},
    };
    // 4 sources by 9 readers make 36 rows. Each carries the whole expected list, because the test
    // runs every reader and not the probe alone.
    for (const auto &source : sources) {
        for (const char *probe : readers)
            QTest::addRow("%s-%s", source.source, probe)
                << QString::fromLatin1(source.source) << QString::fromLatin1(probe)
                << source.expected;
    }
}

void tst_RoundTrip::readsLeaveOtherCopies()
{
    QFETCH(QString, source);
    QFETCH(QString, probe);
    QFETCH(QStringList, expected);

    QVariant variant;
    if (source.startsWith(QLatin1String("received-"))) {
        const QVariant sent = source == QLatin1String("received-si")
                                  ? QVariant::fromValue(readsCamera())
                                  : QVariant::fromValue(readsMap());
        const QDBusMessage reply = host.call(client, QStringLiteral("Mirror"), {sent});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        variant = reply.arguments().value(0);
    } else {
        QDBusArgument written;
        if (source == QLatin1String("written-si"))
            written << readsCamera();
        else
            written << readsMap();
        variant = QVariant::fromValue(written);
    }
    QCOMPARE(variant.userType(), qMetaTypeId<QDBusArgument>());

    // The probe reads first; then every reader, the probe again among them,
    // reads from the same variant what it would have read first.
    int probeAt = 0;
    // There is no bound on the search, so the probe has to be a name in readers[], as the data
    // function sees to.
    while (QLatin1String(readers[probeAt]) != probe)
        ++probeAt;
    QCOMPARE(readAs(probe, variant), expected.value(probeAt));
    QStringList after;
    QStringList wanted;
    // Each text is labelled with its reader, so a mismatch between the lists names the reader that
    // went wrong. expected has one entry per reader, which keeps i inside readers[].
    for (int i = 0; i < expected.size(); ++i) {
        const QString reader = QString::fromLatin1(readers[i]);
        after << reader + QStringLiteral(": ") + readAs(reader, variant);
        wanted << reader + QStringLiteral(": ") + expected[i];
    }
    QCOMPARE(after, wanted);
}

// Needs no display: the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(tst_RoundTrip)
#include "tst_roundtrip.moc"
