/*
 * Insert unwraps each stamp to a 64-bit key, files the packet in an ordered map, and feeds two
 * estimates: the packet length from neighbouring keys and a window of relative delays. HeadroomMs
 * and TargetDelayMs only read those estimates. Packets leave at the oldest end, through PopFront
 * or eviction. Nothing here locks, so callers must keep to one thread at a time.
 */
#include "media/voice/VoiceJitterBuffer.h"

#include <algorithm>

VoiceJitterBuffer::VoiceJitterBuffer(int iClockRate) : m_iClockRate(iClockRate > 0 ? iClockRate : 8000) {}

void VoiceJitterBuffer::Reset(int iClockRate)
{
    m_iClockRate = iClockRate > 0 ? iClockRate : 8000;
    m_bHaveReference = false;
    m_iPacketSamples = 0;
    m_mPackets.clear();
    m_vRelativeDelay.clear();
}

// The signed 32-bit difference carries the order across the wrap: after 0xFFFFFF60, stamp 0
// differs by +160 and becomes 4294967296. A late stamp gives a smaller key and leaves the
// reference at the newest one.
int64_t VoiceJitterBuffer::Unwrap(uint32_t uTimeStamp)
{
    if (!m_bHaveReference) {
        m_bHaveReference = true;
        m_uLastTimeStamp = uTimeStamp;
        m_iLastUnwrapped = uTimeStamp;
        return m_iLastUnwrapped;
    }
    const int64_t iUnwrapped = m_iLastUnwrapped + int32_t(uTimeStamp - m_uLastTimeStamp);
    if (iUnwrapped > m_iLastUnwrapped) {
        m_uLastTimeStamp = uTimeStamp;
        m_iLastUnwrapped = iUnwrapped;
    }
    return iUnwrapped;
}

int64_t VoiceJitterBuffer::Insert(uint32_t uTimeStamp, uint8_t uPayloadType, const uint8_t* pPayload, size_t iLength,
                                  int64_t iArrivalMs, bool bTimed)
{
    const int64_t iTimeStamp = Unwrap(uTimeStamp);

    if (bTimed) {
        // The offset between the two clocks is the same in every entry, so only differences
        // between entries mean anything.
        m_vRelativeDelay.push_back(iArrivalMs - iTimeStamp * 1000 / m_iClockRate);
        if (m_vRelativeDelay.size() > DELAY_WINDOW)
            m_vRelativeDelay.pop_front();
    }

    auto [it, bNew] = m_mPackets.try_emplace(iTimeStamp);
    if (!bNew) {
        ++m_uDuplicates;
        return iTimeStamp;
    }
    it->second.m_iTimeStamp = iTimeStamp;
    it->second.m_uPayloadType = uPayloadType;
    it->second.m_vPayload.assign(pPayload, pPayload + iLength);

    // The smallest positive step between neighbours is the packet length.
    auto Step = [this](int64_t iStep) {
        if (iStep > 0 && iStep <= int64_t(m_iClockRate) * 120 / 1000 && (m_iPacketSamples == 0 || iStep < m_iPacketSamples))
            m_iPacketSamples = int(iStep);
    };
    if (it != m_mPackets.begin())
        Step(iTimeStamp - std::prev(it)->first);
    if (std::next(it) != m_mPackets.end())
        Step(std::next(it)->first - iTimeStamp);

    // Bounded: drop the oldest beyond the packet count or the time span.
    const int64_t iMaxSpan = int64_t(m_iClockRate) * MAX_DELAY_MS / 1000 * 2;
    while (m_mPackets.size() > MAX_PACKETS || (m_mPackets.size() > 1 && m_mPackets.rbegin()->first - m_mPackets.begin()->first > iMaxSpan)) {
        m_mPackets.erase(m_mPackets.begin());
        ++m_uOverflows;
    }
    return iTimeStamp;
}

// The buffer must not be empty.
VoiceJitterBuffer::Packet VoiceJitterBuffer::PopFront()
{
    Packet oPacket = std::move(m_mPackets.begin()->second);
    m_mPackets.erase(m_mPackets.begin());
    return oPacket;
}

// Relative delays of 100, 105 and 100 ms spread over 5, giving 15. With 20-ms packets
// TargetDelayMs then takes the larger of 35 and 40.
int VoiceJitterBuffer::HeadroomMs() const
{
    int64_t iSpread = 0;
    if (!m_vRelativeDelay.empty()) {
        const auto [itMin, itMax] = std::minmax_element(m_vRelativeDelay.begin(), m_vRelativeDelay.end());
        iSpread = *itMax - *itMin;
    }
    return int(std::min<int64_t>(iSpread + 10, MAX_DELAY_MS));
}

int VoiceJitterBuffer::TargetDelayMs() const
{
    const int iPacketMs = m_iPacketSamples > 0 ? m_iPacketSamples * 1000 / m_iClockRate : 20;
    const int64_t iTarget = std::max<int64_t>(int64_t(HeadroomMs()) + iPacketMs, 2 * iPacketMs);
    return int(std::min<int64_t>(iTarget, MAX_DELAY_MS));
}
