#pragma once
// The live tests wait for outcomes: a packet the router receives, a state the client's threads
// reach. Their bound is only against a hang. On a machine busy with other work (a build, the
// rest of the suite at full width) the client's threads can be held back for many seconds, so
// an outcome is never given up on before a minute has passed, whatever shorter bound the caller
// names; a test that waits for something not to happen uses its own loop.

#include <algorithm>
#include <chrono>

namespace outcome_wait {

inline constexpr int kHangBoundMs = 60000;

inline std::chrono::steady_clock::time_point Deadline(int iTimeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, kHangBoundMs));
}

}  // namespace outcome_wait
