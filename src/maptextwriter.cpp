// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "maptextwriter_p.h"

#include <sys/mman.h>

namespace CapabilityPrivate {

namespace {

// A text this large is a block of fresh pages on every conversion (glibc
// maps every block beyond its largest mmap threshold afresh), and each page
// would take a fault of its own when it is first written. They are faulted
// in a stretch at a time just ahead of the writing instead, with one call
// for many pages; only pages that the writing is about to reach, so that no
// more memory is touched than the text takes.
const qint64 populateFrom = qint64(32) << 20; // bytes
const qint64 populateStretch = (qint64(2) << 20) / qint64(sizeof(QChar));

} // namespace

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
    const quintptr page = 4096;
    const quintptr begin = quintptr(m_populated) & ~(page - 1);
    const quintptr end = quintptr(to) & ~(page - 1);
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
    m_limit = m_canPopulate && capacity * qint64(sizeof(QChar)) >= populateFrom ? m_out : m_end;
}

} // namespace CapabilityPrivate
