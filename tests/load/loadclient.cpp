// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// One load client of capability-registry: a fixed number of blocking calls,
// a random mix of Set, Get, GetAll and Remove, mostly on keys of its own.
// Every call, its outcome and its times go to a log, one JSON object a line;
// load.py replays the logs to work out what the registry must hold.
#include <capability.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace {

const char serviceName[] = "org.example.CapabilityRegistry";
const char objectPath[] = "/registry";
const char interfaceName[] = "org.example.CapabilityRegistry";
// The one error that counts as an answer: call() logs it as unknown and does not back off, while
// other errors are logged as failed.
const char unknownKeyError[] = "org.example.CapabilityRegistry.Error.UnknownKey";

typedef QMap<QString, Capability> CapabilityMap;

// Atomic because Qt calls the message handler on whichever thread a message comes from. A count
// above 0 makes main() return 1.
std::atomic<int> dbusArgumentWarnings{0};
QtMessageHandler previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QDBusArgument:")))
        ++dbusArgumentWarnings;
    previousHandler(type, context, message);
}

// The monotonic clock does not jump when the wall clock is set, and clients on one machine share
// it, so the times in their logs can be compared.
qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString clientKey(int client, int index)
{
    // The last key of every client is not ASCII and holds a quotation mark.
    if (index == 7)
        return QStringLiteral("c%1-ключ \"7\"").arg(client, 2, 10, QLatin1Char('0'));
    return QStringLiteral("c%1-k%2").arg(client, 2, 10, QLatin1Char('0')).arg(index);
}

QJsonArray toJson(const Capability &capability)
{
    return QJsonArray{capability.getName(), capability.getState()};
}

struct Options
{
    QString address;
    int client = 0;
    int clients = 32;
    int calls = 1000;
    int timeoutMs = 5000;
    int deadlineS = 60;
    unsigned seed = 1;
    QString log;
};

bool parse(const QStringList &args, Options *options)
{
    // Takes names and values in pairs; a repeated option overrides the earlier one. A name left
    // without its value ends the loop and fails the test for an odd count below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &name = args.at(i);
        const QString &value = args.at(i + 1);
        bool ok = true;
        if (name == QLatin1String("--address"))
            options->address = value;
        else if (name == QLatin1String("--client"))
            options->client = value.toInt(&ok);
        else if (name == QLatin1String("--clients"))
            options->clients = value.toInt(&ok);
        else if (name == QLatin1String("--calls"))
            options->calls = value.toInt(&ok);
        else if (name == QLatin1String("--timeout-ms"))
            options->timeoutMs = value.toInt(&ok);
        else if (name == QLatin1String("--deadline-s"))
            options->deadlineS = value.toInt(&ok);
        else if (name == QLatin1String("--seed"))
            options->seed = value.toUInt(&ok);
        else if (name == QLatin1String("--log"))
            options->log = value;
        else
            return false;
        if (!ok)
            return false;
    }
    // The program name plus pairs make an odd count. At least two clients are needed because
    // foreignKey() takes a remainder by clients - 1.
    return args.size() % 2 == 1 && !options->address.isEmpty() && !options->log.isEmpty() &&
           options->clients > 1;
}

// Each step makes one call, updates what the client believes about its own keys and writes one
// record. Foreign keys are just read, so with distinct client numbers the belief follows from this
// client's own replies. start() must come before step(), whose deadline would otherwise be 0 and
// long past.
class Client
{
public:
    Client(const Options &options, const QDBusConnection &bus, std::FILE *log)
        : m_options(options), m_bus(bus), m_log(log),
          m_random(options.seed * 7919u + options.client)
    {
        // Membership in m_belief later tells own keys from foreign ones, so the eight are entered
        // here and no others are added.
        for (int i = 0; i < 8; ++i)
            m_belief.insert(clientKey(options.client, i), Absent);
    }

    // Returns false once the deadline has passed.
    bool step(int sequence)
    {
        m_sequence = sequence;
        // Out of 100 picks, 40 are for Set, 20 for Get of an own key, 20 for Remove, 10 for GetAll
        // and 10 for Get of a foreign key.
        const int pick = int(m_random() % 100);
        if (pick < 40)
            set();
        else if (pick < 60)
            get(ownKey());
        else if (pick < 80)
            remove();
        else if (pick < 90)
            getAll();
        else
            get(foreignKey());
        return monotonicNs() < m_deadline;
    }

    void start() { m_deadline = monotonicNs() + qint64(m_options.deadlineS) * 1000000000; }

private:
    // Unsure means that a call failed and may or may not have taken effect in the registry.
    enum Belief { Absent, Present, Unsure };

    QString ownKey() { return clientKey(m_options.client, int(m_random() % 8)); }

    QString foreignKey()
    {
        // Draws from one number fewer and steps over the client's own: with 32 clients, client 3
        // draws 0 to 30, keeps 0 to 2 and turns 3 to 30 into 4 to 31. This needs a client number
        // from 0 to clients - 1.
        int other = int(m_random() % unsigned(m_options.clients - 1));
        if (other >= m_options.client)
            ++other;
        return clientKey(other, int(m_random() % 8));
    }

    int randomState()
    {
        // Two cases of eight are the ends of the int range, one is any 32-bit pattern, and the
        // other five give -1 to 2.
        switch (m_random() % 8) {
        case 0:
            return INT_MIN;
        case 1:
            return INT_MAX;
        case 2:
            return int(m_random());
        default:
            return int(m_random() % 4) - 1;
        }
    }

    void set()
    {
        const QString key = ownKey();
        Capability capability;
        // One call a step makes the sequence number unique within a run, so a name read back, such
        // as c03-k2#17, tells which Set wrote it.
        QString name = key + QLatin1Char('#') + QString::number(m_sequence);
        if (m_sequence % 5 == 0)
            name += QStringLiteral(" \"q\" \\ é\t");
        capability.setName(name);
        capability.setState(randomState());
        QJsonObject record{{QStringLiteral("op"), QStringLiteral("set")},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("value"), toJson(capability)}};
        const QDBusMessage reply =
            call(QStringLiteral("Set"), {key, QVariant::fromValue(capability)}, &record);
        // A failed Set may still have arrived. A key believed absent becomes unsure; a present one
        // stays present, with its old or its new value.
        if (reply.type() == QDBusMessage::ReplyMessage)
            m_belief[key] = Present;
        else if (m_belief.value(key) == Absent)
            m_belief[key] = Unsure;
        write(record);
    }

    void remove()
    {
        // Only keys that may be there: an UnknownKey reply here would be a fault.
        QStringList candidates;
        for (auto it = m_belief.constBegin(); it != m_belief.constEnd(); ++it)
            if (it.value() != Absent)
                candidates << it.key();
        if (candidates.isEmpty()) {
            set();
            return;
        }
        const QString key = candidates.at(int(m_random() % unsigned(candidates.size())));
        QJsonObject record{{QStringLiteral("op"), QStringLiteral("remove")},
                           {QStringLiteral("key"), key}};
        const QDBusMessage reply = call(QStringLiteral("Remove"), {key}, &record);
        // Both a success and an UnknownKey reply mean that the key is gone; after another failure
        // it may be there or not.
        if (reply.type() == QDBusMessage::ReplyMessage || isUnknownKey(reply))
            m_belief[key] = Absent;
        else
            m_belief[key] = Unsure;
        write(record);
    }

    void get(const QString &key)
    {
        QJsonObject record{{QStringLiteral("op"), QStringLiteral("get")},
                           {QStringLiteral("key"), key}};
        const QDBusMessage reply = call(QStringLiteral("Get"), {key}, &record);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            // value(0) gives an invalid variant if the reply has no arguments, and the cast then
            // gives a default Capability; the signature test below marks such a reply as bad.
            const Capability capability = qdbus_cast<Capability>(reply.arguments().value(0));
            record.insert(QStringLiteral("value"), toJson(capability));
            if (reply.signature() != QLatin1String("(si)"))
                record.insert(QStringLiteral("bad"), reply.signature());
        }
        // Foreign keys are not in m_belief and must not get in. A failed call says nothing about
        // the key, so the belief stays.
        if (m_belief.contains(key)) {
            if (reply.type() == QDBusMessage::ReplyMessage)
                m_belief[key] = Present;
            else if (isUnknownKey(reply))
                m_belief[key] = Absent;
        }
        write(record);
    }

    void getAll()
    {
        QJsonObject record{{QStringLiteral("op"), QStringLiteral("getall")}};
        const QDBusMessage reply = call(QStringLiteral("GetAll"), {}, &record);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const CapabilityMap map = qdbus_cast<CapabilityMap>(reply.arguments().value(0));
            QJsonObject own;
            QJsonArray bad;
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                if (m_belief.contains(it.key()))
                    own.insert(it.key(), toJson(it.value()));
                // Every entry anyone sets is named after its key.
                if (!it.value().getName().startsWith(it.key() + QLatin1Char('#')))
                    bad.append(it.key());
            }
            // A full listing settles each own key, the unsure ones included.
            for (auto it = m_belief.begin(); it != m_belief.end(); ++it)
                it.value() = own.contains(it.key()) ? Present : Absent;
            record.insert(QStringLiteral("own"), own);
            record.insert(QStringLiteral("entries"), map.size());
            if (!bad.isEmpty())
                record.insert(QStringLiteral("bad"), bad);
            if (reply.signature() != QLatin1String("a{s(si)}"))
                record.insert(QStringLiteral("bad"), reply.signature());
        }
        write(record);
    }

    static bool isUnknownKey(const QDBusMessage &reply)
    {
        return reply.type() == QDBusMessage::ErrorMessage &&
               reply.errorName() == QLatin1String(unknownKeyError);
    }

    QDBusMessage call(const QString &method, const QVariantList &arguments, QJsonObject *record)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                           QLatin1String(interfaceName), method);
        message.setArguments(arguments);
        // Taken right before and after the blocking call, so the registry handled an answered call
        // between t0 and t1.
        const qint64 begin = monotonicNs();
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_options.timeoutMs);
        const qint64 end = monotonicNs();
        // JSON numbers are doubles here, exact for whole nanoseconds up to 2^53, about 104 days of
        // this clock.
        record->insert(QStringLiteral("t0"), double(begin));
        record->insert(QStringLiteral("t1"), double(end));
        if (reply.type() == QDBusMessage::ReplyMessage) {
            record->insert(QStringLiteral("r"), QStringLiteral("ok"));
            m_backoffMs = 0;
        } else if (isUnknownKey(reply)) {
            record->insert(QStringLiteral("r"), QStringLiteral("unknown"));
            m_backoffMs = 0;
        } else {
            record->insert(QStringLiteral("r"), QStringLiteral("failed"));
            record->insert(QStringLiteral("err"), reply.errorName());
            // The service is gone or busy: wait a little longer each time, so
            // that an outage does not eat the whole budget of calls at once.
            m_backoffMs = qBound(20, m_backoffMs * 2, 200);
            // Failures in a row wait 20, 40, 80, 160 and then 200 ms each; an answer sets the wait
            // back to 0. The wait comes after t1, so it is not in the logged time.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_backoffMs));
        }
        return reply;
    }

    void write(QJsonObject record)
    {
        record.insert(QStringLiteral("i"), m_sequence);
        // JSON escapes line feeds within strings and the compact form adds none, so a record stays
        // on one line.
        const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), m_log);
        // load.py follows the progress in the logs while the clients run.
        std::fflush(m_log);
    }

    const Options m_options;
    QDBusConnection m_bus;
    std::FILE *m_log;
    std::mt19937 m_random;
    QMap<QString, Belief> m_belief;
    qint64 m_deadline = 0;
    int m_sequence = 0;
    int m_backoffMs = 0;
};

} // namespace

// Returns 0 when the calls were made, whatever their outcome, 1 after QDBusArgument warnings, 2
// for a wrong command line or a log that cannot be opened, 3 when the deadline came first and 4
// without a connection.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), &options)) {
        std::fprintf(stderr, "usage: capability-load-client --address ADDRESS --client N --log "
                             "FILE [--clients N] [--calls N] [--timeout-ms MS] [--deadline-s S] "
                             "[--seed N]\n");
        return 2;
    }
    previousHandler = qInstallMessageHandler(recordWarnings);
    registerDBusCapability();

    std::FILE *log = std::fopen(QFile::encodeName(options.log).constData(), "w");
    if (!log) {
        std::perror("capability-load-client: cannot open the log");
        return 2;
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(
        options.address, QStringLiteral("load-%1").arg(options.client));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "capability-load-client: cannot connect to %s: %s\n",
                     qPrintable(options.address), qPrintable(bus.lastError().message()));
        return 4;
    }

    Client client(options, bus, log);
    client.start();
    int done = 0;
    for (; done < options.calls; ++done) {
        if (!client.step(done)) {
            // The break skips the loop's own increment, but the call was made. If it was the last
            // of the budget, done reaches calls and the run counts as complete.
            ++done;
            break;
        }
    }
    std::fclose(log);
    if (dbusArgumentWarnings) {
        std::fprintf(stderr, "capability-load-client %d: %d QDBusArgument warnings\n",
                     options.client, int(dbusArgumentWarnings));
        return 1;
    }
    if (done < options.calls) {
        std::fprintf(stderr, "capability-load-client %d: deadline of %d s reached after %d calls\n",
                     options.client, options.deadlineS, done);
        return 3;
    }
    return 0;
}
