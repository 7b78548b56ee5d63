// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_REGISTRY_PINGSERIALS_H
#define CAPABILITY_REGISTRY_PINGSERIALS_H

#include <QString>

/**
 * Serials that no caller can guess, for the registry's Pings (PeerPing).
 *
 * An answer to a Ping counts as proof that the caller read everything sent
 * before it, and the bus passes on a reply to a call it is waiting for
 * whether or not the callee has read that call: it needs only the call's
 * serial. libdbus numbers a connection's messages one after the other, so a
 * caller that learns the registry's latest serial from any reply (on a
 * connection of its own that does read) could answer Pings it never read
 * with a few guesses, and have the registry go on sending to a connection
 * that reads nothing. So every Ping takes a serial of 31 random bits, above
 * every serial that libdbus hands out in the registry's life (it counts from
 * 1, one for each message, and would need 2^31 of them to get there), and
 * none that a Ping still in flight has.
 *
 * It rests on Qt D-Bus sending its calls through libdbus's
 * dbus_connection_send_with_reply by way of the dynamic linker; see
 * pingserials.cpp. check() says whether that holds, and the registry does
 * not serve when it does not.
 */
namespace PingSerials {

/// Why the Pings' serials could not be chosen here; nothing when they can.
QString check();

} // namespace PingSerials

#endif // CAPABILITY_REGISTRY_PINGSERIALS_H
