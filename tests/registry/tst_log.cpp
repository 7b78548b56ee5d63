// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "log.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

class LogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escaped_data();
    void escaped();
    void lines_data();
    void lines();
    void journalAtTheStart();
};

namespace {

// What the Log functions write to stderr, with JOURNAL_STREAM as @p stream
// says: "match" for stderr's own device and inode, or the value itself.
QByteArray logged(void (*function)(const QString &), const QString &text, const QString &stream)
{
    QTemporaryFile file;
    // The text returned here equals none of the expected lines, so the row fails and shows the
    // reason.
    if (!file.open())
        return "cannot open a temporary file";
    struct stat status;
    ::fstat(file.handle(), &status);
    // JOURNAL_STREAM holds the device and the inode of the stream in decimal, with a colon between
    // them. A process compares them with its own stderr to learn whether that goes to the journal.
    const QByteArray value = stream == QLatin1String("match")
                                 ? QByteArray::number(qulonglong(status.st_dev)) + ':' +
                                       QByteArray::number(qulonglong(status.st_ino))
                                 : stream.toLocal8Bit();
    // A null string means that the variable isn't set at all, which is not the same as set but
    // empty.
    if (stream.isNull())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", value);
    std::fflush(stderr);
    // The old descriptor is kept and put back before the return, or whatever the test prints to
    // stderr later would land in the file.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    function(text);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qunsetenv("JOURNAL_STREAM");
    // Both descriptors share one file offset, which the writing has moved to the end; without
    // going back, readAll() would find nothing.
    file.seek(0);
    return file.readAll();
}

} // namespace

void LogTest::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("camera 2") << QStringLiteral("camera 2");
    QTest::newRow("printable non-ASCII") << QString::fromUtf8("cam\xc3\xa9ra \xe2\x82\xac")
                                         << QString::fromUtf8("cam\xc3\xa9ra \xe2\x82\xac");
    // This character takes two UTF-16 units. As a valid pair they stay as they are, while the lone
    // half in the last row is escaped.
    QTest::newRow("a pair") << QString::fromUcs4(U"\U0001d11e") << QString::fromUcs4(U"\U0001d11e");
    // The line break comes out as a backslash and an n, so a text can't begin a line that looks
    // like the registry's own.
    QTest::newRow("a fake line of the log") << QStringLiteral("k\ncapability-registry: serving")
                                            << QStringLiteral("k\\ncapability-registry: serving");
    QTest::newRow("a terminal escape")
        << QStringLiteral("\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
    QTest::newRow("quote and backslash")
        << QStringLiteral("a\"b\\c") << QStringLiteral("a\\\"b\\\\c");
    QTest::newRow("C1 control") << QString(QChar(0x9b)) << QStringLiteral("\\x9b");
    // Unlike the line break, a carriage return gets the form with two hex digits.
    QTest::newRow("DEL and carriage return")
        << QStringLiteral("\x7f\r") << QStringLiteral("\\x7f\\x0d");
    QTest::newRow("bidi override") << QString(QChar(0x202e)) << QStringLiteral("\\u202e");
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << QStringLiteral("\\ud800");
}

void LogTest::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Log::escaped(text), shown);
}

void LogTest::lines_data()
{
    typedef void (*Function)(const QString &);
    // A test column needs a type that Qt's meta-type system knows, so the function pointer travels
    // as an integer and lines() casts it back.
    QTest::addColumn<quintptr>("function");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QByteArray>("line");
    // The digit in angle brackets is the syslog priority, from 3 for an error to 6 for info. The
    // journal's form leaves out the program's name and the word "warning", which the priority
    // makes needless.
    const struct
    {
        const char *name;
        Function function;
        const char *terminal;
        const char *journal;
    } levels[] = {
        {"error", Log::error, "capability-registry: it failed\n", "<3>it failed\n"},
        {"warning", Log::warning, "capability-registry: warning: it failed\n", "<4>it failed\n"},
        {"notice", Log::notice, "capability-registry: it failed\n", "<5>it failed\n"},
        {"info", Log::info, "capability-registry: it failed\n", "<6>it failed\n"},
    };
    // Four levels with four values of the variable make 16 rows; the journal's form is expected
    // only where the variable matches stderr.
    for (const auto &level : levels) {
        const quintptr function = quintptr(level.function);
        QTest::addRow("%s, no JOURNAL_STREAM", level.name)
            << function << QString() << QByteArray(level.terminal);
        QTest::addRow("%s, the journal", level.name)
            << function << QStringLiteral("match") << QByteArray(level.journal);
        // Inherited by a process whose stderr went elsewhere since.
        QTest::addRow("%s, another stream", level.name)
            << function << QStringLiteral("1:1") << QByteArray(level.terminal);
        QTest::addRow("%s, JOURNAL_STREAM not DEV:INODE", level.name)
            << function << QStringLiteral("journal") << QByteArray(level.terminal);
    }
}

void LogTest::lines()
{
    QFETCH(quintptr, function);
    QFETCH(QString, stream);
    QFETCH(QByteArray, line);
    QCOMPARE(logged(reinterpret_cast<void (*)(const QString &)>(function),
                    QStringLiteral("it failed"), stream),
             line);
}

// The registry itself, refusing its state directory, into the journal's stream.
void LogTest::journalAtTheStart()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString stateDir = work.path() + QStringLiteral("/state");
    QVERIFY(QDir().mkdir(stateDir));
    // These are Qt's hexadecimal flags, not octal mode bits: 0x7777 lets owner, user, group and
    // others read, write and enter the directory.
    QVERIFY(QFile::setPermissions(stateDir, QFileDevice::Permissions(0x7777)));
    const QString errFile = work.path() + QStringLiteral("/stderr");
    // The file has to be there before the registry starts, as its device and inode go into the
    // child's environment.
    QFile(errFile).open(QIODevice::WriteOnly);
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(errFile).constData(), &status), 0);
    QProcess registry;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Whatever locale the caller has: the first line is the registry's own.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(
        QStringLiteral("JOURNAL_STREAM"),
        QStringLiteral("%1:%2").arg(qulonglong(status.st_dev)).arg(qulonglong(status.st_ino)));
    registry.setProcessEnvironment(environment);
    // Append opens the file made above, so the child's stderr has the very inode that
    // JOURNAL_STREAM names.
    registry.setStandardErrorFile(errFile, QIODevice::Append);
    registry.start(QStringLiteral(REGISTRY_EXECUTABLE),
                   QStringList() << QStringLiteral("--state-dir") << stateDir);
    QVERIFY(registry.waitForFinished(30000));
    QCOMPARE(registry.exitCode(), 5);
    QFile err(errFile);
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray text = err.readAll();
    QVERIFY2(text.startsWith("<3>the state directory "), text.constData());
    // The first line alone isn't enough: the terminal's prefix may not stand anywhere in the
    // output.
    QVERIFY2(!text.contains("capability-registry:"), text.constData());
}

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
