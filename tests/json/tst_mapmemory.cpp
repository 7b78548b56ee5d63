// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
// SPDX-License-Identifier: BSD-3-Clause

// The memory a map text takes, whatever the sizes of its entries: one long
// entry first in key order must not size all the short ones after it. Each
// row converts its map in a child process whose address space is limited to
// what it holds already, plus 1.3 times the text's final size and a small
// constant; the text must come out whole and right.
#include <capability.h>

#include "makecapability.h"

#include <QFile>
#include <QTest>

#include <cstdio>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Room for what the conversion allocates besides the text: the builder's
// text of one entry, page rounding, the heap's own bookkeeping.
const qint64 constantBytes = qint64(16) << 20;

// Bytes of address space the process holds now, from /proc/self/status.
qint64 addressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The text the stand-in builder gives, written out by hand; only U+0001 of
// the names used here needs an escape.
QString expectedText(const QMap<QString, Capability> &map)
{
    QString text = QStringLiteral("{\"type\":\"Capabilitymap\", \"value\":{");
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it != map.constBegin())
            text += QLatin1String(", ");
        QString name = it.value().getName();
        name.replace(QChar(1), QLatin1String("\\u0001"));
        text += QLatin1Char('"') + it.key() + QLatin1String("\":{ \"name\" : \"") + name +
                QLatin1String("\", \"state\" : ") + QString::number(it.value().getState()) +
                QLatin1String(" }");
    }
    text += QLatin1String("}}");
    return text;
}

struct Shape
{
    QString firstName; // the name of the entry "a", first in key order
    int entries;       // short entries after it, "b000000" onwards
    QString name;      // their name
};

QMap<QString, Capability> makeMap(const Shape &shape)
{
    QMap<QString, Capability> map;
    map.insert(QStringLiteral("a"), makeCapability(shape.firstName, 0));
    for (int i = 0; i < shape.entries; ++i)
        map.insert(QStringLiteral("b%1").arg(i, 6, 10, QLatin1Char('0')),
                   makeCapability(shape.name, i % 4 - 1));
    return map;
}

// Runs in the child: 0 if the text came out right within the limit.
int convertWithinLimit(const Shape &shape)
{
    const QMap<QString, Capability> map = makeMap(shape);
    const QVariant value = QVariant::fromValue(map);
    const QString expected = expectedText(map);
    const qint64 held = addressSpace();
    if (held < 0) {
        std::fputs("cannot read VmSize from /proc/self/status\n", stderr);
        return 10;
    }
    const qint64 textBytes = expected.size() * qint64(sizeof(QChar));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's realloc never grows a block in place, nor remaps
    // it: for a moment the old text and the grown one are both held.
    const qint64 limit = held + textBytes * 23 / 10 + constantBytes;
#else
    const qint64 limit = held + textBytes * 13 / 10 + constantBytes;
#endif
    const struct rlimit rlimit = {rlim_t(limit), rlim_t(limit)};
    if (setrlimit(RLIMIT_AS, &rlimit) != 0) {
        std::perror("setrlimit(RLIMIT_AS)");
        return 11;
    }
    QString text;
    try {
        text = convertQStringCapabilitymapToJson(value);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "std::bad_alloc for a text of %lld characters\n",
                     qlonglong(expected.size()));
        return 2;
    }
    if (text != expected) {
        std::fprintf(stderr, "the text differs from the expected one (%lld characters, not %lld)\n",
                     qlonglong(text.size()), qlonglong(expected.size()));
        return 3;
    }
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class tst_MapMemory : public QObject
{
    Q_OBJECT

private slots:
    void textTakesMemoryOfItsOwnSize_data();
    void textTakesMemoryOfItsOwnSize();
};

void tst_MapMemory::textTakesMemoryOfItsOwnSize_data()
{
    QTest::addColumn<Shape>("shape");

    const QString n = QStringLiteral("n");
    const QString x = QStringLiteral("x");
    // A text of about 4.7 M characters, once sized as about 50 GB.
    QTest::newRow("long-first-name-then-100k-short")
        << Shape{QString(200000, QLatin1Char('x')), 100000, n};
    // A text of 436 k characters, once beyond a 1 GB address space.
    QTest::newRow("long-first-name-then-8k-short")
        << Shape{QString(100000, QLatin1Char('x')), 8000, n};
    // Names that escape to six times their size, after a short first entry:
    // the text outgrows its first estimate many times over.
    QTest::newRow("short-first-then-escaped-names") << Shape{x, 50000, QString(40, QChar(1))};
    QTest::newRow("short-entries-only") << Shape{x, 100000, n};
    // A text of 60 MB, in huge pages: it grows beyond its first estimate a
    // few times, each time in place or moved, never copied, which would
    // hold the old text and the new one at once.
    QTest::newRow("large-text-of-short-entries") << Shape{x, 700000, n};
    // A name of 20 M characters, one to escape at its start: room for the
    // most its escapes could take would be six times the text.
    QTest::newRow("escape-then-huge-name")
        << Shape{QChar(1) + QString(20000000, QLatin1Char('x')), 0, n};
}

void tst_MapMemory::textTakesMemoryOfItsOwnSize()
{
    QFETCH(Shape, shape);

    // A std::bad_alloc that nobody catches takes the process down, so the
    // conversion runs in a child.
    std::fflush(nullptr);
    const pid_t child = fork();
    QVERIFY2(child >= 0, "fork failed");
    if (child == 0)
        _exit(convertWithinLimit(shape));
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status))
        QFAIL(qPrintable(QStringLiteral("the child died of signal %1").arg(WTERMSIG(status))));
    QVERIFY(WIFEXITED(status));
    QVERIFY2(WEXITSTATUS(status) < 10, "the child could not set up its address-space limit");
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(tst_MapMemory)
#include "tst_mapmemory.moc"
