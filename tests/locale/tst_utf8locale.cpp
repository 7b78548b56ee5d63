// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include <QProcess>
#include <QtTest>

// Each row is an environment of locale variables alone: nothing of the
// caller's locale reaches the children.
class Utf8LocaleTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void probe_data();
    void probe();
    void programs_data();
    void programs();
};

namespace {

QProcessEnvironment environmentOf(const QString &variables)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // A sanitizer build's options reach the children, and nothing else does.
    const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    for (const QString &name : caller.keys()) {
        if (name.endsWith(QLatin1String("SAN_OPTIONS")))
            environment.insert(name, caller.value(name));
    }
    const QStringList assignments = variables.split(QLatin1Char(' '));
    for (const QString &assignment : assignments) {
        if (assignment.isEmpty())
            continue;
        const int equals = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return environment;
}

struct Ran
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Ran runIn(const QString &variables, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environmentOf(variables));
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForFinished(30000))
        return ran;
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput().trimmed();
    ran.err = process.readAllStandardError();
    return ran;
}

} // namespace

void Utf8LocaleTest::probe_data()
{
    QTest::addColumn<QString>("variables");
    // The character type's locale and codeset, the collation's and the
    // messages' locale, as Qt has them once it started.
    QTest::addColumn<QString>("locales");
    QTest::newRow("no locale at all") << QString() << QStringLiteral("C.UTF-8 UTF-8 C C");
    QTest::newRow("LANG=C") << QStringLiteral("LANG=C") << QStringLiteral("C.UTF-8 UTF-8 C C");
    QTest::newRow("LC_ALL=C over a UTF-8 LANG")
        << QStringLiteral("LANG=C.UTF-8 LC_ALL=C") << QStringLiteral("C.UTF-8 UTF-8 C C");
    QTest::newRow("LC_ALL=POSIX, LC_COLLATE UTF-8")
        << QStringLiteral("LC_ALL=POSIX LC_COLLATE=C.UTF-8") << QStringLiteral("C.UTF-8 UTF-8 C C");
    QTest::newRow("LANG=POSIX, LC_COLLATE UTF-8") << QStringLiteral("LANG=POSIX LC_COLLATE=C.UTF-8")
                                                  << QStringLiteral("C.UTF-8 UTF-8 C.UTF-8 C");
    QTest::newRow("a locale that is not installed")
        << QStringLiteral("LANG=xx_YY.ISO-8859-1")
        << QStringLiteral("C.UTF-8 UTF-8 C.UTF-8 C.UTF-8");
    QTest::newRow("UTF-8 already: left alone")
        << QStringLiteral("LANG=C LC_CTYPE=C.utf8") << QStringLiteral("C.utf8 UTF-8 C C");
}

// The probe makes the switch as the programs do and then starts Qt: Qt has a
// UTF-8 character type, the other categories are what the environment asked
// for, and Qt said nothing about the locale.
void Utf8LocaleTest::probe()
{
    QFETCH(QString, variables);
    QFETCH(QString, locales);
    const Ran ran = runIn(variables, QStringLiteral(PROBE_EXECUTABLE), QStringList());
    QCOMPARE(ran.code, 0);
    QCOMPARE(QString::fromUtf8(ran.out), locales);
    QVERIFY2(ran.err.isEmpty(), ran.err.constData());
}

void Utf8LocaleTest::programs_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("variables");
    const QString registry = QStringLiteral(REGISTRY_EXECUTABLE);
    const QString client = QStringLiteral(CLIENT_EXECUTABLE);
    QTest::newRow("registry, no locale") << registry << QString();
    QTest::newRow("registry, LC_ALL=C") << registry << QStringLiteral("LC_ALL=C");
    QTest::newRow("client, no locale") << client << QString();
    QTest::newRow("client, LANG=POSIX") << client << QStringLiteral("LANG=POSIX");
}

// What a user of a minimal container, or a service's journal, sees at every
// start: the program's own output, and nothing of Qt's about the locale.
void Utf8LocaleTest::programs()
{
    QFETCH(QString, program);
    QFETCH(QString, variables);
    const Ran ran = runIn(variables, program, QStringList() << QStringLiteral("--version"));
    QCOMPARE(ran.code, 0);
    QVERIFY2(ran.out.startsWith("capability-"), ran.out.constData());
    QVERIFY2(ran.err.isEmpty(), ran.err.constData());
}

QTEST_GUILESS_MAIN(Utf8LocaleTest)
#include "tst_utf8locale.moc"
