// Two live clients meet through the fake router, each with the facade's media client on its
// own private PulseAudio server, and the router's media side between them. Nobody sends an
// audio command (no audio-mode change, no mute, no conference): the meeting itself starts the
// media clients, so the tone on each one's microphone is heard on the other's speaker. The
// router's UDP port is blocked, so the voice travels through the meeting connection (175 in,
// 174 out).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/DriverMeeting.h"
#include "common/FakeMediaRouter.h"
#include "common/PrivatePulseServer.h"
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

    std::string m_sFolder;
    std::unique_ptr<FakeMediaRouter> m_oMedia;
    std::unique_ptr<VoicePump> m_oPump;
};

TEST_F(VoiceMeetingTest, BothJoinNobodySendsAnAudioCommandAndVoiceFlows) {
    std::string sWhy;
    if (!PrivatePulseServer::Available(sWhy))
        GTEST_SKIP() << sWhy;
    ASSERT_STRNE(QL_VOICE_MEETING_DRIVER, "");
    ::signal(SIGPIPE, SIG_IGN);

    PrivatePulseServer oHostAudio, oAttendeeAudio;
    std::string sError;
    ASSERT_TRUE(oHostAudio.Start(sError)) << sError;
    ASSERT_TRUE(oAttendeeAudio.Start(sError)) << sError;
    ASSERT_FALSE(oHostAudio.AddNullSink("speaker", "Speaker_Host").empty());
    ASSERT_FALSE(oHostAudio.AddSineSource("mic", "Mic_Host", kHostToneHz).empty());
    ASSERT_TRUE(oHostAudio.SetDefault(false, "speaker"));
    ASSERT_TRUE(oHostAudio.SetDefault(true, "mic"));
    ASSERT_FALSE(oAttendeeAudio.AddNullSink("speaker", "Speaker_Attendee").empty());
    ASSERT_FALSE(oAttendeeAudio.AddSineSource("mic", "Mic_Attendee", kAttendeeToneHz).empty());
    ASSERT_TRUE(oAttendeeAudio.SetDefault(false, "speaker"));
    ASSERT_TRUE(oAttendeeAudio.SetDefault(true, "mic"));

    // The room gives user ids from 1 in the order of arrival: the host, then the attendee.
    m_oMedia = std::make_unique<FakeMediaRouter>();
    FakeMediaRouter& oMedia = *m_oMedia;
    FakeMediaRouter::Options uMediaOptions;
    uMediaOptions.bUdp = false;
    ASSERT_TRUE(oMedia.Start(uMediaOptions, {1, 2}, [this](int iTo, const std::string& sPacket) {
        m_oRoom->Cue(m_uRouter, 174, "", 0, sPacket, iTo);
    }));
    m_oPump = std::make_unique<VoicePump>(oMedia);
    m_uRoomSettings.iAudioMode = 0;
    m_uRoomSettings.fVoice = [this](int iFrom, const std::string& sData) { m_oPump->Push(iFrom, sData); };
    ASSERT_TRUE(Open());

    auto Arguments = [&oMedia](PrivatePulseServer& o) {
        return std::vector<std::string>{"--pulse", o.Server(), "--media-port", std::to_string(oMedia.UdpPort()), "--audio-mode",
                                        "0"};
    };
    DriverProcess* pHost = Start(m_sFolder, "HOST", "Hal", kWaitMs, Arguments(oHostAudio));
    ASSERT_NE(pHost, nullptr) << Dumps();
    ASSERT_TRUE(HostMeeting(*pHost, "Voice", kWaitMs)) << Dumps();
    DriverProcess* pAttendee = Start(m_sFolder, "ATTENDEE", "Ada", kWaitMs, Arguments(oAttendeeAudio));
    ASSERT_NE(pAttendee, nullptr) << Dumps();
    ASSERT_TRUE(JoinMeeting(*pAttendee, "Ada", kWaitMs)) << Dumps();

    // Each speaker is listened to until the other member's tone is there.
    auto Hears = [](PrivatePulseServer& oSpeaker, int iToneHz, double& dBestRatio) {
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < uEnd) {
            std::vector<int16_t> v;
            if (!oSpeaker.Record("speaker.monitor", 16000, 1000, v) || v.size() < 1600)
                continue;
            for (size_t i = 0; i + 1600 <= v.size(); i += 1600) {
                const double dEnergy = voicetest::Energy(v.data() + i, 1600);
                const double dTone = voicetest::Goertzel(v.data() + i, 1600, iToneHz, 16000);
                const double dRatio = dEnergy > 0 ? dTone / dEnergy : 0;
                dBestRatio = std::max(dBestRatio, dEnergy > 1e4 ? dRatio : 0);
                if (dEnergy > 1e4 && dRatio > 0.25)
                    return true;
            }
        }
        return false;
    };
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

}  // namespace
