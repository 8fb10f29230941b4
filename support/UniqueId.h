#pragma once

#include <string>

// Identifiers that must not repeat: the workstation id kept in the configuration, names of
// recording files, ids handed out by the helper thread. A Base64 SHA-1 digest of a counter,
// the time and a random draw, with a process-wide sequence number appended; usable as a file
// name (no "+", "\", "/", "=", "%", "?", "&" or ".").
class UniqueId {
public:
    static std::string GenerateUniqueID();
    // Forget both counters (tests): the next call starts again from the clock and 347282.
    static void ResetForTesting();
};
