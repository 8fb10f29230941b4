/*
 * Drives one incoming video stream from raw RTP to complete frames, and produces the RTCP that
 * goes back. ReceiveRtp validates a packet, updates statistics, estimator and NACK list, then
 * passes media to the FEC store and the assembler; rebuilt packets join the same path before
 * frames are delivered. Process does the timed work: NACKs, key-frame requests and reports. Both
 * halves share the 64-bit sequence numbers, the reception counters and the time of the last PLI.
 */
#include "media/rtp/RtpVideoReceiver.h"

#include <algorithm>
#include <cmath>

#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpClock.h"
#include "media/rtp/RtpDropLog.h"
#include "media/rtp/RtpPacket.h"
#include "media/rtp/RtpRedPacket.h"
#include "media/rtp/RtpVideoSender.h"
#include "support/MyLog.h"

// A null clock selects the process clock. The clock is not owned and must outlive the receiver,
// and either sink may be empty.
RtpVideoReceiver::RtpVideoReceiver(const Config& uConfig, RtpClock* oClock, FrameSink fFrame, PacketSink fRtcp)
    : m_uConfig(uConfig),
      m_oClock(oClock ? oClock : RtpClock::System()),
      m_fFrame(std::move(fFrame)),
      m_fRtcp(std::move(fRtcp)),
      m_oNack(uConfig.m_lInitialRttMs),
      m_oAssembler(uConfig.m_lMaxWaitMs),
      m_oEstimator(uConfig.m_lStartBitRate)
{
}

// For refusals found here. The parsers log their own, so after those only the counter is raised,
// to avoid a second log line.
bool RtpVideoReceiver::Drop(const char* sWhat)
{
    ++m_lPacketsDropped;
    RtpDropLog::Report("RtpVideoReceiver::ReceiveRtp", sWhat, 0);
    return false;
}

// Answers -1 for RED and ULPFEC as well, so callers must test for those wrappers separately.
int RtpVideoReceiver::CodecOf(uint8_t uPayloadType) const
{
    if (uPayloadType == RtpVideoSender::VP9_PAYLOAD_TYPE)
        return VideoFrameAssembler::CODEC_VP9;
    if (uPayloadType == RtpVideoSender::VP8_PAYLOAD_TYPE)
        return VideoFrameAssembler::CODEC_VP8;
    return -1;
}

bool RtpVideoReceiver::ReceiveRtp(const uint8_t* pData, size_t uSize)
{
    RtpPacket uPacket;
    if (!RtpPacket::Parse(pData, uSize, uPacket)) {
        ++m_lPacketsDropped;
        return false;
    }
    // Must precede the sequence and statistics updates, since another stream's numbering would
    // upset them.
    if (uPacket.m_uSSRC != m_uConfig.m_uRemoteSSRC)
        return Drop("RTP packet of another SSRC");
    const uint8_t uType = uPacket.m_uPayloadType;
    const bool bRed = uType == RtpVideoSender::RED_PAYLOAD_TYPE;
    const bool bFec = uType == RtpVideoSender::ULPFEC_PAYLOAD_TYPE;
    const int iCodec = CodecOf(uType);
    if (!bRed && !bFec && iCodec < 0)
        return Drop("payload type not negotiated");
    std::vector<RtpRedPacket::Block> vBlocks;
    // Parsed before any stream state changes, so a malformed RED payload cannot move the sequence
    // or open a gap.
    if (bRed && !RtpRedPacket::Parse(uPacket.m_pPayload, uPacket.m_uPayloadSize, vBlocks)) {
        ++m_lPacketsDropped;
        return false;
    }

    const int64_t lNowMs = m_oClock->NowMs();
    // From here on order is judged on 64-bit numbers, which keep rising when the 16-bit one goes
    // from 65535 to 0.
    const int64_t lSequence = m_oSequence.Unwrap(uPacket.m_hSequenceNumber);
    ++m_lPacketsReceived;
    // Reception statistics.
    if (!m_bHasBase) {
        m_bHasBase = true;
        m_lBaseSequence = m_lHighestSequence = lSequence;
        m_lExpectedPrior = 0;
    }
    const bool bNewest = lSequence > m_lHighestSequence;
    m_lHighestSequence = std::max(m_lHighestSequence, lSequence);
    ++m_lReceivedCount;
    // A late or resent packet would add its detour to the jitter, so only one that advances the
    // sequence counts. The first packet equals the highest number and needs its own test.
    if (bNewest || m_lReceivedCount == 1) {
        // Arrival time in 90 kHz ticks minus the RTP timestamp. The clocks' unknown offset cancels
        // out when two transits are subtracted.
        const int32_t iTransit = int32_t(uint32_t(lNowMs * 90) - uPacket.m_uTimeStamp);
        if (m_bHasTransit) {
            // Unsigned subtraction read as signed stays correct across a 32-bit wrap. From jitter
            // 0, a change of 160 ticks gives 10.
            const double dD = std::abs(double(int32_t(uint32_t(iTransit) - uint32_t(m_lLastTransit))));
            m_dJitter += (dD - m_dJitter) / 16.0;
        }
        m_bHasTransit = true;
        m_lLastTransit = iTransit;
    }
    m_oEstimator.OnPacket(lNowMs, uPacket.m_uTimeStamp, uSize);
    if (m_uConfig.m_bNack && !m_oNack.OnPacket(lSequence, lNowMs))
        RequestKeyFrameLimited(); // a gap too wide to NACK

    if (bRed) {
        // A successful parse leaves at least one block, with the primary last. Redundant blocks
        // are not used.
        const RtpRedPacket::Block& uPrimary = vBlocks.back();
        if (uPrimary.m_uPayloadType == RtpVideoSender::ULPFEC_PAYLOAD_TYPE) {
            m_oFec.AddFec(lSequence, uPacket.m_uSSRC, uPrimary.m_pData, uPrimary.m_uSize);
        } else {
            const int iInner = CodecOf(uPrimary.m_uPayloadType);
            if (iInner < 0)
                return Drop("RED block of a payload type not negotiated");
            // The packet as it would have travelled without RED, which is what FEC covers.
            m_vPlain.assign(pData, pData + uPacket.m_uHeaderSize);
            // Keeps the marker bit and replaces the RED payload type with the inner one.
            m_vPlain[1] = uint8_t((m_vPlain[1] & 0x80) | uPrimary.m_uPayloadType);
            m_vPlain.insert(m_vPlain.end(), uPrimary.m_pData, uPrimary.m_pData + uPrimary.m_uSize);
            m_oFec.AddMedia(lSequence, m_vPlain.data(), m_vPlain.size());
            HandleMedia(uPacket, lSequence, iInner, uPrimary.m_pData, uPrimary.m_uSize);
        }
    } else if (bFec) {
        m_oFec.AddFec(lSequence, uPacket.m_uSSRC, uPacket.m_pPayload, uPacket.m_uPayloadSize);
    } else {
        // The size leaves out any padding.
        m_oFec.AddMedia(lSequence, pData, uPacket.m_uHeaderSize + uPacket.m_uPayloadSize);
        HandleMedia(uPacket, lSequence, iCodec, uPacket.m_pPayload, uPacket.m_uPayloadSize);
    }
    // Either a media or a FEC packet may complete a group, so recovery runs after both, and before
    // delivery so that rebuilt packets can finish frames now.
    HandleRecovered();
    DeliverFrames();
    return true;
}

bool RtpVideoReceiver::HandleMedia(const RtpPacket& uPacket, int64_t lSequence, int iCodec, const uint8_t* pPayload,
                                   size_t uSize)
{
    return m_oAssembler.Insert(lSequence, uPacket.m_uTimeStamp, uPacket.m_bMarker, iCodec, pPayload, uSize,
                               m_oClock->NowMs());
}

// Feeds rebuilt packets to the assembler. They do not raise m_lReceivedCount, so reports still
// show the loss on the link.
void RtpVideoReceiver::HandleRecovered()
{
    m_vRecovered.clear();
    m_oFec.Recover(m_vRecovered);
    for (const auto& vPacket : m_vRecovered) {
        // A rebuilt packet is as untrusted as the packets it was made from: parse it afresh.
        RtpPacket uPacket;
        if (!RtpPacket::Parse(vPacket.data(), vPacket.size(), uPacket))
            continue;
        const int iCodec = CodecOf(uPacket.m_uPayloadType);
        if (iCodec < 0) {
            RtpDropLog::Report("RtpVideoReceiver::HandleRecovered", "rebuilt packet of a payload type not ours", 1);
            continue;
        }
        const int64_t lSequence = m_oSequence.Peek(uPacket.m_hSequenceNumber);
        // Takes the rebuilt packet off the missing list, so it is not requested again.
        if (m_uConfig.m_bNack)
            m_oNack.OnPacket(lSequence, m_oClock->NowMs());
        HandleMedia(uPacket, lSequence, iCodec, uPacket.m_pPayload, uPacket.m_uPayloadSize);
    }
}

void RtpVideoReceiver::DeliverFrames()
{
    m_vFrames.clear();
    m_oAssembler.PopFrames(m_vFrames);
    for (const auto& uFrame : m_vFrames) {
        ++m_lFramesDelivered;
        // Runs while m_vFrames is being walked: the sink must not call ReceiveRtp, which would
        // clear that list.
        if (m_fFrame)
            m_fFrame(uFrame);
    }
    // After popping, the assembler may need fewer old packets, so their NACKs can be forgotten.
    if (m_uConfig.m_bNack)
        m_oNack.DropBefore(m_oAssembler.LowestUsefulSequence());
}

bool RtpVideoReceiver::ReceiveRtcp(const uint8_t* pData, size_t uSize)
{
    RtcpPacket uRtcp;
    if (!RtcpPacket::Parse(pData, uSize, uRtcp))
        return false;
    if (uRtcp.m_bHasSenderInfo && uRtcp.m_uSenderInfoSSRC == m_uConfig.m_uRemoteSSRC) {
        // The same middle 32 bits as RtpClock::CompactNtp. The sender gets them back with our
        // delay and can work out the round trip.
        m_uLastSR = (uRtcp.m_uSenderInfo.m_uNtpSeconds << 16) | (uRtcp.m_uSenderInfo.m_uNtpFraction >> 16);
        m_lLastSRArrivalMs = m_oClock->NowMs();
        m_bHasSR = true;
    }
    return true;
}

// Builds the report that leads each RTCP packet sent here. It changes no counters, so NACKs and
// PLIs can include it without ending the report interval.
void RtpVideoReceiver::AppendReceiverReport(std::vector<uint8_t>& vOut, int64_t lNowMs)
{
    std::vector<RtcpPacket::ReportBlock> vBlocks;
    if (m_bHasBase) {
        RtcpPacket::ReportBlock u;
        u.m_uSSRC = m_uConfig.m_uRemoteSSRC;
        const int64_t lExpected = m_lHighestSequence - m_lBaseSequence + 1;
        // Base 100, highest 109 and 8 arrivals give 10 expected and 2 lost. Duplicates count as
        // arrivals and can make this negative.
        const int64_t lLost = lExpected - int64_t(m_lReceivedCount);
        // The field on the wire is a signed 24-bit number.
        u.m_iCumulativeLost = int32_t(std::clamp<int64_t>(lLost, -0x800000, 0x7fffff));
        u.m_uExtendedHighestSequence = uint32_t(m_lHighestSequence);
        u.m_uJitter = uint32_t(m_dJitter);
        if (m_bHasSR) {
            u.m_uLastSR = m_uLastSR;
            // Units of 1/65536 second: 500 ms becomes 32768.
            u.m_uDelaySinceLastSR = uint32_t(((lNowMs - m_lLastSRArrivalMs) << 16) / 1000);
        }
        u.m_uFractionLost = m_uFractionLostCache;
        vBlocks.push_back(u);
    }
    RtcpPacket::AppendReceiverReport(vOut, m_uConfig.m_uLocalSSRC, vBlocks);
}

void RtpVideoReceiver::SendReport(int64_t lNowMs, bool bWithRemb)
{
    // The interval's loss (RFC 3550 A.3), which also feeds the estimate.
    const int64_t lExpected = m_lHighestSequence - m_lBaseSequence + 1;
    // Only what was added since the last report counts. The prior values move on after both
    // differences are taken, or the next interval would count these packets again.
    const int64_t lExpectedInterval = lExpected - m_lExpectedPrior;
    const int64_t lReceivedInterval = int64_t(m_lReceivedCount - m_lReceivedPrior);
    m_lExpectedPrior = lExpected;
    m_lReceivedPrior = m_lReceivedCount;
    // Must be set before AppendReceiverReport, which copies it. A value of 64 means a quarter was
    // lost.
    m_uFractionLostCache = RtcpPacket::FractionLost(lExpectedInterval - lReceivedInterval, lExpectedInterval);
    m_dFractionLost = m_uFractionLostCache / 256.0;
    m_bHasReport = true;
    m_oEstimator.OnLoss(m_dFractionLost, lNowMs);

    std::vector<uint8_t> vOut;
    AppendReceiverReport(vOut, lNowMs);
    if (!m_uConfig.m_sCName.empty())
        RtcpPacket::AppendCName(vOut, m_uConfig.m_uLocalSSRC, m_uConfig.m_sCName);
    if (bWithRemb)
        RtcpPacket::AppendRemb(vOut, m_uConfig.m_uLocalSSRC, uint64_t(m_oEstimator.Estimate()),
                               {m_uConfig.m_uRemoteSSRC});
    m_lLastReportMs = lNowMs;
    if (m_fRtcp)
        m_fRtcp(vOut.data(), vOut.size());
}

void RtpVideoReceiver::RequestKeyFrameLimited()
{
    // The time is shared with RequestKeyFrame, so a request by the owner also holds back automatic
    // ones for 300 ms.
    if (m_oClock->NowMs() - m_lLastPliMs < MIN_PLI_INTERVAL_MS)
        return;
    RequestKeyFrame();
}

// Has no rate limit of its own; it records the time for RequestKeyFrameLimited.
void RtpVideoReceiver::RequestKeyFrame()
{
    m_lLastPliMs = m_oClock->NowMs();
    std::vector<uint8_t> vOut;
    AppendReceiverReport(vOut, m_oClock->NowMs());
    RtcpPacket::AppendPli(vOut, m_uConfig.m_uLocalSSRC, m_uConfig.m_uRemoteSSRC);
    ++m_lKeyFrameRequests;
    LOG_WRITE("RtpVideoReceiver::RequestKeyFrame", 4, "PLI sent, SSRC = %u", m_uConfig.m_uRemoteSSRC);
    if (m_fRtcp)
        m_fRtcp(vOut.data(), vOut.size());
}

void RtpVideoReceiver::Process()
{
    const int64_t lNowMs = m_oClock->NowMs();
    if (m_uConfig.m_bNack) {
        // Done before the list is taken, so that nothing is requested for frames already given up.
        m_oNack.DropBefore(m_oAssembler.LowestUsefulSequence());
        m_oNack.TakeNackList(lNowMs, m_vNackList);
        if (!m_vNackList.empty()) {
            std::vector<uint8_t> vOut;
            AppendReceiverReport(vOut, lNowMs);
            RtcpPacket::AppendNack(vOut, m_uConfig.m_uLocalSSRC, m_uConfig.m_uRemoteSSRC, m_vNackList);
            ++m_lNacksSent;
            if (m_fRtcp)
                m_fRtcp(vOut.data(), vOut.size());
        }
    }
    if (m_oAssembler.NeedKeyFrame(lNowMs))
        RequestKeyFrameLimited();
    // Without a first packet there is nothing to report. The NACK and key-frame steps above still
    // run.
    if (!m_bHasBase)
        return;
    // m_lLastReportMs starts far in the past, so the first call after a packet arrives reports at
    // once. INT64_MIN / 2 keeps the subtraction from overflowing.
    const bool bReportDue = lNowMs - m_lLastReportMs >= REPORT_INTERVAL_MS;
    const bool bRembDue = m_oEstimator.TakeRembDue(lNowMs);
    // An early REMB also sends a full report and restarts the one-second interval.
    if (bReportDue || bRembDue)
        SendReport(lNowMs, true);
}

int RtpVideoReceiver::LossValue() const
{
    if (!m_bHasReport)
        return -1;
    // Undoes the division by 256 in SendReport, so 0.25 gives 64.
    return std::min(255, int(m_dFractionLost * 256.0));
}
