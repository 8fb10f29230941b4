// The engine's microphone processing through its two audio-transport calls: an echo of what
// the engine plays comes back through a synthetic echo path and is cancelled; white noise is
// suppressed, the more the higher the mode.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "media/voice/L16Codec.h"
#include "media/voice/Transport.h"
#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceRtpHeader.h"
#include "media/voice/VoiceTestSupport.h"

namespace {

// Collects what the send channel encodes (L16: the samples themselves).
class SentSamples : public webrtc::Transport {
public:
    // Appends each packet's samples to m_vSamples, so that sent audio can be compared with the
    // microphone's by sample index. A packet whose header does not parse is reported to the engine
    // as not sent.
    bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions&) override
    {
        VoiceRtpHeader h;
        if (!h.Parse(packet, length))
            return false;
        const size_t iOld = m_vSamples.size();
        // Two payload bytes make one sample: 320 bytes grow the vector by 160, and Decode fills
        // that new tail.
        m_vSamples.resize(iOld + h.m_iPayloadLength / 2);
        L16Codec::Decode(packet + h.m_iPayloadOffset, h.m_iPayloadLength, m_vSamples.data() + iOld);
        return true;
    }
    // Accepted and dropped, so that m_vSamples holds nothing but audio.
    bool SendRtcp(const uint8_t*, size_t) override { return true; }
    std::vector<int16_t> m_vSamples;
};

// An engine with one channel receiving and playing the far end and another sending the microphone
// to oSent. Everything is set up in the constructor; a test then switches on the processing it
// wants and makes the audio calls itself.
struct Engine {
    std::unique_ptr<VoiceEngine> pEngine = VoiceEngine::Create();
    SentSamples oSent;
    int iReceive = -1;
    int iSend = -1;

    Engine()
    {
        EXPECT_TRUE(pEngine);
        // The idle layer is chosen before Init: the test loops take the sound card's place and
        // hand over 10 ms per call, without waiting for real time.
        pEngine->SetAudioDeviceLayer(VoiceEngine::AUDIO_LAYER_IDLE);
        EXPECT_EQ(pEngine->Init(), 0);
        iReceive = pEngine->CreateChannel();
        pEngine->StartReceive(iReceive);
        pEngine->StartPlayout(iReceive);
        iSend = pEngine->CreateChannel();
        webrtc::CodecInst uCodec {};
        // L16 carries the samples without coding loss, so a difference between microphone and sent
        // audio comes from the processing alone.
        VoiceCodecTable::CodecForKind(VoiceCodecTable::KIND_L16, uCodec);
        EXPECT_EQ(pEngine->SetSendCodec(iSend, uCodec), 0);
        pEngine->RegisterExternalTransport(iSend, oSent);
        pEngine->StartSend(iSend);
    }
};

}  // namespace

// The far end's voice (noise shaped like speech bursts) is played; 60 ms later it comes back
// into the microphone at half level through a short room response. What is sent back holds
// at least 10 dB less of it.
TEST(VoiceAudioProcessingTest, EchoPathIsCancelledByMoreThanTenDecibels)
{
    struct Case {
        const char* sName;
        webrtc::EcModes eMode;
        double dMinErleDb;
    };
    const Case vCases[] = {
        {"full echo canceller (the inbound instance's mode)", webrtc::kEcAec, 10.0},
        {"full echo canceller, conference mode", webrtc::kEcConference, 10.0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        Engine e;
        ASSERT_EQ(e.pEngine->SetEcStatus(true, c.eMode), 0);
        ASSERT_EQ(e.pEngine->SetEcMetricsStatus(true), 0);
        // Seeded anew for each case, so both modes get the same noise.
        std::mt19937 oRandom(77);
        std::normal_distribution<double> oNoise(0.0, 2500.0);
        const int iDelayMs = 60;
        // The delay line between speaker and microphone: 60 ms at 16 samples per ms are 960 zeros.
        // Each tick appends 160 played samples at the back and removes 160 at the front, so it is
        // 960 long between ticks and 1,120 while the microphone block is made.
        std::deque<int16_t> vPlayed(size_t(iDelayMs * 16), 0);
        const double vRoom[] = {0.5, 0.2, -0.1, 0.05};
        std::vector<int16_t> vMicAll;
        const int iTicks = 1000;  // 10 s
        for (int t = 0; t < iTicks; ++t) {
            // The far end: 300 ms of voice-like noise, 100 ms of pause.
            std::vector<int16_t> vFar(160, 0);
            if (t % 40 < 30)
                for (int16_t& s : vFar)
                    s = int16_t(std::clamp(oNoise(oRandom), -32000.0, 32000.0));
            // A 12-byte RTP header and 160 samples of two bytes. Pauses are sent as packets of
            // zeros, so sequence numbers and time stamps run on without a gap.
            std::vector<uint8_t> vPacket(12 + 320);
            VoiceRtpHeader h;
            h.m_uPayloadType = VoiceCodecTable::PAYLOAD_L16;
            h.m_hSequenceNumber = uint16_t(t);
            h.m_uTimeStamp = uint32_t(t * 160);
            h.Write(vPacket.data());
            L16Codec::Encode(vFar.data(), 160, vPacket.data() + 12);
            e.pEngine->ReceivedRTPPacket(e.iReceive, vPacket.data(), vPacket.size());
            std::vector<int16_t> vOut(160);
            size_t n = 0;
            ASSERT_EQ(e.pEngine->NeedMorePlayData(160, 2, 1, 16000, vOut.data(), n, nullptr, nullptr), 0);
            // The echo is made from what the engine really played, not from vFar, because the
            // receive channel may play a block later or altered.
            vPlayed.insert(vPlayed.end(), vOut.begin(), vOut.end());
            std::vector<int16_t> vMic(160);
            for (size_t i = 0; i < 160; ++i) {
                double d = 0;
                // The highest index is 159 + 3 = 162, well inside the delay line. The strongest
                // tap, 0.5, reads three samples ahead of the last one, so its echo comes after 957
                // samples and the last tap's after 960.
                for (size_t k = 0; k < 4; ++k)
                    d += vRoom[k] * vPlayed[i + 3 - k];
                vMic[i] = int16_t(std::clamp(d, -32768.0, 32767.0));
            }
            vPlayed.erase(vPlayed.begin(), vPlayed.begin() + 160);
            vMicAll.insert(vMicAll.end(), vMic.begin(), vMic.end());
            uint32_t uLevel = 0;
            // The delay passed here is the 60 ms the delay line really has; the canceller gets it
            // as the time between playing and recording.
            ASSERT_EQ(e.pEngine->RecordedDataIsAvailable(vMic.data(), 160, 2, 1, 16000, uint32_t(iDelayMs), 0, 128, false, uLevel), 0);
        }
        // The last five seconds, once the canceller has converged.
        const size_t iFrom = size_t(iTicks / 2) * 160;
        // One block may be missing at the end. The check also keeps the subtraction of iFrom,
        // 80,000 samples, from wrapping below zero.
        ASSERT_GE(e.oSent.m_vSamples.size(), vMicAll.size() - 160);
        const double dEcho = voicetest::Energy(vMicAll.data() + iFrom, vMicAll.size() - iFrom);
        const double dResidual = voicetest::Energy(e.oSent.m_vSamples.data() + iFrom, e.oSent.m_vSamples.size() - iFrom);
        // Echo energy over what is left of it, in decibels: 1,000,000 against 50,000 gives 13 dB.
        // The floor of 1.0 avoids a division by zero when the residual is silent.
        const double dErle = 10 * std::log10(dEcho / std::max(dResidual, 1.0));
        std::printf("%s: ERLE %.1f dB\n", c.sName, dErle);
        EXPECT_GT(dErle, c.dMinErleDb);
    }
}

TEST(VoiceAudioProcessingTest, NoiseSuppressionLowersWhiteNoiseMoreAtHigherModes)
{
    // Ordered from weakest to strongest, as each mode is compared with the one before it.
    const webrtc::NsModes vModes[] = {webrtc::kNsLowSuppression, webrtc::kNsModerateSuppression, webrtc::kNsHighSuppression,
                                      webrtc::kNsVeryHighSuppression};
    double dPrevious = 0;
    for (webrtc::NsModes eMode : vModes) {
        SCOPED_TRACE(int(eMode));
        Engine e;
        ASSERT_EQ(e.pEngine->SetNsStatus(true, eMode), 0);
        // The same seed for each mode, so the reductions are measured on identical noise.
        std::mt19937 oRandom(5);
        std::normal_distribution<double> oNoise(0.0, 1000.0);
        std::vector<int16_t> vIn;
        for (int t = 0; t < 300; ++t) {
            std::vector<int16_t> vMic(160);
            for (int16_t& s : vMic)
                s = int16_t(oNoise(oRandom));
            vIn.insert(vIn.end(), vMic.begin(), vMic.end());
            uint32_t uLevel = 0;
            ASSERT_EQ(e.pEngine->RecordedDataIsAvailable(vMic.data(), 160, 2, 1, 16000, 0, 0, 128, false, uLevel), 0);
        }
        // The first second is left out, while the suppressor is still learning the noise; two
        // seconds remain.
        const size_t iFrom = 100 * 160;
        const double dReduction = 10 * std::log10(voicetest::Energy(vIn.data() + iFrom, vIn.size() - iFrom) /
                                                  std::max(voicetest::Energy(e.oSent.m_vSamples.data() + iFrom,
                                                                             e.oSent.m_vSamples.size() - iFrom), 1.0));
        std::printf("noise suppression mode %d: %.1f dB lower\n", int(eMode), dReduction);
        EXPECT_GT(dReduction, 3.0);
        // Half a decibel of slack: after 12.0 dB a result of 11.6 passes and 11.4 fails.
        EXPECT_GE(dReduction, dPrevious - 0.5);
        dPrevious = dReduction;
    }
}

// Without any processing the microphone reaches the encoder untouched, at its own rate.
TEST(VoiceAudioProcessingTest, UnprocessedMicrophonePassesBitExact)
{
    Engine e;
    std::vector<int16_t> vIn;
    for (int t = 0; t < 20; ++t) {
        // The last argument is the position of the block's first sample, so the tone runs on
        // across blocks without a jump in phase.
        const std::vector<int16_t> vMic = voicetest::Tone(1000.0, 16000, 160, 12000.0, t * 160);
        vIn.insert(vIn.end(), vMic.begin(), vMic.end());
        uint32_t uLevel = 0;
        ASSERT_EQ(e.pEngine->RecordedDataIsAvailable(vMic.data(), 160, 2, 1, 16000, 0, 0, 128, false, uLevel), 0);
    }
    // Equal vectors also mean equal lengths: all 3,200 samples were sent, with no delay added and
    // no block held back.
    EXPECT_EQ(e.oSent.m_vSamples, vIn);
    // Formats the engine does not take are refused.
    std::vector<int16_t> v(441);
    uint32_t uLevel = 0;
    // 441 samples at 44,100 Hz are 10 ms and are accepted, although the rate differs from the
    // codec's. The refused calls each break one rule: an unsupported rate, 100 samples where 10 ms
    // need 160, no data, and four bytes per mono sample instead of two.
    EXPECT_EQ(e.pEngine->RecordedDataIsAvailable(v.data(), 441, 2, 1, 44100, 0, 0, 0, false, uLevel), 0);
    EXPECT_EQ(e.pEngine->RecordedDataIsAvailable(v.data(), 160, 2, 1, 22050, 0, 0, 0, false, uLevel), -1);
    EXPECT_EQ(e.pEngine->RecordedDataIsAvailable(v.data(), 100, 2, 1, 16000, 0, 0, 0, false, uLevel), -1);
    EXPECT_EQ(e.pEngine->RecordedDataIsAvailable(nullptr, 160, 2, 1, 16000, 0, 0, 0, false, uLevel), -1);
    EXPECT_EQ(e.pEngine->RecordedDataIsAvailable(v.data(), 160, 4, 1, 16000, 0, 0, 0, false, uLevel), -1);
}
