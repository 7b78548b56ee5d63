// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "log.h"

#include "../common/terminalescape.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// sd-daemon(3)'s priorities.
enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Asked for every line, as it costs a getenv() and an fstat(): stderr may be
// the journal's stream only when it is the very file that JOURNAL_STREAM
// names, not a terminal or a file it was redirected to since.
bool toJournal()
{
    // The value has the form device:inode, so "8:1234" means device 8 and inode 1234. When the
    // variable is unset the search gives -1, and a leading colon gives 0; both count as no
    // journal.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status;
    // The order matters: status holds something to compare only after fstat() has succeeded, and a
    // half that is not a decimal number ends the test before that.
    return deviceOk && inodeOk && ::fstat(STDERR_FILENO, &status) == 0 &&
           qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

// The label goes into the plain form only, since in the journal the number in angle brackets
// already tells a warning from an error.
void write(Priority priority, const char *label, const QString &text)
{
    if (toJournal())
        std::fprintf(stderr, "<%d>%s\n", int(priority), qPrintable(text));
    else
        std::fprintf(stderr, "capability-registry: %s%s\n", label, qPrintable(text));
    std::fflush(stderr);
}

// The handler that was in place before qtMessage(), null until routeQtMessages() has stored it.
QtMessageHandler qtHandler = nullptr;

void qtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Off the journal the earlier handler prints the message in its own way. With no earlier
    // handler the message falls through and gets the bracketed priority even on a terminal.
    if (!toJournal() && qtHandler) {
        qtHandler(type, context, text);
        return;
    }
    // QtInfoMsg, which Qt 5.2 does not have, is the one left.
    const Priority priority = type == QtDebugMsg                            ? Debug
                              : type == QtWarningMsg                        ? Warning
                              : type == QtCriticalMsg || type == QtFatalMsg ? Error
                                                                            : Info;
    std::fprintf(stderr, "<%d>%s\n", int(priority), qPrintable(text));
    std::fflush(stderr);
    // The flush comes first because abort() need not write out what is still buffered.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

namespace Log {

void error(const QString &text)
{
    write(Error, "", text);
}

void warning(const QString &text)
{
    write(Warning, "warning: ", text);
}

void notice(const QString &text)
{
    write(Notice, "", text);
}

void info(const QString &text)
{
    write(Info, "", text);
}

void routeQtMessages()
{
    // To be called once: a second call would get qtMessage() itself back as the earlier handler,
    // and off the journal it would then call itself without end.
    qtHandler = qInstallMessageHandler(qtMessage);
}

QString escaped(const QString &text)
{
    // The client shows peer text by the same rule, so that what one program
    // escapes the other does too.
    return TerminalEscape::escaped(text, TerminalEscape::Quoted);
}

} // namespace Log
