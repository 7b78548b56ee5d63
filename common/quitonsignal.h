// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_QUITONSIGNAL_H
#define CAPABILITY_COMMON_QUITONSIGNAL_H

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// SIGINT and SIGTERM end the event loop normally, so that the program's
// destructors run and its exit code is its own, not the signal's. The handler
// only writes one byte to a pipe: nothing else is safe inside it.
namespace QuitOnSignal {

inline int &writeEnd()
{
    static int fd = -1;
    return fd;
}

inline void handler(int signalNumber)
{
    const char byte = char(signalNumber);
    const ssize_t ignored = ::write(writeEnd(), &byte, 1);
    (void)ignored;
}

inline bool install(QCoreApplication *app)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    writeEnd() = fds[1];
    auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [fds](int) {
        char byte;
        while (::read(fds[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace QuitOnSignal

#endif // CAPABILITY_COMMON_QUITONSIGNAL_H
