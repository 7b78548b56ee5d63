// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_WATCHOUTPUT_H
#define CAPABILITY_CLIENT_WATCHOUTPUT_H

#include "outcome.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The lines that watch has to print, and the thread that writes them.
//
// Watch must take the registry's signals as they come, however slowly its
// output is read: libdbus stops reading a connection whose messages wait
// unhandled, and the bus daemon then holds them, counted against the
// registry. So the lines wait here instead, up to a bound. A line beyond it
// means that watch has fallen behind: it takes no more, writes those that
// wait, and says that it missed the rest. It never goes on silently.
class WatchOutput
{
public:
    // As much as the system bus's daemon holds for one connection.
    static constexpr qint64 maxWaitingBytes = qint64(128) << 20;

    typedef std::function<void(const Outcome &)> Stopped;

    // Writes to FD from a thread of its own, with at most LIMIT bytes
    // waiting. STOPPED is called from that thread, once, when the output
    // ends by itself: a write failed, or watch fell behind and every line
    // that waited has been written.
    static std::shared_ptr<WatchOutput> start(int fd, qint64 limit, Stopped stopped);

    // Whether lines are still taken.
    bool accepting() const;

    // Queues LINE, a line feed at its end.
    void append(const QByteArray &line);

    // Ends the output: no line is written after the one being written, and
    // STOPPED is not called once this returns.
    void close();

    WatchOutput(int fd, qint64 limit, Stopped stopped);

private:
    void writeLines();
    void finish(const Outcome &outcome);

    const int m_fd;
    const qint64 m_limit;
    const Stopped m_stopped;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_lines;
    qint64 m_waiting = 0;
    bool m_accepting = true;
    bool m_fellBehind = false;
    bool m_closed = false;
};

#endif // CAPABILITY_CLIENT_WATCHOUTPUT_H
