// Two live clients meet through the fake router, each with the facade's media client on its
// own private PulseAudio server, and the router's media side between them. Nobody sends an
// audio command (no audio-mode change, no mute, no conference): the meeting itself starts the
// media clients, so the tone on each one's microphone is heard on the other's speaker. The
// router's UDP port is blocked, so the voice travels through the meeting connection (175 in,
// 174 out). A third member that speaks the wire itself sends its own 174s: they speak only for
// it.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/DriverMeeting.h"
#include "common/FakeMediaRouter.h"
#include "common/OutcomeWait.h"
#include "common/PrivatePulseServer.h"
#include "common/WireMember.h"
#include "media/voice/VoiceTestSupport.h"
#include "platform/PlatformPaths.h"

#ifndef QL_VOICE_MEETING_DRIVER
#define QL_VOICE_MEETING_DRIVER ""
#endif

namespace {

constexpr int kMeetingId = 4711;
constexpr int kHostToneHz = 440;
constexpr int kAttendeeToneHz = 660;
constexpr int kWaitMs = 60000;

// Voice the room hands on leaves its lock before the media side relays it: the relay sends
// through the room again.
class VoicePump {
public:
    explicit VoicePump(FakeMediaRouter& oMedia) : m_oMedia(oMedia), m_hThread([this] { Run(); }) {}
    ~VoicePump() {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_bStop = true;
        }
        m_uWake.notify_all();
        m_hThread.join();
    }
    void Push(int iFrom, const std::string& sData) {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vPending.emplace_back(iFrom, sData);
        }
        m_uWake.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> g(m_uLock);
        for (;;) {
            m_uWake.wait(g, [this] { return m_bStop || !m_vPending.empty(); });
            if (m_bStop)
                return;
            auto u = std::move(m_vPending.front());
            m_vPending.pop_front();
            g.unlock();
            m_oMedia.Tunnelled(u.first, u.second);
            g.lock();
        }
    }

    FakeMediaRouter& m_oMedia;
    std::mutex m_uLock;  // guards m_vPending and m_bStop
    std::condition_variable m_uWake;
    std::deque<std::pair<int, std::string>> m_vPending;
    bool m_bStop = false;
    std::thread m_hThread;
};

class VoiceMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    VoiceMeetingTest() : DriverMeeting(QL_VOICE_MEETING_DRIVER, "", kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "voicemeeting-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~VoiceMeetingTest() override {
        // The drivers end before the voice road they send into.
        Close();
        m_oPump.reset();
        if (m_oMedia)
            m_oMedia->Stop();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }

    // Each member on a private sound server whose microphone plays its tone (the host 440 Hz,
    // the attendee 660 Hz) and whose speaker is a null sink; the router's media side carries
    // the voice of the two (ids 1 and 2 in the order of arrival), stamping its 174 with its own
    // id, through the meeting connection (UDP blocked). The host hosts, the attendee joins.
    // Skips where the machine has no PulseAudio.
    void MeetWithVoice() {
        std::string sWhy;
        if (!PrivatePulseServer::Available(sWhy))
            GTEST_SKIP() << sWhy;
        ASSERT_STRNE(QL_VOICE_MEETING_DRIVER, "");
        ::signal(SIGPIPE, SIG_IGN);
        std::string sError;
        for (auto [pAudio, sName, iToneHz] : {std::tuple{&m_oHostAudio, "Host", kHostToneHz},
                                              std::tuple{&m_oAttendeeAudio, "Attendee", kAttendeeToneHz}}) {
            ASSERT_TRUE(pAudio->Start(sError)) << sError;
            ASSERT_FALSE(pAudio->AddNullSink("speaker", std::string("Speaker_") + sName).empty());
            ASSERT_FALSE(pAudio->AddSineSource("mic", std::string("Mic_") + sName, iToneHz).empty());
            ASSERT_TRUE(pAudio->SetDefault(false, "speaker"));
            ASSERT_TRUE(pAudio->SetDefault(true, "mic"));
        }

        m_oMedia = std::make_unique<FakeMediaRouter>();
        FakeMediaRouter::Options uMediaOptions;
        uMediaOptions.bUdp = false;
        ASSERT_TRUE(m_oMedia->Start(uMediaOptions, {1, 2}, [this](int iTo, const std::string& sPacket) {
            m_oRoom->Cue(m_uRouter, 174, "", 0, sPacket, iTo);
        }));
        m_oPump = std::make_unique<VoicePump>(*m_oMedia);
        m_uRoomSettings.iAudioMode = 0;
        m_uRoomSettings.fVoice = [this](int iFrom, const std::string& sData) { m_oPump->Push(iFrom, sData); };
        ASSERT_TRUE(Open());

        auto Arguments = [this](PrivatePulseServer& o) {
            return std::vector<std::string>{"--pulse", o.Server(), "--media-port", std::to_string(m_oMedia->UdpPort()),
                                            "--audio-mode", "0"};
        };
        m_pHost = Start(m_sFolder, "HOST", "Hal", kWaitMs, Arguments(m_oHostAudio));
        ASSERT_NE(m_pHost, nullptr) << Dumps();
        ASSERT_TRUE(HostMeeting(*m_pHost, "Voice", kWaitMs)) << Dumps();
        m_pAttendee = Start(m_sFolder, "ATTENDEE", "Ada", kWaitMs, Arguments(m_oAttendeeAudio));
        ASSERT_NE(m_pAttendee, nullptr) << Dumps();
        ASSERT_TRUE(JoinMeeting(*m_pAttendee, "Ada", kWaitMs)) << Dumps();
    }

    // The best share of one tone in the 100-ms windows of a recording that are not near
    // silence (a steady sine alone gives about 0.25 of the window's power).
    static double BestToneRatio(const std::vector<int16_t>& v, int iToneHz) {
        double dBest = 0;
        for (size_t i = 0; i + 1600 <= v.size(); i += 1600) {
            const double dEnergy = voicetest::Energy(v.data() + i, 1600);
            const double dTone = voicetest::Goertzel(v.data() + i, 1600, iToneHz, 16000);
            if (dEnergy > 1e4)
                dBest = std::max(dBest, dTone / dEnergy);
        }
        return dBest;
    }
    // Listens to a speaker until some window holds the tone at dRatio or more, or the minute is
    // over.
    static bool Hears(PrivatePulseServer& oSpeaker, int iToneHz, double& dBestRatio, double dRatio = 0.25) {
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < uEnd) {
            std::vector<int16_t> v;
            if (!oSpeaker.Record("speaker.monitor", 16000, 1000, v) || v.size() < 1600)
                continue;
            dBestRatio = std::max(dBestRatio, BestToneRatio(v, iToneHz));
            if (BestToneRatio(v, iToneHz) > dRatio)
                return true;
        }
        return false;
    }
    // A member's log with the generations its rotation kept (the drivers log every trace, so
    // the file turns over every few seconds of voice), oldest first.
    std::string ReadLog(const char* sName) {
        std::stringstream ss;
        const std::string sFile = m_sFolder + "/" + sName + "/" + sName + ".txt";
        for (const std::string& sPath : {sFile + ".bak.bak", sFile + ".bak", sFile}) {
            std::ifstream in(sPath, std::ios::binary);
            if (in)
                ss << in.rdbuf();
        }
        return ss.str();
    }
    // Waits until every text is in the member's log.
    bool LogHolds(const char* sName, const std::vector<std::string>& vTexts) {
        const auto uEnd = outcome_wait::Deadline(kWaitMs);
        while (std::chrono::steady_clock::now() < uEnd) {
            const std::string sLog = ReadLog(sName);
            if (std::all_of(vTexts.begin(), vTexts.end(), [&](const std::string& s) { return sLog.find(s) != std::string::npos; }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string m_sFolder;
    PrivatePulseServer m_oHostAudio, m_oAttendeeAudio;
    DriverProcess* m_pHost = nullptr;
    DriverProcess* m_pAttendee = nullptr;
    std::unique_ptr<FakeMediaRouter> m_oMedia;
    std::unique_ptr<VoicePump> m_oPump;
};

TEST_F(VoiceMeetingTest, BothJoinNobodySendsAnAudioCommandAndVoiceFlows) {
    MeetWithVoice();
    if (HasFatalFailure() || IsSkipped())
        return;
    FakeMediaRouter& oMedia = *m_oMedia;
    PrivatePulseServer &oHostAudio = m_oHostAudio, &oAttendeeAudio = m_oAttendeeAudio;

    // Each speaker is listened to until the other member's tone is there.
    double dAttendeeBest = 0, dHostBest = 0;
    const bool bAttendeeHears = Hears(oAttendeeAudio, kHostToneHz, dAttendeeBest);
    const bool bHostHears = Hears(oHostAudio, kAttendeeToneHz, dHostBest);
    const FakeMediaRouter::Stats uStats = oMedia.GetStats();
    EXPECT_TRUE(bAttendeeHears && bHostHears)
        << "the attendee's best ratio of the host's tone " << dAttendeeBest << ", the host's of the attendee's "
        << dHostBest << ", voice in through the meeting connection " << uStats.iVoiceTunnelledIn << ", relayed "
        << uStats.iRelayedTunnelled << "\n"
        << Dumps();
    EXPECT_GE(uStats.iRelayedTunnelled, 1);
    EXPECT_TRUE(oMedia.Errors().empty()) << oMedia.Errors().front();
}

// The third member C joins a meeting where the host hears the attendee. C's 174 to the host
// whose inner header names the attendee, carrying a 1-kHz tone, is refused there: the host's
// speaker plays none of it and goes on playing the attendee's own voice. C's 174s to everybody
// carrying 41 under the router's id (which would start the speaker capture) and 34 (a
// microphone search) are refused at both clients, and no speaker capture starts. C's own voice
// under its own id plays at the host: the tone would have been heard had it been taken.
TEST_F(VoiceMeetingTest, AnAttendeesTunnelSpeaksOnlyForItself) {
    constexpr int kForgedToneHz = 1000;
    MeetWithVoice();
    if (HasFatalFailure() || IsSkipped())
        return;
    FakeMediaRouter& oMedia = *m_oMedia;
    // C speaks only through its own 174s.
    PrivatePulseServer& oHostAudio = m_oHostAudio;
    DriverProcess *pHost = m_pHost, *pAttendee = m_pAttendee;
    const int A = m_oRoom->UserIdOf("Hal"), B = m_oRoom->UserIdOf("Ada");
    ASSERT_EQ(A, 1);
    ASSERT_EQ(B, 2);
    double dBefore = 0;
    ASSERT_TRUE(Hears(oHostAudio, kAttendeeToneHz, dBefore)) << "the host hears the attendee: best ratio " << dBefore << "\n"
                                                             << Dumps();

    WireMember uC;
    ASSERT_TRUE(uC.Connect(m_uRouter.Port()));
    ASSERT_TRUE(uC.Enter(kMeetingId, "", "Cyd", false, kWaitMs));
    ASSERT_TRUE(pHost->WaitForPrefix("LIST 3", kWaitMs)) << Dumps();
    const int C = uC.UserId();

    // C's tone as L16 voice (kind 6: 16 kHz, 10-ms frames in network byte order) under an
    // inner id, in a 174 from C to iTo (0: everybody else).
    uint16_t hSequence = 0;
    auto SendVoice = [&](int iInner, int iTo) {
        const std::vector<int16_t> vTone = voicetest::Tone(kForgedToneHz, 16000, 160, 16000, int64_t(hSequence) * 160);
        std::string sPayload;
        for (int16_t i : vTone) {
            sPayload += char(uint16_t(i) >> 8);
            sPayload += char(uint16_t(i) & 0xFF);
        }
        W2Packet p;
        p.hCommand = 174;
        p.hFrom = uint16_t(C);
        p.hTo = uint16_t(iTo);
        p.sData = FakeMediaRouter::Write(iInner, 0, false, 6, hSequence, uint32_t(hSequence) * 160, sPayload);
        ++hSequence;
        const bool bSent = uC.Send(p);
        uC.Pump(0);
        uC.Kept().clear();
        return bSent;
    };

    // Two seconds of the tone under the attendee's id, while the host's speaker is recorded.
    std::vector<int16_t> vDuring;
    std::thread hRecord([&] { oHostAudio.Record("speaker.monitor", 16000, 4000, vDuring); });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(SendVoice(B, A));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string sForged = "audio command 0 (SPEAKER_VOICE_ALL) from m_hFromUserId = " + std::to_string(B) +
                                " carried by m_hFromUserId = " + std::to_string(C) + ": a participant speaks only for itself: dropped";
    EXPECT_TRUE(LogHolds("Hal", {sForged})) << Dumps();
    hRecord.join();
    // Beside the attendee's tone a played 1-kHz tone would take about a tenth of a window's
    // power; the attendee's tone alone leaks a hundred-thousandth into its bin.
    EXPECT_LT(BestToneRatio(vDuring, kForgedToneHz), 0.01) << "the attendee's channel at the host played C's tone";
    double dAfter = 0;
    EXPECT_TRUE(Hears(oHostAudio, kAttendeeToneHz, dAfter)) << "the attendee's own voice at the host: best ratio " << dAfter;

    // The speaker capture under the router's id and a microphone search, to everybody.
    for (const auto& [iInner, iCommand] : {std::pair<int, int>{0, 41}, std::pair<int, int>{C, 34}}) {
        W2Packet p;
        p.hCommand = 174;
        p.hFrom = uint16_t(C);
        p.hTo = 0;
        p.sData = FakeMediaRouter::Write(iInner, iCommand, false, 2, 0, 0, "");
        ASSERT_TRUE(uC.Send(p));
    }
    const std::vector<std::string> vCommands = {
        "audio command 41 (MEDIA_CAPTURE_SPEAKER) from m_hFromUserId = 0 arrived in a packet carried through the meeting "
        "connection, but only this client queues or sends it: dropped",
        "audio command 34 (SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE) from m_hFromUserId = " + std::to_string(C) +
            " arrived in a packet carried through the meeting connection, but only this client queues or sends it: dropped"};
    EXPECT_TRUE(LogHolds("Hal", vCommands)) << Dumps();
    EXPECT_TRUE(LogHolds("Ada", vCommands)) << Dumps();
    const char* kCapture = "VoiceEngineWrapper::CaptureSpeakerFunction";
    for (const char* sName : {"Hal", "Ada"})
        EXPECT_EQ(ReadLog(sName).find(kCapture), std::string::npos) << sName << " started a speaker capture";

    // C's own voice plays at the host.
    std::atomic<bool> bSpeak{true};
    std::thread hSpeak([&] {
        while (bSpeak) {
            SendVoice(C, A);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    double dOwn = 0;
    const bool bHeard = Hears(oHostAudio, kForgedToneHz, dOwn, 0.03);
    bSpeak = false;
    hSpeak.join();
    EXPECT_TRUE(bHeard) << "C's own voice at the host: best ratio " << dOwn << "\n" << Dumps();

    uC.Close();
    EXPECT_TRUE(pHost->Finish()) << Dumps();
    EXPECT_TRUE(pAttendee->Finish()) << Dumps();
    for (const char* sName : {"Hal", "Ada"})
        EXPECT_EQ(ReadLog(sName).find(kCapture), std::string::npos) << sName << " started a speaker capture";
    EXPECT_TRUE(oMedia.Errors().empty()) << oMedia.Errors().front();
}

}  // namespace
