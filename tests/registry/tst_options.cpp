// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "registryoptions.h"

#include "../../common/exitcodes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>

// Checks the command line through parseRegistryOptions(). Each refusal is also put to the built
// program, to show that the parser's answer becomes the exit code and the message, with nothing
// created on disk.
class OptionsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usageErrors_data();
    void usageErrors();
    void writersGroup_data();
    void writersGroup();
};

void OptionsTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A part of the message, looked for both in the parser's text and in the program's stderr.
    QTest::addColumn<QString>("error");
    QTest::newRow("--address=") << (QStringList() << QStringLiteral("--address="))
                                << QStringLiteral("--address needs a bus address");
    // An empty value given as a separate argument must be refused just as one after the equals
    // sign is.
    QTest::newRow("--address ''") << (QStringList() << QStringLiteral("--address") << QString())
                                  << QStringLiteral("--address needs a bus address");
    QTest::newRow("--state-dir=") << (QStringList() << QStringLiteral("--state-dir="))
                                  << QStringLiteral("--state-dir needs a directory");
    QTest::newRow("--writers-group=") << (QStringList() << QStringLiteral("--writers-group="))
                                      << QStringLiteral("--writers-group needs a group name");
    QTest::newRow("--address without a value")
        << (QStringList() << QStringLiteral("--address")) << QStringLiteral("Missing value after");
    QTest::newRow("two buses") << (QStringList() << QStringLiteral("--system")
                                                 << QStringLiteral("--address=unix:path=/x"))
                               << QStringLiteral("--system and --address name two buses");
    QTest::newRow("no such group")
        << (QStringList() << QStringLiteral("--writers-group=no-such-group-here"))
        << QStringLiteral("--writers-group: there is no group \"no-such-group-here\"");
    // A number is taken as a gid only when written in plain digits. Common conversions accept a
    // sign, which would turn this into gid 5.
    QTest::newRow("a gid with a sign") << (QStringList() << QStringLiteral("--writers-group=+5"))
                                       << QStringLiteral("there is no group \"+5\"");
    // This is 2^32, one more than 32 bits hold. Cut to 32 bits it would become 0, the group of
    // root.
    QTest::newRow("a gid too large")
        << (QStringList() << QStringLiteral("--writers-group=4294967296"))
        << QStringLiteral("there is no group \"4294967296\"");
    // This fits in 32 bits, but as (gid_t) -1 it tells chown() to leave the group unchanged, so it
    // cannot name a group.
    QTest::newRow("(gid_t) -1") << (QStringList() << QStringLiteral("--writers-group=4294967295"))
                                << QStringLiteral("there is no group \"4294967295\"");
}

// Refused before anything is touched: the state directory is not created.
void OptionsTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // The first element is the program's name, as in the list of arguments that Qt gives an
    // application.
    const RegistryOptions options =
        parseRegistryOptions(QStringList() << QStringLiteral("capability-registry") << arguments);
    QCOMPARE(int(options.action), int(RegistryOptions::UsageError));
    QVERIFY2(options.text.contains(error), qPrintable(options.text));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Only the path is made up here; the directory itself does not exist yet, which gives the last
    // check its meaning.
    const QString stateDir = work.path() + QStringLiteral("/state");
    QProcess registry;
    // The last value of an option counts: --state-dir= below wins.
    registry.start(QStringLiteral(REGISTRY_EXECUTABLE),
                   QStringList() << QStringLiteral("--state-dir") << stateDir << arguments);
    QVERIFY(registry.waitForFinished(30000));
    // The usage code, and not the one for state or bus trouble, shows that the arguments were what
    // stopped it.
    QCOMPARE(registry.exitCode(), int(RegistryExit::Usage));
    const QString err = QString::fromLocal8Bit(registry.readAllStandardError());
    QVERIFY2(err.contains(error), qPrintable(err));
    // For most rows the path given is valid, so a registry that prepared its state before checking
    // the other options would leave the directory behind.
    QVERIFY2(!QFileInfo::exists(stateDir), "a refused command line created the state directory");
}

void OptionsTest::writersGroup_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<QString>("name");
    // The name of gid 0 is looked up because it differs between systems. The result points to
    // storage that later calls may overwrite, so the name is copied below at once.
    const group *root = ::getgrgid(0);
    QVERIFY(root);
    const QString rootName = QString::fromLocal8Bit(root->gr_name);
    QTest::newRow("a name") << rootName << 0u << rootName;
    // A number that belongs to a group is shown by that group's name: "0" must come back as
    // rootName, not as "0".
    QTest::newRow("a listed gid") << QStringLiteral("0") << 0u << rootName;
    // chgrp takes a gid that no group lists, too.
    QTest::newRow("an unlisted gid")
        << QStringLiteral("4242999") << 4242999u << QStringLiteral("4242999");
}

void OptionsTest::writersGroup()
{
    QFETCH(QString, value);
    QFETCH(uint, gid);
    QFETCH(QString, name);
    // The last row expects the number itself as the name, which holds only while no group has it.
    // A machine that lists it gets this message rather than a puzzling mismatch.
    QVERIFY2(!::getgrgid(4242999), "the test's unlisted gid is listed on this machine");
    const RegistryOptions options =
        parseRegistryOptions(QStringList() << QStringLiteral("capability-registry")
                                           << QStringLiteral("--writers-group") << value);
    QVERIFY2(options.action == RegistryOptions::Serve, qPrintable(options.text));
    // A flag of its own is needed because gid 0 is a valid choice and so cannot mean that no group
    // was given.
    QVERIFY(options.hasWritersGroup);
    QCOMPARE(uint(options.writersGroup), gid);
    QCOMPARE(options.writersGroupName, name);
}

QTEST_GUILESS_MAIN(OptionsTest)
#include "tst_options.moc"
