// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "watchoutput.h"

#include "output.h"

#include <QString>

#include <thread>

// Queues lines in memory and writes them to a descriptor from a detached thread, so that a slow
// reader holds up that thread alone. append() fills the queue and writeLines() empties it in
// order, with m_mutex guarding the state they share. Falling behind or a failed write ends the
// thread through finish(), while close() ends it without a report.
std::shared_ptr<WatchOutput> WatchOutput::start(int fd, qint64 limit, Stopped stopped)
{
    std::shared_ptr<WatchOutput> output = std::make_shared<WatchOutput>(fd, limit, stopped);
    // The writer may be blocked on a reader that never reads when the
    // program ends, so it is never waited for; it holds the output for as
    // long as it runs.
    std::thread([output] { output->writeLines(); }).detach();
    return output;
}

WatchOutput::WatchOutput(int fd, qint64 limit, Stopped stopped)
    : m_fd(fd), m_limit(limit), m_stopped(stopped)
{
}

bool WatchOutput::accepting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepting;
}

void WatchOutput::append(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_accepting)
        return;
    // m_waiting still counts the line being written: with a limit of 100 and 60 waiting, a line of
    // 40 is taken, while one of 41 is dropped and ends the accepting.
    if (m_waiting + line.size() > m_limit) {
        m_accepting = false;
        m_fellBehind = true;
    } else {
        m_lines.push_back(line);
        m_waiting += line.size();
    }
    m_changed.notify_one();
}

void WatchOutput::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_accepting = false;
    m_lines.clear();
    m_changed.notify_one();
}

void WatchOutput::writeLines()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_closed || m_fellBehind || !m_lines.empty(); });
        if (m_closed)
            return;
        // Not closed and no lines left means that m_fellBehind ended the wait, so the lines
        // accepted earlier are written before the failure is reported.
        if (m_lines.empty()) {
            finish(Outcome::failure(
                ClientExit::FellBehind,
                QStringLiteral("watch fell behind: its output was read too slowly, and more "
                               "than %1 MiB of changes waited to be written; the changes after "
                               "those printed were missed")
                    .arg(m_limit >> 20)));
            return;
        }
        const QByteArray line = m_lines.front();
        m_lines.pop_front();
        // Were the lock kept, a blocked write would also block append() and close().
        lock.unlock();
        const Outcome written = writeAll(m_fd, line);
        lock.lock();
        m_waiting -= line.size();
        if (!written.ok()) {
            finish(written);
            return;
        }
    }
}

// Runs with m_mutex held, so the callback must not call back into this object.
void WatchOutput::finish(const Outcome &outcome)
{
    m_accepting = false;
    m_lines.clear();
    if (!m_closed && m_stopped)
        m_stopped(outcome);
}
