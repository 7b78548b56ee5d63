// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Texts whose escaped size does not fit an int. Under Qt 5 they are longer
// than a QString can hold: the JSON functions raise std::bad_alloc, as Qt's
// own string growth does, and never write out of bounds. A Qt 6 QString holds
// them, so there the text must come out whole, with every size counted in 64
// bits. Each case runs in a child process of its own.
#include <capability.h>

#include "makecapability.h"

#include <QFile>
#include <QTest>

#include <cstdio>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Bytes of memory available now, from /proc/meminfo; -1 if unknown.
qint64 availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

enum HugeText { HugeName, HugeMapKey, HugeMapName };

// 400,000,000 characters, each escaped as \u0001: the escaped text is
// 2,400,000,000 characters long, beyond INT_MAX.
const qint64 hugeSize = 400000000;

QString convert(HugeText where, const QString &text)
{
    const Capability camera = makeCapability("camera", 2);
    QMap<QString, Capability> map;
    switch (where) {
    case HugeName:
        return convertCapabilityToJson(QVariant::fromValue(makeCapability(text, 1)));
    case HugeMapKey:
        map.insert(text, camera);
        break;
    case HugeMapName:
        map.insert(QStringLiteral("k"), makeCapability(text, 1));
        break;
    }
    return convertQStringCapabilitymapToJson(QVariant::fromValue(map));
}

// The two builds are to behave differently here, not alike in other words: a
// Qt 5 QString cannot hold the text, so the call must raise; a Qt 6 one can,
// so the text must come out whole, checked with 64-bit sizes that Qt 5's
// QString does not have. No compat helper can hide that, so the branch stays.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// Bytes the child needs: the input, and the escaped text twice (the builder's
// and the map text) at two bytes a character.
const qint64 neededMemory = hugeSize * 2 + 2 * hugeSize * 6 * 2 + (qint64(512) << 20);

// Runs in the child: 0 if the text is the one that a single such character
// gives, with the escape repeated, sampled at its start, middle and end.
int convertHugeText(HugeText where)
{
    const QString small = convert(where, QString(1, QChar(1)));
    const QString escape = QStringLiteral("\\u0001");
    const qsizetype at = small.indexOf(escape);
    if (at < 0) {
        std::fputs("the small text holds no escape\n", stderr);
        return 4;
    }
    const QString huge = convert(where, QString(hugeSize, QChar(1)));
    const qsizetype tail = small.size() - at - escape.size();
    if (huge.size() != small.size() + (hugeSize - 1) * escape.size()) {
        std::fputs("the text has the wrong size\n", stderr);
        return 2;
    }
    if (huge.left(at) != small.left(at) || huge.right(tail) != small.right(tail) ||
        huge.mid(at, escape.size()) != escape ||
        huge.mid(at + hugeSize / 2 * escape.size(), escape.size()) != escape ||
        huge.mid(at + (hugeSize - 1) * escape.size(), escape.size()) != escape) {
        std::fputs("the text differs from the expected one\n", stderr);
        return 3;
    }
    return 0;
}

#else

// The text alone takes 800 MB.
const qint64 neededMemory = qint64(1200) << 20;

// Runs in the child: 0 if the call raised std::bad_alloc and a call after it
// still gives the right text; another code for what went wrong instead.
int convertHugeText(HugeText where)
{
    const Capability camera = makeCapability("camera", 2);
    const QString expected = convertCapabilityToJson(QVariant::fromValue(camera));
    try {
        convert(where, QString(int(hugeSize), QChar(1)));
        std::fputs("the call returned\n", stderr);
        return 2;
    } catch (const std::bad_alloc &) {
    }
    if (convertCapabilityToJson(QVariant::fromValue(camera)) != expected) {
        std::fputs("a call after the failure gives another text\n", stderr);
        return 3;
    }
    return 0;
}

#endif

} // namespace

Q_DECLARE_METATYPE(HugeText)

class tst_HugeText : public QObject
{
    Q_OBJECT

private slots:
    void textBeyondAQStringRaisesBadAlloc_data();
    void textBeyondAQStringRaisesBadAlloc();
};

void tst_HugeText::textBeyondAQStringRaisesBadAlloc_data()
{
    QTest::addColumn<HugeText>("where");

    QTest::newRow("capability-name") << HugeName;
    QTest::newRow("map-key") << HugeMapKey;
    QTest::newRow("map-entry-name") << HugeMapName;
}

void tst_HugeText::textBeyondAQStringRaisesBadAlloc()
{
    QFETCH(HugeText, where);

    // An out-of-bounds write would take the process down, so the call runs in
    // a child.
    const qint64 needed = neededMemory;
    const qint64 available = availableMemory();
    if (available < needed)
        QSKIP(qPrintable(QStringLiteral("needs %1 MiB of available memory; %2 MiB are available")
                             .arg(needed >> 20)
                             .arg(available < 0 ? QStringLiteral("an unknown number of")
                                                : QString::number(available >> 20))));
    std::fflush(nullptr);
    const pid_t child = fork();
    QVERIFY2(child >= 0, "fork failed");
    if (child == 0)
        _exit(convertHugeText(where));
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status))
        QFAIL(qPrintable(QStringLiteral("the child died of signal %1").arg(WTERMSIG(status))));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(tst_HugeText)
#include "tst_hugetext.moc"
