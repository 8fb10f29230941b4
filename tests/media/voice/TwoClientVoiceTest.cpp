// Two meeting members, each with its own media client on its own private PulseAudio server,
// and the router's media side between them: a tone on A's microphone is heard on B's
// speaker (the monitor of B's null sink), over UDP, and through the meeting connection when
// the router's UDP port is blocked.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/FakeMediaRouter.h"
#include "common/VoicePeerProcess.h"
#include "common/PrivatePulseServer.h"
#include "media/voice/VoiceTestSupport.h"
#include "common/PrivateTestFolder.h"

#ifndef QL_VOICE_PEER
#define QL_VOICE_PEER ""
#endif

namespace {

constexpr int kToneHz = 440;

struct Member {
    int iUserId;
    PrivatePulseServer oServer;
    std::unique_ptr<PrivateTestFolder> pFolder;
    std::unique_ptr<VoicePeerProcess> pPeer;
    std::atomic<bool> bReady{false};
};

class TwoClientVoiceTest : public ::testing::TestWithParam<bool> {};

TEST_P(TwoClientVoiceTest, AToneOnAIsHeardOnB)
{
    const bool bUdp = GetParam();
    std::string sWhy;
    if (!PrivatePulseServer::Available(sWhy))
        GTEST_SKIP() << sWhy;
    ASSERT_STRNE(QL_VOICE_PEER, "");
    // A peer that has ended closes its end of the pipe the router may still write to.
    ::signal(SIGPIPE, SIG_IGN);

    Member a, b;
    a.iUserId = 11;
    b.iUserId = 12;
    std::string sError;
    ASSERT_TRUE(a.oServer.Start(sError)) << sError;
    ASSERT_TRUE(b.oServer.Start(sError)) << sError;
    ASSERT_FALSE(a.oServer.AddNullSink("speaker", "Speaker_A").empty());
    ASSERT_FALSE(a.oServer.AddSineSource("mic", "Mic_A", kToneHz).empty());
    ASSERT_TRUE(a.oServer.SetDefault(false, "speaker"));
    ASSERT_TRUE(a.oServer.SetDefault(true, "mic"));
    ASSERT_FALSE(b.oServer.AddNullSink("speaker", "Speaker_B").empty());
    ASSERT_FALSE(b.oServer.AddNullSource("mic", "Mic_B").empty());
    ASSERT_TRUE(b.oServer.SetDefault(false, "speaker"));
    ASSERT_TRUE(b.oServer.SetDefault(true, "mic"));

    std::map<int, Member*> mMembers = {{a.iUserId, &a}, {b.iUserId, &b}};
    FakeMediaRouter oRouter;
    FakeMediaRouter::Options uOptions;
    uOptions.bUdp = bUdp;
    ASSERT_TRUE(oRouter.Start(uOptions, {a.iUserId, b.iUserId}, [&mMembers](int iTo, const std::string& s) {
        auto it = mMembers.find(iTo);
        if (it != mMembers.end() && it->second->pPeer)
            it->second->pPeer->Send("T " + VoicePeerProcess::Hex(s));
    }));

    // The peers end before the router they talk to, however the test ends.
    struct PeerGuard {
        Member& a;
        Member& b;
        ~PeerGuard()
        {
            for (Member* m : {&a, &b})
                if (m->pPeer)
                    m->pPeer->Finish();
        }
    } uGuard{a, b};
    for (Member* m : {&a, &b}) {
        m->pFolder = std::make_unique<PrivateTestFolder>("voicepeer" + std::to_string(m->iUserId));
        const int iUser = m->iUserId;
        m->pPeer = std::make_unique<VoicePeerProcess>(
            std::vector<std::string>{QL_VOICE_PEER, "--pulse", m->oServer.Server(), "--folder", m->pFolder->Path().string(),
                                     "--user", std::to_string(iUser), "--router-port", std::to_string(oRouter.UdpPort()),
                                     "--udp", bUdp ? "Y" : "N"},
            [m, iUser, &oRouter](const std::string& sLine) {
                if (sLine == "READY")
                    m->bReady = true;
                else if (sLine.size() > 2 && sLine[0] == 'M')
                    oRouter.Tunnelled(iUser, VoicePeerProcess::Unhex(sLine.substr(2)));
            });
    }
    auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(a.bReady && b.bReady) && std::chrono::steady_clock::now() < uEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(a.bReady && b.bReady);

    // B's speaker is listened to until the tone is there.
    bool bHeard = false;
    double dBestRatio = 0;
    uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bHeard && std::chrono::steady_clock::now() < uEnd) {
        std::vector<int16_t> v;
        if (!b.oServer.Record("speaker.monitor", 16000, 1000, v) || v.size() < 1600)
            continue;
        for (size_t i = 0; i + 1600 <= v.size() && !bHeard; i += 1600) {
            const double dEnergy = voicetest::Energy(v.data() + i, 1600);
            const double dTone = voicetest::Goertzel(v.data() + i, 1600, kToneHz, 16000);
            const double dRatio = dEnergy > 0 ? dTone / dEnergy : 0;
            dBestRatio = std::max(dBestRatio, dEnergy > 1e4 ? dRatio : 0);
            bHeard = dEnergy > 1e4 && dRatio > 0.25;
        }
    }
    const FakeMediaRouter::Stats uStats = oRouter.GetStats();
    EXPECT_TRUE(bHeard) << "best tone ratio " << dBestRatio << ", voice in over UDP " << uStats.iVoiceUdpIn
                        << ", tunnelled " << uStats.iVoiceTunnelledIn;
    if (bUdp) {
        EXPECT_GE(uStats.iRelayedUdp, 1);
    } else {
        EXPECT_EQ(uStats.iRelayedUdp, 0);
        EXPECT_GE(uStats.iRelayedTunnelled, 1);
    }
    EXPECT_TRUE(oRouter.Errors().empty()) << oRouter.Errors().front();
    EXPECT_TRUE(a.pPeer->Finish());
    EXPECT_TRUE(b.pPeer->Finish());
    oRouter.Stop();
}

// A member with no microphone: the sound server's default source is then its speaker's
// monitor, carrying a tone here. Whatever order the media client's start takes (engines,
// device monitor), that is never recorded as the member's voice: several starts, each while
// the monitor demonstrably carries the tone, and the inbound engine, which sends on what the
// microphone records, sends nothing.
TEST(MediaClientWithoutMicrophoneTest, AMonitorIsNeverSentAsVoice)
{
    std::string sWhy;
    if (!PrivatePulseServer::Available(sWhy))
        GTEST_SKIP() << sWhy;
    ASSERT_STRNE(QL_VOICE_PEER, "");
    ::signal(SIGPIPE, SIG_IGN);
    Member a;
    a.iUserId = 11;
    std::string sError;
    ASSERT_TRUE(a.oServer.Start(sError)) << sError;
    ASSERT_FALSE(a.oServer.AddNullSink("speaker", "Speaker_A").empty());
    ASSERT_TRUE(a.oServer.SetDefault(false, "speaker"));
    ASSERT_TRUE(a.oServer.SetDefault(true, "speaker.monitor"));
    // At a short latency the sink renders, and its monitor carries, the tone in small pieces.
    ASSERT_GT(a.oServer.PlayTone("speaker", kToneHz, 120, 15), 0);
    auto MonitorCarriesTheTone = [&] {
        std::vector<int16_t> v;
        return a.oServer.Record("speaker.monitor", 16000, 1000, v) && voicetest::HoldsTone(v, kToneHz, 16000);
    };
    ASSERT_TRUE(voicetest::WaitFor(MonitorCarriesTheTone));

    for (int iStart = 0; iStart < 5; ++iStart) {
        SCOPED_TRACE("start " + std::to_string(iStart));
        FakeMediaRouter oRouter;
        ASSERT_TRUE(oRouter.Start(FakeMediaRouter::Options(), {a.iUserId}, [](int, const std::string&) {}));
        std::atomic<int> iMicrophonePackets{0};
        a.pFolder = std::make_unique<PrivateTestFolder>("nomic" + std::to_string(iStart));
        a.bReady = false;
        a.pPeer = std::make_unique<VoicePeerProcess>(
            std::vector<std::string>{QL_VOICE_PEER, "--pulse", a.oServer.Server(), "--folder", a.pFolder->Path().string(),
                                     "--user", std::to_string(a.iUserId), "--router-port", std::to_string(oRouter.UdpPort()),
                                     "--udp", "Y"},
            [&a, &oRouter, &iMicrophonePackets](const std::string& sLine) {
                if (sLine == "READY")
                    a.bReady = true;
                else if (sLine.rfind("STATS inbound ", 0) == 0 && sLine.find(": sent ") != std::string::npos)
                    iMicrophonePackets += std::atoi(sLine.c_str() + sLine.find(": sent ") + 7);
                else if (sLine.size() > 2 && sLine[0] == 'M')
                    oRouter.Tunnelled(a.iUserId, VoicePeerProcess::Unhex(sLine.substr(2)));
            });
        ASSERT_TRUE(voicetest::WaitFor([&] { return a.bReady.load(); }));
        // The media client is up once the router has its probe; then a second of tone.
        EXPECT_TRUE(voicetest::WaitFor([&] { return oRouter.GetStats().iProbesUdp > 0; }));
        EXPECT_TRUE(MonitorCarriesTheTone());
        EXPECT_TRUE(a.pPeer->Finish());
        a.pPeer.reset();
        EXPECT_EQ(iMicrophonePackets, 0);
        EXPECT_TRUE(oRouter.Errors().empty()) << oRouter.Errors().front();
        oRouter.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, TwoClientVoiceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& u) { return u.param ? "OverUdp" : "UdpBlocked"; });

}  // namespace
