// The voice-state commands (audio conference, audio modes, mutes) through the real dispatcher:
// client state, the shared lists, GUI calls and what goes out. Each test case runs in a
// process of its own (CTest), so the client-wide state one case leaves never reaches another.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/handlers/AudioCommandSupport.h"
#include "client/handlers/AudioModeHandlers.h"
#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/MediaClientHook.h"
#include "media/MediaPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TelephoneParticipant.h"
#include "support/Utility.h"

namespace {

// Ids of the fixture's participants and senders, with kMe as the client under test. The 195 cases
// spell 5, 6 and 8 out as text in ToUserId, so a changed constant needs the same change there.
// kConnector is in no participant list these tests set, so the conference's commands come from an
// id without a participant record.
constexpr uint16_t kMe = 5;
constexpr uint16_t kOther = 6;
constexpr uint16_t kPanelist = 7;
constexpr uint16_t kHostId = 8;
constexpr uint16_t kConnector = 3100;

// Records what the voice handlers hand the front end besides the harness's calls.
class AudioGUI : public RecordingGUI {
public:
    // Copies the argument while the call lasts, then passes the call on to RecordingGUI so that
    // Count still sees it. The void pointer is cast by command: the three text commands read it as
    // a C string and store null as "", while TWO_WORD_NOTICE reads two ints and skips null. A
    // further command belongs in the branch that matches its argument type, since the compiler
    // cannot check the cast.
    bool Execute(int iCommand, void* pArgument) override {
        if (iCommand == GUICommand::NOTICE_16 || iCommand == GUICommand::SET_AUDIO_MODE ||
            iCommand == GUICommand::UPDATE_AUDIO_STATUS)
            m_vTexts.push_back({iCommand, pArgument ? static_cast<const char*>(pArgument) : ""});
        if (iCommand == GUICommand::TWO_WORD_NOTICE && pArgument) {
            const int* p = static_cast<const int*>(pArgument);
            m_vPairs.push_back({p[0], p[1]});
        }
        return RecordingGUI::Execute(iCommand, pArgument);
    }
    // The first number names the source, 0 for the device and 1 for a participant, so one vector
    // keeps the order of both kinds of report.
    void AudioDeviceVolumeMeasurement(int iLevel) override { m_vLevels.push_back({0, iLevel}); }
    void ParticipantVolumeMeasurement(int iLevel) override { m_vLevels.push_back({1, iLevel}); }
    void UpdateSpeakerList(std::string s) override { m_vSpeakers.push_back(s); }
    // Joins the four values into one string such as "hw:1|55|speaker|u-9", so a test compares them
    // in a single check. The callee owns pData: it is copied into the string first and then
    // released with delete[], so the caller must have allocated it with new[]. A null reads as ""
    // and is harmless to delete[].
    void AudioDeviceVolumeControlValue(const AudioDeviceControl& u, bool bMic, char* pData) override {
        m_vControls.push_back({u.m_sDeviceName + "|" + u.m_sControlValue + "|" + (bMic ? "mic" : "speaker") + "|" +
                                   (pData ? pData : ""),
                               0});
        delete[] pData;
    }
    // Counts over everything recorded so far. Nothing in this class resets the record, so tests
    // that loop over cases take the count beforehand and compare the difference.
    int Count(int iCommand) {
        int n = 0;
        for (int i : ExecutedCommands())
            n += i == iCommand;
        return n;
    }
    // Searches from the newest entry backwards. "(none)" tells a command that was not recorded
    // from one that came with a null or empty text, which is stored as "".
    std::string LastText(int iCommand) {
        for (auto it = m_vTexts.rbegin(); it != m_vTexts.rend(); ++it)
            if (it->first == iCommand)
                return it->second;
        return "(none)";
    }
    // Posted messages are kept apart from executed commands, so a message id has to be looked up
    // here and not with Count.
    int PostedCount(int iMessage) {
        int n = 0;
        for (const Call& c : Posted())
            n += c.iCommand == iMessage;
        return n;
    }

    std::vector<std::pair<int, std::string>> m_vTexts;
    std::vector<std::pair<int, int>> m_vPairs;
    std::vector<std::pair<int, int>> m_vLevels;
    std::vector<std::string> m_vSpeakers;
    std::vector<std::pair<std::string, int>> m_vControls;
};

// Builds a record whose m_bIsMe follows from the id, so only kMe gets it. The defaults mean no PIN
// (-1) and an audio status of 1, which has neither the 0x04 nor the 0x08 mute bit set.
Participant MakeParticipant(uint16_t hId, int iUserType, int iPin = -1, int iAudioStatus = 1) {
    Participant p;
    p.m_iUserId = hId;
    p.m_iUserType = iUserType;
    p.m_bIsMe = hId == kMe;
    p.m_iPinCreatedByRouter = iPin;
    p.m_iAudioStatus = iAudioStatus;
    p.m_iAudioMode = 0;
    p.SetUserName(("user" + std::to_string(hId)).c_str());
    return p;
}

class AudioCommandsTest : public ::testing::Test {
protected:
    // Puts the client-wide state on a known baseline: an attendee with id 5 in meeting 4711,
    // unmuted, in audio mode 0. The inbound queue pointer and the controller both refer to this
    // fixture's own queue, so the destructor has to clear the global one again.
    AudioCommandsTest() : m_uLog("audio"), m_oController(&m_uQueue) {
        m_uLog.Start();
        ProtectedGlobal::Initialize();
        ClientState::m_oInboundQueue = &m_uQueue;
        ClientBase::m_iUserId = kMe;
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_iSocketIndex = 0;
        ClientBase::m_iMeetingId = 4711;
        ClientBase::m_iAudioStatus = 1;
        ClientBase::m_iAudioMode = 0;
        g_bMicExisted = true;
        // Two attendees have PINs, 4242 for kMe and 4343 for kOther, and the panelist and the host
        // have none. Many tests link a telephone line to a participant by giving it one of these
        // two PINs.
        SetParticipants({MakeParticipant(kMe, USER_TYPE_ATTENDEE, 4242), MakeParticipant(kOther, USER_TYPE_ATTENDEE, 4343),
                         MakeParticipant(kPanelist, USER_TYPE_ATTENDEE | USER_TYPE_PANELIST),
                         MakeParticipant(kHostId, USER_TYPE_HOST)});
    }
    ~AudioCommandsTest() override {
        // Packets still in the queue belong to the fixture and are deleted here. The destructor's
        // body runs before the members are destroyed, so the queue is still alive. The global
        // pointers are then cleared because their targets, the fixture's queue and queues local to
        // a test, do not outlive the test.
        for (TCPPacket* p : TakeItems(m_uQueue))
            delete p;
        ClientState::m_oInboundQueue = nullptr;
        MediaClientHook::m_oQueue = nullptr;
        MediaClientHook::m_pStart = nullptr;
    }

    static void SetParticipants(const std::vector<Participant>& v) { ProtectedGlobal::GetInstance()->SetParticipantList(v); }
    // Hands back a copy, so a value read before a Dispatch does not show what the command changed.
    // A missing participant records a failure but does not stop the test, which goes on with a
    // default record.
    static Participant Get(uint16_t hId) {
        Participant p;
        EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetParticipant(hId, p)) << hId;
        return p;
    }
    static std::vector<TelephoneParticipant> Lines() {
        std::vector<TelephoneParticipant> v;
        ProtectedGlobal::GetInstance()->GetTelephoneParticipantList(v);
        return v;
    }
    // Works like Get: the result is a copy, and an unknown id is a failure that lets the test
    // continue. To change a line, a test edits the copy and writes it back with
    // UpdateTelephoneParticipant.
    static TelephoneParticipant Line(int iId) {
        TelephoneParticipant t;
        EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetTelephoneParticipant(iId, t)) << iId;
        return t;
    }
    // Matches the line against the participants before it stores it, so a line with a known PIN is
    // already linked when it enters the list. PIN 4343 links it to kOther, and -1 leaves it
    // unlinked. The participant list must therefore be set before this call.
    static void AddLine(int iId, int iPin, const char* sPhone = "555") {
        TelephoneParticipant t;
        t.m_iParticipantId = iId;
        t.m_iPin = iPin;
        t.SetPhoneNumber(sPhone);
        bool bChanged = false;
        ProtectedGlobal::GetInstance()->MatchTelephoneParticipant(t, bChanged);
        ProtectedGlobal::GetInstance()->AddTelephoneParticipant(t);
    }
    // "k=v" pairs in the senders' convention.
    static std::string Pairs(const std::vector<std::pair<std::string, std::string>>& v) {
        std::string s;
        for (const auto& p : v)
            s += p.first + "=" + p.second + "\r";
        return v.empty() ? std::string() : Extra(s.substr(0, s.size() - 1));
    }
    // Hands the packet straight to the controller, bypassing the queue, and the checks that follow
    // rely on the handler's work being done on return. sData goes in with its own length, so a
    // test that needs a closing NUL in the data must append it.
    void Dispatch(int iCommand, uint16_t hFrom, uint16_t hTo, const std::vector<std::pair<std::string, std::string>>& vPairs,
                  const std::string& sData = "") {
        m_oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, hFrom, hTo, Pairs(vPairs), sData));
    }
    // Filters what has been captured without removing it, so repeated calls see the same packets.
    // A test that wants to count only the effect of its next command calls OutboundCapture::Clear
    // first.
    static std::vector<W2Packet> Sent(uint16_t hCommand) {
        std::vector<W2Packet> v;
        for (const W2Packet& p : OutboundCapture::Taken())
            if (p.hCommand == hCommand)
                v.push_back(p);
        return v;
    }

    // The order of these members matters: they are constructed from top to bottom and destroyed in
    // reverse. The controller takes the queue's address, so it must stay below the queue to be
    // created after it and destroyed before it.
    LogFixture m_uLog;
    TCPPacketQueue m_uQueue;
    OutboundCapture m_uCapture;
    AudioGUI m_uGUI;
    ClientController m_oController;
};

// ---- The conference handshake ------------------------------------------------------------------

TEST_F(AudioCommandsTest, HandshakeAsksForTheListJoinsAndPublishesIt) {
    // The handshake runs 4003, 4009, 4011, and the client answers with 4008, then 4010 and 207,
    // then 202. The IP is set beforehand because 4010 reports it. 4010 also repeats the code, room
    // and processor index that only 4003 brought, which shows that the client kept them between
    // the steps.
    ClientBase::m_sClientIP.Set("10.1.2.3");
    Dispatch(4003, kConnector, kMe, {{"AccessCode", "5550123"}, {"MediaRoomId", "7"}, {"MediaProcessorIndex", "2"}});
    EXPECT_TRUE(ClientBase::m_bAudioConferenceActive);
    EXPECT_EQ(ClientBase::m_uAudioServerSession.m_iConnectorUserId, kConnector);
    auto v4008 = Sent(4008);
    ASSERT_EQ(v4008.size(), 1u);
    EXPECT_EQ(v4008[0].hTo, kConnector);
    EXPECT_EQ(v4008[0].hFrom, kMe);
    EXPECT_EQ(v4008[0].sExtra, Extra("AccessCode=5550123\rMediaRoomId=7\rMediaProcessorIndex=2"));

    const std::string sList = "11\t4242\t+1 555 0100\n12\t-1\t+1 555 0101";
    // The list text travels with its NUL inside the data, so one is appended here. The 207 that
    // publishes the list must carry the same bytes, the NUL included.
    Dispatch(4009, kConnector, kMe, {}, sList + std::string(1, '\0'));
    auto v4010 = Sent(4010);
    ASSERT_EQ(v4010.size(), 1u);
    EXPECT_EQ(v4010[0].hTo, kConnector);
    EXPECT_EQ(v4010[0].sExtra,
              Extra("AccessCode=5550123\rMediaRoomId=7\rMediaProcessorIndex=2\rMeetingId=4711\rWCClientIP=10.1.2.3"));
    auto v207 = Sent(207);
    ASSERT_EQ(v207.size(), 1u);
    EXPECT_EQ(v207[0].hTo, 0);
    EXPECT_EQ(v207[0].sData, sList + std::string(1, '\0'));
    EXPECT_TRUE(v207[0].sExtra.empty());

    // Without this the 4010 and 207 of the first list would still be captured, and neither of the
    // next two checks could tell the second 4009's effect.
    OutboundCapture::Clear();
    Dispatch(4009, kConnector, kMe, {});
    EXPECT_EQ(Sent(4010).size(), 1u);
    EXPECT_TRUE(Sent(207).empty()) << "an empty list is not published";

    // The status is still the baseline 1, without the host-mute bit, so this join announces itself
    // with 202 and sends no 4029.
    Dispatch(4011, kConnector, kMe, {{"ParticipantId", "9"}, {"PSTNAudioServerAddress", "127.0.0.2"}});
    EXPECT_TRUE(ClientBase::m_bAudioConferenceJoined);
    EXPECT_TRUE(ClientBase::m_bPSTNConnected);
    EXPECT_EQ(ClientBase::m_uAudioServerSession.m_iParticipantId, 9);
    EXPECT_EQ(ClientBase::m_uPSTNServerAddress.load(), inet_addr("127.0.0.2"));
    ASSERT_EQ(Sent(202).size(), 1u);
    EXPECT_EQ(Sent(202)[0].sExtra, Extra("PSTNConnected=Y"));
    EXPECT_TRUE(Sent(4029).empty()) << "not muted";
}

TEST_F(AudioCommandsTest, TheAudioServerAddressIsANameOrADottedAddress) {
    struct Case {
        const char* m_sText;
        in_addr_t m_uExpected;
    };
    const Case aCases[] = {{"127.0.0.2", inet_addr("127.0.0.2")}, {"localhost", inet_addr("127.0.0.1")}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sText);
        // Zeroed for each case, so an address left by the previous case cannot pass for this one's
        // result. The "localhost" case depends on the test machine resolving that name to
        // 127.0.0.1.
        ClientBase::m_uPSTNServerAddress = 0;
        Dispatch(4011, kConnector, kMe, {{"PSTNAudioServerAddress", c.m_sText}});
        EXPECT_EQ(ClientBase::m_uPSTNServerAddress.load(), c.m_uExpected);
        EXPECT_TRUE(ClientBase::m_bPSTNServerAddressKnown);
    }
}

TEST_F(AudioCommandsTest, TheFirstJoinOfAMutedClientMutesItsLineALaterJoinDoesNot) {
    struct Case {
        const char* m_sName;
        bool m_bMuted;
        bool m_bLostBefore;
        bool m_bExpect4029;
    };
    const Case aCases[] = {
        {"muted, first join", true, false, true},
        {"muted, after a lost conference", true, true, false},
        {"not muted, first join", false, false, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        OutboundCapture::Clear();
        ClientBase::m_bPSTNDisConnectedBeforeRejoin = false;
        // Adds the 0x04 bit to the plain status 1, which gives 5 for a muted client.
        ClientBase::m_iAudioStatus = c.m_bMuted ? (1 | 0x04) : 1;
        if (c.m_bLostBefore)
            Dispatch(4016, kConnector, kMe, {});
        Dispatch(4011, kConnector, kMe, {{"ParticipantId", "21"}});
        auto v = Sent(4029);
        ASSERT_EQ(v.size(), c.m_bExpect4029 ? 1u : 0u);
        if (c.m_bExpect4029) {
            EXPECT_EQ(v[0].sExtra, Extra("MutedByTelephoneParticipantId=21"));
        }
        EXPECT_FALSE(ClientBase::m_bPSTNDisConnectedBeforeRejoin) << "the join clears the lost mark";
    }
}

TEST_F(AudioCommandsTest, LosingTheConferenceClearsItsState) {
    Dispatch(4011, kConnector, kMe, {{"ParticipantId", "9"}});
    AddLine(31, -1);
    ProtectedGlobal::GetInstance()->SetCallList({31});
    // The join above has already sent a 202 with PSTNConnected=Y. It is dropped here, so the
    // single 202 counted below must be the N that the loss sends. The line and the call list were
    // filled so that their clearing can be seen.
    OutboundCapture::Clear();
    Dispatch(4016, kConnector, kMe, {});
    EXPECT_FALSE(ClientBase::m_bAudioConferenceActive);
    EXPECT_FALSE(ClientBase::m_bAudioConferenceJoined);
    EXPECT_FALSE(ClientBase::m_bPSTNConnected);
    EXPECT_TRUE(ClientBase::m_bPSTNDisConnectedBeforeRejoin);
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetCallList().empty());
    EXPECT_GE(m_uGUI.Count(GUICommand::TELEPHONE_LIST_CHANGED), 1);
    ASSERT_EQ(Sent(202).size(), 1u);
    EXPECT_EQ(Sent(202)[0].sExtra, Extra("PSTNConnected=N"));
}

// The conference's reset leaves no line of the old call behind: its ids go back to -1 (the
// media client's conference heartbeat names the line by them), the rest to 0.
TEST_F(AudioCommandsTest, TheConferencesEndResetsTheCallState) {
    // Each round sets the call up again, because the previous ending has reset it. The check for
    // participant id 9 in between proves that there was something to reset, so the -1 afterwards
    // comes from the ending command and not from the initial state.
    for (int iEnd : {4021, 4031, 26}) {
        SCOPED_TRACE(iEnd);
        Dispatch(4003, kConnector, kMe, {{"AccessCode", "5550123"}, {"MediaRoomId", "7"}, {"MediaProcessorIndex", "2"}});
        Dispatch(4011, kConnector, kMe, {{"ParticipantId", "9"}});
        ASSERT_EQ(ClientBase::m_uAudioServerSession.m_iParticipantId, 9);
        Dispatch(iEnd, kConnector, kMe, {});
        const AudioServerSession& u = ClientBase::m_uAudioServerSession;
        EXPECT_EQ(u.m_iMediaRoomId, -1);
        EXPECT_EQ(u.m_iConnectorUserId, -1);
        EXPECT_EQ(u.m_iParticipantId, -1);
        EXPECT_EQ(u.m_iAccessCode, 0);
        EXPECT_EQ(u.m_iMediaProcessorIndex, 0);
        EXPECT_FALSE(ClientBase::m_bAudioConferenceJoined);
    }
}

TEST_F(AudioCommandsTest, NewAndLeavingLinesIncludingThePBXLine) {
    // A new line counts as the PBX line when its id equals m_iPBXParticipantId, here 40. It then
    // takes the waiting call text as its name, the text is used up, and the call state becomes 2.
    // The mute-all flag is set first so that the new line can pick it up.
    ClientBase::m_bPBXIntegration = true;
    ClientBase::m_iPBXParticipantId = 40;
    ClientBase::m_sPBXCallText.Set("Front desk");
    ClientBase::m_bMutedByHost = true;
    Dispatch(4018, kConnector, kMe, {{"ParticipantId", "40"}, {"Phone", "+1 555 0199"}, {"Pin", "77"}});
    TelephoneParticipant t = Line(40);
    EXPECT_STREQ(t.m_sUserName, "Front desk");
    EXPECT_STREQ(t.m_sPhoneNumber, "+1 555 0199");
    EXPECT_EQ(t.m_iPin, 77);
    EXPECT_TRUE(t.m_bMutedByHost) << "a new line follows the meeting's mute-all";
    EXPECT_EQ(ClientBase::m_iPBXCallState, 2);
    EXPECT_TRUE(ClientBase::m_sPBXCallText.IsEmpty());
    EXPECT_EQ(m_uGUI.PostedCount(ClientController_PBX_CALL_CONNECTED_PhysicalGUI), 1);

    Dispatch(4018, kConnector, kMe, {{"ParticipantId", "41"}, {"Phone", "+1 555 0198"}});
    EXPECT_EQ(Line(41).m_iPin, -1);
    EXPECT_STREQ(Line(41).m_sUserName, "");
    Dispatch(4018, kConnector, kMe, {{"ParticipantId", "x41"}});
    Dispatch(4018, kConnector, kMe, {{"Phone", "no id"}});
    EXPECT_EQ(Lines().size(), 2u) << "a line without a valid id is not added";

    // Each id is forgotten only when its own line leaves. The departure of 41 resets my line id
    // and leaves the PBX call state at 2, and the departure of 40 then resets the PBX id and
    // state.
    ClientBase::m_iMyTelephoneParticipantId = 41;
    Dispatch(4019, kConnector, kMe, {{"ParticipantId", "41"}});
    EXPECT_EQ(ClientBase::m_iMyTelephoneParticipantId, -1);
    EXPECT_EQ(ClientBase::m_iPBXCallState, 2) << "not the PBX line";
    Dispatch(4019, kConnector, kMe, {{"ParticipantId", "40"}});
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(ClientBase::m_iPBXParticipantId, -1);
    EXPECT_EQ(ClientBase::m_iPBXCallState, 0);
    EXPECT_EQ(m_uGUI.PostedCount(ClientController_PBX_CALL_ENDED_PhysicalGUI), 1);
}

TEST_F(AudioCommandsTest, APinLinksALineToItsParticipant) {
    struct Case {
        const char* m_sName;
        int m_iUserType;
        bool m_bLineHostMuted;
        std::vector<std::pair<std::string, std::string>> m_vPairs;
        int m_iExpectUserId;         // -1: not linked
        int m_iExpectMyLine;         // ClientBase::m_iMyTelephoneParticipantId after
        std::vector<uint16_t> m_vSent;
    };
    const Case aCases[] = {
        {"my PIN links my line", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "50"}, {"Pin", "4242"}}, kMe, 50, {}},
        {"another's PIN links theirs", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "50"}, {"Pin", "4343"}}, kOther, -1, {}},
        {"a presenter's host-muted line is unmuted", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, true,
         {{"ParticipantId", "50"}, {"Pin", "4242"}}, kMe, 50, {4028}},
        {"PIN -1 links nothing", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "50"}, {"Pin", "-1"}}, -1, -1, {}},
        {"no PIN", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "50"}}, -1, -1, {}},
        {"a PIN that is no number", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "50"}, {"Pin", "42x"}}, -1, -1, {}},
        {"a PIN out of range", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "50"}, {"Pin", "99999999999"}}, -1, -1, {}},
        {"an unknown line", USER_TYPE_ATTENDEE, false, {{"ParticipantId", "51"}, {"Pin", "4242"}}, -1, -1, {}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        ProtectedGlobal::GetInstance()->ClearTelephoneParticipantList();
        // My role is held both in the participant record and in ClientBase, so each case sets the
        // two alike. The line is added after that with PIN -1, which leaves the link to be made by
        // the 4024 under test.
        SetParticipants({MakeParticipant(kMe, c.m_iUserType, 4242), MakeParticipant(kOther, USER_TYPE_ATTENDEE, 4343)});
        ClientBase::m_iUserType = c.m_iUserType;
        ClientBase::m_iMyTelephoneParticipantId = -1;
        AddLine(50, -1);
        if (c.m_bLineHostMuted) {
            TelephoneParticipant t = Line(50);
            t.m_bMutedByHost = true;
            ProtectedGlobal::GetInstance()->UpdateTelephoneParticipant(t);
        }
        OutboundCapture::Clear();
        // The count keeps growing from case to case, so each case compares with the value just
        // before its own command. The refresh is expected even when the PIN links nothing.
        const int iListCalls = m_uGUI.Count(GUICommand::TELEPHONE_LIST_CHANGED);
        Dispatch(4024, kConnector, kMe, c.m_vPairs);
        TelephoneParticipant t = Line(50);
        EXPECT_EQ(t.m_bLinkedToParticipant, c.m_iExpectUserId != -1);
        if (c.m_iExpectUserId != -1) {
            EXPECT_EQ(t.m_iUserId, c.m_iExpectUserId);
        }
        EXPECT_EQ(ClientBase::m_iMyTelephoneParticipantId, c.m_iExpectMyLine);
        // Compares the whole list of commands sent, so a case with an empty m_vSent also fails if
        // an unexpected packet goes out.
        EXPECT_EQ(OutboundCapture::Commands(), c.m_vSent);
        if (!c.m_vSent.empty()) {
            EXPECT_EQ(OutboundCapture::Taken()[0].sExtra, Extra("MuteMyself=N\rParticipantId=50\rMeetingId=4711"));
        }
        if (c.m_bLineHostMuted) {
            EXPECT_FALSE(t.m_bMutedByHost);
        }
        EXPECT_GT(m_uGUI.Count(GUICommand::TELEPHONE_LIST_CHANGED), iListCalls) << "the telephone view is refreshed";
    }
}

TEST_F(AudioCommandsTest, ConferenceMutesMirrorOnTheLinkedParticipant) {
    struct Case {
        const char* m_sName;
        int m_iPin;            // of the line: links it to that participant
        int m_iCommand;
        uint16_t m_hUser;      // whose record changes
        bool m_bBitAfter;
        bool m_bMyBitAfter;
    };
    // The cases build on each other and must keep their order. The first sets my 0x08 bit, the
    // second needs it set to show that 4033 clears it, and the third needs it clear to show that a
    // mute on kOther's line leaves mine alone.
    const Case aCases[] = {
        {"4032 on my line", 4242, 4032, kMe, true, true},
        {"4033 on my line", 4242, 4033, kMe, false, false},
        {"4032 on another's line", 4343, 4032, kOther, true, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        ProtectedGlobal::GetInstance()->ClearTelephoneParticipantList();
        AddLine(60, c.m_iPin);
        ASSERT_TRUE(Line(60).m_bLinkedToParticipant);
        Dispatch(c.m_iCommand, kConnector, kMe, {{"ParticipantId", "60"}});
        // One command has to show in up to three places: the flag on the line, bit 0x08 in the
        // linked participant's record, and the same bit in ClientBase when the line is mine.
        EXPECT_EQ(Line(60).m_bMutedByTelephone, c.m_iCommand == 4032);
        EXPECT_EQ((Get(c.m_hUser).m_iAudioStatus & 0x08) != 0, c.m_bBitAfter);
        EXPECT_EQ((ClientBase::m_iAudioStatus & 0x08) != 0, c.m_bMyBitAfter);
    }
    // Neither -1 nor 61 names a line in the list, so no record can change. Each of the two
    // commands still has to produce one UPDATE_AUDIO_STATUS, hence the difference of 2.
    const int iCalls = m_uGUI.Count(GUICommand::UPDATE_AUDIO_STATUS);
    Dispatch(4032, kConnector, kMe, {{"ParticipantId", "-1"}});
    Dispatch(4032, kConnector, kMe, {{"ParticipantId", "61"}});
    EXPECT_EQ(m_uGUI.Count(GUICommand::UPDATE_AUDIO_STATUS), iCalls + 2) << "unknown lines still refresh the mic status";
}

TEST_F(AudioCommandsTest, SpeakerListsAndTopSpeakers) {
    struct ListCase {
        const char* m_sData;
        std::vector<int> m_vExpected;
    };
    // The last text shows the parsing rules together: the empty item, "x" and the number too large
    // for an int are skipped, " 9 " is read despite its spaces, and -3 is kept. The result is 1,
    // 2, 9, -3 in the order of the text.
    const ListCase aLists[] = {
        {"3,4,5", {3, 4, 5}}, {"", {}}, {"7", {7}}, {"1,,x,2, 9 ,-3,99999999999", {1, 2, 9, -3}},
    };
    for (const ListCase& c : aLists) {
        SCOPED_TRACE(c.m_sData);
        Dispatch(4025, kConnector, kMe, {}, std::string(c.m_sData) + std::string(1, '\0'));
        EXPECT_EQ(ProtectedGlobal::GetInstance()->GetCallList(), c.m_vExpected);
    }

    struct TopCase {
        const char* m_sName;
        std::vector<std::pair<std::string, std::string>> m_vPairs;
        int m_iTop;
        int m_iSecond;
    };
    // The first two different numbers become top and second speaker, and a missing one is -1. In
    // "a,9,b,10" the letters take up no place, so the result is 9 and 10. The case without pid
    // comes right after it, so its two -1 values show that old speakers are cleared.
    const TopCase aTops[] = {
        {"two speakers", {{"pid", "3,4"}}, 3, 4},
        {"the same id twice", {{"pid", "6,6"}}, 6, -1},
        {"one speaker", {{"pid", "8"}}, 8, -1},
        {"non-numbers are skipped", {{"pid", "a,9,b,10"}}, 9, 10},
        {"no pid", {}, -1, -1},
    };
    // Set before the loop because the log text looked for at the end is a trace message about a
    // changed top speaker.
    ClientBase::m_iTraceLevel = 0x80;
    for (const TopCase& c : aTops) {
        SCOPED_TRACE(c.m_sName);
        Dispatch(4026, kConnector, kMe, c.m_vPairs);
        EXPECT_EQ(ClientBase::m_iTopTelephoneSpeakerParticipantId, c.m_iTop);
        EXPECT_EQ(ClientBase::m_iSecondTelephoneSpeakerParticipantId, c.m_iSecond);
    }
    EXPECT_NE(m_uLog.LogText().find("m_bTopTelephoneSpeakerChanged is true"), std::string::npos);
}

TEST_F(AudioCommandsTest, ConferenceVoiceReachesTheMediaClientOnlyWhenJoined) {
    MediaPacketQueue uMedia;
    MediaClientHook::m_oQueue = &uMedia;
    Dispatch(4013, kConnector, kMe, {}, "early");
    EXPECT_FALSE(uMedia.HasItems()) << "before the join";
    // Sets the joined flag directly in place of a 4011, as the handler under test only needs the
    // flag. Three payloads follow: 5 bytes, one byte over the limit, and exactly the limit. The
    // first and the last must arrive in that order, so the limit itself is allowed and a dropped
    // packet does not hold up the next.
    ClientBase::m_bAudioConferenceJoined = true;
    Dispatch(4013, 3001, kMe, {}, "voice");
    Dispatch(4013, 3001, kMe, {}, std::string(AudioCommandSupport::MAX_MEDIA_DATA + 1, 'x'));
    Dispatch(4013, 3001, kMe, {}, std::string(AudioCommandSupport::MAX_MEDIA_DATA, 'y'));
    auto oList = uMedia.TakeAll();
    ASSERT_TRUE(oList);
    ASSERT_EQ(oList->size(), 2u) << "longer than a datagram is dropped";
    std::vector<size_t> vSizes;
    for (const OwnedMediaPacket& o : *oList) {
        EXPECT_EQ(o->m_hFromUserId, 3001);
        vSizes.push_back(size_t(o->m_iPayloadLength));
    }
    EXPECT_EQ(vSizes, (std::vector<size_t>{5, size_t(AudioCommandSupport::MAX_MEDIA_DATA)}));
}

TEST_F(AudioCommandsTest, RaisedHandsAndTheConferencesEnd) {
    struct Case {
        const char* m_sName;
        int m_iMyType;
        int m_iLinePin;  // links the line to a participant (-1: nobody)
        bool m_bNotice;
        bool m_bLineRaised;
        bool m_bMyHand;
        uint16_t m_hRaisedRecord;  // whose participant record shows the hand (0: none)
    };
    const Case aCases[] = {
        {"the host sees an unlinked caller's hand", USER_TYPE_HOST, -1, true, true, false, 0},
        {"the host sees an attendee's hand", USER_TYPE_HOST, 4343, true, true, false, kOther},
        {"an attendee's own line", USER_TYPE_ATTENDEE, 4242, true, true, true, kMe},
        {"an attendee does not see another's", USER_TYPE_ATTENDEE, 4343, true, false, false, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        ClientBase::m_iUserType = c.m_iMyType;
        ClientBase::m_bRaiseHandNotice = false;
        ClientBase::m_bMyHandRaised = false;
        SetParticipants({MakeParticipant(kMe, c.m_iMyType, 4242), MakeParticipant(kOther, USER_TYPE_ATTENDEE, 4343)});
        ProtectedGlobal::GetInstance()->ClearTelephoneParticipantList();
        AddLine(95, c.m_iLinePin);
        const int iPosted = m_uGUI.PostedCount(ClientController_MY_HAND_RAISED_PhysicalGUI);
        Dispatch(4036, kConnector, kMe, {{"ParticipantId", "95"}});
        EXPECT_EQ(ClientBase::m_bRaiseHandNotice.load(), c.m_bNotice);
        EXPECT_EQ(Line(95).m_bIsHandRaised, c.m_bLineRaised);
        EXPECT_EQ(ClientBase::m_bMyHandRaised.load(), c.m_bMyHand);
        EXPECT_EQ(m_uGUI.PostedCount(ClientController_MY_HAND_RAISED_PhysicalGUI) - iPosted, c.m_bMyHand ? 1 : 0);
        // Checks both records in every case, so a hand that shows up on the wrong participant
        // fails as well.
        for (uint16_t h : {kMe, kOther})
            EXPECT_EQ(Get(h).m_bIsHandRaised, h == c.m_hRaisedRecord) << h;
    }
    Dispatch(4036, kConnector, kMe, {{"ParticipantId", "96"}});  // an unknown line changes nothing

    // The conference ends: joined state and lists go; the PBX line with 4021 only.
    ClientBase::m_bPBXIntegration = true;
    // The PBX id and state are set anew in each round, so neither command depends on what the
    // other left. With 4031 they stay 40 and 2, and with 4021 they become -1 and 0.
    for (int iCommand : {4031, 4021}) {
        SCOPED_TRACE(iCommand);
        ClientBase::m_iPBXParticipantId = 40;
        ClientBase::m_iPBXCallState = 2;
        Dispatch(4011, kConnector, kMe, {{"ParticipantId", "9"}});
        // Drops the 202 that the join has just sent, which leaves the one from the conference's
        // end to be counted.
        OutboundCapture::Clear();
        Dispatch(iCommand, kConnector, kMe, {});
        EXPECT_FALSE(ClientBase::m_bAudioConferenceJoined);
        EXPECT_TRUE(Lines().empty());
        ASSERT_EQ(Sent(202).size(), 1u);
        EXPECT_EQ(Sent(202)[0].sExtra, Extra("PSTNConnected=N"));
        EXPECT_EQ(ClientBase::m_iPBXParticipantId, iCommand == 4021 ? -1 : 40);
        EXPECT_EQ(ClientBase::m_iPBXCallState, iCommand == 4021 ? 0 : 2);
    }
}

// ---- Mutes ----------------------------------------------------------------------------------------

TEST_F(AudioCommandsTest, MuteAllSparesStaffTheSenderAndTheNamedLine) {
    struct Case {
        const char* m_sName;
        int m_iCommand;
        int m_iMyType;
        uint16_t m_hSender;
        bool m_bMeMuted;
    };
    const Case aCases[] = {
        {"209 from the host, I attend", 209, USER_TYPE_ATTENDEE, kHostId, true},
        {"209, I am a panelist", 209, USER_TYPE_ATTENDEE | USER_TYPE_PANELIST, kHostId, false},
        {"209, I am the presenter", 209, USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, kHostId, false},
        {"209 sent by me", 209, USER_TYPE_ATTENDEE, kMe, false},
        {"4034 from the conference", 4034, USER_TYPE_ATTENDEE, kConnector, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        ClientBase::m_iUserType = c.m_iMyType;
        ClientBase::m_iAudioStatus = 1;
        SetParticipants({MakeParticipant(kMe, c.m_iMyType, 4242), MakeParticipant(kOther, USER_TYPE_ATTENDEE, 4343),
                         MakeParticipant(kPanelist, USER_TYPE_ATTENDEE | USER_TYPE_PANELIST),
                         MakeParticipant(kHostId, USER_TYPE_HOST, 4444)});
        ProtectedGlobal::GetInstance()->ClearTelephoneParticipantList();
        AddLine(70, 4343);  // the other attendee's line
        AddLine(71, 4444);  // the host's line
        AddLine(72, -1);    // a caller of no participant
        AddLine(73, -1);    // the line the command spares
        // Filled with two lines so that the empty list expected below is the command's doing.
        ProtectedGlobal::GetInstance()->SetCallList({70, 72});
        Dispatch(c.m_iCommand, c.m_hSender, 0, {{"MutedByTelephoneParticipantId", "73"}});
        EXPECT_TRUE(ClientBase::m_bMutedByHost);
        EXPECT_EQ((ClientBase::m_iAudioStatus & 0x04) != 0, c.m_bMeMuted);
        EXPECT_EQ((Get(kMe).m_iAudioStatus & 0x04) != 0, c.m_bMeMuted);
        EXPECT_EQ((Get(kOther).m_iAudioStatus & 0x04) != 0, c.m_hSender != kOther);
        EXPECT_FALSE(Get(kPanelist).m_iAudioStatus & 0x04);
        EXPECT_FALSE(Get(kHostId).m_iAudioStatus & 0x04);
        EXPECT_TRUE(Line(70).m_bMutedByHost);
        EXPECT_FALSE(Line(71).m_bMutedByHost) << "staff's line";
        EXPECT_TRUE(Line(72).m_bMutedByHost);
        EXPECT_FALSE(Line(73).m_bMutedByHost) << "the named line";
        EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetCallList().empty());

        // Lifts the mute with the partner command, 210 for 209 and 4035 for 4034. It carries no
        // keys, and afterwards every participant and every line has to be free of the host mute,
        // including those that were spared.
        Dispatch(c.m_iCommand == 209 ? 210 : 4035, c.m_hSender, 0, {});
        EXPECT_FALSE(ClientBase::m_bMutedByHost);
        EXPECT_FALSE(ClientBase::m_iAudioStatus & 0x04);
        for (uint16_t h : {kMe, kOther, kPanelist, kHostId})
            EXPECT_FALSE(Get(h).m_iAudioStatus & 0x04) << h;
        for (const TelephoneParticipant& t : Lines())
            EXPECT_FALSE(t.m_bMutedByHost) << t.m_iParticipantId;
    }
}

TEST_F(AudioCommandsTest, HostAndSelfMutes) {
    struct Case {
        const char* m_sName;
        int m_iMyType;
        int m_iStatusBefore;
        int m_iCommand;
        uint16_t m_hFrom;
        uint16_t m_hTo;
        int m_iMyStatusAfter;
        uint16_t m_hRecord;
        int m_iRecordBitsAfter;  // bits 0x0C of that record
    };
    // 181 and 182 set and clear bit 0x04 of the addressee, while 183 and 184 work on bit 0x08 of
    // the sender. From status 1 | 0x0C, which is 13, a 184 by an attendee leaves 5 because the
    // host mute stays, and a 184 by the host leaves 1.
    const Case aCases[] = {
        {"181 to me", USER_TYPE_ATTENDEE, 1, 181, kHostId, kMe, 1 | 0x04, kMe, 0x04},
        {"181 to another leaves me", USER_TYPE_ATTENDEE, 1, 181, kHostId, kOther, 1, kOther, 0x04},
        {"182 to me", USER_TYPE_ATTENDEE, 1 | 0x04, 182, kHostId, kMe, 1, kMe, 0},
        {"183 by me", USER_TYPE_ATTENDEE, 1, 183, kMe, 0, 1 | 0x08, kMe, 0x08},
        {"183 by another", USER_TYPE_ATTENDEE, 1, 183, kOther, 0, 1, kOther, 0x08},
        {"184 by an attendee keeps the host mute", USER_TYPE_ATTENDEE, 1 | 0x0C, 184, kMe, 0, 1 | 0x04, kMe, 0x04},
        {"184 by the host lifts the host mute", USER_TYPE_HOST, 1 | 0x0C, 184, kMe, 0, 1, kMe, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        ClientBase::m_iUserType = c.m_iMyType;
        ClientBase::m_iAudioStatus = c.m_iStatusBefore;
        // My status lives in ClientBase and in my participant record. Both start from the same
        // value here, since the checks below expect the command to change both.
        SetParticipants({MakeParticipant(kMe, c.m_iMyType, -1, c.m_iStatusBefore), MakeParticipant(kOther, USER_TYPE_ATTENDEE)});
        Dispatch(c.m_iCommand, c.m_hFrom, c.m_hTo, {});
        EXPECT_EQ(ClientBase::m_iAudioStatus, c.m_iMyStatusAfter);
        // The mask 0x0C picks out the two mute bits, so the table need not repeat the 1 that each
        // status starts with.
        EXPECT_EQ(Get(c.m_hRecord).m_iAudioStatus & 0x0C, c.m_iRecordBitsAfter);
    }
    // The named telephone line follows.
    AddLine(80, -1);
    // The line has no PIN and so no participant, which leaves the TelephoneParticipantId key as
    // the only way to reach it. 181 sets its host mute, while 183 and 184 switch its separate
    // telephone mute.
    Dispatch(181, kHostId, kOther, {{"TelephoneParticipantId", "80"}});
    EXPECT_TRUE(Line(80).m_bMutedByHost);
    Dispatch(183, kOther, 0, {{"TelephoneParticipantId", "80"}});
    EXPECT_TRUE(Line(80).m_bMutedByTelephone);
    Dispatch(184, kOther, 0, {{"TelephoneParticipantId", "80"}});
    EXPECT_FALSE(Line(80).m_bMutedByTelephone);
}

TEST_F(AudioCommandsTest, AudioModesFollowTheHost) {
    struct Case {
        const char* m_sName;
        int m_iMyType;
        int m_iModeBefore;
        bool m_bPushToTalkOn;
        int m_iCommand;
        uint16_t m_hFrom;
        std::vector<std::pair<std::string, std::string>> m_vPairs;
        int m_iModeAfter;
        int m_iOtherModeAfter;  // the other attendee's record (mode 0 before), -1: unchecked
        int m_iHostModeAfter;   // the host's record (mode 0 before), -1: unchecked
    };
    // Mode 3 is telephone, 2 push-to-talk and 0 free talk. Going back to the computer by 208 gives
    // 2 while the host has push-to-talk on for all, otherwise 0. In the 195 cases ToUserId 70000
    // exceeds 16 bits and must be ignored: cut to 16 bits it would become 4464, a different id. An
    // attendee's 195 counts only when it names the sender itself.
    const Case aCases[] = {
        {"185 telephone", USER_TYPE_ATTENDEE, 0, false, 185, kHostId, {{"UseTelephone", "Y"}}, 3, 3, 3},
        {"185 computer keeps push-to-talk", USER_TYPE_ATTENDEE, 2, false, 185, kHostId, {{"UseTelephone", "N"}}, 2, 2, 2},
        {"185 computer from telephone", USER_TYPE_ATTENDEE, 3, false, 185, kHostId, {{"UseTelephone", "N"}}, 0, 0, 0},
        {"208 telephone", USER_TYPE_ATTENDEE, 0, false, 208, kHostId, {{"UseTelephone", "Y"}}, 3, -1, -1},
        {"208 computer with push-to-talk on", USER_TYPE_ATTENDEE, 3, true, 208, kHostId, {{"UseTelephone", "N"}}, 2, -1, -1},
        {"208 computer", USER_TYPE_ATTENDEE, 3, false, 208, kHostId, {{"UseTelephone", "N"}}, 0, -1, -1},
        {"208 without the key", USER_TYPE_ATTENDEE, 3, false, 208, kHostId, {}, 3, -1, -1},
        {"204 the sender to telephone", USER_TYPE_ATTENDEE, 0, false, 204, kOther, {{"UseTelephone", "Y"}}, 0, 3, -1},
        {"195 sets my mode", USER_TYPE_ATTENDEE, 0, false, 195, kHostId, {{"AudioMode", "2"}, {"ToUserId", "5"}}, 2, 0, -1},
        {"195 sets another's mode", USER_TYPE_ATTENDEE, 0, false, 195, kHostId, {{"AudioMode", "2"}, {"ToUserId", "6"}}, 0, 2, -1},
        {"195 outside the user ids is ignored", USER_TYPE_ATTENDEE, 0, false, 195, kHostId, {{"AudioMode", "2"}, {"ToUserId", "70000"}}, 0, 0, -1},
        {"195 with a mode out of range is ignored", USER_TYPE_ATTENDEE, 0, false, 195, kHostId, {{"AudioMode", "9"}, {"ToUserId", "5"}}, 0, 0, -1},
        {"195 from an attendee about itself", USER_TYPE_ATTENDEE, 0, false, 195, kOther, {{"AudioMode", "2"}, {"ToUserId", "6"}}, 0, 2, -1},
        {"195 from an attendee about me is ignored", USER_TYPE_ATTENDEE, 0, false, 195, kOther, {{"AudioMode", "2"}, {"ToUserId", "5"}}, 0, 0, -1},
        {"195 from an attendee about the host is ignored", USER_TYPE_ATTENDEE, 0, false, 195, kOther, {{"AudioMode", "2"}, {"ToUserId", "8"}}, 0, -1, 0},
        {"215 an attendee to push-to-talk", USER_TYPE_ATTENDEE, 0, false, 215, kHostId, {}, 2, 2, 0},
        {"215 leaves the host", USER_TYPE_HOST, 0, false, 215, kHostId, {}, 0, 2, 0},
        {"215 leaves telephone", USER_TYPE_ATTENDEE, 3, false, 215, kHostId, {}, 3, 2, 0},
        {"236 everybody to free talk", USER_TYPE_ATTENDEE, 2, true, 236, kHostId, {}, 0, 0, 0},
        {"236 leaves telephone", USER_TYPE_ATTENDEE, 3, true, 236, kHostId, {}, 3, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        ClientBase::m_iUserType = c.m_iMyType;
        ClientBase::m_iAudioMode = c.m_iModeBefore;
        ClientBase::m_bHostHasAllUsePushToTalk = c.m_bPushToTalkOn;
        Participant uMe = MakeParticipant(kMe, c.m_iMyType);
        uMe.m_iAudioMode = c.m_iModeBefore;
        SetParticipants({uMe, MakeParticipant(kOther, USER_TYPE_ATTENDEE), MakeParticipant(kHostId, USER_TYPE_HOST)});
        OutboundCapture::Clear();
        Dispatch(c.m_iCommand, c.m_hFrom, kMe, c.m_vPairs);
        EXPECT_EQ(ClientBase::m_iAudioMode, c.m_iModeAfter);
        if (c.m_iOtherModeAfter != -1) {
            EXPECT_EQ(Get(kOther).m_iAudioMode, c.m_iOtherModeAfter);
        }
        if (c.m_iHostModeAfter != -1) {
            EXPECT_EQ(Get(kHostId).m_iAudioMode, c.m_iHostModeAfter);
        }
        // A 208 that carries the key is answered with one 204 repeating the same Y or N, which is
        // how the others learn of the new mode.
        if (c.m_iCommand == 208 && !c.m_vPairs.empty()) {
            ASSERT_EQ(Sent(204).size(), 1u);
            EXPECT_EQ(Sent(204)[0].sExtra, Extra("UseTelephone=" + c.m_vPairs[0].second));
        }
        // Compares with AudioModeText after the change, so this checks that the front end was told
        // the mode now in force, whatever the wording of the text.
        if (c.m_iCommand == 185 || (c.m_iCommand == 208 && !c.m_vPairs.empty())) {
            EXPECT_EQ(m_uGUI.LastText(GUICommand::SET_AUDIO_MODE), AudioModeHandlers::AudioModeText());
        }
    }
    EXPECT_TRUE(ClientBase::m_bAudioModeChosen);
}

TEST_F(AudioCommandsTest, ParticipantFlagsAndConferenceCallInformation) {
    Dispatch(188, kOther, 0, {{"SpeakerAvailable", "N"}});
    EXPECT_FALSE(Get(kOther).m_bSpeakerAvailable);
    Dispatch(203, kOther, 0, {{"IsRecording", "Y"}});
    EXPECT_TRUE(Get(kOther).m_bIsRecording);
    // A 202 from the host changes two places, the host's record and this client's own connected
    // flag. The second 202, without the key, has to switch that flag off again.
    Dispatch(202, kHostId, 0, {{"PSTNConnected", "Y"}});
    EXPECT_TRUE(Get(kHostId).m_bPSTNConnected);
    EXPECT_TRUE(ClientBase::m_bPSTNConnected);
    Dispatch(202, kHostId, 0, {});
    EXPECT_FALSE(ClientBase::m_bPSTNConnected) << "a missing key counts as not Y";

    // The four newlines in the call text come out as two CR LF pairs. The notice to the front end
    // is built from this converted text, so the stored value and the displayed one agree.
    Dispatch(88, kHostId, 0, {{"call", "555 0100\n\n\n\n555 0101"}, {"code", "918273"}, {"attendee_code", "5566"},
                             {"audio_mode", "2"}});
    EXPECT_EQ(ClientBase::m_sCallNumber.Get(), "555 0100\r\n\r\n555 0101");
    EXPECT_EQ(ClientBase::m_sAccessCode.Get(), "918273");
    EXPECT_EQ(ClientBase::m_sAttendeeAccessCode.Get(), "5566");
    EXPECT_EQ(m_uGUI.LastText(GUICommand::NOTICE_16),
              "<__ConferenceNumber__>555 0100\r\n\r\n555 0101</__ConferenceNumber__><__AccessCode__>918273</__AccessCode__>"
              "<__AttendeeAccessCode__>5566</__AttendeeAccessCode__>");
    EXPECT_EQ(ClientBase::m_iAudioMode, 2);

    // A text longer than the field is cut before a character, never inside one.
    std::string sLong(509, 'a');
    sLong += "\xC3\xA9\xC3\xA9";  // two two-byte characters across the 511-byte limit
    // The text is 513 bytes long, 509 letters and two characters of two bytes each. The stored
    // part ends at 511, right after the first of them. The audio mode expected below is the 2 left
    // by the 88 above, because the 3 sent here is ignored.
    Dispatch(235, kHostId, 0, {{"call", sLong}, {"use_integrated_audio", "Y"}, {"audio_mode", "3"}});
    EXPECT_EQ(ClientBase::m_sCallNumber.Get(), sLong.substr(0, 511));
    EXPECT_TRUE(ClientBase::m_bUseIntegratedAudio);
    EXPECT_EQ(ClientBase::m_iAudioMode, 2) << "integrated audio ignores the mode";
    // At a limit of 510 the cut would fall between the two bytes of the first character, so it
    // moves back to 509. At 511 that character fits exactly and is kept.
    EXPECT_EQ(AudioCommandSupport::CutUTF8(sLong, 510), sLong.substr(0, 509));
    EXPECT_EQ(AudioCommandSupport::CutUTF8(sLong, 511), sLong.substr(0, 511));
}

TEST_F(AudioCommandsTest, ReportsReachTheFrontEnd) {
    // In a 192 the addressee field holds the volume level and not a user id. The sender decides
    // the kind: 0 reports the device's level, here 37, and another id a participant's, here 12.
    Dispatch(192, 0, 37, {});
    Dispatch(192, kOther, 12, {});
    EXPECT_EQ(m_uGUI.m_vLevels, (std::vector<std::pair<int, int>>{{0, 37}, {1, 12}}));
    // The 193 text arrives with its key still in front, as "Speakers=5,6", and the 218 reaches the
    // same GUI call with an empty string.
    Dispatch(193, 0, 0, {{"Speakers", "5,6"}});
    Dispatch(218, kHostId, 0, {});
    ASSERT_EQ(m_uGUI.m_vSpeakers.size(), 2u);
    EXPECT_EQ(m_uGUI.m_vSpeakers[0], "Speakers=5,6");
    EXPECT_EQ(m_uGUI.m_vSpeakers[1], "");
    // This report uses tags in place of key and value pairs, so the packet is built directly and
    // not through Dispatch. The MIC tag holds false, which the recorder shows as "speaker".
    m_oController.ProcessInboundMeetingPacket(MakeReceivedPacket(
        194, 0, 0, Extra("<__DEVICEID__>hw:1</__DEVICEID__><__DEVICEUID__>u-9</__DEVICEUID__><__MIC__>false</__MIC__><__VALUE__>55</__VALUE__>")));
    ASSERT_EQ(m_uGUI.m_vControls.size(), 1u);
    EXPECT_EQ(m_uGUI.m_vControls[0].first, "hw:1|55|speaker|u-9");
    // The two numbers go to the front end as one array of two ints, Inbound first, so the order of
    // the pair matters.
    Dispatch(180, 0, 0, {{"Inbound", "120"}, {"Traffic", "340"}});
    EXPECT_EQ(m_uGUI.m_vPairs, (std::vector<std::pair<int, int>>{{120, 340}}));
    Dispatch(200, 0, kMe, {});
    EXPECT_TRUE(ClientBase::m_bMutedByRouter);
    Dispatch(201, 0, kMe, {});
    EXPECT_FALSE(ClientBase::m_bMutedByRouter);
}

// A GUI that handles nothing still frees the device uid a volume-control report hands it.
TEST_F(AudioCommandsTest, AVolumeControlReportToAGUIThatHandlesNothingLeaksNothing) {
    GUI uSilent;
    // Replaces the recording GUI with the plain base class, whose own volume-control method then
    // receives the uid and has to release it. The check at the end confirms that the recorder was
    // bypassed.
    GUI::m_oGUI = &uSilent;
    m_oController.ProcessInboundMeetingPacket(MakeReceivedPacket(
        194, 0, 0, Extra("<__DEVICEID__>hw:1</__DEVICEID__><__DEVICEUID__>u-9</__DEVICEUID__><__VALUE__>5</__VALUE__>")));
    // Has to happen before the test returns: uSilent is a local object, and the global pointer
    // would otherwise outlive it.
    GUI::m_oGUI = &m_uGUI;
    EXPECT_TRUE(m_uGUI.m_vControls.empty());
}

TEST_F(AudioCommandsTest, TunnelledVoiceStartsTheMediaClientAndWaitsForItsReadiness) {
    // The hook receives a lambda without captures, which can reach a counter only if it is static.
    static int s_iStarts = 0;
    MediaClientHook::m_pStart = [](const char*) { ++s_iStarts; };
    MediaPacketQueue uMedia;
    MediaClientHook::m_oQueue = &uMedia;
    MediaClientHook::m_bReady = false;
    // Three packets follow. The first asks for a start but is dropped because the client is not
    // ready. The second asks again, which makes two starts, and is queued.
    Dispatch(174, kOther, kMe, {}, "voice");
    EXPECT_EQ(s_iStarts, 1);
    EXPECT_FALSE(uMedia.HasItems()) << "not ready: dropped";
    MediaClientHook::m_bReady = true;
    Dispatch(174, kOther, kMe, {}, "voice");
    auto oList = uMedia.TakeAll();
    ASSERT_TRUE(oList);
    ASSERT_EQ(oList->size(), 1u);
    const OwnedMediaPacket& o = oList->front();
    EXPECT_EQ(std::string(o->m_sPayload, size_t(o->m_iPayloadLength)), "voice");
    // Switches off only the start request. The client is still marked ready, so the third packet
    // reaches the queue although the start count stays at 2.
    ClientBase::m_bEnableVoip = false;
    Dispatch(174, kOther, kMe, {}, "voice");
    EXPECT_EQ(s_iStarts, 2) << "the audio device is off: no start";
    auto oLast = uMedia.TakeAll();
    ASSERT_TRUE(oLast);
}

// The media client judges the 'M' header inside a carried packet by its carrier: every item
// says it was carried, under the carrier's id, and whether the router's side sent it: the
// router's own id for 174, and whoever the door let send 4013 (the router or the audio
// conference's side).
TEST_F(AudioCommandsTest, CarriedVoiceNamesItsCarrier) {
    // Meets the conditions of both commands: 174 gets a start function that does nothing and a
    // client that is ready, and 4013 gets the joined flag it needs. Without them the packets could
    // be dropped before their carrier is looked at.
    MediaClientHook::m_pStart = [](const char*) {};
    MediaPacketQueue uMedia;
    MediaClientHook::m_oQueue = &uMedia;
    MediaClientHook::m_bReady = true;
    ClientBase::m_bAudioConferenceJoined = true;
    struct Case {
        const char* sName;
        int iCommand;
        uint16_t hFrom;
        bool bByRouter;
    };
    const Case vCases[] = {
        {"a participant's 174", 174, kOther, false},
        {"the router's 174", 174, 0, true},
        {"the audio conference's 4013", 4013, 3001, true},
        {"the router's 4013", 4013, 0, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        Dispatch(c.iCommand, c.hFrom, kMe, {}, "voice");
        // Takes everything out of the queue in each round, so the single item expected belongs to
        // this case.
        auto oList = uMedia.TakeAll();
        ASSERT_TRUE(oList);
        ASSERT_EQ(oList->size(), 1u);
        const OwnedMediaPacket& o = oList->front();
        EXPECT_TRUE(o->m_bCarried);
        EXPECT_EQ(o->m_bCarriedByRouter, c.bByRouter);
        EXPECT_EQ(o->m_hFromUserId, c.hFrom);
    }
}

// ---- The telephone list between host and attendees --------------------------------------------

TEST_F(AudioCommandsTest, TheHostsListRebuildsTheAttendeesList) {
    ClientBase::m_iAudioStatus = 1 | 0x08;
    AddLine(90, 1, "+1 555 0190");
    ProtectedGlobal::GetInstance()->SetCallList({90});
    // A valid line has three fields parted by tabs: id, PIN and phone number. "bad line" has one
    // field, 93 has two, and 94 has a PIN that is no number, so 91, 92 and 95 remain. PIN 4242
    // makes 91 my line.
    const std::string sList = "91\t4242\t+1 555 0191\n92\t-1\t+1 555 0192\nbad line\n93\t7\n94\tx\t+1\n95\t8\t+1 555 0195";
    Dispatch(207, kHostId, kMe, {}, sList + std::string(1, '\0'));
    std::vector<int> vIds;
    for (const TelephoneParticipant& t : Lines())
        vIds.push_back(t.m_iParticipantId);
    // Sorted before the comparison, so the test does not depend on the order in which the list
    // returns its lines.
    std::sort(vIds.begin(), vIds.end());
    EXPECT_EQ(vIds, (std::vector<int>{91, 92, 95})) << "invalid lines are skipped, the rest kept";
    EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetCallList().empty());
    TelephoneParticipant t = Line(91);
    EXPECT_TRUE(t.m_bLinkedToParticipant);
    EXPECT_EQ(t.m_iUserId, kMe);
    EXPECT_TRUE(t.m_bMutedByTelephone) << "my line copies my self-mute";
    EXPECT_FALSE(t.m_bMutedByHost);
    EXPECT_STREQ(Line(92).m_sPhoneNumber, "+1 555 0192");
    EXPECT_NE(m_uLog.LogText().find("invalid aTelephoneParticipantList"), std::string::npos);

    // The host answers a request with its own list.
    OutboundCapture::Clear();
    // The answer goes to whoever asked, here kOther, and holds the three lines that survived
    // above. The test removes the closing NUL before it splits the text, since it would otherwise
    // stick to the last phone number.
    Dispatch(206, kOther, kMe, {});
    auto v = Sent(207);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hTo, kOther);
    // One line per caller in the list's own order, the text with its NUL.
    ASSERT_FALSE(v[0].sData.empty());
    EXPECT_EQ(v[0].sData.back(), '\0');
    std::vector<std::string> vLines;
    Utility::SplitString(v[0].sData.substr(0, v[0].sData.size() - 1), "\n", vLines);
    std::sort(vLines.begin(), vLines.end());
    EXPECT_EQ(vLines, (std::vector<std::string>{"91\t4242\t+1 555 0191", "92\t-1\t+1 555 0192", "95\t8\t+1 555 0195"}));
    ProtectedGlobal::GetInstance()->ClearTelephoneParticipantList();
    OutboundCapture::Clear();
    Dispatch(206, kOther, kMe, {});
    EXPECT_TRUE(Sent(207).empty()) << "no lines: nothing sent";
}

// ---- Hostile texts -----------------------------------------------------------------------------

TEST_F(AudioCommandsTest, SeededFuzzOfListTextsKeepsEveryStoredValueValid) {
    // The fixed seed repeats the same texts in each run, and std::mt19937 together with the plain
    // remainder gives the same sequence with any standard library. A failing check prints the text
    // that caused it.
    std::mt19937 uRandom(20261214);
    // Digits, signs, separators and spaces make up most of the set, so random texts often come
    // close to valid lists. The last two bytes form one character but are drawn singly, which also
    // yields broken UTF-8.
    const std::string sAlphabet = "0123456789-+,\t\n\r x\xC3\xA9";
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // Lengths run from 0 to 79, so empty texts are included.
        const size_t n = uRandom() % 80;
        for (size_t k = 0; k < n; ++k)
            s.push_back(sAlphabet[uRandom() % sAlphabet.size()]);
        // Each of the three commands gets 1000 of the 3000 texts.
        switch (i % 3) {
        case 0: Dispatch(207, kHostId, kMe, {}, s); break;  // no NUL: the data ends at its length
        case 1: Dispatch(4025, kConnector, kMe, {}, s); break;
        default: Dispatch(4026, kConnector, kMe, {{"pid", s}}); break;
        }
        // Checks all stored values after each packet, whichever command it was, because lines from
        // an earlier 207 stay in the list. Ids must not be negative, and PINs must lie between -1
        // for none and MAX_PIN.
        for (const TelephoneParticipant& t : Lines()) {
            ASSERT_GE(t.m_iParticipantId, 0) << s;
            ASSERT_GE(t.m_iPin, -1) << s;
            ASSERT_LE(t.m_iPin, AudioCommandSupport::MAX_PIN) << s;
        }
        const int iTop = ClientBase::m_iTopTelephoneSpeakerParticipantId;
        const int iSecond = ClientBase::m_iSecondTelephoneSpeakerParticipantId;
        // The second speaker may equal the top one only when both are -1, that is, when the text
        // held no usable number.
        ASSERT_TRUE(iSecond == -1 || iSecond != iTop) << s;
    }
}

// ---- Secrets stay out of the log -------------------------------------------------------------

TEST_F(AudioCommandsTest, NoAccessCodeOrPinReachesTheLog) {
    // Runs the whole sequence once with no trace bit and once with each bit below the sign bit
    // set, so messages that depend on a trace bit are covered too.
    for (int iTrace : {0, 0x7FFFFFFF}) {
        SCOPED_TRACE(iTrace);
        ClientBase::m_iTraceLevel = iTrace;
        ProtectedGlobal::GetInstance()->ClearTelephoneParticipantList();
        AddLine(50, -1);
        Dispatch(4003, kConnector, kMe, {{"AccessCode", "5550123"}, {"MediaRoomId", "7"}});
        Dispatch(4009, kConnector, kMe, {}, "11\t80417\t+1 555 0177");
        Dispatch(4011, kConnector, kMe, {{"AccessCode", "5550123"}, {"ParticipantId", "9"}});
        Dispatch(4018, kConnector, kMe, {{"ParticipantId", "51"}, {"Phone", "+1 555 0177"}, {"Pin", "80417"}});
        Dispatch(4024, kConnector, kMe, {{"ParticipantId", "50"}, {"Pin", "80417"}});
        Dispatch(88, kHostId, 0, {{"call", "+1 555 0177"}, {"code", "918273"}, {"attendee_code", "664422"}});
        Dispatch(235, kHostId, 0, {{"call", "+1 555 0177"}, {"code", "918273"}, {"attendee_code", "664422"}});
        // The second line lacks its phone number and is therefore invalid. It takes the path that
        // logs a bad list while a PIN is in the text.
        Dispatch(207, kHostId, kMe, {}, "12\t80417\t+1 555 0177\n13\t80417");
        Dispatch(206, kOther, kMe, {});
    }
    const std::string sLog = m_uLog.LogText();
    // Makes sure that the log holds messages of these commands. With an empty log all the searches
    // below would pass without proving anything.
    ASSERT_NE(sLog.find("WCROUTER_SET_AUDIO_CONTROLLER_WCCLIENT"), std::string::npos);
    for (const char* sSecret : {"5550123", "80417", "918273", "664422"})
        EXPECT_EQ(sLog.find(sSecret), std::string::npos) << sSecret << " in\n" << sLog;
    // Searches for the end of the number only, so it is found with or without the country and area
    // part in front.
    EXPECT_EQ(sLog.find("555 0177"), std::string::npos) << "no phone number either";
}

}  // namespace
