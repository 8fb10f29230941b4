/*
 * Turns encoded frames into numbered RTP packets and acts on the RTCP that comes back. SendFrame
 * has the packetizer split a frame, sends each piece through SendPacket and then lets
 * FlushFecGroups add FEC; media and FEC draw on one sequence counter. ReceiveRtcp feeds the rate
 * controller, repeats stored packets within a byte budget and passes key-frame requests on. Byte
 * counts taken while sending come back as m_dMediaShare and m_dCorrection, which EncoderBitRate
 * applies to the target. Process must be called regularly, as it alone sends sender reports and
 * updates the correction.
 */
#include "media/rtp/RtpVideoSender.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpClock.h"
#include "media/rtp/RtpPacket.h"
#include "media/rtp/RtpRedPacket.h"
#include "media/rtp/UlpfecEncoder.h"
#include "support/MyLog.h"

namespace {
// A negative setting means random. The mask keeps either kind of value inside its field: 0x7fff
// for the 15-bit picture id, 0xffff for the sequence number.
uint16_t StartValue(int iConfigured, uint16_t hMask)
{
    if (iConfigured >= 0)
        return uint16_t(iConfigured & hMask);
    std::random_device oRandom;
    return uint16_t(oRandom() & hMask);
}

// Room for the RTP header and the RED block header in front of each payload.
size_t PayloadLimit(const RtpVideoSender::Config& u)
{
    const size_t uOverhead = RtpPacket::FIXED_HEADER_SIZE + (u.m_bRed ? 1 : 0);
    const size_t uPacket = std::min(u.m_uMaxPacketSize, RtpPacket::MAX_PACKET_SIZE);
    // With RTP's 12-byte header and RED, a 1200-byte packet leaves 1187 bytes. The floor of 16
    // keeps the unsigned subtraction from wrapping when the configured size is tiny; the packet
    // may then exceed that size.
    return uPacket > uOverhead + 16 ? uPacket - uOverhead : 16;
}
} // namespace

RtpVideoSender::RtpVideoSender(const Config& uConfig, RtpClock* oClock, PacketSink fRtp, PacketSink fRtcp,
                               KeyFrameSink fKeyFrame)
    : m_uConfig(uConfig),
      m_oClock(oClock ? oClock : RtpClock::System()),
      m_fRtp(std::move(fRtp)),
      m_fRtcp(std::move(fRtcp)),
      m_fKeyFrame(std::move(fKeyFrame)),
      m_oPacketizer(uConfig.m_iCodecIndex, PayloadLimit(uConfig), StartValue(uConfig.m_iFirstPictureId, 0x7fff)),
      m_oRate(uConfig.m_lMinBitRate, uConfig.m_lStartBitRate, uConfig.m_lMaxBitRate),
      m_hSequence(StartValue(uConfig.m_iFirstSequence, 0xffff))
{
    // A group size of 0 would keep the loop in FlushFecGroups running for ever, since it would
    // send empty groups without moving on. The upper bound is what one FEC packet can protect.
    if (m_uConfig.m_uFecGroupSize == 0)
        m_uConfig.m_uFecGroupSize = 1;
    if (m_uConfig.m_uFecGroupSize > UlpfecEncoder::MAX_PROTECTED)
        m_uConfig.m_uFecGroupSize = UlpfecEncoder::MAX_PROTECTED;
}

void RtpVideoSender::SendPacket(std::vector<uint8_t>& vPacket)
{
    // The sequence number is read back from bytes 2 and 3 of the header, so vPacket must already
    // start with a complete RTP header. The octet count below relies on that too: a shorter packet
    // would make its subtraction wrap.
    const uint16_t hSequence = uint16_t((vPacket[2] << 8) | vPacket[3]);
    m_oHistory.Put(hSequence, vPacket.data(), vPacket.size(), m_oClock->NowMs());
    ++m_lPacketsSent;
    m_lWireBytes += vPacket.size();
    CountSent(vPacket.size());
    m_lOctetsSent += vPacket.size() - RtpPacket::FIXED_HEADER_SIZE;
    if (m_fRtp)
        m_fRtp(vPacket.data(), vPacket.size());
}

bool RtpVideoSender::SendFrame(const uint8_t* pFrame, size_t uSize, bool bKeyFrame, uint32_t uTimeStamp, int iWidth,
                               int iHeight)
{
    if (!m_oPacketizer.Packetize(pFrame, uSize, bKeyFrame, iWidth, iHeight, m_vPayloads))
        return false;
    const uint64_t lWireStart = m_lWireBytes;
    const uint8_t uMediaType = m_uConfig.m_iCodecIndex == VideoPacketizer::CODEC_VP8 ? VP8_PAYLOAD_TYPE : VP9_PAYLOAD_TYPE;
    const bool bFec = m_uConfig.m_bFec;
    for (size_t i = 0; i < m_vPayloads.size(); ++i) {
        const bool bLast = i + 1 == m_vPayloads.size();
        const auto& vPayload = m_vPayloads[i];
        // Taken once per payload, so the plain copy kept for FEC and the packet on the wire carry
        // the same number. The uint16_t wraps from 65535 to 0 by itself.
        const uint16_t hSequence = m_hSequence++;
        if (bFec) {
            // FEC is computed over the packet as it would travel without RED.
            if (m_vGroup.size() <= m_uGroupCount)
                m_vGroup.resize(m_uGroupCount + 1);
            // Slots are cleared and refilled, not freed, so their buffers are reused by later
            // groups. m_uGroupCount, not the vector's size, says how many are in use.
            auto& vPlain = m_vGroup[m_uGroupCount++];
            vPlain.clear();
            RtpPacket::WriteHeader(vPlain, bLast, uMediaType, hSequence, uTimeStamp, m_uConfig.m_uSSRC);
            vPlain.insert(vPlain.end(), vPayload.begin(), vPayload.end());
        }
        m_vPacket.clear();
        if (m_uConfig.m_bRed) {
            RtpPacket::WriteHeader(m_vPacket, bLast, RED_PAYLOAD_TYPE, hSequence, uTimeStamp, m_uConfig.m_uSSRC);
            RtpRedPacket::WritePrimary(m_vPacket, uMediaType, vPayload.data(), vPayload.size());
        } else {
            RtpPacket::WriteHeader(m_vPacket, bLast, uMediaType, hSequence, uTimeStamp, m_uConfig.m_uSSRC);
            m_vPacket.insert(m_vPacket.end(), vPayload.begin(), vPayload.end());
        }
        SendPacket(m_vPacket);
    }
    if (bFec)
        FlushFecGroups(bKeyFrame, uTimeStamp);
    // The difference covers this frame's media and any FEC it triggered, but not resends, which
    // leave m_lWireBytes alone. 3000 frame bytes sent as 3600 give 0.83, moving a share of 1.0 to
    // about 0.98. The slow average evens out frames that happen to close a group.
    const double dShare = double(uSize) / double(std::max<uint64_t>(1, m_lWireBytes - lWireStart));
    m_dMediaShare = 0.9 * m_dMediaShare + 0.1 * std::min(1.0, dShare);
    // Timestamp and send time are stored as a pair: SendSenderReport extrapolates from them.
    // m_bHasSent then opens the gate in Process.
    m_uLastTimeStamp = uTimeStamp;
    m_lLastFrameMs = m_oClock->NowMs();
    m_bHasSent = true;
    return true;
}

// Full groups go out at once and the rest waits. With a group size of 4, a delta frame of 6
// packets closes one group and leaves 2 open; frames of one packet each close a group of 3 at the
// third frame.
void RtpVideoSender::FlushFecGroups(bool bKeyFrame, uint32_t uTimeStamp)
{
    // The FEC packets follow the frame's last packet: inside the frame their sequence numbers
    // would look like holes to a receiver that puts the frame together. A group may span
    // frames, so small frames do not each pay for a whole FEC packet; it is closed at a key
    // frame (whose loss costs most) and after MAX_GROUP_FRAMES frames.
    ++m_iGroupFrames;
    const size_t uGroupSize = m_uConfig.m_uFecGroupSize;
    size_t uStart = 0;
    std::vector<const std::vector<uint8_t>*> vGroup;
    // uStart moves on whether or not SendFec managed to encode the group, so the loop below always
    // advances. The pointers collected here stay valid because m_vGroup is not resized while
    // groups are being sent.
    auto Send = [&](size_t uCount) {
        vGroup.clear();
        for (size_t i = 0; i < uCount; ++i)
            vGroup.push_back(&m_vGroup[uStart + i]);
        SendFec(vGroup, uTimeStamp);
        uStart += uCount;
    };
    while (m_uGroupCount - uStart >= uGroupSize)
        Send(uGroupSize);
    if (m_uGroupCount > uStart && (bKeyFrame || m_iGroupFrames >= MAX_GROUP_FRAMES))
        Send(m_uGroupCount - uStart);
    if (uStart == 0)
        return; // the open group goes on
    // The packets left over move to the front, where SendFrame goes on filling. Swapping hands the
    // used buffers back to the free slots instead of copying.
    const size_t uLeft = m_uGroupCount - uStart;
    for (size_t i = 0; i < uLeft; ++i)
        std::swap(m_vGroup[i], m_vGroup[uStart + i]);
    m_uGroupCount = uLeft;
    // What is left after a full group can only come from the current frame, as fewer than a full
    // group was open before it. The count therefore restarts at 1, not 0.
    m_iGroupFrames = uLeft ? 1 : 0;
}

void RtpVideoSender::SendFec(const std::vector<const std::vector<uint8_t>*>& vGroup, uint32_t uTimeStamp)
{
    // A sequence number is taken only after encoding succeeded; otherwise the receiver would see a
    // gap and ask for a packet that never existed.
    if (!UlpfecEncoder::Encode(vGroup, m_vFec))
        return;
    m_vPacket.clear();
    if (m_uConfig.m_bRed) {
        RtpPacket::WriteHeader(m_vPacket, false, RED_PAYLOAD_TYPE, m_hSequence++, uTimeStamp, m_uConfig.m_uSSRC);
        RtpRedPacket::WritePrimary(m_vPacket, ULPFEC_PAYLOAD_TYPE, m_vFec.data(), m_vFec.size());
    } else {
        RtpPacket::WriteHeader(m_vPacket, false, ULPFEC_PAYLOAD_TYPE, m_hSequence++, uTimeStamp, m_uConfig.m_uSSRC);
        m_vPacket.insert(m_vPacket.end(), m_vFec.begin(), m_vFec.end());
    }
    ++m_lFecSent;
    // Going through SendPacket puts FEC packets in the history and the sender report totals, just
    // like media.
    SendPacket(m_vPacket);
}

bool RtpVideoSender::ReceiveRtcp(const uint8_t* pData, size_t uSize)
{
    RtcpPacket uRtcp;
    if (!RtcpPacket::Parse(pData, uSize, uRtcp))
        return false;
    const int64_t lNowMs = m_oClock->NowMs();
    const uint32_t uSSRC = m_uConfig.m_uSSRC;
    // Reports come before NACKs so that the resend interval and budget below use the newest round
    // trip and target.
    for (const auto& uBlock : uRtcp.m_vReportBlocks) {
        if (uBlock.m_uSSRC != uSSRC)
            continue;
        m_oRate.OnReceiverReport(uBlock.m_uFractionLost);
        // Zero means the receiver has no sender report from us yet, so there is nothing to measure
        // against.
        if (uBlock.m_uLastSR != 0) {
            // RTT = now - LSR - DLSR, all in 1/65536 s of our own NTP clock.
            const uint32_t uRtt = RtpClock::CompactNtp(lNowMs) - uBlock.m_uLastSR - uBlock.m_uDelaySinceLastSR;
            // For example, 6554 units give 100 ms. A difference below zero wraps to a huge
            // unsigned value and is dropped, like anything from 10 s up; the previous estimate
            // then stays.
            const int64_t lRtt = (int64_t(uRtt) * 1000) >> 16;
            if (uRtt < 0x80000000u && lRtt < 10000)
                m_lRttMs = std::max<int64_t>(1, lRtt);
        }
    }
    // The budget is in bytes: a target of 300000 bit/s fills it to 37500, and 200 ms between two
    // RTCP packets give back 7500. The first packet finds it full, and must not reach the
    // subtraction, which would overflow on INT64_MIN.
    const double dFull = double(m_oRate.TargetBitRate()) / 8.0;
    if (m_lBudgetMs == INT64_MIN)
        m_dResendBudget = dFull;
    else
        m_dResendBudget = std::min(dFull, m_dResendBudget + dFull * double(lNowMs - m_lBudgetMs) / 1000.0);
    m_lBudgetMs = lNowMs;
    for (const auto& uNack : uRtcp.m_vNacks) {
        if (uNack.m_uMediaSSRC != uSSRC)
            continue;
        for (const uint16_t hSequence : uNack.m_vSequenceNumbers) {
            // At most once per round trip: a second NACK within it crossed the first resend.
            const auto* pPacket = m_oHistory.TakeForResend(hSequence, lNowMs, std::max<int64_t>(5, m_lRttMs * 3 / 4));
            if (pPacket == nullptr)
                continue;
            // A refusal does not end the loop, since a smaller packet later in the list may still
            // fit.
            if (double(pPacket->size()) > m_dResendBudget) {
                ++m_lResendsRefused;
                continue;
            }
            m_dResendBudget -= double(pPacket->size());
            ++m_lPacketsResent;
            // A resend repeats the stored bytes under the old sequence number and bypasses
            // SendPacket. It counts towards the sent bit rate, but not towards the sender report
            // totals or the media share.
            CountSent(pPacket->size());
            if (m_fRtp)
                m_fRtp(pPacket->data(), pPacket->size());
        }
    }
    // All requests in one compound packet end in a single callback. The separate flag for the
    // first FIR is needed because 0 is a valid command number.
    bool bKeyFrame = false;
    for (const auto& uRequest : uRtcp.m_vKeyFrameRequests) {
        if (uRequest.m_uMediaSSRC != uSSRC)
            continue;
        if (uRequest.m_bFir) {
            // A repeated FIR (same command sequence number) is the same request again.
            if (m_bHasFirSequence && uRequest.m_uFirSequence == m_uLastFirSequence)
                continue;
            m_bHasFirSequence = true;
            m_uLastFirSequence = uRequest.m_uFirSequence;
        }
        bKeyFrame = true;
    }
    if (bKeyFrame) {
        ++m_lKeyFrameRequests;
        LOG_WRITE("RtpVideoSender::ReceiveRtcp", 4, "key frame requested, SSRC = %u", uSSRC);
        if (m_fKeyFrame)
            m_fKeyFrame();
    }
    if (uRtcp.m_bHasRemb) {
        // A REMB that lists no SSRC is taken as meant for this stream. The clamp below keeps a
        // huge unsigned rate from turning negative in the cast.
        bool bOurs = uRtcp.m_vRembSSRCs.empty();
        for (const uint32_t u : uRtcp.m_vRembSSRCs)
            bOurs = bOurs || u == uSSRC;
        if (bOurs)
            m_oRate.OnRemb(int64_t(std::min<uint64_t>(uRtcp.m_lRembBitRate, INT64_MAX)));
    }
    return true;
}

void RtpVideoSender::SendSenderReport(int64_t lNowMs)
{
    RtcpPacket::SenderInfo uInfo;
    // The NTP and RTP times must describe the same instant, so both derive from lNowMs. If the
    // last frame had timestamp 90000 and left 40 ms ago, the report says 93600.
    RtpClock::ToNtp(lNowMs, uInfo.m_uNtpSeconds, uInfo.m_uNtpFraction);
    // The RTP time of now: the last frame's timestamp moved on by the time since it was sent.
    uInfo.m_uRtpTimeStamp = m_uLastTimeStamp + uint32_t((lNowMs - m_lLastFrameMs) * 90);
    uInfo.m_uPacketCount = uint32_t(m_lPacketsSent);
    uInfo.m_uOctetCount = uint32_t(m_lOctetsSent);
    std::vector<uint8_t> vOut;
    RtcpPacket::AppendSenderReport(vOut, m_uConfig.m_uSSRC, uInfo, {});
    if (!m_uConfig.m_sCName.empty())
        RtcpPacket::AppendCName(vOut, m_uConfig.m_uSSRC, m_uConfig.m_sCName);
    if (m_fRtcp)
        m_fRtcp(vOut.data(), vOut.size());
}

void RtpVideoSender::CountSent(size_t uBytes)
{
    m_dqSent.emplace_back(m_oClock->NowMs(), uBytes);
    m_lWindowBytes += uBytes;
}

int64_t RtpVideoSender::SentBitRate()
{
    const int64_t lNowMs = m_oClock->NowMs();
    // The window is one second long, so its bytes times 8 are already bit/s. Entries leave only
    // here; the call from UpdateCorrection keeps the deque short while Process runs.
    while (!m_dqSent.empty() && lNowMs - m_dqSent.front().first >= 1000) {
        m_lWindowBytes -= m_dqSent.front().second;
        m_dqSent.pop_front();
    }
    return int64_t(m_lWindowBytes * 8);
}

void RtpVideoSender::UpdateCorrection(int64_t lNowMs)
{
    // Runs at most once a second, so that successive corrections judge different traffic.
    if (lNowMs - m_lLastCorrectionMs < 1000)
        return;
    m_lLastCorrectionMs = lNowMs;
    const int64_t lSent = SentBitRate();
    const int64_t lTarget = m_oRate.TargetBitRate();
    // Only a second spent wholly under one target says how the encoder meets it.
    const bool bSettled = std::abs(lTarget - m_lCorrectionTarget) * 20 <= m_lCorrectionTarget;
    // A change of up to 5% counts as settled: from 300000 to 310000 passes, to 320000 does not. As
    // the stored target starts at 0, the first run normally just records the current one.
    m_lCorrectionTarget = lTarget;
    if (!bSettled)
        return;
    // Overshoot cuts the factor in proportion, by at most a fifth per step and never below 0.5.
    // Below 90% of the target it recovers by 5% a step, about 15 steps from 0.5 to 1.0; in between
    // it holds, which avoids swinging.
    if (lSent > lTarget && lSent > 0)
        m_dCorrection = std::max(0.5, m_dCorrection * std::max(0.8, double(lTarget) / double(lSent)));
    else if (lSent * 10 < lTarget * 9)
        m_dCorrection = std::min(1.0, m_dCorrection * 1.05);
}

int64_t RtpVideoSender::EncoderBitRate() const
{
    // A target of 300000 with a share of 0.8 and a correction of 0.9 gives the encoder 216000.
    return int64_t(double(m_oRate.TargetBitRate()) * m_dMediaShare * m_dCorrection);
}

void RtpVideoSender::Process()
{
    const int64_t lNowMs = m_oClock->NowMs();
    if (m_bHasSent)
        UpdateCorrection(lNowMs);
    // Before the first frame there is no timestamp to report. The start value of m_lLastReportMs
    // makes the first report due at once, and being half of INT64_MIN it does not overflow the
    // subtraction.
    if (!m_bHasSent || lNowMs - m_lLastReportMs < REPORT_INTERVAL_MS)
        return;
    m_lLastReportMs = lNowMs;
    SendSenderReport(lNowMs);
}
