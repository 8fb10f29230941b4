#pragma once

#include <cstdint>

// The meeting's user ids and their limits, named once for every layer. A participant's id
// lies in 0 .. MAX_USER_ID; the four ids just above belong to the router's virtual users,
// which no participant can be. Everywhere else code writes these names, never the numbers.

// Per-user tables of the client (video, voice, renderers, pending camera frames) have this
// many entries; a user id read from a file or a packet must be below it before it indexes
// one.
constexpr int MAX_USER = 3072;
// The highest id a participant can have.
constexpr int MAX_USER_ID = MAX_USER - 1;

// The virtual users, just above the participants. The router speaks as the first one, and
// relays the screen to view-only viewers on a good connection under the same id; the
// recorder and the live stream view the presenter's screen from inside the client as
// pseudo-viewers of their own.
constexpr int ROUTER_USER_ID = MAX_USER;
constexpr int RELAY_GOOD_CONNECTION_ID = ROUTER_USER_ID;
constexpr int RECORDER_VIEWER_USER_ID = 3073;
constexpr int RELAY_POOR_CONNECTION_ID = 3074;
constexpr int STREAMING_VIEWER_USER_ID = 3075;

inline bool IsValidUserId(int64_t iUserId) { return iUserId >= 0 && iUserId < MAX_USER; }
inline bool IsVirtualUserId(int64_t iUserId) {
    return iUserId >= ROUTER_USER_ID && iUserId <= STREAMING_VIEWER_USER_ID;
}

// Sender ids that name no peer: the router's own packets carry 0, and a client writes 0xFFFF
// while its connection is lost. A relayed packet that carries either was not stamped with the
// connection it came from.
constexpr int ROUTER_SENDER_ID = 0;
constexpr int LOST_CONNECTION_SENDER_ID = 0xFFFF;
