// Texts longer than a QString can hold: the JSON functions raise
// std::bad_alloc, as Qt's own string growth does, and never write out of
// bounds. Each case takes about 1 GB and runs in a child process of its own.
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

// Runs in the child: 0 if the call raised std::bad_alloc and a call after it
// still gives the right text; another code for what went wrong instead.
int convertHugeText(HugeText where)
{
    const Capability camera = makeCapability("camera", 2);
    const QString expected = convertCapabilityToJson(QVariant::fromValue(camera));
    try {
        // 400,000,000 characters, each escaped as \u0001: the escaped text
        // is 2,400,000,000 characters long, beyond what a QString holds.
        const QString huge(400000000, QChar(1));
        QMap<QString, Capability> map;
        switch (where) {
        case HugeName:
            convertCapabilityToJson(QVariant::fromValue(makeCapability(huge, 1)));
            break;
        case HugeMapKey:
            map.insert(huge, camera);
            convertQStringCapabilitymapToJson(QVariant::fromValue(map));
            break;
        case HugeMapName:
            map.insert(QStringLiteral("k"), makeCapability(huge, 1));
            convertQStringCapabilitymapToJson(QVariant::fromValue(map));
            break;
        }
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

    // The text alone takes 800 MB. An out-of-bounds write would take the
    // process down, so the call runs in a child.
    const qint64 needed = qint64(1200) << 20;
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
