#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The packets sent in the last second, to answer NACKs: the same bytes go out again on the
// same SSRC with the same sequence number. A fixed ring indexed by sequence number bounds the
// memory whatever the send rate; a packet is resent at most once per round trip, so a burst
// of repeated NACKs cannot multiply the traffic.
class RtpSendHistory {
public:
    static constexpr size_t SLOTS = 4096; // divides 65536, so a sequence number keeps its slot

    explicit RtpSendHistory(int64_t lWindowMs = 1000);

    void Put(uint16_t hSequence, const uint8_t* pPacket, size_t uSize, int64_t lNowMs);
    // The packet to resend, or null when it is gone, older than the window or was resent less
    // than lMinIntervalMs ago. Marks the resend.
    const std::vector<uint8_t>* TakeForResend(uint16_t hSequence, int64_t lNowMs, int64_t lMinIntervalMs);

private:
    struct Slot {
        bool m_bUsed = false;
        uint16_t m_hSequence = 0;
        int64_t m_lSentMs = 0;
        int64_t m_lResentMs = INT64_MIN / 2;
        std::vector<uint8_t> m_vPacket;
    };
    int64_t m_lWindowMs;
    std::unique_ptr<Slot[]> m_pSlots;
};
