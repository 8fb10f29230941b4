#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

// The packets of one voice channel waiting for their playout time, ordered by time stamp,
// and the estimate of how much delay the network's jitter asks for.
//
// Time stamps are unwrapped to 64 bits against the newest one seen, so the order survives
// the 32-bit wrap. The store is bounded (packets and time span): a sender that floods or
// jumps cannot make it grow.
class VoiceJitterBuffer {
public:
    static constexpr size_t MAX_PACKETS = 128;
    static constexpr int MAX_DELAY_MS = 1000;
    // Arrivals remembered for the jitter estimate (about two seconds of 20-ms packets).
    static constexpr size_t DELAY_WINDOW = 100;

    struct Packet {
        int64_t m_iTimeStamp = 0;
        uint8_t m_uPayloadType = 0;
        std::vector<uint8_t> m_vPayload;
    };

    explicit VoiceJitterBuffer(int iClockRate);

    int ClockRate() const { return m_iClockRate; }
    // Restarts the clock (a sender whose stamps jumped, or a codec on another clock).
    void Reset(int iClockRate);

    // Adds a packet that arrived at iArrivalMs on the playout clock; duplicates are ignored.
    // An untimed packet (bTimed false) counts nothing towards the jitter estimate.
    // Returns the unwrapped time stamp.
    int64_t Insert(uint32_t uTimeStamp, uint8_t uPayloadType, const uint8_t* pPayload, size_t iLength,
                   int64_t iArrivalMs, bool bTimed = true);
    // Forgets the arrival delays seen: they were taken against a playout clock that has
    // since stood still, so they no longer say how late a packet comes.
    void ForgetArrivals() { m_vRelativeDelay.clear(); }

    bool Empty() const { return m_mPackets.empty(); }
    size_t Size() const { return m_mPackets.size(); }
    const Packet& Front() const { return m_mPackets.begin()->second; }
    Packet PopFront();
    // The newest time stamp stored and the step between stored packets (the packet length
    // on the wire, as far as can be told).
    int64_t NewestTimeStamp() const { return m_mPackets.empty() ? 0 : m_mPackets.rbegin()->first; }
    int PacketSamples() const { return m_iPacketSamples; }

    // The playout delay the jitter seen asks for, in ms: the headroom and one packet; at least
    // two packets, at most MAX_DELAY_MS. A stream starts playing once this much is held.
    int TargetDelayMs() const;
    // What must still be held when the next packet is due, in ms: the spread of the arrival
    // delays and one 10-ms pull.
    int HeadroomMs() const;

    uint64_t m_uDuplicates = 0;
    uint64_t m_uOverflows = 0;

private:
    int64_t Unwrap(uint32_t uTimeStamp);

    int m_iClockRate;
    bool m_bHaveReference = false;
    uint32_t m_uLastTimeStamp = 0;
    int64_t m_iLastUnwrapped = 0;
    int m_iPacketSamples = 0;
    std::map<int64_t, Packet> m_mPackets;
    std::deque<int64_t> m_vRelativeDelay;
};
