/*
 * Feeds made-up meeting packets to the remote-support, system-information, poll, camera and
 * tunnelled-video handlers and checks what comes out: client-wide state, calls on a recording GUI,
 * captured outbound packets, cache files and log text. Most cases are tables: a Row names the
 * situation and its expected results, a fresh Bench is built for it, one packet is dispatched and
 * the outcome is compared. Requests that need the user's consent go to a HelperThread directly,
 * and the last test sends packets through the controller's running thread. Client-wide statics
 * survive from row to row, so rows set the fields they depend on before dispatching.
 */
#include "client/handlers/RemoteSupportCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <chrono>
#include <random>
#include <thread>
#include <sys/stat.h>

#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/runtime/HelperThread.h"
#include "client/handlers/PollingAndCameraCommands.h"
#include "client/web/SystemInformationReport.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/LogFixture.h"
#include "support/MyConfigure.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

// Each test case runs in a process of its own (CTest): the client-wide state one case leaves
// behind never reaches another. Packets enter through the dispatcher exactly as the parser
// hands them on from the router.

namespace {

// These ids also appear as literals in expected texts, such as "request|8|Q1?", "m_hFromUserId =
// 7" and "NewHostUserId=8", so renumbering them means changing those strings too.
constexpr int kMe = 5;
constexpr int kHost = 7;
constexpr int kAttendee = 8;
constexpr int kController = 9;
constexpr int kMobile = 10;
constexpr int kStranger = 99;  // no participant record

// The name is copied without a length check, so it must fit m_sUserName with its terminator.
// Fields not set here keep Participant's defaults.
Participant Person(int iUserId, int iUserType, const char* sName, int iClientType = 1) {
    Participant u;
    u.m_iUserId = iUserId;
    u.m_iUserType = iUserType;
    u.m_iClientType = iClientType;
    std::strcpy(u.m_sUserName, sName);
    return u;
}

// A controller on a queue of the test's own, the GUI that records, and a meeting of four.
struct Bench {
    // Only the address of oQueue is passed on, and the queue is declared first, so it is built
    // before the controller and destroyed after it.
    Bench() : oController(&oQueue) {
        ClientState::m_oInboundQueue = &oQueue;
        ProtectedGlobal::Initialize();
        // kStranger is left out on purpose: packets from that id show what a handler does when it
        // finds no record of the sender. Only kMobile has client type 7, the others have the
        // default 1.
        ProtectedGlobal::GetInstance()->SetParticipantList(
            {Person(kMe, USER_TYPE_ATTENDEE, "Me"), Person(kHost, USER_TYPE_HOST | USER_TYPE_VIEWER, "Hana"),
             Person(kAttendee, USER_TYPE_ATTENDEE, "Abe"),
             Person(kController, USER_TYPE_VIEWER | USER_TYPE_CONTROLLER, "Cleo"),
             Person(kMobile, USER_TYPE_ATTENDEE, "Mo", 7)});
        ClientBase::m_iUserId = kMe;
        ClientBase::m_iSocketIndex = 1;
    }
    // Items taken from the queue are raw pointers that nobody else frees. The static pointer is
    // cleared here because oQueue is destroyed right after this body ends.
    ~Bench() {
        for (TCPPacket* p : TakeItems(oQueue))
            delete p;
        ClientState::m_oInboundQueue = nullptr;
    }
    // Calls the controller on the test's own thread, with kMe as the addressee, so a test can look
    // at the results as soon as this returns. Work that a handler leaves to another thread still
    // has to be waited for.
    void Dispatch(int iCommand, uint16_t hFrom, const std::string& sExtra = "", const std::string& sData = "") {
        oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, hFrom, kMe, sExtra, sData));
    }

    // Declaration order matters: the capture and the recording GUI are in place before the
    // controller is built, and are destroyed only after it.
    TCPPacketQueue oQueue;
    OutboundCapture uCapture;
    RecordingGUI oGUI;
    ClientController oController;
};

// The process id keeps test processes that run side by side apart, and clearing the folder first
// drops leftovers of an earlier process with the same id. The caller removes the folder when done.
std::string Folder(const std::string& sTag) {
    std::string s = PlatformPaths::GetTempFolder() + "remote-support-" + sTag + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(s);
    std::filesystem::create_directories(s);
    return s;
}

// Keeps only the permission bits. A file that cannot be examined gives 0, so a missing file never
// passes for one with mode 0600.
mode_t FileMode(const std::string& sPath) {
    struct stat st {};
    return ::stat(sPath.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Looks at executed calls only, in the order they were made; posted ones are kept apart and have
// to be read through Posted().
std::vector<RecordingGUI::Call> CallsOf(RecordingGUI& oGUI, int iCommand) {
    std::vector<RecordingGUI::Call> v;
    for (const auto& c : oGUI.Executed())
        if (c.iCommand == iCommand)
            v.push_back(c);
    return v;
}

// Command 139 is tried in meeting types 1 and 2 with this client or another one appointed, each
// with and without an existing cache, and then in two other meeting types, where it must change
// nothing. The client state, the schedule call and the two cache files are checked separately for
// each row.
TEST(RemoteSupportCommandsTest, AppointingTheRemoteAccessHost) {
    struct Row {
        const char* sName;
        int iMeetingType;
        bool bNewHostIsMe;
        bool bCachePresent;
        int iOldUserType;
        // expected
        int iUserType;
        int iMeetingTypeAfter;
        int iScheduleCommand;     // 30, 31 or 0 for none
        // An old type of A|S|P gives "01" and H|V gives "10". The flags must come from the type
        // before the change: in the first row the new type H|P would give a different text.
        const char* sFlags;       // host, supportee/attendee as noted before the change
        bool bHandOver;           // cache written in the program folder and command 12
        int iConfigCacheUserType; // -1: the configuration folder's cache is left as it was
    };
    // Short names that let the table below show which bits come and go.
    const int H = USER_TYPE_HOST, A = USER_TYPE_ATTENDEE, P = USER_TYPE_PRESENTER, V = USER_TYPE_VIEWER,
              S = USER_TYPE_SUPPORTEE;
    // The appointed client loses A and S but gains H only in meeting type 1: A|S|P becomes H|P
    // there, while A|V becomes plain V in type 2. When another is appointed, H is swapped for A,
    // so H|V becomes A|V. Both meeting types end as 2.
    const Row aRows[] = {
        {"support meeting, this client appointed, cache present", 1, true, true, A | S | P, H | P, 2, 30, "01", true, H | P},
        {"support meeting, this client appointed, no cache", 1, true, false, A | S | P, H | P, 2, 30, "01", true, -1},
        {"support meeting, another appointed, cache present", 1, false, true, H | V, A | V, 2, 30, "10", false, -1},
        {"support meeting, another appointed, no cache", 1, false, false, H | V, A | V, 2, 30, "10", false, -1},
        {"remote-access meeting, this client appointed, cache present", 2, true, true, A | V, V, 2, 31, "01", true, H | V},
        {"remote-access meeting, this client appointed, no cache", 2, true, false, A | V, V, 2, 31, "01", true, -1},
        {"remote-access meeting, another appointed, cache present", 2, false, true, H | P, A | P, 2, 31, "10", false, -1},
        {"remote-access meeting, another appointed, no cache", 2, false, false, H | P, A | P, 2, 31, "10", false, -1},
        {"other meeting type, cache present: ignored", 0, true, true, A, A, 0, 0, "", false, -1},
        {"other meeting type, no cache: ignored", 3, false, false, H, H, 3, 0, "", false, -1},
    };
    ConfigurationFixture uConfiguration("remote-access");
    ASSERT_TRUE(uConfiguration.Ok());
    // The same file name is used in two folders. Keeping the folders apart lets the test tell an
    // update of the existing cache from the fresh one written at the hand-over.
    const std::string sConfigCache = MyConfigure::GetInstance()->GetFolder() + "/RERerodudCache.txt";
    const std::string sProgramFolder = Folder("program");
    const std::string sProgramCache = sProgramFolder + "/RERerodudCache.txt";
    // These values stay the same for all rows and are looked for again in the written caches.
    ClientBase::m_sCurrentDirectory.Set(sProgramFolder);
    ClientBase::m_sUserUid.Set("uid-me");
    ClientBase::m_sUserName.Set("Me");
    ClientBase::m_iMeetingId = 4242;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        // Both files must go before each row. Otherwise a program cache from an earlier hand-over
        // would be read in a row that expects none.
        std::filesystem::remove(sConfigCache);
        std::filesystem::remove(sProgramCache);
        // The password "kept" and the user type 0x40 are markers. An update must carry the
        // password over while replacing the type; an untouched cache must still show 0x40.
        if (r.bCachePresent) {
            ServiceCacheInfo uOld;
            uOld.m_sFilePath = sConfigCache;
            uOld.m_sMeetingPassword = "kept";
            uOld.m_iUserType = 0x40;
            ASSERT_TRUE(MyConfigure::GetInstance()->WriteServiceCache(uOld));
        }
        ClientBase::m_iMeetingType = r.iMeetingType;
        ClientBase::m_iUserType = r.iOldUserType;
        // The starting values differ from what a change produces: the appointed client goes from
        // audio mode 1 to 3 and from account id 55 to 321. When another is appointed the audio
        // mode stays 1 but the id is cleared to 0.
        ClientBase::m_iAudioMode = 1;
        ClientState::m_iAccountServerUserId = 55;
        int iNewHost = r.bNewHostIsMe ? kMe : kAttendee;
        b.Dispatch(139, 0, Extra("NewHostUserId=" + std::to_string(iNewHost) + "\rAccountServerUserId=321"));

        EXPECT_EQ(ClientBase::m_iUserType.load(), r.iUserType);
        EXPECT_EQ(ClientBase::m_iMeetingType.load(), r.iMeetingTypeAfter);
        // A row without a schedule call is one where the whole command is ignored, so the account
        // id must still be 55 there.
        bool bIgnored = r.iScheduleCommand == 0;
        if (!bIgnored) {
            EXPECT_EQ(ClientBase::m_iAudioMode.load(), r.bNewHostIsMe ? 3 : 1);
            EXPECT_EQ(ClientState::m_iAccountServerUserId.load(), r.bNewHostIsMe ? 321 : 0);
        } else {
            EXPECT_EQ(ClientState::m_iAccountServerUserId.load(), 55);
        }
        auto vSchedule30 = CallsOf(b.oGUI, 30), vSchedule31 = CallsOf(b.oGUI, 31);
        // These two counts must be fatal on failure, since element 0 of the chosen list is read
        // next.
        ASSERT_EQ(vSchedule30.size(), r.iScheduleCommand == 30 ? 1u : 0u);
        ASSERT_EQ(vSchedule31.size(), r.iScheduleCommand == 31 ? 1u : 0u);
        if (!bIgnored) {
            EXPECT_EQ((r.iScheduleCommand == 30 ? vSchedule30 : vSchedule31)[0].sText, r.sFlags);
        }

        // The configuration folder's cache is updated only when it was there to read.
        ServiceCacheInfo uConfig;
        uConfig.m_sFilePath = sConfigCache;
        bool bConfigRead = MyConfigure::GetInstance()->ReadServiceCache(uConfig);
        // Also proves that the handler does not create a cache in the configuration folder: the
        // file can be read afterwards exactly when the row put it there.
        EXPECT_EQ(bConfigRead, r.bCachePresent);
        // A value of -1 skips these checks. If a cache was seeded all the same, as when another is
        // appointed, the branch below checks that its marker is unchanged.
        if (bConfigRead && r.iConfigCacheUserType >= 0) {
            EXPECT_EQ(uConfig.m_iUserType, r.iConfigCacheUserType);
            EXPECT_EQ(uConfig.m_iMeetingType, 2);
            EXPECT_TRUE(uConfig.m_bHideMeeting);
            EXPECT_FALSE(uConfig.m_bHideButShowIcon);
            EXPECT_TRUE(uConfig.m_bIsUnattendedSupport);
            EXPECT_TRUE(uConfig.m_bServiceAutoStart);
            EXPECT_EQ(uConfig.m_sUserUid, "uid-me");
            EXPECT_EQ(uConfig.m_sMeetingPassword, "kept");
            EXPECT_EQ(FileMode(sConfigCache), mode_t(0600));
        } else if (bConfigRead) {
            EXPECT_EQ(uConfig.m_iUserType, 0x40) << "left as it was";
        }

        // The hand-over writes a fresh cache and asks for the service, which is refused here.
        auto vStart = CallsOf(b.oGUI, 12);
        // Besides being an expectation of its own, this guards the vStart[0] access below.
        ASSERT_EQ(vStart.size(), r.bHandOver ? 1u : 0u);
        ServiceCacheInfo uProgram;
        uProgram.m_sFilePath = sProgramCache;
        bool bProgramRead = MyConfigure::GetInstance()->ReadServiceCache(uProgram);
        EXPECT_EQ(bProgramRead, r.bHandOver);
        if (bProgramRead) {
            EXPECT_NE(vStart[0].iValue, 0);
            EXPECT_EQ(FileMode(sProgramCache), mode_t(0600));
            EXPECT_EQ(uProgram.m_iMeetingId, 4242);
            // The cache holds the host bit even where the client's own type lacks it: in meeting
            // type 2 the client ends as V but the file says H|V. In type 1 the bit is already
            // there and the OR changes nothing.
            EXPECT_EQ(uProgram.m_iUserType, r.iUserType | H);
            EXPECT_EQ(uProgram.m_iMeetingType, 2);
            EXPECT_TRUE(uProgram.m_bServiceAutoStart);
            EXPECT_TRUE(uProgram.m_bHideButShowIcon);
            EXPECT_EQ(uProgram.m_sUserUid, "uid-me");
            EXPECT_EQ(uProgram.m_sUserName, "Me");
            EXPECT_FALSE(uProgram.m_sMachineUserName.empty()) << "the login name";
            // Unlike the configuration folder's cache, which keeps its old password, the fresh one
            // is written without any.
            EXPECT_TRUE(uProgram.m_sMeetingPassword.empty());
        }
    }
    std::filesystem::remove_all(sProgramFolder);
}

// Reboot (76) is accepted from the host and from the viewer in control, lock (81) from the host
// alone, and both only in meeting types 1 and 2. The sender's right is looked up in the Bench's
// participant list, so an id without a record is refused.
TEST(RemoteSupportCommandsTest, RebootAndLockComeOnlyFromTheSupportMeetingsOwnPeople) {
    struct Row {
        const char* sName;
        int iCommand;
        int iMeetingType;
        uint16_t hFrom;
        const char* sExtra;
        int iExecuted;   // 0: dropped
        intptr_t iValue; // the safe-mode flag for 11
    };
    // The safe-mode flag is compared exactly: "true" gives 1, while "TRUE", "false" and a missing
    // key all give 0.
    const Row aRows[] = {
        {"reboot from the host", 76, 1, kHost, "RebootToSafeMode=true", 11, 1},
        {"reboot from the viewer in control", 76, 2, kController, "RebootToSafeMode=false", 11, 0},
        {"reboot flag other than true is normal mode", 76, 1, kHost, "RebootToSafeMode=TRUE", 11, 0},
        {"reboot without the key is normal mode", 76, 1, kHost, "", 11, 0},
        {"reboot from an attendee", 76, 1, kAttendee, "RebootToSafeMode=true", 0, 0},
        {"reboot from a stranger", 76, 1, kStranger, "", 0, 0},
        {"reboot in an ordinary meeting", 76, 0, kHost, "", 0, 0},
        {"lock from the host", 81, 2, kHost, "", 14, 0},
        {"lock from the viewer in control", 81, 1, kController, "", 0, 0},
        {"lock from an attendee", 81, 1, kAttendee, "", 0, 0},
        {"lock in an ordinary meeting", 81, 3, kHost, "", 0, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        ClientBase::m_iMeetingType = r.iMeetingType;
        // Rows with an empty text dispatch a packet with no extra part at all instead of passing
        // the empty text through Extra.
        b.Dispatch(r.iCommand, r.hFrom, *r.sExtra ? Extra(r.sExtra) : "");
        // Takes all executed calls, not just the expected command, so a dropped packet must not
        // have caused any GUI action.
        auto v = b.oGUI.Executed();
        ASSERT_EQ(v.size(), r.iExecuted ? 1u : 0u);
        if (r.iExecuted) {
            EXPECT_EQ(v[0].iCommand, r.iExecuted);
            if (r.iExecuted == 11) {
                EXPECT_EQ(v[0].iValue, r.iValue);
            }
        }
    }
}

// The other half of the exchange: here the client is asked (82 or 83), the GUI is asked to confirm
// (51 or 50), and only a yes sends out 76 or 81, the commands whose receipt is tested above. After
// a no, nothing may leave.
TEST(RemoteSupportCommandsTest, RebootAndLockRequestsNeedTheUsersYes) {
    struct Row {
        const char* sName;
        int iCommand;
        bool bAnswer;
        int iConfirm;
        int iReply;  // 0: nothing goes out
    };
    const Row aRows[] = {
        {"reboot confirmed", 82, true, 51, 76},
        {"reboot declined", 82, false, 51, 0},
        {"lock confirmed", 83, true, 50, 81},
        {"lock declined", 83, false, 50, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        OutboundCapture uCapture;
        RecordingGUI oGUI;
        // The recorder returns this value when the confirmation command is executed, standing in
        // for the user's click.
        oGUI.m_bAnswer = r.bAnswer;
        HelperThread oHelper;
        oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(r.iCommand, kController, kMe, Extra("RebootToSafeMode=true"))));
        // The question must be asked exactly once, whatever the answer, and must be the only GUI
        // command.
        EXPECT_EQ(oGUI.ExecutedCommands(), std::vector<int>{r.iConfirm});
        auto vOut = OutboundCapture::Commands();
        ASSERT_EQ(vOut.size(), r.iReply ? 1u : 0u);
        if (r.iReply) {
            EXPECT_EQ(vOut[0], r.iReply);
        }
    }
}

// Command 137 hands three fields to the front end as command 32, each wrapped in its own tag.
// Client types 0 and 1 pass the request on, type 2 does not, and a single field of more than 511
// bytes makes the whole request fail instead of being cut.
TEST(RemoteSupportCommandsTest, RemoteAccessRequestReachesTheFrontEndWithoutLoggingThePassword) {
    struct Row {
        const char* sName;
        int iClientType;
        std::string sExtra;
        const char* sText;  // null: nothing reaches the front end
    };
    // Appended to the 9 bytes of "Sesame-77" this makes a field of 521 bytes, over the limit of
    // 511. The password stays readable at its start, so the log check also covers the refused
    // request.
    const std::string sLong(512, 'x');
    const Row aRows[] = {
        {"all three fields", 0, "ComputerName=pc-1\rMeetingPassword=Sesame-77\rSupporterUID=sup-9",
         "<__ComputerName__>pc-1</__ComputerName__><__MeetingPassword__>Sesame-77</__MeetingPassword__>"
         "<__SupporterUID__>sup-9</__SupporterUID__>"},
        {"missing fields are empty", 1, "MeetingPassword=Sesame-77",
         "<__ComputerName__></__ComputerName__><__MeetingPassword__>Sesame-77</__MeetingPassword__>"
         "<__SupporterUID__></__SupporterUID__>"},
        {"511 bytes fit", 0, "ComputerName=" + std::string(511, 'c') + "\rMeetingPassword=Sesame-77", nullptr},
        {"a field over 511 bytes is refused", 0, "ComputerName=pc\rMeetingPassword=Sesame-77" + sLong, nullptr},
        {"another client type does nothing", 2, "ComputerName=pc\rMeetingPassword=Sesame-77", nullptr},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // The log must be running before the packet is dispatched, or the search at the end would
        // prove nothing about this row.
        LogFixture uLog("remote-access-request");
        ASSERT_TRUE(uLog.Start());
        Bench b;
        ClientBase::m_iClientType = r.iClientType;
        b.Dispatch(137, kHost, Extra(r.sExtra));
        auto v = CallsOf(b.oGUI, 32);
        // This row is recognised by its name: its expected text is null although a call is
        // expected. Renaming the row without changing this string would make the test demand that
        // nothing arrives.
        bool bFits = std::string(r.sName) == "511 bytes fit";
        if (bFits) {
            ASSERT_EQ(v.size(), 1u);
            // An unbroken run of 511 characters shows that the longest allowed name was not
            // shortened.
            EXPECT_NE(v[0].sText.find(std::string(511, 'c')), std::string::npos);
        } else {
            ASSERT_EQ(v.size(), r.sText ? 1u : 0u);
            if (r.sText) {
                EXPECT_EQ(v[0].sText, r.sText);
            }
        }
        EXPECT_EQ(uLog.LogText().find("Sesame-77"), std::string::npos) << "the meeting password is never logged";
    }
}

// Command 75 fills the call record that GetCallRecord returns. Each key is optional and has its
// own default, and the user name comes from the participant list and not from the packet.
TEST(RemoteSupportCommandsTest, PresenterInformationIsReadKeyByKey) {
    struct Row {
        const char* sName;
        uint16_t hFrom;
        int iMeetingType;
        std::string sExtra;
        CallRecord uExpected;
        bool bEditSchedule;
    };
    // Builds the expected record in the order of the handler's keys, with the user name and
    // machine name in the middle. Both strings are copied unchecked and must fit their arrays.
    auto Record = [](bool bService, bool bAdmin, int iClientType, int iViewOnly, const char* sUser, const char* sMachine,
                     bool bVista, int iMonitors, bool bRDP, bool bPaused) {
        CallRecord u;
        u.m_bRunAsService = bService;
        u.m_bIsAdmin = bAdmin;
        u.m_iClientType = iClientType;
        u.m_iSupporterViewOnly = iViewOnly;
        std::strcpy(u.m_sUserName, sUser);
        std::strcpy(u.m_sMachineName, sMachine);
        u.m_bIsVista = bVista;
        u.m_iMonitorCount = iMonitors;
        u.m_bIsRDP = bRDP;
        u.m_bIsPausedSharing = bPaused;
        return u;
    };
    // Any non-zero number counts as true, as IsAdmin=2 shows. Two defaults are not zero: without
    // keys, SupporterViewOnly and MonitorCount are both 1.
    const Row aRows[] = {
        {"every key", kHost, 2,
         "RunAsService=1\rIsAdmin=2\rClientType=3\rSupporterViewOnly=0\rIsVista=1\rMonitorCount=2\rIsRDP=1\r"
         "IsPausedSharing=1\rMachineName=box",
         Record(true, true, 3, 0, "Hana", "box", true, 2, true, true), false},
        {"no keys: the defaults", kHost, 2, "", Record(false, false, 0, 1, "Hana", "", false, 1, false, false), false},
        {"zero flags are false", kAttendee, 2, "RunAsService=0\rIsAdmin=0\rIsRDP=0",
         Record(false, false, 0, 1, "Abe", "", false, 1, false, false), false},
        {"a sender without a record leaves the name empty", kStranger, 2, "MachineName=m",
         Record(false, false, 0, 1, "", "m", false, 1, false, false), false},
        {"a service presenter in a support meeting", kHost, 1, "RunAsService=1",
         Record(true, false, 0, 1, "Hana", "", false, 1, false, false), true},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        // The record is static and outlives the Bench. Without the reset, values from the "every
        // key" row could hide a wrong default in the next one.
        RemoteSupportCommands::ResetForTesting();
        ClientBase::m_iMeetingType = r.iMeetingType;
        b.Dispatch(75, r.hFrom, r.sExtra.empty() ? "" : Extra(r.sExtra));
        CallRecord u = RemoteSupportCommands::GetCallRecord();
        EXPECT_EQ(u.m_bRunAsService, r.uExpected.m_bRunAsService);
        EXPECT_EQ(u.m_bIsAdmin, r.uExpected.m_bIsAdmin);
        EXPECT_EQ(u.m_iClientType, r.uExpected.m_iClientType);
        EXPECT_EQ(u.m_iSupporterViewOnly, r.uExpected.m_iSupporterViewOnly);
        EXPECT_STREQ(u.m_sUserName, r.uExpected.m_sUserName);
        EXPECT_STREQ(u.m_sMachineName, r.uExpected.m_sMachineName);
        EXPECT_EQ(u.m_bIsVista, r.uExpected.m_bIsVista);
        EXPECT_EQ(u.m_iMonitorCount, r.uExpected.m_iMonitorCount);
        EXPECT_EQ(u.m_bIsRDP, r.uExpected.m_bIsRDP);
        EXPECT_EQ(u.m_bIsPausedSharing, r.uExpected.m_bIsPausedSharing);
        auto vPosted = b.oGUI.Posted();
        ASSERT_EQ(vPosted.size(), 1u);
        EXPECT_EQ(vPosted[0].iCommand, 5159);
        // Name and machine are joined by a bar, for example "Hana|box". An empty part keeps its
        // place, so a sender without a record gives "|m".
        EXPECT_EQ(vPosted[0].sText, std::string(r.uExpected.m_sUserName) + "|" + r.uExpected.m_sMachineName);
        // Command 29 needs both conditions, a presenter running as a service and meeting type 1.
        // The first row has the service flag too, but in meeting type 2, and must not cause it.
        EXPECT_EQ(CallsOf(b.oGUI, 29).size(), r.bEditSchedule ? 1u : 0u);
    }
}

// The answer to 74 is a single command 9 sent back to the one who asked, without any extra text.
TEST(RemoteSupportCommandsTest, ASupporteeAskingToPresentIsMadePresenter) {
    Bench b;
    b.Dispatch(74, kAttendee);
    auto v = OutboundCapture::Taken();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hCommand, 9);
    EXPECT_EQ(v[0].hTo, kAttendee);
    EXPECT_EQ(v[0].hFrom, kMe);
    EXPECT_TRUE(v[0].sExtra.empty());
}

// ---- System information ----------------------------------------------------------------------

std::string Compressed(const std::string& s) {
    std::string sOut;
    // A non-fatal check is needed here: the fatal ASSERT forms return without a value and do not
    // compile in a function that returns a string.
    EXPECT_TRUE(SystemInformationReport::Compress(s.data(), s.size(), sOut));
    return sOut;
}

// Follows the report both ways. Request 216 goes through the helper thread's handler, which asks
// the user with command 74 and answers with 217; that captured answer is then dispatched as if it
// had arrived at the host, so writer and reader are tested against each other.
TEST(RemoteSupportCommandsTest, TheReportGoesOnlyToTheHostAndOnlyWithTheUsersYes) {
    struct Row {
        const char* sName;
        uint16_t hFrom;
        bool bAnswer;
        bool bAsked;
        bool bSent;
    };
    const Row aRows[] = {
        {"host, user agrees", kHost, true, true, true},
        {"host, user declines", kHost, false, true, false},
        {"attendee: not even asked", kAttendee, true, false, false},
        {"stranger: not even asked", kStranger, true, false, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        // The consent for the report has an answer flag of its own, separate from m_bAnswer, which
        // serves the reboot and lock questions.
        b.oGUI.m_bAnswerSystemInformation = r.bAnswer;
        HelperThread oHelper;
        oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(216, r.hFrom, kMe)));
        auto vAsked = CallsOf(b.oGUI, 74);
        ASSERT_EQ(vAsked.size(), r.bAsked ? 1u : 0u);
        if (r.bAsked) {
            // The question names the requester, looked up in the participant list by sender id 7.
            EXPECT_EQ(vAsked[0].sText, "Hana");
        }
        auto v = OutboundCapture::Taken();
        ASSERT_EQ(v.size(), r.bSent ? 1u : 0u);
        if (!r.bSent)
            continue;
        EXPECT_EQ(v[0].hCommand, 217);
        EXPECT_EQ(v[0].hTo, r.hFrom);
        // At the host the reply inflates to the report and reaches the front end.
        ProtectedGlobal::GetInstance()->SetParticipantList({Person(kMe, USER_TYPE_HOST, "Hana"),
                                                            Person(kAttendee, USER_TYPE_ATTENDEE, "Abe")});
        // The captured extra text and data are passed on unchanged. The list installed just before
        // makes kMe the host and gives the sender client type 1, which is why the report is
        // expected as command 55 and not as the mobile form, 73.
        b.Dispatch(217, kAttendee, v[0].sExtra, v[0].sData);
        auto vShown = CallsOf(b.oGUI, 55);
        ASSERT_EQ(vShown.size(), 1u);
        EXPECT_EQ(vShown[0].sText.rfind("<__ROOT__>", 0), 0u);
        // Finding the closing root tag directly after this entry shows that the report arrived
        // whole, down to its last field.
        EXPECT_NE(vShown[0].sText.find("<__DesktopSharable__>Y</__DesktopSharable__></__ROOT__>"), std::string::npos);
    }
}

// The inflated report passes to the GUI layer; a GUI that handles nothing frees it, for the
// desktop and the mobile form alike.
TEST(RemoteSupportCommandsTest, AReturnedReportToAGUIThatHandlesNothingLeaksNothing) {
    // The terminator is part of the report: it is compressed along with the text and counted in
    // OriginLength.
    const std::string sReport = "<__ROOT__>" + std::string(28000, 'r') + "</__ROOT__>" + '\0';
    for (int iFrom : {kAttendee, kMobile}) {
        Bench b;
        GUI uSilent;
        // Replaces the Bench's recorder with a plain GUI that leaves the call unhandled, so the
        // report's memory has to be released on that path. No assertion looks at memory; a leak
        // shows only when the test runs under a leak detector.
        GUI::m_oGUI = &uSilent;
        b.Dispatch(217, uint16_t(iFrom), Extra("OriginLength=" + std::to_string(sReport.size())), Compressed(sReport));
        // Must happen before uSilent goes out of scope at the end of the pass, or the static
        // pointer would refer to a destroyed object.
        GUI::m_oGUI = &b.oGUI;
        EXPECT_TRUE(b.oGUI.Executed().empty());
    }
}

// A report is shown only if the stream inflates to exactly the announced number of bytes. The
// desktop client's report becomes command 55 and the mobile client's 73; with any mismatch,
// damaged data or unknown sender nothing is executed.
TEST(RemoteSupportCommandsTest, ReturnedReportsAreInflatedToExactlyTheirLength) {
    // 27 characters and the terminator, so the right length is 28; the neighbouring rows announce
    // 29 and 27.
    const std::string sReport = std::string("<__ROOT__>report</__ROOT__>") + '\0';
    const std::string sData = Compressed(sReport);
    const std::string sLength = std::to_string(sReport.size());
    struct Row {
        const char* sName;
        uint16_t hFrom;
        std::string sExtra;
        std::string sData;
        int iCommand;  // 0: dropped
    };
    // The bad lengths cover both ends: zero, negative, one byte over the cap (4194305) and
    // 4000000000, which does not fit a signed 32-bit integer. Each comes with intact data, so the
    // length alone must cause the refusal.
    const Row aRows[] = {
        {"exact length, desktop client", kAttendee, Extra("OriginLength=" + sLength), sData, 55},
        {"exact length, mobile client", kMobile, Extra("OriginLength=" + sLength), sData, 73},
        {"one byte more announced", kAttendee, Extra("OriginLength=" + std::to_string(sReport.size() + 1)), sData, 0},
        {"one byte less announced", kAttendee, Extra("OriginLength=" + std::to_string(sReport.size() - 1)), sData, 0},
        {"a huge length is refused before allocation", kAttendee, Extra("OriginLength=4000000000"), sData, 0},
        {"just over the cap", kAttendee, Extra("OriginLength=" + std::to_string((4 << 20) + 1)), sData, 0},
        {"zero length", kAttendee, Extra("OriginLength=0"), sData, 0},
        {"negative length", kAttendee, Extra("OriginLength=-5"), sData, 0},
        {"no length", kAttendee, Extra("Other=1"), sData, 0},
        {"no data", kAttendee, Extra("OriginLength=" + sLength), "", 0},
        {"truncated stream", kAttendee, Extra("OriginLength=" + sLength), sData.substr(0, sData.size() / 2), 0},
        {"not zlib", kAttendee, Extra("OriginLength=" + sLength), "garbage-bytes", 0},
        {"sender without a record", kStranger, Extra("OriginLength=" + sLength), sData, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        b.Dispatch(217, r.hFrom, r.sExtra, r.sData);
        auto v = b.oGUI.Executed();
        ASSERT_EQ(v.size(), r.iCommand ? 1u : 0u);
        if (r.iCommand) {
            EXPECT_EQ(v[0].iCommand, r.iCommand);
            // The terminator counts towards the length but ends the text, so it does not show up
            // in what the GUI receives.
            EXPECT_EQ(v[0].sText, "<__ROOT__>report</__ROOT__>");
        }
    }
}

TEST(RemoteSupportCommandsTest, SeededMutationsOfReturnedReportsFailCleanly) {
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, reaching every letter before
    // repeating. The last of the 3000 bytes then becomes the terminator.
    std::string sReport(3000, 'r');
    for (size_t i = 0; i < sReport.size(); ++i)
        sReport[i] = char('a' + (i * 7) % 26);
    sReport.back() = '\0';
    const std::string sData = Compressed(sReport);
    // The fixed seed makes a run repeatable, so a failing mutation comes up again in the same
    // build.
    std::mt19937 uRandom(20261214);
    Bench b;
    int iShown = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string sMutated = sData;
        int iEdits = 1 + int(uRandom() % 4);
        for (int k = 0; k < iEdits; ++k) {
            switch (uRandom() % 3) {
            // XOR with a value from 1 to 255 is sure to change the byte; 0 would leave it as it
            // was.
            case 0: sMutated[uRandom() % sMutated.size()] ^= char(1 + uRandom() % 255); break;
            case 1: sMutated.resize(uRandom() % (sMutated.size() + 1)); break;
            default: sMutated.insert(uRandom() % (sMutated.size() + 1), 1, char(uRandom())); break;
            }
            // A cut can leave nothing, and the next edit takes a remainder by the size, which must
            // not be zero. One byte is enough to go on with.
            if (sMutated.empty())
                sMutated.assign(1, 'x');
        }
        // Announces between 2998 and 3002 bytes, so the true length of 3000 turns up among near
        // misses and both outcomes of the length check meet damaged data.
        int64_t iLength = int64_t(sReport.size()) + int64_t(uRandom() % 5) - 2;
        b.Dispatch(217, kAttendee, Extra("OriginLength=" + std::to_string(iLength)), sMutated);
        for (const auto& c : b.oGUI.Executed())
            if (c.iCommand == 55)
                ++iShown;
    }
    // The number is reported but not checked, since a mutation may do no harm: a cut to the full
    // size, for instance, leaves the stream intact. What the loop demands is that all 2000 packets
    // are handled without a crash.
    SUCCEED() << iShown << " mutations still inflated";
}

// ---- Polls and cameras -----------------------------------------------------------------------

TEST(RemoteSupportCommandsTest, PollsReachTheirSlotsUnchanged) {
    struct Row {
        const char* sName;
        int iCommand;
        std::string sText;
        const char* sExpected;  // null: refused
    };
    // The longest text that passes. One more character makes 6,144 bytes, and the poll is then
    // refused as a whole, so the front end never gets a shortened question.
    const std::string sLongest(6143, 'q');
    const Row aRows[] = {
        {"request", 163, "Q1?", "request|8|Q1?"},
        {"respond", 164, "A1", "respond|8|A1"},
        {"respond through the repeater", 346, "A2", "respond|8|A2"},
        {"publish", 165, "R", "publish|8|R"},
        {"stop publishing", 166, "", "stop|8|"},
        {"close", 167, "", "close|8|"},
        {"exit", 168, "", "exit|8|"},
        {"request without text", 163, "", "request|8|"},
        {"6,144 bytes are refused, not cut", 163, sLongest + "q", nullptr},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        b.Dispatch(r.iCommand, kAttendee, r.sText.empty() ? "" : Extra(r.sText));
        auto v = b.oGUI.Polls();
        ASSERT_EQ(v.size(), r.sExpected ? 1u : 0u);
        if (r.sExpected) {
            EXPECT_EQ(v[0], r.sExpected);
        }
    }
    Bench b;
    b.Dispatch(165, kAttendee, Extra(sLongest));
    auto v = b.oGUI.Polls();
    ASSERT_EQ(v.size(), 1u);
    // The prefix is 10 characters long, so the recorded entry must have 6153.
    EXPECT_EQ(v[0].size(), std::string("publish|8|").size() + 6143) << "6,143 bytes pass whole";
}

// Three separate camera commands: 273 posts a request carrying the sender's id, 277 shows a
// message about a known participant, and 278 sets whether attendees may open their cameras.
TEST(RemoteSupportCommandsTest, CameraRequestsAndPermission) {
    {
        Bench b;
        b.Dispatch(273, kHost);
        auto v = b.oGUI.Posted();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].iCommand, 5145);
        EXPECT_EQ(v[0].iValue, kHost);
    }
    {
        // Two packets go in but only one call may come out, because the second sender has no
        // participant record.
        Bench b;
        b.Dispatch(277, kAttendee);
        b.Dispatch(277, kStranger);
        auto v = b.oGUI.Executed();
        ASSERT_EQ(v.size(), 1u) << "only a known participant is named";
        EXPECT_EQ(v[0].iCommand, 8);
        EXPECT_EQ(v[0].sText.rfind("<HEADER></HEADER><CONTENT>", 0), 0u);
    }
    struct Row {
        const char* sName;
        bool bBefore;
        const char* sExtra;
        bool bAfter;
    };
    // Only a capital Y allows, and any other value forbids. A missing key is different from a bad
    // value: the flag then keeps what it had, which is tried from both states.
    const Row aRows[] = {
        {"Y allows", false, "Allow=Y", true},
        {"N forbids", true, "Allow=N", false},
        {"anything but Y forbids", true, "Allow=y", false},
        {"no Allow leaves the flag", true, "", true},
        {"no Allow leaves it off too", false, "", false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bench b;
        ClientBase::m_bHostAllowAttendeeToOpenCamera = r.bBefore;
        b.Dispatch(278, kHost, *r.sExtra ? Extra(r.sExtra) : "");
        EXPECT_EQ(ClientBase::m_bHostAllowAttendeeToOpenCamera.load(), r.bAfter);
        auto v = b.oGUI.Posted();
        // The front end is told even when the flag did not change.
        ASSERT_EQ(v.size(), 1u) << "5146 follows in every case";
        EXPECT_EQ(v[0].iCommand, 5146);
    }
}

// The video side's notices that a webcam window closed reach the front end's camera notice
// with the side whose window it was: 3 the viewer's, 2 the presenter's.
TEST(RemoteSupportCommandsTest, ClosedWebcamWindowsReachTheCameraNotice) {
    class NoticeGUI : public RecordingGUI {
    public:
        // Copies the number during the call, since the pointer belongs to the caller, and notes -1
        // for a null pointer. The base class then records the command with a null argument.
        bool Execute(int iCommand, void* pArgument) override {
            if (iCommand == GUICommand::CAMERA_NOTICE)
                m_vNotices.push_back(pArgument ? *static_cast<int*>(pArgument) : -1);
            return RecordingGUI::Execute(iCommand, nullptr);
        }
        std::vector<int> m_vNotices;
    };
    LogFixture uLog("webcamclosed");
    uLog.Start();
    Bench b;
    // Declared after the Bench so that this recorder, and not the Bench's own, is the GUI in use
    // when the packets are dispatched.
    NoticeGUI oGUI;
    b.Dispatch(2106, kMe);
    b.Dispatch(2314, kMe);
    // The order follows the two packets: 2106 is the viewer's window and gives 3, 2314 the
    // presenter's and gives 2.
    EXPECT_EQ(oGUI.m_vNotices, (std::vector<int>{3, 2}));
    const std::string sLog = uLog.LogText();
    EXPECT_NE(sLog.find("VIEWER_SET_WEBCAM_CLOSE : m_hTotalLength = "), std::string::npos);
    EXPECT_NE(sLog.find("PRESENTER_SET_WEBCAM_CLOSE : m_hTotalLength = "), std::string::npos);
}

}  // namespace

namespace {

// Uses the client's own packet writer, so the lengths inside the packet are right. The bytes are
// copied by range, which keeps embedded zeros.
std::string VideoBytes(int iCommand, const char* sExtra) {
    std::vector<uint8_t> v = VideoClientController::WriteVideoPacket(kHost, iCommand, 0, sExtra, nullptr, 0);
    return std::string(v.begin(), v.end());
}

// Command 244 carries a whole video packet as its data. The first one starts the video client even
// if its data is then dropped, and only data whose size agrees with the lengths inside it is
// handed on.
TEST(RemoteSupportCommandsTest, TunnelledVideoStartsTheVideoClientAndReachesIt) {
    struct Row {
        const char* sName;
        std::string sData;
        bool bHandedOn;  // else dropped at the dispatcher with a log line
    };
    const std::string sGood = VideoBytes(VideoClientController::PRESENTER_CHANGE_FORMAT_VVIEWER, "CameraDisplayFormat=5");
    const Row aRows[] = {
        {"lengths that agree", sGood, true},
        {"one byte more than the 'V' lengths", sGood + "x", false},
        {"one byte less than the 'V' lengths", sGood.substr(0, sGood.size() - 1), false},
        {"not a video packet", "short", false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        LogFixture uLog("tunnelled-video");
        ASSERT_TRUE(uLog.Start());
        // Must differ from the 5 that the good packet carries, or the wait below would end before
        // anything had been applied.
        ClientBase::m_iCameraDisplayFormat = 0;
        ClientBase::m_bEnableVideo = true;
        {
            Bench b;
            // The video client reads the meeting's list where the front end installs it.
            g_oProtectedGlobal = ProtectedGlobal::GetInstance();
            // The participant list has to be reachable through g_oProtectedGlobal before this
            // call, because the video client started here reads it from its own thread.
            b.Dispatch(244, kHost, "", r.sData);
            EXPECT_TRUE(PollingAndCameraCommands::HasVideoClient()) << "the first 244 starts the video client";
            if (r.bHandedOn) {
                // The video client's own thread judges its sender by the meeting's list (the
                // bench's, kept until then) and applies it.
                auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                // The format is applied on another thread, so the test polls for it. The 30
                // seconds only limit a failing run; a good one ends as soon as the value appears.
                // The Bench stays alive meanwhile because the sender is judged by its list.
                while (ClientBase::m_iCameraDisplayFormat != 5 && std::chrono::steady_clock::now() < uEnd)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_EQ(ClientBase::m_iCameraDisplayFormat.load(), 5);
            }
        }
        g_oProtectedGlobal = nullptr;
        bool bDropped = uLog.LogText().find("tunnelled video from m_hFromUserId = 7 dropped") != std::string::npos;
        // The log line is checked both ways: it must appear for dropped data and must be absent
        // when the packet was handed on.
        EXPECT_EQ(bDropped, !r.bHandedOn);
        // The video client outlives the Bench, so it is stopped after each row. Otherwise the next
        // row would find it already running and could not show that its own packet started it.
        PollingAndCameraCommands::StopVideoClient();
        EXPECT_FALSE(PollingAndCameraCommands::HasVideoClient());
    }
    ClientBase::m_bEnableVideo = false;
    Bench b;
    // Sends the good packet again, so that the disabled video setting is the only thing that can
    // keep the client from starting.
    b.Dispatch(244, kHost, "", sGood);
    EXPECT_FALSE(PollingAndCameraCommands::HasVideoClient()) << "no camera video: no video client";
}

}  // namespace

namespace {

// Screen-sharing processors that record the remote-support calls they get.
class RecordingProcessor : public SharingProcessor {
public:
    // Static, because the processors are made through the factory and owned elsewhere; the list
    // can still be read after they are gone. It has no lock, so it is read only after the
    // controller's thread has been joined.
    static inline std::vector<std::string> s_vCalls;
    explicit RecordingProcessor(Kind e) : m_sKind(e == PRESENTER ? "presenter:" : "viewer:") {}
    bool Start() override { return true; }
    void Stop() override {}
    // Reports itself as operating from the start, so the controller finds a running processor to
    // notify without any real screen sharing.
    bool IsOperating() const override { return true; }
    void StartToOperate(bool, int) override {}
    void ShowViewer(bool) override {}
    void PushMeetingPacket(OwnedMeetingPacket, int) override {}
    void SetPresenterInfo(const CallRecord& u) override { s_vCalls.push_back(m_sKind + "info " + u.m_sMachineName); }
    void RefreshCaptionButtons() override { s_vCalls.push_back(m_sKind + "caption"); }
    void RestoreDesktopBackground() override { s_vCalls.push_back(m_sKind + "background"); }
    // Has the signature the factory pointer expects and hands ownership of the new processor to
    // the caller.
    static std::unique_ptr<SharingProcessor> Make(Kind e) { return std::make_unique<RecordingProcessor>(e); }

private:
    std::string m_sKind;
};

// Runs the controller's own thread, unlike the tests above, to check that commands 139 and 75 also
// reach the running viewer processor.
TEST(RemoteSupportCommandsTest, RunningSharingProcessorsHearOfTheChange) {
    // Must be set before the controller's thread starts, so that the recording processors are
    // created in place of real ones.
    SharingProcessor::m_pFactory = &RecordingProcessor::Make;
    ConfigurationFixture uConfiguration("sharing-processors");
    ASSERT_TRUE(uConfiguration.Ok());
    TCPPacketQueue oQueue;
    OutboundCapture uCapture;
    RecordingGUI oGUI;
    {
        // The inner block ends the controller's life before the calls are compared and the factory
        // is reset.
        ClientController oController(&oQueue);
        ASSERT_TRUE(oController.StartThreadAndWait());
        ClientBase::m_iUserId = kMe;
        ClientBase::m_iMeetingType = 2;
        // Appointed elsewhere while viewing; then the presenter describes its machine.
        ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_VIEWER;
        // Appoints user 8, so this client, until now host and viewer, gives up the host role and
        // its viewer processor is told to refresh its caption.
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(139, 0, kMe, Extra("NewHostUserId=8")))));
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(75, kHost, kMe, Extra("MachineName=box")))));
        // The exit is requested only after both packets are queued, and the join makes sure the
        // thread has finished before its recorded calls are read.
        oController.RequestExit();
        oController.Join();
    }
    // Checks order and completeness together: the caption refresh from 139 comes first, then the
    // machine name from 75, and no presenter processor is called.
    EXPECT_EQ(RecordingProcessor::s_vCalls, (std::vector<std::string>{"viewer:caption", "viewer:info box"}));
    SharingProcessor::m_pFactory = nullptr;
}

}  // namespace
