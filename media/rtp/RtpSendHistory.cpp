/*
 * Stores copies of sent packets in a ring and hands them back for resending while they are recent
 * enough.
 */
#include "media/rtp/RtpSendHistory.h"

RtpSendHistory::RtpSendHistory(int64_t lWindowMs) : m_lWindowMs(lWindowMs), m_pSlots(std::make_unique<Slot[]>(SLOTS)) {}

void RtpSendHistory::Put(uint16_t hSequence, const uint8_t* pPacket, size_t uSize, int64_t lNowMs)
{
    Slot& u = m_pSlots[hSequence % SLOTS];
    u.m_bUsed = true;
    u.m_hSequence = hSequence;
    u.m_lSentMs = lNowMs;
    u.m_lResentMs = INT64_MIN / 2;
    u.m_vPacket.assign(pPacket, pPacket + uSize);
}

const std::vector<uint8_t>* RtpSendHistory::TakeForResend(uint16_t hSequence, int64_t lNowMs, int64_t lMinIntervalMs)
{
    Slot& u = m_pSlots[hSequence % SLOTS];
    // Sequence numbers 5 and 4101 share slot 5, so the stored number must match too.
    if (!u.m_bUsed || u.m_hSequence != hSequence || lNowMs - u.m_lSentMs > m_lWindowMs)
        return nullptr;
    if (lNowMs - u.m_lResentMs < lMinIntervalMs)
        return nullptr;
    u.m_lResentMs = lNowMs;
    // Points into the slot: a later Put to that slot overwrites it.
    return &u.m_vPacket;
}
