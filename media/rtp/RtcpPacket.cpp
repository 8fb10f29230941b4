/*
 * Reads a compound RTCP packet into one RtcpPacket and writes single packets onto the end of a
 * byte vector. Parse walks the compound by the length in each header and gives the helper for that
 * type a reader confined to the one body. The helpers add to the shared result, so lists gather
 * entries from several packets, while the sender info and the REMB keep the last one read. A
 * helper that meets a malformed body refuses it, which ends the parse. The writers put their body
 * between BeginPacket and EndPacket, and calling several on one vector builds a compound.
 */
#include "media/rtp/RtcpPacket.h"

#include <algorithm>

#include "media/rtp/RtpDropLog.h"
#include "support/ByteReader.h"

namespace {
constexpr const char* FUNCTION = "RtcpPacket::Parse";
// Feedback packets carry their format in the five header bits that hold a count in reports, so 1
// means NACK or PLI depending on the packet type.
constexpr uint8_t NACK_FORMAT = 1;
constexpr uint8_t PLI_FORMAT = 1;
constexpr uint8_t FIR_FORMAT = 4;
constexpr uint8_t APPLICATION_FORMAT = 15;


void PutU16(std::vector<uint8_t>& v, uint32_t u)
{
    v.push_back(uint8_t(u >> 8));
    v.push_back(uint8_t(u));
}
void PutU32(std::vector<uint8_t>& v, uint32_t u)
{
    v.push_back(uint8_t(u >> 24));
    v.push_back(uint8_t(u >> 16));
    v.push_back(uint8_t(u >> 8));
    v.push_back(uint8_t(u));
}
// Header with a length to be filled by EndPacket once the body is written.
size_t BeginPacket(std::vector<uint8_t>& v, uint8_t uCount, uint8_t uType)
{
    const size_t uStart = v.size();
    v.push_back(uint8_t(0x80 | (uCount & 0x1f)));
    v.push_back(uType);
    PutU16(v, 0);
    // The start is an index and not a pointer, because the vector may move its storage as the body
    // grows.
    return uStart;
}
// Pads to whole words and writes the length as RTCP counts it, in 32-bit words minus one: a
// 12-byte PLI gets 2. The zeros are added without setting the padding bit, which suits SDES, whose
// chunks end in zeros; the other writers here already end on a word.
void EndPacket(std::vector<uint8_t>& v, size_t uStart)
{
    while ((v.size() - uStart) % 4 != 0)
        v.push_back(0);
    const size_t uWords = (v.size() - uStart) / 4 - 1;
    v[uStart + 2] = uint8_t(uWords >> 8);
    v[uStart + 3] = uint8_t(uWords);
}

// Reads uCount blocks of 24 bytes and appends them to those of earlier packets. uBase is the
// body's offset in the compound, so a refusal gives a position in the whole input.
bool ReadReportBlocks(ByteReader& oBody, size_t uCount, size_t uBase, RtcpPacket& uPacket)
{
    for (size_t i = 0; i < uCount; ++i) {
        RtcpPacket::ReportBlock uBlock;
        uint8_t uLostHigh = 0;
        uint16_t hLostLow = 0;
        if (!oBody.ReadU32(uBlock.m_uSSRC) || !oBody.ReadU8(uBlock.m_uFractionLost) || !oBody.ReadU8(uLostHigh) ||
            !oBody.ReadU16(hLostLow) ||
            !oBody.ReadU32(uBlock.m_uExtendedHighestSequence) || !oBody.ReadU32(uBlock.m_uJitter) ||
            !oBody.ReadU32(uBlock.m_uLastSR) || !oBody.ReadU32(uBlock.m_uDelaySinceLastSR))
            return RtpDropLog::Refuse(FUNCTION, "report count larger than the report", uBase + oBody.position());
        // Sign-extend the 24-bit cumulative loss (duplicates may make it negative).
        const uint32_t uLost = (uint32_t(uLostHigh) << 16) | hLostLow;
        // 0xFFFFFF becomes -1 and 0x800000 becomes -8,388,608.
        uBlock.m_iCumulativeLost = (uLost & 0x800000) ? int32_t(uLost | 0xff000000u) : int32_t(uLost);
        // Blocks past the limit are still read, so a body too short for its count is refused
        // either way.
        if (uPacket.m_vReportBlocks.size() < RtcpPacket::MAX_REPORT_BLOCKS)
            uPacket.m_vReportBlocks.push_back(uBlock);
    }
    return true;
}

// Walks uCount chunks, each an SSRC followed by items of type, length and text up to a zero type
// byte. Only type 1 (CNAME) is kept; other items are stepped over by their length.
bool ReadSourceDescription(ByteReader& oBody, size_t uCount, size_t uBase, RtcpPacket& uPacket)
{
    for (size_t i = 0; i < uCount; ++i) {
        uint32_t uSSRC = 0;
        if (!oBody.ReadU32(uSSRC))
            return RtpDropLog::Refuse(FUNCTION, "SDES chunk outside the packet", uBase + oBody.position());
        const size_t uChunkStart = oBody.position();
        for (;;) {
            uint8_t uItem = 0, uLength = 0;
            if (!oBody.ReadU8(uItem))
                return RtpDropLog::Refuse(FUNCTION, "SDES items without their end", uBase + oBody.position());
            if (uItem == 0)
                break;
            const uint8_t* pText = nullptr;
            if (!oBody.ReadU8(uLength) || !oBody.Take(uLength, pText))
                return RtpDropLog::Refuse(FUNCTION, "SDES item longer than the packet", uBase + oBody.position());
            if (uItem == 1 && uPacket.m_vCNames.size() < RtcpPacket::MAX_REPORT_BLOCKS)
                uPacket.m_vCNames.emplace_back(uSSRC, std::string(reinterpret_cast<const char*>(pText), uLength));
        }
        // Each chunk ends on a 32-bit boundary (the end item plus up to three more zeros).
        const size_t uUsed = 4 + (oBody.position() - uChunkStart);
        // A 3-byte CNAME uses 4 + 2 + 3 + 1 = 10 bytes, so 2 are skipped; the outer modulo turns a
        // pad of 4 into 0 for a chunk that is already aligned.
        const size_t uPad = (4 - uUsed % 4) % 4;
        if (!oBody.Skip(uPad))
            return RtpDropLog::Refuse(FUNCTION, "SDES chunk padding outside the packet", uBase + oBody.position());
    }
    return true;
}

bool ReadTransportFeedback(ByteReader& oBody, uint8_t uFormat, size_t uBase, RtcpPacket& uPacket)
{
    RtcpPacket::Nack uNack;
    if (!oBody.ReadU32(uNack.m_uSenderSSRC) || !oBody.ReadU32(uNack.m_uMediaSSRC))
        return RtpDropLog::Refuse(FUNCTION, "feedback shorter than its two SSRCs", uBase + oBody.position());
    if (uFormat != NACK_FORMAT)
        return true; // other transport feedback is not ours to read
    if (oBody.remaining() == 0 || oBody.remaining() % 4 != 0)
        return RtpDropLog::Refuse(FUNCTION, "NACK without whole items", uBase + oBody.position());
    // The cap covers the whole compound, so numbers from earlier NACK packets count too; otherwise
    // many packets could together pass it.
    size_t uTotal = 0;
    for (const auto& u : uPacket.m_vNacks)
        uTotal += u.m_vSequenceNumbers.size();
    while (!oBody.AtEnd()) {
        uint16_t hFirst = 0, hMask = 0;
        if (!oBody.ReadU16(hFirst) || !oBody.ReadU16(hMask))
            return RtpDropLog::Refuse(FUNCTION, "NACK item past the packet", uBase + oBody.position());
        // Bit -1 stands for the first number itself and mask bit n for first + 1 + n: first 100
        // with mask 0x0005 gives 100, 101 and 103. The cast wraps 65,536 to 0, as sequence numbers
        // do.
        for (int iBit = -1; iBit < 16; ++iBit) {
            if (iBit >= 0 && !(hMask & (1u << iBit)))
                continue;
            if (uTotal >= RtcpPacket::MAX_NACKED)
                break;
            uNack.m_vSequenceNumbers.push_back(uint16_t(hFirst + 1 + iBit));
            ++uTotal;
        }
    }
    uPacket.m_vNacks.push_back(std::move(uNack));
    return true;
}

// Handles PLI, FIR and REMB. Another format, or application feedback without the REMB name, is
// accepted and ignored so that it does not cost the rest of the compound.
bool ReadPayloadFeedback(ByteReader& oBody, uint8_t uFormat, size_t uBase, RtcpPacket& uPacket)
{
    uint32_t uSender = 0, uMedia = 0;
    if (!oBody.ReadU32(uSender) || !oBody.ReadU32(uMedia))
        return RtpDropLog::Refuse(FUNCTION, "feedback shorter than its two SSRCs", uBase + oBody.position());
    if (uFormat == PLI_FORMAT) {
        if (uPacket.m_vKeyFrameRequests.size() < RtcpPacket::MAX_REPORT_BLOCKS)
            uPacket.m_vKeyFrameRequests.push_back({uSender, uMedia, false, 0});
        return true;
    }
    if (uFormat == FIR_FORMAT) {
        if (oBody.remaining() == 0 || oBody.remaining() % 8 != 0)
            return RtpDropLog::Refuse(FUNCTION, "FIR without whole items", uBase + oBody.position());
        // A FIR names its target in each item, so the media SSRC read above is not used; the
        // sequence number is the top byte of the item's second word.
        while (!oBody.AtEnd()) {
            uint32_t uTarget = 0, uSequence = 0;
            if (!oBody.ReadU32(uTarget) || !oBody.ReadU32(uSequence))
                return RtpDropLog::Refuse(FUNCTION, "FIR item past the packet", uBase + oBody.position());
            if (uPacket.m_vKeyFrameRequests.size() < RtcpPacket::MAX_REPORT_BLOCKS)
                uPacket.m_vKeyFrameRequests.push_back({uSender, uTarget, true, uint8_t(uSequence >> 24)});
        }
        return true;
    }
    if (uFormat != APPLICATION_FORMAT)
        return true;
    uint8_t aName[4] = {};
    if (!oBody.ReadBytes(aName, 4) || aName[0] != 'R' || aName[1] != 'E' || aName[2] != 'M' || aName[3] != 'B')
        return true; // some other application feedback
    uint8_t uCount = 0, uRateHigh = 0;
    uint16_t hRateLow = 0;
    if (!oBody.ReadU8(uCount) || !oBody.ReadU8(uRateHigh) || !oBody.ReadU16(hRateLow))
        return RtpDropLog::Refuse(FUNCTION, "REMB shorter than its bit rate", uBase + oBody.position());
    const uint32_t uRate = (uint32_t(uRateHigh) << 16) | hRateLow;
    if (!oBody.CanRead(size_t(uCount) * 4))
        return RtpDropLog::Refuse(FUNCTION, "REMB SSRC count larger than the packet", uBase + oBody.position());
    // The 24 bits hold a 6-bit exponent above an 18-bit mantissa: exponent 3 with mantissa 250,000
    // means 2,000,000 bit/s.
    const uint32_t uExponent = uRate >> 18;
    const uint64_t lMantissa = uRate & 0x3ffff;
    // 2^63 and above cannot be a bit rate; saturate rather than shift past the type.
    uPacket.m_lRembBitRate = uExponent >= 46 ? UINT64_MAX : (lMantissa << uExponent);
    uPacket.m_bHasRemb = true;
    uPacket.m_uRembSenderSSRC = uSender;
    uPacket.m_vRembSSRCs.clear();
    for (size_t i = 0; i < uCount; ++i) {
        uint32_t uSSRC = 0;
        if (!oBody.ReadU32(uSSRC))
            return RtpDropLog::Refuse(FUNCTION, "REMB SSRC past the packet", uBase + oBody.position());
        if (uPacket.m_vRembSSRCs.size() < RtcpPacket::MAX_REMB_SSRCS)
            uPacket.m_vRembSSRCs.push_back(uSSRC);
    }
    return true;
}
} // namespace

// Resets uPacket, then fills it packet by packet. A refusal midway leaves what earlier packets
// gave in place, so the caller must use uPacket only when the result is true.
bool RtcpPacket::Parse(const uint8_t* pData, size_t uSize, RtcpPacket& uPacket)
{
    uPacket = RtcpPacket();
    ByteReader oReader(pData, uSize);
    if (uSize == 0)
        return RtpDropLog::Refuse(FUNCTION, "empty RTCP packet", 0);
    bool bFirst = true;
    while (!oReader.AtEnd()) {
        const size_t uStart = oReader.position();
        uint8_t uFirst = 0, uType = 0;
        uint16_t hWords = 0;
        if (!oReader.ReadU8(uFirst) || !oReader.ReadU8(uType) || !oReader.ReadU16(hWords))
            return RtpDropLog::Refuse(FUNCTION, "truncated RTCP header", uStart);
        if ((uFirst >> 6) != 2)
            return RtpDropLog::Refuse(FUNCTION, "RTCP version is not 2", uStart);
        const size_t uBodySize = size_t(hWords) * 4;
        const uint8_t* pBody = nullptr;
        if (!oReader.Take(uBodySize, pBody))
            return RtpDropLog::Refuse(FUNCTION, "RTCP length past the compound", uStart + 2);
        size_t uUsable = uBodySize;
        if (uFirst & 0x20) {
            // Only the last packet of a compound may be padded (RFC 3550 6.4.1).
            if (!oReader.AtEnd() || uBodySize == 0)
                return RtpDropLog::Refuse(FUNCTION, "padding on a packet that is not last", uStart);
            // The last byte counts the padding including itself, so 0 is impossible; a count equal
            // to the body leaves nothing to read.
            const size_t uPad = pBody[uBodySize - 1];
            if (uPad == 0 || uPad > uBodySize)
                return RtpDropLog::Refuse(FUNCTION, "padding count outside the packet", uStart + 4 + uBodySize - 1);
            uUsable -= uPad;
        }
        ByteReader oBody(pBody, uUsable);
        const size_t uBase = uStart + 4;
        const uint8_t uCount = uFirst & 0x1f;
        // oPeek is a second reader, so oBody still starts at the SSRC that the cases below read
        // for themselves. A source description is left out because it begins with a chunk; a body
        // too short leaves the SSRC at 0.
        if (bFirst && uType != SOURCE_DESCRIPTION) {
            uint32_t uSSRC = 0;
            ByteReader oPeek(pBody, uUsable);
            if (oPeek.ReadU32(uSSRC))
                uPacket.m_uSenderSSRC = uSSRC;
        }
        bFirst = false;
        switch (uType) {
        case SENDER_REPORT: {
            uint32_t uSSRC = 0;
            SenderInfo uInfo;
            if (!oBody.ReadU32(uSSRC) || !oBody.ReadU32(uInfo.m_uNtpSeconds) || !oBody.ReadU32(uInfo.m_uNtpFraction) ||
                !oBody.ReadU32(uInfo.m_uRtpTimeStamp) || !oBody.ReadU32(uInfo.m_uPacketCount) ||
                !oBody.ReadU32(uInfo.m_uOctetCount))
                return RtpDropLog::Refuse(FUNCTION, "sender report shorter than its sender info", uBase + oBody.position());
            uPacket.m_bHasSenderInfo = true;
            uPacket.m_uSenderInfoSSRC = uSSRC;
            uPacket.m_uSenderInfo = uInfo;
            if (!ReadReportBlocks(oBody, uCount, uBase, uPacket))
                return false;
            break;
        }
        case RECEIVER_REPORT: {
            uint32_t uSSRC = 0;
            if (!oBody.ReadU32(uSSRC))
                return RtpDropLog::Refuse(FUNCTION, "receiver report without its SSRC", uBase);
            if (!ReadReportBlocks(oBody, uCount, uBase, uPacket))
                return false;
            break;
        }
        case SOURCE_DESCRIPTION:
            if (!ReadSourceDescription(oBody, uCount, uBase, uPacket))
                return false;
            break;
        case GOODBYE:
            // The header count alone says how many SSRCs follow; any reason text after them is
            // left unread.
            for (size_t i = 0; i < uCount; ++i) {
                uint32_t uSSRC = 0;
                if (!oBody.ReadU32(uSSRC))
                    return RtpDropLog::Refuse(FUNCTION, "BYE count larger than the packet", uBase + oBody.position());
                if (uPacket.m_vGoodbyes.size() < MAX_REPORT_BLOCKS)
                    uPacket.m_vGoodbyes.push_back(uSSRC);
            }
            break;
        case TRANSPORT_FEEDBACK:
            if (!ReadTransportFeedback(oBody, uCount, uBase, uPacket))
                return false;
            break;
        case PAYLOAD_FEEDBACK:
            if (!ReadPayloadFeedback(oBody, uCount, uBase, uPacket))
                return false;
            break;
        default:
            break; // unknown packets are skipped by their length
        }
    }
    return true;
}

// Looks at the first 8 bytes only, without the version and length checks of Parse, so true does
// not mean that Parse would accept the packet. uSSRC may be written even when the result is false.
bool RtcpPacket::PeekSenderSSRC(const uint8_t* pData, size_t uSize, uint32_t& uSSRC)
{
    ByteReader oReader(pData, uSize);
    uint8_t uFirst = 0, uType = 0;
    if (!oReader.ReadU8(uFirst) || !oReader.ReadU8(uType) || !oReader.Skip(2) || !oReader.ReadU32(uSSRC))
        return false;
    return uType != SOURCE_DESCRIPTION;
}

uint8_t RtcpPacket::FractionLost(int64_t lLost, int64_t lExpected)
{
    if (lExpected <= 0 || lLost <= 0)
        return 0;
    // Losing 1 of 4 gives 64; a loss at or above the expected count gives 256, which the next line
    // cuts to 255.
    const int64_t lFraction = lLost >= lExpected ? 256 : (lLost * 256) / lExpected;
    return uint8_t(std::min<int64_t>(lFraction, 255));
}

// Writes the 24-byte layout that ReadReportBlocks reads. The caller limits the list, since the
// count in the header must match the blocks written.
static void PutReportBlocks(std::vector<uint8_t>& vOut, const std::vector<RtcpPacket::ReportBlock>& vBlocks)
{
    for (const auto& u : vBlocks) {
        PutU32(vOut, u.m_uSSRC);
        vOut.push_back(u.m_uFractionLost);
        // 24-bit signed, clamped to what the field can hold.
        const int32_t iLost = std::clamp<int32_t>(u.m_iCumulativeLost, -0x800000, 0x7fffff);
        const uint32_t uLost = uint32_t(iLost) & 0xffffff;
        vOut.push_back(uint8_t(uLost >> 16));
        vOut.push_back(uint8_t(uLost >> 8));
        vOut.push_back(uint8_t(uLost));
        PutU32(vOut, u.m_uExtendedHighestSequence);
        PutU32(vOut, u.m_uJitter);
        PutU32(vOut, u.m_uLastSR);
        PutU32(vOut, u.m_uDelaySinceLastSR);
    }
}

void RtcpPacket::AppendSenderReport(std::vector<uint8_t>& vOut, uint32_t uSSRC, const SenderInfo& uInfo,
                                    const std::vector<ReportBlock>& vBlocks)
{
    // The header's five bits hold at most 31 blocks. Later ones are dropped, and the same uCount
    // cuts the list below so that header and body agree.
    const size_t uCount = std::min<size_t>(vBlocks.size(), 31);
    const size_t uStart = BeginPacket(vOut, uint8_t(uCount), SENDER_REPORT);
    PutU32(vOut, uSSRC);
    PutU32(vOut, uInfo.m_uNtpSeconds);
    PutU32(vOut, uInfo.m_uNtpFraction);
    PutU32(vOut, uInfo.m_uRtpTimeStamp);
    PutU32(vOut, uInfo.m_uPacketCount);
    PutU32(vOut, uInfo.m_uOctetCount);
    PutReportBlocks(vOut, std::vector<ReportBlock>(vBlocks.begin(), vBlocks.begin() + uCount));
    EndPacket(vOut, uStart);
}

void RtcpPacket::AppendReceiverReport(std::vector<uint8_t>& vOut, uint32_t uSSRC, const std::vector<ReportBlock>& vBlocks)
{
    const size_t uCount = std::min<size_t>(vBlocks.size(), 31);
    const size_t uStart = BeginPacket(vOut, uint8_t(uCount), RECEIVER_REPORT);
    PutU32(vOut, uSSRC);
    PutReportBlocks(vOut, std::vector<ReportBlock>(vBlocks.begin(), vBlocks.begin() + uCount));
    EndPacket(vOut, uStart);
}

void RtcpPacket::AppendCName(std::vector<uint8_t>& vOut, uint32_t uSSRC, const std::string& sCName)
{
    const size_t uStart = BeginPacket(vOut, 1, SOURCE_DESCRIPTION);
    PutU32(vOut, uSSRC);
    // The item's length is one byte, so a longer name is cut at 255 bytes.
    const size_t uLength = std::min<size_t>(sCName.size(), 255);
    vOut.push_back(1);
    vOut.push_back(uint8_t(uLength));
    vOut.insert(vOut.end(), sCName.begin(), sCName.begin() + uLength);
    // The end item, then zeros up to the 32-bit boundary (EndPacket pads).
    vOut.push_back(0);
    EndPacket(vOut, uStart);
}

// Each item takes a first number and then the following ones while they lie 1 to 16 after it, so
// ascending input packs best: 100, 101, 103, 120 gives (100, 0x0005) and (120, 0). An empty list
// writes nothing, as Parse refuses a NACK without items.
void RtcpPacket::AppendNack(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint32_t uMediaSSRC,
                            const std::vector<uint16_t>& vSequenceNumbers)
{
    if (vSequenceNumbers.empty())
        return;
    const size_t uStart = BeginPacket(vOut, NACK_FORMAT, TRANSPORT_FEEDBACK);
    PutU32(vOut, uSenderSSRC);
    PutU32(vOut, uMediaSSRC);
    size_t i = 0;
    while (i < vSequenceNumbers.size()) {
        const uint16_t hFirst = vSequenceNumbers[i++];
        uint16_t hMask = 0;
        while (i < vSequenceNumbers.size()) {
            // The unsigned 16-bit distance works across the wrap: from 65,535 to 1 it is 2. A
            // number shortly before the first gives a large distance and opens a new item, as does
            // a repeat of the first.
            const uint16_t hDistance = uint16_t(vSequenceNumbers[i] - hFirst);
            if (hDistance == 0 || hDistance > 16)
                break;
            hMask |= uint16_t(1u << (hDistance - 1));
            ++i;
        }
        PutU16(vOut, hFirst);
        PutU16(vOut, hMask);
    }
    EndPacket(vOut, uStart);
}

void RtcpPacket::AppendPli(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint32_t uMediaSSRC)
{
    const size_t uStart = BeginPacket(vOut, PLI_FORMAT, PAYLOAD_FEEDBACK);
    PutU32(vOut, uSenderSSRC);
    PutU32(vOut, uMediaSSRC);
    EndPacket(vOut, uStart);
}

void RtcpPacket::AppendFir(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint32_t uMediaSSRC, uint8_t uSequence)
{
    const size_t uStart = BeginPacket(vOut, FIR_FORMAT, PAYLOAD_FEEDBACK);
    PutU32(vOut, uSenderSSRC);
    PutU32(vOut, 0); // the media SSRC of a FIR is unused: the target is in its item
    PutU32(vOut, uMediaSSRC);
    PutU32(vOut, uint32_t(uSequence) << 24);
    EndPacket(vOut, uStart);
}

void RtcpPacket::AppendRemb(std::vector<uint8_t>& vOut, uint32_t uSenderSSRC, uint64_t lBitRate,
                            const std::vector<uint32_t>& vSSRCs)
{
    const size_t uCount = std::min<size_t>(vSSRCs.size(), 255);
    const size_t uStart = BeginPacket(vOut, APPLICATION_FORMAT, PAYLOAD_FEEDBACK);
    PutU32(vOut, uSenderSSRC);
    PutU32(vOut, 0);
    vOut.insert(vOut.end(), {'R', 'E', 'M', 'B'});
    uint32_t uExponent = 0;
    // Finds the smallest exponent that fits the rate into 18 bits. The shift drops low bits, so
    // the rate written is never above lBitRate; 2,000,000 gives exponent 3 and mantissa 250,000.
    while ((lBitRate >> uExponent) > 0x3ffff && uExponent < 63)
        ++uExponent;
    const uint32_t uMantissa = uint32_t(lBitRate >> uExponent);
    vOut.push_back(uint8_t(uCount));
    // Six exponent bits and the top two mantissa bits share this byte: for 2,000,000 the three
    // bytes are 0x0F, 0xD0 and 0x90.
    vOut.push_back(uint8_t((uExponent << 2) | (uMantissa >> 16)));
    vOut.push_back(uint8_t(uMantissa >> 8));
    vOut.push_back(uint8_t(uMantissa));
    for (size_t i = 0; i < uCount; ++i)
        PutU32(vOut, vSSRCs[i]);
    EndPacket(vOut, uStart);
}
