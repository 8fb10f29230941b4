/*
 * Keeps recent media and FEC packets in two rings and XORs them together to rebuild what was lost.
 * AddMedia and AddFec only store; Recover does the work, so it has to be called after them for
 * anything to come back. It scans the FEC slots, lets RecoverOne rebuild a packet where exactly
 * one is missing, and feeds the result back through AddMedia. The newest sequence number, raised
 * by media and FEC alike, decides what is still inside the window.
 */
#include "media/rtp/UlpfecReceiver.h"

#include <cstring>

#include "media/rtp/RtpDropLog.h"
#include "support/ByteReader.h"

namespace {
constexpr const char* FUNCTION = "UlpfecReceiver::AddFec";
constexpr int MASK_BITS = 48;
} // namespace

UlpfecReceiver::UlpfecReceiver() : m_pMedia(std::make_unique<MediaSlot[]>(MEDIA_SLOTS)), m_pFec(std::make_unique<FecSlot[]>(FEC_SLOTS)) {}

// The write position in the FEC ring and the recovered count are kept: the ring may start at any
// slot once they are all unused, and the count runs on across resets.
void UlpfecReceiver::Reset()
{
    for (size_t i = 0; i < MEDIA_SLOTS; ++i)
        m_pMedia[i].m_lSequence = INT64_MIN;
    for (size_t i = 0; i < FEC_SLOTS; ++i)
        m_pFec[i].m_bUsed = false;
    m_lNewest = INT64_MIN;
}

void UlpfecReceiver::AddMedia(int64_t lSequence, const uint8_t* pPacket, size_t uSize)
{
    // The upper limit also protects the copy below, since a slot holds MAX_PACKET_SIZE bytes. The
    // lower one lets RecoverOne subtract the header size without wrapping.
    if (uSize < RtpPacket::FIXED_HEADER_SIZE || uSize > RtpPacket::MAX_PACKET_SIZE)
        return; // cannot take part in a recovery we would accept
    // With 256 slots and a newest packet of 1000, 744 is refused and 745 still fits. Without this,
    // a late packet could overwrite the newer one that shares its slot.
    if (m_lNewest != INT64_MIN && lSequence + int64_t(MEDIA_SLOTS) <= m_lNewest)
        return; // older than the window
    MediaSlot& u = m_pMedia[size_t(lSequence) % MEDIA_SLOTS];
    u.m_lSequence = lSequence;
    u.m_uSize = uSize;
    std::memcpy(u.m_aData, pPacket, uSize);
    if (lSequence > m_lNewest)
        m_lNewest = lSequence;
}

bool UlpfecReceiver::HasMedia(int64_t lSequence) const
{
    // Sequence numbers 256 apart share a slot, so the full number is compared to tell whether the
    // slot holds this packet or another.
    return m_pMedia[size_t(lSequence) % MEDIA_SLOTS].m_lSequence == lSequence;
}

bool UlpfecReceiver::AddFec(int64_t lReference, uint32_t uSSRC, const uint8_t* pPayload, size_t uSize)
{
    ByteReader oReader(pPayload, uSize);
    // The header is parsed into a local first, so a malformed payload does not push a usable FEC
    // packet out of the ring.
    FecSlot uNew;
    if (!oReader.ReadBytes(uNew.m_aHeader, sizeof(uNew.m_aHeader))) {
        RtpDropLog::Report(FUNCTION, "FEC shorter than its header", oReader.position());
        return false;
    }
    if (uNew.m_aHeader[0] & 0x80) {
        RtpDropLog::Report(FUNCTION, "FEC extension flag set", 0);
        return false;
    }
    const bool bLongMask = uNew.m_aHeader[0] & 0x40;
    uint16_t hProtection = 0;
    uint8_t aMask[6] = {};
    const size_t uMaskBytes = bLongMask ? 6 : 2;
    if (!oReader.ReadU16(hProtection) || !oReader.ReadBytes(aMask, uMaskBytes)) {
        RtpDropLog::Report(FUNCTION, "FEC level header past the payload", oReader.position());
        return false;
    }
    // Both limits matter: the first keeps the read inside the payload, the second keeps a rebuilt
    // packet, header included, within MAX_PACKET_SIZE.
    if (hProtection > oReader.remaining() || hProtection > RtpPacket::MAX_PACKET_SIZE - RtpPacket::FIXED_HEADER_SIZE) {
        RtpDropLog::Report(FUNCTION, "FEC protection length past the payload", oReader.position() - uMaskBytes - 2);
        return false;
    }
    // A short mask leaves the last four bytes zero, so both forms end up with the base packet at
    // bit 47. Mask bytes 0x80 0x00, for example, set bit 47 alone.
    uint64_t lMask = 0;
    for (size_t i = 0; i < 6; ++i)
        lMask = (lMask << 8) | aMask[i];
    if (lMask == 0) {
        RtpDropLog::Report(FUNCTION, "FEC protecting nothing", oReader.position() - uMaskBytes);
        return false;
    }
    const uint16_t hBase = uint16_t((uNew.m_aHeader[2] << 8) | uNew.m_aHeader[3]);
    // The signed 16-bit difference picks the base nearest to the carrying packet. For reference
    // 65540 (low bits 4) and base 65530 the difference is -10, which gives 65530 and not a number
    // one wrap later.
    const int64_t lBase = lReference + int16_t(uint16_t(hBase - uint16_t(lReference)));
    const uint8_t* pProtected = nullptr;
    if (!oReader.Take(hProtection, pProtected)) {
        RtpDropLog::Report(FUNCTION, "FEC payload shorter than its protection length", oReader.position());
        return false;
    }
    // The ring overwrites its oldest entry, even one still waiting for media.
    FecSlot& u = m_pFec[m_uNextFec];
    m_uNextFec = (m_uNextFec + 1) % FEC_SLOTS;
    std::memcpy(u.m_aHeader, uNew.m_aHeader, sizeof(u.m_aHeader));
    u.m_bUsed = true;
    u.m_lBase = lBase;
    u.m_lMask = lMask;
    u.m_uSSRC = uSSRC;
    u.m_uProtection = hProtection;
    std::memcpy(u.m_aData, pProtected, hProtection);
    if (lReference > m_lNewest)
        m_lNewest = lReference;
    return true;
}

// XORing the FEC fields with those of the packets present leaves the fields of the missing one. If
// two payloads of 100 and 80 bytes were protected, the length field holds 52, and 52 XOR 80 gives
// back 100. The caller must have checked that lMissing is the one protected packet not in the
// ring, because the slots are read here without a check.
bool UlpfecReceiver::RecoverOne(FecSlot& uFec, int64_t lMissing, std::vector<uint8_t>& vOut) const
{
    uint8_t aBits[2] = {uFec.m_aHeader[0], uFec.m_aHeader[1]};
    uint32_t uTimeStamp = (uint32_t(uFec.m_aHeader[4]) << 24) | (uint32_t(uFec.m_aHeader[5]) << 16) |
                          (uint32_t(uFec.m_aHeader[6]) << 8) | uFec.m_aHeader[7];
    uint16_t hLength = uint16_t((uFec.m_aHeader[8] << 8) | uFec.m_aHeader[9]);
    uint8_t aPayload[RtpPacket::MAX_PACKET_SIZE];
    std::memcpy(aPayload, uFec.m_aData, uFec.m_uProtection);
    for (int iBit = 0; iBit < MASK_BITS; ++iBit) {
        if (!(uFec.m_lMask & (uint64_t(1) << (47 - iBit))))
            continue;
        const int64_t lSequence = uFec.m_lBase + iBit;
        if (lSequence == lMissing)
            continue;
        const MediaSlot& m = m_pMedia[size_t(lSequence) % MEDIA_SLOTS];
        aBits[0] ^= m.m_aData[0];
        aBits[1] ^= m.m_aData[1];
        uTimeStamp ^= (uint32_t(m.m_aData[4]) << 24) | (uint32_t(m.m_aData[5]) << 16) |
                      (uint32_t(m.m_aData[6]) << 8) | m.m_aData[7];
        const size_t uSize = m.m_uSize - RtpPacket::FIXED_HEADER_SIZE;
        hLength ^= uint16_t(uSize);
        // Bytes of aPayload past the protection length were never filled in, so the XOR must stop
        // there.
        const size_t uXor = uSize < uFec.m_uProtection ? uSize : uFec.m_uProtection;
        for (size_t i = 0; i < uXor; ++i)
            aPayload[i] ^= m.m_aData[RtpPacket::FIXED_HEADER_SIZE + i];
    }
    // A length beyond the protected bytes cannot be rebuilt in full and suggests that the inputs
    // do not belong together.
    if (hLength > uFec.m_uProtection) {
        RtpDropLog::Report("UlpfecReceiver::Recover", "recovered length beyond the protected bytes", 8);
        return false;
    }
    const uint16_t hSequence = uint16_t(lMissing);
    vOut.clear();
    vOut.reserve(RtpPacket::FIXED_HEADER_SIZE + hLength);
    // The top two bits of the FEC header carry its own flags, so the RTP version 2 is put back by
    // hand. The sequence number comes from the mask position and the SSRC from AddFec, as neither
    // is part of the XOR.
    vOut.push_back(uint8_t(0x80 | (aBits[0] & 0x3f)));
    vOut.push_back(aBits[1]);
    vOut.push_back(uint8_t(hSequence >> 8));
    vOut.push_back(uint8_t(hSequence));
    for (int i = 3; i >= 0; --i)
        vOut.push_back(uint8_t(uTimeStamp >> (8 * i)));
    for (int i = 3; i >= 0; --i)
        vOut.push_back(uint8_t(uFec.m_uSSRC >> (8 * i)));
    vOut.insert(vOut.end(), aPayload, aPayload + hLength);
    return true;
}

void UlpfecReceiver::Recover(std::vector<std::vector<uint8_t>>& vRecovered)
{
    bool bProgress = true;
    // Each pass either frees or uses up at least one FEC slot, so this ends.
    while (bProgress) {
        bProgress = false;
        // A rebuilt packet may help a slot already passed, hence the repeated passes. If slot 0
        // lacks 11 and 12 and slot 1 lacks just 12, the first pass rebuilds 12 and the second 11.
        // Results therefore come out in the order of recovery, not of sequence.
        for (size_t i = 0; i < FEC_SLOTS; ++i) {
            FecSlot& u = m_pFec[i];
            if (!u.m_bUsed)
                continue;
            if (u.m_lBase + MASK_BITS + int64_t(MEDIA_SLOTS) <= m_lNewest) {
                u.m_bUsed = false; // its packets have left the window
                continue;
            }
            int iMissing = 0;
            int64_t lMissing = 0;
            bool bOutOfWindow = false;
            // Two missing packets are enough to know that this FEC cannot help yet, so the count
            // stops there.
            for (int iBit = 0; iBit < MASK_BITS && iMissing < 2; ++iBit) {
                if (!(u.m_lMask & (uint64_t(1) << (47 - iBit))))
                    continue;
                const int64_t lSequence = u.m_lBase + iBit;
                if (m_lNewest != INT64_MIN && lSequence + int64_t(MEDIA_SLOTS) <= m_lNewest)
                    bOutOfWindow = true;
                if (!HasMedia(lSequence)) {
                    ++iMissing;
                    lMissing = lSequence;
                }
            }
            // Nothing is left to repair, or a protected packet is too old for the ring to be
            // relied on; waiting longer would change neither.
            if (iMissing == 0 || bOutOfWindow) {
                u.m_bUsed = false;
                continue;
            }
            if (iMissing != 1)
                continue;
            std::vector<uint8_t> vPacket;
            // Released before the attempt, so an FEC packet that fails is not tried again. Its
            // data stays readable, since AddMedia writes to the other ring.
            u.m_bUsed = false;
            if (!RecoverOne(u, lMissing, vPacket))
                continue;
            ++m_lRecovered;
            // Must come before the move below, which empties vPacket.
            AddMedia(lMissing, vPacket.data(), vPacket.size());
            vRecovered.push_back(std::move(vPacket));
            bProgress = true;
        }
    }
}
