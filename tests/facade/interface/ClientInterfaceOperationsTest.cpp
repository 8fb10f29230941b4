// The facade's meeting operations in one process with a client object that is not started:
// the packets they queue are taken from the outbound hook and decoded with the test-side
// codec, the internal notices from the controller's queue, the GUI calls from a recording
// GUI, all in one ordered journal.
#include "facade/interface/ClientInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/AnnotationCommand.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "common/W2Codec.h"
#include "facade/FacadeSettings.h"
#include "facade/GUIMeeting.h"
#include "facade/GUIUserPreference.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/LockedRecord.h"
#include "support/SharedMonitorRecord.h"
#include "support/SharedWindowRecord.h"
#include "support/Translator.h"

// Reaches the meeting-status report that NotifyMeetingStatus makes once the client runs.
class ClientInterfaceTestAccess {
public:
    static void ReportMeetingStatus(bool bPaused, bool bMinimized) { ClientInterface::ReportMeetingStatus(bPaused, bMinimized); }
    // The two flags are static and outlive a test, so a status reported in one test would count as
    // already reported in the next. Clearing them gives the starting point of neither paused nor
    // minimised.
    static void ForgetReportedStatus() {
        ClientInterface::m_bReportedPaused = false;
        ClientInterface::m_bReportedMinimized = false;
    }
};

namespace {

// What left the facade, in order: "P <command> <sequence> <extra>" for a packet, "X <command>
// <text>" for a GUI call.
std::mutex g_uJournalLock;
std::vector<std::string> g_vJournal;
// Holds the same packets as the journal, but whole. The two lists are emptied separately, so
// taking the journal leaves the packets here and the other way round.
std::vector<W2Packet> g_vPackets;

// Takes the journal lock itself. The mutex is not recursive, so a caller must not hold it when
// calling.
void Record(const std::string& s) {
    std::lock_guard<std::mutex> g(g_uJournalLock);
    g_vJournal.push_back(s);
}

// Takes over the packet, which is freed on return, and answers true as a queue that accepted it.
// One buffer may decode to several packets, hence the loop.
bool CapturePacket(std::unique_ptr<OutboundPacket> oPacket) {
    W2Decoder uDecoder;
    uDecoder.Feed(oPacket->m_sBuffer, size_t(oPacket->m_iLength));
    W2Packet u;
    while (uDecoder.Next(u)) {
        std::string sExtra = u.sExtra;
        // The extra text arrives with its terminator counted in. It is dropped for the journal
        // line so that the line compares with a plain literal; the packet kept in g_vPackets still
        // has it.
        if (!sExtra.empty() && sExtra.back() == '\0')
            sExtra.pop_back();
        Record("P " + std::to_string(u.hCommand) + " " + std::to_string(u.hSequence) + " " + sExtra);
        // Locked only after Record has returned, since Record locks the same mutex.
        std::lock_guard<std::mutex> g(g_uJournalLock);
        g_vPackets.push_back(u);
    }
    return true;
}

class JournalGUI : public GUI {
public:
    // The argument is read as text for command 8 only. For any other command its type is not
    // assumed and the line ends after the number and a space, as in "X 33 ".
    bool Execute(int iCommand, void* pArgument) override {
        Record("X " + std::to_string(iCommand) + " " +
               (iCommand == 8 && pArgument ? std::string(static_cast<const char*>(pArgument)) : std::string()));
        return true;
    }
};

// Points the program's global hooks at recorders for the length of one test. Each test calls the
// facade and then compares what was journalled, queued or stored.
class ClientInterfaceOperationsTest : public ::testing::Test {
protected:
    ClientInterfaceOperationsTest() {
        {
            std::lock_guard<std::mutex> g(g_uJournalLock);
            g_vJournal.clear();
            g_vPackets.clear();
        }
        MeetingPacket::m_pQueueOutboundPacket = &CapturePacket;
        GUI::m_oGUI = &m_uGUI;
        // Each text is its own key in brackets, so an expected string shows exactly which key the
        // facade looked up.
        for (const char* sKey : {"Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusHeader",
                                 "Client.CScreenShareEngine::OnTimerGeneralWindow.ApplicationOverlappedContent",
                                 "Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusContent_Resumed",
                                 "Client.ClientInterface::ClientNotInit"})
            m_uTranslator.m_oEnglishDictionary[sKey].m_sText = std::string("[") + sKey + "]";
        g_oTranslator = &m_uTranslator;
        // The client object starts with no user id: this user's id is set after it.
        m_oClient = std::make_unique<Client>();
        g_oClient = m_oClient.get();
        ClientBase::m_iUserId = 9;
        ClientBase::m_iSocketIndex = 0;
        ClientInterfaceTestAccess::ForgetReportedStatus();
    }
    // The client goes first, while the GUI, translator and packet hook it may still use are in
    // place. The pointers are then cleared because they lead to members of this fixture or to
    // queues local to a test body, neither of which lasts into the next test.
    ~ClientInterfaceOperationsTest() override {
        m_oClient.reset();
        g_oClient = nullptr;
        GUI::m_oGUI = nullptr;
        g_oTranslator = nullptr;
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        ClientState::m_oInboundQueue = nullptr;
        VideoClientController::m_oVideoClientInboundQueue = nullptr;
    }
    // Swaps the list out under the lock, so a call returns only what was recorded since the
    // previous call and leaves the journal empty for the next step.
    static std::vector<std::string> Journal() {
        std::lock_guard<std::mutex> g(g_uJournalLock);
        std::vector<std::string> v;
        v.swap(g_vJournal);
        return v;
    }
    static std::vector<W2Packet> Packets() {
        std::lock_guard<std::mutex> g(g_uJournalLock);
        std::vector<W2Packet> v;
        v.swap(g_vPackets);
        return v;
    }
    // Drains the command queue for the GUI. Without a queue, or when TakeAll gives no list, the
    // result is empty; the texts are copied into strings before the list frees its buffers.
    std::vector<std::string> TakeGUICommands() {
        std::vector<std::string> v;
        if (GUICommandTextQueue* o = g_oInboundGUIMessageQueue)
            if (auto oList = o->TakeAll())
                for (const std::unique_ptr<char[]>& p : *oList)
                    v.emplace_back(p.get());
        return v;
    }

    Translator m_uTranslator;
    JournalGUI m_uGUI;
    std::unique_ptr<Client> m_oClient;
};

// On the tunnel a file-transfer block must fit one request: the block size only ever goes down
// to the request size, never up.
TEST(ClientInterfaceFileBlockTest, TheTunnelCapsTheBlockSizeButNeverRaisesIt) {
    struct Row {
        const char* sName;
        int iBlock;
        int iCap;
        int iExpected;
    };
    // The result is the smaller of block and cap: 16384 under 14336 gives 14336, while 8192 under
    // 14336 stays. A cap of 0 means there is no limit, not a block of zero bytes.
    const Row aRows[] = {
        {"a larger block is cut", 16384, 14336, 14336},
        {"a smaller block stays", 8192, 14336, 8192},
        {"an equal block stays", 4096, 4096, 4096},
        {"no cap without a size", 8192, 0, 8192},
    };
    for (const Row& r : aRows) {
        // Set again for each row, because the setting is static and the value left by the previous
        // row would otherwise be the one capped.
        FacadeSettings::m_iFileBlockSize = r.iBlock;
        ClientInterface::CapFileBlockSize(r.iCap);
        EXPECT_EQ(ClientInterface::GetFileBlockSize(), r.iExpected) << r.sName;
    }
}

TEST_F(ClientInterfaceOperationsTest, SharedWindowChangesSendNumberedNoticesOnlyOnChange) {
    TCPPacketQueue uControllerQueue;
    ClientState::m_oInboundQueue = &uControllerQueue;
    // The steps share one state and must run in this order. A minimised window is announced with
    // 60 every time, a shown one with 61 only if it was minimised before. A step that sends
    // nothing uses no number: the notice after 3 is 4, although a silent call lies between them.
    struct Step {
        const char* sWhat;
        bool bMinimized;
        bool bLost;
        std::vector<std::string> vJournal;
    } aSteps[] = {
        {"minimised", true, false, {"P 60 1 "}},
        {"minimised again: sent again", true, false, {"P 60 2 "}},
        {"shown again", false, false, {"P 61 3 "}},
        {"shown again twice: nothing", false, false, {}},
        {"minimised", true, false, {"P 60 4 "}},
        {"lost while minimised: only the notice inside", false, true, {}},
        {"shown after the loss: the minimised state was kept", false, false, {"P 61 5 "}},
    };
    for (const Step& s : aSteps) {
        ClientInterface::ChangeSharingWindow(0x1234, nullptr, 2, s.bMinimized, s.bLost, 1, 2, 300, 200);
        EXPECT_EQ(Journal(), s.vJournal) << s.sWhat;
        const SharedWindowRecord u = LockedRecord<SharedWindowRecord>::Get();
        // On a loss the record drops the window, 0 instead of the 0x1234 passed in, and is not
        // minimised. The state used for the notices is kept apart from it, which is why the next
        // step still sends 61.
        if (s.bLost) {
            EXPECT_TRUE(u.bLost && u.hWindow == 0 && u.cFlag == 1 && !u.bMinimized) << s.sWhat;
            // The loss travels by the controller's queue, not as an outbound packet, so the
            // journal for this step is empty and the one notice is found here as command 56.
            auto oList = uControllerQueue.TakeAll();
            ASSERT_TRUE(oList && oList->size() == 1) << "the controller handles the loss itself";
            const auto& oItem = oList->front();
            EXPECT_EQ(oItem->m_iPacketType, TCPPacket::MEETING_PACKET);
            EXPECT_EQ(oItem->m_oMeetingPacket->m_iCommand, 56);
        }
    }
}

TEST_F(ClientInterfaceOperationsTest, MeetingStatusReportsEachChangeInOrder) {
    const std::string sPausedAlert =
        "X 8 <HEADER>[Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusHeader]</HEADER><CONTENT>"
        "[Client.CScreenShareEngine::OnTimerGeneralWindow.ApplicationOverlappedContent]</CONTENT>";
    const std::string sResumedAlert =
        "X 8 <HEADER>[Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusHeader]</HEADER><CONTENT>"
        "[Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusContent_Resumed]</CONTENT>";
    // Each row is compared with the pair reported before it, so the order matters. A change of
    // minimised sends 60 or 61 first; then any change sends 89, with Y if either flag is set. So
    // "shown, still paused" gives 61 and Y, and N comes only once both are false. Command 33 goes
    // with becoming minimised, the alert with a change of paused. These notices carry sequence 0.
    struct Step {
        const char* sWhat;
        bool bPaused, bMinimized;
        std::vector<std::string> vJournal;
    } aSteps[] = {
        {"paused and minimised at once", true, true, {"P 60 0 ", "P 89 0 bPaused=Y", "X 33 ", sPausedAlert}},
        {"the same pair again: nothing", true, true, {}},
        {"shown, still paused", true, false, {"P 61 0 ", "P 89 0 bPaused=Y"}},
        {"resumed", false, false, {"P 89 0 bPaused=N", sResumedAlert}},
        {"minimised only", false, true, {"P 60 0 ", "P 89 0 bPaused=Y", "X 33 "}},
        {"paused while minimised", true, true, {"P 89 0 bPaused=Y", sPausedAlert}},
    };
    for (const Step& s : aSteps) {
        ClientInterfaceTestAccess::ReportMeetingStatus(s.bPaused, s.bMinimized);
        EXPECT_EQ(Journal(), s.vJournal) << s.sWhat;
    }
}

TEST_F(ClientInterfaceOperationsTest, RemoteAccessIsAskedForOnlyOnAnAllow) {
    // Set beforehand so that the refusal can be seen to leave it alone. A refusal also returns
    // true: the result does not tell whether access was asked for.
    ClientState::m_sMeetingTopic.Set("Topic");
    EXPECT_TRUE(ClientInterface::AllowChangeToRemoteAccess(false, "pc-1", "pw-1", "sup-1"));
    EXPECT_TRUE(Packets().empty()) << "a refusal sent something";
    EXPECT_EQ(ClientState::m_sMeetingTopic.Get(), "Topic") << "a refusal changed the meeting";

    EXPECT_TRUE(ClientInterface::AllowChangeToRemoteAccess(true, "abc", "pw-2", "sup-2"));
    const std::vector<W2Packet> v = Packets();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hCommand, 138);
    EXPECT_EQ(v[0].hFrom, 9);
    EXPECT_EQ(v[0].hTo, 0);
    // "ComputerName=abc" is 16 characters and the terminator makes 17. The length has to be given
    // here, or the string would end before the terminator.
    EXPECT_EQ(v[0].sExtra, std::string("ComputerName=abc\0", 17)) << "the length counts the terminator";
    EXPECT_TRUE(v[0].sData.empty());
    // After an allow the computer name takes the place of the meeting topic, and the two texts
    // after it become the password and the employee uid.
    EXPECT_EQ(ClientState::m_sMeetingTopic.Get(), "abc");
    EXPECT_EQ(ClientState::m_sMeetingPassword.Get(), "pw-2");
    EXPECT_EQ(ClientState::m_sEmployeeUid.Get(), "sup-2");
}

TEST_F(ClientInterfaceOperationsTest, ControllerAssignmentCommands) {
    // The uid stands between tags in the command, so one that contains a tag could be read as an
    // element of its own. Such a uid is refused with false and nothing is queued. A null uid is no
    // error and gives an empty element.
    struct Row {
        const char* sWhat;
        int iUserId;
        const char* sUid;
        bool bEnable;
        bool bResult;
        std::string sCommand;  // empty: none queued
    } aRows[] = {
        {"to a participant", 7, "uid-7", true, true,
         "<__Message__><__AssignController__><__UserId__>7</__UserId__><__UserUid__>uid-7</__UserUid__><__Enable__>true"
         "</__Enable__></__AssignController__></__Message__>"},
        {"back from this user, without a uid", 0, nullptr, false, true,
         "<__Message__><__AssignController__><__UserId__>0</__UserId__><__UserUid__></__UserUid__><__Enable__>false"
         "</__Enable__></__AssignController__></__Message__>"},
        {"a uid opening an element", 7, "x<__Enable__>true", true, false, ""},
        {"a uid closing an element", 7, "x</__UserUid__>", true, false, ""},
    };
    for (const Row& r : aRows) {
        char* sError = nullptr;
        EXPECT_EQ(ClientInterface::AssignController(r.iUserId, r.sUid, r.bEnable, &sError), r.bResult) << r.sWhat;
        // A refused uid gives no error text either; the caller has only the false result to go by.
        EXPECT_EQ(sError, nullptr) << r.sWhat;
        const std::vector<std::string> v = TakeGUICommands();
        if (r.sCommand.empty())
            EXPECT_TRUE(v.empty()) << r.sWhat;
        else
            EXPECT_EQ(v, std::vector<std::string>{r.sCommand}) << r.sWhat;
    }

    // Control given to someone else takes this user's controller bit and flag; this user
    // taking it sets the flag, giving it back leaves the flag.
    ClientBase::m_iUserType = 0x24;
    FacadeSettings::m_bControllerAssigned = true;
    ClientInterface::AssignController(7, "u", true, nullptr);
    // 0x24 is 0x20 and 0x04 together. Only the controller bit 0x20 is taken away, so 0x04 remains.
    EXPECT_EQ(ClientBase::m_iUserType.load(), 0x04);
    EXPECT_FALSE(FacadeSettings::m_bControllerAssigned);
    ClientInterface::AssignController(0, "", true, nullptr);
    EXPECT_TRUE(FacadeSettings::m_bControllerAssigned);
    ClientInterface::AssignController(0, "", false, nullptr);
    EXPECT_TRUE(FacadeSettings::m_bControllerAssigned);
    // Discards the commands the three calls queued, which are not what is checked here.
    TakeGUICommands();

    // Without a client the call fails before anything else is done and, unlike a refused uid,
    // hands back a translated error text.
    m_oClient.reset();
    g_oClient = nullptr;
    char* sError = nullptr;
    EXPECT_FALSE(ClientInterface::AssignController(7, "u", true, &sError));
    ASSERT_NE(sError, nullptr);
    EXPECT_STREQ(sError, "[Client.ClientInterface::ClientNotInit]");
    // The error text is an array the caller owns and must free with delete[].
    delete[] sError;
}

TEST_F(ClientInterfaceOperationsTest, PushToTalkMutesOnlyInPushToTalkMode) {
    // In mode 2 the mute flag becomes the opposite of bTalk: talking clears it, letting go sets
    // it. In modes 0 and 3 the flag keeps its earlier value, so {0, true, true, true} stays muted
    // although talk is on. The call returns true in each case.
    struct Row {
        int iAudioMode;
        bool bMutedBefore;
        bool bTalk;
        bool bMutedAfter;
    } aRows[] = {{2, true, true, false}, {2, false, false, true}, {0, true, true, true}, {3, false, false, false}};
    for (const Row& r : aRows) {
        ClientBase::m_iAudioMode = r.iAudioMode;
        ClientBase::m_bPushToTalkMuted = r.bMutedBefore;
        EXPECT_TRUE(ClientInterface::PushToTalk(r.bTalk));
        EXPECT_EQ(ClientBase::m_bPushToTalkMuted.load(), r.bMutedAfter) << "mode " << r.iAudioMode;
    }
}

TEST_F(ClientInterfaceOperationsTest, WebcamStopGoesToTheVideoClientsQueue) {
    // The queue pointer is still null here, and the call must cope with that and report success.
    EXPECT_TRUE(ClientInterface::StopWebCam()) << "without a video client nothing is queued";
    VMediaPacketQueue uVideoQueue;
    VideoClientController::m_oVideoClientInboundQueue = &uVideoQueue;
    EXPECT_TRUE(ClientInterface::StopWebCam());
    auto oList = uVideoQueue.TakeAll();
    ASSERT_TRUE(oList && oList->size() == 1);
    const auto& o = oList->front();
    EXPECT_EQ(o->m_iVCommand, 2418);
}

TEST_F(ClientInterfaceOperationsTest, AnnotationStopAndSharingSettings) {
    EXPECT_TRUE(ClientInterface::PresenterStopAnnotationViewer());
    const std::vector<W2Packet> v = Packets();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hCommand, 173);
    // The command alone is the whole message: no extra text and no data.
    EXPECT_TRUE(v[0].sExtra.empty() && v[0].sData.empty());

    EXPECT_TRUE(ClientInterface::SetViewerScale(8));
    EXPECT_EQ(ClientBase::m_iViewerScale.load(), 8);
    ClientInterface::ChangeSharingMonitor(0x51, 1, 2, 3, true);
    // Get returns a copy, so the values checked are those of one moment.
    const SharedMonitorRecord u = LockedRecord<SharedMonitorRecord>::Get();
    EXPECT_TRUE(u.hMonitor == 0x51 && u.iValue1 == 1 && u.iValue2 == 2 && u.iValue3 == 3);
    ClientInterface::SetApplicationSharingBridgeWindow(0x77);
    EXPECT_EQ(FacadeSettings::m_hApplicationSharingBridgeWindow.load(), 0x77);
}

TEST_F(ClientInterfaceOperationsTest, AnnotationCommandsBySenderRole) {
    AnnotationCommand u;
    u.m_iSequenceId = 3;
    u.m_iAnnotationPenType = 5;
    u.m_hX1 = 10;
    u.m_hY1 = 20;
    u.m_hX2 = 30;
    u.m_hY2 = 40;
    u.m_hWidth = 22;
    u.m_iAnnotationColor = 11;
    u.m_hUserId = 9;
    // Nine bytes are the eight characters and the terminator. The size counts it too, and the
    // packet's data must arrive with all nine.
    std::memcpy(u.m_sData, "1,2;3,4;", 9);
    u.m_iDataSize = 9;
    // The fields are joined by a carriage return, with none after the last. The command number is
    // a separate argument and not part of the record; Height and Length were not set above and
    // appear as 0. The point list is not in this text, as it travels as the packet's data.
    const std::string sText = "Command=1\rSequenceId=3\rAnnotationPenType=5\rX1=10\rY1=20\rX2=30\rY2=40\rWidth=22\r"
                              "Height=0\rLength=0\rAnnotationColor=11\rUserId=9";
    EXPECT_EQ(GUIMeeting::AnnotationCommandText(1, u), sText);
    GUIMeeting uMeeting;
    // The bit 0x04 decides: with it the packet is 305, without it 306. 0x05 has a further bit set
    // and still gives 305, so the type must be tested as a mask and not compared as a whole.
    struct Row {
        int iUserType;
        uint16_t hCommand;
    } aRows[] = {{0x04, 305}, {0x05, 305}, {0x08, 306}, {0x00, 306}};
    for (const Row& r : aRows) {
        ClientBase::m_iUserType = r.iUserType;
        // The first argument becomes the packet's receiver, the second the Command field of the
        // text.
        EXPECT_TRUE(uMeeting.AllowAllViewerToAnnotate(4, 1, u));
        const std::vector<W2Packet> v = Packets();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, r.hCommand) << "user type " << r.iUserType;
        EXPECT_EQ(v[0].hTo, 4);
        EXPECT_EQ(v[0].hFrom, 9);
        EXPECT_EQ(v[0].sExtra, sText + std::string(1, '\0'));
        EXPECT_EQ(v[0].sData, std::string("1,2;3,4;\0", 9));
    }
    // A point-list size outside the record is refused, nothing is read past it.
    for (int iSize : {-1, AnnotationCommand::DATA_CAPACITY + 1, 1 << 30}) {
        // The sizes lie just below zero, one past the capacity and far beyond it. The rest of the
        // record is still valid, so the size alone causes the refusal.
        u.m_iDataSize = iSize;
        EXPECT_FALSE(uMeeting.AllowAllViewerToAnnotate(4, 1, u)) << iSize;
        EXPECT_TRUE(Packets().empty()) << iSize;
    }
    // The user type is static, so the role is put back for whatever runs next.
    ClientBase::m_iUserType = 0;
}

TEST_F(ClientInterfaceOperationsTest, AnnotationColourReservedByTheMeetingWins) {
    GUIUserPreference uPreference;
    ClientBase::m_bAnnotationColorAssigned = false;
    ClientBase::m_iAnnotationColorSetBySystem = 9;
    // Read while the flag is off, although a system colour of 9 is already stored: the stored
    // colour counts for nothing until the flag is set.
    const int iConfigured = uPreference.GetAnnotationColor();
    ClientBase::m_bAnnotationColorAssigned = true;
    EXPECT_EQ(uPreference.GetAnnotationColor(), 9);
    ClientBase::m_bAnnotationColorAssigned = false;
    // Clearing the flag brings the configured colour back, so the reserved one must override it on
    // reading and not overwrite it.
    EXPECT_EQ(uPreference.GetAnnotationColor(), iConfigured);
}

}  // namespace
