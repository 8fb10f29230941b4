// The device monitor on a real PulseAudio server: each test starts its own private daemon,
// plugs and unplugs null sinks and sources with pactl, and looks at what the monitor sends:
// the device commands on the media client's queue, the meeting packets 190 and 191, and 188
// to the meeting. Decisions are checked by calling the check directly, so that what is
// plugged in between two checks is fixed; the thread is checked by waiting (generously) for
// the outcome of a server event.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/PrivatePulseServer.h"
#include "media/voice/MediaClientController.h"
#include "media/voice/MediaDeviceMonitor.h"
#include "media/MediaPacket.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "media/voice/VoiceTestSupport.h"
#include "platform/PulseAudioClient.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"

using voicetest::HookCapture;
using voicetest::WaitFor;

namespace {

// A device command as queued: command and text.
struct Command {
    int iCommand;
    int iSender;
    std::string sText;
    bool operator==(const Command& o) const { return iCommand == o.iCommand && iSender == o.iSender && sText == o.sText; }
};

std::ostream& operator<<(std::ostream& os, const Command& c)
{
    std::string sText = c.sText;
    for (char& ch : sText)
        if (ch == '\r')
            ch = '|';
    return os << "{" << c.iCommand << ", " << c.iSender << ", \"" << sText << "\"}";
}

// The answers the front end gives to the new-microphone question.
std::atomic<int> g_iAnswer {0};
std::atomic<int> g_iQuestions {0};
std::mutex g_uQuestionLock;
std::string g_sLastQuestion;

int AnswerQuestion(const char* sCaption, const char* sText, int iKind)
{
    std::lock_guard<std::mutex> g(g_uQuestionLock);
    ++g_iQuestions;
    g_sLastQuestion = std::string(sCaption) + " / " + sText + " / " + std::to_string(iKind);
    return g_iAnswer.load();
}

// The monitor reading its lists from a voice engine of its own on the test's server, the way
// the media client controller's inbound engine enumerates them.
class EngineMonitor : public MediaDeviceMonitor {
public:
    explicit EngineMonitor(VoiceEngineWrapper& oEngine) : m_oEngine(oEngine) {}
    ~EngineMonitor() override { Stop(); }

protected:
    bool ReadMicList(std::vector<AudioDeviceInfo>& vList) override { return m_oEngine.GetMicList(vList); }
    bool ReadSpeakerList(std::vector<AudioDeviceInfo>& vList) override { return m_oEngine.GetSpeakerList(vList); }

private:
    VoiceEngineWrapper& m_oEngine;
};

// The monitor reading lists the test sets (no sound server behind them).
class ListMonitor : public MediaDeviceMonitor {
public:
    ~ListMonitor() override { Stop(); }
    void SetLists(std::vector<AudioDeviceInfo> vMics, std::vector<AudioDeviceInfo> vSpeakers)
    {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vMics = std::move(vMics);
        m_vSpeakers = std::move(vSpeakers);
    }

protected:
    bool ReadMicList(std::vector<AudioDeviceInfo>& vList) override
    {
        std::lock_guard<std::mutex> g(m_uLock);
        vList = m_vMics;
        return true;
    }
    bool ReadSpeakerList(std::vector<AudioDeviceInfo>& vList) override
    {
        std::lock_guard<std::mutex> g(m_uLock);
        vList = m_vSpeakers;
        ++m_iSpeakerReads;
        return true;
    }

public:
    std::atomic<int> m_iSpeakerReads {0};

private:
    std::mutex m_uLock;
    std::vector<AudioDeviceInfo> m_vMics;
    std::vector<AudioDeviceInfo> m_vSpeakers;
};

class MediaDeviceMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pSavedQueue = g_oMediaClientQueue.load();
        g_oMediaClientQueue = &m_oQueue;
        g_bMediaClientReady = true;
        g_bMicExisted = true;
        g_bSpeakerExisted = true;
        g_bSpeakerAvailableReported = true;
        HookCapture::Install();
        VoiceEngineHooks::m_bAutoAudioDeviceSelection = true;
        MediaDeviceMonitor::m_pShowMessageBox = &AnswerQuestion;
        g_iAnswer = VGUI_NO;
        g_iQuestions = 0;
        ClientBase::m_iUserId = 17;
        m_bHooked = true;
    }
    void TearDown() override
    {
        m_pEngine.reset();
        if (m_bStarted) {
            g_oMyConfigure = nullptr;
            MyConfigure::ResetForTesting();
        }
        if (m_bHooked) {
            MediaDeviceMonitor::m_pShowMessageBox = nullptr;
            HookCapture::Get().Clear();
            VoiceEngineHooks::Reset();
            TakeCommands();
            g_oMediaClientQueue = m_pSavedQueue;
            g_bMediaClientReady = false;
        }
        PulseAudioClient::SetServer("");
        m_oServer.Stop();
    }

    // The private daemon and an engine on it.
    void StartServer()
    {
        std::string sWhy;
        if (!PrivatePulseServer::Available(sWhy))
            GTEST_SKIP() << sWhy;
        std::string sError;
        ASSERT_TRUE(m_oServer.Start(sError)) << sError;
        PulseAudioClient::SetServer(m_oServer.Server());
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        g_oMyConfigure = MyConfigure::GetInstance();
        g_oMyConfigure->SetFolder(m_oFolder.Path().string() + "/");
        ClientIdentity uIdentity;
        ASSERT_TRUE(g_oMyConfigure->DoInitialize(uIdentity));
        m_bStarted = true;
    }
    VoiceEngineWrapper& Engine()
    {
        if (!m_pEngine) {
            m_pEngine = std::make_unique<VoiceEngineWrapper>();
            m_pEngine->m_iAudioCoreInstId = 0;
            EXPECT_TRUE(m_pEngine->InitVoiceEngine(0));
        }
        return *m_pEngine;
    }

    std::vector<Command> TakeCommands()
    {
        std::vector<Command> v;
        std::unique_ptr<MediaPacketQueue::ItemList> pList = m_oQueue.TakeAll();
        if (!pList)
            return v;
        for (const OwnedMediaPacket& p : *pList)
            v.push_back({p->m_iCommand, p->m_hFromUserId, p->m_sText});
        return v;
    }
    // Meeting packets queued for the client controller (190, 191), by command.
    int Queued(int iCommand)
    {
        std::lock_guard<std::mutex> g(HookCapture::Get().m_uLock);
        int n = 0;
        for (const HookCapture::Meeting& m : HookCapture::Get().m_vMeeting)
            n += m.m_iCommand == iCommand;
        return n;
    }
    // 188 texts written to the meeting.
    std::vector<std::string> Written188()
    {
        std::lock_guard<std::mutex> g(HookCapture::Get().m_uLock);
        std::vector<std::string> v;
        for (const HookCapture::Meeting& m : HookCapture::Get().m_vWritten) {
            EXPECT_EQ(m.m_iCommand, 188);
            EXPECT_EQ(m.m_iA, 0) << "to user 0";
            EXPECT_EQ(m.m_iB, 17) << "from this user";
            v.push_back(m.m_sText);
        }
        return v;
    }

    static constexpr int VGUI_NO = 7;
    static constexpr int VGUI_YES = 6;

    PrivatePulseServer m_oServer;
    PrivateTestFolder m_oFolder {"devicemonitor"};
    MediaPacketQueue m_oQueue;
    MediaPacketQueue* m_pSavedQueue = nullptr;
    std::unique_ptr<VoiceEngineWrapper> m_pEngine;
    bool m_bStarted = false;
    bool m_bHooked = false;
};

struct PlugCase {
    const char* sName;
    std::vector<std::pair<std::string, std::string>> vMicsBefore;      // name, description
    std::vector<std::pair<std::string, std::string>> vSpeakersBefore;
    std::vector<std::pair<std::string, std::string>> vMicsPlugged;
    std::vector<std::pair<std::string, std::string>> vSpeakersPlugged;
    int iAnswer;
    std::vector<Command> vExpected;
    int iQuestions;
};

}  // namespace

// What one check does after devices were plugged in since the check before.
TEST_F(MediaDeviceMonitorTest, PluggedDevicesAreSwitchedToAndTheAnswerDecides)
{
    StartServer();
    const std::vector<PlugCase> vCases = {
        {"a new speaker alone is switched to without asking",
         {{"mic_a", "Realtek Mic"}}, {{"spk_a", "Speakers (Realtek)"}}, {}, {{"spk_b", "USB Speakers"}}, VGUI_NO,
         {{24, 17, "USB Speakers\rspk_b"}}, 0},
        {"a new microphone answered no is switched back",
         {{"mic_a", "Realtek Mic"}}, {{"spk_a", "Speakers (Realtek)"}}, {{"mic_b", "USB Mic"}}, {}, VGUI_NO,
         {{23, 17, "USB Mic\rmic_b"}, {31, 17, ""}}, 1},
        {"a new microphone answered yes is kept",
         {{"mic_a", "Realtek Mic"}}, {{"spk_a", "Speakers (Realtek)"}}, {{"mic_b", "USB Mic"}}, {}, VGUI_YES,
         {{23, 17, "USB Mic\rmic_b"}}, 1},
        {"no to a headset puts back the speaker too",
         {{"mic_a", "Realtek Mic"}}, {{"spk_a", "Speakers (Realtek)"}}, {{"mic_h", "Headset Mic"}},
         {{"spk_h", "Headset Earphone"}}, VGUI_NO,
         {{24, 17, "Headset Earphone\rspk_h"}, {23, 17, "Headset Mic\rmic_h"}, {32, 17, ""}, {31, 17, ""}}, 1},
        {"a webcam's microphone beside another is not proposed",
         {{"mic_a", "Realtek Mic"}}, {{"spk_a", "Speakers (Realtek)"}}, {{"mic_cam", "HD WebCam Microphone"}}, {},
         VGUI_NO, {}, 0},
        {"a webcam's microphone alone is proposed",
         {}, {{"spk_a", "Speakers (Realtek)"}}, {{"mic_cam", "HD WEBCAM Microphone"}}, {}, VGUI_YES,
         {{23, 17, "HD WEBCAM Microphone\rmic_cam"}}, 1},
    };
    for (const PlugCase& uCase : vCases) {
        SCOPED_TRACE(uCase.sName);
        std::vector<std::string> vModules;
        for (const auto& [sName, sDescription] : uCase.vMicsBefore)
            vModules.push_back(m_oServer.AddNullSource(sName, sDescription));
        for (const auto& [sName, sDescription] : uCase.vSpeakersBefore)
            vModules.push_back(m_oServer.AddNullSink(sName, sDescription));
        EngineMonitor oMonitor(Engine());
        oMonitor.DetectDeviceChange();
        EXPECT_TRUE(TakeCommands().empty()) << "the first check only reads the lists";
        for (const auto& [sName, sDescription] : uCase.vMicsPlugged)
            vModules.push_back(m_oServer.AddNullSource(sName, sDescription));
        for (const auto& [sName, sDescription] : uCase.vSpeakersPlugged)
            vModules.push_back(m_oServer.AddNullSink(sName, sDescription));
        g_iAnswer = uCase.iAnswer;
        g_iQuestions = 0;
        oMonitor.DetectDeviceChange();
        EXPECT_EQ(TakeCommands(), uCase.vExpected);
        EXPECT_EQ(g_iQuestions.load(), uCase.iQuestions);
        if (uCase.iQuestions > 0) {
            std::lock_guard<std::mutex> g(g_uQuestionLock);
            EXPECT_EQ(g_sLastQuestion.substr(g_sLastQuestion.size() - 1), "1") << "a yes/no question";
        }
        // A further check without changes does nothing.
        oMonitor.DetectDeviceChange();
        EXPECT_TRUE(TakeCommands().empty());
        for (const std::string& sModule : vModules)
            EXPECT_TRUE(m_oServer.Unload(sModule)) << sModule;
    }
}

// A device that stayed away for a check and comes back is proposed again; nothing happens
// before the media client is ready or without automatic device selection.
TEST_F(MediaDeviceMonitorTest, ReturningDevicesAndTheGates)
{
    StartServer();
    ASSERT_FALSE(m_oServer.AddNullSource("mic_a", "Realtek Mic").empty()) << m_oServer.DaemonLog();
    ASSERT_FALSE(m_oServer.AddNullSink("spk_a", "Speakers (Realtek)").empty());
    std::string sUsb = m_oServer.AddNullSource("mic_usb", "USB Mic");
    EngineMonitor oMonitor(Engine());
    oMonitor.DetectDeviceChange();
    ASSERT_TRUE(m_oServer.Unload(sUsb));
    oMonitor.DetectDeviceChange();
    EXPECT_TRUE(TakeCommands().empty()) << "a removed microphone switches nothing";
    sUsb = m_oServer.AddNullSource("mic_usb", "USB Mic");
    oMonitor.DetectDeviceChange();
    EXPECT_EQ(TakeCommands(), (std::vector<Command> {{23, 17, "USB Mic\rmic_usb"}, {31, 17, ""}}));

    struct Gate {
        const char* sName;
        bool bReady;
        bool bAuto;
    };
    for (const Gate& uGate : {Gate {"media client not ready", false, true}, Gate {"no automatic selection", true, false}}) {
        SCOPED_TRACE(uGate.sName);
        g_bMediaClientReady = uGate.bReady;
        VoiceEngineHooks::m_bAutoAudioDeviceSelection = uGate.bAuto;
        ASSERT_TRUE(m_oServer.Unload(sUsb));
        oMonitor.DetectDeviceChange();
        sUsb = m_oServer.AddNullSource("mic_usb", "USB Mic");
        const std::string sSink = m_oServer.AddNullSink("spk_new", "New Speakers");
        oMonitor.DetectDeviceChange();
        EXPECT_TRUE(TakeCommands().empty());
        EXPECT_TRUE(m_oServer.Unload(sSink));
    }
    EXPECT_EQ(g_iQuestions.load(), 1);
}

// The thread on server events: the last speaker unplugged gives 191 and "SpeakerAvailable=N",
// one plugged in gives 191, "SpeakerAvailable=Y" and the switch to it; the last microphone
// unplugged and one plugged in give 190 each time; a new default speaker is flagged for the
// speaker capture. Stop ends the thread.
TEST_F(MediaDeviceMonitorTest, ServerEventsAreFollowedAndReportedOnlyOnAChange)
{
    StartServer();
    const std::string sMic = m_oServer.AddNullSource("mic_a", "Realtek Mic");
    const std::string sSpeaker = m_oServer.AddNullSink("spk_a", "Speakers (Realtek)");
    ASSERT_FALSE(sMic.empty()) << m_oServer.DaemonLog();
    ASSERT_FALSE(sSpeaker.empty());
    EngineMonitor oMonitor(Engine());
    ASSERT_TRUE(oMonitor.Start());

    ASSERT_TRUE(m_oServer.Unload(sSpeaker));
    ASSERT_TRUE(WaitFor([&] { return Written188().size() >= 1; })) << "no 188 after the last speaker went";
    EXPECT_EQ(Written188(), std::vector<std::string> {"SpeakerAvailable=N"});
    EXPECT_EQ(Queued(191), 1);

    ASSERT_FALSE(m_oServer.AddNullSink("spk_b", "USB Speakers").empty());
    ASSERT_TRUE(WaitFor([&] { return Written188().size() >= 2; })) << "no 188 after a speaker came";
    std::vector<Command> vCommands;
    ASSERT_TRUE(WaitFor([&] {
        for (const Command& c : TakeCommands())
            vCommands.push_back(c);
        return !vCommands.empty();
    }));
    EXPECT_EQ(vCommands, (std::vector<Command> {{24, 17, "USB Speakers\rspk_b"}}));
    EXPECT_EQ(Queued(191), 2);

    ASSERT_TRUE(m_oServer.Unload(sMic));
    ASSERT_TRUE(WaitFor([&] { return Queued(190) >= 1; })) << "no 190 after the last microphone went";
    ASSERT_FALSE(m_oServer.AddNullSource("mic_b", "USB Mic").empty());
    ASSERT_TRUE(WaitFor([&] { return Queued(190) >= 2; })) << "no 190 after a microphone came";

    VoiceEngineHooks::m_bDefaultSpeakerChanged = false;
    ASSERT_FALSE(m_oServer.AddNullSink("spk_c", "Other Speakers").empty());
    ASSERT_TRUE(m_oServer.SetDefault(false, "spk_c"));
    EXPECT_TRUE(WaitFor([&] { return VoiceEngineHooks::m_bDefaultSpeakerChanged.load(); }));

    oMonitor.Stop();
    EXPECT_TRUE(oMonitor.WaitForFinished(0));
    EXPECT_EQ(Written188(), (std::vector<std::string> {"SpeakerAvailable=N", "SpeakerAvailable=Y"}));
    EXPECT_EQ(Queued(191), 2);
    EXPECT_EQ(Queued(190), 2);
}

// Without a sound server to follow, the thread reads the lists on every check (every three
// seconds) and still finds a new speaker.
TEST_F(MediaDeviceMonitorTest, WithoutServerEventsTheListsArePolled)
{
    PrivateTestFolder oNowhere {"nosoundserver"};
    PulseAudioClient::SetServer("unix:" + oNowhere.Path().string() + "/native");
    ListMonitor oMonitor;
    oMonitor.SetLists({{"Realtek Mic", "mic_a"}}, {{"Speakers (Realtek)", "spk_a"}});
    ASSERT_TRUE(oMonitor.Start());
    // Once the lists were read, a speaker that comes is switched to.
    ASSERT_TRUE(WaitFor([&] { return oMonitor.m_iSpeakerReads.load() >= 1; }));
    oMonitor.SetLists({{"Realtek Mic", "mic_a"}}, {{"Speakers (Realtek)", "spk_a"}, {"USB Speakers", "spk_b"}});
    std::vector<Command> vCommands;
    ASSERT_TRUE(WaitFor([&] {
        for (const Command& c : TakeCommands())
            vCommands.push_back(c);
        return !vCommands.empty();
    }));
    oMonitor.Stop();
    EXPECT_EQ(vCommands, (std::vector<Command> {{24, 17, "USB Speakers\rspk_b"}}));
}
