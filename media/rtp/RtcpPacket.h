#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What one compound RTCP packet (RFC 3550) says, and the writers for what we send: sender and
// receiver reports, SDES CNAME, generic NACK and PLI (RFC 4585), FIR (RFC 5104) and REMB.
// Parse takes each packet's length from its header and checks it against the compound before
// reading a byte of the body; one malformed packet refuses the whole compound, since what
// follows a wrong length cannot be trusted.
class RtcpPacket {
public:
    static constexpr uint8_t SENDER_REPORT = 200;
    static constexpr uint8_t RECEIVER_REPORT = 201;
    static constexpr uint8_t SOURCE_DESCRIPTION = 202;
    static constexpr uint8_t GOODBYE = 203;
    static constexpr uint8_t TRANSPORT_FEEDBACK = 205;
    static constexpr uint8_t PAYLOAD_FEEDBACK = 206;
    // A compound never needs more; a list past these is cut (and the cut logged).
    static constexpr size_t MAX_REPORT_BLOCKS = 64;
    static constexpr size_t MAX_NACKED = 4096;
    static constexpr size_t MAX_REMB_SSRCS = 64;

    struct ReportBlock {
        uint32_t m_uSSRC = 0;
        uint8_t m_uFractionLost = 0;   // x / 256
        int32_t m_iCumulativeLost = 0; // 24-bit signed on the wire
        uint32_t m_uExtendedHighestSequence = 0;
        uint32_t m_uJitter = 0;
        uint32_t m_uLastSR = 0;
        uint32_t m_uDelaySinceLastSR = 0; // 1/65536 s
    };
    struct SenderInfo {
        uint32_t m_uNtpSeconds = 0;
        uint32_t m_uNtpFraction = 0;
        uint32_t m_uRtpTimeStamp = 0;
        uint32_t m_uPacketCount = 0;
        uint32_t m_uOctetCount = 0;
    };
    struct Nack {
        uint32_t m_uSenderSSRC = 0;
        uint32_t m_uMediaSSRC = 0;
        std::vector<uint16_t> m_vSequenceNumbers;
    };
    struct KeyFrameRequest {
        uint32_t m_uSenderSSRC = 0;
        uint32_t m_uMediaSSRC = 0;
        bool m_bFir = false;       // FIR (with its command sequence number) or PLI
        uint8_t m_uFirSequence = 0;
    };

    // The sender SSRC of the first packet in the compound.
    uint32_t m_uSenderSSRC = 0;
    bool m_bHasSenderInfo = false;
    uint32_t m_uSenderInfoSSRC = 0;
    SenderInfo m_uSenderInfo;
    std::vector<ReportBlock> m_vReportBlocks;
    std::vector<std::pair<uint32_t, std::string>> m_vCNames;
    std::vector<Nack> m_vNacks;
    std::vector<KeyFrameRequest> m_vKeyFrameRequests;
    bool m_bHasRemb = false;
    uint32_t m_uRembSenderSSRC = 0;
    uint64_t m_lRembBitRate = 0; // bit/s
    std::vector<uint32_t> m_vRembSSRCs;
    std::vector<uint32_t> m_vGoodbyes;

    static bool Parse(const uint8_t* pData, size_t uSize, RtcpPacket& uPacket);

    // The SSRC at bytes 4 to 7 of a compound whose first packet is not a source description;
    // false for anything shorter than 8 bytes.
    static bool PeekSenderSSRC(const uint8_t* pData, size_t uSize, uint32_t& uSSRC);

    // lost / expected in 1/256, clamped to 0..255 (a loss of everything would otherwise be 256,
    // which an 8-bit field turns into 0: no loss at all).
    static uint8_t FractionLost(int64_t lLost, int64_t lExpected);

    static void AppendSenderReport(std::vector<uint8_t>& vOut, uint32_t uSSRC, const SenderInfo& uInfo,
                                   const std::vector<ReportBlock>& vBlocks);
    static void AppendReceiverReport(std::vector<uint8_t>& vOut, uint32_t uSSRC,
                                     const std::vector<ReportBlock>& vBlocks);
    static void AppendCName(std::vector<uint8_t>& vOut, uint32_t uSSRC, const std::string& sCName);
    // Packs the sequence numbers into as few PID+BLP items as their order allows.
    static void AppendNack(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint32_t uMediaSSRC,
                           const std::vector<uint16_t>& vSequenceNumbers);
    static void AppendPli(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint32_t uMediaSSRC);
    static void AppendFir(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint32_t uMediaSSRC,
                          uint8_t uSequence);
    static void AppendRemb(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint64_t lBitRate,
                           const std::vector<uint32_t>& vSSRCs);
};
