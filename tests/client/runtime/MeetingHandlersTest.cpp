/*
 * Feeds meeting packets to the client controller and checks what follows: commands to the GUI
 * layer, packets sent, items queued, client state and log text. In the fixture, Dispatch() handles
 * a packet on the test's own thread, so results can be read once it returns; HandlerGUI and
 * OutboundCapture hold what was shown and sent. Some tests start earlier, at the parser or at
 * HandleItem(), and the controller-assignment test runs the real thread and waits for it. Much of
 * the state is static in ClientBase and ClientState, so table rows set again what an earlier row
 * may have changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "client/handlers/ChatAnnotationHandlers.h"
#include "client/runtime/ClientController.h"
#include "client/runtime/TCPPacketParser.h"
#include "client/ClientHarness.h"
#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/handlers/GUIMeetingCommandHandlers.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MediaClientHook.h"
#include "common/W2Codec.h"
#include "gui/TCPPacket.h"
#include "client/handlers/MeetingLifecycleHandlers.h"
#include "client/SharingMediaHooks.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/GUICommands.h"
#include "platform/PlatformPaths.h"
#include "support/ServiceCacheInfo.h"
#include "support/MyConfigure.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Scrambler.h"
#include "support/SecretMask.h"
#include "support/Translator.h"

// Each test case runs in a process of its own (CTest): the client-wide state one case leaves
// behind never reaches another.

namespace {

// One recorded DisplayChatMessage() call. The texts are copies, because the buffers of the call
// are freed before it returns.
struct Chat {
    std::string sHeader;
    int iFrom;
    int iTarget;
    std::string sMessage;
};

// Records what the handlers ask of the GUI layer, including chat and the texts of 37 and 57.
class HandlerGUI : public RecordingGUI {
public:
    // Takes its own copies of the arguments it knows, then passes the call on so that it also
    // lands in RecordingGUI's list. The arguments are untyped, so the command number decides how
    // each pointer is read.
    bool Execute(int iCommand, void* pArgument) override {
        // Runs before anything is recorded and while the handler is still inside its call, so a
        // test can change client state in the middle of a packet.
        if (m_fOnExecute)
            m_fOnExecute(iCommand);
        if (iCommand == GUICommand::NOTICE_57) {
            // This command hands over its buffer: the text is copied first and the buffer freed
            // with delete[] here, so a handler must pass one made with new[].
            m_vAddresses.push_back(static_cast<char*>(pArgument));
            delete[] static_cast<char*>(pArgument);
        } else if (iCommand == GUICommand::SET_AUDIO_MODE && pArgument) {
            m_vAudioModeTexts.push_back(static_cast<const char*>(pArgument));
        } else if ((iCommand == GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED || iCommand == GUICommand::ATTENDEE_CAN_RECORD_CHANGED ||
                    iCommand == GUICommand::REMOVE_ATTENDEE_CLIENT_CHANGED) && pArgument) {
            m_vFlags.push_back({iCommand, *static_cast<bool*>(pArgument)});
        }
        // The buffer of NOTICE_57 is gone by now, so the base gets null in its place and cannot
        // read freed memory.
        return RecordingGUI::Execute(iCommand, iCommand == GUICommand::NOTICE_57 ? nullptr : pArgument);
    }
    // For 5161 the number is moved into the value and the data pointer becomes null; passed on
    // unchanged, the number would look like the address of a text.
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        // 5161 carries a number in the data slot.
        RecordingGUI::PostGUIMessage(iMessageId, iMessageId == 5161 ? intptr_t(pData) : iValue,
                                     iMessageId == 5161 ? nullptr : pData);
    }
    // Takes over both buffers: they are copied into the record and then freed with delete[]. The
    // sender argument holds the whole header, such as "Bea to everyone".
    bool DisplayChatMessage(char* sSender, int iUserId, int iValue, char* sMessage, int) override {
        m_vChats.push_back({sSender, iUserId, iValue, sMessage});
        delete[] sSender;
        delete[] sMessage;
        return true;
    }
    // Counts over the whole record, not since the last packet; a test interested in one packet
    // subtracts the count it took before.
    int Count(int iCommand) {
        int n = 0;
        for (const Call& c : Executed())
            n += c.iCommand == iCommand;
        return n;
    }
    // Posted messages are kept in the same Call type, with the message id in iCommand.
    int PostedCount(int iMessageId) {
        int n = 0;
        for (const Call& c : Posted())
            n += c.iCommand == iMessageId;
        return n;
    }
    // Lists the alert texts oldest first, so back() is the alert of the latest packet.
    std::vector<std::string> Alerts() {
        std::vector<std::string> v;
        for (const Call& c : Executed())
            if (c.iCommand == GUICommand::SHOW_ALERT)
                v.push_back(c.sText);
        return v;
    }
    // What the front end does on its own thread while a command is with it, as it pleases.
    std::function<void(int)> m_fOnExecute;
    std::vector<std::string> m_vAddresses;
    std::vector<std::string> m_vAudioModeTexts;
    std::vector<std::pair<int, bool>> m_vFlags;
    std::vector<Chat> m_vChats;
};

// Dictionary texts that name their key, with placeholders where the product has them.
class Dictionary {
public:
    Dictionary() {
        // Each text is its own key in angle brackets, so an expected "<HdrKey>" proves both that
        // the text was looked up and which key was used.
        for (const char* sKey :
             {"Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByWrongPasswordHeader",
              "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByWrongPasswordContent",
              "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByMeetingNotExistHeader",
              "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByMeetingNotExistContent",
              "Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd",
              "Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline",
              "VORIZ.PHostControlDialog::OnClickedChatUserlist.Staff", "web.*.attendee", "HdrKey", "BodyKey"})
            m_uTranslator.m_oEnglishDictionary[sKey].m_sText = std::string("<") + sKey + ">";
        // A translated format may hold more placeholders, and others, than the code fills.
        m_uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.To"].m_sText =
            "%s to %s %s %d %n%%";
        // The format for everyone has one placeholder, for the sender: with Bea it gives "Bea to
        // everyone".
        m_uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.ToAll"].m_sText =
            "%s to everyone";
        // The global only points at the member, so the translator is in use for as long as this
        // object lives.
        g_oTranslator = &m_uTranslator;
    }
    // The pointer is cleared before the member it points at is destroyed.
    ~Dictionary() { g_oTranslator = nullptr; }

private:
    Translator m_uTranslator;
};

// Sets up a client that is user 1, Hanna, host and presenter of the meeting, with a participant
// list holding just that user. Tests that need another role change ClientBase afterwards, which
// leaves the listed record as it was.
class MeetingHandlersTest : public ::testing::Test {
protected:
    // The controller keeps working on m_oQueue, which is declared before it: members are built in
    // that order and destroyed in reverse, so the queue outlives the controller.
    MeetingHandlersTest() : m_uLog("meetinghandlers"), m_uConfig("meetinghandlers"), m_oController(&m_oQueue) {
        m_uLog.Start();
        ProtectedGlobal::Initialize();
        // Handlers that queue work reach the queue through this static pointer; with it set to the
        // fixture's queue, a test can take out what they queued.
        ClientState::m_oInboundQueue = &m_oQueue;
        ClientState::m_bClientExiting = false;
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
        ClientBase::m_sUserName.Set("Hanna");
        ClientBase::m_sUserUid.Set("uid-host");
        // The list's own record repeats the id, type, name and uid set in ClientBase, so that
        // lookups by either way agree at the start.
        Participant uMe;
        uMe.m_bIsMe = true;
        uMe.m_iUserId = 1;
        uMe.m_iUserType = ClientBase::m_iUserType;
        uMe.SetUserName("Hanna");
        uMe.SetUserUid("uid-host");
        ProtectedGlobal::GetInstance()->SetParticipantList({uMe});
    }
    // No thread empties the queue in these tests, so what the handlers left there is taken out and
    // deleted here. The static pointer is cleared before the queue goes.
    ~MeetingHandlersTest() override {
        for (TCPPacket* p : TakeItems(m_oQueue))
            delete p;
        ClientState::m_oInboundQueue = nullptr;
    }
    // Hands a new packet straight to the controller and returns when its handler is done. hFrom 0
    // stands for the router and hTo 0 for no single receiver; sExtra is passed as it is, so
    // callers add the closing NUL with Extra().
    void Dispatch(int iCommand, uint16_t hFrom, uint16_t hTo, const std::string& sExtra, const std::string& sData = "") {
        m_oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, hFrom, hTo, sExtra, sData));
    }
    void AddParticipant(int iUserId, const char* sName, const char* sUid, int iType) {
        Participant p;
        p.m_iUserId = iUserId;
        p.m_iUserType = iType;
        p.SetUserName(sName);
        p.SetUserUid(sUid);
        ProtectedGlobal::GetInstance()->AddParticipant(p);
    }
    // Picks the captured packets of one command in the order they were sent. Nothing is removed
    // from the capture, so it can be called twice for the same command, and a row that wants only
    // its own packets must call OutboundCapture::Clear() first.
    std::vector<W2Packet> Sent(uint16_t hCommand) {
        std::vector<W2Packet> v;
        for (const W2Packet& p : OutboundCapture::Taken())
            if (p.hCommand == hCommand)
                v.push_back(p);
        return v;
    }
    // Drops the last byte, the NUL that ends an extra text. The check for an empty text is needed
    // because size() - 1 would wrap round to a huge number.
    static std::string Text(const W2Packet& p) {
        return p.sExtra.empty() ? std::string() : p.sExtra.substr(0, p.sExtra.size() - 1);
    }
    // Splits an extra text at carriage returns and each line at its first '='.
    // "UserId=7\rUserName=Ada" gives two entries; a value may hold further '=' signs, a line
    // without one is skipped, and a repeated key keeps its last value.
    static std::map<std::string, std::string> Keys(const std::string& sText) {
        std::map<std::string, std::string> m;
        size_t i = 0;
        // i may equal the size when the text is empty or ends in a carriage return: substr() then
        // gives an empty line, find() gives npos, and the loop ends at the break.
        while (i <= sText.size()) {
            size_t j = sText.find('\r', i);
            std::string sLine = sText.substr(i, j == std::string::npos ? std::string::npos : j - i);
            size_t e = sLine.find('=');
            if (e != std::string::npos)
                m[sLine.substr(0, e)] = sLine.substr(e + 1);
            if (j == std::string::npos)
                break;
            i = j + 1;
        }
        return m;
    }

    // The order of these members matters: the log and the configuration are there before anything
    // else is built, and the controller, declared last, is destroyed first while the GUI, the
    // capture and the queue still exist.
    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    Dictionary m_uDictionary;
    OutboundCapture m_uCapture;
    HandlerGUI m_uGUI;
    TCPPacketQueue m_oQueue;
    ClientController m_oController;
};

TEST_F(MeetingHandlersTest, AJoinRefusalShowsTheDialogOfItsReasonOnly) {
    struct Row {
        const char* sExtra;
        const char* sExpectedHeader;  // null: no dialog
    };
    const Row aRows[] = {
        {"Reason=1003", "FailJoinMeetingByWrongPasswordHeader"},
        {"Reason=1004", "FailJoinMeetingByMeetingNotExistHeader"},
        {"Reason=1005", nullptr},
        {"", nullptr},
    };
    for (const Row& r : aRows) {
        // Alerts add up over the rows, so each row compares with the number before its packet.
        const size_t iBefore = m_uGUI.Alerts().size();
        // The last row sends no extra text at all, not even a NUL, which is a different input from
        // a text without a Reason.
        Dispatch(29, 0, 1, r.sExtra[0] ? Extra(r.sExtra) : "");
        std::vector<std::string> v = m_uGUI.Alerts();
        if (!r.sExpectedHeader) {
            EXPECT_EQ(v.size(), iBefore) << r.sExtra;
            continue;
        }
        ASSERT_EQ(v.size(), iBefore + 1) << r.sExtra;
        // The dialog text is built from translated parts, so the header must appear as the
        // dictionary's "<key>" between the HEADER tags, directly followed by the CONTENT tag.
        EXPECT_NE(v.back().find(std::string("<HEADER><Client.ClientController::ProcessInboundMeetingPacket.") +
                                r.sExpectedHeader + "></HEADER><CONTENT>"),
                  std::string::npos)
            << v.back();
        // The content keys end in "Content" and the dictionary adds '>', so this shows that the
        // content was translated too, without naming the key.
        EXPECT_NE(v.back().find("Content></CONTENT>"), std::string::npos) << v.back();
    }
}

TEST_F(MeetingHandlersTest, TheCallNumberTravelsWithFourLineFeedsAndComesBackWithCRLF) {
    struct Row {
        const char* sStored;
        const char* sOnTheWire;
    };
    // A carriage return separates the keys of an extra text, so it cannot travel inside a value.
    // In the first row the four characters "\r\n\r\n" leave as four line feeds and must come back
    // as the same four characters.
    const Row aRows[] = {
        {"+1 555 0100\r\n\r\nPIN 42#", "+1 555 0100\n\n\n\nPIN 42#"},
        {"one\r\n\r\ntwo\r\n\r\nthree", "one\n\n\n\ntwo\n\n\n\nthree"},
        {"single line", "single line"},
        {"", ""},
    };
    for (const Row& r : aRows) {
        // The second half of each row turns this client into user 7, so the host's number, id and
        // type are set again here.
        ClientBase::m_sCallNumber.Set(r.sStored);
        OutboundCapture::Clear();
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
        // The host answers a join request (30) with an admission (4), and that packet carries the
        // call number to the newcomer.
        Dispatch(30, 0, 1, Extra("UserId=7\rUserUid=uid-a\rUserName=Ada"));
        std::vector<W2Packet> v = Sent(4);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(Keys(Text(v[0]))["CallNumber"], r.sOnTheWire);

        // The newcomer turns it back.
        ClientBase::m_sCallNumber.Set("");
        // From here the same process plays the other side: it is now the newcomer whom the
        // admission names.
        ClientBase::m_iUserId = 7;
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        // The captured text goes in as it was sent, with its NUL, so Extra() must not add another.
        Dispatch(4, 1, 0, v[0].sExtra);
        EXPECT_EQ(ClientBase::m_sCallNumber.Get(), r.sStored);
    }
}

TEST_F(MeetingHandlersTest, TheNewcomerSettlesItsAudioModeFromTheAdmission) {
    struct Row {
        const char* sName;
        const char* sUseTelephone;  // configuration: the user chose (null: not chosen)
        bool bIntegrated;
        const char* sCallNumber;
        int iReceived;
        bool bAllPushToTalk;
        int iOwnMode;
        int iExpectedMode;
        const char* sExpected204;  // null: none sent
        bool bExpected195;
    };
    // In the second row the user chose the telephone, integrated audio is on and a number exists,
    // so mode 3 stays although the host sent 0, and a 204 says so. Without a number the host's 0
    // wins. Push to talk for all turns a received 0 into 2 and reports it with a 195, but a
    // received 3 stays 3.
    const Row aRows[] = {
        {"takes the host's mode", nullptr, false, "", 0, false, 3, 0, nullptr, false},
        {"chosen telephone kept with integrated audio", "Y", true, "555", 0, false, 3, 3, "UseTelephone=Y", false},
        {"chosen but no call number", "Y", true, "", 0, false, 3, 0, nullptr, false},
        {"push to talk for all", nullptr, false, "", 0, true, 3, 2, nullptr, true},
        {"push to talk leaves telephone", nullptr, false, "", 3, true, 0, 3, nullptr, false},
    };
    for (const Row& r : aRows) {
        OutboundCapture::Clear();
        // Settings outlast a row, so "not chosen" is written as an empty value to remove the "Y"
        // of the row before.
        ClientSettings::Write("USE_TELEPHONE", r.sUseTelephone ? r.sUseTelephone : "");
        ClientBase::m_iUserId = 7;
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_iClientType = 0;
        // The mode before the admission differs from the expected one except where the row is
        // about keeping it or the received mode already tells them apart.
        ClientBase::m_iAudioMode = r.iOwnMode;
        ClientBase::m_bHostHasAllUsePushToTalk = false;
        std::string sText = std::string("UserId=7\rUserUid=uid-a\rUserName=Ada\rAudioMode=") + std::to_string(r.iReceived) +
                            "\rUseIntegratedAudio=" + (r.bIntegrated ? "Y" : "N") + "\rCallNumber=" + r.sCallNumber +
                            "\rHostHasAllUsePushToTalk=" + (r.bAllPushToTalk ? "Y" : "N");
        Dispatch(4, 1, 0, Extra(sText));
        EXPECT_EQ(ClientBase::m_iAudioMode.load(), r.iExpectedMode) << r.sName;
        std::vector<W2Packet> v204 = Sent(204);
        if (r.sExpected204) {
            ASSERT_EQ(v204.size(), 1u) << r.sName;
            EXPECT_EQ(Text(v204[0]), r.sExpected204) << r.sName;
        } else {
            EXPECT_TRUE(v204.empty()) << r.sName;
        }
        std::vector<W2Packet> v195 = Sent(195);
        EXPECT_EQ(v195.size(), r.bExpected195 ? 1u : 0u) << r.sName;
        if (r.bExpected195 && !v195.empty()) {
            // The report names the mode that was settled on and this user's own id.
            EXPECT_EQ(Text(v195[0]), "AudioMode=2\rToUserId=7") << r.sName;
        }
        EXPECT_EQ(Sent(206).size(), 1u) << r.sName << ": the telephone list is asked for";
    }
}

TEST_F(MeetingHandlersTest, AJoinRequestWithoutItsUserIdIsDroppedNotAdmittedAsEverybody) {
    struct Row {
        const char* sExtra;
        bool bAdmitted;
    };
    // 70000 does not fit the 16-bit ids of the packet header, where it would be cut to 4464. The
    // uid of the fourth row has 64 characters, one more than a uid may have. A missing name alone
    // is not what refuses a row: the first two have one.
    const Row aRows[] = {
        {"UserUid=uid-a\rUserName=Ada", false},
        {"UserId=0\rUserUid=uid-a\rUserName=Ada", false},
        {"UserId=70000\rUserUid=uid-a", false},
        {"UserId=8\rUserUid=0123456789012345678901234567890123456789012345678901234567890123", false},
        {"UserId=8\rUserUid=uid-b\rUserName=Bo", true},
    };
    for (const Row& r : aRows) {
        OutboundCapture::Clear();
        Dispatch(30, 0, 1, Extra(r.sExtra));
        std::vector<W2Packet> v = Sent(4);
        EXPECT_EQ(v.size(), r.bAdmitted ? 1u : 0u) << r.sExtra;
        if (!v.empty()) {
            // The admission is sent with receiver 0, so the newcomer is recognised by the UserId
            // in the text. That is why a request without a usable id must not get this far.
            EXPECT_EQ(v[0].hTo, 0);
            EXPECT_EQ(Keys(Text(v[0]))["UserId"], "8");
        }
    }
    EXPECT_EQ(m_uLog.LogText().find("UserName=Ada"), std::string::npos) << "extra texts are never logged";
}

TEST_F(MeetingHandlersTest, AssignPresenterAndControllerFollowTheirRoleRules) {
    struct Row {
        const char* sName;
        int iOwnType;
        const char* sExtra;
        int iExpectedCommand;  // 0: nothing sent
    };
    // One character more than the 63 that are accepted.
    const std::string sLongUid(64, 'u');
    // A presenter naming itself has nothing to hand over, so nothing is sent, while a host that is
    // not presenting may name itself to take the role. An attendee who neither hosts nor presents
    // cannot assign anyone.
    const Row aRows[] = {
        {"presenter naming itself", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, "UserId=1\rUserUid=uid-host", 0},
        {"presenter naming another", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, "UserId=9\rUserUid=uid-x", 9},
        {"host not presenting naming itself", USER_TYPE_HOST | USER_TYPE_VIEWER, "UserId=1\rUserUid=uid-host", 9},
        {"attendee", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "UserId=9\rUserUid=uid-x", 0},
        {"host without a user id", USER_TYPE_HOST, "UserUid=uid-x", 0},
    };
    for (const Row& r : aRows) {
        OutboundCapture::Clear();
        ClientBase::m_iUserType = r.iOwnType;
        Dispatch(54, 0, 0, Extra(r.sExtra));
        // Looks at every command sent, not just 9, so a refused request is also shown to send
        // nothing else.
        std::vector<uint16_t> v = OutboundCapture::Commands();
        if (r.iExpectedCommand) {
            ASSERT_EQ(v.size(), 1u) << r.sName;
            EXPECT_EQ(v[0], r.iExpectedCommand) << r.sName;
        } else {
            EXPECT_TRUE(v.empty()) << r.sName;
        }
    }
    OutboundCapture::Clear();
    ClientBase::m_iUserType = USER_TYPE_HOST;
    // The sender is a host and the id is valid, so the length of the uid is the only reason left
    // for a refusal.
    Dispatch(54, 0, 0, Extra("UserId=9\rUserUid=" + sLongUid));
    EXPECT_TRUE(OutboundCapture::Commands().empty()) << "a uid past 63 characters is refused";
    // Without a running presenter, 55 does nothing.
    Dispatch(55, 0, 0, Extra("UserId=0\rUserUid=\rEnable=true"));
    EXPECT_TRUE(OutboundCapture::Commands().empty());
}

TEST_F(MeetingHandlersTest, HostOptionsApplyOnAttendeesAndOnlyTheListOptionOnTheHost) {
    struct Row {
        const char* sName;
        int iOwnType;
        int iCommand;
        const char* sExtra;
        std::vector<std::pair<int, bool>> vExpectedFlags;
    };
    // The numbers in the expected pairs are the GUI commands: 15 for the attendee list, 19 for
    // recording, 20 for removing the client. Only "Y" counts as true, so "yes" gives false, while
    // a missing AttendeeCanRecord gives no command. Command 97 carries all three options, and an
    // attendee gets them in the order 15, 19, 20.
    const Row aRows[] = {
        {"95 on the host", USER_TYPE_HOST, 95, "AttendeeCanRecord=Y", {}},
        {"96 on the host", USER_TYPE_HOST, 96, "RemoveAttendeeClient=Y", {}},
        {"95 on an attendee", USER_TYPE_ATTENDEE, 95, "AttendeeCanRecord=Y", {{19, true}}},
        {"96 on an attendee", USER_TYPE_ATTENDEE, 96, "RemoveAttendeeClient=N", {{20, false}}},
        {"95 without its key", USER_TYPE_ATTENDEE, 95, "Other=Y", {}},
        {"86 yes", USER_TYPE_ATTENDEE, 86, "DisplayAttendeeList=Y", {{15, true}}},
        {"86 other", USER_TYPE_ATTENDEE, 86, "DisplayAttendeeList=yes", {{15, false}}},
        {"97 on the host", USER_TYPE_HOST, 97, "DisplayAttendeeList=N\rAttendeeCanRecord=Y\rRemoveAttendeeClient=Y", {{15, false}}},
        {"97 on an attendee", USER_TYPE_ATTENDEE, 97, "DisplayAttendeeList=Y\rAttendeeCanRecord=N\rRemoveAttendeeClient=Y",
         {{15, true}, {19, false}, {20, true}}},
    };
    for (const Row& r : aRows) {
        // The flags are compared as a whole list, so those of the row before have to go.
        m_uGUI.m_vFlags.clear();
        ClientBase::m_iUserType = r.iOwnType;
        Dispatch(r.iCommand, 1, 0, Extra(r.sExtra));
        EXPECT_EQ(m_uGUI.m_vFlags, r.vExpectedFlags) << r.sName;
    }
}

TEST_F(MeetingHandlersTest, APushedAddressKeepsWebSchemesGainsOneWhenMissingAndRefusesOthers) {
    struct Row {
        const char* sPushed;
        const char* sOpened;  // "" : refused
    };
    const Row aRows[] = {
        {"www.example.com/page", "http://www.example.com/page"},
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"example.com:8080/x", "http://example.com:8080/x"},
        {"httpbin.org", "http://httpbin.org"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"ftp://example.com/", ""},
        {"ms-settings:", ""},
    };
    for (const Row& r : aRows) {
        m_uGUI.m_vAddresses.clear();
        Dispatch(227, 1, 0, Extra(r.sPushed));
        // An empty expectation means that the front end must not be asked to open anything.
        if (*r.sOpened) {
            ASSERT_EQ(m_uGUI.m_vAddresses.size(), 1u) << r.sPushed;
            EXPECT_EQ(m_uGUI.m_vAddresses[0], r.sOpened);
        } else {
            EXPECT_TRUE(m_uGUI.m_vAddresses.empty()) << r.sPushed;
        }
    }
}

TEST_F(MeetingHandlersTest, ChatReachesTheFrontEndDecipheredWithItsHeaderAndTarget) {
    // The chat key comes from the session key, so this must run before a message is enciphered
    // below; the handler deciphers with the same key.
    HandlerSupport::DeriveSessionKeys("session-key-1");
    AddParticipant(5, "Bea", "uid-b", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
    // Enciphers a message the way a peer would and adds the NUL that ends the packet's data.
    auto Scrambled = [](const std::string& s) {
        // The text is enciphered in place and grows, so the buffer is larger than the message:
        // four characters for each started group of three, and one for the NUL. "hello all" has 9
        // characters and gets 4 * 3 + 1 = 13.
        std::vector<char> v(4 * ((s.size() + 2) / 3) + 1, '\0');
        std::memcpy(v.data(), s.data(), s.size());
        Scrambler::EncryptString(v.data(), HandlerSupport::ChatKey().c_str(), false);
        return std::string(v.data()) + std::string(1, '\0');
    };
    struct Row {
        int iCommand;
        uint16_t hFrom;
        uint16_t hTo;
        const char* sMessage;
        const char* sHeader;
        int iTarget;
    };
    // The format "%s to %s %s %d %n%%" is filled with sender, receiver and an empty text; the
    // placeholders left over stay as plain characters, which gives "Bea to Hanna  %d %n%". Staff
    // chat is shown with target -1. An unknown sender such as 99 gets the general attendee text as
    // its whole header.
    const Row aRows[] = {
        {16, 5, 0, "hello all", "Bea to everyone", 0},
        {15, 5, 1, "just you", "Bea to Hanna  %d %n%", 1},
        {230, 5, 0, "staff only", "Bea to <VORIZ.PHostControlDialog::OnClickedChatUserlist.Staff>  %d %n%", -1},
        {345, 5, 1, "repeated", "Bea to everyone", 1},
        {16, 99, 0, "from nobody known", "<web.*.attendee>", 0},
    };
    for (const Row& r : aRows) {
        m_uGUI.m_vChats.clear();
        Dispatch(r.iCommand, r.hFrom, r.hTo, "", Scrambled(r.sMessage));
        ASSERT_EQ(m_uGUI.m_vChats.size(), 1u) << r.sMessage;
        const Chat& c = m_uGUI.m_vChats[0];
        EXPECT_EQ(c.sMessage, r.sMessage);
        EXPECT_EQ(c.sHeader, r.sHeader);
        EXPECT_EQ(c.iFrom, r.hFrom);
        EXPECT_EQ(c.iTarget, r.iTarget);
    }
    // A lambda that becomes a plain function pointer cannot capture, so the list it fills has to
    // be static.
    static std::vector<std::string> s_vSaved;
    ChatAnnotationHandlers::m_pSaveChatMessage = [](const char* sHeader, const char* sMessage) {
        s_vSaved.push_back(std::string(sHeader) + "|" + sMessage);
    };
    Dispatch(16, 5, 0, "", Scrambled("kept"));
    // The hook is removed before the next packet, which therefore cannot add to the history.
    ChatAnnotationHandlers::m_pSaveChatMessage = nullptr;
    EXPECT_EQ(s_vSaved, (std::vector<std::string>{"Bea to everyone|kept"})) << "the history keeps header and text";
    m_uGUI.m_vChats.clear();
    Dispatch(16, 5, 0, "", "");
    EXPECT_TRUE(m_uGUI.m_vChats.empty()) << "a chat packet without data is discarded";
    // Five rows and the "kept" message make six; the packet without data is not counted.
    EXPECT_EQ(ClientBase::m_iReceivedChatCount.load(), 6);
    const std::string sLog = m_uLog.LogText();
    EXPECT_EQ(sLog.find("hello all"), std::string::npos) << "messages are never logged";
    EXPECT_EQ(sLog.find(HandlerSupport::ChatKey()), std::string::npos) << "the chat key is never logged";
}

TEST_F(MeetingHandlersTest, AnnotationRightsFollowTheColourRuleOnce) {
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    struct Row {
        int iJoinSequenceId;
        int iReserved;
        int iExpectedColour;
    };
    // A newcomer's colour follows its join sequence but avoids the reserved one: sequence 3 with 3
    // reserved gets 4, and 0 with 0 reserved gets 1. Sequence 2 is not touched by a reserved 20
    // and keeps 2. Sequence 11 with 3 reserved comes out as 0.
    const Row aRows[] = {{3, 3, 4}, {11, 3, 0}, {0, 0, 1}, {2, 20, 2}};
    for (const Row& r : aRows) {
        // The colour is assigned once per client, so the flag is cleared to let every row assign
        // again.
        ClientBase::m_bAnnotationColorAssigned = false;
        ClientBase::m_iJoinSequenceId = r.iJoinSequenceId;
        Dispatch(303, 1, 0, Extra("ReservedAnnotationColor=" + std::to_string(r.iReserved)));
        EXPECT_EQ(ClientBase::m_iAnnotationColorSetBySystem.load(), r.iExpectedColour) << r.iJoinSequenceId;
        EXPECT_TRUE(ClientBase::m_bAnnotationAllowed.load());
    }
    // The flag is left set this time: the last row's colour 2 must survive a second allow command
    // that names another reserved colour.
    Dispatch(303, 1, 0, Extra("ReservedAnnotationColor=5"));
    EXPECT_EQ(ClientBase::m_iAnnotationColorSetBySystem.load(), 2) << "only the first allow command assigns";
    Dispatch(311, 1, 0, "");
    EXPECT_FALSE(ClientBase::m_bAnnotationAllowed.load()) << "311 on a non-panelist disables";
    // The same command 311 now finds a panelist and gives the right to annotate instead of taking
    // it away.
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_PANELIST;
    Dispatch(311, 1, 0, "");
    EXPECT_TRUE(ClientBase::m_bAnnotationAllowed.load());
    Dispatch(304, 1, 0, "");
    EXPECT_FALSE(ClientBase::m_bAnnotationAllowed.load());
}

TEST_F(MeetingHandlersTest, TheHostsEndExitsAttendeesOnceAndNeverTheHost) {
    Dispatch(3, 1, 0, "");
    EXPECT_TRUE(m_uGUI.Exits().empty()) << "the host";
    // Only the client's own type changes. Sender 1 is still listed as host in the participant
    // list, so the packet counts as the host's.
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    Dispatch(3, 1, 0, "");
    ASSERT_EQ(m_uGUI.Exits().size(), 1u);
    EXPECT_EQ(m_uGUI.Exits()[0], "<Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd>");
    // An exit that is already under way must hold back both the host's end (3) and the router's
    // notice that the host is offline (68).
    ClientState::m_bClientExiting = true;
    Dispatch(3, 1, 0, "");
    Dispatch(68, 0, 0, "");
    EXPECT_EQ(m_uGUI.Exits().size(), 1u) << "an exiting client is not asked again";
    // With the flag cleared, the same 68 does exit the client, so it was the flag that held it
    // back.
    ClientState::m_bClientExiting = false;
    Dispatch(68, 0, 0, "");
    ASSERT_EQ(m_uGUI.Exits().size(), 2u);
    EXPECT_EQ(m_uGUI.Exits()[1], "<Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline>");
}

TEST_F(MeetingHandlersTest, OnlyTheHostOrTheRouterEndsTheMeetingOrTurnsAnAttendeeAway) {
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    AddParticipant(5, "Sam", "uid-host-2", USER_TYPE_HOST | USER_TYPE_VIEWER);
    AddParticipant(7, "Ada", "uid-a", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
    AddParticipant(8, "Bo", "uid-b", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER);
    struct Row {
        const char* sWhat;
        uint16_t hFrom;
        bool bEnds;
    };
    // Sender 8 presents but does not host, which shows that the presenter's role gives no right to
    // end a meeting. Sender 0 is in no list and is accepted as the router.
    const Row aRows[] = {
        {"an attendee", 7, false},
        {"the presenter, not the host", 8, false},
        {"the host", 5, true},
        {"the router", 0, true},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        size_t iBefore = m_uGUI.Exits().size();
        Dispatch(3, r.hFrom, 0, "");
        EXPECT_EQ(m_uGUI.Exits().size(), iBefore + (r.bEnds ? 1 : 0)) << "the meeting's end";
        // A rejection addressed to this user ends it too; one about another user takes that
        // user off the list.
        iBefore = m_uGUI.Exits().size();
        // The receiver is this client's own id, so an accepted rejection shows up as one more
        // exit.
        Dispatch(5, r.hFrom, uint16_t(ClientBase::m_iUserId.load()), "");
        EXPECT_EQ(m_uGUI.Exits().size(), iBefore + (r.bEnds ? 1 : 0)) << "a rejection of this user";
        // User 9 is added for every row, because an accepted rejection takes it off the list.
        AddParticipant(9, "Cy", "uid-c", USER_TYPE_ATTENDEE);
        Dispatch(5, r.hFrom, 9, "");
        Participant p;
        // GetParticipant() returns whether the id is listed: user 9 stays after a sender without
        // the right and is gone after the host or the router.
        EXPECT_EQ(ProtectedGlobal::GetInstance()->GetParticipant(9, p), !r.bEnds) << "a rejection of another user";
        ProtectedGlobal::GetInstance()->RemoveParticipant(9);
    }
}

// A rejection reaches its handler from an id nobody lists only as the word the door held in
// the admission window: dispatched as it comes, the handler refuses it, about this user and
// about another alike.
TEST_F(MeetingHandlersTest, ARejectionFromAnIdNobodyListsTurnsNobodyAway) {
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    AddParticipant(5, "Sam", "uid-host-2", USER_TYPE_HOST | USER_TYPE_VIEWER);
    AddParticipant(9, "Cy", "uid-c", USER_TYPE_ATTENDEE);
    for (uint16_t hFrom : {uint16_t(2), uint16_t(77), uint16_t(3072), uint16_t(65535)}) {
        SCOPED_TRACE(hFrom);
        const size_t iBefore = m_uGUI.Exits().size();
        Dispatch(5, hFrom, uint16_t(ClientBase::m_iUserId.load()), "");
        EXPECT_EQ(m_uGUI.Exits().size(), iBefore) << "a rejection of this user";
        Dispatch(5, hFrom, 9, "");
        Participant p;
        EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetParticipant(9, p)) << "a rejection of another user";
        // The log names the sender, so this shows that the packet was dropped for who sent it and
        // did not merely go unnoticed.
        EXPECT_NE(m_uLog.LogText().find("HOST_REJECT_ATTENDEE from m_hFromUserId = " + std::to_string(hFrom) +
                                        ", who is not the listed host: dropped"),
                  std::string::npos);
    }
}

// The meeting's end is the listed host's or the router's, as the door's row says: dispatched
// as it comes from an id nobody lists (or an id above every participant's), the handler ends
// nothing; the listed host's still ends the meeting.
TEST_F(MeetingHandlersTest, TheMeetingsEndFromAnIdNobodyListsEndsNothing) {
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    AddParticipant(5, "Sam", "uid-host-2", USER_TYPE_HOST | USER_TYPE_VIEWER);
    for (uint16_t hFrom : {uint16_t(2), uint16_t(77), uint16_t(3072), uint16_t(65535)}) {
        SCOPED_TRACE(hFrom);
        const size_t iBefore = m_uGUI.Exits().size();
        Dispatch(3, hFrom, 0, "");
        EXPECT_EQ(m_uGUI.Exits().size(), iBefore) << "the meeting's end";
        EXPECT_NE(m_uLog.LogText().find("HOST_CLOSE_MEETING_ALL from m_hFromUserId = " + std::to_string(hFrom) +
                                        ", who is not the listed host: dropped"),
                  std::string::npos);
    }
    // The total is one although the loop sent four packets before, so none of those counted, and
    // the client was still able to end.
    Dispatch(3, 5, 0, "");
    EXPECT_EQ(m_uGUI.Exits().size(), 1u) << "the listed host ends it";
}

TEST_F(MeetingHandlersTest, APeersAlertIsWrittenWithItsClosingHeaderTag) {
    // The alert travels in the packet's data, not in its extra text. Both keys inside the tags
    // have to be replaced by their dictionary texts while the tags stay in place.
    Dispatch(91, 5, 1, "", std::string("<HEADER>HdrKey</HEADER><CONTENT>BodyKey</CONTENT>"));
    ASSERT_EQ(m_uGUI.Alerts().size(), 1u);
    EXPECT_EQ(m_uGUI.Alerts()[0], "<HEADER><HdrKey></HEADER><CONTENT><BodyKey></CONTENT>");
}

TEST_F(MeetingHandlersTest, TheParticipantListTakesLinesOfFifteenFields) {
    struct Row {
        const char* sName;
        std::string sList;
        size_t iExpectedCount;
        int iExpectedSecondId;
    };
    // The fields are separated by carriage returns and the line ends with a line feed. The fourth
    // field is the user id, the sixth the uid; fifteen in all.
    const std::string sHost = "Hanna\rx\rY\r1\r5\ruid-host\r0\r0\rN\r3\rN\rY\r100\r0\r1\n";
    // The second list's last line lacks one field. It still takes a place in the list, but its
    // values are not taken, so the record shows the id of a fresh Participant and not 7.
    const Row aRows[] = {
        {"two full lines", sHost + "Ada\rx\rY\r7\r10\ruid-a\r0\r0\rN\r3\rN\rY\r101\r1\r1\n", 2, 7},
        {"a line of 14 fields", sHost + "Ada\rx\rY\r7\r10\ruid-a\r0\r0\rN\r3\rN\rY\r101\r1\n", 2, Participant().m_iUserId},
    };
    for (const Row& r : aRows) {
        Dispatch(17, 0, 1, "", r.sList);
        std::vector<Participant> v;
        ProtectedGlobal::GetInstance()->GetParticipantList(nullptr, nullptr, v);
        ASSERT_EQ(v.size(), r.iExpectedCount) << r.sName;
        // The own record is marked by the client itself and comes first in the returned list.
        EXPECT_TRUE(v[0].m_bIsMe) << r.sName;
        EXPECT_EQ(v[1].m_iUserId, r.iExpectedSecondId) << r.sName;
        // Receiving the list also moves the connection to state 2, even when a line was short.
        EXPECT_EQ(ClientBase::m_hConnectionState.load(), 2);
    }
}

TEST_F(MeetingHandlersTest, StartAndJoinRequestsAreSentOnceAndOnlyWhenAllowed) {
    ClientState::m_sMeetingPassword.Set("s3cret-pw");
    ClientBase::m_iMeetingId = 4711;
    // Command 50 asks for a new meeting and is only acted on while no meeting is confirmed, so the
    // flag must be false for the first send and true for the second.
    ClientBase::m_bInMeeting = false;
    Dispatch(50, 0, 0, "");
    std::vector<W2Packet> v = Sent(8);
    ASSERT_EQ(v.size(), 1u);
    auto m = Keys(Text(v[0]));
    EXPECT_EQ(m["MeetingId"], "4711");
    EXPECT_EQ(m["Password"], "s3cret-pw");
    EXPECT_EQ(m["UserName"], "Hanna");
    // The exact number of keys guards the request's format: a key added or lost fails here even if
    // the values checked above are right.
    EXPECT_EQ(m.size(), 26u);
    ClientBase::m_bInMeeting = true;
    Dispatch(50, 0, 0, "");
    EXPECT_EQ(Sent(8).size(), 1u) << "50 after the meeting is confirmed sends nothing";

    ClientBase::m_bMeetingStarted = false;
    // The request to join (2) is held back until the meeting is known to have started; the same
    // command goes through once the flag is set.
    Dispatch(51, 0, 0, "");
    EXPECT_TRUE(Sent(2).empty());
    ClientBase::m_bMeetingStarted = true;
    Dispatch(51, 0, 0, "");
    ASSERT_EQ(Sent(2).size(), 1u);
    EXPECT_EQ(Keys(Text(Sent(2)[0])).size(), 18u);
    // A name too long for the router's buffer is refused, never cut.
    ClientBase::m_sUserName.Set(std::string(500, 'n'));
    ClientState::m_sMeetingTopic.Set(std::string(511, 't'));
    ClientState::m_sPromotionURL.Set(std::string(511, 'p'));
    ClientBase::m_bInMeeting = false;
    // Less than MAX_REQUEST_TEXT + 1 means at most MAX_REQUEST_TEXT, even with a name of 500
    // characters and a topic and an address of 511 each.
    EXPECT_LT(GUIMeetingCommandHandlers::StartMeetingText().size(), GUIMeetingCommandHandlers::MAX_REQUEST_TEXT + 1);
    EXPECT_EQ(m_uLog.LogText().find("s3cret-pw"), std::string::npos) << "the request text is never logged";
}

TEST_F(MeetingHandlersTest, TheMeetingCreatedAnswerSetsRolesAndSharingByMeetingType) {
    // A local queue stands in for the helper thread's, so items stay in it and can be counted. The
    // static pointer is cleared again before the queue leaves scope.
    MeetingPacketQueue oHelper;
    ClientState::g_oHelperThreadQueue = &oHelper;
    struct Row {
        int iMeetingType;
        int iExpectedType;
        std::vector<int> vExpectedInternal;  // commands queued on the controller's own queue
        size_t iExpectedHelperItems;
    };
    // Type 0 makes the host presenter and queues a 52 on the controller's own queue; type 1 makes
    // it viewer and queues none. Type 4 gives the helper thread one item the first time and
    // nothing the second, so the last two rows must stay in this order.
    const Row aRows[] = {
        {0, USER_TYPE_HOST | USER_TYPE_PRESENTER, {52}, 0},
        {1, USER_TYPE_HOST | USER_TYPE_VIEWER, {}, 0},
        {4, USER_TYPE_HOST | USER_TYPE_PRESENTER, {}, 1},
        {4, USER_TYPE_HOST | USER_TYPE_PRESENTER, {}, 0},  // the camera offer comes once per process
    };
    for (const Row& r : aRows) {
        // The role has to come from the answer, so nothing of the row before may be left in the
        // type.
        ClientBase::m_iUserType = 0;
        ClientBase::m_iMeetingType = r.iMeetingType;
        ClientBase::m_bAutoStartSharing = true;
        Dispatch(32, 0, 3, Extra("UserUid=uid-h\rPin=55\rJoinSequenceId=0\rpsd=key"));
        EXPECT_EQ(ClientBase::m_iUserType.load(), r.iExpectedType) << r.iMeetingType;
        EXPECT_EQ(ClientBase::m_iUserId.load(), 3);
        EXPECT_TRUE(ClientBase::m_bInMeeting.load());
        std::vector<int> vInternal;
        // Taking the items empties the queue for the next row. They belong to the test from here
        // on and are deleted once the command has been read.
        for (TCPPacket* p : TakeItems(m_oQueue)) {
            if (p->m_iPacketType == TCPPacket::MEETING_PACKET) {
                // The item frees its packet.
                vInternal.push_back(p->m_oMeetingPacket->m_iCommand);
            }
            delete p;
        }
        EXPECT_EQ(vInternal, r.vExpectedInternal) << r.iMeetingType;
        size_t iHelper = 0;
        // TakeAll() may give nothing when the queue is empty, so the count stays 0 in that case.
        if (auto oList = oHelper.TakeAll())
            iHelper = oList->size();
        EXPECT_EQ(iHelper, r.iExpectedHelperItems) << r.iMeetingType;
        std::vector<Participant> v;
        ProtectedGlobal::GetInstance()->GetParticipantList(nullptr, nullptr, v);
        // The fixture listed this user as 1; after the answer there must be one record with the
        // new id 3, not both.
        ASSERT_EQ(v.size(), 1u);
        EXPECT_TRUE(v[0].m_bIsMe);
        EXPECT_EQ(v[0].m_iUserId, 3);
        EXPECT_EQ(v[0].m_iPinCreatedByRouter, 55);
    }
    ClientState::g_oHelperThreadQueue = nullptr;
    EXPECT_EQ(m_uLog.LogText().find("psd=key"), std::string::npos);
}

// The front end may learn the meeting's type while the controller is still taking the "meeting
// created" answer (the "meeting on" it was just told is the cue): the answer is taken as of one
// type all through. A host made presenter by it starts sharing; one made viewer does not.
TEST_F(MeetingHandlersTest, TheMeetingCreatedAnswerKeepsTheTypeItStartedWith) {
    struct Row {
        const char* sName;
        int iTypeBefore;
        int iTypeOnMeetingOn;
        int iExpectedType;
        std::vector<int> vExpectedInternal;
    };
    // The first number is the type when the packet arrives, the second the type set halfway
    // through. Going from 0 to 1 must still end as presenter with a 52, and from 1 to 0 as viewer
    // without one, so no part of the answer may use the later value.
    const Row aRows[] = {
        {"a meeting becoming remote access starts sharing as it began", 0, 1, USER_TYPE_HOST | USER_TYPE_PRESENTER, {52}},
        {"a remote-access meeting becoming ordinary stays viewing", 1, 0, USER_TYPE_HOST | USER_TYPE_VIEWER, {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        ClientBase::m_iUserType = 0;
        ClientBase::m_iMeetingType = r.iTypeBefore;
        ClientBase::m_bAutoStartSharing = true;
        // HOST_MEETING_ON is given to the GUI while the packet is still being handled, so the type
        // changes between two steps of the same handler.
        m_uGUI.m_fOnExecute = [&r](int iCommand) {
            if (iCommand == GUICommand::HOST_MEETING_ON)
                ClientBase::m_iMeetingType = r.iTypeOnMeetingOn;
        };
        Dispatch(32, 0, 3, Extra("UserUid=uid-h\rPin=55\rJoinSequenceId=0\rpsd=key"));
        // The hook refers to the current row, so it is removed before that row goes out of use.
        m_uGUI.m_fOnExecute = nullptr;
        EXPECT_EQ(ClientBase::m_iUserType.load(), r.iExpectedType);
        std::vector<int> vInternal;
        for (TCPPacket* p : TakeItems(m_oQueue)) {
            if (p->m_iPacketType == TCPPacket::MEETING_PACKET)
                vInternal.push_back(p->m_oMeetingPacket->m_iCommand);
            delete p;
        }
        EXPECT_EQ(vInternal, r.vExpectedInternal);
    }
}

TEST_F(MeetingHandlersTest, TheJoinAnswerSetsTheAttendeeAndItsAnnotationMode) {
    struct Row {
        const char* sName;
        int iTypeBefore;
        const char* sAnnotation;  // extra keys
        int iExpectedType;
        int iExpected5163;
        bool bExpectedAllowed;
    };
    // A missing InAnnotationMode and one of "N" both leave annotation off, but only "N" posts the
    // message that disables it. A client that was presenter before its connection broke stays
    // presenter and does not fall back to viewer.
    const Row aRows[] = {
        {"plain attendee", 0, "", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, 0, false},
        {"annotation off", 0, "\rInAnnotationMode=N", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, 1, false},
        {"annotation on", 0, "\rInAnnotationMode=Y", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, 0, true},
        {"presenter after a reconnection", USER_TYPE_PRESENTER, "", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, 0, false},
    };
    for (const Row& r : aRows) {
        ClientBase::m_iUserType = r.iTypeBefore;
        // Cleared so that a true value afterwards can only come from this row's packet.
        ClientBase::m_bAnnotationAllowed = false;
        const int iBefore = m_uGUI.PostedCount(ClientController_DISABLE_ANNOTATION_PhysicalGUI);
        Dispatch(31, 0, 9, Extra(std::string("UserUid=uid-a\rPin=7\rJoinSequenceId=2\rpsd=key\rMeetingType=0") + r.sAnnotation));
        EXPECT_EQ(ClientBase::m_iUserType.load(), r.iExpectedType) << r.sName;
        EXPECT_EQ(ClientBase::m_iUserId.load(), 9) << r.sName;
        EXPECT_EQ(ClientBase::m_sUserUid.Get(), "uid-a") << r.sName;
        EXPECT_EQ(m_uGUI.PostedCount(ClientController_DISABLE_ANNOTATION_PhysicalGUI) - iBefore, r.iExpected5163) << r.sName;
        EXPECT_EQ(ClientBase::m_bAnnotationAllowed.load(), r.bExpectedAllowed) << r.sName;
    }
    // Four rows, and each join answer shows the meeting once.
    EXPECT_EQ(m_uGUI.Count(GUICommand::ATTENDEE_MEETING_ON), 4);
    // The chat key is the session key enciphered with "C". Scrambler works in place, so the
    // expected value is made in a buffer with room to spare.
    EXPECT_EQ(HandlerSupport::ChatKey(), [] {
        char s[16] = "key";
        Scrambler::EncryptString(s, "C", true);
        return std::string(s);
    }());
}

// The payload key the parser installs and the keys the handler derives come from one reading
// of the session key: a text without its NUL gives its last byte up to it for both, and a key
// on a line before the last stays whole for both.
TEST_F(MeetingHandlersTest, TheParserAndTheHandlerTakeOneSessionKeyFromAPacket) {
    struct Row {
        const char* sName;
        uint16_t hCommand;
        uint16_t hTo;
        std::string sExtra;       // as it travels
        const char* sSessionKey;  // the value both read
    };
    const std::string sOwn = "UserUid=uid-a\rPin=7\rJoinSequenceId=2\rMeetingType=0";
    // Without a NUL the text's last byte is given up in its place: "s3cr3tPSD" at the end becomes
    // "s3cr3tPS". With the key on the first line it is the closing carriage return that is lost,
    // and the key stays whole.
    const Row aRows[] = {
        {"a join answer with its NUL", 31, 9, Extra(sOwn + "\rpsd=s3cr3tPSD"), "s3cr3tPSD"},
        {"a join answer without its NUL, the key last", 31, 9, sOwn + "\rpsd=s3cr3tPSD", "s3cr3tPS"},
        {"a join answer without its NUL, the key first", 31, 9, "psd=s3cr3tPSD\r" + sOwn + "\r", "s3cr3tPSD"},
        {"meeting created without its NUL, the key last", 32, 3, sOwn + "\rpsd=s3cr3tPSD", "s3cr3tPS"},
    };
    // The parser installs a payload key only under these two settings, so they are set before any
    // bytes are read.
    ClientBase::m_bAcceptPayloadKey = true;
    ClientBase::m_bEnhancedEncrypt = false;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        ClientBase::m_iUserType = 0;
        // Emptied so that the key compared below is the one this row's packet brought.
        ClientBase::m_pPayloadKey.Set("");
        // The packet goes in as encoded bytes, because the parser has to meet the session key
        // itself before the handler does.
        const std::string sBytes = W2Codec::Encode({r.hCommand, 0, r.hTo, 0, r.sExtra, ""});
        TCPPacket uItem;
        uItem.m_sTCPPacket.reset(new char[sBytes.size()]);
        // The buffer is exactly as long as the packet, with no NUL behind it to end the text by
        // chance.
        std::memcpy(uItem.m_sTCPPacket.get(), sBytes.data(), sBytes.size());
        uItem.m_iLength = int(sBytes.size());
        TCPPacketParser oParser;
        TCPPacketParser::MeetingPacketList vPackets;
        ASSERT_TRUE(oParser.RetrieveMeetingPacket(&uItem, vPackets));
        ASSERT_EQ(vPackets.size(), 1u);
        // Read before the handler runs: the handler works on the same static key, and reading
        // later would not show what the parser alone had made of it.
        const std::string sParsersKey = ClientBase::m_pPayloadKey.Get();
        m_oController.ProcessInboundMeetingPacket(std::move(vPackets[0]));
        EXPECT_EQ(ClientBase::m_sUserUid.Get(), "uid-a");
        // One session key yields two different keys: "E" gives the payload key and "C" the chat
        // key. The parser's result must be the first, and it must still be in place after the
        // handler.
        EXPECT_EQ(sParsersKey, Scrambler::EncryptString(r.sSessionKey, "E", true));
        EXPECT_EQ(ClientBase::m_pPayloadKey.Get(), sParsersKey);
        EXPECT_EQ(HandlerSupport::ChatKey(), Scrambler::EncryptString(r.sSessionKey, "C", true));
    }
    for (TCPPacket* p : TakeItems(m_oQueue))
        delete p;
    // This beginning is shared by the whole and the shortened key, so neither form can have been
    // logged.
    EXPECT_EQ(m_uLog.LogText().find("s3cr3t"), std::string::npos);
}

// Counts what the lifecycle asks of the media client and the streaming client (the facade
// installs the real ones).
struct StartCounts {
    // The hooks are plain function pointers and their lambdas capture nothing, so the counters
    // have to be static.
    static inline int iMedia = 0;
    static inline int iStreamingStarts = 0;
    static inline int iStreamingSettings = 0;
    static inline bool bMediaRuns = false;
    static inline bool bStreamingExists = false;
    // Counters are cleared before the hooks go in, so nothing from an earlier use is counted. The
    // two flags are only the answers the hooks give; a counted start does not change them, so a
    // test sets them itself.
    StartCounts() {
        iMedia = iStreamingStarts = iStreamingSettings = 0;
        bMediaRuns = bStreamingExists = false;
        MediaClientHook::m_pStart = [](const char*) { ++iMedia; };
        SharingMediaHooks::m_pHasMediaClient = [] { return bMediaRuns; };
        SharingMediaHooks::m_pHasStreamingClient = [] { return bStreamingExists; };
        SharingMediaHooks::m_pStartStreaming = [] { ++iStreamingStarts; };
        SharingMediaHooks::m_pSendStreamingSetting = [] { ++iStreamingSettings; };
    }
    // Takes the hooks out again, so that later code in the process does not count here.
    ~StartCounts() {
        MediaClientHook::m_pStart = nullptr;
        SharingMediaHooks::m_pHasMediaClient = nullptr;
        SharingMediaHooks::m_pHasStreamingClient = nullptr;
        SharingMediaHooks::m_pStartStreaming = nullptr;
        SharingMediaHooks::m_pSendStreamingSetting = nullptr;
    }
};

// Voice starts with the meeting, not only when an audio command arrives: on the host's
// meeting (32), this user's admission (4), its reconnection (28) and a participant list that
// shows it on the computer's audio (17); never for a telephone user, except that a broadcast
// meeting always carries the host's voice.
TEST_F(MeetingHandlersTest, TheMediaClientStartsWithTheMeetingUnlessTheUserIsOnTheTelephone) {
    StartCounts uCounts;
    // The fixture's user as one list line, with the audio mode in the tenth field left open.
    const std::string sOwnLine = "Hanna\rx\rY\r1\r5\ruid-host\r0\r0\rN\r%MODE%\rN\rY\r100\r0\r1\n";
    auto OwnList = [&sOwnLine](int iMode) {
        std::string s = sOwnLine;
        // 6 is the length of "%MODE%"; mode 3 puts the line on the telephone, mode 0 on the
        // computer's audio.
        s.replace(s.find("%MODE%"), 6, std::to_string(iMode));
        return s;
    };
    struct Row {
        const char* sName;
        int iAudioMode;
        int iMeetingType;
        bool bMediaRuns;
        std::function<void()> fDispatch;
        int iExpectedStarts;
    };
    // Where a packet names an audio mode, the client usually holds another one before it, which
    // shows that the new mode decides: 3 before and AudioMode=0 in the 4 starts the client. A 32
    // names no mode, so the client's own counts. In the broadcast row, meeting type 5 starts it
    // even on mode 3.
    const Row aRows[] = {
        {"32 on the computer's audio", 0, 0, false,
         [this] { Dispatch(32, 0, 1, Extra("UserUid=uid-host\rPin=5\rJoinSequenceId=0")); }, 1},
        {"32 on the telephone", 3, 0, false,
         [this] { Dispatch(32, 0, 1, Extra("UserUid=uid-host\rPin=5\rJoinSequenceId=0")); }, 0},
        {"32 of a broadcast on the telephone", 3, 5, false,
         [this] { Dispatch(32, 0, 1, Extra("UserUid=uid-host\rPin=5\rJoinSequenceId=0")); }, 1},
        {"4 admitting this user on the computer's audio", 3, 0, false,
         [this] { Dispatch(4, 2, 0, Extra("UserId=1\rUserUid=uid-host\rUserName=Hanna\rAudioMode=0")); }, 1},
        {"4 admitting this user on the telephone", 0, 0, false,
         [this] { Dispatch(4, 2, 0, Extra("UserId=1\rUserUid=uid-host\rUserName=Hanna\rAudioMode=3")); }, 0},
        {"4 admitting somebody else", 0, 0, false,
         [this] { Dispatch(4, 2, 0, Extra("UserId=8\rUserUid=uid-b\rUserName=Bo\rAudioMode=0")); }, 0},
        {"28 for this user", 0, 0, false,
         [this] { Dispatch(28, 0, 0, Extra("UserId=1\rUserUid=uid-host\rAudioMode=0")); }, 1},
        {"28 for this user on the telephone", 3, 0, false,
         [this] { Dispatch(28, 0, 0, Extra("UserId=1\rUserUid=uid-host\rAudioMode=3")); }, 0},
        {"28 for somebody else", 0, 0, false,
         [this] { Dispatch(28, 0, 0, Extra("UserId=8\rUserUid=uid-b\rAudioMode=0")); }, 0},
        {"17 showing this user on the computer's audio", 3, 0, false,
         [this, &OwnList] { Dispatch(17, 0, 1, "", OwnList(0)); }, 1},
        {"17 showing this user on the telephone", 0, 0, false,
         [this, &OwnList] { Dispatch(17, 0, 1, "", OwnList(3)); }, 0},
        {"17 while a media client runs", 0, 0, true,
         [this, &OwnList] { Dispatch(17, 0, 1, "", OwnList(0)); }, 0},
    };
    for (const Row& r : aRows) {
        StartCounts::iMedia = 0;
        StartCounts::bMediaRuns = r.bMediaRuns;
        // Packets such as 32 change the id, role and uid, so every row begins again as attendee 1.
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_sUserUid.Set("uid-host");
        ClientBase::m_iAudioMode = r.iAudioMode;
        ClientBase::m_iMeetingType = r.iMeetingType;
        // A telephone choice left in the settings could override the mode in the packet, so it is
        // emptied.
        ClientSettings::Write("USE_TELEPHONE", "");
        r.fDispatch();
        EXPECT_EQ(StartCounts::iMedia, r.iExpectedStarts) << r.sName;
        for (TCPPacket* p : TakeItems(m_oQueue))
            delete p;
    }
}

// A newcomer whose connection came back while it waits for the host's word may be answered
// with the reconnection notice about itself (28) instead of a 31: the notice then takes the
// id, the keys, the PIN and the annotation mode and shows that the newcomer waits (48 with
// 0), as the 31 does; the media, the telephone list (206) and the meeting shown on (48 with 1)
// wait for the host's 4. An admitted member's notice starts them all.
TEST_F(MeetingHandlersTest, ANewcomersReconnectionNoticeWhileItWaitsShowsThatItWaitsAndStartsNothing) {
    StartCounts uCounts;
    ClientSettings::Write("USE_TELEPHONE", "");
    // Command 48 says two things by its value, 0 for waiting and 1 for the meeting on, so the two
    // are counted apart.
    auto Shown48 = [this](intptr_t iValue) {
        int n = 0;
        for (const RecordingGUI::Call& c : m_uGUI.Executed())
            n += c.iCommand == GUICommand::ATTENDEE_MEETING_ON && c.iValue == iValue;
        return n;
    };
    // An admitted member (this user, 1) back: the meeting on, voice, the telephone list.
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
    ClientBase::m_iAudioMode = 0;
    Dispatch(28, 0, 0, Extra("UserId=1\rUserUid=uid-host\rAudioMode=0\rPinCreatedByRouter=70"));
    EXPECT_EQ(Shown48(1), 1);
    EXPECT_EQ(StartCounts::iMedia, 1);
    EXPECT_EQ(Sent(MeetingCommand::PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST).size(), 1u);

    // A newcomer: the router accepts its join (31, this user 9), the connection is cut, and the
    // router answers its reconnection with the 28 about it under id 12.
    StartCounts::iMedia = 0;
    OutboundCapture::Clear();
    // Sends encoded bytes through HandleItem(), so that the packet passes the parser and the
    // controller's admission checks, which Dispatch() would skip.
    auto Read = [this](const W2Packet& u) {
        const std::string sBytes = W2Codec::Encode(u);
        TCPPacket* oBytes = MakeItem(TCPPacket::TCP_PACKET, ClientBase::m_iSocketIndex, NewText(sBytes));
        // The length is set by hand because the bytes contain NULs, at least the one that ends the
        // extra text.
        oBytes->m_iLength = int(sBytes.size());
        m_oController.HandleItem(oBytes);
        // HandleItem() leaves the item with its caller, so it is deleted here.
        delete oBytes;
    };
    ClientBase::m_iUserId = 0;
    // Tells the controller which request is outstanding; the 31 read next is the answer to it and
    // opens the admission window.
    m_oController.AwaitAnswerTo(MeetingCommand::ATTENDEE_JOIN_MEETING_ROUTER);
    Read({31, 0, 9, 0, Extra("UserUid=uid-9\rPin=5\rJoinSequenceId=2\rpsd=key-1\rMeetingType=0"), ""});
    ASSERT_EQ(ClientBase::m_iUserId.load(), 9);
    ASSERT_TRUE(m_oController.AdmissionWindowOpen());
    EXPECT_EQ(Shown48(0), 1);
    // Cuts the connection as the network would. The admission window must survive this, as the
    // last checks of this test show.
    TCPPacket* oClose = MakeItem(TCPPacket::CLOSE_PACKET, ClientBase::m_iSocketIndex);
    m_oController.HandleItem(oClose);
    delete oClose;
    // After the cut the outstanding request is the reconnection, and it must be announced before
    // the 28 is read.
    m_oController.AwaitAnswerTo(MeetingCommand::VIEWER_RECONNECTED_ROUTER);
    const int iDisabled = m_uGUI.PostedCount(ClientController_DISABLE_ANNOTATION_PhysicalGUI);
    // The header still addresses the old id 9 while the text gives UserId=12; the uid is the same,
    // so the notice is about this user and 12 becomes its id.
    Read({28, 0, 9, 0,
          Extra("UserId=12\rUserUid=uid-9\rUserName=Bob\rAudioMode=0\rPinCreatedByRouter=77\rpsd=key-2\rInAnnotationMode=N"),
          ""});
    EXPECT_EQ(ClientBase::m_iUserId.load(), 12);
    EXPECT_EQ(ClientBase::m_iPin.load(), 77);
    EXPECT_EQ(HandlerSupport::ChatKey(), [] {
        char s[16] = "key-2";
        Scrambler::EncryptString(s, "C", true);
        return std::string(s);
    }());
    // InAnnotationMode=N in the notice posts the disabling message once, as it does in a 31.
    EXPECT_EQ(m_uGUI.PostedCount(ClientController_DISABLE_ANNOTATION_PhysicalGUI) - iDisabled, 1);
    // One showing came from the 31 and one from the 28.
    EXPECT_EQ(Shown48(0), 2) << "the newcomer still waits";
    EXPECT_EQ(Shown48(1), 1) << "only the admitted member's";
    EXPECT_EQ(StartCounts::iMedia, 0);
    EXPECT_TRUE(Sent(MeetingCommand::PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST).empty());
    EXPECT_TRUE(m_oController.AdmissionWindowOpen());
    // -1 means that no rejection is waiting to be carried out.
    EXPECT_EQ(m_oController.Door().MsUntilRejectionDue(), -1) << "nothing held";
    for (TCPPacket* p : TakeItems(m_oQueue))
        delete p;
}

// A broadcast meeting's host streams: its meeting (32) makes and starts the streaming client
// once; the host's reconnection (27) in a broadcast join sends an existing one's settings again
// and makes one when there is none.
TEST_F(MeetingHandlersTest, ABroadcastHostsMeetingStartsTheStreamingClient) {
    StartCounts uCounts;
    struct Row {
        const char* sName;
        int iCommand;
        int iMeetingType;      // 32: the meeting type
        int iJoinMeetingType;  // 27: the join's meeting type
        bool bHost;
        bool bStreamingExists;
        int iExpectedStarts;
        int iExpectedSettings;
    };
    // Type 5 is the broadcast. A 32 looks at the meeting type, a 27 at the type of the join, so
    // the other column stays 0. An existing streaming client is never started again: after a 32 it
    // is left alone, after a 27 its settings are sent once more.
    const Row aRows[] = {
        {"32 of a broadcast", 32, 5, 0, true, false, 1, 0},
        {"32 of a broadcast with a streaming client", 32, 5, 0, true, true, 0, 0},
        {"32 of another meeting", 32, 0, 0, true, false, 0, 0},
        {"27 of a broadcast host without a streaming client", 27, 0, 5, true, false, 1, 0},
        {"27 of a broadcast host with one", 27, 0, 5, true, true, 0, 1},
        {"27 of another join", 27, 0, 0, true, true, 0, 0},
        {"27 on an attendee of a broadcast", 27, 0, 5, false, true, 0, 0},
    };
    for (const Row& r : aRows) {
        // Counts are taken per row, and the hook's answer decides whether a streaming client seems
        // to exist already.
        StartCounts::iStreamingStarts = StartCounts::iStreamingSettings = 0;
        StartCounts::bStreamingExists = r.bStreamingExists;
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = r.bHost ? USER_TYPE_HOST | USER_TYPE_PRESENTER : USER_TYPE_ATTENDEE;
        ClientBase::m_iMeetingType = r.iMeetingType;
        ClientBase::m_iJoinMeetingType = r.iJoinMeetingType;
        if (r.iCommand == 32)
            Dispatch(32, 0, 1, Extra("UserUid=uid-host\rPin=5\rJoinSequenceId=0"));
        else
            Dispatch(27, 0, 0, Extra("UserId=1\rUserUid=uid-host\rAudioMode=3"));
        EXPECT_EQ(StartCounts::iStreamingStarts, r.iExpectedStarts) << r.sName;
        EXPECT_EQ(StartCounts::iStreamingSettings, r.iExpectedSettings) << r.sName;
        for (TCPPacket* p : TakeItems(m_oQueue))
            delete p;
    }
}

// The host of a remote-access meeting (type 2) hands over to the control service as its
// meeting is created: the service cache is written into the program folder and the GUI layer
// asked to start the service (which it refuses here). Other meetings hand nothing over.
TEST_F(MeetingHandlersTest, ARemoteAccessHostsMeetingWritesTheServiceCacheAndAsksForTheService) {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    const std::string sFolder = PlatformPaths::GetTempFolder() + "remoteaccess-" + std::to_string(::getpid());
    struct Row {
        const char* sName;
        int iMeetingType;
        int iUserType;  // before 32
        bool bExpectedHandOver;
    };
    const Row aRows[] = {
        {"remote access", 2, 0, true},
        {"an ordinary meeting", 0, 0, false},
        {"a support meeting", 1, 0, false},
    };
    for (const Row& r : aRows) {
        // The folder starts empty for every row, so a cache file found afterwards was written by
        // this row's packet.
        std::filesystem::remove_all(sFolder);
        std::filesystem::create_directories(sFolder);
        ClientBase::m_sCurrentDirectory.Set(sFolder);
        ClientBase::m_iMeetingType = r.iMeetingType;
        ClientBase::m_iMeetingId = 4711;
        ClientBase::m_iUserType = r.iUserType;
        const int iBefore = m_uGUI.Count(GUICommand::START_GD_SERVICE);
        Dispatch(32, 0, 3, Extra("UserUid=uid-h\rPin=55\rJoinSequenceId=0"));
        EXPECT_EQ(m_uGUI.Count(GUICommand::START_GD_SERVICE) - iBefore, r.bExpectedHandOver ? 1 : 0) << r.sName;
        ServiceCacheInfo uCache;
        uCache.m_sFilePath = sFolder + "/RERerodudCache.txt";
        // Reading fails when there is no file, so the result doubles as the check that nothing was
        // written for an ordinary or a support meeting.
        const bool bWritten = MyConfigure::GetInstance()->ReadServiceCache(uCache);
        EXPECT_EQ(bWritten, r.bExpectedHandOver) << r.sName;
        if (bWritten) {
            EXPECT_EQ(uCache.m_iMeetingId, 4711) << r.sName;
            EXPECT_EQ(uCache.m_iMeetingType, 2) << r.sName;
            // The uid is the one the answer brought, not the fixture's "uid-host", so the cache
            // must be written after the answer has been taken over.
            EXPECT_EQ(uCache.m_sUserUid, "uid-h") << r.sName;
            EXPECT_TRUE(uCache.m_iUserType & USER_TYPE_HOST) << r.sName;
            EXPECT_TRUE(uCache.m_bServiceAutoStart) << r.sName;
            EXPECT_TRUE(uCache.m_bHideButShowIcon) << r.sName;
        }
        for (TCPPacket* p : TakeItems(m_oQueue))
            delete p;
    }
    EXPECT_NE(m_uLog.LogText().find("After ROUTER_MEETING_CREATED_HOST, REMOTE_ACCESS: start service mode call"),
              std::string::npos);
    // The program folder is put back before the temporary one is deleted.
    ClientBase::m_sCurrentDirectory.Set("");
    std::filesystem::remove_all(sFolder);
}

// A remote-access host that becomes presenter (41) rewrites the service cache with its new
// role and the employee it works for.
TEST_F(MeetingHandlersTest, ARemoteAccessHostTakingThePresenterRewritesTheServiceCache) {
    // A cache from before the change of role, without an employee. Its user name is there to show
    // that the rewrite reads the old file and replaces only some of its fields.
    ServiceCacheInfo uOld;
    uOld.m_sFilePath = MyConfigure::GetInstance()->GetFolder() + "/RERerodudCache.txt";
    uOld.m_iMeetingId = 4711;
    uOld.m_sUserName = "Hanna";
    ASSERT_TRUE(MyConfigure::GetInstance()->WriteServiceCache(uOld));
    ClientState::m_sEmployeeUid.Set("employee-77");
    ClientBase::m_iMeetingType = 2;
    ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_VIEWER;
    ClientBase::m_bMeetingStarted = true;
    // A 41 from user 2 gives the presenter's role to this host, which was viewer until now.
    Dispatch(41, 2, 0, Extra("UserId=2\rUserUid=uid-b"));
    ServiceCacheInfo uNew;
    uNew.m_sFilePath = uOld.m_sFilePath;
    ASSERT_TRUE(MyConfigure::GetInstance()->ReadServiceCache(uNew));
    EXPECT_EQ(uNew.m_sEmployeeUid, "employee-77");
    EXPECT_EQ(uNew.m_iMeetingType, 2);
    EXPECT_TRUE(uNew.m_iUserType & USER_TYPE_PRESENTER);
    EXPECT_EQ(uNew.m_sUserName, "Hanna") << "what the rewrite does not set stays";
    // Taking the role is also announced, with exactly one packet of command 10.
    EXPECT_EQ(Sent(10).size(), 1u);
}

// A reconnected host in service mode whose control service runs another version cannot ask the
// service to sync here: it says so in the log, and nothing else happens.
TEST_F(MeetingHandlersTest, AVersionSyncRequestOfTheReconnectedHostIsLoggedAsNotSent) {
    struct Row {
        const char* sName;
        bool bRunService;
        const char* sServiceVersion;
        bool bExpectedNotice;
    };
    // The notice needs both conditions, service mode and a version other than the client's own
    // "1.2.3"; the second and third rows each take one of them away.
    const Row aRows[] = {
        {"another version in service mode", true, "9.9.9", true},
        {"the same version", true, "1.2.3", false},
        {"not in service mode", false, "9.9.9", false},
    };
    for (const Row& r : aRows) {
        // The log only grows, so cutting it at the old size leaves the lines this row added.
        const size_t iLogBefore = m_uLog.LogText().size();
        g_bRunService = r.bRunService;
        ClientBase::m_sClientVersion.Set("1.2.3");
        ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
        Dispatch(27, 0, 0, Extra(std::string("UserId=1\rUserUid=uid-host\rAudioMode=3\rPCClientVersion=") + r.sServiceVersion));
        const std::string sLog = m_uLog.LogText().substr(iLogBefore);
        EXPECT_EQ(sLog.find("control code 135) is not sent") != std::string::npos, r.bExpectedNotice) << r.sName;
        EXPECT_EQ(sLog.find("CONTROL_CLIENT_REQUIRE_VERSION_SYNC") != std::string::npos, r.bExpectedNotice) << r.sName;
    }
    // This is a global outside the fixture, so the test sets it back itself.
    g_bRunService = false;
}

// The host went offline: the video client hears which user to drop the cameras of (2403).
TEST_F(MeetingHandlersTest, TheHostGoingOfflineTellsTheVideoClient) {
    // A local queue in place of the video client's own, so its items can be read back here.
    VMediaPacketQueue oVideo;
    VideoClientController::m_oVideoClientInboundQueue = &oVideo;
    AddParticipant(3, "Host", "uid-h3", USER_TYPE_HOST);
    // The first notice names the user, the second has no UserId; the item for the video client
    // then carries -1 where the id would be.
    Dispatch(26, 0, 0, Extra("UserId=3\rUserUid=uid-h3"));
    Dispatch(26, 0, 0, Extra("UserUid=uid-h3"));
    // Cleared before the queue is read, so that nothing points at it once it leaves scope.
    VideoClientController::m_oVideoClientInboundQueue = nullptr;
    std::vector<std::pair<int, int>> v;
    if (auto oList = oVideo.TakeAll())
        for (const auto& o : *oList)
            v.push_back({o->m_iVCommand, o->m_iArgument});
    EXPECT_EQ(v, (std::vector<std::pair<int, int>>{{2403, 3}, {2403, -1}}));
    Participant p;
    ASSERT_TRUE(ProtectedGlobal::GetInstance()->GetParticipant(3, p));
    // The host stays in the list after going offline; only its status changes, to 3.
    EXPECT_EQ(p.m_hStatus, 3);
}

// A presenter that always presents, for the requests that need a running presenter.
class PresentingProcessor : public SharingProcessor {
public:
    bool Start() override { return true; }
    void Stop() override {}
    // This answer is what lets command 55 through, since it does nothing without a running
    // presenter.
    bool IsOperating() const override { return true; }
    void StartToOperate(bool, int) override {}
    void ShowViewer(bool) override {}
    void PushMeetingPacket(OwnedMeetingPacket, int) override {}
    // Fits the factory pointer and ignores the kind asked for, so presenter and viewer are both of
    // this class.
    static std::unique_ptr<SharingProcessor> Make(Kind) { return std::make_unique<PresentingProcessor>(); }
};

// Uses the controller's own thread instead of the fixture's direct call: packets go in through the
// queue, and the test has to wait for their results.
TEST(AssignControllerTest, ControlIsGrantedToOneOrAllAndOnlyTheFirstHostIsTold) {
    LogFixture uLog("assigncontroller");
    uLog.Start();
    ProtectedGlobal::Initialize();
    OutboundCapture uCapture;
    TCPPacketQueue oQueue;
    ClientState::m_oInboundQueue = &oQueue;
    // Set before the controller is built, so that the processors it makes come from this factory.
    SharingProcessor::m_pFactory = &PresentingProcessor::Make;
    ClientBase::m_iUserId = 2;
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER;
    ClientBase::m_sUserUid.Set("uid-me");
    ClientController oController(&oQueue);
    ASSERT_TRUE(oController.StartThreadAndWait());
    // The controller's loop begins with a list of its own record: wait for it before setting ours.
    for (int i = 0; i < 500 && ProtectedGlobal::GetInstance()->GetNumberOfParticipant() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    // The wait gives up after 500 turns of 4 ms, about two seconds; without this check a late
    // start of the thread could overwrite the list set below.
    ASSERT_EQ(ProtectedGlobal::GetInstance()->GetNumberOfParticipant(), 1);
    // Lists this user with id 2 and then 11, 12 and 13 for h1, b and h2. None of them has the
    // controller bit, so what a row finds set later was set by its own packet.
    auto SetList = [] {
        std::vector<Participant> v(4);
        const char* aUids[] = {"uid-me", "uid-h1", "uid-b", "uid-h2"};
        const int aTypes[] = {USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, USER_TYPE_HOST | USER_TYPE_VIEWER,
                              USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, USER_TYPE_HOST | USER_TYPE_VIEWER};
        for (int i = 0; i < 4; ++i) {
            v[size_t(i)].m_iUserId = i == 0 ? 2 : 10 + i;
            v[size_t(i)].m_iUserType = aTypes[i];
            v[size_t(i)].SetUserUid(aUids[i]);
            v[size_t(i)].m_bIsMe = i == 0;
        }
        ProtectedGlobal::GetInstance()->SetParticipantList(v);
    };
    // Sends one 55 through the queue and returns the packets that went out because of it.
    auto Run = [&oQueue](const std::string& sExtra) {
        OutboundCapture::Clear();
        auto oItem = std::make_unique<TCPPacket>();
        oItem->m_iPacketType = TCPPacket::MEETING_PACKET;
        oItem->m_oMeetingPacket.reset(MakeReceivedPacket(55, 0, 0, Extra(sExtra)));
        // From here the item belongs to the controller's thread.
        oQueue.Push(std::move(oItem));
        // The message to the host (196) goes out last, so once it is seen the 18 or 19 before it
        // is there too. After about two seconds the wait ends anyway, and the caller's check of
        // the number of packets fails.
        for (int i = 0; i < 500; ++i) {
            std::vector<uint16_t> v = OutboundCapture::Commands();
            if (std::find(v.begin(), v.end(), uint16_t(196)) != v.end())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return OutboundCapture::Taken();
    };
    struct Row {
        const char* sName;
        std::string sExtra;
        uint16_t hExpectedCommand;
        uint16_t hExpectedTo;
        std::string sExpectedText;
        std::vector<bool> vExpectedController;  // of the others: h1, b, h2
        bool bExpectedControlToAll;
    };
    // A grant to one user is an 18 addressed to that user; one for everybody is a 19 to 0. When
    // the presenter names itself the text says Enable=false although the request said true, and
    // all others lose control.
    const Row aRows[] = {
        {"one viewer", "UserId=12\rUserUid=uid-b\rEnable=true", 18, 12, "UserId=12\rUserUid=uid-b\rEnable=true",
         {false, true, false}, false},
        {"every viewer", "UserId=0\rUserUid=\rEnable=true", 19, 0, "Enable=true", {true, true, true}, true},
        {"the presenter itself", "UserId=2\rUserUid=uid-me\rEnable=true", 19, 0, "Enable=false", {false, false, false}, true},
        {"every viewer withdrawn", "UserId=0\rUserUid=\rEnable=false", 19, 0, "Enable=false", {false, false, false}, false},
    };
    for (const Row& r : aRows) {
        // Restores the records only. The type in ClientBase carries over from row to row, which is
        // why the 0x20 bit is given for each row.
        SetList();
        std::vector<W2Packet> v = Run(r.sExtra);
        ASSERT_EQ(v.size(), 2u) << r.sName;
        EXPECT_EQ(v[0].hCommand, r.hExpectedCommand) << r.sName;
        EXPECT_EQ(v[0].hTo, r.hExpectedTo) << r.sName;
        EXPECT_EQ(v[0].sExtra, Extra(r.sExpectedText)) << r.sName;
        EXPECT_EQ(v[1].hCommand, 196) << r.sName;
        // h2 (13) is a host as well, but the message goes to h1 (11), the first in the list.
        EXPECT_EQ(v[1].hTo, 11) << r.sName << ": only the first host";
        std::vector<Participant> vList;
        ProtectedGlobal::GetInstance()->GetParticipantList(nullptr, nullptr, vList);
        ASSERT_EQ(vList.size(), 4u);
        // The stored list is kept in display order: look the records up by uid.
        const char* aOthers[] = {"uid-h1", "uid-b", "uid-h2"};
        for (size_t i = 0; i < 3; ++i) {
            for (const Participant& p : vList) {
                if (std::string(p.m_sUserUid) == aOthers[i]) {
                    EXPECT_EQ((p.m_iUserType & USER_TYPE_CONTROLLER) != 0, r.vExpectedController[i]) << r.sName << " " << aOthers[i];
                }
            }
        }
        EXPECT_EQ((ClientBase::m_iUserType & 0x20) != 0, r.bExpectedControlToAll) << r.sName;
    }
    // The thread must have ended before the queue, the capture and the factory pointer it uses are
    // taken away.
    oController.RequestExit();
    oController.Join();
    SharingProcessor::m_pFactory = nullptr;
    ClientState::m_oInboundQueue = nullptr;
}

// Masking goes by the key's name. The names tried differ in case and in form, with "code" standing
// alone, after an underscore and at the end of a longer word; a call number and a meeting id are
// not masked.
TEST(SecretMaskNamesTest, TheSessionKeyAndCallCodesAreSecretNames) {
    for (const char* s : {"psd", "code", "attendee_code", "Password", "AttendeeAccessCode"})
        EXPECT_TRUE(SecretMask::IsSecretName(s)) << s;
    for (const char* s : {"UserName", "CallNumber", "MeetingId", "Command"})
        EXPECT_FALSE(SecretMask::IsSecretName(s)) << s;
    // The text is split into its keys first, so the value of "code" in the middle has to vanish as
    // well.
    EXPECT_EQ(SecretMask::MaskText("call=555\rcode=1234\rattendee_code=99\rpsd=abc").find("1234"), std::string::npos);
}

}  // namespace
