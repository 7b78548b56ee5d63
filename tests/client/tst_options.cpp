// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// The command line, --timeout, the UTF-8 and U+FEFF rules for what reaches
// the registry, and which session bus is a login's.
#include "bus.h"
#include "clientoptions.h"
#include "dbustext.h"
#include "watchoutput.h"

#include <QtTest>

// Passes raw byte strings, as a program gets them from its command line, to the client's parsing
// and checking functions and compares the results. The command line comes first, then the pieces
// it relies on: the time limit and the checks on text bound for D-Bus. The last tests decide
// whether an address is the login's session bus and hold the help text to the output limit in the
// code. Arguments are written as one string and split by words(). The metatype declaration on this
// line serves the columns that hold such lists.
Q_DECLARE_METATYPE(QList<QByteArray>)

class OptionsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    // This test and helpNamesTheBound have no _data partner, so they run once, without rows.
    void requests();
    void timeout_data();
    void timeout();
    void utf8_data();
    void utf8();
    void carried_data();
    void carried();
    void loginBus_data();
    void loginBus();
    void helpNamesTheBound();
};

namespace {

// Splits at "|" and not at blanks, so that an argument can hold a blank: "get|my key" gives get
// and "my key".
QList<QByteArray> words(const char *line)
{
    QList<QByteArray> list;
    for (const QByteArray &word : QByteArray(line).split('|')) {
        // Empty pieces are left out, so "a||b" gives two words. An empty argument cannot be
        // written this way, and QList<QByteArray>() stands for no arguments.
        if (!word.isEmpty())
            list << word;
    }
    return list;
}

} // namespace

void OptionsTest::accepted_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<int>("bus");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("commandArguments");
    // With no options the client uses the session bus and waits 25000 ms; the other rows change
    // one or both.
    QTest::newRow("list") << words("list") << int(SessionBus) << 25000 << QByteArray("list")
                          << QList<QByteArray>();
    QTest::newRow("--system --timeout 0.3 get k")
        << words("--system|--timeout|0.3|get|k") << int(SystemBus) << 300 << QByteArray("get")
        << words("k");
    // The address holds an "=" of its own, and the argument {} reaches the command as it was
    // typed.
    QTest::newRow("--address=A set k {}")
        << words("--address=unix:path=/x|set|k|{}") << int(AddressedBus) << 25000
        << QByteArray("set") << words("k|{}");
    // After "--" a word with a dash is no longer an option, which is how a key such as -k can be
    // given. The next row shows that the command's name ends the options too.
    QTest::newRow("-- remove -k") << words("--|remove|-k") << int(SessionBus) << 25000
                                  << QByteArray("remove") << words("-k");
    // get takes one argument and has one, so --system is a key here and the bus stays the session
    // bus. A row of refused_data shows what happens when such a word makes one argument too many.
    QTest::newRow("an option after the command is its argument")
        << words("get|--system") << int(SessionBus) << 25000 << QByteArray("get")
        << words("--system");
}

void OptionsTest::accepted()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, bus);
    QFETCH(int, timeoutMs);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, commandArguments);
    const CommandLine line = parseCommandLine(arguments);
    QVERIFY2(line.outcome.ok(), qPrintable(line.outcome.error));
    QCOMPARE(int(line.request), int(CommandLine::Run));
    QCOMPARE(int(line.options.bus), bus);
    QCOMPARE(line.options.timeoutMs, timeoutMs);
    QCOMPARE(line.options.command, command);
    QCOMPARE(line.options.arguments, commandArguments);
}

// The message is compared in full here, unlike the timeout's, so these rows fix its punctuation
// and the closing "see --help" as well.
void OptionsTest::refused_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QList<QByteArray>()
                             << QStringLiteral("no command given; see --help");
    QTest::newRow("an unknown command")
        << words("frobnicate") << QStringLiteral("unknown command \"frobnicate\"; see --help");
    QTest::newRow("too many") << words("list|extra")
                              << QStringLiteral("list takes no arguments, not 1; see --help");
    QTest::newRow("too few") << words("set|k")
                             << QStringLiteral(
                                    "set takes 2 arguments (KEY JSON), not 1; see --help");
    // --timeout and its 5 count as two arguments. The suggested command moves both to the front,
    // the value still behind its option.
    QTest::newRow("an option after the command")
        << words("list|--timeout|5")
        << QStringLiteral("list takes no arguments, not 2; options come before the command: "
                          "capability-client --timeout 5 list; see --help");
    // The options found after the command join the one already before it, and 'my key' gets quotes
    // so that the line can be pasted into a shell. The count of 2 is "my key" and --timeout=1.
    QTest::newRow("options on both sides, an argument quoted")
        << words("--system|get|my key|--timeout=1")
        << QStringLiteral("get takes 1 argument (KEY), not 2; options come before the command: "
                          "capability-client --system --timeout=1 get 'my key'; see --help");
    QTest::newRow("an unknown option")
        << words("-x|list") << QStringLiteral("unknown option -x; see --help");
    // "--address=" is a single word and so survives words(), which drops empty pieces.
    QTest::newRow("an empty value") << words("--address=|list")
                                    << QStringLiteral("the option --address needs a bus address, "
                                                      "not an empty value; see --help");
    QTest::newRow("a value for a flag") << words("--system=yes|list")
                                        << QStringLiteral("the option --system takes no value; "
                                                          "see --help");
    QTest::newRow("two buses") << words("--system|--address=unix:path=/x|list")
                               << QStringLiteral("--system and --address name two different "
                                                 "buses; give one of them");
    // The offset counts bytes from 0: c, a and m are 0 to 2, so the bad byte is at 3. The key is
    // refused while the command line is parsed, before a bus is involved.
    QTest::newRow("a key that is not UTF-8")
        << words("get|cam\xff")
        << QStringLiteral("the key is not valid UTF-8 (byte 0xff at offset 3); it would reach the "
                          "registry changed");
    // EF BB BF is U+FEFF in UTF-8. The literal is split so that the c and a of "cam" are not read
    // as part of the last hex escape.
    QTest::newRow("a key that begins with U+FEFF")
        << words("set|\xEF\xBB\xBF"
                 "cam|{}")
        << QStringLiteral("the key begins with U+FEFF, which the registry would drop");
}

void OptionsTest::refused()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, error);
    const CommandLine line = parseCommandLine(arguments);
    // Whatever the mistake, the exit code is Usage, so the rows need no column for it.
    QCOMPARE(line.outcome.code, int(ClientExit::Usage));
    QCOMPARE(line.outcome.error, error);
}

void OptionsTest::requests()
{
    // Help is asked for, so the command list beside it is not run. The next line has no command at
    // all, which is no error either.
    QCOMPARE(int(parseCommandLine(words("--help|list")).request), int(CommandLine::Help));
    QCOMPARE(int(parseCommandLine(words("-h")).request), int(CommandLine::Help));
    QCOMPARE(int(parseCommandLine(words("--version")).request), int(CommandLine::Version));
    // After "--" the word --help is a command's name and not an option, so the request is Run.
    // Only the request is compared, not the outcome.
    QCOMPARE(int(parseCommandLine(words("--|--help")).request), int(CommandLine::Run));
}

void OptionsTest::timeout_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("milliseconds"); // -1: refused
    QTest::newRow("5") << QByteArray("5") << 5000;
    QTest::newRow("a fraction") << QByteArray("0.3") << 300;
    // 0.0001 s is 0.1 ms. It becomes 1 and not 0, because 0 would no longer mean a short wait.
    QTest::newRow("less than a millisecond") << QByteArray("0.0001") << 1;
    // 2147483 s is 2147483000 ms and fits in an int, whose largest value is 2147483647. One second
    // more gives 2147484000, which does not fit and is refused further down.
    QTest::newRow("the most") << QByteArray("2147483") << 2147483000;
    QTest::newRow("an exponent") << QByteArray("1e3") << 1000000;
    QTest::newRow("0, the default to Qt") << QByteArray("0") << -1;
    QTest::newRow("negative, for ever to Qt") << QByteArray("-1") << -1;
    QTest::newRow("beyond int") << QByteArray("2147484") << -1;
    // A comparison with nan is false, so a check that only asks whether a value is too small or
    // too large would let it pass.
    QTest::newRow("nan") << QByteArray("nan") << -1;
    QTest::newRow("inf") << QByteArray("inf") << -1;
    QTest::newRow("blanks around") << QByteArray(" 5") << -1;
    QTest::newRow("a word") << QByteArray("two") << -1;
}

void OptionsTest::timeout()
{
    QFETCH(QByteArray, value);
    QFETCH(int, milliseconds);
    // Starts at a value that no accepted row expects, so a parseTimeout that succeeds without
    // setting it fails the test.
    int got = -1;
    const Outcome outcome = parseTimeout(value, &got);
    if (milliseconds < 0) {
        QCOMPARE(outcome.code, int(ClientExit::Usage));
        // Only the start of the message is compared, which gives the range; the same check can
        // then serve all refused values.
        QVERIFY2(outcome.error.startsWith(QLatin1String("the option --timeout needs a number of "
                                                        "seconds above 0 and at most 2147483")),
                 qPrintable(outcome.error));
    } else {
        QVERIFY(outcome.ok());
        QCOMPARE(got, milliseconds);
    }
}

// invalidAt is where the bad sequence starts, not the byte at which it turns out to be bad, and -1
// stands for valid text.
void OptionsTest::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("invalidAt");
    QTest::newRow("ASCII") << QByteArray("camera") << -1;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xc3\xa4\xe2\x9c\x93\xf0\x9f\x98\x80") << -1;
    QTest::newRow("a stray byte") << QByteArray("cam\xff") << 3;
    // C0 AF would be "/" (0x2F) spread over two bytes. UTF-8 allows only the shortest form, so
    // this row and the next two are invalid although their bits can be decoded.
    QTest::newRow("overlong /") << QByteArray("\xc0\xaf") << 0;
    QTest::newRow("overlong in three bytes") << QByteArray("a\xe0\x80\xaf") << 1;
    QTest::newRow("overlong in four bytes") << QByteArray("\xf0\x80\x80\x80") << 0;
    // ED A0 80 would be U+D800, a surrogate, which has no place in UTF-8. F4 90 80 80 in the next
    // row would be U+110000, one past the last code point.
    QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << 0;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << 0;
    // E2 announces three bytes and two are there. The answer is 2, the offset of E2, and not 4,
    // where the text ends.
    QTest::newRow("cut short") << QByteArray("ab\xe2\x9c") << 2;
    QTest::newRow("a lead without its continuation") << QByteArray("\xc3(") << 0;
}

void OptionsTest::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, invalidAt);
    QCOMPARE(DBusText::invalidUtf8At(bytes), invalidAt);
    // The message and the offset must agree: there is a text just when there is a bad byte.
    QCOMPARE(DBusText::notUtf8(bytes, "the key").isEmpty(), invalidAt < 0);
}

void OptionsTest::carried_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("plain") << QStringLiteral("camera") << QString();
    // U+FEFF is refused only as the first character; further in it is kept, so it does no harm
    // there.
    QTest::newRow("U+FEFF further in") << QStringLiteral(u"cam\ufeff") << QString();
    // The two halves make U+1F600. A check that refused each surrogate by itself would wrongly
    // stop this text.
    QTest::newRow("a pair") << QString(QChar(0xd83d)) + QChar(0xde00) << QString();
    QTest::newRow("U+FEFF first") << QStringLiteral(u"\ufeffcam")
                                  << QStringLiteral("the name begins with U+FEFF, which the "
                                                    "registry would drop");
    QTest::newRow("U+0000") << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
                            << QStringLiteral("the name holds U+0000, which D-Bus cannot carry; "
                                              "it would be cut short there");
    QTest::newRow("a lone surrogate") << QStringLiteral("x") + QChar(0xdc00)
                                      << QStringLiteral("the name holds a lone surrogate, "
                                                        "\\udc00, which D-Bus cannot carry");
}

// Text and its UTF-8 held to one rule, U+FEFF included, which
// QString::fromUtf8() drops at the start.
void OptionsTest::carried()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    QCOMPARE(DBusText::notCarried(text, "the name"), why);
    // UTF-8 cannot hold a lone surrogate, and toUtf8() puts something else in its place, so the
    // bytes would no longer show the fault. The pair above has U+DE00 as its second half and is
    // still checked in both forms.
    if (!text.contains(QChar(0xdc00)))
        QCOMPARE(DBusText::notCarried(text.toUtf8(), "the name"), why);
}

void OptionsTest::loginBus_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("runtimeDir");
    QTest::addColumn<bool>("login");
    QTest::newRow("no address: libdbus finds the login's") << QByteArray() << QByteArray() << true;
    QTest::newRow("the runtime directory's bus")
        << QByteArray("unix:path=/run/user/0/bus") << QByteArray("/run/user/0") << true;
    // Without the variable the directory follows from the user id: loginBus() passes 0, which
    // makes it /run/user/0.
    QTest::newRow("without XDG_RUNTIME_DIR")
        << QByteArray("unix:path=/run/user/0/bus") << QByteArray() << true;
    // A guid names the server and does not change where the socket is, so it is allowed. The slash
    // at the end of the directory must not matter either.
    QTest::newRow("with a guid, the directory with a slash")
        << QByteArray("unix:path=/run/user/0/bus,guid=49ec19fb8fd8c282e70d61546b3844e3")
        << QByteArray("/run/user/0/") << true;
    // D-Bus addresses may write a byte as % and two hex digits. %2f is "/", so the path has to be
    // decoded before it is compared.
    QTest::newRow("escaped") << QByteArray("unix:path=%2frun%2fuser%2f0%2fbus")
                             << QByteArray("/run/user/0") << true;
    QTest::newRow("another user's")
        << QByteArray("unix:path=/run/user/1000/bus") << QByteArray("/run/user/0") << false;
    QTest::newRow("a bus a script started") << QByteArray("unix:path=/tmp/dbus-bQNGUnB5oc,guid=4")
                                            << QByteArray("/run/user/0") << false;
    QTest::newRow("abstract") << QByteArray("unix:abstract=/tmp/dbus-x,guid=4")
                              << QByteArray("/run/user/0") << false;
    // The client might end up on the second address, so a list is not the login's bus even if its
    // first entry is.
    QTest::newRow("a list of addresses") << QByteArray("unix:path=/run/user/0/bus;unix:path=/tmp/x")
                                         << QByteArray("/run/user/0") << false;
    QTest::newRow("another key") << QByteArray("unix:path=/run/user/0/bus,noncefile=/x")
                                 << QByteArray("/run/user/0") << false;
    QTest::newRow("tcp") << QByteArray("tcp:host=localhost,port=1") << QByteArray("/run/user/0")
                         << false;
}

void OptionsTest::loginBus()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, runtimeDir);
    QFETCH(bool, login);
    // The user id is fixed at 0, so the result does not depend on who runs the test.
    QCOMPARE(isLoginSessionBus(address, runtimeDir, 0), login);
}

void OptionsTest::helpNamesTheBound()
{
    const QByteArray help = usageText();
    // The shift by 20 turns bytes into MiB, so 1048576 gives 1. The help is wrapped text, and both
    // forms are accepted because the line may break between the number and its unit.
    QVERIFY(help.contains(QByteArray::number(WatchOutput::maxWaitingBytes >> 20) + "\n     MiB") ||
            help.contains(QByteArray::number(WatchOutput::maxWaitingBytes >> 20) + " MiB"));
}

QTEST_GUILESS_MAIN(OptionsTest)
#include "tst_options.moc"
