#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/rtp/RtpPacket.h"

// Rebuilds lost media packets from ULPFEC (RFC 5109) packets: an FEC packet that protects
// exactly one packet not yet seen gives that packet back. Media and FEC packets are kept in
// fixed rings (no allocation per packet), addressed by unwrapped sequence number; what falls
// out of the media window can no longer be used for recovery.
class UlpfecReceiver {
public:
    static constexpr size_t MEDIA_SLOTS = 256;
    static constexpr size_t FEC_SLOTS = 32;

    UlpfecReceiver();

    // A media packet in its plain form (RTP header with the media payload type, as the FEC
    // was computed over it), under its unwrapped sequence number.
    void AddMedia(int64_t lSequence, const uint8_t* pPacket, size_t uSize);
    // The FEC payload of a packet (the RED block of payload type ULPFEC); lReference is the
    // unwrapped sequence number of the packet that carried it (the FEC base is unwrapped next
    // to it). False (logged) for a malformed payload.
    bool AddFec(int64_t lReference, uint32_t uSSRC, const uint8_t* pPayload, size_t uSize);
    // Appends every packet that can now be rebuilt (each also kept as media, so one recovery
    // can enable the next).
    void Recover(std::vector<std::vector<uint8_t>>& vRecovered);
    void Reset();

    uint64_t RecoveredCount() const { return m_lRecovered; }

private:
    struct MediaSlot {
        int64_t m_lSequence = INT64_MIN;
        size_t m_uSize = 0;
        uint8_t m_aData[RtpPacket::MAX_PACKET_SIZE];
    };
    struct FecSlot {
        bool m_bUsed = false;
        int64_t m_lBase = 0;
        uint64_t m_lMask = 0; // bit 47 = the base packet
        uint32_t m_uSSRC = 0;
        uint8_t m_aHeader[10] = {};
        size_t m_uProtection = 0;
        uint8_t m_aData[RtpPacket::MAX_PACKET_SIZE];
    };

    bool HasMedia(int64_t lSequence) const;
    bool RecoverOne(FecSlot& uFec, int64_t lMissing, std::vector<uint8_t>& vOut) const;

    std::unique_ptr<MediaSlot[]> m_pMedia;
    std::unique_ptr<FecSlot[]> m_pFec;
    size_t m_uNextFec = 0;
    int64_t m_lNewest = INT64_MIN;
    uint64_t m_lRecovered = 0;
};
