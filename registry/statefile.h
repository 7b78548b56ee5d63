// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_STATEFILE_H
#define CAPABILITY_REGISTRY_STATEFILE_H

#include "change.h"

#include <QString>

class StateDirectory;

/**
 * The state file, state.json in the state directory: reading it at the
 * start, moving a damaged one aside, and writing a new state durably.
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
     * registry. A damaged file is renamed to "<file>.damaged-<time>" (never
     * over an existing file), reported, and the registry starts empty.
     * Returns false when the file could not be read or moved aside, or holds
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
    bool moveAside(const QString &why);
    QString writeDurably(const CapabilityMap &map, bool *replaced) const;

    const StateDirectory &m_directory;
    QString m_path;
};

#endif // CAPABILITY_REGISTRY_STATEFILE_H
