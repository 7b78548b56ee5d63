// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "output.h"

#include "terminaltext.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void report(const QString &message)
{
    std::fprintf(stderr, "capability-client: %s\n", errorLine(message).toUtf8().constData());
    std::fflush(stderr);
}

namespace {

void printMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "%s\n", errorLine(message).toUtf8().constData());
}

} // namespace

void installMessageHandler()
{
    qInstallMessageHandler(printMessage);
}

// Straight to the descriptor rather than through stdio: a buffered stream
// that failed in an earlier write leaves errno to chance, and the reason
// must be the same whatever the size of the output.
Outcome writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // watch writes from a thread of its own: strerror_r, not strerror.
            char reason[256];
            const int error = written < 0 ? errno : EIO;
            return Outcome::failure(
                ClientExit::NoOutput,
                QStringLiteral("cannot write the output: %1")
                    .arg(QString::fromLocal8Bit(::strerror_r(error, reason, sizeof reason))));
        }
        data += written;
        left -= size_t(written);
    }
    return Outcome();
}
