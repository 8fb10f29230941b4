#include "client/runtime/MeetingDoor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/ClientHarness.h"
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
    bool ListedUserType(int iUserId, int& iUserType) const override {
        auto it = mListed.find(iUserId);
        if (it == mListed.end())
            return false;
        iUserType = it->second;
        return true;
    }
    bool HostListed() const override {
        for (const auto& [iId, iType] : mListed)
            if (iType & USER_TYPE_HOST)
                return true;
        return false;
    }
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
    std::map<int, int> mListed;
    int iViewed = 0;
    std::set<int> sServed;
};

// The host (1) presents; two attendees (3, this user 5) view.
void MeetingOfThree(TableMeeting& m, MeetingDoor&) {
    m.mListed = {{1, USER_TYPE_HOST | USER_TYPE_PRESENTER}, {3, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER},
                 {5, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER}};
}

// This user (9 from the router's answer on) joins: the router accepted, the host has not
// spoken; nobody is listed but this user.
void JoinAccepted(TableMeeting& m, MeetingDoor& d) {
    m.iMe = 0;
    m.mListed.clear();
    d.AwaitAnswerTo(ATTENDEE_JOIN_MEETING_ROUTER);
    OwnedMeetingPacket o(MakeReceivedPacket(ROUTER_JOIN_MEETING_ATTENDEE, 0, 9));
    ASSERT_TRUE(d.Admits(*o));
    m.iMe = 9;
    m.mListed = {{9, USER_TYPE_ATTENDEE}};
}

struct Packet {
    int iCommand;
    uint16_t hFrom;
    uint16_t hTo;
    std::string sExtra;
    bool bTaken;
};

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
        MeetingDoor d(m);
        if (r.fSetUp)
            r.fSetUp(m, d);
        if (::testing::Test::HasFatalFailure())
            return;
        int iStep = 0;
        for (const Packet& p : r.vPackets) {
            SCOPED_TRACE("packet " + std::to_string(++iStep) + ": " + std::to_string(p.iCommand) + " from " +
                         std::to_string(p.hFrom));
            OwnedMeetingPacket o(MakeReceivedPacket(p.iCommand, p.hFrom, p.hTo, p.sExtra.empty() ? "" : Extra(p.sExtra)));
            EXPECT_EQ(d.Admits(*o), p.bTaken);
        }
        if (r.fAfter)
            r.fAfter(d);
    }
}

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
             d.AwaitPresenterExit(0);
         },
         {{X, 3, 5, "", false}, {X, 0, 5, "", false}, {X, 1, 5, "", true}, {X, 1, 5, "", false}}},
        {"asked of the presenter the notice named",
         [](TableMeeting& m, MeetingDoor& d) {
             MeetingOfThree(m, d);
             d.AwaitPresenterExit(3);
         },
         {{X, 1, 5, "", false}, {X, 3, 5, "", true}}},
        {"asked while viewing a presenter the list does not show as one yet",
         [](TableMeeting& m, MeetingDoor& d) {
             m.mListed = {{7, USER_TYPE_ATTENDEE}, {5, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER}};
             m.iViewed = 7;
             d.AwaitPresenterExit(0);
         },
         {{X, 7, 5, "", true}}},
        {"asked when nobody presents: nobody answers",
         [](TableMeeting& m, MeetingDoor& d) {
             m.mListed = {{1, USER_TYPE_HOST}, {5, USER_TYPE_ATTENDEE}};
             d.AwaitPresenterExit(0);
         },
         {{X, 1, 5, "", false}}},
        {"the connection closed: the answer is not awaited any more",
         [](TableMeeting& m, MeetingDoor& d) {
             MeetingOfThree(m, d);
             d.AwaitPresenterExit(0);
             d.ForgetConnection();
         },
         {{X, 1, 5, "", false}}},
    });
    // After a hand-over, the presenter the 10 named is the one asked.
    TableMeeting m;
    MeetingDoor d(m);
    MeetingOfThree(m, d);
    OwnedMeetingPacket o10(MakeReceivedPacket(PARTICIPANT_CHANGE_PRESENTER_ALL, 3, 0, Extra("UserId=3\rUserUid=uid-3")));
    ASSERT_TRUE(d.Admits(*o10));
    d.AwaitPresenterExit(0);
    EXPECT_TRUE(d.AwaitsPresenterExitOf(3));
    EXPECT_FALSE(d.AwaitsPresenterExitOf(1));
    EXPECT_NE(uLog.LogText().find("command 11 (PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT) from m_hFromUserId = 1 "
                                  "answers no request this client waits for: dropped"),
              std::string::npos);
}

TEST(MeetingDoorTest, TheAdmissionWindowTakesOnlyTheHostsWordAboutThisUserAndStaysOpenUntilItComes) {
    constexpr int ADMIT = HOST_NEW_ATTENDEE_ALL, REJECT = HOST_REJECT_ATTENDEE;
    auto Open = [](const MeetingDoor& d) { EXPECT_TRUE(d.AwaitsAdmission()); };
    auto Closed = [](const MeetingDoor& d) { EXPECT_FALSE(d.AwaitsAdmission()); };
    RunRows({
        {"the host's 4 about this user", JoinAccepted, {{ADMIT, 1, 0, "UserId=9\rUserType=2", true}, {ADMIT, 1, 0, "UserId=9", false}},
         Closed},
        {"the host's 5 to this user", JoinAccepted, {{REJECT, 1, 9, "", true}}, Closed},
        {"an attendee's 4 naming itself host", JoinAccepted, {{ADMIT, 3, 0, "UserId=3\rUserType=1", false}}, Open},
        {"a 4 about somebody else, then the host's about this user", JoinAccepted,
         {{ADMIT, 1, 0, "UserId=4\rUserType=2", false}, {ADMIT, 1, 0, "UserId=9\rUserType=2", true}}, Closed},
        {"a 5 to somebody else, then the host's to this user", JoinAccepted,
         {{REJECT, 1, 4, "", false}, {REJECT, 1, 9, "", true}}, Closed},
        {"a 4 without its UserId", JoinAccepted, {{ADMIT, 1, 0, "UserType=2", false}}, Open},
        {"from the router, this user, or ids no participant holds", JoinAccepted,
         {{ADMIT, 0, 0, "UserId=9", false},
          {ADMIT, 9, 0, "UserId=9", false},
          {ADMIT, uint16_t(ROUTER_USER_ID), 0, "UserId=9", false},
          {REJECT, 65535, 9, "", false}},
         Open},
        {"a host listed: an attendee's word about this user is refused",
         [](TableMeeting& m, MeetingDoor& d) {
             JoinAccepted(m, d);
             m.mListed = {{1, USER_TYPE_HOST}, {3, USER_TYPE_ATTENDEE}, {9, USER_TYPE_ATTENDEE}};
         },
         {{ADMIT, 3, 0, "UserId=9", false}, {REJECT, 3, 9, "", false}, {ADMIT, 1, 0, "UserId=9", true}}, Closed},
        {"no join waits: the listed host's alone", MeetingOfThree,
         {{ADMIT, 3, 0, "UserId=5", false}, {ADMIT, 1, 0, "UserId=8", true}, {REJECT, 7, 5, "", false}}},
    });
}

TEST(MeetingDoorTest, AReconnectionsWaitEndsOnTheRoutersOrdinaryAnswer) {
    constexpr int JOINED = ROUTER_JOIN_MEETING_ATTENDEE, CREATED = ROUTER_MEETING_CREATED_HOST;
    auto Asked = [](int iRequest) {
        return [iRequest](TableMeeting& m, MeetingDoor& d) {
            MeetingOfThree(m, d);
            d.AwaitAnswerTo(iRequest);
        };
    };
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
    for (int iCommand : {ROUTER_PRESENTER_READY_PARTICIPANT, ROUTER_PRESENTER_READY_ALL}) {
        SCOPED_TRACE(iCommand);
        const int N = iCommand;
        RunRows({
            {"the router's ids", MeetingOfThree,
             {{N, 0, 5, "UserId=1\rUserUid=uid-1", true},
              {N, uint16_t(ROUTER_USER_ID), 5, "UserId=1\rUserUid=uid-1", true},
              {N, uint16_t(RELAY_POOR_CONNECTION_ID), 5, "UserId=1\rUserUid=uid-1", true}}},
            {"the listed presenter naming itself", MeetingOfThree, {{N, 1, 5, "UserId=1\rUserUid=uid-1", true}}},
            {"the listed presenter naming another", MeetingOfThree, {{N, 1, 5, "UserId=3\rUserUid=uid-3", false}}},
            {"the listed presenter naming nobody", MeetingOfThree, {{N, 1, 5, "", false}, {N, 1, 5, "UserUid=uid-1", false}}},
            {"an attendee naming itself", MeetingOfThree, {{N, 3, 5, "UserId=3\rUserUid=uid-3", false}}},
            {"an attendee naming the presenter", MeetingOfThree, {{N, 3, 5, "UserId=1\rUserUid=uid-1", false}}},
            {"ids no participant holds", MeetingOfThree,
             {{N, 77, 5, "UserId=77", false}, {N, uint16_t(RECORDER_VIEWER_USER_ID), 5, "UserId=1", false}}},
            {"after a hand-over: the one the last 10 named, not the old presenter", MeetingOfThree,
             {{PARTICIPANT_CHANGE_PRESENTER_ALL, 3, 0, "UserId=3\rUserUid=uid-3", true},
              {N, 1, 5, "UserId=1\rUserUid=uid-1", false},
              {N, 3, 5, "UserId=3\rUserUid=uid-3", true}}},
        });
    }
    EXPECT_NE(uLog.LogText().find("(ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 3, but only the router or the "
                                  "router's virtual user or the presenter sends it: dropped"),
              std::string::npos);
}

TEST(MeetingDoorTest, AnInternalNumberIsRefusedWhoeverSendsIt) {
    RunRows({
        {"the router's", MeetingOfThree, {{AWAIT_ANSWER, 0, 5, "", false}, {GUI_XML_IN_COMMAND_START_SHARING, 0, 5, "", false}}},
        {"the host's", MeetingOfThree, {{AWAIT_ANSWER, 1, 5, "", false}}},
    });
}

}  // namespace
