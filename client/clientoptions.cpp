// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "clientoptions.h"

#include "../common/exitcodes.h"
#include "capabilityinput.h"
#include "output.h"
#include "terminaltext.h"

#include <QString>

#include <climits>
#include <cmath>

namespace {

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
    "                  (a missing name is empty, a missing state is 0), or the\n"
    "                  output of get, which set takes back unchanged\n"
    "  remove KEY      remove the capability registered under KEY\n"
    "  watch           print every change as one line of JSON until SIGINT or\n"
    "                  SIGTERM, or until the bus goes away (exit code 7):\n"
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
    " 12  the registry is busy: nothing was changed; try again\n";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Qt's own decoding would turn each bad byte into U+FFFD without a word,
// and two different keys into one. Returns the offset of the first bad
// byte, or -1.
int invalidUtf8At(const QByteArray &bytes)
{
    const int size = bytes.size();
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < size;) {
        const unsigned char lead = data[i];
        int length = 1;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = data[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

int checkUtf8(const QByteArray &argument, const char *what)
{
    const int at = invalidUtf8At(argument);
    if (at < 0)
        return ClientExit::Ok;
    return fail(ClientExit::Usage,
                QStringLiteral("%1 is not valid UTF-8 (byte 0x%2 at offset %3); it would reach "
                               "the registry changed")
                    .arg(QLatin1String(what))
                    .arg(uint(static_cast<unsigned char>(argument.at(at))), 2, 16, QLatin1Char('0'))
                    .arg(at));
}

// Seconds, as a person writes them; 0 would mean "the default" to Qt D-Bus
// and a negative number "for ever", so both are mistakes here.
int parseTimeout(const QByteArray &value, int *milliseconds)
{
    bool ok = false;
    const double seconds = value.trimmed() == value ? value.toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds * 1000 > INT_MAX)
        return fail(ClientExit::Usage,
                    QStringLiteral("the option --timeout needs a number of seconds "
                                   "above 0 and at most %1, not \"%2\"; see --help")
                        .arg(INT_MAX / 1000)
                        .arg(shortened(QString::fromUtf8(value), 40)));
    *milliseconds = qMax(1, int(std::ceil(seconds * 1000)));
    return ClientExit::Ok;
}

} // namespace

int parseCommandLine(QList<QByteArray> args, ClientOptions *options)
{
    // The options that take a value, and what it must be. An empty value is
    // a mistake, never a request for the default: "--address=$ADDR" with
    // ADDR unset must not reach the session bus.
    struct ValueOption
    {
        const char *name;
        const char *needs;
    };
    static const ValueOption valueOptions[] = {
        {"--address", "a bus address"},
        {"--timeout", "a number of seconds above 0 and at most 2147483"},
    };
    static const char *const flags[] = {"-h", "--help", "--version", "--system"};
    bool addressGiven = false;
    bool system = false;
    while (!args.isEmpty() && args.first().startsWith('-')) {
        const QByteArray option = args.takeFirst();
        if (option == "--")
            break;
        const int equals = option.indexOf('=');
        const QByteArray name = equals < 0 ? option : option.left(equals);
        const QString shownName = shortened(QString::fromUtf8(name), 40);
        const ValueOption *valueOption = nullptr;
        for (const ValueOption &candidate : valueOptions) {
            if (name == candidate.name)
                valueOption = &candidate;
        }
        if (!valueOption) {
            bool flag = false;
            for (const char *candidate : flags)
                flag = flag || name == candidate;
            if (!flag)
                return fail(ClientExit::Usage, QStringLiteral("unknown option %1; see --help")
                                                   .arg(shortened(QString::fromUtf8(option), 40)));
            if (equals >= 0)
                return fail(
                    ClientExit::Usage,
                    QStringLiteral("the option %1 takes no value; see --help").arg(shownName));
            if (name == "-h" || name == "--help")
                return writeOutput(usage);
            if (name == "--version")
                return writeOutput("capability-client " CAPABILITY_PROGRAM_VERSION "\n");
            system = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE".
        if (equals < 0 && args.isEmpty())
            return fail(ClientExit::Usage,
                        QStringLiteral("the option %1 needs a value; see --help").arg(shownName));
        const QByteArray value = equals < 0 ? args.takeFirst() : option.mid(equals + 1);
        if (value.isEmpty())
            return fail(ClientExit::Usage,
                        QStringLiteral("the option %1 needs %2, not an empty value; see --help")
                            .arg(shownName, QLatin1String(valueOption->needs)));
        if (name == "--address") {
            options->address = value;
            addressGiven = true;
        } else {
            const int parsed = parseTimeout(value, &options->timeoutMs);
            if (parsed != ClientExit::Ok)
                return parsed;
        }
    }
    if (system && addressGiven)
        return fail(ClientExit::Usage,
                    QStringLiteral("--system and --address name two different buses; "
                                   "give one of them"));
    const bool commandGiven = !args.isEmpty();
    const QByteArray command = commandGiven ? args.takeFirst() : QByteArray();
    const int wanted = command == "list" || command == "watch"   ? 0
                       : command == "get" || command == "remove" ? 1
                       : command == "set"                        ? 2
                                                                 : -1;
    if (wanted < 0)
        return fail(ClientExit::Usage, !commandGiven
                                           ? QStringLiteral("no command given; see --help")
                                           : QStringLiteral("unknown command \"%1\"; see --help")
                                                 .arg(shortened(QString::fromUtf8(command), 40)));
    if (args.size() != wanted)
        return fail(ClientExit::Usage, QStringLiteral("%1 takes %2 argument(s); see --help")
                                           .arg(QString::fromUtf8(command))
                                           .arg(wanted));
    if (wanted >= 1 && checkUtf8(args.at(0), "the key") != ClientExit::Ok)
        return ClientExit::Usage;
    if (wanted >= 2 && checkUtf8(args.at(1), "the JSON") != ClientExit::Ok)
        return ClientExit::Usage;
    if (command == "set" && args.at(0).startsWith("\xEF\xBB\xBF"))
        return fail(ClientExit::Usage, startsWithBom("key"));
    options->bus = system ? SystemBus : addressGiven ? AddressedBus : SessionBus;
    options->command = command;
    options->arguments = args;
    return runCommand;
}
