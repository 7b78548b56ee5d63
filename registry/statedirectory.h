// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_STATEDIRECTORY_H
#define CAPABILITY_REGISTRY_STATEDIRECTORY_H

#include <QByteArray>
#include <QString>

#include <sys/types.h>

/// "CALL: the system's reason for ERROR".
QString systemError(const char *call, int error);
/// The system's reason for @p error.
QString errorText(int error);

/**
 * The state directory: the descriptor held on it for the life of the
 * process, its lock, the checks of its owner and mode, and the temporary
 * files in it. Every file of the registry is reached through fd(), never
 * through a path, so that a directory moved or replaced underneath is
 * noticed rather than written to.
 */
class StateDirectory
{
public:
    explicit StateDirectory(const QString &path) : m_path(path) {}
    ~StateDirectory();
    StateDirectory(const StateDirectory &) = delete;
    StateDirectory &operator=(const StateDirectory &) = delete;

    QString path() const { return m_path; }
    int fd() const { return m_fd; }

    /**
     * Takes the directory for this process. It must belong to this process's
     * uid and be writable by no one else; access by group or others is taken
     * away. The directory itself is then locked against any other registry
     * and kept open, and the temporary files that a killed registry left are
     * removed. Finally a file must be creatable in it. On failure returns the
     * reason; the caller should not serve.
     */
    QString claim();

    /// Why the directory at path() is no longer the one claimed; nothing
    /// while it is. Safe from any thread.
    QString replaced() const;

    /**
     * Creates a new file in the directory, never reusing an existing one, so
     * that a stale leftover, another writer's file or a planted link is never
     * written through. No one but the owner may read it, whatever the umask.
     * Returns its descriptor, or -1 and the reason in @p error.
     */
    int createTemporary(QByteArray *name, int *error) const;

private:
    QString m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

#endif // CAPABILITY_REGISTRY_STATEDIRECTORY_H
