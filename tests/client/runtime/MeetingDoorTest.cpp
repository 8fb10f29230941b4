/*
 * Checks which packets the meeting door admits, refuses or holds, given who sent them, what this
 * client asked for and who is listed. TableMeeting stands for the client's state; the door reads
 * it, and the tests change it after a packet is taken, as the packet's handler would. RunRows
 * feeds tables of packets with an expected verdict, while RunAfterJoin gives each case a freshly
 * joined user 9 and a clock moved by hand. Admits returns false for a held word as well as for a
 * refused one, so the tests ask HeldWords or HoldsRejection which it was, and TakeDecidedWord
 * gives a held word back once it counts. The order matters throughout: a request is announced with
 * AwaitAnswerTo before its answer is judged.
 */
#include "client/runtime/MeetingDoor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/ClientHarness.h"
#include "client/ClientTiming.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/Participant.h"

using namespace MeetingCommand;

namespace {

// The meeting as a table: this user, the listed participants and the presenter it views.
class TableMeeting : public MeetingDoor::Meeting {
public:
    int MyUserId() const override { return iMe; }
    int MyUserType() const override { return iMyType; }
    std::string MyUserUid() const override { return sMyUid; }
    // For an unlisted id it returns false and leaves iUserType as it was.
    bool ListedUserType(int iUserId, int& iUserType) const override {
        auto it = mListed.find(iUserId);
        if (it == mListed.end())
            return false;
        iUserType = it->second;
        return true;
    }
    // Has three outcomes: not listed (false), listed with a uid, and listed with an empty uid when
    // mUids has no record. The last lets a test check that an empty uid proves nothing.
    bool ListedUserUid(int iUserId, std::string& sUserUid) const override {
        if (mListed.count(iUserId) == 0)
            return false;
        auto it = mUids.find(iUserId);
        sUserUid = it == mUids.end() ? std::string() : it->second;
        return true;
    }
    bool HostListed() const override {
        for (const auto& [iId, iType] : mListed)
            if (iType & USER_TYPE_HOST)
                return true;
        return false;
    }
    // Skips this user, and gives the lowest id if several present, since the map is ordered. 0
    // means that nobody does.
    int ListedPresenter() const override {
        for (const auto& [iId, iType] : mListed)
            if (iId != iMe && (iType & USER_TYPE_PRESENTER))
                return iId;
        return 0;
    }
    int ViewedPresenter() const override { return iViewed; }
    bool ServesViewer(int iUserId) const override { return sServed.count(iUserId) != 0; }

    int iMe = 5;
    int iMyType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    std::string sMyUid = "uid-5";
    // Type bits by user id. Uids are kept apart so that a participant can be listed while its uid
    // is unknown.
    std::map<int, int> mListed;
    std::map<int, std::string> mUids;
    int iViewed = 0;
    std::set<int> sServed;
    // The door's clock.
    int64_t lNowMs = 1000;
};

// The host (1) presents; two attendees (3, this user 5) view.
void MeetingOfThree(TableMeeting& m, MeetingDoor&) {
    // The door parameter is not needed here; it is there so that the function fits a Row's fSetUp.
    m.mListed = {{1, USER_TYPE_HOST | USER_TYPE_PRESENTER}, {3, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER},
                 {5, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER}};
    m.mUids = {{1, "uid-1"}, {3, "uid-3"}, {5, "uid-5"}};
}

// This user (9 from the router's answer on, uid-9 as the answer gives it) joins: the router
// accepted, the host has not spoken; nobody is listed but this user.
void JoinAccepted(TableMeeting& m, MeetingDoor& d) {
    m.iMe = 0;
    m.mListed.clear();
    m.mUids.clear();
    // Must come before the 31: the door takes an answer only while a request for it is open.
    d.AwaitAnswerTo(ATTENDEE_JOIN_MEETING_ROUTER);
    OwnedMeetingPacket o(MakeReceivedPacket(ROUTER_JOIN_MEETING_ATTENDEE, 0, 9));
    // A failure here leaves this function alone, not the test, which is why the callers ask
    // HasFatalFailure afterwards.
    ASSERT_TRUE(d.Admits(*o));
    // Changed after the door has judged the 31, as in the client, where the handler runs on an
    // admitted packet.
    m.iMe = 9;
    m.sMyUid = "uid-9";
    m.mListed = {{9, USER_TYPE_ATTENDEE}};
    m.mUids = {{9, "uid-9"}};
}

// The door as the controller makes it, on the table's clock.
std::unique_ptr<MeetingDoor> DoorOf(TableMeeting& m) {
    // The clock reads the table through a reference, so the table must outlive the door; callers
    // declare it first.
    return std::make_unique<MeetingDoor>(m, [&m] { return m.lNowMs; });
}

// A case of the admission window: what happens after the router's 31 made this user 9.
struct AdmissionCase {
    // fRun gets the table and the door after the join; it moves the clock, changes the list and
    // judges packets itself.
    const char* sWhat;
    std::function<void(TableMeeting&, MeetingDoor&)> fRun;
};

// Each case on a door of its own, newly joined.
template <size_t N>
void RunAfterJoin(const AdmissionCase (&aCases)[N]) {
    // A table and a door of its own for each case, so a held word or an open window does not pass
    // into the next.
    for (const AdmissionCase& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        TableMeeting m;
        std::unique_ptr<MeetingDoor> oDoor = DoorOf(m);
        JoinAccepted(m, *oDoor);
        if (::testing::Test::HasFatalFailure())
            return;
        c.fRun(m, *oDoor);
    }
}

// The door judges a packet as read from the network.
bool Judge(MeetingDoor& d, int iCommand, uint16_t hFrom, uint16_t hTo, const std::string& sExtra) {
    // Extra adds the ending NUL. The packet is freed on return, so a held word that
    // TakeDecidedWord hands out later must be the door's own.
    OwnedMeetingPacket o(MakeReceivedPacket(iCommand, hFrom, hTo, sExtra.empty() ? "" : Extra(sExtra)));
    return d.Admits(*o);
}

// The router's list after the admission, as its handler leaves the meeting: the host (1), an
// attendee (2) and this user.
void ListNamesTheHost(TableMeeting& m) {
    // Uses the current id and uid, so it also serves after a reconnection gave this user 12. The
    // door is not told: it finds the list the next time it is asked.
    m.mListed = {{1, USER_TYPE_HOST}, {2, USER_TYPE_ATTENDEE}, {m.iMe, USER_TYPE_ATTENDEE}};
    m.mUids = {{1, "uid-1"}, {2, "uid-2"}, {m.iMe, m.sMyUid}};
}

// One packet of a row and the verdict expected from the door.
struct Packet {
    int iCommand;
    uint16_t hFrom;
    uint16_t hTo;
    // An empty text is sent as no text at all, without even a NUL.
    std::string sExtra;
    bool bTaken;
    // What the packet's handler changes in the meeting, before the next packet is judged.
    std::function<void(TableMeeting&)> fHandled = nullptr;
    // The text is sent without its NUL.
    bool bUnended = false;
};

// A set-up, then packets judged in order by the same door, so the verdict on one may depend on
// those before it.
struct Row {
    const char* sWhat;
    std::function<void(TableMeeting&, MeetingDoor&)> fSetUp;
    std::vector<Packet> vPackets;
    // Checked after the packets.
    std::function<void(const MeetingDoor&)> fAfter = nullptr;
};

void RunRows(const std::vector<Row>& vRows) {
    for (const Row& r : vRows) {
        SCOPED_TRACE(r.sWhat);
        TableMeeting m;
        std::unique_ptr<MeetingDoor> oDoor = DoorOf(m);
        MeetingDoor& d = *oDoor;
        if (r.fSetUp)
            r.fSetUp(m, d);
        // An ASSERT that failed inside the set-up returned from the set-up alone; going on would
        // judge packets from a wrong start.
        if (::testing::Test::HasFatalFailure())
            return;
        int iStep = 0;
        for (const Packet& p : r.vPackets) {
            SCOPED_TRACE("packet " + std::to_string(++iStep) + ": " + std::to_string(p.iCommand) + " from " +
                         std::to_string(p.hFrom));
            // Extra ends the text with a NUL; an unended one goes out as it stands.
            const std::string sExtra = p.sExtra.empty() || p.bUnended ? p.sExtra : Extra(p.sExtra);
            OwnedMeetingPacket o(MakeReceivedPacket(p.iCommand, p.hFrom, p.hTo, sExtra));
            const bool bTaken = d.Admits(*o);
            EXPECT_EQ(bTaken, p.bTaken);
            // A refused packet does not reach its handler, so the table changes after a taken one
            // alone.
            if (bTaken && p.fHandled)
                p.fHandled(m);
        }
        if (r.fAfter)
            r.fAfter(d);
    }
}

// X is command 11. It is taken once, from the presenter the request was meant for; the rows differ
// in how the door finds out who that is.
TEST(MeetingDoorTest, TheOldPresentersExitIsTakenOnlyFromThePresenterAskedWhileThisClientsRequestWaits) {
    LogFixture uLog("door-11");
    ASSERT_TRUE(uLog.Start());
    constexpr int X = PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT;
    RunRows({
        {"unasked, from the presenter", MeetingOfThree, {{X, 1, 5, "", false}}},
        {"unasked, from another attendee", MeetingOfThree, {{X, 3, 5, "", false}}},
        {"asked: the presenter's once",
         [](TableMeeting& m, MeetingDoor& d) {
             MeetingOfThree(m, d);
             // 0 names nobody, so the door works out the presenter itself. Here it is 1: the 11 of
             // attendee 3 and that of the router are refused and leave the request open, and the
             // second 11 of 1 finds no request any more.
             d.AwaitPresenterExit(0);
         },
         {{X, 3, 5, "", false}, {X, 0, 5, "", false}, {X, 1, 5, "", true}, {X, 1, 5, "", false}}},
        {"asked of the presenter the notice named",
         [](TableMeeting& m, MeetingDoor& d) {
             MeetingOfThree(m, d);
             // An id given here outranks the list, which still shows 1 as presenter.
             d.AwaitPresenterExit(3);
         },
         {{X, 1, 5, "", false}, {X, 3, 5, "", true}}},
        {"asked while viewing a presenter the list does not show as one yet",
         [](TableMeeting& m, MeetingDoor& d) {
             m.mListed = {{7, USER_TYPE_ATTENDEE}, {5, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER}};
             // The list shows no presenter, so the one this user views is the one asked.
             m.iViewed = 7;
             d.AwaitPresenterExit(0);
         },
         {{X, 7, 5, "", true}}},
        {"asked when nobody presents: nobody answers",
         [](TableMeeting& m, MeetingDoor& d) {
             // Nobody presents and nobody is viewed: there is no one to wait for, and even the
             // host's 11 is refused.
             m.mListed = {{1, USER_TYPE_HOST}, {5, USER_TYPE_ATTENDEE}};
             d.AwaitPresenterExit(0);
         },
         {{X, 1, 5, "", false}}},
        {"the connection closed: the answer is not awaited any more",
         [](TableMeeting& m, MeetingDoor& d) {
             MeetingOfThree(m, d);
             d.AwaitPresenterExit(0);
             // A request belongs to the connection it was sent on, so its answer cannot come on
             // the next one.
             d.ForgetConnection();
         },
         {{X, 1, 5, "", false}}},
    });
    // After a hand-over, the presenter the 10 named is the one asked.
    TableMeeting m;
    MeetingDoor d(m);
    MeetingOfThree(m, d);
    // The table still lists 1 as presenter. The 10 alone makes 3 the presenter in the door's eyes,
    // so the request with 0 goes to 3.
    OwnedMeetingPacket o10(MakeReceivedPacket(PARTICIPANT_CHANGE_PRESENTER_ALL, 3, 0, Extra("UserId=3\rUserUid=uid-3")));
    ASSERT_TRUE(d.Admits(*o10));
    d.AwaitPresenterExit(0);
    EXPECT_TRUE(d.AwaitsPresenterExitOf(3));
    EXPECT_FALSE(d.AwaitsPresenterExitOf(1));
    EXPECT_NE(uLog.LogText().find("command 11 (PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT) from m_hFromUserId = 1 "
                                  "answers no request this client waits for: dropped"),
              std::string::npos);
}

// Each row ends by asking whether the window is still open: a refused word must leave it open, or
// the host's true word would come too late.
TEST(MeetingDoorTest, TheAdmissionWindowTakesOnlyTheHostsWordAboutThisUserAndStaysOpenUntilItComes) {
    LogFixture uLog("door-window");
    ASSERT_TRUE(uLog.Start());
    // ADMIT is the 4, which names its subject in the text; REJECT is the 5, which names it by its
    // addressee.
    constexpr int ADMIT = HOST_NEW_ATTENDEE_ALL, REJECT = HOST_REJECT_ATTENDEE;
    auto Open = [](const MeetingDoor& d) { EXPECT_TRUE(d.AwaitsAdmission()); };
    auto Closed = [](const MeetingDoor& d) { EXPECT_FALSE(d.AwaitsAdmission()); };
    // A join whose list has already arrived, so the sender can be compared with the listed host.
    auto HostListed = [](TableMeeting& m, MeetingDoor& d) {
        JoinAccepted(m, d);
        m.mListed = {{1, USER_TYPE_HOST}, {3, USER_TYPE_ATTENDEE}, {9, USER_TYPE_ATTENDEE}};
    };
    // Before a list exists, a 4 proves itself by this user's id together with its uid. Both must
    // also hold when the text lacks its NUL, where a handler reads the last value one byte short:
    // "UserId=99" would become 9. The first row repeats the host's 4, which is refused because the
    // window has closed and no host is listed.
    RunRows({
        {"the host's 4 about this user under its uid", JoinAccepted,
         {{ADMIT, 1, 0, "UserId=9\rUserUid=uid-9\rUserType=2", true}, {ADMIT, 1, 0, "UserId=9\rUserUid=uid-9", false}},
         Closed},
        {"an attendee's 4 naming itself host", JoinAccepted, {{ADMIT, 3, 0, "UserId=3\rUserType=1", false}}, Open},
        {"a 4 about somebody else, then the host's about this user", JoinAccepted,
         {{ADMIT, 1, 0, "UserId=4\rUserUid=uid-4\rUserType=2", false},
          {ADMIT, 1, 0, "UserId=9\rUserUid=uid-9\rUserType=2", true}},
         Closed},
        {"a 4 without its UserId", JoinAccepted, {{ADMIT, 1, 0, "UserUid=uid-9\rUserType=2", false}}, Open},
        {"a 4 whose text lacks its end, the uid or the id last (read short by the handlers)", JoinAccepted,
         {{ADMIT, 1, 0, "UserId=9\rUserUid=uid-9", false, nullptr, true},
          {ADMIT, 1, 0, "UserUid=uid-9x\rUserId=9", false, nullptr, true},
          {ADMIT, 1, 0, "UserUid=uid-9\rUserId=99", false, nullptr, true}},
         Open},
        {"a 4 about this user without its uid, with another's, with an empty one: an attendee guessing the id",
         JoinAccepted,
         {{ADMIT, 2, 0, "UserId=9\rUserType=2\rAudioMode=0", false},
          {ADMIT, 2, 0, "UserId=9\rUserUid=uid-2\rAudioMode=0", false},
          {ADMIT, 2, 0, "UserId=9\rUserUid=\rAudioMode=0", false},
          {ADMIT, 2, 0, "UserId=9\rUserUid=uid-9x\rAudioMode=0", false},
          {ADMIT, 1, 0, "UserId=9\rUserUid=uid-9\rAudioMode=3", true}},
         Closed},
        {"this user's uid unknown (the router's answer gave none): no 4 proves itself",
         [](TableMeeting& m, MeetingDoor& d) {
             // Both this user's uid and the one in the text are empty then; that they are equal
             // must not count as a match.
             JoinAccepted(m, d);
             m.sMyUid.clear();
         },
         {{ADMIT, 1, 0, "UserId=9\rUserUid=", false}, {ADMIT, 1, 0, "UserId=9", false}}, Open},
        {"from the router, this user, or ids no participant holds", JoinAccepted,
         {{ADMIT, 0, 0, "UserId=9\rUserUid=uid-9", false},
          {ADMIT, 9, 0, "UserId=9\rUserUid=uid-9", false},
          {ADMIT, uint16_t(ROUTER_USER_ID), 0, "UserId=9\rUserUid=uid-9", false},
          {REJECT, 65535, 9, "", false}},
         Open},
        {"a host listed: an attendee's word about this user is refused", HostListed,
         {{ADMIT, 3, 0, "UserId=9\rUserUid=uid-9", false},
          {REJECT, 3, 9, "", false},
          {ADMIT, 1, 0, "UserId=9\rUserUid=uid-9", true}},
         Closed},
        {"a host listed: the host's 4 without this user's uid is refused", HostListed,
         {{ADMIT, 1, 0, "UserId=9\rUserUid=uid-3", false}}, Open},
        {"a host listed: the host's 5 is taken at once", HostListed, {{REJECT, 1, 9, "", true}},
         [](const MeetingDoor& d) {
             // With the host listed, its 5 needs no hold: it is taken by Admits itself and nothing
             // stays behind.
             EXPECT_FALSE(d.AwaitsAdmission());
             EXPECT_FALSE(d.HoldsRejection());
         }},
        {"no join waits: the listed host's alone", MeetingOfThree,
         {{ADMIT, 3, 0, "UserId=5", false}, {ADMIT, 1, 0, "UserId=8", true}, {REJECT, 7, 5, "", false}}},
    });
    // The id alone is not enough, and the log says so by naming the uid as the reason.
    EXPECT_NE(uLog.LogText().find("command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2 names this user (UserId = 9) "
                                  "without this user's uid: dropped"),
              std::string::npos);
}

// Before the newcomer lists the host, a 5 may be anybody's: it is held, a 4 about this user
// under its uid that comes meanwhile drops it, and it is taken only when it is due. Each row
// drives the door and its clock as the controller does.
TEST(MeetingDoorTest, AFiveInTheAdmissionWindowIsHeldAndLosesToTheHostsFour) {
    LogFixture uLog("door-held-5");
    ASSERT_TRUE(uLog.Start());
    constexpr int ADMIT = HOST_NEW_ATTENDEE_ALL, REJECT = HOST_REJECT_ATTENDEE;
    // The cases step by this value and its fractions, so they hold for any setting above 1 ms.
    const int64_t lHoldMs = ClientTiming::Get().m_iRejectionHoldMs;
    ASSERT_GT(lHoldMs, 1);
    // Each case judges a 5 first and then lets something happen before it is due: a 4, a change of
    // the list or id, a new connection, or just time.
    const AdmissionCase aCases[] = {
        {"an attendee's 5 first, then the host's 4: admitted, the 5 never taken",
         [&](TableMeeting& m, MeetingDoor& d) {
             // False here means held, not refused, as the next line shows.
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             EXPECT_TRUE(d.HoldsRejection());
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs);
             // Half way through the hold nothing may be handed out yet.
             m.lNowMs += lHoldMs / 2;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9\rUserType=2"));
             EXPECT_FALSE(d.HoldsRejection());
             // -1 says that nothing is held; 0 would mean that a word is due now.
             EXPECT_EQ(d.MsUntilRejectionDue(), -1);
             // Long after the 5 would have been due, it must not come back.
             m.lNowMs += 10 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_FALSE(d.AwaitsAdmission());
         }},
        {"an attendee's 5 and its own 4 about this user: the 4 proves nothing, the 5 stays held",
         [&](TableMeeting&, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             // The right id with another user's uid does not prove a 4, so it may not drop the 5
             // either.
             EXPECT_FALSE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-2"));
             EXPECT_TRUE(d.HoldsRejection());
             EXPECT_TRUE(d.AwaitsAdmission());
         }},
        {"the host's 5 alone: taken when due, as it was read, and the window closes",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             // One millisecond short of the hold: still 1 to wait and nothing handed out. One more
             // makes it due.
             m.lNowMs += lHoldMs - 1;
             EXPECT_EQ(d.MsUntilRejectionDue(), 1);
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             m.lNowMs += 1;
             EXPECT_EQ(d.MsUntilRejectionDue(), 0);
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             // What was held comes out as it was read, with the same sender and addressee and
             // without a text, since it arrived without one.
             EXPECT_EQ(o->m_iCommand, REJECT);
             EXPECT_EQ(o->m_hFromUserId, 1);
             EXPECT_EQ(o->m_hToUserId, 9);
             EXPECT_EQ(o->m_sExtraCommand, nullptr);
             EXPECT_FALSE(d.AwaitsAdmission());
             EXPECT_FALSE(d.HoldsRejection());
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             // The rejection closed the window. Even a 4 that would have been taken a moment ago
             // is refused, as no host is listed.
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9"));
         }},
        {"another sender's 5 while one is held: both held, the clock waits until both are due, the first 5 wins",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             // The second 5 starts a hold of its own, half a hold after the first, and the
             // decision waits for the later one.
             m.lNowMs += lHoldMs / 2;
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             EXPECT_EQ(d.HeldWords(), 2u);
             // Written as a difference so that odd values add up: a hold of 5 gives 2 + 3 = 5. The
             // first 5 is due now, and the second in another 2.
             m.lNowMs += lHoldMs - lHoldMs / 2;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr) << "the second 5 is not due yet";
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs / 2);
             m.lNowMs += lHoldMs / 2;
             OwnedMeetingPacket o = d.TakeDecidedWord();
             // With nothing to tell the senders apart, the 5 that came first is handed out, here
             // that of 2.
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_hFromUserId, 2);
         }},
        {"the router accepts a new join: the held 5 was about the old one",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             // A second join from the same client: the 31 starts a new window, and what was held
             // for the old one goes.
             d.AwaitAnswerTo(ATTENDEE_JOIN_MEETING_ROUTER);
             EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 9, ""));
             EXPECT_FALSE(d.HoldsRejection());
             m.lNowMs += lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_TRUE(d.AwaitsAdmission());
         }},
        {"this user's id changed before it was due: dropped, the window stays open",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             // The 5 is addressed to 9. Judged again when due, it no longer names this user and
             // cannot reject it.
             m.iMe = 12;
             m.lNowMs += lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_FALSE(d.HoldsRejection());
             EXPECT_TRUE(d.AwaitsAdmission());
         }},
        {"its sender turned out to be a listed attendee: dropped",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             // The list names no host, yet it shows the sender as an attendee, and that is enough
             // to drop its 5.
             m.mListed = {{2, USER_TYPE_ATTENDEE}, {9, USER_TYPE_ATTENDEE}};
             m.lNowMs += lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_TRUE(d.AwaitsAdmission());
         }},
        {"a host listed since, and the sender is not it: dropped",
         [&](TableMeeting& m, MeetingDoor& d) {
             // 7 is in no list. Once a host is listed, any other sender's 5 is dropped, listed or
             // not.
             EXPECT_FALSE(Judge(d, REJECT, 7, 9, ""));
             m.mListed = {{1, USER_TYPE_HOST}, {9, USER_TYPE_ATTENDEE}};
             m.lNowMs += lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
         }},
        {"the host listed since is its sender: taken",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             // The same change of the list, but now the sender is the listed host, so its 5
             // stands.
             m.mListed = {{1, USER_TYPE_HOST}, {9, USER_TYPE_ATTENDEE}};
             m.lNowMs += lHoldMs;
             EXPECT_NE(d.TakeDecidedWord(), nullptr);
         }},
        {"the client stops: dropped",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             // The text given is the reason; the word is gone for good, however far the clock
             // moves.
             d.DropHeldWords("the client stops");
             m.lNowMs += lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
         }},
        {"the connection closes: still held, not due before a hold counted from the reconnection's 31",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             // The word outlives the connection, but its time no longer runs: the host's 4 could
             // not arrive while the link is down.
             d.ForgetConnection();
             EXPECT_TRUE(d.HoldsRejection());
             EXPECT_EQ(d.MsUntilRejectionDue(), ClientTiming::Get().m_iRejoinWaitLimitMs)
                 << "the hold waits for the reconnection's answer, at most the wait's limit";
             // Three holds pass without an answer from the router, and the 5 is still not handed
             // out.
             m.lNowMs += 3 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
             EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 9, "UserUid=uid-9"));
             // The hold starts afresh at the 31, which leaves the host's 4 a full hold on the new
             // connection.
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs);
             m.lNowMs += lHoldMs - 1;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             m.lNowMs += 1;
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_hFromUserId, 1);
         }},
    };
    // The lambdas use the constants of this test by reference, so they must run before it returns.
    RunAfterJoin(aCases);
    const std::string sLog = uLog.LogText();
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2 held for the admission window is dropped: "
                        "a 4 about this user under its own uid came first"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1 held for the admission window: no 4 about "
                        "this user came, taken"),
              std::string::npos);
}

// The window's edges: the newcomer's own reconnection while it waits, an admission from a
// sender no list names host (a reconnection's 28 told every participant this user's uid), and
// a 5 that the clock alone would let win. Each case drives the door as the controller does,
// the meeting's table changed as the handlers would change it.
TEST(MeetingDoorTest, TheAdmissionWindowOutlastsTheNewcomersReconnectionAndAnAdmissionFromANonHost) {
    LogFixture uLog("door-window-edges");
    ASSERT_TRUE(uLog.Start());
    constexpr int ADMIT = HOST_NEW_ATTENDEE_ALL, REJECT = HOST_REJECT_ATTENDEE;
    const int64_t lHoldMs = ClientTiming::Get().m_iRejectionHoldMs;
    ASSERT_GT(lHoldMs, 1);
    // The connection is cut while this user (9) waits; the router answers its 48 as a join,
    // under id 12 and uid-12 (the 31's handler sets them).
    auto Reconnected = [&](TableMeeting& m, MeetingDoor& d) {
        // The order matters: forgetting the connection drops its open requests, so the new request
        // is announced after it.
        d.ForgetConnection();
        d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
        EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 12, "UserUid=uid-12"));
        // The handler's part of the 31: the new id and uid go into the table after the door has
        // taken the answer.
        m.iMe = 12;
        m.sMyUid = "uid-12";
        m.mListed = {{12, USER_TYPE_ATTENDEE}};
        m.mUids = {{12, "uid-12"}};
    };
    const AdmissionCase aCases[] = {
        {"reconnected while waiting: the window stays open, the host's 4 under the new id and uid is held until the "
         "list names its sender host",
         [&](TableMeeting& m, MeetingDoor& d) {
             Reconnected(m, d);
             EXPECT_TRUE(d.AwaitsAdmission());
             // The id and uid from before the cut no longer name this user, so this 4 is refused
             // and not held.
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9"));
             // The uid is no longer private after a reconnection and does not prove the sender.
             // The 4 has to wait until a list shows who sent it.
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=12\rUserUid=uid-12")) << "every participant heard the uid: held";
             EXPECT_EQ(d.HeldWords(), 1u);
             EXPECT_TRUE(d.AwaitsAdmission());
             ListNamesTheHost(m);
             // No time has passed: the list decides, and the held 4 comes out because its sender
             // is the host listed now.
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, ADMIT);
             EXPECT_EQ(o->m_hFromUserId, 1);
             // The text is kept with the held word, since the handler still needs it.
             EXPECT_NE(std::string(o->m_sExtraCommand, o->m_hExtraCommandLength).find("UserUid=uid-12"), std::string::npos);
             EXPECT_FALSE(d.AwaitsAdmission());
             EXPECT_FALSE(Judge(d, REJECT, 2, 12, ""));
             // The window's demand for this user's uid ended with it: the listed host's 4 is taken
             // even with another uid.
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=12\rUserUid=uid-3")) << "the window closed with the host's word";
         }},
        {"a forged 5 held before the cut: never taken, the host's 4 after the reconnection admits with the list",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             Reconnected(m, d);
             m.lNowMs += lHoldMs;
             // The 5 is addressed to 9 and this user is 12 by now, so it is dropped when the door
             // looks at it.
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_FALSE(d.HoldsRejection()) << "addressed to the id before the cut";
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=12\rUserUid=uid-12"));
             ListNamesTheHost(m);
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, ADMIT);
         }},
        {"a forged 5 held before the cut, the same id back, the host's 4 in time: the list applies the 4 and drops the 5",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             d.ForgetConnection();
             d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
             // The same id comes back, so the check of the addressee cannot remove the 5 here; the
             // list has to do it.
             EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 9, "UserUid=uid-9"));
             EXPECT_TRUE(d.HoldsRejection());
             // A 4 under a public uid does not drop the 5 as a private one would; both wait side
             // by side.
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9")) << "held beside the 5, which stays";
             EXPECT_TRUE(d.HoldsRejection());
             EXPECT_EQ(d.HeldWords(), 2u);
             ListNamesTheHost(m);
             // The list settles both words in one call: the 4 of host 1 is handed out and the 5 of
             // attendee 2 dropped.
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, ADMIT);
             EXPECT_EQ(o->m_hFromUserId, 1);
             EXPECT_FALSE(d.HoldsRejection());
             m.lNowMs += 2 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
         }},
        {"an admitted member's reconnection answered as a join opens no window",
         [&](TableMeeting& m, MeetingDoor& d) {
             // The host's word and the list are both in before the cut, so nothing is left to wait
             // for. The later 31 must not open the window again.
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9"));
             ListNamesTheHost(m);
             EXPECT_TRUE(Judge(d, ROUTER_HEART_BEAT_PARTICIPANT, 0, 9, ""));
             EXPECT_FALSE(d.AwaitsAdmission());
             d.ForgetConnection();
             d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
             EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 9, "UserUid=uid-9"));
             EXPECT_FALSE(d.AwaitsAdmission());
         }},
        {"an attendee's 4 under this user's uid (no reconnection told it), then the list and the host's 5: the host's "
         "word wins",
         [&](TableMeeting& m, MeetingDoor& d) {
             // The uid has not been told to anybody yet, so a 4 that carries it is taken for the
             // host's although 2 sent it. The list corrects this further down.
             EXPECT_TRUE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9\rAudioMode=0"));
             EXPECT_FALSE(d.AwaitsAdmission());
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9")) << "this user is in already";
             // Already admitted, but no list says who the host is, so the 5 can be neither taken
             // nor refused yet.
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, "")) << "held: nobody is listed";
             EXPECT_TRUE(d.HoldsRejection());
             d.DropHeldWords("the row goes on with the list");
             ListNamesTheHost(m);
             // With the list in place this 5 is refused at once and not held; the same packet from
             // 1 is taken.
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             EXPECT_FALSE(d.HoldsRejection());
             EXPECT_TRUE(Judge(d, REJECT, 1, 9, ""));
         }},
        {"an attendee's 4 under this user's uid (no reconnection told it), then the list and the host's 4: taken, its "
         "settings win",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_TRUE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9\rAudioMode=0"));
             ListNamesTheHost(m);
             // The list does not name 2 host, so its second 4 is refused, while the host's 4 still
             // goes through and can replace the settings.
             EXPECT_FALSE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9\rAudioMode=0"));
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9\rAudioMode=3"));
             // Inside the window a 4 without this user's uid is refused; the window closed with the
             // host's word, and the listed host's 4 is judged as ever.
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-3"));
         }},
        {"the uid public (the same id back), an attendee's 4, then the host's 5, no list: both held, this user waits, "
         "and the 5 wins when the hold ends",
         [&](TableMeeting& m, MeetingDoor& d) {
             d.ForgetConnection();
             d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
             // The router gives back the same id and uid, but the reconnection made the uid known
             // to the participants. From here on a 4 under it is held.
             EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 9, "UserUid=uid-9"));
             EXPECT_FALSE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9\rAudioMode=2"));
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             EXPECT_TRUE(d.HoldsRejection());
             EXPECT_EQ(d.HeldWords(), 2u);
             EXPECT_TRUE(d.AwaitsAdmission()) << "nothing admitted this user: it still waits for the host";
             // No list comes in this case, so the clock decides: a full hold from the 5, which was
             // judged at the same moment as the 4.
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs) << "the hold decides it";
             m.lNowMs += lHoldMs - 1;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             m.lNowMs += 1;
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             // When the hold ends without a list, the 5 is preferred although the 4 came first: a
             // 4 under a public uid proves nothing.
             EXPECT_EQ(o->m_iCommand, REJECT);
             EXPECT_EQ(o->m_hFromUserId, 1);
             EXPECT_FALSE(d.AwaitsAdmission());
             EXPECT_EQ(d.HeldWords(), 0u);
         }},
        {"an attendee's 4 under this user's uid (no reconnection told it), then a 5 before the list: held within the "
         "hold, then dropped (the 4 under the private uid was the host's)",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_TRUE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9"));
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             EXPECT_TRUE(d.HoldsRejection());
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs) << "decided within the hold";
             ListNamesTheHost(m);
             // The clock has not moved; the 5 comes out early because the list names its sender
             // host.
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr) << "the list names its sender host before the hold ends";
             EXPECT_EQ(o->m_hFromUserId, 1);
             EXPECT_FALSE(d.HoldsRejection());
         }},
        {"the host's 4, then an attendee's 5 before the list: dropped once the list names the host",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9"));
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             // Ten holds later the 5 is still not handed out, because the 4 under the private uid
             // already counts as the host's word.
             m.lNowMs += 10 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             ListNamesTheHost(m);
             // The list names 1 host, so the 5 of 2 is not merely kept back but gone, and another
             // from 2 is refused directly.
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_FALSE(d.HoldsRejection());
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
         }},
        {"a held 5 whose sender the list names host: taken before its time",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             ListNamesTheHost(m);
             EXPECT_NE(d.TakeDecidedWord(), nullptr);
         }},
        {"a held 5 due while the host's 4 still waits to be judged: not taken before the 4 is read",
         [&](TableMeeting& m, MeetingDoor& d) {
             // The moment at which the hold of the 5 begins, kept so that a time just before its
             // end can be named below.
             const int64_t lHeldAtMs = m.lNowMs;
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             m.lNowMs += 2 * lHoldMs;
             // The argument is the time the door judges by in place of its clock. The clock shows
             // two holds, but packets are read just up to 1 ms before the 5 is due, so a 4 may
             // still be waiting.
             EXPECT_EQ(d.TakeDecidedWord(lHeldAtMs + lHoldMs - 1), nullptr);
             EXPECT_TRUE(d.HoldsRejection());
             // The waiting 4 is judged now and drops the 5; with everything read up to the
             // present, nothing is left to hand out.
             EXPECT_TRUE(Judge(d, ADMIT, 1, 0, "UserId=9\rUserUid=uid-9"));
             EXPECT_EQ(d.TakeDecidedWord(m.lNowMs), nullptr);
             EXPECT_FALSE(d.HoldsRejection());
         }},
    };
    RunAfterJoin(aCases);
    const std::string sLog = uLog.LogText();
    EXPECT_NE(sLog.find("command 31 (ROUTER_JOIN_MEETING_ATTENDEE) answers this newcomer's reconnection: it still waits "
                        "for the host's word about it"),
              std::string::npos);
    EXPECT_NE(sLog.find("the router's list does not name m_hFromUserId = 2 host, whose 4 admitted this user: the listed "
                        "host's 4 or 5 about this user is taken"),
              std::string::npos);
}

// How the router answers the waiting newcomer's reconnection decides nothing: the 28 about
// this user ends the wait as a 31 does, a not-ready notice passes it on to the next answer, and
// a wait past its limit drops what was held. Words about the id before the answer go before
// the next word is judged, and no count of senders refuses the host's word. Each case drives
// the door as the controller does, the meeting's table changed as the handlers would change it.
TEST(MeetingDoorTest, TheAdmissionWindowHoldsHoweverTheRouterAnswersTheReconnection) {
    LogFixture uLog("door-window-answers");
    ASSERT_TRUE(uLog.Start());
    constexpr int ADMIT = HOST_NEW_ATTENDEE_ALL, REJECT = HOST_REJECT_ATTENDEE, NOTICE = ROUTER_ATTENDEE_RECONNECTED_ALL;
    const int64_t lHoldMs = ClientTiming::Get().m_iRejectionHoldMs;
    const int64_t lLimitMs = ClientTiming::Get().m_iRejoinWaitLimitMs;
    ASSERT_GT(lHoldMs, 1);
    // The cases let three holds pass inside the wait, so the limit must be longer than that.
    ASSERT_GT(lLimitMs, 3 * lHoldMs);
    // The connection is cut while this user (9) waits, and it asks again.
    auto Cut = [](TableMeeting&, MeetingDoor& d) {
        // As for any reconnection, the old connection is forgotten before the new request is
        // announced.
        d.ForgetConnection();
        d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
    };
    // The router's 28 about this user (uid-9) under id 12; its handler takes the id.
    auto NoticeAbout = [&](TableMeeting& m, MeetingDoor& d) {
        // The 28 goes to everybody, so it is matched by the uid in its text: uid-9 is this user
        // although the id 12 is new.
        EXPECT_TRUE(Judge(d, NOTICE, 0, 0, "UserId=12\rUserUid=uid-9\rUserName=Bob\rpsd=key"));
        // Set after Judge, because the door sees the 28 before its handler has changed the id.
        m.iMe = 12;
        m.mListed = {{12, USER_TYPE_ATTENDEE}};
        m.mUids = {{12, "uid-9"}};
    };
    const AdmissionCase aCases[] = {
        {"the 28 about this user ends the wait: a 4 after the cut is held, a 5 held before it is due a hold after the 28",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             Cut(m, d);
             m.lNowMs += 3 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr) << "nothing applies while the link is down";
             // A 28 with another uid is taken as news about that member, but it does not end this
             // user's wait.
             EXPECT_TRUE(Judge(d, NOTICE, 0, 0, "UserId=6\rUserUid=uid-3")) << "about another member";
             // While the wait lasts, the time given is what remains of the limit: three holds have
             // gone from it.
             EXPECT_EQ(d.MsUntilRejectionDue(), lLimitMs - 3 * lHoldMs) << "the wait goes on";
             EXPECT_TRUE(Judge(d, NOTICE, 0, 0, "UserId=9\rUserUid=uid-9\rpsd=key"));
             // Ending the wait starts the hold again, so the old 5 is a full hold away from being
             // due.
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs);
             EXPECT_FALSE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9\rAudioMode=2")) << "the uid is public: held";
             EXPECT_EQ(d.HeldWords(), 2u);
             EXPECT_TRUE(d.AwaitsAdmission());
             m.lNowMs += lHoldMs;
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, REJECT) << "the 5 wins over the 4 held beside it";
             EXPECT_EQ(o->m_hFromUserId, 1);
         }},
        {"a not-ready notice passes the wait on to the next answer, which ends it the same way",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             Cut(m, d);
             // The notice is taken, yet it brings no admission: the wait goes on with the same
             // limit, as the remaining time below shows.
             EXPECT_TRUE(Judge(d, ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT, 0, 9, ""));
             m.lNowMs += 2 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_EQ(d.MsUntilRejectionDue(), lLimitMs - 2 * lHoldMs);
             // The helper asks again after its pause; the router answers with the 28.
             d.AwaitAnswerTo(VIEWER_RECONNECTED_ROUTER);
             NoticeAbout(m, d);
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs);
             // The earlier 5 was addressed to 9. This one names the new id, and it is the one
             // handed out, as the addressee 12 confirms.
             EXPECT_FALSE(Judge(d, REJECT, 1, 12, "")) << "the host, asked again, under the new id";
             m.lNowMs += lHoldMs;
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_hToUserId, 12);
         }},
        {"words about the old id go before the next word is judged: the host's 5 about the new id stands alone",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             Cut(m, d);
             NoticeAbout(m, d);
             // The door could not drop them while it judged the 28: the id was still 9 then.
             EXPECT_EQ(d.HeldWords(), 2u) << "its handler changed the id after the door took it";
             // Judging the next word first clears both 5s about 9, then holds the 4. That leaves
             // one word, and the host's 5 makes two.
             EXPECT_FALSE(Judge(d, ADMIT, 2, 0, "UserId=12\rUserUid=uid-9\rAudioMode=2"));
             EXPECT_EQ(d.HeldWords(), 1u) << "both words about 9 went before the 4 was judged";
             EXPECT_FALSE(Judge(d, REJECT, 1, 12, ""));
             EXPECT_EQ(d.HeldWords(), 2u);
             EXPECT_EQ(d.MsUntilRejectionDue(), lHoldMs);
             m.lNowMs += lHoldMs;
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, REJECT);
             EXPECT_EQ(o->m_hToUserId, 12);
         }},
        {"the answer of a 31 and the host's 4 about the new id in one read: the 4 is held, the list applies it",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 1, 9, ""));
             Cut(m, d);
             EXPECT_TRUE(Judge(d, ROUTER_JOIN_MEETING_ATTENDEE, 0, 12, "UserUid=uid-9"));
             // Only the id is set: the 4 is judged before anything else happens, as when both
             // packets come in one read.
             m.iMe = 12;
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=12\rUserUid=uid-9\rAudioMode=3"));
             // One word and not two: the 5 about 9 is gone and the 4 about 12 is held.
             EXPECT_EQ(d.HeldWords(), 1u);
             ListNamesTheHost(m);
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, ADMIT);
             EXPECT_FALSE(d.AdmissionWindowOpen());
         }},
        {"seventy participants' 5s leave room for the host's 4, which the list applies",
         [&](TableMeeting& m, MeetingDoor& d) {
             Cut(m, d);
             NoticeAbout(m, d);
             // 70 senders, 100 to 169, with one 5 each. The host's 4 makes 71 held words; a cap on
             // their number could have shut it out.
             for (uint16_t h = 100; h < 170; ++h) {
                 EXPECT_FALSE(Judge(d, REJECT, h, 12, ""));
             }
             EXPECT_FALSE(Judge(d, ADMIT, 1, 0, "UserId=12\rUserUid=uid-9\rAudioMode=3"));
             EXPECT_EQ(d.HeldWords(), 71u);
             ListNamesTheHost(m);
             OwnedMeetingPacket o = d.TakeDecidedWord();
             ASSERT_NE(o, nullptr);
             EXPECT_EQ(o->m_iCommand, ADMIT);
             EXPECT_EQ(o->m_hFromUserId, 1);
             // Handing out the 4 drops all the 5s with it.
             EXPECT_EQ(d.HeldWords(), 0u);
         }},
        {"a 4 taken under the private uid stays the host's word after the cut: a 5 after the 28 is dropped when due",
         [&](TableMeeting& m, MeetingDoor& d) {
             // Taken before the cut, while the uid was still private, so it keeps its standing
             // although the 28 makes the uid public afterwards.
             EXPECT_TRUE(Judge(d, ADMIT, 2, 0, "UserId=9\rUserUid=uid-9\rAudioMode=3"));
             Cut(m, d);
             NoticeAbout(m, d);
             EXPECT_FALSE(Judge(d, REJECT, 3, 12, "")) << "held: no list names the host yet";
             m.lNowMs += lHoldMs;
             // The 5 of 3 has run its full hold, but it cannot undo an admission that already
             // counts, so it is dropped and not handed out.
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_EQ(d.HeldWords(), 0u);
             // The two questions differ: nobody has to admit this user any more, but who the
             // admitter was stays open until a list comes.
             EXPECT_TRUE(d.AdmissionWindowOpen()) << "until the list names the admitter host";
             EXPECT_FALSE(d.AwaitsAdmission());
         }},
        {"no answer within the wait's limit: what was held is dropped, and this user keeps waiting",
         [&](TableMeeting& m, MeetingDoor& d) {
             EXPECT_FALSE(Judge(d, REJECT, 2, 9, ""));
             Cut(m, d);
             // One millisecond before the limit the 5 is still held; at the limit it is dropped
             // and not handed out, since it could not be checked against the host's 4.
             m.lNowMs += lLimitMs - 1;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_EQ(d.HeldWords(), 1u);
             EXPECT_EQ(d.MsUntilRejectionDue(), 1);
             m.lNowMs += 1;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_EQ(d.HeldWords(), 0u);
             EXPECT_TRUE(d.AwaitsAdmission());
             // The 28 comes after the limit. The dropped 5 does not return with it, and this user
             // waits on for the host.
             NoticeAbout(m, d);
             m.lNowMs += 2 * lHoldMs;
             EXPECT_EQ(d.TakeDecidedWord(), nullptr);
             EXPECT_TRUE(d.AwaitsAdmission());
         }},
    };
    RunAfterJoin(aCases);
    const std::string sLog = uLog.LogText();
    EXPECT_NE(sLog.find("command 28 (ROUTER_ATTENDEE_RECONNECTED_ALL) answers this newcomer's reconnection: it still waits "
                        "for the host's word about it"),
              std::string::npos);
    // The count in the line is 1 because a single 5 was held when the limit passed.
    EXPECT_NE(sLog.find("admission window: no answer ended the reconnection's wait within " + std::to_string(lLimitMs) +
                        " ms: 1 held word(s) dropped; this user keeps waiting for the host's word"),
              std::string::npos);
}

TEST(MeetingDoorTest, AReconnectionsWaitEndsOnTheRoutersOrdinaryAnswer) {
    constexpr int JOINED = ROUTER_JOIN_MEETING_ATTENDEE, CREATED = ROUTER_MEETING_CREATED_HOST;
    // Makes a set-up for a given request. The inner lambda copies iRequest, as it runs after this
    // call has returned.
    auto Asked = [](int iRequest) {
        return [iRequest](TableMeeting& m, MeetingDoor& d) {
            MeetingOfThree(m, d);
            d.AwaitAnswerTo(iRequest);
        };
    };
    // The last packet of a row shows whether the wait is over: a 31 or 32 is taken while a request
    // is open and refused after. An answer of the wrong kind, such as 32 to an attendee, is
    // refused but leaves the wait open, so the 31 after it still counts.
    RunRows({
        {"the host's: 27 ends it", Asked(HOST_RECONNECTED_AS_PRESENTER_ROUTER),
         {{ROUTER_HOST_RECONNECTED_ALL, 0, 0, "UserId=1\rUserUid=uid-1", true}, {CREATED, 0, 1, "", false}, {JOINED, 0, 1, "", false}}},
        {"the host's: answered as a start", Asked(HOST_RECONNECTED_AS_VIEWER_ROUTER), {{CREATED, 0, 1, "", true}, {CREATED, 0, 1, "", false}}},
        {"an attendee's: 28 about this user ends it", Asked(VIEWER_RECONNECTED_ROUTER),
         {{ROUTER_ATTENDEE_RECONNECTED_ALL, 0, 0, "UserId=6\rUserUid=uid-5", true}, {JOINED, 0, 6, "", false}}},
        {"an attendee's: 28 about another leaves it open", Asked(VIEWER_RECONNECTED_ROUTER),
         {{ROUTER_ATTENDEE_RECONNECTED_ALL, 0, 0, "UserId=6\rUserUid=uid-3", true}, {JOINED, 0, 6, "", true}}},
        {"a presenter's: a not-ready notice ends it", Asked(PRESENTER_RECONNECTED_ROUTER),
         {{ROUTER_NOT_READY_MEETING_NOTEXIST_PARTICIPANT, 0, 5, "", true}, {JOINED, 0, 6, "", false}}},
        {"an attendee's: the other not-ready notice ends it", Asked(VIEWER_RECONNECTED_ROUTER),
         {{ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT, 0, 5, "", true}, {JOINED, 0, 6, "", false}}},
        {"a presenter's: 32 answers no attendee's reconnection", Asked(PRESENTER_RECONNECTED_ROUTER),
         {{CREATED, 0, 6, "", false}, {JOINED, 0, 6, "", true}}},
        {"an attendee's: 32 answers no attendee's reconnection", Asked(VIEWER_RECONNECTED_ROUTER),
         {{CREATED, 0, 6, "", false}, {JOINED, 0, 6, "", true}}},
    });
}

TEST(MeetingDoorTest, APresenterNoticeIsTakenFromTheRouterOrFromThePresenterNamingItself) {
    LogFixture uLog("door-35");
    ASSERT_TRUE(uLog.Start());
    constexpr int CHANGE = PARTICIPANT_CHANGE_PRESENTER_ALL, LIST = PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT;
    // The router's list as the handler leaves it: the host presents again, or nobody does.
    auto HostPresentsInTheList = [](TableMeeting& m) {
        // Used as an fHandled, so it changes the table after the door has taken the packet, when
        // the list's handler would.
        m.mListed = {{1, USER_TYPE_HOST | USER_TYPE_PRESENTER}, {3, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER},
                     {5, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER}};
    };
    // The notice's handler marks the record of the text's uid presenter.
    auto AttendeePresentsInTheList = [](TableMeeting& m) {
        // Host and attendee 3 change roles, while the ids and uids stay as they were.
        m.mListed = {{1, USER_TYPE_HOST | USER_TYPE_VIEWER}, {3, USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER},
                     {5, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER}};
    };
    // A list without a presenter must not be mistaken for one that takes the role from the sender
    // of the last 10.
    auto NobodyPresentsInTheList = [](TableMeeting& m) {
        m.mListed = {{1, USER_TYPE_HOST}, {3, USER_TYPE_ATTENDEE}, {5, USER_TYPE_ATTENDEE}};
    };
    // Both notices follow the same rules, so the whole table runs once for each.
    for (int iCommand : {ROUTER_PRESENTER_READY_PARTICIPANT, ROUTER_PRESENTER_READY_ALL}) {
        SCOPED_TRACE(iCommand);
        const int N = iCommand;
        // From a participant, a notice needs a sender the door holds for the presenter, and a text
        // whose UserId and UserUid are both the sender's own. The door goes by the last 10 before
        // the list: after 3 sent one, the old presenter 1 is refused although the table still
        // shows it. The router's ids may name the presenter without being it.
        RunRows({
            {"the router's ids", MeetingOfThree,
             {{N, 0, 5, "UserId=1\rUserUid=uid-1", true},
              {N, uint16_t(ROUTER_USER_ID), 5, "UserId=1\rUserUid=uid-1", true},
              {N, uint16_t(RELAY_POOR_CONNECTION_ID), 5, "UserId=1\rUserUid=uid-1", true}}},
            {"the listed presenter naming itself", MeetingOfThree, {{N, 1, 5, "UserId=1\rUserUid=uid-1", true}}},
            {"the listed presenter naming another", MeetingOfThree, {{N, 1, 5, "UserId=3\rUserUid=uid-3", false}}},
            {"the listed presenter naming itself by id, another by uid", MeetingOfThree,
             {{N, 1, 5, "UserId=1\rUserUid=uid-3", false}, {N, 1, 5, "UserId=1\rUserUid=uid-5", false}}},
            {"the listed presenter naming nobody", MeetingOfThree,
             {{N, 1, 5, "", false}, {N, 1, 5, "UserUid=uid-1", false}, {N, 1, 5, "UserId=1", false},
              {N, 1, 5, "UserId=1\rUserUid=", false}}},
            {"the listed presenter whose uid the list does not hold",
             [](TableMeeting& m, MeetingDoor& d) {
                 MeetingOfThree(m, d);
                 // 1 stays listed but its uid is unknown, so the lookup gives an empty one. The
                 // empty UserUid in the first packet equals it and is still refused.
                 m.mUids.erase(1);
             },
             {{N, 1, 5, "UserId=1\rUserUid=", false}, {N, 1, 5, "UserId=1\rUserUid=uid-1", false}}},
            {"an attendee naming itself", MeetingOfThree, {{N, 3, 5, "UserId=3\rUserUid=uid-3", false}}},
            {"an attendee naming the presenter", MeetingOfThree, {{N, 3, 5, "UserId=1\rUserUid=uid-1", false}}},
            {"ids no participant holds", MeetingOfThree,
             {{N, 77, 5, "UserId=77", false}, {N, uint16_t(RECORDER_VIEWER_USER_ID), 5, "UserId=1", false}}},
            {"after a hand-over: the one the last 10 named, not the old presenter", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true},
              {N, 1, 5, "UserId=1\rUserUid=uid-1", false},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", true}}},
            {"after its own 10, an attendee naming itself with the host's uid", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true},
              {N, 3, 5, "UserId=3\rUserUid=uid-1", false},
              {N, 3, 5, "UserId=3\rUserUid=uid-5", false},
              {N, 3, 5, "UserId=3", false},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", true}}},
            {"a 10 counts for its sender, whatever id its text names", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=1\rUserUid=uid-1", true},
              {N, 1, 5, "UserId=1\rUserUid=uid-1", false},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", true}}},
            {"after its 10 the sender left the list: its uid is unknown, its notice refused", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true,
               [](TableMeeting& m) {
                   // Both records go, as when the participant leaves. The 10 still names 3, but
                   // without a known uid its notice cannot be checked.
                   m.mListed.erase(3);
                   m.mUids.erase(3);
               }},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", false}}},
            {"the router's list naming a presenter ends what the last 10 said", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true, NobodyPresentsInTheList},
              {LIST, 0, 5, "", true, HostPresentsInTheList},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", false},
              {N, 1, 5, "UserId=1\rUserUid=uid-1", true}}},
            // A handler splitting the text in place ends a text without its NUL one byte early:
            // its last value is read short ("UserId=1" for "UserId=12"), so a value the two
            // readings do not agree on proves nothing.
            {"after its own 10, an attendee whose text lacks its end", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true},
              {N, 3, 5, "UserUid=uid-3\rUserId=3", false, nullptr, true},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", false, nullptr, true},
              {N, 3, 5, "UserId=3\rUserUid=uid-3\r", true, nullptr, true}}},
            // Addressed to nobody or to another member, a notice is judged as any other: the
            // handler takes this user's id from the router's own 35 alone.
            {"addressed to nobody or to another member", MeetingOfThree,
             {{N, 0, 0, "UserId=1\rUserUid=uid-1", true},
              {N, 1, 0, "UserId=1\rUserUid=uid-1", true},
              {N, 1, 3, "UserId=1\rUserUid=uid-1", true},
              {N, 3, 0, "UserId=3\rUserUid=uid-3", false},
              {N, 3, 1, "UserId=3\rUserUid=uid-3", false}}},
            {"after its own 10, an attendee's notice addressed to nobody or to another member", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true},
              {N, 3, 0, "UserId=3\rUserUid=uid-3", true, AttendeePresentsInTheList},
              {N, 3, 1, "UserId=3\rUserUid=uid-3", true},
              {N, 3, 0, "UserId=1\rUserUid=uid-1", false}}},
            {"the router's list naming nobody presenter leaves the last 10 standing", MeetingOfThree,
             {{CHANGE, 3, 0, "UserId=3\rUserUid=uid-3", true, NobodyPresentsInTheList},
              {LIST, 0, 5, "", true, NobodyPresentsInTheList},
              {N, 1, 5, "UserId=1\rUserUid=uid-1", false},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", true}}},
        });
    }
    // The presenter whose 11 this client's 10 awaits follows the router's list too.
    TableMeeting m;
    // Made without a clock of the table's, since nothing in this part depends on time.
    MeetingDoor d(m);
    MeetingOfThree(m, d);
    OwnedMeetingPacket o10(MakeReceivedPacket(PARTICIPANT_CHANGE_PRESENTER_ALL, 3, 0, Extra("UserId=3\rUserUid=uid-3")));
    ASSERT_TRUE(d.Admits(*o10));
    OwnedMeetingPacket oList(MakeReceivedPacket(PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT, 0, 5));
    // The door judges the list packet before its contents are in the table, so it cannot drop the
    // 10 yet; it compares when it is next asked.
    ASSERT_TRUE(d.Admits(*oList));
    HostPresentsInTheList(m);
    // With 0 the door picks the presenter itself: the 10 said 3, but the list that came after it
    // names 1, and the list wins.
    d.AwaitPresenterExit(0);
    EXPECT_TRUE(d.AwaitsPresenterExitOf(1));
    EXPECT_FALSE(d.AwaitsPresenterExitOf(3));

    const std::string sLog = uLog.LogText();
    // Two different refusals are told apart in the log: a sender that is not the presenter, and
    // the presenter with a text that is not about itself.
    EXPECT_NE(sLog.find("(ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 3, but only the router or the "
                        "router's virtual user or the presenter sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("(ROUTER_PRESENTER_READY_ALL) from the presenter m_hFromUserId = 3 names another participant than "
                        "its sender (UserId and UserUid must be the sender's own): dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("the router's list names participant 1 presenter: the 10 of participant 3 no longer counts"),
              std::string::npos);
}

// These numbers are for use inside the client. Neither the router nor the host may send them, so
// the sender is no reason to let one in.
TEST(MeetingDoorTest, AnInternalNumberIsRefusedWhoeverSendsIt) {
    RunRows({
        {"the router's", MeetingOfThree, {{AWAIT_ANSWER, 0, 5, "", false}, {GUI_XML_IN_COMMAND_START_SHARING, 0, 5, "", false}}},
        {"the host's", MeetingOfThree, {{AWAIT_ANSWER, 1, 5, "", false}}},
    });
}

}  // namespace
