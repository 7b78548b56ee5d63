// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// What waits for watch's reader, through a real pipe: every line in order,
// the bound, and the end that each fault comes to.
#include "watchoutput.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

class WatchOutputTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void linesInOrder();
    void fellBehind();
    void writeFails();
    void closed();

private:
    std::shared_ptr<WatchOutput> start(qint64 limit);
    QByteArray readAll();
    bool waitForTheEnd();

    int m_pipe[2] = {-1, -1};
    QSemaphore m_ended;
    std::mutex m_mutex;
    QList<Outcome> m_ends;
};

void WatchOutputTest::initTestCase()
{
    // As the client does: a closed pipe is an error to report.
    std::signal(SIGPIPE, SIG_IGN);
}

void WatchOutputTest::init()
{
    QVERIFY2(::pipe2(m_pipe, O_CLOEXEC) == 0, "cannot make a pipe");
    m_ends.clear();
}

void WatchOutputTest::cleanup()
{
    for (int &fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::shared_ptr<WatchOutput> WatchOutputTest::start(qint64 limit)
{
    return WatchOutput::start(m_pipe[1], limit, [this](const Outcome &end) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ends.append(end);
        m_ended.release();
    });
}

// Up to the end of the pipe, once the write end is closed.
QByteArray WatchOutputTest::readAll()
{
    QByteArray all;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(m_pipe[0], buffer, sizeof buffer)) > 0)
        all.append(buffer, int(got));
    return all;
}

// A bound on the wait for the writer's thread, which ends at once.
bool WatchOutputTest::waitForTheEnd()
{
    return m_ended.tryAcquire(1, 30 * 1000);
}

void WatchOutputTest::linesInOrder()
{
    const std::shared_ptr<WatchOutput> output = start(WatchOutput::maxWaitingBytes);
    QByteArray expected;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray line = QByteArray::number(i) + '\n';
        output->append(line);
        expected += line;
    }
    QByteArray got;
    char buffer[65536];
    while (got.size() < expected.size()) {
        const ssize_t read = ::read(m_pipe[0], buffer, sizeof buffer);
        QVERIFY(read > 0);
        got.append(buffer, int(read));
    }
    QCOMPARE(got, expected);
    QVERIFY(output->accepting());
    output->close();
    std::lock_guard<std::mutex> lock(m_mutex);
    QVERIFY(m_ends.isEmpty());
}

// Lines beyond the bound are refused, those that wait are written, and only
// then does the output end, saying that changes were missed.
void WatchOutputTest::fellBehind()
{
    const QByteArray line = QByteArray(100 * 1024 - 1, 'x') + '\n';
    const std::shared_ptr<WatchOutput> output = start(3 * line.size());
    for (int i = 0; i < 3; ++i)
        output->append(line);
    QVERIFY(output->accepting());
    output->append(line);
    QVERIFY(!output->accepting());
    output->append("after\n");
    // A pipe holds 64 KiB: the writer waits for the reader with most of the
    // three lines still to write, and the end has not come.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QVERIFY(m_ends.isEmpty());
    }
    QByteArray got;
    char buffer[65536];
    while (got.size() < 3 * line.size()) {
        const ssize_t read = ::read(m_pipe[0], buffer, sizeof buffer);
        QVERIFY(read > 0);
        got.append(buffer, int(read));
    }
    QVERIFY(waitForTheEnd());
    QCOMPARE(got, line + line + line);
    std::lock_guard<std::mutex> lock(m_mutex);
    QCOMPARE(m_ends.size(), 1);
    QCOMPARE(m_ends.first().code, int(ClientExit::FellBehind));
    QVERIFY2(m_ends.first().error.startsWith(QLatin1String("watch fell behind: ")),
             qPrintable(m_ends.first().error));
    ::close(m_pipe[1]);
    m_pipe[1] = -1;
    QCOMPARE(readAll(), QByteArray());
}

void WatchOutputTest::writeFails()
{
    ::close(m_pipe[0]);
    m_pipe[0] = -1;
    const std::shared_ptr<WatchOutput> output = start(WatchOutput::maxWaitingBytes);
    output->append("line\n");
    QVERIFY(waitForTheEnd());
    std::lock_guard<std::mutex> lock(m_mutex);
    QCOMPARE(m_ends.size(), 1);
    QCOMPARE(m_ends.first().code, int(ClientExit::NoOutput));
    QCOMPARE(m_ends.first().error, QStringLiteral("cannot write the output: Broken pipe"));
    QVERIFY(!output->accepting());
}

// Once closed, nothing more is taken or written.
void WatchOutputTest::closed()
{
    const std::shared_ptr<WatchOutput> output = start(WatchOutput::maxWaitingBytes);
    output->close();
    output->append("line\n");
    QVERIFY(!output->accepting());
    ::close(m_pipe[1]);
    m_pipe[1] = -1;
    QCOMPARE(readAll(), QByteArray());
}

QTEST_GUILESS_MAIN(WatchOutputTest)
#include "tst_watchoutput.moc"
