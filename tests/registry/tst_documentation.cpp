// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// --help and the man page state the limits, the exit codes and the error
// names that the code has: each is taken here from its one home.
#include "registrylimits.h"
#include "replycredit.h"
#include "signalbacklog.h"

#include "../../common/exitcodes.h"
#include "../../common/registrynames.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

// A number of bytes as the documents write it: "16 MiB", or the bytes.
QStringList byteForms(qint64 bytes)
{
    // The plain number is always among the forms, and a whole number of MiB adds a second one:
    // 16777216 gives "16777216" and "16 MiB", 65536 only "65536".
    QStringList forms;
    forms << QString::number(bytes);
    if (bytes % (1024 * 1024) == 0)
        forms << QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    return forms;
}

bool isWordCharacter(const QString &text, int at)
{
    // A position before the start or past the end counts as no word character, so mentions() can
    // ask about both neighbours of a hit at the very edge of the text.
    return at >= 0 && at < text.size() &&
           (text.at(at).isLetterOrNumber() || text.at(at) == QLatin1Char('_'));
}

// Whether @p text has one of @p forms as a whole word: "4 MiB" is not in
// "64 MiB".
bool mentions(const QString &text, const QStringList &forms)
{
    for (const QString &form : forms) {
        // A hit inside a longer number doesn't end the search, which goes on one character
        // further. In "64 MiB and 4 MiB" the form "4 MiB" is first found at 1, turned down because
        // of the 6 before it, and found again at 11.
        for (int at = text.indexOf(form); at >= 0; at = text.indexOf(form, at + 1)) {
            if (!isWordCharacter(text, at - 1) && !isWordCharacter(text, at + form.size()))
                return true;
        }
    }
    return false;
}

// The man page's section @p name, up to the next.
QString section(const QString &page, const QString &name)
{
    // The line breaks on both sides make the name the whole heading line, so a longer heading that
    // starts with the same word isn't taken for it. A section that isn't there gives an empty
    // string, on which the callers' checks fail.
    const int start = page.indexOf(QStringLiteral("\n.SH ") + name + QLatin1Char('\n'));
    if (start < 0)
        return QString();
    // Starting one character on skips this section's own heading. The last section has no heading
    // after it, and a length of -1 takes the rest of the page.
    const int end = page.indexOf(QStringLiteral("\n.SH "), start + 1);
    return page.mid(start, end < 0 ? -1 : end - start);
}

} // namespace

class DocumentationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void limits_data();
    void limits();
    void exitCodes_data();
    void exitCodes();
    void errorNames_data();
    void errorNames();

private:
    QString m_help;
    QString m_man;
};

void DocumentationTest::initTestCase()
{
    // A failed check here keeps the other tests from running, so they don't search an empty text
    // and blame the documents for it.
    QProcess registry;
    registry.start(QStringLiteral(REGISTRY_EXECUTABLE), QStringList() << QStringLiteral("--help"));
    QVERIFY2(registry.waitForFinished(30000), qPrintable(registry.errorString()));
    QCOMPARE(registry.exitCode(), 0);
    m_help = QString::fromUtf8(registry.readAllStandardOutput());
    QVERIFY2(m_help.contains(QLatin1String("--state-dir")), qPrintable(m_help));
    QFile man(QStringLiteral(REGISTRY_MAN_PAGE));
    QVERIFY2(man.open(QIODevice::ReadOnly), qPrintable(man.errorString()));
    // Roff's escaped hyphens read as plain ones.
    m_man = QString::fromUtf8(man.readAll()).replace(QLatin1String("\\-"), QLatin1String("-"));
}

// The numbers come from the constants themselves: after a change of a limit its row looks for the
// new value, and fails until the documents give it. inHelp marks the limits that --help has to
// state as well as the man page.
void DocumentationTest::limits_data()
{
    using namespace RegistryLimits;
    QTest::addColumn<QStringList>("forms");
    QTest::addColumn<bool>("inHelp");
    QTest::newRow("maxKeyBytes") << byteForms(maxKeyBytes) << true;
    QTest::newRow("maxNameBytes") << byteForms(maxNameBytes) << true;
    QTest::newRow("entryOverheadBytes") << byteForms(entryOverheadBytes) << true;
    QTest::newRow("maxStateBytes") << byteForms(maxStateBytes) << true;
    QTest::newRow("maxSavedStateFileBytes") << byteForms(maxSavedStateFileBytes) << true;
    QTest::newRow("maxQueuedReplyBytes") << byteForms(maxQueuedReplyBytes) << false;
    QTest::newRow("maxQueuedSmallReplyBytes") << byteForms(maxQueuedSmallReplyBytes) << false;
    QTest::newRow("maxQueuedSignalBytes") << byteForms(maxQueuedSignalBytes) << false;
    QTest::newRow("maxReadAheadBytes") << byteForms(maxReadAheadBytes) << false;
    QTest::newRow("maxCallerBatchBytes") << byteForms(maxCallerBatchBytes) << false;
    QTest::newRow("maxBatchBytes") << byteForms(maxBatchBytes) << false;
    QTest::newRow("maxLookupBytes") << byteForms(maxLookupBytes) << false;
    // A count has no form in bytes, so the row brings its own, with the word that follows the
    // number in the man page; a bare number could be met anywhere in the section.
    QTest::newRow("maxReadAheadUnixFds")
        << (QStringList() << QStringLiteral("%1 descriptors").arg(maxReadAheadUnixFds)) << false;
    QTest::newRow("creditBytes") << byteForms(ReplyCredit::creditBytes) << false;
    QTest::newRow("maxPingsPerUser")
        << (QStringList() << QStringLiteral("%1 for one user").arg(ReplyCredit::maxPingsPerUser))
        << false;
    QTest::newRow("maxUnconfirmedBigBytes")
        << byteForms(ReplyCredit::maxUnconfirmedBigBytes) << false;
    QTest::newRow("maxUnconfirmedBytes") << byteForms(ReplyCredit::maxUnconfirmedBytes) << false;
    QTest::newRow("signal burstBytes") << byteForms(SignalBacklog::burstBytes) << false;
    QTest::newRow("signal refillBytes") << byteForms(SignalBacklog::refillBytes) << false;
    // The constant is in milliseconds and the page speaks of seconds. The division drops a
    // remainder: 2500 would be looked for as "2 seconds".
    QTest::newRow("credentialsTimeoutMs")
        << (QStringList() << QStringLiteral("%1 seconds").arg(credentialsTimeoutMs / 1000))
        << false;
}

void DocumentationTest::limits()
{
    QFETCH(QStringList, forms);
    QFETCH(bool, inHelp);
    QVERIFY2(mentions(section(m_man, QStringLiteral("LIMITS")), forms),
             qPrintable(QStringLiteral("the man page's LIMITS give none of: ") +
                        forms.join(QStringLiteral(", "))));
    if (inHelp)
        QVERIFY2(mentions(m_help, forms), qPrintable(QStringLiteral("--help gives none of: ") +
                                                     forms.join(QStringLiteral(", "))));
}

void DocumentationTest::exitCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("meaning"); // as --help says it
    QTest::newRow("Ok") << int(RegistryExit::Ok) << QStringLiteral("stopped by SIGINT or SIGTERM");
    QTest::newRow("Internal") << int(RegistryExit::Internal) << QStringLiteral("internal error");
    QTest::newRow("Usage") << int(RegistryExit::Usage) << QStringLiteral("bad arguments");
    QTest::newRow("NoBus") << int(RegistryExit::NoBus) << QStringLiteral("no bus");
    QTest::newRow("NameTaken") << int(RegistryExit::NameTaken)
                               << QStringLiteral("the name is already owned");
    QTest::newRow("State") << int(RegistryExit::State) << QStringLiteral("the state");
}

void DocumentationTest::exitCodes()
{
    QFETCH(int, code);
    QFETCH(QString, meaning);
    // A meaning may run over a line break in the help. With each break turned into a space,
    // "internal" at the end of one line and "error" at the start of the next are found as one
    // phrase.
    const QString help = QString(m_help).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QVERIFY2(
        help.contains(QStringLiteral("%1 %2").arg(code).arg(meaning)),
        qPrintable(QStringLiteral("--help does not give %1 as \"%2\"").arg(code).arg(meaning)));
    // The code has to stand alone on its .B line under a .TP: the closing line break keeps 1 from
    // being found in 12.
    QVERIFY2(section(m_man, QStringLiteral("EXIT STATUS"))
                 .contains(QStringLiteral("\n.TP\n.B %1\n").arg(code)),
             qPrintable(QStringLiteral("the man page's EXIT STATUS lacks %1").arg(code)));
}

void DocumentationTest::errorNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("unknownKeyError") << QString::fromLatin1(RegistryNames::unknownKeyError);
    QTest::newRow("writeFailedError") << QString::fromLatin1(RegistryNames::writeFailedError);
    QTest::newRow("tooLargeError") << QString::fromLatin1(RegistryNames::tooLargeError);
    QTest::newRow("busyError") << QString::fromLatin1(RegistryNames::busyError);
    // This is a standard error name of D-Bus, so it is spelled out here and not taken from
    // RegistryNames.
    QTest::newRow("AccessDenied") << QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
}

void DocumentationTest::errorNames()
{
    QFETCH(QString, name);
    QVERIFY2(m_help.contains(name), qPrintable(QStringLiteral("--help lacks ") + name));
    // The name has to open a .B line in ERRORS; more text may follow it there, as the pattern has
    // no closing line break.
    QVERIFY2(section(m_man, QStringLiteral("ERRORS")).contains(QStringLiteral("\n.B ") + name),
             qPrintable(QStringLiteral("the man page's ERRORS lack ") + name));
}

QTEST_GUILESS_MAIN(DocumentationTest)
#include "tst_documentation.moc"
