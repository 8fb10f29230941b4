#include "media/voice/VoiceChannel.h"

#include <algorithm>
#include <cmath>

#include "media/voice/Transport.h"
#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceRtpHeader.h"

namespace {

// A stream whose next packet lies further than this from the playout point restarted.
constexpr int RESTART_MS = 1000;
// The delay is shortened by 10 ms when, over a window of this many pulls (longer than the
// longest packet, so it sees the moment just before a packet is due), the least audio held
// was more than 15 ms above what the jitter asks to have left at that moment (the spread of
// the arrivals and one pull). What is left then settles 5 to 15 ms above that: every hop of
// the voice road holds it, so it is kept small.
constexpr int OVER_TARGET_PULLS = 20;
constexpr int OVER_TARGET_MS = 15;
// More than this above the target is a backlog left by a stalled playout (a late start, a
// reopened stream, a speaker switch), not jitter: it is dropped at once.
constexpr int BACKLOG_MS = 100;

}  // namespace

VoiceChannel::VoiceChannel(int iChannel)
    : m_iChannel(iChannel), m_oJitterBuffer(16000), m_uSSRC(0x51a30000u + uint32_t(iChannel))
{
    VoiceCodecTable::CodecForKind(VoiceCodecTable::KIND_ISAC, m_uSendCodec);
}

VoiceDecoder* VoiceChannel::DecoderFor(int iPayloadType)
{
    auto it = m_mDecoder.find(iPayloadType);
    if (it != m_mDecoder.end())
        return it->second.get();
    std::unique_ptr<VoiceDecoder> pDecoder = VoiceDecoder::Create(iPayloadType);
    VoiceDecoder* pRaw = pDecoder.get();
    if (pRaw != nullptr)
        m_mDecoder.emplace(iPayloadType, std::move(pDecoder));
    return pRaw;
}

void VoiceChannel::Restart(int iClockRate)
{
    m_oJitterBuffer.Reset(iClockRate);
    m_bStarted = false;
    m_vDecoded.clear();
    m_iRate = iClockRate;
    m_iWindowPulls = 0;
    ++m_uStatistics.m_uResets;
}

int VoiceChannel::ReceivedRTPPacket(const uint8_t* pPacket, size_t iLength, int64_t iNowMs, bool bClockRunning)
{
    VoiceRtpHeader oHeader;
    if (pPacket == nullptr || !oHeader.Parse(pPacket, iLength)) {
        ++m_uStatistics.m_uMalformed;
        return -1;
    }
    VoiceDecoder* pDecoder = DecoderFor(oHeader.m_uPayloadType);
    if (pDecoder == nullptr) {
        ++m_uStatistics.m_uMalformed;
        return -1;
    }
    // Another codec clock: the time stamps of the old one mean nothing to the new.
    if (pDecoder->SampleRate() != m_oJitterBuffer.ClockRate())
        Restart(pDecoder->SampleRate());
    // While the playout clock stands still every arrival looks later than the one before;
    // once it runs again it has fallen behind the sender by the pause. Neither is jitter.
    if (!bClockRunning)
        m_oJitterBuffer.ForgetArrivals();
    const int64_t iTimeStamp = m_oJitterBuffer.Insert(oHeader.m_uTimeStamp, oHeader.m_uPayloadType,
                                                      pPacket + oHeader.m_iPayloadOffset, oHeader.m_iPayloadLength, iNowMs,
                                                      bClockRunning);
    if (m_bStarted) {
        const int64_t iRestart = int64_t(m_oJitterBuffer.ClockRate()) * RESTART_MS / 1000;
        if (iTimeStamp < m_iPlayTimeStamp - iRestart || iTimeStamp > m_iPlayTimeStamp + 2 * iRestart) {
            // The sender started over (or jumped): play from this packet on.
            std::vector<uint8_t> vPayload(pPacket + oHeader.m_iPayloadOffset,
                                          pPacket + oHeader.m_iPayloadOffset + oHeader.m_iPayloadLength);
            Restart(pDecoder->SampleRate());
            m_oJitterBuffer.Insert(oHeader.m_uTimeStamp, oHeader.m_uPayloadType, vPayload.data(), vPayload.size(), iNowMs,
                                   bClockRunning);
        }
    }
    ++m_uStatistics.m_uPackets;
    return 0;
}

void VoiceChannel::Conceal(int iCount)
{
    const size_t iOld = m_vDecoded.size();
    m_vDecoded.resize(iOld + size_t(iCount));
    if (m_pLastDecoder != nullptr)
        m_pLastDecoder->Conceal(m_vDecoded.data() + iOld, iCount);
    else
        std::fill(m_vDecoded.begin() + std::ptrdiff_t(iOld), m_vDecoded.end(), int16_t(0));
    m_uStatistics.m_uConcealedMs += uint64_t(iCount) * 1000 / uint64_t(m_iRate);
}

void VoiceChannel::FillOnce(int iFrame)
{
    // Drop what came too late to be played.
    while (!m_oJitterBuffer.Empty() && m_oJitterBuffer.Front().m_iTimeStamp < m_iPlayTimeStamp) {
        m_oJitterBuffer.PopFront();
        ++m_uStatistics.m_uLate;
    }
    if (m_oJitterBuffer.Empty()) {
        // Underrun: conceal without moving on, so a late packet still plays in its turn.
        ++m_uStatistics.m_uUnderruns;
        Conceal(iFrame);
        return;
    }
    const VoiceJitterBuffer::Packet& oFront = m_oJitterBuffer.Front();
    if (oFront.m_iTimeStamp > m_iPlayTimeStamp) {
        // Lost (or not yet here while later ones are): conceal up to it, 10 ms at a time.
        const int iGap = int(std::min<int64_t>(oFront.m_iTimeStamp - m_iPlayTimeStamp, iFrame));
        Conceal(iGap);
        m_iPlayTimeStamp += iGap;
        return;
    }
    VoiceJitterBuffer::Packet oPacket = m_oJitterBuffer.PopFront();
    VoiceDecoder* pDecoder = DecoderFor(oPacket.m_uPayloadType);
    const size_t iOld = m_vDecoded.size();
    int iSamples = -1;
    if (pDecoder != nullptr) {
        m_vDecoded.resize(iOld + size_t(pDecoder->MaxPacketSamples()));
        iSamples = pDecoder->Decode(oPacket.m_vPayload.data(), oPacket.m_vPayload.size(), m_vDecoded.data() + iOld);
        m_vDecoded.resize(iOld + size_t(iSamples > 0 ? iSamples : 0));
    }
    if (iSamples > 0) {
        m_pLastDecoder = pDecoder;
        m_iPlayTimeStamp += iSamples;
        return;
    }
    ++m_uStatistics.m_uUndecodable;
    // A packet that does not decode is a lost packet: conceal its length, as far as the next
    // one tells, in 10-ms steps.
    int iSpan = m_oJitterBuffer.PacketSamples() > 0 ? m_oJitterBuffer.PacketSamples() : iFrame;
    if (!m_oJitterBuffer.Empty())
        iSpan = int(std::clamp<int64_t>(m_oJitterBuffer.Front().m_iTimeStamp - m_iPlayTimeStamp, iFrame, iSpan));
    for (int iDone = 0; iDone < iSpan; iDone += iFrame)
        Conceal(std::min(iFrame, iSpan - iDone));
    m_iPlayTimeStamp += iSpan;
}

void VoiceChannel::CutAhead(int iWanted, int iFrame, int iBlend)
{
    // Bounded: every FillOnce adds samples or moves the playout point on.
    for (int iGuard = 0; int(m_vDecoded.size()) < iWanted + iFrame + iBlend && !m_oJitterBuffer.Empty() && iGuard < 1024;
         ++iGuard)
        FillOnce(iFrame);
    const int iCut = std::min(iWanted, (int(m_vDecoded.size()) - iFrame - iBlend) / iFrame * iFrame);
    if (iCut <= 0)
        return;
    for (int i = 0; i < iBlend; ++i) {
        const float w = float(i + 1) / float(iBlend + 1);
        m_vDecoded[size_t(iCut + i)] = int16_t(std::lrint(m_vDecoded[size_t(i)] * (1.0f - w) + m_vDecoded[size_t(iCut + i)] * w));
    }
    m_vDecoded.erase(m_vDecoded.begin(), m_vDecoded.begin() + iCut);
    m_uStatistics.m_uAccelerations += uint64_t(iCut / iFrame);
}

int VoiceChannel::GetPlayout(std::vector<int16_t>& vOut)
{
    m_iRate = m_oJitterBuffer.ClockRate();
    const int iFrame = m_iRate / 100;
    vOut.assign(size_t(iFrame), 0);
    if (!m_bStarted) {
        if (m_oJitterBuffer.Empty())
            return m_iRate;
        const int64_t iHeld = m_oJitterBuffer.NewestTimeStamp() + m_oJitterBuffer.PacketSamples() - m_oJitterBuffer.Front().m_iTimeStamp;
        if (iHeld * 1000 / m_iRate < m_oJitterBuffer.TargetDelayMs() && m_oJitterBuffer.Size() < VoiceJitterBuffer::MAX_PACKETS / 2)
            return m_iRate;
        m_bStarted = true;
        m_iPlayTimeStamp = m_oJitterBuffer.Front().m_iTimeStamp;
    }
    // Bounded: every FillOnce adds samples or moves the playout point on.
    for (int iGuard = 0; int(m_vDecoded.size()) < iFrame && iGuard < 256; ++iGuard)
        FillOnce(iFrame);
    if (int(m_vDecoded.size()) < iFrame)
        m_vDecoded.resize(size_t(iFrame), 0);

    // Delay held now: decoded samples plus the packets waiting.
    int64_t iHeld = int64_t(m_vDecoded.size());
    if (!m_oJitterBuffer.Empty())
        iHeld += m_oJitterBuffer.NewestTimeStamp() + m_oJitterBuffer.PacketSamples() - m_iPlayTimeStamp;
    m_uStatistics.m_iDelayMs = int(iHeld * 1000 / m_iRate);
    m_uStatistics.m_iTargetDelayMs = m_oJitterBuffer.TargetDelayMs();
    m_uStatistics.m_iHeadroomMs = m_oJitterBuffer.HeadroomMs();
    // What is held falls by a packet's length between two arrivals: the least held over a
    // window is what was left when the next packet came, the margin against a late one.
    m_iWindowLowestMs = m_iWindowPulls == 0 ? m_uStatistics.m_iDelayMs : std::min(m_iWindowLowestMs, m_uStatistics.m_iDelayMs);
    ++m_iWindowPulls;

    const int iBlend = m_iRate * VoiceConcealment::BLEND_MS / 1000;
    const int iExcessMs = m_uStatistics.m_iDelayMs - m_uStatistics.m_iTargetDelayMs;
    if (iExcessMs > BACKLOG_MS) {
        // Drop the excess over the target in whole 10-ms frames.
        CutAhead(iExcessMs / 10 * iFrame, iFrame, iBlend);
        m_iWindowPulls = 0;
    } else if (m_iWindowPulls >= OVER_TARGET_PULLS) {
        // The window is over. Too much held all through it: cut 10 ms.
        if (m_iWindowLowestMs > m_uStatistics.m_iHeadroomMs + OVER_TARGET_MS)
            CutAhead(iFrame, iFrame, iBlend);
        m_iWindowPulls = 0;
    }
    std::copy(m_vDecoded.begin(), m_vDecoded.begin() + iFrame, vOut.begin());
    m_vDecoded.erase(m_vDecoded.begin(), m_vDecoded.begin() + iFrame);
    return m_iRate;
}

const VoiceChannel::Statistics& VoiceChannel::GetStatistics()
{
    uint64_t uUndecodable = 0;
    for (const auto& [iType, pDecoder] : m_mDecoder)
        uUndecodable += pDecoder->m_uUndecodable;
    m_uStatistics.m_uUndecodable = uUndecodable;
    return m_uStatistics;
}

int VoiceChannel::SetSendCodec(const webrtc::CodecInst& uCodec)
{
    std::unique_ptr<VoiceEncoder> pEncoder = VoiceEncoder::Create(uCodec);
    if (!pEncoder)
        return -1;
    m_pEncoder = std::move(pEncoder);
    m_uSendCodec = uCodec;
    return 0;
}

void VoiceChannel::SendAudio(const int16_t* pSamples, int iRate)
{
    if (!m_bSending)
        return;
    if (!m_pEncoder && SetSendCodec(m_uSendCodec) != 0)
        return;
    const int iCodecRate = m_uSendCodec.plfreq;
    m_vSendBlock.resize(size_t(iCodecRate / 100));
    m_oSendResampler.Process(pSamples, iRate, m_vSendBlock.data(), iCodecRate);
    if (!m_pEncoder->Add(m_vSendBlock.data(), int(m_vSendBlock.size()), m_vPayload))
        return;
    VoiceRtpHeader oHeader;
    oHeader.m_uPayloadType = uint8_t(m_uSendCodec.pltype);
    oHeader.m_hSequenceNumber = m_hSequenceNumber++;
    oHeader.m_uTimeStamp = m_uTimeStamp;
    oHeader.m_uSSRC = m_uSSRC;
    m_uTimeStamp += uint32_t(m_uSendCodec.pacsize);
    m_vPacket.resize(VoiceRtpHeader::FIXED_SIZE + m_vPayload.size());
    oHeader.Write(m_vPacket.data());
    std::copy(m_vPayload.begin(), m_vPayload.end(), m_vPacket.begin() + VoiceRtpHeader::FIXED_SIZE);
    if (m_pTransport != nullptr && m_pTransport->SendRtp(m_vPacket.data(), m_vPacket.size(), webrtc::PacketOptions {}))
        ++m_uSentPackets;
    else
        ++m_uUnsentPackets;
}
