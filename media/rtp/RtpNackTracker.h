#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// The receiver's list of missing sequence numbers. A gap is NACKed at once and again every
// round trip until the packet arrives, it has been asked for MAX_RETRIES times, it is older
// than MAX_AGE_MS, or the frame assembler no longer needs it. The round trip is learnt from
// how long first requests take to be answered. A gap wider than MAX_GAP is not listed packet
// by packet: the caller asks for a key frame instead.
class RtpNackTracker {
public:
    static constexpr size_t MAX_MISSING = 1000;
    static constexpr int64_t MAX_GAP = 1000;
    static constexpr int MAX_RETRIES = 10;
    static constexpr int64_t MAX_AGE_MS = 1000;
    static constexpr int64_t MIN_RETRY_MS = 10;

    explicit RtpNackTracker(int64_t lInitialRttMs = 100);

    // Every packet that arrived or was rebuilt. False when the gap it opened was too wide to
    // track (the caller should request a key frame).
    bool OnPacket(int64_t lSequence, int64_t lNowMs);
    // The sequence numbers to NACK now, oldest first; marks them as asked.
    void TakeNackList(int64_t lNowMs, std::vector<uint16_t>& vOut);
    // Forgets everything before lSequence (nobody waits for it any more).
    void DropBefore(int64_t lSequence);

    size_t MissingCount() const { return m_mMissing.size(); }
    int64_t RttMs() const { return m_lRttMs; }

private:
    struct Missing {
        int64_t m_lFirstSeenMs = 0;
        int64_t m_lLastSentMs = 0;
        int m_iRetries = 0;
    };
    bool m_bStarted = false;
    int64_t m_lNewest = 0;
    int64_t m_lRttMs;
    std::map<int64_t, Missing> m_mMissing;
};
