// The shared meeting state: participant scores and the short list, client status flags,
// telephone callers and PIN linking, cameras and camera selection, monitors and presence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/ClientBase.h"
#include "support/ProtectedGlobal.h"

namespace {

// One call of the send hook, with the text copied, so that it can be checked after the caller's
// buffer is gone. A null text is stored as an empty one.
struct SentCommand {
    int iCommand;
    std::string sExtra;
    int iLength;
};
// Filled by RecordCommand and emptied in SetUp. There is no lock, so a test that sends commands
// from several threads would have to add one.
std::vector<SentCommand> g_vSent;

void RecordCommand(int iCommand, const char* sExtra, int iLength) {
    g_vSent.push_back({iCommand, sExtra ? std::string(sExtra) : std::string(), iLength});
}

// All other fields keep their defaults, among them status 2, which counts as present, and a role
// score of 0. An attendee's position score is then simply its join id.
Participant MakeParticipant(int iUserId, int iUserType, int iJoin, const char* sName, bool bIsMe = false) {
    Participant p;
    p.m_iUserId = iUserId;
    p.m_iUserType = iUserType;
    p.m_iJoinSequenceId = iJoin;
    p.m_bIsMe = bIsMe;
    p.SetUserName(sName);
    return p;
}

CameraParticipant MakeCamera(int iUserId, bool bSpot = false, bool bDisplaying = true, int iViewer = 22,
                             bool bIsMe = false) {
    CameraParticipant c;
    // Camera ids have 16 bits, so a larger number would wrap around here without notice; the tests
    // pass small ids.
    c.m_hUserId = static_cast<uint16_t>(iUserId);
    c.m_bIsSpotLight = bSpot;
    c.m_bIsDisplaying = bDisplaying;
    c.m_iViewerResolutionType = iViewer;
    c.m_bIsMe = bIsMe;
    return c;
}

// Gives each test a new singleton and puts the listed ClientBase values back to a known state.
// Those values are static and outlast a test, so a test that changes one not listed in SetUp has
// to restore it itself.
class ProtectedGlobalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Initialize() refuses to run while an instance exists, so an earlier one has to be
        // removed first.
        ProtectedGlobal::ResetForTesting();
        ASSERT_TRUE(ProtectedGlobal::Initialize());
        g_oProtectedGlobal = m_p = ProtectedGlobal::GetInstance();
        // Commands end up in g_vSent from here on, where the tests can count them. The hook is
        // static too, so TearDown clears it.
        ProtectedGlobal::m_pSendMeetingCommand = RecordCommand;
        g_vSent.clear();
        // By default the tests look through the eyes of user 1, an attendee (0x02), with a short
        // list of 15. Tests that need a host set 0x01 themselves.
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = 0x02;
        ClientBase::m_bDisplayAttendeeList = true;
        ClientBase::m_iParticipantInShortList = 15;
        // 0 sorts the full list by name and 1 by position score, highest first.
        ClientBase::m_iSortAttendeeOption = 0;
        ClientBase::m_iMaxFreeTalkParticipant = 9999;
        ClientBase::m_bPushToTalkEnabledSent = false;
        ClientBase::m_bAudioServerJoined = false;
        ClientBase::m_iNextTelephoneJoinSequenceId = 3072;
        ClientBase::m_bUseOwnPBX = false;
        ClientBase::m_iAudioStatus = 1;
        ClientBase::m_iMyTelephoneParticipantId = -1;
        ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing = 11;
        ClientBase::m_iCameraViewerPlatform = 0;
        g_bRecordPlay = false;
    }
    void TearDown() override {
        ProtectedGlobal::m_pSendMeetingCommand = nullptr;
        ProtectedGlobal::ResetForTesting();
        g_bRecordPlay = false;
    }
    ProtectedGlobal* m_p = nullptr;
};

}  // namespace

TEST_F(ProtectedGlobalTest, InitializeTwiceKeepsTheFirstInstance) {
    EXPECT_FALSE(ProtectedGlobal::Initialize());
    EXPECT_EQ(m_p, ProtectedGlobal::GetInstance());
}

TEST_F(ProtectedGlobalTest, DefaultRecords) {
    Participant p;
    EXPECT_EQ(2, p.m_hStatus);
    EXPECT_EQ(10, p.m_iUserType);
    EXPECT_EQ(65535, p.m_iUserId);
    EXPECT_EQ(3, p.m_iAudioMode);
    EXPECT_EQ(1, p.m_iAudioStatus);
    EXPECT_TRUE(p.m_bSpeakerAvailable && p.m_bNeedToUpdateDisplay && p.m_bIsNotSupportee);
    EXPECT_EQ(-1, p.m_iPinCreatedByRouter);
    EXPECT_EQ(-1, p.m_iParticipantId);
    // One sum checks three fields that are expected to start at 0.
    EXPECT_EQ(0, p.m_iPositionScore + p.m_iRoleScore + p.m_iJoinSequenceId);
    CameraParticipant c;
    EXPECT_TRUE(c.m_bIsDisplaying && c.m_bUseMaxResolutionVideo);
    EXPECT_FALSE(c.m_bIsSpotLight);
    EXPECT_EQ(18, c.m_iCameraResolutionType);
    EXPECT_EQ(18, c.m_iViewerResolutionType);
    TelephoneParticipant t;
    EXPECT_EQ(-1, t.m_iParticipantId);
    EXPECT_EQ(-1, t.m_iPin);
    EXPECT_EQ(0, t.m_iUserId);
    EXPECT_EQ(10, t.m_iUserType);
    p.SetUserName(std::string(600, 'x').c_str());
    // The name field holds 511 characters and a terminator, so the 600 letters are cut and not
    // written past its end.
    EXPECT_EQ(511u, std::strlen(p.m_sUserName));
}

TEST_F(ProtectedGlobalTest, RoleAndPositionScores) {
    // Role scores are steps of 3072: six for this client itself, then five for a host, four for a
    // presenter, three for a controller and two for a panelist. The first match wins, so "me" gets
    // 18432 although its type is attendee, and 0x01 | 0x04 counts as host.
    struct Case {
        const char* sName;
        int iUserType;
        bool bIsMe;
        int iRoleIn;
        int iRole;
    } aCases[] = {
        {"me", 0x02, true, 0, 18432},         {"host", 0x01 | 0x04, false, 0, 15360},
        {"presenter", 0x04, false, 0, 12288}, {"controller", 0x10, false, 0, 9216},
        {"panelist", 0x80, false, 0, 6144},   {"attendee keeps its role score", 0x02, false, 77, 77},
    };
    int iUserId = 10;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        Participant p = MakeParticipant(iUserId++, c.iUserType, 5, c.sName, c.bIsMe);
        // Only an attendee's incoming score survives, 77 here. ShowParticipantInShortList relies
        // on this, as it lifts an attendee by raising the role score.
        p.m_iRoleScore = c.iRoleIn;
        ASSERT_TRUE(m_p->AddParticipant(p));
        EXPECT_EQ(c.iRole, p.m_iRoleScore);
        // Position is role plus join id, so the host gets 15360 + 5 = 15365. Join ids below 3072
        // cannot lift anyone into the next role. AddParticipant writes both scores back into the
        // caller's record as well as into the stored one.
        EXPECT_EQ(c.iRole + 5, p.m_iPositionScore);
        Participant uStored;
        ASSERT_TRUE(m_p->GetParticipant(p.m_iUserId, uStored));
        EXPECT_EQ(p.m_iPositionScore, uStored.m_iPositionScore);
    }
}

TEST_F(ProtectedGlobalTest, AddingAnExistingUserIdReplacesItAtTheEnd) {
    Participant a = MakeParticipant(5, 2, 1, "A"), b = MakeParticipant(6, 2, 2, "B");
    m_p->AddParticipant(a);
    m_p->AddParticipant(b);
    // The same user id with a new join id: the count stays at 2, and by score A2 (3) now comes
    // before B (2). With the old score of 1 it would come last.
    Participant a2 = MakeParticipant(5, 2, 3, "A2");
    m_p->AddParticipant(a2);
    EXPECT_EQ(2, m_p->GetNumberOfParticipant());
    ClientBase::m_iSortAttendeeOption = 1;
    std::vector<Participant> v;
    m_p->GetParticipantList(false, v);
    ASSERT_EQ(2u, v.size());
    EXPECT_STREQ("A2", v[0].m_sUserName);  // join sequence 3 sorts first
}

TEST_F(ProtectedGlobalTest, FullListOrder) {
    Participant a = MakeParticipant(2, 2, 1, "anna"), b = MakeParticipant(3, 1, 2, "Bob"),
                c = MakeParticipant(4, 2, 3, "carl");
    m_p->AddParticipant(a);
    m_p->AddParticipant(b);
    m_p->AddParticipant(c);
    std::vector<Participant> v;
    // Names are compared by character code, where 'B' (66) comes before 'a' (97); the host's role
    // plays no part in this order.
    m_p->GetParticipantList(false, v);
    ASSERT_EQ(3u, v.size());
    EXPECT_STREQ("Bob", v[0].m_sUserName);  // upper-case B before lower-case a
    EXPECT_STREQ("anna", v[1].m_sUserName);
    ClientBase::m_iSortAttendeeOption = 1;
    v.clear();
    m_p->GetParticipantList(false, v);
    EXPECT_STREQ("Bob", v[0].m_sUserName);  // the host, 15360 + 2
    EXPECT_STREQ("carl", v[1].m_sUserName);
    v.clear();
    // This overload takes filters, and two null pointers mean no filter. It keeps the stored order
    // whatever the sort option, which still asks for scores here.
    m_p->GetParticipantList(nullptr, nullptr, v);
    ASSERT_EQ(3u, v.size());
    EXPECT_STREQ("anna", v[0].m_sUserName);  // stored order
    v.clear();
    m_p->GetParticipantList("carl", nullptr, v);
    ASSERT_EQ(1u, v.size());
}

TEST_F(ProtectedGlobalTest, ShortListOfTwentyAndShowingOneMore) {
    ClientBase::m_iUserType = 0x01;  // a host viewer
    std::vector<Participant> v;
    for (int i = 0; i < 20; ++i)
        v.push_back(MakeParticipant(100 + i, 2, i + 1, "p"));
    // SetParticipantList works out the scores itself, so user 100 has score 1 and user 119 has 20.
    // With 20 people and room for 15, the score bounds decide who is in the short list.
    m_p->SetParticipantList(v);
    // Join sequence ids 1..20: the fifteen highest are 6..20.
    EXPECT_EQ(6, m_p->GetShortListMinScore());
    EXPECT_EQ(20, m_p->GetShortListMaxScore());
    EXPECT_FALSE(m_p->IsParticipantInShortList(100));
    EXPECT_TRUE(m_p->IsParticipantInShortList(119));
    EXPECT_FALSE(m_p->IsParticipantInShortList(999));
    // User 100 starts with score 1, below the minimum of 6. Showing it raises the role score to
    // 20, and with join id 1 the position becomes 21, one above the former maximum.
    EXPECT_TRUE(m_p->ShowParticipantInShortList(100));
    EXPECT_TRUE(m_p->IsParticipantInShortList(100));
    Participant p;
    ASSERT_TRUE(m_p->GetParticipant(100, p));
    EXPECT_EQ(21, p.m_iPositionScore);
    EXPECT_EQ(20, p.m_iRoleScore);
    std::vector<Participant> vShort;
    m_p->GetParticipantList(true, vShort);
    // The size does not grow: user 100 comes in at the top, and user 105, who had the lowest score
    // of 6, drops out.
    ASSERT_EQ(15u, vShort.size());
    EXPECT_EQ(100, vShort[0].m_iUserId);
    // An unknown id cannot be shown. The client's own id is accepted even though user 1 is not in
    // this list.
    EXPECT_FALSE(m_p->ShowParticipantInShortList(555));
    EXPECT_TRUE(m_p->ShowParticipantInShortList(1));  // this client itself
}

TEST_F(ProtectedGlobalTest, EmptyListBounds) {
    std::vector<Participant> v;
    m_p->SetParticipantList(v);
    // With nobody in the list there is no score to take the bounds from, and both read 65535 and
    // not 0.
    EXPECT_EQ(65535, m_p->GetShortListMinScore());
    EXPECT_EQ(65535, m_p->GetShortListMaxScore());
}

TEST_F(ProtectedGlobalTest, HiddenAttendeeListSeenByAnAttendee) {
    ClientBase::m_iUserType = 0x02;
    // With the attendee list hidden, an attendee sees only some of the others. The scores are
    // 18433, 15362, 12291, 6148 and 5, so a short list of 3 has its minimum at 12291, the
    // presenter's score.
    ClientBase::m_bDisplayAttendeeList = false;
    ClientBase::m_iParticipantInShortList = 3;
    std::vector<Participant> v = {MakeParticipant(1, 2, 1, "me", true), MakeParticipant(2, 1, 2, "host"),
                                  MakeParticipant(3, 4, 3, "presenter"), MakeParticipant(4, 0x80, 4, "panelist"),
                                  MakeParticipant(5, 2, 5, "other")};
    m_p->SetParticipantList(v);
    struct Case {
        int iUserId;
        bool bVisible;
    } aCases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
    // Short list of 3: me (18432), host, presenter; the panelist falls below the minimum.
    for (const Case& c : aCases)
        EXPECT_EQ(c.bVisible, m_p->IsParticipantInShortList(c.iUserId)) << c.iUserId;
    // Raising the score would not help here, because this viewer may not see other attendees at
    // all, so the call is refused.
    EXPECT_FALSE(m_p->ShowParticipantInShortList(5));  // "Hide iUserId = %d from view"
    // N or fewer: the fall-back record decides.
    ClientBase::m_iParticipantInShortList = 15;
    Participant uFallBack = MakeParticipant(9, 2, 0, "x");
    // Five people fit into a list of 15, so the scores no longer decide. The record passed in
    // does: its attendee type gives false and panelist type 0x80 gives true, although the stored
    // user 5 is an attendee in both calls. Without such a record the answer is true.
    EXPECT_FALSE(m_p->IsParticipantInShortList(5, &uFallBack));
    uFallBack.m_iUserType = 0x80;
    EXPECT_TRUE(m_p->IsParticipantInShortList(5, &uFallBack));
    EXPECT_TRUE(m_p->IsParticipantInShortList(5));
}

TEST_F(ProtectedGlobalTest, HostOutgrowingTheShortListHidesTheAttendeeListOnce) {
    ClientBase::m_iUserType = 0x01;
    // Fifteen people just fill the short list, so nothing is sent yet; only the sixteenth goes
    // over the limit.
    for (int i = 0; i < 15; ++i) {
        Participant p = MakeParticipant(10 + i, 2, i, "p");
        m_p->AddParticipant(p);
    }
    EXPECT_TRUE(g_vSent.empty());
    Participant p16 = MakeParticipant(99, 2, 99, "p16");
    m_p->AddParticipant(p16);
    ASSERT_EQ(1u, g_vSent.size());
    EXPECT_EQ(86, g_vSent[0].iCommand);
    EXPECT_EQ("DisplayAttendeeList=N", g_vSent[0].sExtra);
    // The length includes the terminator: 21 characters and one more.
    EXPECT_EQ(22, g_vSent[0].iLength);
    EXPECT_FALSE(ClientBase::m_bDisplayAttendeeList);
    Participant p17 = MakeParticipant(100, 2, 100, "p17");
    m_p->AddParticipant(p17);
    // The seventeenth person sends nothing, because m_bDisplayAttendeeList is already false and
    // the command goes out only on the change.
    EXPECT_EQ(1u, g_vSent.size());
    EXPECT_EQ(17, ClientBase::m_iNumberOfPresentParticipant.load());
}

TEST_F(ProtectedGlobalTest, ClientStatusFlags) {
    ClientBase::m_iUserType = 0x01;
    ClientBase::m_iMaxFreeTalkParticipant = 1;
    ClientBase::m_bAudioServerJoined = true;
    Participant me = MakeParticipant(1, 1, 1, "me", true);
    // Audio mode 0 counts as active audio, in contrast to the default of 3. The client's own audio
    // sets the server flag but not the one for other participants.
    me.m_iAudioMode = 0;
    m_p->AddParticipant(me);
    EXPECT_FALSE(ClientBase::m_bOtherParticipantAudioActive);
    EXPECT_TRUE(ClientBase::m_bAudioParticipantOnServer);
    EXPECT_TRUE(g_vSent.empty());
    Participant other = MakeParticipant(2, 2, 2, "other");
    other.m_bPSTNConnected = true;
    other.m_iAudioMode = 0;
    // With the free-talk limit at 1, the first participant sent nothing, and the second one brings
    // command 215.
    m_p->AddParticipant(other);
    EXPECT_TRUE(ClientBase::m_bOtherParticipantAudioActive);
    EXPECT_TRUE(ClientBase::m_bAnyParticipantPSTNConnected);
    ASSERT_EQ(1u, g_vSent.size());
    EXPECT_EQ(215, g_vSent[0].iCommand);
    Participant away = MakeParticipant(3, 2, 3, "away");
    // Status 3 is not counted as present, so the count stays at 2 with three people in the list,
    // and no second command follows.
    away.m_hStatus = 3;
    m_p->AddParticipant(away);
    EXPECT_EQ(2, ClientBase::m_iNumberOfPresentParticipant.load());
    EXPECT_EQ(1u, g_vSent.size());
}

TEST_F(ProtectedGlobalTest, UpdateAndRemoveParticipants) {
    Participant p = MakeParticipant(7, 2, 4, "p");
    // An update of an unknown id returns false, so a participant has to be added first.
    EXPECT_FALSE(m_p->UpdateParticipant(7, p));
    m_p->AddParticipant(p);
    p.m_iUserType = 0x04;
    EXPECT_TRUE(m_p->UpdateParticipant(7, p));
    // The update works out the scores again from the new type and writes them into the caller's
    // record: presenter 12288 plus join id 4.
    EXPECT_EQ(12288 + 4, p.m_iPositionScore);
    Participant q;
    EXPECT_TRUE(m_p->GetParticipantByUserType(0x04, q));
    EXPECT_FALSE(m_p->GetParticipantIsMe(q));
    EXPECT_TRUE(m_p->RemoveParticipant(7));
    EXPECT_FALSE(m_p->RemoveParticipant(7));
    EXPECT_FALSE(m_p->GetParticipant(7, q));
}

// ---- Telephone -----------------------------------------------------------------------

TEST_F(ProtectedGlobalTest, TelephoneJoinSequenceAndScores) {
    for (int i = 0; i < 3; ++i) {
        TelephoneParticipant t;
        t.m_iParticipantId = 500 + i;
        m_p->AddTelephoneParticipant(t);
        // Join ids for callers count down from 3072, giving 3072, 3071 and 3070, so whoever called
        // first has the highest score. An unlinked caller's position score is this number alone.
        EXPECT_EQ(3072 - i, t.m_iJoinSequenceId);
    }
    EXPECT_EQ(3, ClientBase::m_iNumberOfTelephoneParticipant.load());
    TelephoneParticipant uFirst;
    ASSERT_TRUE(m_p->GetTelephoneParticipant(500, uFirst));
    EXPECT_EQ(3072, uFirst.m_iPositionScore);

    // The same id again changes nothing.
    TelephoneParticipant uDuplicate;
    uDuplicate.m_iParticipantId = 500;
    uDuplicate.SetUserName("dup");
    // A known id is ignored, not updated: the stored name stays empty, and the count stays at 3.
    // Changes to a caller have to go through UpdateTelephoneParticipant.
    m_p->AddTelephoneParticipant(uDuplicate);
    TelephoneParticipant uStored;
    ASSERT_TRUE(m_p->GetTelephoneParticipant(500, uStored));
    EXPECT_STREQ("", uStored.m_sUserName);
    EXPECT_EQ(3, ClientBase::m_iNumberOfTelephoneParticipant.load());

    // Clearing the list also sets the countdown back, so the next caller gets 3072 again.
    m_p->ClearTelephoneParticipantList();
    TelephoneParticipant t;
    t.m_iParticipantId = 600;
    m_p->AddTelephoneParticipant(t);
    EXPECT_EQ(3072, t.m_iJoinSequenceId);
    TelephoneParticipant uNone;
    // Caller 600 has PIN -1 itself, but -1 means that there is no PIN, so a search for it finds
    // nobody.
    EXPECT_FALSE(m_p->GetTelephoneParticipantByPin(-1, uNone));
}

TEST_F(ProtectedGlobalTest, PinLinkingAndUndoing) {
    Participant p = MakeParticipant(7, 10, 1, "Dana");
    // The same PIN on a participant and on a caller is what ties the two together.
    p.m_iPinCreatedByRouter = 1234;
    m_p->AddParticipant(p);
    TelephoneParticipant t;
    t.m_iParticipantId = 42;
    t.m_iPin = 1234;
    m_p->AddTelephoneParticipant(t);
    EXPECT_EQ(3072, t.m_iPositionScore);

    bool bChanged = false;
    // Matching fills in the caller's record that is passed in, with user id, name and type, and
    // notes the caller's id 42 in the stored participant. Both sides of the link are checked
    // below.
    m_p->MatchTelephoneParticipant(t, bChanged);
    EXPECT_TRUE(bChanged);
    EXPECT_TRUE(t.m_bLinkedToParticipant);
    EXPECT_EQ(7, t.m_iUserId);
    EXPECT_STREQ("Dana", t.m_sUserName);
    EXPECT_EQ(10, t.m_iUserType);
    // The new score appears with the update: the link adds 3072 to the join id of 3072, which
    // makes 6144.
    m_p->UpdateTelephoneParticipant(t);
    EXPECT_EQ(3072 + 3072, t.m_iPositionScore);
    Participant uLinked;
    ASSERT_TRUE(m_p->GetParticipant(7, uLinked));
    EXPECT_EQ(42, uLinked.m_iParticipantId);

    // The participant's PIN changes: the next matching undoes the link.
    uLinked.m_iPinCreatedByRouter = 5678;
    // uLinked was read after the linking and so still carries caller id 42. A record from before
    // would write -1 here itself, and the last check would prove nothing about undoing the link.
    m_p->UpdateParticipant(7, uLinked);
    m_p->MatchTelephoneParticipant(t, bChanged);
    EXPECT_TRUE(bChanged);
    EXPECT_FALSE(t.m_bLinkedToParticipant);
    EXPECT_EQ(0, t.m_iUserId);
    EXPECT_STREQ("", t.m_sUserName);
    ASSERT_TRUE(m_p->GetParticipant(7, uLinked));
    EXPECT_EQ(-1, uLinked.m_iParticipantId);
}

TEST_F(ProtectedGlobalTest, CallerWithoutPinLinksToNobody) {
    Participant p = MakeParticipant(7, 10, 1, "NoPin");  // router PIN -1
    m_p->AddParticipant(p);
    TelephoneParticipant t;
    t.m_iParticipantId = 43;  // PIN -1
    // Starts as true, so the check shows that matching also reports the case where nothing
    // changed. Both PINs are -1, and two missing PINs must not count as equal.
    bool bChanged = true;
    m_p->MatchTelephoneParticipant(t, bChanged);
    EXPECT_FALSE(bChanged);
    EXPECT_FALSE(t.m_bLinkedToParticipant);
}

TEST_F(ProtectedGlobalTest, MuteFlagsAcrossTheLink) {
    // One row is one state of a linked pair before matching. In the audio status, bit 0x08 goes
    // with a mute at the telephone and 0x04 with a mute by the host. A participant's 0x08 is also
    // carried over to the caller, whereas a host's mute does not touch a presenter's status.
    struct Case {
        const char* sName;
        int iUserType;
        int iAudioStatus;
        bool bIsMe;
        bool bMutedByHost, bMutedByTelephone;
        int iExpectedStatus;
        bool bExpectedHost, bExpectedTelephone;
        int iExpectedOwnStatus;
    } aCases[] = {
        {"telephone mute reaches the participant", 2, 1, false, false, true, 1 | 0x08, false, true, 1},
        {"participant mute reaches the caller", 2, 1 | 0x08, false, false, false, 1 | 0x08, false, true, 1},
        {"host mute reaches an attendee", 2, 1, false, true, false, 1 | 0x04, true, false, 1},
        {"host mute spares a presenter", 4, 1, false, true, false, 1, true, false, 1},
        {"own line muted at the telephone", 2, 1, true, false, true, 1 | 0x08, false, true, 1 | 0x08},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        // Each row needs an instance without links from the row before. The old pointer is no
        // longer valid after the reset, so m_p is fetched again, and the client's own audio
        // status, which is static, is set back by hand.
        ProtectedGlobal::ResetForTesting();
        ProtectedGlobal::Initialize();
        m_p = ProtectedGlobal::GetInstance();
        ClientBase::m_iAudioStatus = 1;
        Participant p = MakeParticipant(7, c.iUserType, 1, "P", c.bIsMe);
        p.m_iPinCreatedByRouter = 99;
        p.m_iAudioStatus = c.iAudioStatus;
        m_p->AddParticipant(p);
        TelephoneParticipant t;
        t.m_iParticipantId = 3;
        t.m_iPin = 99;
        t.m_bMutedByHost = c.bMutedByHost;
        t.m_bMutedByTelephone = c.bMutedByTelephone;
        bool bChanged = false;
        // The caller is never added to the list; matching works on the record passed in, together
        // with the stored participants.
        m_p->MatchTelephoneParticipant(t, bChanged);
        Participant uStored;
        ASSERT_TRUE(m_p->GetParticipant(7, uStored));
        EXPECT_EQ(c.iExpectedStatus, uStored.m_iAudioStatus);
        EXPECT_EQ(c.bExpectedHost, t.m_bMutedByHost);
        EXPECT_EQ(c.bExpectedTelephone, t.m_bMutedByTelephone);
        // Only for the client's own participant does the mute also reach ClientBase: 1 | 0x08 = 9
        // in the last row, and 1 in the others.
        EXPECT_EQ(c.iExpectedOwnStatus, ClientBase::m_iAudioStatus.load());
        if (c.bIsMe) {
            EXPECT_EQ(3, ClientBase::m_iMyTelephoneParticipantId.load());
        }
    }
}

TEST_F(ProtectedGlobalTest, OwnTelephoneSystemOnlyRenames) {
    // In this mode no participant with a PIN is needed: the caller whose id is the configured 8
    // simply gets the configured name.
    ClientBase::m_bUseOwnPBX = true;
    ClientBase::m_iOwnPBXParticipantId = 8;
    ClientBase::m_sOwnPBXUserName.Set("Front desk");
    TelephoneParticipant t;
    t.m_iParticipantId = 8;
    bool bChanged = false;
    m_p->MatchTelephoneParticipant(t, bChanged);
    EXPECT_TRUE(bChanged);
    EXPECT_STREQ("Front desk", t.m_sUserName);
    // The name is already right the second time, so no change is reported.
    m_p->MatchTelephoneParticipant(t, bChanged);
    EXPECT_FALSE(bChanged);
    // SetUp does not set m_iOwnPBXParticipantId, so without this reset the id 8 would stay for
    // later tests.
    ClientBase::m_bUseOwnPBX = false;
    ClientBase::m_iOwnPBXParticipantId = -1;
}

TEST_F(ProtectedGlobalTest, TelephoneShortListSeenByAnAttendee) {
    ClientBase::m_iParticipantInShortList = 2;
    ClientBase::m_bDisplayAttendeeList = false;
    ClientBase::m_iUserType = 0x02;
    std::vector<TelephoneParticipant> v(3);
    v[0].m_iParticipantId = 1;
    v[0].m_iUserType = 0x01;
    v[0].m_bLinkedToParticipant = true;
    v[0].m_iJoinSequenceId = 10;
    v[1].m_iParticipantId = 2;
    v[1].m_iJoinSequenceId = 3072;
    v[2].m_iParticipantId = 3;
    v[2].m_iJoinSequenceId = 5;
    m_p->SetTelephoneParticipantList(v);
    EXPECT_EQ(15360 + 10, v[0].m_iPositionScore);
    EXPECT_TRUE(m_p->IsTelephoneParticipantInShortList(1));   // the host's linked line
    // Its score is high enough, but the attendee list is hidden from this viewer, and the caller
    // is neither host nor presenter.
    EXPECT_FALSE(m_p->IsTelephoneParticipantInShortList(2));  // an ordinary caller
    EXPECT_FALSE(m_p->IsTelephoneParticipantInShortList(3));  // below the short list
    ClientBase::m_iParticipantInShortList = 15;
    EXPECT_FALSE(m_p->IsTelephoneParticipantInShortList(1));  // N or fewer: the default record
    std::vector<TelephoneParticipant> vAll;
    ClientBase::m_iSortAttendeeOption = 1;
    m_p->GetTelephoneParticipantList(false, vAll);
    ASSERT_EQ(3u, vAll.size());
    EXPECT_EQ(1, vAll[0].m_iParticipantId);
    m_p->RemoveTelephoneParticipant(vAll[0]);
    EXPECT_EQ(2, ClientBase::m_iNumberOfTelephoneParticipant.load());
}

TEST_F(ProtectedGlobalTest, CallList) {
    ClientBase::m_iTopTelephoneSpeakerParticipantId = 4;
    m_p->SetCallList({4, 5});
    EXPECT_EQ((std::vector<int>{4, 5}), m_p->GetCallList());
    // Clearing the call list also forgets the top speaker, who was set to 4 above.
    m_p->ClearCallList();
    EXPECT_TRUE(m_p->GetCallList().empty());
    EXPECT_EQ(-1, ClientBase::m_iTopTelephoneSpeakerParticipantId.load());
}

// ---- Cameras ----------------------------------------------------------------------------

TEST_F(ProtectedGlobalTest, AddingCameras) {
    CameraParticipant a = MakeCamera(5);
    a.SetUserUid("u1");
    a.SetName("first");
    // Starts as true to show that a plain addition clears it.
    bool bStale = true;
    m_p->AddCameraParticipant(a, bStale);
    EXPECT_FALSE(bStale);
    a.SetName("again");
    m_p->AddCameraParticipant(a, bStale);  // same id and uid: replaced in place
    EXPECT_FALSE(bStale);
    ASSERT_EQ(1u, m_p->GetCameraParticipantList().size());
    EXPECT_STREQ("again", m_p->GetCameraParticipantList()[0].m_sName);

    CameraParticipant b = MakeCamera(7);
    b.SetUserUid("u1");
    // The uid identifies the person. The entry with id 5 is dropped in favour of id 7, and bStale
    // tells the caller that an old entry was removed.
    m_p->AddCameraParticipant(b, bStale);  // the same person under a new id
    EXPECT_TRUE(bStale);
    auto v = m_p->GetCameraParticipantList();
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(7, v[0].m_hUserId);

    // Cameras without a uid are never taken for one another.
    m_p->AddCameraParticipant(MakeCamera(8), bStale);
    m_p->AddCameraParticipant(MakeCamera(9), bStale);
    EXPECT_FALSE(bStale);
    EXPECT_EQ(3u, m_p->GetCameraParticipantList().size());
}

TEST_F(ProtectedGlobalTest, RemovingSwappingAndLookingUpCameras) {
    // Three cameras: 1 belongs to someone else, 2 is not being displayed, and 3 is this client's
    // own. That gives two on display.
    m_p->SetCameraParticipantList({MakeCamera(1), MakeCamera(2, false, false), MakeCamera(3, false, true, 22, true)});
    EXPECT_EQ(2, m_p->GetNumberOfDisplayingCamera());
    CameraParticipant c;
    EXPECT_TRUE(m_p->GetMyCameraParticipant(c));
    EXPECT_EQ(3, c.m_hUserId);
    // The other camera found is number 2, so a camera that is not displayed counts here as well.
    EXPECT_TRUE(m_p->GetOtherCameraParticipant(1, c));
    EXPECT_EQ(2, c.m_hUserId);
    EXPECT_FALSE(m_p->GetCameraParticipant(70000 + 1, c));  // ids outside 16 bits match nothing
    // Cut to 16 bits, 65539 would become 3, which is a real camera, so a swap based on the cut
    // number would show up in the order.
    m_p->SwapCameraParticipant(1, 65536 + 3);  // not a 16-bit id: nothing moves
    EXPECT_EQ(1, m_p->GetCameraParticipantList()[0].m_hUserId);
    // Only the two named entries change places, turning 1, 2, 3 into 3, 2, 1; removing camera 2
    // afterwards keeps the order of the rest.
    m_p->SwapCameraParticipant(1, 3);
    auto v = m_p->GetCameraParticipantList();
    EXPECT_EQ(3, v[0].m_hUserId);
    EXPECT_EQ(1, v[2].m_hUserId);
    m_p->RemvoeCameraParticipant(2);
    v = m_p->GetCameraParticipantList();
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(3, v[0].m_hUserId);
    EXPECT_EQ(1, v[1].m_hUserId);
    EXPECT_FALSE(m_p->HasCameraWithoutMaxResolution());
    CameraParticipant u = MakeCamera(1);
    u.m_bUseMaxResolutionVideo = false;
    EXPECT_TRUE(m_p->UpdateCameraParticipant(u));
    EXPECT_TRUE(m_p->HasCameraWithoutMaxResolution());
    // An unknown id returns false, just as for participants.
    EXPECT_FALSE(m_p->UpdateCameraParticipant(MakeCamera(44)));
}

TEST_F(ProtectedGlobalTest, CameraSelection) {
    // One row holds the cameras, the viewer's situation and the expected choice. A spotlight
    // camera may also be among the small ones: in format 0 this happens with three cameras or with
    // platform 1, but not with five on platform 0.
    struct Case {
        const char* sName;
        int iFormat;
        std::vector<CameraParticipant> vCameras;
        int iParticipants;
        int iUserType, iMeetingType, iPlatform, iMax;
        bool bPlayer;
        bool bHasSpot;
        // -1 where no spotlight is expected; it is then not compared.
        int iSpotUser;
        std::vector<int> vSmallUsers;
        int iSmallResolution;
        // Counts each chosen camera once. A spotlight that is also in the small list adds nothing
        // (three small, count 3), while a separate one adds one (four small, count 5).
        int iCount;
    };
    // In format 5 with exactly two participants, the other party's camera becomes the spotlight
    // without being flagged, provided that one of the two cameras is the client's own. An attendee
    // (2) in a meeting of type 1 gets no cameras at all.
    const std::vector<Case> vCases = {
        {"format 0, three cameras, spotlight also small", 0,
         {MakeCamera(1), MakeCamera(2, true), MakeCamera(3)}, 3, 4, 0, 0, 11, false, true, 2, {1, 2, 3}, 22, 3},
        {"format 0, five cameras, spotlight not small", 0,
         {MakeCamera(1, false, true, 26), MakeCamera(2, true, true, 21), MakeCamera(3, false, true, 26),
          MakeCamera(4, false, true, 26), MakeCamera(5, false, true, 26)},
         5, 4, 0, 0, 11, false, true, 2, {1, 3, 4, 5}, 26, 5},
        {"format 0, five cameras, small-screen viewer", 0,
         {MakeCamera(1), MakeCamera(2, true), MakeCamera(3), MakeCamera(4), MakeCamera(5)}, 5, 4, 0, 1, 11, false,
         true, 2, {1, 2, 3, 4, 5}, 22, 5},
        {"format 0, hidden cameras skipped", 0, {MakeCamera(1, false, false), MakeCamera(2)}, 2, 4, 0, 0, 11, false,
         false, -1, {2}, 22, 1},
        {"format 0, limit of three", 0, {MakeCamera(1), MakeCamera(2), MakeCamera(3), MakeCamera(4), MakeCamera(5)}, 5,
         4, 0, 0, 3, false, false, -1, {1, 2, 3}, 22, 3},
        {"format 0, player mode caps wide types at 21", 0,
         {MakeCamera(1, false, true, 13), MakeCamera(2, false, true, 22)}, 2, 4, 0, 0, 11, true, false, -1, {1, 2},
         22, 2},
        {"format 5, two parties, own camera small", 5,
         {MakeCamera(1, false, true, 16, true), MakeCamera(2, false, true, 1)}, 2, 4, 0, 0, 11, false, true, 2, {1}, 16,
         2},
        {"format 5, two parties seen by a third party: the last small type stands", 5,
         {MakeCamera(1, false, true, 1), MakeCamera(2, false, true, 16)}, 2, 4, 0, 0, 11, false, false, -1, {1, 2}, 16,
         2},
        {"format 5, three participants, no two-party rule", 5,
         {MakeCamera(1, false, true, 16, true), MakeCamera(2, false, true, 16)}, 3, 4, 0, 0, 11, false, false, -1,
         {1, 2}, 16, 2},
        {"format 2, spotlight and small", 2,
         {MakeCamera(1, true, true, 9), MakeCamera(2, false, true, 18), MakeCamera(3, false, false, 18)}, 3, 4, 0, 0,
         11, false, true, 1, {2}, 18, 2},
        {"attendee in a meeting of type 1 sees nothing", 2, {MakeCamera(1, true), MakeCamera(2)}, 2, 2, 1, 0, 11, false,
         false, -1, {}, 0, 0},
        {"attendee in a meeting of type 4 sees cameras", 2, {MakeCamera(1, true), MakeCamera(2)}, 3, 2, 4, 0, 11, false,
         true, 1, {2}, 22, 2},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        std::vector<Participant> vParticipants;
        for (int i = 0; i < c.iParticipants; ++i)
            vParticipants.push_back(MakeParticipant(i + 1, 2, i, "p"));
        // The number of participants is an input of its own: format 5 looks at it for the
        // two-party rule, so it can differ from the number of cameras.
        m_p->SetParticipantList(vParticipants);
        m_p->SetCameraParticipantList(c.vCameras);
        ClientBase::m_iCameraViewerPlatform = c.iPlatform;
        ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing = c.iMax;
        g_bRecordPlay = c.bPlayer;
        bool bHasSpot = true;
        int iSpotRes = -1, iSmallRes = -1, iCount = -1;
        CameraParticipant uSpot;
        // The outputs start with wrong values, and camera 77 is already in the list, so the checks
        // also prove that old content is cleared, even when no camera is chosen.
        std::vector<CameraParticipant> vSmall = {MakeCamera(77)};
        m_p->GetCameraParticipantProfile(c.iFormat, c.iUserType, c.iMeetingType, bHasSpot, iSpotRes, iSmallRes, uSpot,
                                         vSmall, iCount);
        EXPECT_EQ(c.bHasSpot, bHasSpot);
        if (c.bHasSpot) {
            EXPECT_EQ(c.iSpotUser, uSpot.m_hUserId);
            // The reported spotlight resolution has to be the viewer type of the returned camera,
            // so the table does not need to list it.
            EXPECT_EQ(uSpot.m_iViewerResolutionType, iSpotRes);
        }
        std::vector<int> vSmallUsers;
        for (const auto& s : vSmall)
            vSmallUsers.push_back(s.m_hUserId);
        EXPECT_EQ(c.vSmallUsers, vSmallUsers);
        EXPECT_EQ(c.iSmallResolution, iSmallRes);
        EXPECT_EQ(c.iCount, iCount);
    }
}

TEST_F(ProtectedGlobalTest, PlayerModeStoresTheCappedType) {
    g_bRecordPlay = true;
    m_p->SetCameraParticipantList({MakeCamera(1, false, true, 13), MakeCamera(2, false, true, 22)});
    bool bHasSpot;
    int iSpotRes, iSmallRes, iCount;
    CameraParticipant uSpot;
    std::vector<CameraParticipant> vSmall;
    m_p->GetCameraParticipantProfile(0, 4, 0, bHasSpot, iSpotRes, iSmallRes, uSpot, vSmall, iCount);
    CameraParticipant c;
    ASSERT_TRUE(m_p->GetCameraParticipant(1, c));
    // Type 13 is replaced by 21 in the stored list as well as in the returned copy, so the change
    // outlasts the call; type 22 is left alone.
    EXPECT_EQ(21, c.m_iViewerResolutionType);
    ASSERT_TRUE(m_p->GetCameraParticipant(2, c));
    EXPECT_EQ(22, c.m_iViewerResolutionType);
    EXPECT_EQ(21, vSmall[0].m_iViewerResolutionType);
}

TEST_F(ProtectedGlobalTest, CamerasByMonitor) {
    CameraParticipant a = MakeCamera(1, false, true, 18), b = MakeCamera(2, false, false, 13), c = MakeCamera(3);
    a.m_vMonitorHandle = 5;
    b.m_vMonitorHandle = 5;
    c.m_vMonitorHandle = 6;
    m_p->SetCameraParticipantList({a, b, c});
    int iLowest = -1;
    std::vector<CameraParticipant> v;
    m_p->GetCameraParticipantProfileByMonitor(5, 4, 0, iLowest, v);
    // The monitor handle alone decides, so camera 2 is included although it is not displayed, and
    // its type 13 is the lowest number.
    EXPECT_EQ(2u, v.size());
    EXPECT_EQ(13, iLowest);
    // An attendee in a meeting of type 1 gets nothing, as in the selection above; the list from
    // the previous call is emptied, and the lowest type is 0.
    m_p->GetCameraParticipantProfileByMonitor(5, 2, 1, iLowest, v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(0, iLowest);
}

// ---- Monitors and presence ----------------------------------------------------------------

TEST_F(ProtectedGlobalTest, MonitorsKeepOneDesktop) {
    // The hook stands in for the system's monitor list and reports two monitors, 100 as the
    // primary one and 101.
    ProtectedGlobal::m_pGetMonitorList = [](std::vector<MonitorInfo>& v) {
        v.clear();
        for (int i = 0; i < 2; ++i) {
            MonitorInfo m;
            m.m_vMonitorHandle = 100 + i;
            m.m_bIsPrimary = i == 0;
            m.m_iWidth = 1920;
            v.push_back(m);
        }
    };
    EXPECT_EQ(2, m_p->RefreshMonitorList());
    // The hook is static, and neither SetUp nor TearDown clears it. The fall-back test below needs
    // it to be null.
    ProtectedGlobal::m_pGetMonitorList = nullptr;
    MonitorInfo m;
    ASSERT_TRUE(m_p->GetMonitorByHandle(101, m));
    m.m_iMonitorDisplayType = MONITOR_DISPLAY_DESKTOP;
    // Making monitor 101 the desktop has to turn 100 to uncertain, so that one monitor at most has
    // that role.
    EXPECT_TRUE(m_p->UpdateMonitor(m));
    ASSERT_TRUE(m_p->GetMonitorByHandle(100, m));
    EXPECT_EQ(MONITOR_DISPLAY_UNCERTAIN, m.m_iMonitorDisplayType);
    m.m_vMonitorHandle = 999;
    EXPECT_FALSE(m_p->UpdateMonitor(m));
}

TEST_F(ProtectedGlobalTest, MonitorFallBack) {
    // Without a hook one made-up monitor of 800 by 480 is still there, so the list is not empty.
    EXPECT_EQ(1, m_p->RefreshMonitorList());
    std::vector<MonitorInfo> v;
    m_p->GetMonitorList(v);
    EXPECT_STREQ("Monitor", v[0].m_sName);
    EXPECT_EQ(800, v[0].m_iWidth);
    EXPECT_EQ(480, v[0].m_iHeight);
}

TEST_F(ProtectedGlobalTest, ContactsAndChatSessions) {
    Contact a;
    a.m_uContactId = 1;
    a.m_iEmployeeId = 10;
    // UpdateContact adds a contact that is not there yet and replaces one with the same id, so no
    // separate call for adding is needed.
    m_p->UpdateContact(a);
    a.m_sName = "renamed";
    m_p->UpdateContact(a);
    Contact out;
    ASSERT_TRUE(m_p->GetContactByEmployeeId(10, out));
    EXPECT_EQ("renamed", out.m_sName);
    m_p->RemoveContact(1);
    EXPECT_FALSE(m_p->GetContactByEmployeeId(10, out));

    ChatSession s;
    // A session with id 65535 is not stored: the call returns quietly, and the lookup then fails.
    s.m_hSessionId = 65535;
    m_p->AddChatSession(s);
    ChatSession got;
    EXPECT_FALSE(m_p->GetChatSession(65535, got));
    s.m_hSessionId = 4;
    s.m_sSessionName = "one";
    m_p->AddChatSession(s);
    s.m_sSessionName = "two";
    CopyFixedText(s.m_sTitle, "title");
    // Adding id 4 again replaces the first session, so the lookup gives "two" together with the
    // new title.
    m_p->AddChatSession(s);
    ASSERT_TRUE(m_p->GetChatSession(4, got));
    EXPECT_EQ("two", got.m_sSessionName);
    EXPECT_STREQ("title", got.m_sTitle);
}

TEST_F(ProtectedGlobalTest, ThreadsChangingListsAtOnce) {
    // Writers and readers on every list at once; the lists stay consistent and nothing is lost.
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; ++t) {
        vThreads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread has its own block of 1000 ids, so the threads share the lists but
                // never replace one another's entries, and the final counts can be exact.
                Participant p = MakeParticipant(t * 1000 + i, 2, i, "p");
                m_p->AddParticipant(p);
                std::vector<Participant> v;
                m_p->GetParticipantList(i % 2 == 0, v);
                m_p->IsParticipantInShortList(t * 1000 + i);
                TelephoneParticipant c;
                c.m_iParticipantId = t * 1000 + i;
                // The participants here have no PIN, so matching walks the lists without linking
                // anyone.
                c.m_iPin = i;
                m_p->AddTelephoneParticipant(c);
                bool bChanged = false;
                m_p->MatchTelephoneParticipant(c, bChanged);
                bool bStale = false;
                // i % 100 makes each thread add its 100 ids twice. The second time replaces the
                // first, which leaves 4 * 100 = 400 cameras.
                m_p->AddCameraParticipant(MakeCamera(t * 100 + i % 100), bStale);
                if (i % 3 == 0)
                    m_p->RemoveParticipant(t * 1000 + i);
            }
        });
    }
    for (auto& th : vThreads)
        th.join();
    // Of the indices 0 to 199, 67 are divisible by 3 (0, 3, ... 198) and were removed again, so
    // 133 remain for each thread, 532 in all.
    EXPECT_EQ(4 * (200 - 67), m_p->GetNumberOfParticipant());
    EXPECT_EQ(800, ClientBase::m_iNumberOfTelephoneParticipant.load());
    EXPECT_EQ(400u, m_p->GetCameraParticipantList().size());
}
