// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_STATEFILE_H
#define CAPABILITY_REGISTRY_STATEFILE_H

#include "change.h"

#include <QByteArray>
#include <QString>

class StateDirectory;
namespace StateFormat {
struct Reading;
}

/**
 * The state file, state.json in the state directory: reading it at the
 * start, moving a damaged one aside, and writing a new state durably. Its
 * text is StateFormat's (stateformat.h).
 *
 * write() is the only code that runs in the saver thread (see SaveQueue).
 * It reads nothing but its arguments and the StateDirectory's descriptor
 * and path, which do not change once the directory is claimed, and changes
 * nothing in memory.
 */
class StateFile
{
public:
    explicit StateFile(const StateDirectory &directory);

    /// The path of the state file.
    QString path() const { return m_path; }

    /**
     * Reads the state file into @p state. A missing file is an empty
     * registry. A damaged file, one with entries that cannot be read or
     * that is not JSON to its end, is kept as "<file>.damaged-<time>" (never
     * over an existing file), and the entries that could be read are saved
     * anew in its place and served; a warning says how many could not be.
     * Returns false when the file could not be read or set aside, or holds
     * more than the limits allow (it is then left as it is), once the reason
     * is reported; the caller should not serve.
     */
    bool load(RegistryState *state);

    /**
     * Writes @p next as the new state, durably, and returns nothing once it
     * is. On failure returns the reason, reported, and the file holds
     * @p durable, the state before, as far as the disk allows.
     */
    QString write(const CapabilityMap &next, const CapabilityMap &durable) const;

private:
    bool setAside(const StateFormat::Reading &reading);
    QString writeTemporary(const QByteArray &text, QByteArray *temporary) const;
    QString writeDurably(const CapabilityMap &map, bool *replaced) const;

    const StateDirectory &m_directory;
    QString m_path;
};

#endif // CAPABILITY_REGISTRY_STATEFILE_H
