// The test sound on a private sound server: the play flag sends the built-in sound through
// the media client's packet loop into the playing engine, and the tone comes out of the
// default speaker (heard on its monitor).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/PrivatePulseServer.h"
#include "common/PrivateTestFolder.h"
#include "media/voice/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/voice/TestSoundClient.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceTestSupport.h"
#include "platform/PulseAudioClient.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds DEADLINE {60};


// 10 ms blocks of a recording (16 kHz) that carry the 440 Hz tone.
int ToneBlocks(const std::vector<int16_t>& vSamples)
{
    int n = 0;
    for (size_t i = 0; i + 160 <= vSamples.size(); i += 160) {
        const double dTone = voicetest::Goertzel(vSamples.data() + i, 160, 440, 16000);
        if (dTone > 1e5 && dTone > 20 * voicetest::Goertzel(vSamples.data() + i, 160, 3000, 16000))
            ++n;
    }
    return n;
}

void FreeAll(MediaPacketQueue& oQueue)
{
    oQueue.Clear();
}

}  // namespace

TEST(TestSoundPlaybackTest, ThePlayFlagPlaysTheToneOnTheDefaultSpeaker)
{
    std::string sWhy;
    if (!PrivatePulseServer::Available(sWhy))
        GTEST_SKIP() << sWhy;
    PrivatePulseServer oServer;
    std::string sError;
    ASSERT_TRUE(oServer.Start(sError)) << sError;
    PulseAudioClient::SetServer(oServer.Server());
    ASSERT_FALSE(oServer.AddNullSink("spk_test", "Test Speakers").empty()) << oServer.DaemonLog();
    ASSERT_FALSE(oServer.AddNullSource("mic_test", "Test Mic").empty());
    ASSERT_TRUE(oServer.SetDefault(false, "spk_test"));
    ASSERT_TRUE(oServer.SetDefault(true, "mic_test"));

    PrivateTestFolder oFolder {"testsound"};
    MyConfigure::ResetForTesting();
    ASSERT_TRUE(MyConfigure::Initialize());
    g_oMyConfigure = MyConfigure::GetInstance();
    g_oMyConfigure->SetFolder(oFolder.Path().string() + "/");
    ClientIdentity uIdentity;
    ASSERT_TRUE(g_oMyConfigure->DoInitialize(uIdentity));
    voicetest::HookCapture::Install();
    MediaClientController::ResetForTesting();
    ClientBase::m_iUserId = 7;
    // The speaker plays only while someone's audio is active in the meeting, and only for a
    // member on computer audio: audio mode 3 (joined by telephone) silences the playout.
    ClientBase::m_bOtherParticipantAudioActive = true;
    ClientBase::m_iAudioMode = 0;
    MediaPacketQueue oQueue;
    g_oMediaClientQueue = &oQueue;

    auto pController = std::make_unique<MediaClientController>();
    EXPECT_TRUE(pController->StartThreadAndWait());
    const Clock::time_point tReady = Clock::now() + DEADLINE;
    while (!pController->EnginesReady() && Clock::now() < tReady)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(pController->EnginesReady());

    TestSoundClient oSound;
    oSound.m_pQueue = &oQueue;
    EXPECT_TRUE(oSound.Start());
    oSound.SetPlaying(true);
    // The playout stream of a fresh null sink may start late on a loaded machine: record
    // again and again until a recording carries the tone, or the deadline passes.
    int iToneBlocks = 0;
    size_t iRecorded = 0;
    double dLoudest = 0;
    const Clock::time_point tEnd = Clock::now() + DEADLINE;
    while (iToneBlocks < 10 && Clock::now() < tEnd) {
        std::vector<int16_t> vSamples;
        oServer.Record("spk_test.monitor", 16000, 1000, vSamples);
        iRecorded += vSamples.size();
        if (!vSamples.empty())
            dLoudest = std::max(dLoudest, voicetest::Energy(vSamples.data(), vSamples.size()));
        iToneBlocks = std::max(iToneBlocks, ToneBlocks(vSamples));
    }
    EXPECT_GE(iToneBlocks, 10) << "the tone was not heard on the default speaker (" << iRecorded << " samples recorded, loudest energy " << dLoudest
                             << ", " << pController->GetPlayedFrames() << " frames played, " << pController->GetDroppedDatagrams() << " dropped)";

    oSound.SetPlaying(false);
    oSound.Stop();
    pController->RequestStop();
    pController->Join();
    pController.reset();
    g_oMediaClientQueue = nullptr;
    FreeAll(oQueue);
    voicetest::HookCapture::Get().Clear();
    VoiceEngineHooks::Reset();
    ClientBase::m_bOtherParticipantAudioActive = false;
    ClientBase::m_iAudioMode = 3;
    g_oMyConfigure = nullptr;
    MyConfigure::ResetForTesting();
    PulseAudioClient::SetServer("");
    oServer.Stop();
}
