// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "clientoptions.h"

#include "dbustext.h"
#include "terminaltext.h"

#include <QString>
#include <QStringList>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Turns the words after the program's name into a checked CommandLine, before any bus or library
// is touched. parseCommandLine takes options off the front until it meets "--" or a word without a
// leading dash, then checks the command, its argument count and its arguments' encoding. The first
// mistake ends the parse with a usage outcome, and a request for help or the version ends it too,
// so later words go unread. The options are complete only after a full parse, so a caller must
// look at request and outcome first.
const char usage[] =
    "Usage: capability-client [OPTIONS] [--] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to the capability registry, org.example.CapabilityRegistry at /registry,\n"
    "on the session bus, on the system bus or on the bus at ADDRESS. A bus that\n"
    "can start the registry on demand starts it for every command, watch included.\n"
    "\n"
    "Options (they come before the command; \"--\" ends them, so that a KEY may\n"
    "begin with \"-\"; a value may not be empty):\n"
    "  --address ADDRESS  talk on the bus at ADDRESS (also --address=ADDRESS)\n"
    "  --system           talk on the system bus\n"
    "  --timeout SECONDS  wait at most SECONDS for each reply (also\n"
    "                     --timeout=SECONDS; default 25; fractions allowed)\n"
    "  --version          print the version and exit\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Commands:\n"
    "  list            print every capability as one JSON map text\n"
    "  get KEY         print the capability registered under KEY as JSON\n"
    "  set KEY JSON    register the capability JSON under KEY, replacing any other;\n"
    "                  JSON is an object such as '{\"name\":\"camera\",\"state\":2}'\n"
    "                  with no other members, a name that is a string, and a\n"
    "                  state that is an integer from -2147483648 to 2147483647\n"
    "                  (a missing name is empty, a missing state is 0, which\n"
    "                  set then says on stderr), or the output of get, which\n"
    "                  set takes back unchanged\n"
    "  remove KEY      remove the capability registered under KEY\n"
    "  watch           print every change, in the order the registry sent them,\n"
    "                  as one line of JSON, until SIGINT or SIGTERM, until the bus\n"
    "                  goes away (exit code 7) or until watch falls behind its\n"
    "                  reader (exit code 13); a signal from any but the owner of\n"
    "                  the registry's name is no change:\n"
    "                  {\"key\":KEY, \"capability\":CAPABILITY} for a Set,\n"
    "                  {\"key\":KEY, \"removed\":true} for a Remove\n"
    "\n"
    "KEY and JSON must be valid UTF-8, whatever the locale.\n"
    "States: -1 unknown, 0 available, 1 unavailable, 2 temporarily unavailable.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the service refused the call (for example, it could not save its state,\n"
    "     the key or name is longer than the registry takes, or the caller may\n"
    "     not change the registry)\n"
    "  2  bad command line, an argument that is not valid UTF-8 and a set KEY\n"
    "     that begins with U+FEFF included\n"
    "  3  JSON that cannot be parsed\n"
    "  4  JSON that is valid but not an object\n"
    "  5  no capability under that KEY\n"
    "  6  the registry service is not running, and the bus cannot start it\n"
    "  7  no session bus (or no system bus, or none at ADDRESS), or watch lost\n"
    "     its bus\n"
    "  8  " CAPABILITY_LIBRARY_FILE " cannot be loaded\n"
    "  9  the output cannot be written: a full disk, or a closed pipe (SIGPIPE\n"
    "     is ignored, so that a reader that stops early gives this code)\n"
    " 10  no reply: the outcome is not known; a set or remove may have been\n"
    "     applied all the same (get shows it)\n"
    " 11  a JSON object that is not a capability as given: an unknown member or\n"
    "     one written twice, a name that is not a string, holds U+0000 or a lone\n"
    "     surrogate, or begins with U+FEFF, or a state that is not an integer\n"
    "     within that range\n"
    " 12  the registry is busy: nothing was changed; try again\n"
    " 13  watch fell behind: its output was read so slowly that more than\n"
    "     128 MiB of changes waited to be written; it printed those and stopped,\n"
    "     and the changes after them were missed\n";

// A command and the arguments it takes, as --help names them.
struct Command
{
    const char *name;
    // An exact count, not a minimum: parseCommandLine relies on it before it reads arguments by
    // index.
    int arguments;
    // Starts with a space, because the message appends it straight after "argument", as in "get
    // takes 1 argument (KEY), not 2".
    const char *shown;
};
// A name added here also needs a branch in runCommand, where whatever matches no earlier branch
// runs as watch.
const Command commands[] = {
    {"list", 0, ""},         {"get", 1, " (KEY)"}, {"set", 2, " (KEY JSON)"},
    {"remove", 1, " (KEY)"}, {"watch", 0, ""},
};

// The options that take a value, and what it must be. An empty value is a
// mistake, never a request for the default: "--address=$ADDR" with ADDR
// unset must not reach the session bus.
struct ValueOption
{
    const char *name;
    // Completes the sentence "the option --address needs ..., not an empty value".
    const char *needs;
};
// The 2147483 here is INT_MAX / 1000, the limit that parseTimeout works out for its own message;
// the two must agree.
const ValueOption valueOptions[] = {
    {"--address", "a bus address"},
    {"--timeout", "a number of seconds above 0 and at most 2147483"},
};
const char *const flags[] = {"-h", "--help", "--version", "--system"};

// The pointer leads into the static table, so it stays valid; null means that NAME takes no value,
// which callers use as the test. NAME must already be cut at its "=".
const ValueOption *valueOption(const QByteArray &name)
{
    for (const ValueOption &candidate : valueOptions) {
        if (name == candidate.name)
            return &candidate;
    }
    return nullptr;
}

bool isFlag(const QByteArray &name)
{
    for (const char *candidate : flags) {
        if (name == candidate)
            return true;
    }
    return false;
}

// ARGUMENT as a shell would take it back: in single quotes unless it is
// plain.
QString shellWord(const QByteArray &argument)
{
    static const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                "_./:=@%+,-";
    // An empty argument counts as not plain, so it comes out as '' instead of vanishing from the
    // line.
    bool isPlain = !argument.isEmpty();
    for (const char c : argument)
        isPlain = isPlain && std::strchr(plain, c) != nullptr;
    if (isPlain)
        return QString::fromUtf8(argument);
    QString quoted = QString::fromUtf8(argument);
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Given options that stand after COMMAND among its ARGUMENTS, the command
// line with them before it, where they belong; empty when there are none.
QString withOptionsFirst(const QList<QByteArray> &before, const QByteArray &command,
                         const QList<QByteArray> &arguments)
{
    // The options already read come first and the misplaced ones follow in the order given, so
    // "--timeout 5 get KEY --system" is shown as "capability-client --timeout 5 --system get KEY".
    QList<QByteArray> options = before;
    QList<QByteArray> rest;
    bool moved = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        const int equals = argument.indexOf('=');
        const QByteArray name = equals < 0 ? argument : argument.left(equals);
        if (isFlag(name) || valueOption(name)) {
            moved = true;
            options << argument;
            // "--timeout 5" moves as two words and "--timeout=5" as one. A value option that is
            // the last word moves alone, as there is nothing after it to take.
            if (valueOption(name) && equals < 0 && i + 1 < arguments.size())
                options << arguments.at(++i);
        } else {
            rest << argument;
        }
    }
    // Without a misplaced option there is nothing to suggest, and the empty text makes the caller
    // leave the hint out.
    if (!moved)
        return QString();
    QStringList words;
    words << QStringLiteral("capability-client");
    for (const QByteArray &option : options)
        words << shellWord(option);
    words << QString::fromUtf8(command);
    for (const QByteArray &argument : rest)
        words << shellWord(argument);
    return words.join(QLatin1Char(' '));
}

Outcome usageError(const QString &message)
{
    return Outcome::failure(ClientExit::Usage, message);
}

CommandLine refused(const QString &message)
{
    // The request stays Run, so only the outcome tells this apart from a command line that may be
    // carried out.
    CommandLine line;
    line.outcome = usageError(message);
    return line;
}

} // namespace

// Seconds, as a person writes them; 0 would mean "the default" to Qt D-Bus
// and a negative number "for ever", so both are mistakes here.
Outcome parseTimeout(const QByteArray &value, int *milliseconds)
{
    bool ok = false;
    // Space around the number is refused by comparing with the trimmed text; ok then stays false,
    // which the next test catches.
    const double seconds = value.trimmed() == value ? value.toDouble(&ok) : 0.0;
    // The finite test is needed because text such as "inf" or "nan" can convert to a double. The
    // upper bound keeps the conversion to int below in range: 2147484 seconds would be 2147484000
    // ms, above 2147483647. On failure MILLISECONDS is left alone.
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds * 1000 > INT_MAX)
        return usageError(QStringLiteral("the option --timeout needs a number of seconds above 0 "
                                         "and at most %1, not \"%2\"; see --help")
                              .arg(INT_MAX / 1000)
                              .arg(shortened(QString::fromUtf8(value), 40)));
    *milliseconds = qMax(1, int(std::ceil(seconds * 1000)));
    // Rounding up means that a tiny wait never becomes 0: 0.0001 seconds is 0.1 ms and is stored
    // as 1, and 1.0005 seconds is stored as 1001.
    return Outcome();
}

QByteArray usageText()
{
    return QByteArray(usage);
}

// ARGS is a copy that is eaten from the front, so that what remains at the end is just the
// command's own arguments.
CommandLine parseCommandLine(QList<QByteArray> args)
{
    CommandLine line;
    ClientOptions &options = line.options;
    QList<QByteArray> given;
    bool addressGiven = false;
    bool system = false;
    while (!args.isEmpty() && args.first().startsWith('-')) {
        const QByteArray option = args.takeFirst();
        // The "--" is dropped before it can be recorded in given, and the next word is the command
        // even if it begins with a dash.
        if (option == "--")
            break;
        given << option;
        // Only the first "=" splits, so "--address=unix:path=/tmp/bus" gives the name --address
        // and the value unix:path=/tmp/bus.
        const int equals = option.indexOf('=');
        const QByteArray name = equals < 0 ? option : option.left(equals);
        const QString shownName = shortened(QString::fromUtf8(name), 40);
        const ValueOption *withValue = valueOption(name);
        if (!withValue) {
            if (!isFlag(name))
                return refused(QStringLiteral("unknown option %1; see --help")
                                   .arg(shortened(QString::fromUtf8(option), 40)));
            // Tested before the flags are acted on, so "--help=x" is a mistake and not a request
            // for help.
            if (equals >= 0)
                return refused(
                    QStringLiteral("the option %1 takes no value; see --help").arg(shownName));
            if (name == "-h" || name == "--help") {
                // Words before this one have been checked and words after it are not: "--timeout 0
                // --help" is refused, while "--help --timeout 0" prints the help.
                line.request = CommandLine::Help;
                return line;
            }
            if (name == "--version") {
                line.request = CommandLine::Version;
                return line;
            }
            // With help and version returned above, --system is the one flag left; another entry
            // in flags would need its own branch before this line.
            system = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE".
        if (equals < 0 && args.isEmpty())
            return refused(
                QStringLiteral("the option %1 needs a value; see --help").arg(shownName));
        // The following word is the value whatever it looks like, so "--address --system" makes
        // --system the address.
        const QByteArray value = equals < 0 ? args.takeFirst() : option.mid(equals + 1);
        if (equals < 0)
            given << value;
        if (value.isEmpty())
            return refused(QStringLiteral("the option %1 needs %2, not an empty value; see --help")
                               .arg(shownName, QLatin1String(withValue->needs)));
        // A repeated option overwrites the earlier value, so the last one counts. The else branch
        // stands for --timeout alone, so a third entry in valueOptions would need a branch of its
        // own.
        if (name == "--address") {
            options.address = value;
            addressGiven = true;
        } else {
            const Outcome parsed = parseTimeout(value, &options.timeoutMs);
            if (!parsed.ok()) {
                line.outcome = parsed;
                return line;
            }
        }
    }
    // Waits until all options are read, so that the conflict is found in either order.
    if (system && addressGiven)
        return refused(QStringLiteral("--system and --address name two different buses; give "
                                      "one of them"));
    if (args.isEmpty())
        return refused(QStringLiteral("no command given; see --help"));
    const QByteArray command = args.takeFirst();
    const Command *known = nullptr;
    for (const Command &candidate : commands) {
        if (command == candidate.name)
            known = &candidate;
    }
    if (!known)
        return refused(QStringLiteral("unknown command \"%1\"; see --help")
                           .arg(shortened(QString::fromUtf8(command), 40)));
    if (args.size() != known->arguments) {
        const QString takes = known->arguments == 0 ? QStringLiteral("no arguments")
                                                    : QStringLiteral("%1 argument%2%3")
                                                          .arg(known->arguments)
                                                          .arg(known->arguments == 1 ? "" : "s")
                                                          .arg(QLatin1String(known->shown));
        // The hint is worked out only when the count is wrong; with the right count, a word that
        // looks like an option is taken as an argument.
        const QString fixed = withOptionsFirst(given, command, args);
        return refused(
            QStringLiteral("%1 takes %2, not %3%4; see --help")
                .arg(QString::fromUtf8(command), takes)
                .arg(args.size())
                .arg(fixed.isEmpty()
                         ? QString()
                         : QStringLiteral("; options come before the command: %1").arg(fixed)));
    }
    // Holds the first objection found; each later check runs only while it is empty. UTF-8 is
    // checked first because notCarried decodes the bytes.
    QString why;
    if (known->arguments >= 1)
        why = DBusText::notUtf8(args.at(0), "the key");
    if (why.isEmpty() && known->arguments >= 2)
        why = DBusText::notUtf8(args.at(1), "the JSON");
    if (why.isEmpty() && command == "set")
        why = DBusText::notCarried(args.at(0), "the key");
    if (!why.isEmpty())
        return refused(why);
    // Both kinds together were refused above, so the order of the two tests decides nothing.
    options.bus = system ? SystemBus : addressGiven ? AddressedBus : SessionBus;
    options.command = command;
    options.arguments = args;
    return line;
}
