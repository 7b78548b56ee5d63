// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// libCapability against Qt's JSON and RapidJSON on the same input, and the
// checked D-Bus read against an unchecked one, in one binary and one run.
//
//   capability_bench [--sizes=1000,10000,...] [--dbus-entries=N]
//                    [google benchmark flags...]
//   capability_bench --instructions=CASE --sizes=N   one run of CASE on N
//                    entries, for callgrind (see benchmarks/run --instructions);
//                    a map case with "-escapes" after its name runs on the
//                    input of escapes (map-library-escapes)
//   capability_bench --fresh=WRITER --sizes=N [--input=registry|ascii|escapes]
//                    [--min-time=SECONDS] [--first] [--no-thp] [--label=NAME]
//                    WRITER (library, rapidjson, floor; library-hostbuilder
//                    in capability_bench_hostbuilder) on N entries alone in
//                    this process, so that no other size or writer shapes
//                    the heap: times of repeated calls in steady state, and
//                    the minor page faults they take per 4 KiB page of text;
//                    with --first, the first call alone; with --no-thp, no
//                    transparent huge pages for the process; one JSON line that
//                    names the writer NAME, and says what the process has of
//                    transparent huge pages (see benchmarks/run)
#include "input.h"
#include "writers.h"

#include <capability.h>
#include <dbuscast_p.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>

using BenchInput::CapabilityMap;
using BenchInput::Layout;

namespace {

// Fails the run on any Qt D-Bus complaint: a benchmark of a read that warns
// is measuring the wrong thing.
int dbusArgumentWarnings = 0;
// Null until main stores the handler that qInstallMessageHandler replaced, which is why
// recordWarnings tests it before it passes a message on.
QtMessageHandler previousHandler = nullptr;
// Counts messages by their "QDBusArgument:" prefix and hands every message on, so nothing is
// hidden from the console. The count belongs to the whole process and is not reset: one warning
// fails the D-Bus read cases that finish after it, and makes the exit code of main nonzero.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QDBusArgument:")))
        ++dbusArgumentWarnings;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Builds a map on the first request for its size and layout and keeps it for the life of the
// process. Google Benchmark may call a benchmark function several times while it looks for an
// iteration count, and the cache spares those calls a rebuild. The references returned stay good
// because inserting into a std::map does not move its other elements.
const CapabilityMap &mapOf(int entries, Layout layout = Layout::KeyOrder)
{
    static std::map<std::pair<int, Layout>, CapabilityMap> cache;
    const auto key = std::make_pair(entries, layout);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, BenchInput::makeMap(entries, layout)).first;
    return it->second;
}

// Call it after the timed loop, when state.iterations() is final. For example, 10 iterations over
// 1000 entries in 2.5 ms make 10000 entries, a rate of 4 million a second, and the inverted
// counter shows 250 ns per entry.
void setPerEntry(benchmark::State &state, int entries)
{
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["entries"] = entries;
    // Inverted rate: seconds per entry, printed as e.g. "250n" for 250 ns.
    state.counters["time_per_entry"] =
        benchmark::Counter(double(entries), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

// ---- map to JSON -------------------------------------------------------

void mapToJsonLibrary(benchmark::State &state, int entries, Layout layout)
{
    const CapabilityMap &map = mapOf(entries, layout);
    for (auto _ : state) {
        // The text is destroyed at the end of each iteration, so the time covers allocating,
        // writing and freeing it. The other map writers below are timed the same way.
        QString text = BenchWriters::library(map);
        // Makes the result count as used, so that the compiler cannot drop the work that produced
        // it.
        benchmark::DoNotOptimize(text.constData());
    }
    setPerEntry(state, entries);
}

void mapToJsonFloor(benchmark::State &state, int entries, Layout layout)
{
    const CapabilityMap &map = mapOf(entries, layout);
    for (auto _ : state) {
        QString text = BenchWriters::floor(map);
        benchmark::DoNotOptimize(text.constData());
    }
    setPerEntry(state, entries);
}

void mapToJsonQJsonDocument(benchmark::State &state, int entries, Layout layout)
{
    const CapabilityMap &map = mapOf(entries, layout);
    for (auto _ : state) {
        QByteArray text = BenchWriters::qjsonDocument(map);
        benchmark::DoNotOptimize(text.constData());
    }
    setPerEntry(state, entries);
}

void mapToJsonRapidJson(benchmark::State &state, int entries, Layout layout)
{
    const CapabilityMap &map = mapOf(entries, layout);
    for (auto _ : state) {
        // A new buffer for each iteration, so that RapidJSON pays for growing its memory every
        // time, as the writers that return a new string do. A buffer kept outside the loop would
        // hold on to its capacity and make this case look faster.
        rapidjson::StringBuffer text;
        BenchWriters::rapidJson(map, text);
        benchmark::DoNotOptimize(text.GetString());
    }
    setPerEntry(state, entries);
}

// ---- one capability ----------------------------------------------------

Capability camera()
{
    Capability capability;
    capability.setName(QStringLiteral("camera-front"));
    capability.setState(Capability::TEMPORARY_UNAVAILABLE);
    return capability;
}

// The capability is made once outside the loop, but wrapping it in a QVariant is part of each
// timed call, since the function takes a variant.
void oneToJsonLibrary(benchmark::State &state)
{
    const Capability capability = camera();
    for (auto _ : state) {
        QString text = convertCapabilityToJson(QVariant::fromValue(capability));
        benchmark::DoNotOptimize(text.constData());
    }
}

void oneToJsonQJsonDocument(benchmark::State &state)
{
    const Capability capability = camera();
    for (auto _ : state) {
        // Builds {"type":"Capability","value":{"name":...,"state":...}} from the inside out. The
        // inner object must be complete before it is inserted, because QJsonObject stores a value
        // and later changes to the original would not show.
        QJsonObject value;
        value.insert(QStringLiteral("name"), capability.getName());
        value.insert(QStringLiteral("state"), capability.getState());
        QJsonObject object;
        object.insert(QStringLiteral("type"), QStringLiteral("Capability"));
        object.insert(QStringLiteral("value"), value);
        QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(text.constData());
    }
}

// The input of every benchmark that reads one capability back. checkCamera compares against the
// same name and state, so the two must be changed together.
const QByteArray &cameraText()
{
    static const QByteArray text = "{\"name\":\"camera-front\",\"state\":2}";
    return text;
}

// Runs after the timed loop on the last capability read, so that a conversion that returns quickly
// with wrong values is reported as an error and not as a good time.
void checkCamera(benchmark::State &state, const QString &name, int value)
{
    if (name != QLatin1String("camera-front") || value != 2)
        state.SkipWithError("wrong capability read back");
}

// What a caller would write by hand for convertCapabilityFromJson: the two
// members read with QVariantMap::value, and the variant built.
QVariant byHandFromVariantMap(const QVariantMap &json)
{
    // A missing key gives an invalid variant from value(), which turns into an empty name or the
    // state 0 without an error, so this version does no checking of its input.
    Capability capability;
    capability.setName(json.value(QStringLiteral("name")).toString());
    capability.setState(json.value(QStringLiteral("state")).toInt());
    QVariant result;
    result.setValue(capability);
    return result;
}

// The variant map a caller already parsed, into a capability.
void oneFromVariantMapLibrary(benchmark::State &state)
{
    // Parsed once outside the loop, so that the time is that of the conversion alone. The by-hand
    // case prepares its map in the same way, which keeps the two comparable.
    const QVariantMap json = QJsonDocument::fromJson(cameraText()).object().toVariantMap();
    Capability last;
    for (auto _ : state) {
        const QVariant result = convertCapabilityFromJson(json);
        // Taking the capability back out of the variant is timed too, here and in the by-hand
        // case, since a caller needs that step with either.
        last = qvariant_cast<Capability>(result);
        benchmark::DoNotOptimize(&last);
    }
    checkCamera(state, last.getName(), last.getState());
}

// The baseline for oneFromVariantMapLibrary: the loops are the same but for the function that
// turns the map into a variant.
void oneFromVariantMapByHand(benchmark::State &state)
{
    const QVariantMap json = QJsonDocument::fromJson(cameraText()).object().toVariantMap();
    Capability last;
    for (auto _ : state) {
        const QVariant result = byHandFromVariantMap(json);
        last = qvariant_cast<Capability>(result);
        benchmark::DoNotOptimize(&last);
    }
    checkCamera(state, last.getName(), last.getState());
}

// From text, parse included: the whole road back of a caller.
void oneFromTextLibrary(benchmark::State &state)
{
    // Declared outside the loop so that the result of the last iteration is still there for
    // checkCamera.
    Capability last;
    for (auto _ : state) {
        const QVariantMap json = QJsonDocument::fromJson(cameraText()).object().toVariantMap();
        last = qvariant_cast<Capability>(convertCapabilityFromJson(json));
        benchmark::DoNotOptimize(&last);
    }
    checkCamera(state, last.getName(), last.getState());
}

// Parses the same text as oneFromTextLibrary, but fills the capability directly from the map and
// never wraps it in a QVariant, so the difference between the two includes the cost of that
// variant.
void oneFromTextQJsonDocument(benchmark::State &state)
{
    Capability last;
    for (auto _ : state) {
        const QVariantMap json = QJsonDocument::fromJson(cameraText()).toVariant().toMap();
        Capability capability;
        capability.setName(json.value(QStringLiteral("name")).toString());
        capability.setState(json.value(QStringLiteral("state")).toInt());
        last = capability;
        benchmark::DoNotOptimize(&last);
    }
    checkCamera(state, last.getName(), last.getState());
}

// ---- D-Bus read --------------------------------------------------------

// The same (si) read without any check of the shape in front of it.
struct PlainCapability
{
    QString name;
    // A value the test capability does not have, so a state that was not read stands out from one
    // that was.
    int state = -1;
};

// Registration with Qt D-Bus needs a writing operator as well as a reading one, even for a type
// that is only read here. Qt also derives the type's signature from what this operator writes: a
// string and an int in a structure give (si).
QDBusArgument &operator<<(QDBusArgument &argument, const PlainCapability &capability)
{
    argument.beginStructure();
    argument << capability.name << capability.state;
    argument.endStructure();
    return argument;
}

// Must read the members in the order in which operator<< writes them. Nothing here looks at the
// signature first; the caller has to hand in an argument that stands at an (si) structure.
const QDBusArgument &operator>>(const QDBusArgument &argument, PlainCapability &capability)
{
    argument.beginStructure();
    argument >> capability.name >> capability.state;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// is closed before it and opened again after it.
Q_DECLARE_METATYPE(PlainCapability)

namespace {

// The receiving end of the peer connection. It keeps the message as it came in, without decoding
// its arguments, and received() polls it to learn that the message has arrived.
class Sink : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        // The copy keeps the arguments available after this call returns and the connections are
        // closed.
        received = message;
        // True tells Qt D-Bus that the message has been dealt with, so it does not answer with an
        // error for an unknown method.
        return true;
    }
    // A default-constructed message has the type InvalidMessage, and the wait loop in received()
    // takes that to mean that nothing has come yet.
    QDBusMessage received;
};

// Why received() last gave back an invalid variant. The callers of receivedMap and receivedCamera
// print it or pass it to SkipWithError.
QString received_error;

// @p payload as a peer received it: the sole argument of a message that
// came in over a unix socket from another connection, still undecoded.
QVariant received(const QVariant &payload, const char *signature)
{
    // Server and client both live in this process and this thread, so nothing moves unless the
    // event loops below run. The data still goes through a real socket, which is what makes the
    // payload arrive as a QDBusArgument and not as the original C++ object.
    QDBusServer server(QStringLiteral("unix:tmpdir=/tmp"));
    if (!server.isConnected()) {
        received_error = QStringLiteral("QDBusServer: ") + server.lastError().message();
        return QVariant();
    }
    Sink sink;
    QString serverSide;
    // Runs from processEvents once the client has connected. It registers the sink under the path
    // the call is sent to, and the name it stores serves both as the signal that the server side
    // is ready and as the key for disconnecting it later. The connection arrives as a const
    // reference, so a copy is made to call the non-const registerVirtualObject.
    QObject::connect(&server, &QDBusServer::newConnection, [&](const QDBusConnection &connection) {
        serverSide = connection.name();
        QDBusConnection(connection).registerVirtualObject(QStringLiteral("/bench"), &sink);
    });
    const QString clientName = QStringLiteral("bench-client");
    {
        // The inner block ends the life of this handle before the connection is closed by name
        // further down.
        QDBusConnection client = QDBusConnection::connectToPeer(server.address(), clientName);
        QElapsedTimer timer;
        timer.start();
        // Waits at most 10 seconds for the server side. Sending before the sink is registered
        // could deliver the call to a path where nothing listens.
        while (serverSide.isEmpty() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!client.isConnected() || serverSide.isEmpty()) {
            received_error = QStringLiteral("no peer connection: ") + client.lastError().message();
            QDBusConnection::disconnectFromPeer(clientName);
            return QVariant();
        }
        // The service name is empty because a peer connection has no bus and so no service names.
        // The path must match the one the sink is registered under.
        QDBusMessage call = QDBusMessage::createMethodCall(QString(), QStringLiteral("/bench"),
                                                           QStringLiteral("org.example.Bench"),
                                                           QStringLiteral("take"));
        call << payload;
        // There is no bus on this connection that could start a service.
        call.setAutoStartService(false);
        if (!client.send(call))
            received_error = QStringLiteral("send failed: ") + client.lastError().message();
        // The clock starts again, so the message has 30 seconds of its own, however long the
        // connection took. A large map needs time to cross the socket.
        timer.restart();
        while (sink.received.type() == QDBusMessage::InvalidMessage && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QDBusConnection::disconnectFromPeer(clientName);
    QDBusConnection::disconnectFromPeer(serverSide);

    // value(0) gives an invalid variant when there are no arguments, so a message that never came
    // goes through the same check below as one of the wrong shape.
    const QVariant argument = sink.received.arguments().value(0);
    // Both conditions matter: the signature proves that the payload has the expected shape, and
    // the type proves that it is still undecoded. Without the second, a benchmark could time the
    // copy of a ready value instead of a read.
    if (sink.received.signature() != QLatin1String(signature) ||
        argument.userType() != qMetaTypeId<QDBusArgument>()) {
        // An earlier error, such as a failed send, says more than the missing message that follows
        // from it, so it is kept.
        if (received_error.isEmpty())
            received_error = QStringLiteral("no %1 message received (got \"%2\")")
                                 .arg(QLatin1String(signature), sink.received.signature());
        return QVariant();
    }
    return argument;
}

// Sends the map of a given size through the socket once and reuses the argument for all later
// reads. Only a valid argument is cached, so a failed transfer is tried again by the next caller.
QVariant receivedMap(int entries)
{
    static std::map<int, QVariant> cache;
    auto cached = cache.find(entries);
    if (cached != cache.end())
        return cached->second;
    const QVariant argument = received(QVariant::fromValue(mapOf(entries)), "a{s(si)}");
    if (argument.isValid())
        cache.emplace(entries, argument);
    return argument;
}

// Unlike receivedMap, this keeps the first result whatever it is, so a failed transfer is not
// tried again within the process.
QVariant receivedCamera()
{
    static const QVariant argument = received(QVariant::fromValue(camera()), "(si)");
    return argument;
}

// The common frame of the single D-Bus reads. The argument is fetched before the loop, so the
// socket is not timed, and @p read decodes the same argument anew in each iteration and returns
// something with a size().
template <typename Read> void dbusRead(benchmark::State &state, int entries, Read read)
{
    const QVariant argument = receivedMap(entries);
    if (!argument.isValid()) {
        state.SkipWithError(qPrintable(received_error));
        return;
    }
    int size = 0;
    for (auto _ : state) {
        auto map = read(argument);
        // Holds the size of the last read. Comparing it with the number of entries after the loop
        // also shows that the argument can be read repeatedly: had an earlier read used it up, the
        // last map would be too small.
        size = map.size();
        benchmark::DoNotOptimize(&map);
    }
    if (size != entries)
        state.SkipWithError("the read did not give every entry back");
    else if (dbusArgumentWarnings)
        state.SkipWithError("Qt D-Bus warned while reading");
    setPerEntry(state, entries);
}

void dbusReadChecked(benchmark::State &state, int entries)
{
    dbusRead(state, entries,
             [](const QVariant &argument) { return qdbus_cast<CapabilityMap>(argument); });
}

// Decodes the same bytes as dbusReadChecked into the plain type, whose operator does no check. The
// difference between the two is the price of the checks, together with any difference between the
// two value types.
void dbusReadUnchecked(benchmark::State &state, int entries)
{
    dbusRead(state, entries, [](const QVariant &argument) {
        return qdbus_cast<QMap<QString, PlainCapability>>(argument);
    });
}

// Both reads in every iteration, their order alternating, each timed on its
// own: load elsewhere on the machine and the state of the heap then hit both
// alike, and the ratio is far steadier than one of two separate runs.
template <typename Read>
void dbusReadPairedWith(benchmark::State &state, int entries, Read checkedRead)
{
    const QVariant argument = receivedMap(entries);
    if (!argument.isValid()) {
        state.SkipWithError(qPrintable(received_error));
        return;
    }
    using Clock = std::chrono::steady_clock;
    // The braces set both sums to zero; a duration declared without them would start with an
    // indeterminate value.
    Clock::duration checked{}, unchecked{};
    bool checkedFirst = true;
    int sizes = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const Clock::time_point start = Clock::now();
            // While checkedFirst is true, pass 0 takes the checked read and pass 1 the unchecked
            // one. While it is false, pass 0 gives true == false and goes to the unchecked read,
            // and pass 1 gives false == false and goes to the checked one. Each iteration
            // therefore runs each read exactly once.
            if ((pass == 0) == checkedFirst) {
                const auto map = checkedRead(argument);
                // The clock is read while the map is still alive, so freeing it is in neither sum.
                // In dbusRead the map is freed within the timed loop, so the times per entry of
                // the two kinds of case are not directly comparable.
                checked += Clock::now() - start;
                sizes += map.size();
            } else {
                const QMap<QString, PlainCapability> map =
                    qdbus_cast<QMap<QString, PlainCapability>>(argument);
                unchecked += Clock::now() - start;
                sizes += map.size();
            }
        }
        // Swaps the order for the next iteration, so that neither read keeps the advantage or the
        // burden of running second.
        checkedFirst = !checkedFirst;
    }
    // Two reads per iteration add to sizes: with 1000 entries and 5 iterations it must come to
    // 10000. A read that lost entries in any iteration shows here, not just one in the last.
    if (sizes != 2 * entries * int(state.iterations()))
        state.SkipWithError("the read did not give every entry back");
    else if (dbusArgumentWarnings)
        state.SkipWithError("Qt D-Bus warned while reading");
    // Each read handled all entries once per iteration, so both sums are divided by the same
    // number. The benchmark's own time column covers both reads and the freeing of both maps, and
    // the counters below are what tells them apart.
    const double perEntry = double(entries) * double(state.iterations());
    state.counters["entries"] = entries;
    state.counters["checked_ns_per_entry"] =
        std::chrono::duration<double, std::nano>(checked).count() / perEntry;
    state.counters["unchecked_ns_per_entry"] =
        std::chrono::duration<double, std::nano>(unchecked).count() / perEntry;
    // Above 1 the checked read is the slower one: 1.2 ms against 1.0 ms gives 1.2. The value 0
    // stands for an unchecked sum of zero, by which nothing can be divided.
    state.counters["checked_over_unchecked"] =
        unchecked.count() ? double(checked.count()) / double(unchecked.count()) : 0.0;
}

void dbusReadPaired(benchmark::State &state, int entries)
{
    dbusReadPairedWith(state, entries, [](const QVariant &argument) {
        return qdbus_cast<CapabilityMap>(argument);
    });
}

// The JSON functions' own read of the map against the unchecked one.
void dbusReadPairedLibraryCast(benchmark::State &state, int entries)
{
    dbusReadPairedWith(state, entries, [](const QVariant &argument) {
        return CapabilityPrivate::receivedCapabilityMap(argument);
    });
}

// ---- end to end ----------------------------------------------------------

// The road users take most: a received D-Bus reply to map text.
void endToEndLibrary(benchmark::State &state, int entries)
{
    const QVariant argument = receivedMap(entries);
    if (!argument.isValid()) {
        state.SkipWithError(qPrintable(received_error));
        return;
    }
    for (auto _ : state) {
        // The undecoded argument goes straight in, so the library's decoding and its writing are
        // timed as one.
        QString text = convertQStringCapabilitymapToJson(argument);
        benchmark::DoNotOptimize(text.constData());
    }
    setPerEntry(state, entries);
}

void endToEndQJsonDocument(benchmark::State &state, int entries)
{
    const QVariant argument = receivedMap(entries);
    if (!argument.isValid()) {
        state.SkipWithError(qPrintable(received_error));
        return;
    }
    for (auto _ : state) {
        // Decodes with the checked cast first and then writes with Qt's JSON classes, the two
        // steps that a caller without the library's function would take.
        QByteArray text = BenchWriters::qjsonDocument(qdbus_cast<CapabilityMap>(argument));
        benchmark::DoNotOptimize(text.constData());
    }
    setPerEntry(state, entries);
}

// What convertQStringCapabilitymapToJson does before it writes any text:
// the checked cast with the map's own signature check in front.
void dbusReadLibraryCast(benchmark::State &state, int entries)
{
    dbusRead(state, entries, [](const QVariant &argument) {
        return CapabilityPrivate::receivedCapabilityMap(argument);
    });
}

// ---- agreement ---------------------------------------------------------

// Every writer must produce the same JSON value, or the comparison means
// nothing. Checked once, outside any timing.
bool writersAgree(int entries, std::string &why)
{
    // Parses the texts of the library, Qt and RapidJSON and compares the values, since key order
    // and spacing may differ between equal documents. The first reason found goes into @p why,
    // which is left alone on success.
    const CapabilityMap &map = mapOf(entries);
    QJsonParseError error;
    const QJsonDocument library =
        QJsonDocument::fromJson(BenchWriters::library(map).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        why = "library text does not parse: " + error.errorString().toStdString();
        return false;
    }
    const QJsonDocument qt = QJsonDocument::fromJson(BenchWriters::qjsonDocument(map));
    rapidjson::StringBuffer buffer;
    BenchWriters::rapidJson(map, buffer);
    const QJsonDocument rapid =
        QJsonDocument::fromJson(QByteArray(buffer.GetString(), int(buffer.GetSize())));
    // Both are compared with Qt's document, which makes all three equal. A text of Qt or RapidJSON
    // that fails to parse gives a null document, and that differs from the library's, which is
    // known to have parsed by now.
    if (library != qt || rapid != qt) {
        why = "the three texts differ as JSON";
        return false;
    }
    // The floor is held to more than the others: its text must match the library's character for
    // character, on the registry map and on the ASCII one.
    if (BenchWriters::floor(map) != BenchWriters::library(map) ||
        BenchWriters::floor(BenchInput::makeAsciiMap(entries)) !=
            BenchWriters::library(BenchInput::makeAsciiMap(entries))) {
        why = "the floor writer's text is not the library's";
        return false;
    }
    // The input of escapes, which the floor cannot write: the library and
    // RapidJSON must still give the same JSON value.
    const CapabilityMap escapes = BenchInput::makeEscapesMap(entries);
    rapidjson::StringBuffer escapesBuffer;
    BenchWriters::rapidJson(escapes, escapesBuffer);
    const QJsonDocument escapesLibrary =
        QJsonDocument::fromJson(BenchWriters::library(escapes).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError ||
        escapesLibrary != QJsonDocument::fromJson(QByteArray(escapesBuffer.GetString(),
                                                             int(escapesBuffer.GetSize())))) {
        why = "the library's text of the input of escapes is not RapidJSON's";
        return false;
    }
    // Agreement alone would not notice entries that all writers leave out, so the entries under
    // "value" are counted as well.
    if (library.object().value(QStringLiteral("value")).toObject().size() != entries) {
        why = "wrong number of entries";
        return false;
    }
    return true;
}

// ---- instruction counts -------------------------------------------------

// callgrind --toggle-collect='*instructionsMeasured*' counts what runs in
// here, and nothing of the setup around it.
__attribute__((noinline)) void instructionsMeasured(const std::function<void()> &work)
{
    // The function is kept out of line so that it has a symbol of its own for callgrind's pattern
    // to match; inlined into its caller, there would be nothing to switch the counting on.
    work();
}

// Runs one case once to warm it up (the first call assigns meta-type ids and
// fills Qt's caches), then once measured. Prints the number of units (entries
// or calls) that the measured run handled, for a count per unit.
int countInstructions(const std::string &caseName, int entries)
{
    // Converting one capability takes too few instructions to stand clear of the loop and the call
    // around it, so those cases repeat it 1000 times and report 1000 units.
    const int calls = 1000;
    std::function<void()> work;
    int units = entries;
    // A map case with the suffix "-escapes" runs on the input of that name.
    std::string name = caseName;
    const std::string escapes = "-escapes";
    // The name must be longer than the suffix, so "-escapes" by itself is not cut down to an empty
    // case name. For example, "map-library-escapes" becomes "map-library".
    const bool onEscapes = name.size() > escapes.size() &&
                           name.compare(name.size() - escapes.size(), escapes.size(), escapes) == 0;
    if (onEscapes)
        name.erase(name.size() - escapes.size());
    const CapabilityMap escapesMap =
        onEscapes ? BenchInput::makeEscapesMap(entries) : CapabilityMap();
    // Binds to one of two existing maps without a copy. The map of escapes is a local and not in
    // the cache of mapOf, so it has to live until the measured run is over, as it does here.
    const CapabilityMap &map = onEscapes ? escapesMap : mapOf(entries);
    // Only names that begin with "map-" write text from a C++ map, and the floor does not escape.
    // Exit code 2 marks a request that makes no sense, 1 a run that failed.
    if (onEscapes && (name.compare(0, 4, "map-") != 0 || name == "map-floor")) {
        std::fprintf(stderr, "no case %s: only the map writers that escape have one\n",
                     caseName.c_str());
        return 2;
    }
    const QVariantMap json = QJsonDocument::fromJson(cameraText()).object().toVariantMap();
    QVariant argument;
    // The message is fetched only for the cases that read it, and before any work runs, so that
    // the socket traffic stays out of the count.
    if (name.compare(0, 9, "dbusread-") == 0 || name.compare(0, 9, "endtoend-") == 0)
        argument = receivedMap(entries);
    else if (name == "one-from-dbus")
        argument = receivedCamera();
    if ((name.compare(0, 9, "dbusread-") == 0 || name.compare(0, 9, "endtoend-") == 0 ||
         name == "one-from-dbus") &&
        !argument.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(received_error));
        return 1;
    }
    if (name == "map-library") {
        // The temporary text lives to the end of the full expression, so the pointer is good
        // during the call, and the text is freed within the measured run. The lambdas refer to
        // locals of this function and must not outlive it.
        work = [&] { benchmark::DoNotOptimize(BenchWriters::library(map).constData()); };
    } else if (name == "map-rapidjson") {
        work = [&] {
            rapidjson::StringBuffer text;
            BenchWriters::rapidJson(map, text);
            benchmark::DoNotOptimize(text.GetString());
        };
    } else if (name == "map-floor") {
        work = [&] { benchmark::DoNotOptimize(BenchWriters::floor(map).constData()); };
    } else if (name == "map-qjsondocument") {
        work = [&] { benchmark::DoNotOptimize(BenchWriters::qjsonDocument(map).constData()); };
    } else if (name == "fromjson-library" || name == "fromjson-byhand") {
        units = calls;
        const bool library = name == "fromjson-library";
        // The choice of function is made from a captured flag inside the loop, so both cases carry
        // the same small overhead. The constant calls needs no capture, as its value is known at
        // compile time.
        work = [&json, library] {
            for (int i = 0; i < calls; ++i) {
                const Capability c = qvariant_cast<Capability>(
                    library ? convertCapabilityFromJson(json) : byHandFromVariantMap(json));
                benchmark::DoNotOptimize(&c);
            }
        };
    } else if (name == "dbusread-library-cast") {
        work = [&] {
            const auto read = CapabilityPrivate::receivedCapabilityMap(argument);
            benchmark::DoNotOptimize(&read);
        };
    } else if (name == "dbusread-checked") {
        work = [&] {
            const CapabilityMap read = qdbus_cast<CapabilityMap>(argument);
            benchmark::DoNotOptimize(&read);
        };
    } else if (name == "dbusread-unchecked") {
        work = [&] {
            const QMap<QString, PlainCapability> read =
                qdbus_cast<QMap<QString, PlainCapability>>(argument);
            benchmark::DoNotOptimize(&read);
        };
    } else if (name == "endtoend-library") {
        work = [&] {
            benchmark::DoNotOptimize(convertQStringCapabilitymapToJson(argument).constData());
        };
    } else if (name == "endtoend-qjsondocument") {
        work = [&] {
            benchmark::DoNotOptimize(
                BenchWriters::qjsonDocument(qdbus_cast<CapabilityMap>(argument)).constData());
        };
    } else if (name == "one-from-dbus") {
        units = calls;
        work = [&argument] {
            for (int i = 0; i < calls; ++i)
                benchmark::DoNotOptimize(convertCapabilityToJson(argument).constData());
        };
    } else {
        std::fprintf(stderr, "unknown instruction case: %s\n", caseName.c_str());
        return 2;
    }
    // The order matters: this first run takes the one-time costs, and as it does not go through
    // instructionsMeasured, they are not counted.
    work();
    instructionsMeasured(work);
    std::printf("units %d\n", units);
    return dbusArgumentWarnings ? 1 : 0;
}

// The count runs from the start of the process, so a caller has to take it before and after and
// subtract.
long minorFaults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What the kernel gives this process of transparent huge pages: "disabled"
// where the process has them off (PR_SET_THP_DISABLE, inherited from the
// one that started it), or the machine's setting, "always", "madvise" or
// "never".
std::string hugePages()
{
    if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1)
        return "disabled";
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(file, setting);
    // The file lists all settings and puts the active one in brackets. In "always [madvise] never"
    // the brackets stand at 7 and 15, so substr(8, 7) gives "madvise". If the file cannot be read,
    // the line stays empty, no bracket is found and the result is "unknown".
    const std::string::size_type open = setting.find('['), close = setting.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "unknown";
    return setting.substr(open + 1, close - open - 1);
}

// The load average of the last minute, as /proc/loadavg gives it.
double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    // Stays -1 when the file cannot be opened, which no real load average can be.
    double load = -1;
    file >> load;
    return load;
}

// One writer, one size, one input, alone in this process. A few calls first,
// so that the heap reaches the state that repeated calls keep; then calls
// until both a minimum count and a minimum time are reached. Every text is
// freed before the next call, as in the timed loops. With @p first, only the
// first call is timed, in a process that has built its map and nothing else:
// the text's block and every growth of it are fresh memory. The record names
// the writer @p label.
int runFresh(const std::string &writer, const std::string &label, const std::string &input,
             int entries, double minSeconds, bool first)
{
    const CapabilityMap map = BenchInput::makeInput(input, entries);
    // Writes the text once and returns its size in bytes. The text is a local of each lambda, so
    // it is freed before the call returns, and the freeing is part of the measured time.
    std::function<long long()> call;
#ifdef CAPABILITY_BENCH_HOST_BUILDER
    // The library, with the host's builder: the only writer of this binary.
    const bool library = writer == "library-hostbuilder";
#else
    const bool library = writer == "library";
#endif
    // The build decides which name stands for the library, and the other one ends as an unknown
    // writer. Records from the two binaries thus cannot be taken under the wrong name by accident.
    if (library) {
        call = [&map] {
            const QString text = BenchWriters::library(map);
            // A QString holds 16-bit units, so its size is doubled to give bytes. RapidJSON's
            // buffer already counts bytes.
            return (long long)text.size() * 2;
        };
    } else if (writer == "floor") {
        call = [&map] {
            const QString text = BenchWriters::floor(map);
            return (long long)text.size() * 2;
        };
    } else if (writer == "rapidjson") {
        call = [&map] {
            rapidjson::StringBuffer text;
            BenchWriters::rapidJson(map, text);
            return (long long)text.GetSize();
        };
    } else {
        std::fprintf(stderr, "unknown writer for --fresh: %s\n", writer.c_str());
        return 2;
    }
    if (input != "ascii" && input != "registry" && input != "escapes") {
        std::fprintf(stderr, "unknown --input: %s\n", input.c_str());
        return 2;
    }
    if (input == "escapes" && writer == "floor") {
        std::fputs("the floor writes no escapes: no --fresh=floor with --input=escapes\n", stderr);
        return 2;
    }
    long long bytes = 0;
    // Three untimed calls to settle the heap; with @p first the loop body does not run, so that
    // the timed call below is really the first.
    for (int i = 0; i < 3 && !first; ++i)
        bytes = call();

    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    const long faultsBefore = minorFaults();
    const Clock::time_point start = Clock::now();
    // At least 5 calls, then more until the minimum time has passed, up to 100000. With 0.5
    // seconds, calls of 200 ms stop after 5, calls of 1 ms after about 500, and calls of 1 µs at
    // the cap after about 0.1 seconds. With @p first the loop ends after one call.
    do {
        const Clock::time_point begin = Clock::now();
        bytes = call();
        // The clock is read before push_back does its own work, so growth of the vector is not
        // part of a call's time.
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - begin).count());
    } while (!first && (times.size() < 5 ||
                        (std::chrono::duration<double>(Clock::now() - start).count() < minSeconds &&
                         times.size() < 100000)));
    const long faults = minorFaults() - faultsBefore;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // Pages of text written over all timed calls: 4 MiB of text and 10 calls make 1024 * 10 =
    // 10240 pages. Faults divided by this is near 1 when every page of text is fresh memory of 4
    // KiB, and near 0 when the heap reuses its pages.
    const double pages = double(bytes) / 4096.0 * double(times.size());
    // ns_per_entry is the median call, the upper of the middle two for an even count, so a few
    // disturbed calls hardly move it. With a single call the median and the minimum are the same.
    std::printf("{\"writer\":\"%s\",\"input\":\"%s\",\"entries\":%d,\"text_bytes\":%lld,"
                "\"first\":%s,\"thp\":\"%s\","
                "\"calls\":%zu,\"ns_per_entry\":%.2f,\"ns_per_entry_min\":%.2f,"
                "\"faults\":%ld,\"faults_per_page\":%.4f,\"load\":%.2f}\n",
                label.c_str(), input.c_str(), entries, bytes, first ? "true" : "false",
                hugePages().c_str(), times.size(), sorted[sorted.size() / 2] / entries,
                sorted.front() / entries, faults, double(faults) / pages, loadAverage());
    return 0;
}

// Returns an empty list for any malformed input, which main reports as an error. No size can be
// zero or negative, so later code may divide by it and call front().
std::vector<int> parseSizes(const char *list)
{
    std::vector<int> sizes;
    for (const char *p = list; *p;) {
        char *end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // end == p means that no digits were found. In "10x" the 10 is read, p moves to the "x",
        // and the next round stops here and discards the whole list.
        if (end == p || n <= 0)
            return {};
        sizes.push_back(int(n));
        // Steps over one comma. "10," gives just 10, because the loop ends at the terminating zero
        // after the comma.
        p = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

} // namespace

int main(int argc, char **argv)
{
    // The first size has a special part: the agreement checks run at it, and --instructions and
    // --fresh use it and ignore the others.
    std::vector<int> sizes = {10, 1000, 10000, 100000, 1000000};
    int dbusEntries = 100000;
    std::string instructionCase;
    std::string freshWriter;
    std::string freshInput = "registry";
    double freshMinTime = 0.5;
    std::string freshLabel;
    bool freshFirst = false;
    std::vector<char *> rest;
    // Starts at 0 so that the program name, which matches no option, lands first in rest.
    // QCoreApplication and Google Benchmark both expect it there.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes = parseSizes(argv[i] + 8);
            if (sizes.empty()) {
                std::fprintf(stderr, "bad --sizes list: %s\n", argv[i] + 8);
                return 2;
            }
        } else if (std::strncmp(argv[i], "--dbus-entries=", 15) == 0) {
            dbusEntries = std::atoi(argv[i] + 15);
        } else if (std::strncmp(argv[i], "--instructions=", 15) == 0) {
            instructionCase = argv[i] + 15;
        } else if (std::strncmp(argv[i], "--fresh=", 8) == 0) {
            freshWriter = argv[i] + 8;
        } else if (std::strncmp(argv[i], "--input=", 8) == 0) {
            freshInput = argv[i] + 8;
        } else if (std::strncmp(argv[i], "--min-time=", 11) == 0) {
            freshMinTime = std::atof(argv[i] + 11);
        } else if (std::strncmp(argv[i], "--label=", 8) == 0) {
            freshLabel = argv[i] + 8;
        } else if (std::strcmp(argv[i], "--first") == 0) {
            freshFirst = true;
        } else if (std::strcmp(argv[i], "--no-thp") == 0) {
            // Before anything is allocated: as if the machine's setting
            // were "never", for this process alone.
            if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
                std::perror("prctl(PR_SET_THP_DISABLE)");
                return 2;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Counted before the null pointer is added, as an argv array ends with a null that argc leaves
    // out. Both variables must outlive app, since QCoreApplication takes the count by reference
    // and keeps using the array.
    int restCount = int(rest.size());
    rest.push_back(nullptr);

    // Installed before any D-Bus type is registered or read, so that no complaint goes uncounted.
    previousHandler = qInstallMessageHandler(recordWarnings);
    QCoreApplication app(restCount, rest.data());
    registerDBusCapability();
    // The signature of the map, a{s(si)}, contains that of its element, so both types are
    // registered, and before the first message is sent or read.
    qDBusRegisterMetaType<PlainCapability>();
    qDBusRegisterMetaType<QMap<QString, PlainCapability>>();
    // The two single-run modes end here, before Google Benchmark is set up, so its flags have no
    // effect on them. If both are given, --instructions wins.
    if (!instructionCase.empty())
        return countInstructions(instructionCase, sizes.front());
    if (!freshWriter.empty())
        return runFresh(freshWriter, freshLabel.empty() ? freshWriter : freshLabel, freshInput,
                        sizes.front(), freshMinTime, freshFirst);

    // Takes out the flags it knows and lowers restCount. What is left after the program name is an
    // unknown option, and the run stops rather than ignore a misspelt one.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;

    std::string why;
    if (!writersAgree(sizes.front(), why)) {
        std::fprintf(stderr, "writers disagree at %d entries: %s\n", sizes.front(), why.c_str());
        return 1;
    }
    // The shuffled cases are meant to differ from the ordered ones in layout alone. With different
    // entries, the two times would compare different work.
    if (!BenchInput::sameEntries(mapOf(sizes.front(), Layout::KeyOrder),
                                 mapOf(sizes.front(), Layout::Shuffled))) {
        std::fprintf(stderr, "the two layouts do not hold the same entries\n");
        return 1;
    }

    // The prefix becomes part of the benchmark's name, as in "MapToJsonShuffled/rapidjson/1000",
    // which is what a filter on the command line matches.
    const std::pair<const char *, Layout> layouts[] = {{"MapToJson/", Layout::KeyOrder},
                                                       {"MapToJsonShuffled/", Layout::Shuffled}};
    for (const auto &layout : layouts) {
        for (const int n : sizes) {
            const std::string suffix = "/" + std::to_string(n);
            const std::string prefix = layout.first;
            // The values after the function are passed on to it at each call. Nothing runs yet,
            // and the map is built when the first benchmark that needs it asks mapOf for it.
            benchmark::RegisterBenchmark((prefix + "library" + suffix).c_str(), mapToJsonLibrary, n,
                                         layout.second)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "qjsondocument" + suffix).c_str(),
                                         mapToJsonQJsonDocument, n, layout.second)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "rapidjson" + suffix).c_str(),
                                         mapToJsonRapidJson, n, layout.second)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "floor" + suffix).c_str(), mapToJsonFloor, n,
                                         layout.second)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("OneToJson/library", oneToJsonLibrary);
    benchmark::RegisterBenchmark("OneToJson/qjsondocument", oneToJsonQJsonDocument);
    benchmark::RegisterBenchmark("OneFromJson/library-from-variantmap", oneFromVariantMapLibrary);
    benchmark::RegisterBenchmark("OneFromJson/byhand-from-variantmap", oneFromVariantMapByHand);
    benchmark::RegisterBenchmark("OneFromJson/library-from-text", oneFromTextLibrary);
    benchmark::RegisterBenchmark("OneFromJson/qjsondocument-from-text", oneFromTextQJsonDocument);

    // The D-Bus cases run at this one size, whatever --sizes says. They share one received message
    // through the cache of receivedMap, and if a filter leaves them all out, no connection is
    // made.
    const std::string suffix = "/" + std::to_string(dbusEntries);
    benchmark::RegisterBenchmark(("DBusRead/checked" + suffix).c_str(), dbusReadChecked,
                                 dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("DBusRead/unchecked" + suffix).c_str(), dbusReadUnchecked,
                                 dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Reports through its own counters, because its time column is the sum of both reads.
    benchmark::RegisterBenchmark(("DBusRead/paired" + suffix).c_str(), dbusReadPaired, dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("DBusRead/library-cast" + suffix).c_str(), dbusReadLibraryCast,
                                 dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("DBusRead/paired-library-cast" + suffix).c_str(),
                                 dbusReadPairedLibraryCast, dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("EndToEnd/library" + suffix).c_str(), endToEndLibrary,
                                 dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("EndToEnd/qdbuscast-qjsondocument" + suffix).c_str(),
                                 endToEndQJsonDocument, dbusEntries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A warning fails the whole run even if it came outside the cases that check for it, such as
    // in the end-to-end ones.
    return dbusArgumentWarnings ? 1 : 0;
}
