// The voice engine's devices on a real PulseAudio server: each test starts its own private
// daemon (own folder and socket), makes its devices with pactl and checks what the server
// then holds. Outcomes are waited for with generous deadlines; nothing here counts blocks or
// measures time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/PrivatePulseServer.h"
#include "media/MediaPacket.h"
#include "media/voice/PulseAudioDeviceModule.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "media/voice/VoiceTestSupport.h"
#include "platform/PulseAudioClient.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"

using voicetest::HookCapture;
using voicetest::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

// Blocks handed to an engine's recording hook, counted: all, those of the wrong size, and
// those that carry the tone looked for.
class BlockTap : public webrtc::VoEMediaProcess {
public:
    explicit BlockTap(double dFrequency = 440) : m_dFrequency(dFrequency) {}
    void Process(int, webrtc::ProcessingTypes, int16_t audio10ms[], size_t length, int samplingFreq, bool) override
    {
        std::lock_guard<std::mutex> g(m_uLock);
        ++m_iBlocks;
        if (length != size_t(samplingFreq / 100))
            ++m_iWrongSize;
        const double dTone = voicetest::Goertzel(audio10ms, length, m_dFrequency, samplingFreq);
        if (dTone > 1e5 && dTone > 20 * voicetest::Goertzel(audio10ms, length, 3000, samplingFreq))
            ++m_iToneBlocks;
        // What follows the tone's first blocks (a stream's start may glitch on the server),
        // judged in 100-ms windows of samples in a row.
        if (m_iToneBlocks <= SETTLING_BLOCKS)
            return;
        m_vWindow.insert(m_vWindow.end(), audio10ms, audio10ms + length);
        const size_t iWindow = size_t(samplingFreq / 10);
        if (m_vWindow.size() < iWindow)
            return;
        // A steady sine puts half its mean energy into its own bin; a window pieced together
        // from cut or padded blocks loses most of the tone's power to its breaks.
        const double dWindowTone = voicetest::Goertzel(m_vWindow.data(), iWindow, m_dFrequency, samplingFreq);
        if (dWindowTone > 0.35 * voicetest::Energy(m_vWindow.data(), iWindow))
            ++m_iSteadyWindows;
        ++m_iWindows;
        m_vWindow.erase(m_vWindow.begin(), m_vWindow.begin() + std::ptrdiff_t(iWindow));
    }
    // The 100-ms windows judged so far, and of them those that held one steady sine.
    int Windows()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_iWindows;
    }
    int SteadyWindows()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_iSteadyWindows;
    }
    static constexpr int SETTLING_BLOCKS = 20;
    int Blocks()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_iBlocks;
    }
    int ToneBlocks()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_iToneBlocks;
    }
    int WrongSize()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_iWrongSize;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        m_iBlocks = m_iToneBlocks = m_iWrongSize = m_iWindows = m_iSteadyWindows = 0;
        m_vWindow.clear();
    }

private:
    const double m_dFrequency;
    std::mutex m_uLock;
    int m_iBlocks = 0;
    int m_iToneBlocks = 0;
    int m_iWrongSize = 0;
    int m_iWindows = 0;
    int m_iSteadyWindows = 0;
    std::vector<int16_t> m_vWindow;
};

class PulseAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string sWhy;
        if (!PrivatePulseServer::Available(sWhy))
            GTEST_SKIP() << sWhy;
        std::string sError;
        ASSERT_TRUE(m_oServer.Start(sError)) << sError;
        PulseAudioClient::SetServer(m_oServer.Server());
        HookCapture::Install();
        ClientBase::m_iUserId = 5;
        ClientBase::m_iAudioMode = 0;
        ClientBase::m_bMicSystemMuted = false;
        ClientBase::m_iTraceLevel = 0;
        LevelMeasure::ResetSharedSums();
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        g_oMyConfigure = MyConfigure::GetInstance();
        g_oMyConfigure->SetFolder(m_oFolder.Path().string() + "/");
        ClientIdentity uIdentity;
        ASSERT_TRUE(g_oMyConfigure->DoInitialize(uIdentity));
        m_bStarted = true;
    }
    void TearDown() override
    {
        m_vWrappers.clear();
        if (m_bStarted) {
            g_oMyConfigure = nullptr;
            MyConfigure::ResetForTesting();
            HookCapture::Get().Clear();
            VoiceEngineHooks::Reset();
        }
        PulseAudioClient::SetServer("");
        m_oServer.Stop();
    }

    VoiceEngineWrapper& Make(int iInstance, int iLayer)
    {
        auto p = std::make_unique<VoiceEngineWrapper>();
        p->m_iAudioCoreInstId = iInstance;
        EXPECT_TRUE(p->InitVoiceEngine(iLayer));
        m_vWrappers.push_back(std::move(p));
        return *m_vWrappers.back();
    }
    // A volume of 0 to 255 as the server holds it, and back.
    void SetVolume(bool bSource, const std::string& sName, int iVolume)
    {
        ASSERT_TRUE(m_oServer.Pactl({bSource ? "set-source-volume" : "set-sink-volume", sName,
                                     std::to_string(PulseAudioClient::ToServerVolume(iVolume))}));
    }
    int ServerVolume(bool bSource, const std::string& sName)
    {
        unsigned uVolume = 0;
        EXPECT_TRUE(m_oServer.ReadVolume(bSource, sName, uVolume)) << sName;
        return PulseAudioClient::FromServerVolume(uVolume);
    }
    bool ServerMute(bool bSource, const std::string& sName)
    {
        bool bMuted = false;
        EXPECT_TRUE(m_oServer.ReadMute(bSource, sName, bMuted)) << sName;
        return bMuted;
    }
    std::vector<MediaPacket*> TakeMedia(int iCommand)
    {
        std::vector<MediaPacket*> vWanted;
        for (MediaPacket* p : HookCapture::Get().TakeMedia()) {
            if (p->m_iCommand == iCommand) {
                vWanted.push_back(p);
            } else {
                delete[] p->m_sBuffer;
                delete p;
            }
        }
        return vWanted;
    }
    static void Free(std::vector<MediaPacket*>& v)
    {
        for (MediaPacket* p : v) {
            delete[] p->m_sBuffer;
            delete p;
        }
        v.clear();
    }

    PrivatePulseServer m_oServer;
    PrivateTestFolder m_oFolder {"pulsedevices"};
    bool m_bStarted = false;
    std::vector<std::unique_ptr<VoiceEngineWrapper>> m_vWrappers;
};

TEST_F(PulseAudioDeviceTest, ListsLeaveMonitorsOutAndSelectionIsByUid)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk_usb", "Speakers (USB Headset)").empty()) << m_oServer.DaemonLog();
    ASSERT_FALSE(m_oServer.AddNullSink("spk_rt", "Speakers (Realtek)").empty());
    ASSERT_FALSE(m_oServer.AddNullSource("mic_rt", "Realtek Mic").empty());
    ASSERT_FALSE(m_oServer.AddNullSource("mic_usb", "Microphone (USB Headset)").empty());
    VoiceEngineWrapper& w = Make(0, 0);
    ASSERT_TRUE(w.GetVoiceEngine()->HasDevices());

    std::vector<AudioDeviceInfo> vMics;
    std::vector<AudioDeviceInfo> vSpeakers;
    ASSERT_TRUE(w.GetMicList(vMics));
    ASSERT_TRUE(w.GetSpeakerList(vSpeakers));
    EXPECT_EQ(vSpeakers.size(), 2u);
    ASSERT_EQ(vMics.size(), 2u);  // the sinks' monitors are no microphones
    for (const AudioDeviceInfo& u : vMics)
        EXPECT_EQ(u.m_sName.find("Monitor"), std::string::npos) << u.m_sName;

    // The uid decides, whatever name comes with it.
    EXPECT_TRUE(w.SetSpeakerDevice({"stale name", "spk_rt"}));
    EXPECT_EQ(w.GetCurrentSpeaker().m_sName, "Speakers (Realtek)");
    EXPECT_TRUE(w.SetMicDevice({"", "mic_usb"}));
    EXPECT_EQ(w.GetCurrentMic().m_sName, "Microphone (USB Headset)");
    EXPECT_FALSE(w.SetMicDevice({"Realtek Mic", "no_such_source"}));
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "mic_usb");
    AudioDeviceInfo uMatched;
    ASSERT_TRUE(w.GetMatchedSpeaker(w.GetCurrentMic(), uMatched));
    EXPECT_EQ(uMatched.m_sUid, "spk_usb");

    // The default devices are the server's.
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_usb"));
    ASSERT_TRUE(m_oServer.SetDefault(true, "mic_rt"));
    ASSERT_TRUE(w.SetDefaultAudioDevices(false));
    ASSERT_TRUE(w.SetDefaultAudioDevices(true));
    EXPECT_EQ(w.GetCurrentSpeaker().m_sUid, "spk_usb");
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "mic_rt");
}

TEST_F(PulseAudioDeviceTest, VolumesAreBoundedOnTheServerAndPutBackAtShutdown)
{
    struct Case {
        const char* sName;
        bool bSource;
        int iBefore;
        int iAfter;
    };
    const std::vector<Case> vCases = {
        {"spk_low", false, 80, 102},
        {"spk_high", false, 200, 153},
        {"spk_ok", false, 153, 153},
        {"mic_low", true, 50, 63},
    };
    for (const Case& c : vCases) {
        if (c.bSource)
            ASSERT_FALSE(m_oServer.AddNullSource(c.sName, std::string("Source ") + c.sName).empty());
        else
            ASSERT_FALSE(m_oServer.AddNullSink(c.sName, std::string("Sink ") + c.sName).empty());
        SetVolume(c.bSource, c.sName, c.iBefore);
    }
    ASSERT_TRUE(m_oServer.Pactl({"set-sink-mute", "spk_low", "1"}));
    VoiceEngineWrapper& w = Make(0, 0);
    for (const Case& c : vCases) {
        const AudioDeviceInfo u {"", c.sName};
        ASSERT_TRUE(c.bSource ? w.SetMicDevice(u) : w.SetSpeakerDevice(u)) << c.sName;
        // A microphone in use also carries the boost, above its bounded volume.
        const int iAfter = c.bSource ? PulseAudioClient::FromServerVolume(PulseAudioClient::WithGain(
                                           PulseAudioClient::ToServerVolume(c.iAfter), PulseAudioDeviceModule::MIC_BOOST_DB))
                                     : c.iAfter;
        EXPECT_EQ(ServerVolume(c.bSource, c.sName), iAfter) << c.sName;
    }
    // Back on the first speaker (muted by the user, unmuted while in use), then the end: the
    // speaker gets its own volume and mute back; the microphone's volume stays bounded.
    ASSERT_TRUE(w.SetSpeakerDevice({"", "spk_low"}));
    EXPECT_FALSE(ServerMute(false, "spk_low"));
    EXPECT_EQ(ServerVolume(false, "spk_high"), 200);
    w.Shutdown();
    EXPECT_EQ(ServerVolume(false, "spk_low"), 80);
    EXPECT_TRUE(ServerMute(false, "spk_low"));
    EXPECT_EQ(ServerVolume(true, "mic_low"), 63);
}

TEST_F(PulseAudioDeviceTest, ASystemMutedMicrophoneStaysMutedAndIsReported)
{
    ASSERT_FALSE(m_oServer.AddNullSource("mic_muted", "Muted Mic").empty());
    ASSERT_FALSE(m_oServer.AddNullSource("mic_open", "Open Mic").empty());
    ASSERT_TRUE(m_oServer.Pactl({"set-source-mute", "mic_muted", "1"}));
    ASSERT_TRUE(m_oServer.SetDefault(true, "mic_muted"));
    VoiceEngineWrapper& w = Make(0, 0);
    ASSERT_TRUE(w.SetDefaultAudioDevices(true));
    EXPECT_TRUE(ServerMute(true, "mic_muted"));
    EXPECT_TRUE(WaitFor([] { return ClientBase::m_bMicSystemMuted.load(); }));
    // The microphone status went out (other reports may follow it).
    EXPECT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> g(HookCapture::Get().m_uLock);
        for (const auto& m : HookCapture::Get().m_vMeeting)
            if (m.m_iCommand == VoiceEngineWrapper::PARTICIPANT_UPDATE_MIC_STATUS_SELF)
                return true;
        return false;
    }));
    // Switching away and back, and the end, leave it as the user set it.
    ASSERT_TRUE(w.SetMicDevice({"", "mic_open"}));
    EXPECT_TRUE(WaitFor([] { return !ClientBase::m_bMicSystemMuted.load(); }));
    ASSERT_TRUE(w.SetMicDevice({"", "mic_muted"}));
    w.Shutdown();
    EXPECT_TRUE(ServerMute(true, "mic_muted"));
    EXPECT_FALSE(ServerMute(true, "mic_open"));
}

TEST_F(PulseAudioDeviceTest, SearchPicksTheLiveUsbMicrophoneAndItsSpeaker)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk_rt", "Speakers (Realtek)").empty());
    ASSERT_FALSE(m_oServer.AddNullSink("spk_usb", "Speakers (USB Audio)").empty());
    ASSERT_FALSE(m_oServer.AddNullSource("webcam", "Integrated Webcam").empty());
    ASSERT_FALSE(m_oServer.AddSineSource("usb", "USB Audio", 440).empty()) << m_oServer.DaemonLog();
    ASSERT_FALSE(m_oServer.AddNullSource("realtek", "Realtek Mic").empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_rt"));
    VoiceEngineHooks::m_bAutoAudioDeviceSelection = true;
    VoiceEngineWrapper& w = Make(0, 0);
    w.RegisterMediaProcess();
    w.SetupSendChannel();  // starts the microphone
    ASSERT_TRUE(WaitFor([&] { return w.GetVoiceEngine()->IsRecordingFromDevice(); }));
    w.InitSearchSuitableMic(false);
    ASSERT_TRUE(w.m_bSearching);
    // The test stands in for the media client: each measurement (command 35) moves the
    // search on.
    ASSERT_TRUE(WaitFor([&] {
        std::vector<MediaPacket*> v = TakeMedia(VoiceEngineWrapper::MEDIA_MIC_MEASUREMENT);
        for (MediaPacket* p : v)
            if (w.m_bSearching)
                w.ProcessSearchSuitableMic(std::atoi(p->m_sText));
        Free(v);
        return !w.m_bSearching;
    }));
    EXPECT_EQ(w.GetCurrentMic().m_sName, "USB Audio");
    EXPECT_EQ(w.GetCurrentSpeaker().m_sName, "Speakers (USB Audio)");
}

// Writes a 1 kHz tone into whatever it is handed (the engine's mixed playout). Another
// frequency than the microphone's: the echo control would take the same one out of it.
class ToneWriter : public webrtc::VoEMediaProcess {
public:
    void Process(int, webrtc::ProcessingTypes, int16_t audio10ms[], size_t length, int samplingFreq, bool) override
    {
        const std::vector<int16_t> v = voicetest::Tone(1000, samplingFreq, int(length), 8000, m_iNext);
        std::copy(v.begin(), v.end(), audio10ms);
        m_iNext += int64_t(length);
    }

private:
    int64_t m_iNext = 0;
};

// Instance 0 records the server's microphone and plays to its speaker: a sine source is
// heard on the recording side, and a tone put into the playout comes out of the default
// sink, where the speaker capture of instance 3 picks it up.
TEST_F(PulseAudioDeviceTest, TheEnginePlaysAndCapturesThroughTheServer)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk", "Speakers").empty());
    ASSERT_FALSE(m_oServer.AddSineSource("mic", "USB Audio", 440).empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk"));
    ASSERT_TRUE(m_oServer.SetDefault(true, "mic"));
    VoiceEngineWrapper& w = Make(0, 0);
    // Echo control and noise suppression take a steady tone out (it is what they are for):
    // off, this test looks at the devices.
    ASSERT_TRUE(w.SetOptions(0));
    BlockTap oMicTap;
    ToneWriter oPlayout;
    VoiceEngine* pEngine = w.GetVoiceEngine();
    pEngine->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, oMicTap);
    pEngine->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kPlaybackAllChannelsMixed, oPlayout);
    ASSERT_TRUE(w.SetDefaultAudioDevices(true));
    ASSERT_TRUE(w.SetDefaultAudioDevices(false));
    // The first playing channel starts the speaker, the send channel the microphone.
    const int iChannel = pEngine->CreateChannel();
    ASSERT_GE(iChannel, 0);
    ASSERT_EQ(pEngine->StartPlayout(iChannel), 0);
    EXPECT_TRUE(WaitFor([&] { return oMicTap.ToneBlocks() >= 10; })) << oMicTap.Blocks() << " microphone blocks";

    BlockTap oSpeakerTap(1000);
    VoiceEngineWrapper& c = Make(VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER, 5);
    c.GetVoiceEngine()->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, oSpeakerTap);
    c.SetupSendChannel();
    ASSERT_TRUE(c.CaptureSpeaker(true));
    EXPECT_TRUE(WaitFor([&] { return oSpeakerTap.ToneBlocks() >= 10; })) << oSpeakerTap.Blocks() << " speaker blocks";
    std::vector<MediaPacket*> vErrors = TakeMedia(VoiceEngineWrapper::MEDIA_PLAYOUT_DEVICE_ERROR);
    EXPECT_TRUE(vErrors.empty());
    Free(vErrors);
    // The device threads call the taps: the engines end before them.
    m_vWrappers.clear();
}

class SpeakerCaptureTest : public PulseAudioDeviceTest {
protected:
    VoiceEngineWrapper& MakeCapture(BlockTap& oTap)
    {
        VoiceEngineWrapper& w = Make(VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER, 5);
        w.GetVoiceEngine()->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, oTap);
        w.SetupSendChannel();
        return w;
    }
    void TearDown() override
    {
        m_vWrappers.clear();
        PulseAudioDeviceTest::TearDown();
    }

    // Outlives the engines (they are cleared first in TearDown).
    BlockTap m_oTap;
};

TEST_F(SpeakerCaptureTest, ATonePlayedIntoTheDefaultSinkComesBackInTenMillisecondBlocks)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk_a", "Speakers A").empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_a"));
    BlockTap& oTap = m_oTap;
    VoiceEngineWrapper& w = MakeCapture(oTap);
    ASSERT_TRUE(w.CaptureSpeaker(true));
    EXPECT_TRUE(w.CaptureSpeaker(true));  // running: no second thread
    // Played at a low latency, so the server renders, and hands the monitor's data over, in
    // pieces far smaller than 10 ms: each block is still 10 ms of the stream in a row.
    ASSERT_GT(m_oServer.PlayTone("spk_a", 440, 60, 15), 0);
    // Pieces taken as blocks leave no window whole; a block lost to a stall of the whole
    // machine, or the player's own underrun, breaks only the window it falls in, so a busy
    // machine takes longer to show whole windows but shows them.
    EXPECT_TRUE(WaitFor([&] { return oTap.SteadyWindows() >= 5; }))
        << oTap.SteadyWindows() << " of " << oTap.Windows() << " windows steady, " << oTap.Blocks() << " blocks";
    EXPECT_EQ(oTap.WrongSize(), 0);
    EXPECT_TRUE(VoiceEngineHooks::m_bCaptureSpeaker);
    // No block was refused by the engine (that would report a recording error, 38).
    std::vector<MediaPacket*> vErrors = TakeMedia(VoiceEngineWrapper::MEDIA_RECORDING_DEVICE_ERROR);
    EXPECT_TRUE(vErrors.empty());
    Free(vErrors);
    ASSERT_TRUE(w.CaptureSpeaker(false));
    ASSERT_TRUE(WaitFor([&] { return !w.IsRunning(); }));
    EXPECT_EQ(w.GetLastCaptureResult(), VoiceEngineWrapper::CAPTURE_STOPPED);
    EXPECT_FALSE(VoiceEngineHooks::m_bCaptureSpeaker);
}

TEST_F(SpeakerCaptureTest, ChangingTheDefaultSinkEndsTheRunAndAsksForARestartASecondLater)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk_a", "Speakers A").empty());
    ASSERT_FALSE(m_oServer.AddNullSink("spk_b", "Speakers B").empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_a"));
    BlockTap& oTap = m_oTap;
    VoiceEngineWrapper& w = MakeCapture(oTap);
    ASSERT_TRUE(w.CaptureSpeaker(true));
    // In the loop once blocks arrive (a null sink's monitor carries silence).
    ASSERT_TRUE(WaitFor([&] { return oTap.Blocks() > 0; }));
    const auto tChange = Clock::now();
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_b"));
    std::vector<MediaPacket*> vRestart;
    ASSERT_TRUE(WaitFor([&] {
        std::vector<MediaPacket*> v = TakeMedia(VoiceEngineWrapper::MEDIA_CAPTURE_SPEAKER);
        vRestart.insert(vRestart.end(), v.begin(), v.end());
        return !vRestart.empty();
    }));
    // The pause before the restart is at least the second the run waits.
    EXPECT_GE(Clock::now() - tChange, std::chrono::milliseconds(VoiceEngineWrapper::CAPTURE_RESTART_DELAY_MS));
    EXPECT_EQ(vRestart.front()->m_hFromUserId, 0);
    EXPECT_EQ(w.GetLastCaptureResult(), VoiceEngineWrapper::CAPTURE_DEFAULT_CHANGED);
    Free(vRestart);
    ASSERT_TRUE(WaitFor([&] { return !w.IsRunning(); }));

    // The media client answers 41 from sender 0 with a new run, now on the new default.
    EXPECT_TRUE(w.OnCaptureSpeakerCommand(0));
    oTap.Clear();
    ASSERT_GT(m_oServer.PlayTone("spk_b", 440, 60), 0);
    EXPECT_TRUE(WaitFor([&] { return oTap.ToneBlocks() >= 10; })) << oTap.Blocks() << " blocks";
    // Any other sender stops it.
    w.OnCaptureSpeakerCommand(1);
    ASSERT_TRUE(WaitFor([&] { return !w.IsRunning(); }));
    EXPECT_EQ(w.GetLastCaptureResult(), VoiceEngineWrapper::CAPTURE_STOPPED);
}

TEST_F(SpeakerCaptureTest, AStopMidRunEndsItWithoutARestart)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk_a", "Speakers A").empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_a"));
    BlockTap& oTap = m_oTap;
    VoiceEngineWrapper& w = MakeCapture(oTap);
    ASSERT_TRUE(w.CaptureSpeaker(true));
    ASSERT_GT(m_oServer.PlayTone("spk_a", 440, 60), 0);
    ASSERT_TRUE(WaitFor([&] { return oTap.ToneBlocks() > 0; }));
    ASSERT_TRUE(w.CaptureSpeaker(false));
    ASSERT_TRUE(WaitFor([&] { return !w.IsRunning(); }));
    EXPECT_EQ(w.GetLastCaptureResult(), VoiceEngineWrapper::CAPTURE_STOPPED);
    // The thread has ended: nothing can ask for a restart any more.
    std::vector<MediaPacket*> vRestart = TakeMedia(VoiceEngineWrapper::MEDIA_CAPTURE_SPEAKER);
    EXPECT_TRUE(vRestart.empty());
    Free(vRestart);
    // A stop right after a start is not lost while the device opens.
    ASSERT_TRUE(w.CaptureSpeaker(true));
    ASSERT_TRUE(w.CaptureSpeaker(false));
    ASSERT_TRUE(WaitFor([&] { return !w.IsRunning(); }));
    EXPECT_EQ(w.GetLastCaptureResult(), VoiceEngineWrapper::CAPTURE_STOPPED);
}

// With no microphone the server's default source is a sink's monitor: what the speakers
// play. The engine must never send that as its voice, however its start goes: several starts
// each see a second of tone on the monitor and record nothing. A microphone that comes is
// recorded; once it goes (the server moves the stream onto the monitor) recording stops.
TEST_F(PulseAudioDeviceTest, AMonitorIsNeverRecordedAsTheMicrophone)
{
    ASSERT_FALSE(m_oServer.AddNullSink("spk", "Speakers").empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk"));
    ASSERT_TRUE(m_oServer.SetDefault(true, "spk.monitor"));
    // At a short latency the sink renders, and its monitor carries, the tone in small pieces.
    ASSERT_GT(m_oServer.PlayTone("spk", 440, 60, 15), 0);
    auto CaptureStreams = [&] {
        std::string sOut;
        EXPECT_TRUE(m_oServer.Pactl({"list", "source-outputs"}, &sOut));
        int iCount = 0;
        for (size_t i = sOut.find("Quillora voice capture"); i != std::string::npos; i = sOut.find("Quillora voice capture", i + 1))
            ++iCount;
        return iCount;
    };
    // A second of the monitor, which must carry the tone meanwhile.
    auto MonitorCarriesTheTone = [&] {
        std::vector<int16_t> v;
        return m_oServer.Record("spk.monitor", 16000, 1000, v) && voicetest::HoldsTone(v, 440, 16000);
    };
    // A null sink's monitor starts carrying what is played a little after the playing starts.
    ASSERT_TRUE(WaitFor(MonitorCarriesTheTone));

    // The device threads call the taps: the engines end before them, also when a check fails.
    struct EnginesEnd {
        std::vector<std::unique_ptr<VoiceEngineWrapper>>& v;
        ~EnginesEnd() { v.clear(); }
    };
    for (int iStart = 0; iStart < 5; ++iStart) {
        BlockTap oMicTap;
        EnginesEnd uEnd{m_vWrappers};
        VoiceEngineWrapper& w = Make(0, 0);
        ASSERT_TRUE(w.SetOptions(0));
        w.GetVoiceEngine()->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, oMicTap);
        std::vector<AudioDeviceInfo> vMics;
        ASSERT_TRUE(w.GetMicList(vMics));
        EXPECT_TRUE(vMics.empty());
        EXPECT_FALSE(w.SetDefaultAudioDevices(true));
        // The send channel asks for the microphone all the same.
        w.SetupSendChannel();
        ASSERT_TRUE(w.GetVoiceEngine()->IsRecordingFromDevice());
        ASSERT_TRUE(WaitFor(MonitorCarriesTheTone)) << "start " << iStart;
        EXPECT_EQ(CaptureStreams(), 0) << "start " << iStart;
        EXPECT_EQ(oMicTap.Blocks(), 0) << "start " << iStart;
    }

    BlockTap oMicTap;
    EnginesEnd uEnd{m_vWrappers};
    VoiceEngineWrapper& w = Make(0, 0);
    ASSERT_TRUE(w.SetOptions(0));
    w.GetVoiceEngine()->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, oMicTap);
    w.SetupSendChannel();
    const std::string sMic = m_oServer.AddNullSource("mic", "USB Microphone");
    ASSERT_FALSE(sMic.empty());
    ASSERT_TRUE(m_oServer.SetDefault(true, "mic"));
    EXPECT_TRUE(WaitFor([&] { return oMicTap.Blocks() >= 10; })) << oMicTap.Blocks() << " microphone blocks";
    EXPECT_EQ(CaptureStreams(), 1);

    ASSERT_TRUE(m_oServer.Unload(sMic));
    EXPECT_TRUE(WaitFor([&] { return CaptureStreams() == 0; })) << "the capture stayed on the monitor";
    oMicTap.Clear();
    ASSERT_TRUE(WaitFor(MonitorCarriesTheTone));
    EXPECT_EQ(oMicTap.ToneBlocks(), 0);
}

// The boost raises the microphone's volume on the server above normal and takes exactly that
// back; the engine's own 0 to 255 volume reads and sets the same with the boost on or off.
TEST_F(PulseAudioDeviceTest, MicrophoneBoostIsTheSourceVolumeAboveNormal)
{
    ASSERT_FALSE(m_oServer.AddNullSource("mic", "USB Microphone").empty()) << m_oServer.DaemonLog();
    ASSERT_FALSE(m_oServer.AddNullSource("mic2", "Other Microphone").empty());
    SetVolume(true, "mic", 200);
    SetVolume(true, "mic2", 200);
    auto Raw = [&](const char* sName) {
        unsigned uVolume = 0;
        EXPECT_TRUE(m_oServer.ReadVolume(true, sName, uVolume)) << sName;
        return int64_t(uVolume);
    };
    auto Boosted = [](int iVolume) {
        return int64_t(PulseAudioClient::WithGain(PulseAudioClient::ToServerVolume(iVolume), PulseAudioDeviceModule::MIC_BOOST_DB));
    };
    PulseAudioDeviceModule oDevices;
    ASSERT_TRUE(oDevices.Init());
    ASSERT_TRUE(oDevices.SelectDevice(true, "mic"));
    bool bOn = true;
    ASSERT_TRUE(oDevices.GetBoost(bOn)) << "the control exists";
    EXPECT_FALSE(bOn);

    struct Step {
        const char* sWhat;
        std::function<bool()> fnDo;
        bool bBoosted;       // what GetBoost says afterwards
        int64_t lServer;     // the microphone's server volume afterwards
        int iEngineVolume;   // what GetVolume says afterwards
    };
    const int64_t lPlain200 = PulseAudioClient::ToServerVolume(200);
    const std::vector<Step> vSteps = {
        {"boost on", [&] { return oDevices.SetBoost(true); }, true, Boosted(200), 200},
        {"boost on again adds nothing", [&] { return oDevices.SetBoost(true); }, true, Boosted(200), 200},
        {"a volume set while boosted", [&] { return oDevices.SetVolume(true, 100); }, true, Boosted(100), 100},
        {"boost off", [&] { return oDevices.SetBoost(false); }, false, PulseAudioClient::ToServerVolume(100), 100},
        {"boost off again", [&] { return oDevices.SetBoost(false); }, false, PulseAudioClient::ToServerVolume(100), 100},
        {"a volume set unboosted", [&] { return oDevices.SetVolume(true, 200); }, false, lPlain200, 200},
        {"boost on once more", [&] { return oDevices.SetBoost(true); }, true, Boosted(200), 200},
    };
    EXPECT_GT(Boosted(200), int64_t(PulseAudioClient::NORMAL_VOLUME)) << "the boost goes above normal";
    for (const Step& u : vSteps) {
        SCOPED_TRACE(u.sWhat);
        ASSERT_TRUE(u.fnDo());
        ASSERT_TRUE(oDevices.GetBoost(bOn));
        EXPECT_EQ(bOn, u.bBoosted);
        // A unit of rounding either way when the gain is taken back.
        EXPECT_NEAR(Raw("mic"), u.lServer, 2);
        int iVolume = -1;
        ASSERT_TRUE(oDevices.GetVolume(true, iVolume));
        EXPECT_EQ(iVolume, u.iEngineVolume);
        EXPECT_EQ(Raw("mic2"), lPlain200) << "another microphone is left alone";
    }

    // The boost belongs to the microphone: another one starts without it.
    ASSERT_TRUE(oDevices.SelectDevice(true, "mic2"));
    ASSERT_TRUE(oDevices.GetBoost(bOn));
    EXPECT_FALSE(bOn);
    ASSERT_TRUE(oDevices.SelectDevice(true, "mic"));
    ASSERT_TRUE(oDevices.GetBoost(bOn));
    EXPECT_TRUE(bOn);
    oDevices.Terminate();

    // Without a microphone there is no boost to read or set.
    PrivatePulseServer oEmpty;
    std::string sError;
    ASSERT_TRUE(oEmpty.Start(sError)) << sError;
    ASSERT_FALSE(oEmpty.AddNullSink("spk", "Speakers").empty());
    ASSERT_TRUE(oEmpty.SetDefault(true, "spk.monitor"));
    PulseAudioClient::SetServer(oEmpty.Server());
    PulseAudioDeviceModule oNone;
    ASSERT_TRUE(oNone.Init());
    EXPECT_FALSE(oNone.GetBoost(bOn));
    EXPECT_FALSE(oNone.SetBoost(true));
    oNone.Terminate();
    PulseAudioClient::SetServer(m_oServer.Server());
}

TEST_F(PulseAudioDeviceTest, WithoutAServerThereAreNoDevicesAndTheEngineStillStarts)
{
    m_oServer.Stop();
    VoiceEngineWrapper& w = Make(0, 0);
    EXPECT_TRUE(w.IsInitialized());
    EXPECT_FALSE(w.GetVoiceEngine()->HasDevices());
    std::vector<AudioDeviceInfo> v;
    EXPECT_TRUE(w.GetMicList(v));
    EXPECT_TRUE(v.empty());
    VoiceEngineWrapper& c = Make(VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER, 5);
    ASSERT_TRUE(c.CaptureSpeaker(true));
    ASSERT_TRUE(WaitFor([&] { return !c.IsRunning(); }));
    EXPECT_EQ(c.GetLastCaptureResult(), 1);
}

}  // namespace
