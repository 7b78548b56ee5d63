// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_REGISTRYLIMITS_H
#define CAPABILITY_REGISTRY_REGISTRYLIMITS_H

#include <capability.h>

#include <QString>

// Every bound of the registry, and the arithmetic that measures against
// them. --help, the man page and the README state these numbers; a test
// checks --help and the man page against this file.
namespace RegistryLimits {

/// A mebibyte, the unit of most bounds below.
constexpr qint64 mebibyte = 1024 * 1024;

/// The longest key, in bytes of UTF-8.
constexpr qint64 maxKeyBytes = 4096;
/// The longest name, in bytes of UTF-8.
constexpr qint64 maxNameBytes = 65536;
/// What one entry costs towards maxStateBytes beyond its key and name: more
/// than the most that D-Bus adds to an a{s(si)} entry (lengths, terminating
/// NULs, alignment and the state).
constexpr qint64 entryOverheadBytes = 32;
/**
 * The most the whole registry may hold: the sum over its entries of key and
 * name in UTF-8 plus entryOverheadBytes. A GetAll reply is then at most this
 * much and a header, well inside D-Bus's 64 MiB array and 128 MiB message,
 * and inside the 32 MiB message a bus allows when its configuration says
 * nothing else.
 */
constexpr qint64 maxStateBytes = 16 * mebibyte;
/// Every character of a key or name takes at most six bytes of JSON (an
/// escape), so a bigger state file cannot hold a state within the limits.
constexpr qint64 maxStateFileBytes = 6 * maxStateBytes + 64;
/**
 * The most that the state file may take as the registry writes it
 * (stateformat.h): a Set that would make it bigger, and bigger than it is,
 * is refused. Keys and names of any text but control characters take at most
 * twice their UTF-8 there, and an entry less than twice entryOverheadBytes,
 * so only control characters, six bytes each, reach it within maxStateBytes.
 * An older registry's bigger file is still read.
 */
constexpr qint64 maxSavedStateFileBytes = 2 * maxStateBytes;

/**
 * The most that replies already sent and not yet taken by the bus, plus the
 * reply about to be sent, may hold; beyond it GetAll is refused with a short
 * error. Room for two full GetAll replies.
 */
constexpr qint64 maxQueuedReplyBytes = 2 * maxStateBytes + mebibyte;
/// The same bound for the reply to a Get: higher, so that while GetAll is
/// refused, a Get is still answered.
constexpr qint64 maxQueuedSmallReplyBytes = 4 * maxStateBytes;
/// A save waits while more than this much that was sent, signals above all,
/// is still waiting for the bus.
constexpr qint64 maxQueuedSignalBytes = maxStateBytes / 4;
/// How long a save waits, in ms, before it looks again whether the signals
/// have gone out.
constexpr int signalBacklogRetryMs = 5;
/// The most that libdbus reads ahead while earlier calls are not yet
/// handled. A single bigger call is still read whole, and refused.
constexpr long maxReadAheadBytes = maxStateBytes;
/// The most Unix descriptors that libdbus holds in calls read ahead. The
/// registry takes none and closes them as the calls are read, so this only
/// bounds what a flood of them makes it hold meanwhile, far below its limit
/// of open files (LimitNOFILE= in its units).
constexpr long maxReadAheadUnixFds = 64;

/// What a reply's header and its framing add to its body, at most, as the
/// bus daemon counts a message (the caller's name is counted apart, twice:
/// as destination and in the reply's text at most).
constexpr qint64 replyHeaderBytes = 256;
/// What a short refusal, a Busy's name and text, takes at most.
constexpr qint64 refusalBytes = 256;
/// The largest reply to a Get: one entry at the limits.
constexpr qint64 maxGetReplyBytes = maxKeyBytes + maxNameBytes + entryOverheadBytes;
/// What a Set's or Remove's call takes in libdbus besides its key and name,
/// at most, as the changes waiting for credentials count it.
constexpr qint64 changeCallBytes = 256;

/// Replies waiting for their callers' credentials: at most this many for
/// one caller, and for all callers together; beyond, a call is left
/// unanswered.
constexpr int maxHeldRepliesPerCaller = 32;
constexpr int maxHeldReplies = 4096;
/// ...and at most this many bytes of replies, counted as if each were
/// marshalled (a GetAll's map is shared until it is): what may be queued.
constexpr qint64 maxHeldReplyBytes = maxQueuedReplyBytes;
/// Only calls of at most this much, a name at its limit, wait for their
/// callers' credentials, and all of them together at most
/// maxHeldCallsBytes; the replies to the others count against one share for
/// all callers not yet known.
constexpr qint64 maxHeldCallBytes = maxNameBytes;
constexpr qint64 maxHeldCallsBytes = maxReadAheadBytes / 4;

/// The most that one caller's changes waiting for the next save may carry in
/// keys and names; beyond it, its further changes are refused with
/// org.example.CapabilityRegistry.Error.Busy until that save is done.
constexpr qint64 maxCallerBatchBytes = mebibyte;
/// The most that the changes waiting for one save may carry in keys and
/// names; a change beyond it starts the save at once.
constexpr qint64 maxBatchBytes = maxStateBytes / 2;
/// The most that the changes of all callers whose credentials the bus has
/// not yet reported may carry in keys and names, and their calls'
/// changeCallBytes each; beyond it, and beyond maxCallerBatchBytes for one
/// caller, further changes from callers not yet known are refused with
/// org.example.CapabilityRegistry.Error.Busy. With the calls that wait for
/// replies, half of what libdbus reads ahead, so that the bus's answer about
/// the callers can always be read.
constexpr qint64 maxLookupBytes = maxReadAheadBytes / 4;
/// How long the bus may take to report a caller's credentials, in ms.
constexpr int credentialsTimeoutMs = 10000;

/// The UTF-8 size of @p text, without converting it.
qint64 utf8Size(const QString &text);

/// What an entry counts towards maxStateBytes.
qint64 entrySize(const QString &key, const Capability &capability);

/**
 * Why a Set of a key and a name of these sizes cannot be taken, when the
 * registry would then hold @p stateBytes; nothing when it can.
 */
QString setTooLarge(qint64 keyBytes, qint64 nameBytes, qint64 stateBytes);

/// A key or name shown in a message: its start only, as it may be far
/// longer than a line.
QString shown(const QString &text);

} // namespace RegistryLimits

#endif // CAPABILITY_REGISTRY_REGISTRYLIMITS_H
