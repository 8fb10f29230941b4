// Two clients' voice engines back to back: a tone recorded on A's inbound instance goes
// through A's bridge (internal packets, the soft-phone or telephone mix and its encoder),
// across a link that loses, reorders and delays packets, into B's inbound instance, and is
// looked for in B's playout. The link stands in for the meeting router and, for the
// telephone path, for the audio conferencing server, which stamps its packets in
// milliseconds. Time is the 10-ms tick count: the run is the same on every machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "media/voice/VoiceRtpHeader.h"
#include "media/voice/VoiceTestSupport.h"
#include "support/ClientBase.h"

using voicetest::HookCapture;

namespace {

constexpr double TONE_HZ = 440.0;
constexpr double TONE_AMPLITUDE = 8000.0;

enum class Path { SoftPhone, Telephone, Linear };

struct LinkCase {
    const char* sName;
    Path ePath;
    int iLossPercent;
    int iReorderPercent;
    int iJitterMs;
    double dMinToneToRest;   // tone power over everything else in B's playout, in dB
    int iMaxGapBlocks;       // 10-ms blocks of B's playout (after start) without the tone
    int iMaxDelayMs;         // audio B holds at the end
};

struct InFlight {
    int64_t iDueMs;
    uint64_t uOrder;
    voicetest::ParsedMediaPacket oPacket;
};

class Bridge {
public:
    explicit Bridge(const LinkCase& c) : m_uCase(c), m_oRandom(4242u + uint32_t(c.iLossPercent * 7 + c.iJitterMs))
    {
        for (int i : {0, 1, 2}) {
            auto p = std::make_unique<VoiceEngineWrapper>();
            p->m_iAudioCoreInstId = i;
            EXPECT_TRUE(p->InitVoiceEngine(i == 0 ? 0 : 5));
            m_vA.push_back(std::move(p));
        }
        m_vA[0]->m_oOutboundVoiceToSoftPhone = m_vA[1].get();
        m_vA[0]->m_oOutboundVoiceToPSTN = m_vA[2].get();
        m_vA[1]->SetupSendChannel();
        m_vA[2]->SetupSendChannel();
        m_vA[0]->RegisterMediaProcess();
        m_vA[0]->SetupSendChannel();
        m_pB = std::make_unique<VoiceEngineWrapper>();
        m_pB->m_iAudioCoreInstId = 0;
        EXPECT_TRUE(m_pB->InitVoiceEngine(0));
        m_pB->RegisterMediaProcess();
        m_pB->SetupSendChannel();
    }

    // One 10-ms tick of both clients and the link.
    void Tick(int64_t iTick)
    {
        const int64_t iNowMs = iTick * 10;
        // A's microphone.
        const std::vector<int16_t> vMic = voicetest::Tone(TONE_HZ, 16000, 160, TONE_AMPLITUDE, iTick * 160);
        uint32_t uLevel = 0;
        m_vA[0]->GetVoiceEngine()->RecordedDataIsAvailable(vMic.data(), 160, 2, 1, 16000, 0, 0, 128, false, uLevel);
        // A's media client hands the internal packets back to instance 0's router.
        for (MediaPacket* p : HookCapture::Get().TakeMedia()) {
            if (p->m_iCommand == 43) {
                m_vA[0]->RouteInternalVoice(p->m_hFromUserId, reinterpret_cast<const uint8_t*>(p->m_sPayload), p->m_iPayloadLength);
                if (m_uCase.ePath == Path::Linear)
                    SendLinear(*p, iNowMs);
            }
            delete[] p->m_sBuffer;
            delete p;
        }
        m_vA[1]->OnTimer();
        m_vA[2]->OnTimer();
        for (HookCapture::Datagram& d : HookCapture::Get().TakeDatagrams()) {
            voicetest::ParsedMediaPacket m = voicetest::ParseMediaPacket(d.m_vBytes.data(), int(d.m_vBytes.size()));
            ASSERT_TRUE(m.m_bOk);
            const bool bWanted = (m_uCase.ePath == Path::SoftPhone && !m.m_bPSTN) || (m_uCase.ePath == Path::Telephone && m.m_bPSTN);
            if (!bWanted)
                continue;
            if (m.m_bPSTN)
                m.m_uTimeStamp /= 8;  // the audio server's clock: milliseconds
            Send(std::move(m), iNowMs);
        }
        // Deliver what is due, in due order.
        std::stable_sort(m_vLink.begin(), m_vLink.end(), [](const InFlight& a, const InFlight& b) {
            return a.iDueMs != b.iDueMs ? a.iDueMs < b.iDueMs : a.uOrder < b.uOrder;
        });
        while (!m_vLink.empty() && m_vLink.front().iDueMs <= iNowMs) {
            voicetest::ParsedMediaPacket& m = m_vLink.front().oPacket;
            MediaPacket o;
            o.m_iCommand = m.m_iCommand;
            o.m_hFromUserId = m.m_hFromUserId;
            o.m_cFlag = m.m_bPSTN ? 1 : 0;
            o.m_iPayloadType = m.m_iType;
            o.m_hSequenceNumber = m.m_hSequence;
            o.m_lTimeStamp = m.m_uTimeStamp;
            o.m_sPayload = reinterpret_cast<char*>(m.m_vPayload.data());
            o.m_iPayloadLength = int(m.m_vPayload.size());
            m_pB->ReceiveVoicePacket(o);
            m_vLink.erase(m_vLink.begin());
        }
        // B's speaker.
        std::vector<int16_t> vOut(160);
        size_t n = 0;
        ASSERT_EQ(m_pB->GetVoiceEngine()->NeedMorePlayData(160, 2, 1, 16000, vOut.data(), n, nullptr, nullptr), 0);
        ASSERT_EQ(n, 160u);
        m_vPlayout.insert(m_vPlayout.end(), vOut.begin(), vOut.end());
    }

    void Send(voicetest::ParsedMediaPacket&& m, int64_t iNowMs)
    {
        ++m_uSent;
        if (int(m_oRandom() % 100) < m_uCase.iLossPercent)
            return;
        int64_t iDelay = 20 + (m_uCase.iJitterMs > 0 ? int64_t(m_oRandom() % uint32_t(m_uCase.iJitterMs + 1)) : 0);
        if (int(m_oRandom() % 100) < m_uCase.iReorderPercent)
            iDelay += 70;  // held back behind the next packets
        m_vLink.push_back({iNowMs + iDelay, m_uOrder++, std::move(m)});
    }

    // The linear path: instance 0's own L16 packets, sent as voice of kind 6.
    void SendLinear(const MediaPacket& p, int64_t iNowMs)
    {
        VoiceRtpHeader h;
        ASSERT_TRUE(h.Parse(reinterpret_cast<const uint8_t*>(p.m_sPayload), size_t(p.m_iPayloadLength)));
        voicetest::ParsedMediaPacket m;
        m.m_bOk = true;
        m.m_hFromUserId = 40;
        m.m_iType = VoiceCodecTable::KIND_L16;
        m.m_hSequence = h.m_hSequenceNumber;
        m.m_uTimeStamp = h.m_uTimeStamp;
        const uint8_t* pPayload = reinterpret_cast<const uint8_t*>(p.m_sPayload) + h.m_iPayloadOffset;
        m.m_vPayload.assign(pPayload, pPayload + h.m_iPayloadLength);
        Send(std::move(m), iNowMs);
    }

    int ReceiveChannel() const
    {
        for (int iUser : {21, 40, 77})
            if (m_pB->GetUserChannel(iUser) != -1)
                return m_pB->GetUserChannel(iUser);
        return -1;
    }

    LinkCase m_uCase;
    std::mt19937 m_oRandom;
    std::vector<std::unique_ptr<VoiceEngineWrapper>> m_vA;
    std::unique_ptr<VoiceEngineWrapper> m_pB;
    std::vector<InFlight> m_vLink;
    uint64_t m_uOrder = 0;
    uint64_t m_uSent = 0;
    std::vector<int16_t> m_vPlayout;
};

void SetMeetingState()
{
    ClientBase::m_iUserId = 21;
    ClientBase::m_iAudioMode = 0;
    ClientBase::m_iAudioStatus = 0;
    ClientBase::m_bMicSystemMuted = false;
    ClientBase::m_bMutedByRouter = false;
    ClientBase::m_bPushToTalkMuted = false;
    ClientBase::m_bOtherParticipantAudioActive = true;
    ClientBase::m_bAudioServerJoined = true;
    ClientBase::m_bAudioParticipantOnServer = true;
    ClientBase::m_bUDPClientToServerConnected = true;
    ClientBase::m_uAudioServerSession.m_iParticipantId = 77;
    g_bMicExisted = true;
    VoiceEngineHooks::m_bPSTNReplySeen = true;
}

}  // namespace

TEST(VoiceBridgeTest, ToneCrossesTwoEnginesInEveryCodecThroughALossyLink)
{
    const LinkCase vCases[] = {
        {"soft phone (iSAC kind), clean link", Path::SoftPhone, 0, 0, 0, 10.0, 0, 250},
        // A 60-ms loss that finds the buffer empty is concealed a little longer than one that
        // does not: the buffer keeps only a small margin above the jitter.
        {"soft phone, 10% loss", Path::SoftPhone, 10, 0, 0, 6.0, 30, 250},
        {"soft phone, 60 ms jitter and reordering", Path::SoftPhone, 0, 10, 60, 8.0, 10, 400},
        {"telephone (PCMU), clean link", Path::Telephone, 0, 0, 0, 15.0, 0, 250},
        {"telephone, 10% loss and 40 ms jitter", Path::Telephone, 10, 0, 40, 6.0, 25, 300},
        {"linear (L16), clean link", Path::Linear, 0, 0, 0, 15.0, 0, 200},
        {"linear, 5% loss, reordering and 30 ms jitter", Path::Linear, 5, 5, 30, 8.0, 15, 300},
    };
    for (const LinkCase& c : vCases) {
        SCOPED_TRACE(c.sName);
        HookCapture::Install();
        SetMeetingState();
        VoiceEngineWrapper::ResetRankingState();
        Bridge oBridge(c);
        const int64_t iTicks = 600;
        for (int64_t t = 0; t < iTicks; ++t) {
            oBridge.Tick(t);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        const std::vector<int16_t>& v = oBridge.m_vPlayout;
        // Where B's playout starts.
        size_t iStart = 0;
        while (iStart < v.size() && std::abs(v[iStart]) < 200)
            ++iStart;
        ASSERT_LT(iStart, size_t(16000)) << "B never played the tone";
        iStart += 16000 / 2;  // past the echo canceller's and noise suppressor's settling
        ASSERT_LT(iStart + 16000, v.size());

        double dTone = 0, dTotal = 0;
        int iGapBlocks = 0;
        int iMaxStep = 0;
        for (size_t b = iStart; b + 160 <= v.size(); b += 160) {
            const double dBlockTone = 2 * voicetest::Goertzel(v.data() + b, 160, TONE_HZ, 16000);
            const double dBlockTotal = voicetest::Energy(v.data() + b, 160);
            dTone += dBlockTone;
            dTotal += dBlockTotal;
            if (dBlockTone < TONE_AMPLITUDE * TONE_AMPLITUDE / 2 / 100)
                ++iGapBlocks;
        }
        for (size_t i = iStart + 1; i < v.size(); ++i)
            iMaxStep = std::max(iMaxStep, std::abs(int(v[i]) - int(v[i - 1])));
        const double dToneToRestDb = 10 * std::log10(dTone / std::max(dTotal - dTone, 1.0));
        EXPECT_GE(dToneToRestDb, c.dMinToneToRest);
        EXPECT_LE(iGapBlocks, c.iMaxGapBlocks);
        // A 440-Hz tone moves at most 2 pi 440 / 16000 of its amplitude per sample; a click is
        // a step well beyond that.
        EXPECT_LT(iMaxStep, int(0.45 * TONE_AMPLITUDE));
        const int iChannel = oBridge.ReceiveChannel();
        ASSERT_GE(iChannel, 0);
        VoiceChannel::Statistics s;
        uint64_t uSent = 0;
        ASSERT_TRUE(oBridge.m_pB->GetVoiceEngine()->GetChannelStatistics(iChannel, s, uSent));
        EXPECT_LE(s.m_iDelayMs, c.iMaxDelayMs);
        EXPECT_GT(s.m_uPackets, 0u);
        if (c.iLossPercent > 0) {
            EXPECT_GT(s.m_uConcealedMs, 0u);
        }
        std::printf("%-45s tone/rest %5.1f dB, gaps %3d, max step %5d, delay %3d ms (target %3d), concealed %4llu ms, "
                    "late %llu, accel %llu\n",
                    c.sName, dToneToRestDb, iGapBlocks, iMaxStep, s.m_iDelayMs, s.m_iTargetDelayMs,
                    (unsigned long long)s.m_uConcealedMs, (unsigned long long)s.m_uLate,
                    (unsigned long long)s.m_uAccelerations);
        HookCapture::Get().Clear();
    }
    VoiceEngineHooks::Reset();
}
