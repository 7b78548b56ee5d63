// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The map text's writer on its own (built into this test): transparent huge
// pages for the whole mapping of a large text, and for nothing beyond it;
// growth of such a text without a copy; and the room an escaped string asks
// for. The kernel's own view of the mappings, /proc/self/smaps, is the judge.
#include "maptextwriter_p.h"

#include <QFile>
#include <QTest>

#include <sys/mman.h>
#include <sys/resource.h>

namespace {

struct Mapping
{
    quintptr begin = 0;
    quintptr end = 0;
    QList<QByteArray> flags;
    qint64 anonHugeKiB = 0;
};

// Every mapping that overlaps [begin, end), from /proc/self/smaps.
QList<Mapping> mappingsIn(quintptr begin, quintptr end, bool *ok)
{
    QList<Mapping> found;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    *ok = smaps.open(QIODevice::ReadOnly);
    if (!*ok)
        return found;
    Mapping current;
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's line begins with its bounds, "begin-end"; each of its
        // fields with a name and a colon.
        const int space = line.indexOf(' ');
        const int dash = line.indexOf('-');
        if (space > 0 && dash > 0 && dash < space && line.at(space - 1) != ':') {
            if (inside)
                found << current;
            current = Mapping();
            current.begin = line.left(dash).toULongLong(nullptr, 16);
            current.end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            inside = current.begin < end && begin < current.end;
        } else if (inside && line.startsWith("VmFlags:")) {
            current.flags = line.mid(8).simplified().split(' ');
        } else if (inside && line.startsWith("AnonHugePages:")) {
            current.anonHugeKiB = line.mid(14).simplified().split(' ').value(0).toLongLong();
        }
    }
    if (inside)
        found << current;
    return found;
}

QString described(const QList<Mapping> &mappings)
{
    QStringList parts;
    for (const Mapping &m : mappings)
        parts << QStringLiteral("%1-%2 [%3]")
                     .arg(m.begin, 0, 16)
                     .arg(m.end, 0, 16)
                     .arg(QString::fromLatin1(m.flags.join(' ')));
    return parts.join(QStringLiteral(", "));
}

bool kernelHasHugePages()
{
    return QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
}

// AddressSanitizer's and memcheck's heaps give a large block no mapping of
// its own, and never grow one in place.
bool heapIsGlibcs()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return !qgetenv("LD_PRELOAD").contains("vgpreload");
#endif
}

long minorFaults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

const quintptr page = 4096;

// A mapping of our own, of @p pages pages, unmapped at the end of the test.
// The kernel merges adjacent anonymous mappings of the same kind, so a
// mapping that happened to be placed next to another one of the process's
// would be part of a bigger one, which the advice must refuse. A page with
// no access on either side, of another kind, keeps it a mapping of its own.
class OwnMapping
{
public:
    explicit OwnMapping(qint64 pages)
        : m_size(size_t(pages) * page), m_reserved(mmap(nullptr, m_size + 2 * page, PROT_NONE,
                                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)),
          m_ok(m_reserved != MAP_FAILED && mprotect(static_cast<char *>(m_reserved) + page, m_size,
                                                    PROT_READ | PROT_WRITE) == 0)
    {
    }
    ~OwnMapping()
    {
        if (m_reserved != MAP_FAILED)
            munmap(m_reserved, m_size + 2 * page);
    }
    bool ok() const { return m_ok; }
    quintptr begin() const { return quintptr(m_reserved) + page; }
    quintptr end() const { return begin() + m_size; }

private:
    size_t m_size;
    void *m_reserved;
    bool m_ok;
};

} // namespace

class tst_TextWriter : public QObject
{
    Q_OBJECT

private slots:
    void adviceForTheBlocksOwnMappingOnly_data();
    void adviceForTheBlocksOwnMappingOnly();
    void largeTextGrowsInOneAdvisedMappingWithoutACopy();
    void escapedStringGrowsTheTextByWhatItTakes();
};

void tst_TextWriter::adviceForTheBlocksOwnMappingOnly_data()
{
    QTest::addColumn<qint64>("from");   // where the block's characters begin
    QTest::addColumn<qint64>("toEnd");  // how far before the end they end
    QTest::addColumn<qint64>("beyond"); // pages of the mapping beyond the block
    QTest::addColumn<bool>("advised");

    // As glibc maps a large block: its header and Qt's, then the characters,
    // then the rounding to a page.
    QTest::newRow("block's own mapping") << qint64(40) << qint64(100) << qint64(0) << true;
    QTest::newRow("characters at the very start") << qint64(0) << qint64(0) << qint64(0) << true;
    // A mapping that holds more than the block: the rest is not the text's.
    QTest::newRow("a page before the characters")
        << qint64(page + 40) << qint64(100) << qint64(0) << false;
    // The block's mapping merged with a neighbour of the same kind, as the
    // kernel merges adjacent anonymous mappings.
    QTest::newRow("a neighbour in the same mapping")
        << qint64(40) << qint64(100) << qint64(1024) << false;
}

void tst_TextWriter::adviceForTheBlocksOwnMappingOnly()
{
    QFETCH(qint64, from);
    QFETCH(qint64, toEnd);
    QFETCH(qint64, beyond);
    QFETCH(bool, advised);
    if (!kernelHasHugePages())
        QSKIP("the kernel has no transparent huge pages");

    const qint64 blockPages = 8192; // 32 MB
    OwnMapping mapping(blockPages + beyond);
    QVERIFY2(mapping.ok(), "mmap failed");
    const quintptr blockEnd = mapping.begin() + quintptr(blockPages) * page;
    const qint64 bytes = qint64(blockEnd - mapping.begin()) - from - toEnd;
    QCOMPARE(
        CapabilityPrivate::adviseHugePages(reinterpret_cast<void *>(mapping.begin() + from), bytes),
        advised);

    bool ok = false;
    const QList<Mapping> after = mappingsIn(mapping.begin(), mapping.end(), &ok);
    QVERIFY2(ok, "cannot read /proc/self/smaps");
    // Never split: advice for a part of a mapping would make it two or three.
    QVERIFY2(after.size() == 1 && after.first().begin <= mapping.begin() &&
                 after.first().end >= mapping.end(),
             qPrintable(described(after)));
    QCOMPARE(after.first().flags.contains("hg"), advised);
}

void tst_TextWriter::largeTextGrowsInOneAdvisedMappingWithoutACopy()
{
    if (!kernelHasHugePages())
        QSKIP("the kernel has no transparent huge pages");
    if (!heapIsGlibcs())
        QSKIP("the heap is not glibc's: a large block has no mapping of its own to advise");

    // 40 MB, then an eighth more at every growth, to about 90 MB.
    const qint64 first = qint64(20) << 20;
    QString text;
    CapabilityPrivate::MapTextWriter writer(text);
    writer.start(first, 0, 0, 0);
    qint64 written = 0;
    for (int growth = 0; growth < 7; ++growth) {
        const qint64 room = text.size() - written;
        QChar *out = writer.room(room);
        for (qint64 i = 0; i < room; ++i)
            out[i] = QChar(ushort('a' + (written + i) % 26));
        writer.advance(out + room);
        written += room;
        if (growth > 0) {
            // What the growth took: the written text, moved or grown in
            // place, never copied into fresh pages, which would fault them
            // all in.
            bool ok = false;
            const quintptr begin = quintptr(text.constData());
            const quintptr end = begin + quintptr(text.size()) * 2;
            const QList<Mapping> mappings = mappingsIn(begin, end, &ok);
            QVERIFY2(ok, "cannot read /proc/self/smaps");
            QVERIFY2(
                mappings.size() == 1 && mappings.first().flags.contains("hg"),
                qPrintable(QStringLiteral("growth %1: %2").arg(growth).arg(described(mappings))));
            qInfo("growth %d: %lld MB in %s, %lld kB in huge pages", growth,
                  qlonglong(text.size() >> 19), qPrintable(described(mappings)),
                  qlonglong(mappings.first().anonHugeKiB));
        }
        // One character beyond the capacity grows the text.
        const long faultsBefore = minorFaults();
        writer.advance(writer.room(1));
        const long faults = minorFaults() - faultsBefore;
        const long pages = long(written * 2 / qint64(page));
        QVERIFY2(faults < pages / 8,
                 qPrintable(QStringLiteral("growth %1 took %2 faults for a text of %3 pages")
                                .arg(growth + 1)
                                .arg(faults)
                                .arg(pages)));
    }
    for (qint64 i = 0; i < written; i += 4093) {
        if (text.at(i).unicode() != ushort('a' + i % 26))
            QFAIL(qPrintable(QStringLiteral("character %1 changed in the growths").arg(i)));
    }
}

void tst_TextWriter::escapedStringGrowsTheTextByWhatItTakes()
{
    // A name of a few thousand characters, one of them to escape, where the
    // text has no room for the most its escapes could take: the text grows
    // by what it takes, an eighth more, not six times the name.
    const QString name = QLatin1Char('"') + QString(4000, QLatin1Char('x'));
    QString text;
    CapabilityPrivate::MapTextWriter writer(text);
    writer.start(10, 1, 0, 0);
    QChar *out = writer.room(10);
    for (int i = 0; i < 10; ++i)
        out[i] = QLatin1Char('.');
    out = writer.writeEscaped(out + 10, name, 0, 2);
    // Before the end, which gives spare room back.
    const qint64 capacity = text.capacity();
    *out++ = QLatin1Char('}');
    *out++ = QLatin1Char('}');
    writer.advance(out);
    writer.entryWritten();
    writer.finish();
    QCOMPARE(text, QString(10, QLatin1Char('.')) + QLatin1String("\\\"") +
                       QString(4000, QLatin1Char('x')) + QLatin1String("}}"));
    QVERIFY2(
        capacity <= text.size() + text.size() / 8 + 8,
        qPrintable(QStringLiteral("capacity %1 for %2 characters").arg(capacity).arg(text.size())));
}

QTEST_GUILESS_MAIN(tst_TextWriter)
#include "tst_textwriter.moc"
