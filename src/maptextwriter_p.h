// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef CAPABILITY_MAPTEXTWRITER_P_H
#define CAPABILITY_MAPTEXTWRITER_P_H

// The map text's memory: how much of it is reserved, how it grows, and how
// the pages of a large one are made ready for the writing. Both roads
// of the map text write through it.

#include "jsonstring.h"

#include <QString>

namespace CapabilityPrivate {

/*
 * The map text as it is written: every character up to the capacity is
 * there to be written through a pointer, and the size is set once at the
 * end, which spares a resize, and its checks, per piece. Whoever writes asks
 * room() for the characters first, and writes no more than it asked for.
 */
class MapTextWriter
{
public:
    explicit MapTextWriter(QString &text) : m_text(text) {}

    // Room for @p fixed characters, @p entries entries of at least @p least
    // characters each, and @p more characters besides. Sized from the least
    // and a capped allowance, the text is never reserved for much more than
    // it takes, however its entries differ; and an allowance that is right
    // spares the text any growth.
    void start(qint64 fixed, qint64 entries, qint64 least, qint64 more);

    // Where the next @p extra characters go; room is made unless it is there.
    QChar *room(qint64 extra)
    {
        if (m_limit - m_out < extra)
            makeRoom(extra);
        return m_out;
    }
    void advance(QChar *to) { m_out = to; }
    // One entry less to come.
    void entryWritten() { --m_left; }

    // Writes @p text escaped from @p from onwards at @p out, where the
    // writing stands, with room for @p after characters behind it; returns
    // the end of what it wrote. The rest of a short string is written in one
    // pass where the text has room for the most that its escapes can take;
    // otherwise it is measured first, so that the text never grows for more
    // than it takes.
    QChar *writeEscaped(QChar *out, const QString &text, JsonString::StringSize from, qint64 after);

    // Ends the text where the writing stopped. Spare room beyond a quarter,
    // more than the sizing leaves, goes back; less stays, so that the next
    // conversion of the same map asks for the very block that this one
    // frees, not for more than a squeezed block.
    void finish();

private:
    void makeRoom(qint64 extra);
    void populateAhead(qint64 extra);
    void grow(qint64 extra);
    qint64 written() const { return m_out ? m_out - m_text.constData() : 0; }
    void resize(qint64 capacity);

    QString &m_text;
    QChar *m_out = nullptr;
    QChar *m_end = nullptr;
    // Where the writing may go without a look at the pages ahead, and how
    // far they are faulted in.
    QChar *m_limit = nullptr;
    QChar *m_populated = nullptr;
    // The characters of the block last looked at for huge pages.
    const QChar *m_advised = nullptr;
    bool m_canPopulate = true;
    qint64 m_left = 0;
    qint64 m_least = 0;
};

/// Advises transparent huge pages for the whole mapping that holds the
/// @p bytes at @p data, the characters of a heap block and the room behind
/// them, if that mapping is the block's alone: it begins less than 64 bytes
/// (the heap's and Qt's headers) before @p data and ends less than a page
/// after the @p bytes. Anything else (a block inside a larger mapping, a
/// mapping shared with a neighbour, a heap that is not glibc's, no /proc) is
/// left alone. Returns whether it advised.
bool adviseHugePages(const void *data, qint64 bytes);

} // namespace CapabilityPrivate

#endif // CAPABILITY_MAPTEXTWRITER_P_H
