// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "maptextwriter_p.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace CapabilityPrivate {

namespace {

// A text this large is a block of fresh pages on every conversion (glibc
// maps every block beyond its largest mmap threshold afresh), and every page
// is a fault when it is first written.
const qint64 largeTextBytes = qint64(32) << 20;
// Its pages are faulted in a stretch at a time just ahead of the writing,
// with one call for many pages; only pages that the writing is about to
// reach, so that no more memory is touched than the text takes.
const qint64 populateStretch = (qint64(2) << 20) / qint64(sizeof(QChar));

const quintptr pageSize = 4096;

inline quintptr pageFloor(quintptr address)
{
    return address & ~(pageSize - 1);
}

// What the heap and Qt put before a block's characters, at most, in the
// mapping of a block of its own: glibc's two words and Qt's header.
const quintptr mostHeaders = 64;

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bounds of the mapping that holds @p address, from /proc/self/maps: a
// line per mapping, sorted by address, that begins "begin-end " in hex. Read
// a character at a time, so that no line is too long and none is cut by the
// buffer; read until the first mapping that begins beyond the address.
// Nothing is allocated.
bool findMapping(quintptr address, quintptr *begin, quintptr *end)
{
    int fd;
    do
        fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    enum { Low, High, Rest } field = Low;
    quintptr bounds[2] = {0, 0};
    int digits = 0;
    bool found = false;
    bool done = false;
    char buffer[4096];
    while (!done) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got && !done; ++i) {
            const char c = buffer[i];
            if (field == Rest) {
                if (c == '\n') {
                    field = Low;
                    bounds[0] = bounds[1] = 0;
                    digits = 0;
                }
                continue;
            }
            const int value = hexDigit(c);
            if (value >= 0 && digits < 16) {
                bounds[field] = (bounds[field] << 4) | quintptr(value);
                ++digits;
                continue;
            }
            // Anything but the two bounds in hex is not the file's form.
            if (digits == 0 || (field == Low ? c != '-' : c != ' ')) {
                done = true;
            } else if (field == Low) {
                if (bounds[0] > address)
                    done = true;
                field = High;
                digits = 0;
            } else {
                if (address < bounds[1]) {
                    *begin = bounds[0];
                    *end = bounds[1];
                    found = true;
                    done = true;
                }
                field = Rest;
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace

bool adviseHugePages(const void *data, qint64 bytes)
{
#if defined(MADV_HUGEPAGE)
    const quintptr first = quintptr(data);
    const quintptr last = first + quintptr(bytes);
    quintptr begin = 0, end = 0;
    if (bytes <= 0 || !findMapping(first, &begin, &end))
        return false;
    // Advice for part of a mapping would split it, and glibc's growth of a
    // block in place (mremap) fails on a block whose mapping is split: every
    // growth would then be a copy. Advice beyond the block's own mapping
    // would reach into memory that is not the text's.
    if (first - begin >= mostHeaders || end < last || end - last >= pageSize + mostHeaders)
        return false;
    return ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE) == 0;
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
    return false;
#endif
}

void MapTextWriter::start(qint64 fixed, qint64 entries, qint64 least, qint64 more)
{
    m_left = entries;
    m_least = qMax<qint64>(least, 0);
    const qint64 capacity = fixed + m_left * m_least + qMax<qint64>(more, 0);
    if (capacity <= JsonString::maxStringSize)
        resize(capacity);
}

QChar *MapTextWriter::writeEscaped(QChar *out, const QString &text, JsonString::StringSize from,
                                   qint64 after)
{
    const JsonString::StringSize rest = text.size() - from;
    advance(out);
    const qint64 most = JsonString::maxEscapedSize(rest) + after;
    const qint64 extra = rest <= JsonString::onePassSize && m_end - m_out >= most
                             ? most
                             : JsonString::escapedSize(text, from) + after;
    return JsonString::writeEscaped(room(extra), text, from);
}

void MapTextWriter::finish()
{
    const JsonString::StringSize size = JsonString::StringSize(written());
    m_text.resize(size);
    if (m_text.capacity() - size > size / 4)
        m_text.squeeze();
}

void MapTextWriter::makeRoom(qint64 extra)
{
    if (m_end - m_out < extra)
        grow(extra);
    if (m_limit - m_out < extra)
        populateAhead(extra);
}

void MapTextWriter::populateAhead(qint64 extra)
{
    QChar *const to = m_out + qMin(extra + populateStretch, qint64(m_end - m_out));
#if defined(MADV_POPULATE_WRITE)
    // Whole pages of the text's own, never the page that its block shares
    // with the heap's header, and whatever may lie before it.
    const quintptr begin = qMax(pageFloor(quintptr(m_populated)),
                                pageFloor(quintptr(m_text.constData()) + pageSize - 1));
    const quintptr end = pageFloor(quintptr(to));
    // A kernel before 5.14 does not know the advice: the pages then fault
    // in one by one, as they would anyway.
    if (end > begin &&
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
        m_canPopulate = false;
#else
    m_canPopulate = false;
#endif
    m_populated = to;
    m_limit = m_canPopulate ? to : m_end;
}

// Room for what is needed now, the least that the entries still to come
// take, and an eighth of what is written, so that the text grows a few
// times only, and by no more than an eighth beyond its final size; never by
// Qt's doubling, never beyond what a QString holds. Converting the same map
// again grows it through the very same sizes, so the heap hands back the
// blocks of the last conversion rather than fresh pages.
void MapTextWriter::grow(qint64 extra)
{
    const qint64 written = this->written();
    const qint64 needed = written + extra;
    JsonString::checkStringSize(needed);
    qint64 capacity = needed + qMax<qint64>(m_left - 1, 0) * m_least + 2 + written / 8;
    if (capacity > JsonString::maxStringSize)
        capacity = qMin(needed + needed / 8, JsonString::maxStringSize);
    resize(capacity);
}

void MapTextWriter::resize(qint64 capacity)
{
    const qint64 written = this->written();
    // Reserved first: a resize alone rounds the block up by Qt's growth.
    m_text.reserve(JsonString::StringSize(capacity));
    m_text.resize(JsonString::StringSize(capacity));
    m_out = m_text.data() + written;
    m_end = m_text.data() + capacity;
    m_populated = m_out;
    const bool large = capacity * qint64(sizeof(QChar)) >= largeTextBytes;
    // Huge pages take a fault, and a clearing, per 2 MB instead of per
    // 4 KiB. A block that grew in place keeps its mapping's advice, and one
    // that glibc moved with mremap takes it along; only a block of another
    // place is looked at again.
    if (large && m_text.constData() != m_advised) {
        adviseHugePages(m_text.constData(), (capacity + 1) * qint64(sizeof(QChar)));
        m_advised = m_text.constData();
    }
    m_limit = m_canPopulate && large ? m_out : m_end;
}

} // namespace CapabilityPrivate
