// The voice codecs, packet reader and receive road on their own: our PCMU and L16 against
// FFmpeg's pcm_mulaw and pcm_s16be, the quality of every codec, concealment of what does not
// decode, and a seeded fuzz loop over payloads of each kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "media/HandleDeleters.h"
#include "media/voice/L16Codec.h"
#include "media/voice/PcmuCodec.h"
#include "media/voice/VoiceChannel.h"
#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceDecoder.h"
#include "media/voice/VoiceEncoder.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceRtpHeader.h"
#include "media/voice/VoiceTestSupport.h"

namespace {

// Runs samples (mono, 8 kHz) through one FFmpeg PCM encoder; the packet's bytes.
std::vector<uint8_t> FfmpegEncode(AVCodecID eId, const std::vector<int16_t>& vSamples)
{
    const AVCodec* pCodec = avcodec_find_encoder(eId);
    EXPECT_NE(pCodec, nullptr);
    AVCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    pContext->sample_fmt = AV_SAMPLE_FMT_S16;
    pContext->sample_rate = 8000;
    av_channel_layout_default(&pContext->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(pContext.get(), pCodec, nullptr), 0);
    AVFramePtr pFrame(av_frame_alloc());
    pFrame->nb_samples = int(vSamples.size());
    pFrame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&pFrame->ch_layout, 1);
    EXPECT_EQ(av_frame_get_buffer(pFrame.get(), 0), 0);
    std::memcpy(pFrame->data[0], vSamples.data(), vSamples.size() * 2);
    EXPECT_EQ(avcodec_send_frame(pContext.get(), pFrame.get()), 0);
    AVPacketPtr pPacket(av_packet_alloc());
    EXPECT_EQ(avcodec_receive_packet(pContext.get(), pPacket.get()), 0);
    return std::vector<uint8_t>(pPacket->data, pPacket->data + pPacket->size);
}

std::vector<int16_t> FfmpegDecode(AVCodecID eId, const std::vector<uint8_t>& vBytes)
{
    const AVCodec* pCodec = avcodec_find_decoder(eId);
    EXPECT_NE(pCodec, nullptr);
    AVCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    pContext->sample_rate = 8000;
    av_channel_layout_default(&pContext->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(pContext.get(), pCodec, nullptr), 0);
    AVPacketPtr pPacket(av_packet_alloc());
    EXPECT_EQ(av_new_packet(pPacket.get(), int(vBytes.size())), 0);
    std::memcpy(pPacket->data, vBytes.data(), vBytes.size());
    EXPECT_EQ(avcodec_send_packet(pContext.get(), pPacket.get()), 0);
    AVFramePtr pFrame(av_frame_alloc());
    EXPECT_EQ(avcodec_receive_frame(pContext.get(), pFrame.get()), 0);
    const int16_t* p = reinterpret_cast<const int16_t*>(pFrame->data[0]);
    return std::vector<int16_t>(p, p + pFrame->nb_samples);
}

std::vector<int16_t> EverySample()
{
    std::vector<int16_t> v(65536);
    for (int i = 0; i < 65536; ++i)
        v[size_t(i)] = int16_t(i - 32768);
    return v;
}

}  // namespace

TEST(VoiceCodecTest, PcmuMatchesFfmpegForEverySampleAndCode)
{
    const std::vector<int16_t> vAll = EverySample();
    std::vector<uint8_t> vOurs(vAll.size());
    PcmuCodec::Encode(vAll.data(), vAll.size(), vOurs.data());
    const std::vector<uint8_t> vTheirs = FfmpegEncode(AV_CODEC_ID_PCM_MULAW, vAll);
    ASSERT_EQ(vTheirs.size(), vOurs.size());
    size_t iDifferent = 0;
    for (size_t i = 0; i < vOurs.size(); ++i)
        iDifferent += vOurs[i] != vTheirs[i];
    EXPECT_EQ(iDifferent, 0u);

    std::vector<uint8_t> vCodes(256);
    for (int i = 0; i < 256; ++i)
        vCodes[size_t(i)] = uint8_t(i);
    std::vector<int16_t> vDecoded(256);
    PcmuCodec::Decode(vCodes.data(), vCodes.size(), vDecoded.data());
    EXPECT_EQ(vDecoded, FfmpegDecode(AV_CODEC_ID_PCM_MULAW, vCodes));
}

TEST(VoiceCodecTest, L16IsBigEndianAsFfmpegPcmS16be)
{
    const std::vector<int16_t> vAll = EverySample();
    std::vector<uint8_t> vOurs(vAll.size() * 2);
    L16Codec::Encode(vAll.data(), vAll.size(), vOurs.data());
    EXPECT_EQ(vOurs, FfmpegEncode(AV_CODEC_ID_PCM_S16BE, vAll));
    std::vector<int16_t> vBack(vAll.size());
    ASSERT_EQ(L16Codec::Decode(vOurs.data(), vOurs.size(), vBack.data()), vAll.size());
    EXPECT_EQ(vBack, FfmpegDecode(AV_CODEC_ID_PCM_S16BE, vOurs));
}

// Each codec of the bridge carries a voice-band tone with the quality its kind allows.
TEST(VoiceCodecTest, SignalToNoiseRatioPerCodec)
{
    struct Case {
        const char* sName;
        int iKind;
        double dMinSnrDb;
    };
    const Case vCases[] = {
        {"PCMU: 8-bit logarithmic, about 38 dB on a loud tone", VoiceCodecTable::KIND_PCMU, 30.0},
        {"iSAC kind (Opus at 24 kbit/s)", VoiceCodecTable::KIND_ISAC, 10.0},
        {"L16: lossless", VoiceCodecTable::KIND_L16, 90.0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        webrtc::CodecInst uCodec {};
        ASSERT_TRUE(VoiceCodecTable::CodecForKind(c.iKind, uCodec));
        auto pEncoder = VoiceEncoder::Create(uCodec);
        auto pDecoder = VoiceDecoder::Create(uCodec.pltype);
        ASSERT_TRUE(pEncoder && pDecoder);
        const int iBlock = uCodec.plfreq / 100;
        const std::vector<int16_t> vInput = voicetest::Tone(440.0, uCodec.plfreq, iBlock * 200, 8000.0);
        std::vector<int16_t> vOutput;
        std::vector<uint8_t> vPayload;
        std::vector<int16_t> vDecoded(size_t(pDecoder->MaxPacketSamples()));
        for (int b = 0; b < 200; ++b) {
            if (!pEncoder->Add(vInput.data() + b * iBlock, iBlock, vPayload))
                continue;
            const int n = pDecoder->Decode(vPayload.data(), vPayload.size(), vDecoded.data());
            ASSERT_EQ(n, uCodec.pacsize);
            vOutput.insert(vOutput.end(), vDecoded.begin(), vDecoded.begin() + n);
        }
        EXPECT_GE(voicetest::AlignedSnrDb(vInput, vOutput, uCodec.plfreq / 100, size_t(uCodec.plfreq / 10)), c.dMinSnrDb);
    }
}

TEST(VoiceCodecTest, RtpHeaderReaderRefusesWhatItsFieldsDoNotCover)
{
    struct Case {
        const char* sName;
        std::vector<uint8_t> vPacket;
        bool bOk;
        size_t iPayloadOffset;
        size_t iPayloadLength;
    };
    const std::vector<uint8_t> vPlain = {0x80, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 0xAA, 0xBB};
    const Case vCases[] = {
        {"plain header and two payload bytes", vPlain, true, 12, 2},
        {"shorter than the fixed header", {0x80, 103, 0, 1, 0}, false, 0, 0},
        {"version 1", {0x40, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 1}, false, 0, 0},
        {"header only: no payload", {0x80, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7}, false, 0, 0},
        {"CSRC count past the end", {0x8F, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 1, 2, 3, 4}, false, 0, 0},
        {"extension length past the end", {0x90, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 0xBE, 0xDE, 0xFF, 0xFF, 1}, false, 0, 0},
        {"padding larger than the payload", {0xA0, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 1, 2, 9}, false, 0, 0},
        {"padding of zero bytes", {0xA0, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 1, 2, 0}, false, 0, 0},
        {"one CSRC, padding 1", {0xA1, 103, 0, 1, 0, 0, 0, 10, 0, 0, 0, 7, 9, 9, 9, 9, 5, 6, 1}, true, 16, 2},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        VoiceRtpHeader oHeader;
        EXPECT_EQ(oHeader.Parse(c.vPacket.data(), c.vPacket.size()), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(oHeader.m_iPayloadOffset, c.iPayloadOffset);
            EXPECT_EQ(oHeader.m_iPayloadLength, c.iPayloadLength);
        }
    }
}

// A packet that does not decode is concealed like a lost one, and a long loss fades to
// silence within the concealment's bound.
TEST(VoiceCodecTest, UndecodablePayloadsAreConcealedAndLossFadesToSilence)
{
    for (int iKind : {VoiceCodecTable::KIND_PCMU, VoiceCodecTable::KIND_ISAC, VoiceCodecTable::KIND_L16}) {
        SCOPED_TRACE(iKind);
        webrtc::CodecInst uCodec {};
        ASSERT_TRUE(VoiceCodecTable::CodecForKind(iKind, uCodec));
        auto pEncoder = VoiceEncoder::Create(uCodec);
        VoiceChannel oChannel(0);
        oChannel.m_bReceiving = oChannel.m_bPlaying = true;
        const int iBlock = uCodec.plfreq / 100;
        const int iBlocksPerPacket = uCodec.pacsize / iBlock;
        std::vector<uint8_t> vPayload;
        uint16_t hSeq = 0;
        uint32_t uTs = 0;
        std::vector<int16_t> vOut;
        std::vector<double> vBlockEnergy;
        const int iPackets = 40;
        const int iBadPacket = 20;
        for (int b = 0; b < iPackets * iBlocksPerPacket + 40; ++b) {
            if (b < iPackets * iBlocksPerPacket) {
                const auto vTone = voicetest::Tone(300.0, uCodec.plfreq, iBlock, 6000.0, int64_t(b) * iBlock);
                if (pEncoder->Add(vTone.data(), iBlock, vPayload)) {
                    std::vector<uint8_t> vPacket(12 + vPayload.size());
                    VoiceRtpHeader oHeader;
                    oHeader.m_uPayloadType = uint8_t(uCodec.pltype);
                    oHeader.m_hSequenceNumber = hSeq++;
                    oHeader.m_uTimeStamp = uTs;
                    uTs += uint32_t(uCodec.pacsize);
                    oHeader.Write(vPacket.data());
                    std::copy(vPayload.begin(), vPayload.end(), vPacket.begin() + 12);
                    if (hSeq - 1 == iBadPacket) {
                        // A payload longer than any packet of the codec: not decoded at all.
                        vPacket.assign(12 + 4000, 0xFF);
                        oHeader.Write(vPacket.data());
                    }
                    oChannel.ReceivedRTPPacket(vPacket.data(), vPacket.size(), int64_t(b) * 10);
                }
            }
            const int iRate = oChannel.GetPlayout(vOut);
            if (hSeq > 0) {
                ASSERT_EQ(iRate, uCodec.plfreq);
            }
            vBlockEnergy.push_back(voicetest::Energy(vOut.data(), vOut.size()));
        }
        const VoiceChannel::Statistics s = oChannel.GetStatistics();
        EXPECT_GE(s.m_uUndecodable + s.m_uMalformed, 1u);
        EXPECT_GT(s.m_uConcealedMs, 0u);
        // The bad packet's slot is not silent: concealment fills it at a level like the tone's.
        const double dTone = 6000.0 * 6000.0 / 2;
        size_t iSilentWhilePlaying = 0;
        size_t iFirstAudible = 0;
        while (iFirstAudible < vBlockEnergy.size() && vBlockEnergy[iFirstAudible] < dTone / 4)
            ++iFirstAudible;
        size_t iLastAudible = vBlockEnergy.size();
        while (iLastAudible > 0 && vBlockEnergy[iLastAudible - 1] < dTone / 100)
            --iLastAudible;
        for (size_t i = iFirstAudible; i + 12 < iLastAudible; ++i)
            iSilentWhilePlaying += vBlockEnergy[i] < dTone / 100;
        EXPECT_EQ(iSilentWhilePlaying, 0u);
        // After the stream ends, concealment is silent within its bound (100 ms) plus what
        // was still buffered; the last 10 blocks are silence.
        for (size_t i = vBlockEnergy.size() - 10; i < vBlockEnergy.size(); ++i)
            EXPECT_LT(vBlockEnergy[i], 1.0) << i;
    }
}

// Random payloads of each kind and random packets: nothing reads past a buffer, every pull
// yields a full block, and the account adds up.
TEST(VoiceCodecTest, SeededFuzzOverVoicePayloadsOfEachKind)
{
    std::mt19937 oRandom(20261214);
    for (int iPayloadType : {VoiceCodecTable::PAYLOAD_PCMU, VoiceCodecTable::PAYLOAD_ISAC, VoiceCodecTable::PAYLOAD_L16}) {
        SCOPED_TRACE(iPayloadType);
        auto pDecoder = VoiceDecoder::Create(iPayloadType);
        ASSERT_TRUE(pDecoder);
        std::vector<int16_t> vOut(size_t(pDecoder->MaxPacketSamples()));
        for (int i = 0; i < 3000; ++i) {
            std::vector<uint8_t> v(oRandom() % 2200);
            for (uint8_t& b : v)
                b = uint8_t(oRandom());
            const int n = pDecoder->Decode(v.data(), v.size(), vOut.data());
            EXPECT_LE(n, pDecoder->MaxPacketSamples());
            if (n < 0)
                pDecoder->Conceal(vOut.data(), pDecoder->FrameSamples());
        }
        VoiceChannel oChannel(1);
        oChannel.m_bReceiving = oChannel.m_bPlaying = true;
        std::vector<int16_t> vBlock;
        for (int i = 0; i < 3000; ++i) {
            std::vector<uint8_t> v(oRandom() % 400);
            for (uint8_t& b : v)
                b = uint8_t(oRandom());
            if (v.size() >= 12 && (oRandom() % 4) != 0) {
                v[0] = uint8_t(0x80 | (v[0] & 0x3F));
                v[1] = uint8_t(iPayloadType);
            }
            oChannel.ReceivedRTPPacket(v.data(), v.size(), i * 10);
            const int iRate = oChannel.GetPlayout(vBlock);
            EXPECT_EQ(vBlock.size(), size_t(iRate / 100));
        }
        const VoiceChannel::Statistics s = oChannel.GetStatistics();
        EXPECT_EQ(s.m_uPackets + s.m_uMalformed, 3000u);
    }
}

// The player stalls for 800 ms while packets keep arriving on time (a late start, a reopened
// stream): the backlog is dropped within a few pulls, not played out over many seconds, and
// the cut makes no click (no step between samples beyond what the tone itself makes).
TEST(VoiceCodecTest, BacklogAfterAStalledPlayoutIsDroppedWithoutAClick)
{
    for (int iKind : {VoiceCodecTable::KIND_L16, VoiceCodecTable::KIND_PCMU}) {
        SCOPED_TRACE(iKind);
        webrtc::CodecInst uCodec {};
        ASSERT_TRUE(VoiceCodecTable::CodecForKind(iKind, uCodec));
        auto pEncoder = VoiceEncoder::Create(uCodec);
        VoiceChannel oChannel(0);
        oChannel.m_bReceiving = oChannel.m_bPlaying = true;
        const int iBlock = uCodec.plfreq / 100;
        const double dFrequency = 440.0;  // not a whole number of periods in 10 ms
        const double dAmplitude = 6000.0;
        std::vector<uint8_t> vPayload;
        uint16_t hSeq = 0;
        uint32_t uTs = 0;
        std::vector<int16_t> vOut;
        std::vector<int16_t> vPlayed;
        const int iStallFrom = 100, iStallTo = 180, iEnd = 260;
        int iDelayAfterStall = 0;
        int iDelayAtEnd = 0;
        int iTargetAtEnd = 0;
        for (int b = 0; b < iEnd; ++b) {
            const auto vTone = voicetest::Tone(dFrequency, uCodec.plfreq, iBlock, dAmplitude, int64_t(b) * iBlock);
            if (pEncoder->Add(vTone.data(), iBlock, vPayload)) {
                std::vector<uint8_t> vPacket(12 + vPayload.size());
                VoiceRtpHeader oHeader;
                oHeader.m_uPayloadType = uint8_t(uCodec.pltype);
                oHeader.m_hSequenceNumber = hSeq++;
                oHeader.m_uTimeStamp = uTs;
                uTs += uint32_t(uCodec.pacsize);
                oHeader.Write(vPacket.data());
                std::copy(vPayload.begin(), vPayload.end(), vPacket.begin() + 12);
                ASSERT_EQ(oChannel.ReceivedRTPPacket(vPacket.data(), vPacket.size(), int64_t(b) * 10), 0);
            }
            if (b >= iStallFrom && b < iStallTo)
                continue;
            if (oChannel.GetPlayout(vOut) != uCodec.plfreq) {
                ASSERT_EQ(hSeq, 0);  // silence on the default clock before the first packet
                continue;
            }
            ASSERT_EQ(vOut.size(), size_t(iBlock));
            vPlayed.insert(vPlayed.end(), vOut.begin(), vOut.end());
            const VoiceChannel::Statistics& s = oChannel.GetStatistics();
            if (b == iStallTo)
                iDelayAfterStall = s.m_iDelayMs;
            iDelayAtEnd = s.m_iDelayMs;
            iTargetAtEnd = s.m_iTargetDelayMs;
        }
        // The stall did leave a backlog ...
        EXPECT_GT(iDelayAfterStall, 600);
        // ... and 800 ms later the delay is back near the target.
        EXPECT_LE(iDelayAtEnd, iTargetAtEnd + 40) << "target " << iTargetAtEnd;
        EXPECT_GE(oChannel.GetStatistics().m_uAccelerations, 50u);

        // No click: from the first sound on, no step larger than the tone's own steepest one
        // with room for the codec's quantisation and the blend.
        size_t iFirst = 0;
        while (iFirst < vPlayed.size() && std::abs(vPlayed[iFirst]) < 500)
            ++iFirst;
        ASSERT_LT(iFirst, vPlayed.size());
        const double dToneStep = 2 * voicetest::PI * dFrequency / uCodec.plfreq * dAmplitude;
        const int iBound = int(1.4 * dToneStep) + 300;
        int iWorst = 0;
        size_t iWorstAt = 0;
        for (size_t i = iFirst + 1; i < vPlayed.size(); ++i) {
            const int iStep = std::abs(int(vPlayed[i]) - int(vPlayed[i - 1]));
            if (iStep > iWorst) {
                iWorst = iStep;
                iWorstAt = i;
            }
        }
        EXPECT_LE(iWorst, iBound) << "at sample " << iWorstAt << " of " << vPlayed.size();
        // And the tone keeps playing to the end: no silent block after the cut.
        for (size_t i = iFirst; i + size_t(iBlock) <= vPlayed.size(); i += size_t(iBlock))
            EXPECT_GT(voicetest::Energy(vPlayed.data() + i, size_t(iBlock)), dAmplitude * dAmplitude / 8) << i;
    }
}

namespace {

// One sender's tone through a channel on a simulated 10-ms clock: every block the sender
// encodes, its packets arrive iJitterMs late at most (seeded), and the player pulls 10 ms;
// from block iStallFrom to iStallTo the player pulls nothing (its clock stands still and the
// channel is told so). What was played and the statistics of every pull.
struct TonePlay {
    std::vector<int16_t> vPlayed;
    std::vector<VoiceChannel::Statistics> vPulls;
};

TonePlay PlayTone(int iKind, int iJitterMs, int iBlocks, int iStallFrom = -1, int iStallTo = -1)
{
    TonePlay r;
    webrtc::CodecInst uCodec {};
    EXPECT_TRUE(VoiceCodecTable::CodecForKind(iKind, uCodec));
    auto pEncoder = VoiceEncoder::Create(uCodec);
    VoiceChannel oChannel(0);
    oChannel.m_bReceiving = oChannel.m_bPlaying = true;
    const int iBlock = uCodec.plfreq / 100;
    std::mt19937 oRandom(uint32_t(iKind * 1000 + iJitterMs));
    std::multimap<int64_t, std::vector<uint8_t>> mInFlight;  // arrival time -> packet
    std::vector<uint8_t> vPayload;
    uint16_t hSeq = 0;
    uint32_t uTs = 0;
    int64_t iPlayoutClock = 0;
    std::vector<int16_t> vOut;
    for (int b = 0; b < iBlocks; ++b) {
        const auto vTone = voicetest::Tone(440.0, uCodec.plfreq, iBlock, 6000.0, int64_t(b) * iBlock);
        if (pEncoder->Add(vTone.data(), iBlock, vPayload)) {
            std::vector<uint8_t> vPacket(12 + vPayload.size());
            VoiceRtpHeader oHeader;
            oHeader.m_uPayloadType = uint8_t(uCodec.pltype);
            oHeader.m_hSequenceNumber = hSeq++;
            oHeader.m_uTimeStamp = uTs;
            uTs += uint32_t(uCodec.pacsize);
            oHeader.Write(vPacket.data());
            std::copy(vPayload.begin(), vPayload.end(), vPacket.begin() + 12);
            const int64_t iLate = iJitterMs > 0 ? int64_t(oRandom() % uint32_t(iJitterMs + 1)) : 0;
            mInFlight.emplace(int64_t(b) * 10 + iLate, std::move(vPacket));
        }
        const bool bStalled = b >= iStallFrom && b < iStallTo;
        while (!mInFlight.empty() && mInFlight.begin()->first <= int64_t(b) * 10) {
            const std::vector<uint8_t>& v = mInFlight.begin()->second;
            EXPECT_EQ(oChannel.ReceivedRTPPacket(v.data(), v.size(), iPlayoutClock, !bStalled), 0);
            mInFlight.erase(mInFlight.begin());
        }
        if (bStalled)
            continue;
        iPlayoutClock += 10;
        if (oChannel.GetPlayout(vOut) != uCodec.plfreq)
            continue;
        r.vPlayed.insert(r.vPlayed.end(), vOut.begin(), vOut.end());
        r.vPulls.push_back(oChannel.GetStatistics());
    }
    return r;
}

}  // namespace

// Packets of 60 ms make what is held fall by 60 ms between two arrivals; what matters is
// what is left when the next one comes. That settles near the jitter seen (plus a margin),
// without underruns, and never the two whole packets the start needs.
TEST(VoiceCodecTest, DelaySettlesNearWhatTheJitterAsksWithoutUnderruns)
{
    struct Case {
        const char* sName;
        int iKind;
        int iJitterMs;
    };
    const Case vCases[] = {
        {"60-ms packets (iSAC kind) on time", VoiceCodecTable::KIND_ISAC, 0},
        {"60-ms packets, up to 30 ms late", VoiceCodecTable::KIND_ISAC, 30},
        {"10-ms packets (L16) on time", VoiceCodecTable::KIND_L16, 0},
        {"10-ms packets, up to 30 ms late", VoiceCodecTable::KIND_L16, 30},
        {"40-ms packets (PCMU), up to 20 ms late", VoiceCodecTable::KIND_PCMU, 20},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        const TonePlay r = PlayTone(c.iKind, c.iJitterMs, 800);
        ASSERT_GT(r.vPulls.size(), 500u);
        const VoiceChannel::Statistics& sAtHalf = r.vPulls[r.vPulls.size() / 2];
        const VoiceChannel::Statistics& sEnd = r.vPulls.back();
        // The second half: no underrun, nothing concealed.
        EXPECT_EQ(sEnd.m_uUnderruns, sAtHalf.m_uUnderruns);
        EXPECT_EQ(sEnd.m_uConcealedMs, sAtHalf.m_uConcealedMs);
        // The least held over the last second: within the 15-ms margin (and one 10-ms step)
        // of what the jitter asks to be left.
        int iLowest = 1 << 30;
        for (size_t i = r.vPulls.size() - 100; i < r.vPulls.size(); ++i)
            iLowest = std::min(iLowest, r.vPulls[i].m_iDelayMs);
        EXPECT_LE(iLowest, sEnd.m_iHeadroomMs + 25) << "headroom " << sEnd.m_iHeadroomMs;
        EXPECT_GE(iLowest, 10);
        // The tone plays on: no silent block in the second half.
        const int iBlock = int(r.vPlayed.size() / r.vPulls.size());
        for (size_t i = r.vPlayed.size() / 2; i + size_t(iBlock) <= r.vPlayed.size(); i += size_t(iBlock))
            EXPECT_GT(voicetest::Energy(r.vPlayed.data() + i, size_t(iBlock)), 6000.0 * 6000.0 / 8) << i;
    }
}

// While the player stands still (a late start, a stream being reopened) packets keep coming;
// their arrivals say nothing about the network. Once it plays again, the backlog is dropped
// back to what the jitter asks, not kept as if it were jitter.
TEST(VoiceCodecTest, ArrivalsWhileThePlayoutStandsStillDoNotCountAsJitter)
{
    for (int iKind : {VoiceCodecTable::KIND_ISAC, VoiceCodecTable::KIND_L16}) {
        SCOPED_TRACE(iKind);
        const TonePlay r = PlayTone(iKind, 10, 400, 100, 180);
        ASSERT_GT(r.vPulls.size(), 250u);
        const VoiceChannel::Statistics& s = r.vPulls.back();
        EXPECT_LE(s.m_iDelayMs, s.m_iTargetDelayMs + 40) << "target " << s.m_iTargetDelayMs;
        EXPECT_LE(s.m_iTargetDelayMs, 200);
        EXPECT_GE(s.m_uAccelerations, 50u);
    }
}

// The engine's side of it: packets that came before the device ever pulled (a playout
// started late) are not taken as jitter, so the backlog they leave is dropped at once.
TEST(VoiceCodecTest, PacketsBeforeTheFirstPullLeaveNoLastingDelay)
{
    std::unique_ptr<VoiceEngine> pEngine = VoiceEngine::Create();
    ASSERT_TRUE(pEngine);
    pEngine->SetAudioDeviceLayer(VoiceEngine::AUDIO_LAYER_IDLE);
    ASSERT_EQ(pEngine->Init(), 0);
    const int iChannel = pEngine->CreateChannel();
    ASSERT_EQ(pEngine->StartReceive(iChannel), 0);
    ASSERT_EQ(pEngine->StartPlayout(iChannel), 0);
    webrtc::CodecInst uCodec {};
    ASSERT_TRUE(VoiceCodecTable::CodecForKind(VoiceCodecTable::KIND_L16, uCodec));
    auto pEncoder = VoiceEncoder::Create(uCodec);
    std::vector<uint8_t> vPayload;
    // 800 ms of the tone arrive while nothing plays.
    for (int b = 0; b < 80; ++b) {
        const auto vTone = voicetest::Tone(440.0, 16000, 160, 6000.0, int64_t(b) * 160);
        ASSERT_TRUE(pEncoder->Add(vTone.data(), 160, vPayload));
        std::vector<uint8_t> vPacket(12 + vPayload.size());
        VoiceRtpHeader oHeader;
        oHeader.m_uPayloadType = uint8_t(uCodec.pltype);
        oHeader.m_hSequenceNumber = uint16_t(b);
        oHeader.m_uTimeStamp = uint32_t(b * 160);
        oHeader.Write(vPacket.data());
        std::copy(vPayload.begin(), vPayload.end(), vPacket.begin() + 12);
        ASSERT_EQ(pEngine->ReceivedRTPPacket(iChannel, vPacket.data(), vPacket.size()), 0);
    }
    std::vector<int16_t> vOut(160);
    for (int i = 0; i < 20; ++i) {
        size_t iOut = 0;
        ASSERT_EQ(pEngine->NeedMorePlayData(160, 2, 1, 16000, vOut.data(), iOut, nullptr, nullptr), 0);
    }
    VoiceChannel::Statistics s;
    uint64_t uSent = 0;
    ASSERT_TRUE(pEngine->GetChannelStatistics(iChannel, s, uSent));
    EXPECT_LE(s.m_iDelayMs, 100) << "target " << s.m_iTargetDelayMs;
    EXPECT_GE(s.m_uAccelerations, 50u);
}
