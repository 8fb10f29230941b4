// The fake router's own turns of screen sharing, with raw packets from wire-level members: a
// view-only member's request reaches the presenter from the relay of its connection (which a
// viewer's 309 and the presenter's 336 make the slow one), the
// presenter's relay pieces reach the view-only members of that relay with their request id
// and nobody else, cursor pushing reaches everybody else, the view-only sizes become the
// view-only members' set-up, the router's requests go out on cue, and every malformed turn is
// recorded as an error of the client.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WireMeeting.h"
#include "common/SharingCommands.h"

namespace {

constexpr int kWaitMs = WireMeeting::kWaitMs;

// A repeatable pattern that wraps at 256: Bytes(3, 1) gives 1, 14, 27. Different seeds keep the
// items of a delta apart.
std::string Bytes(size_t n, uint8_t uSeed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(uint8_t(uSeed + i * 13));
    return s;
}

// Keeps the low 16 bits, high byte first: 0x1234 becomes 12 34. Be32 relies on that and passes the
// two halves in turn.
std::string Be16(uint32_t u) { return {char(u >> 8), char(u)}; }
std::string Be32(uint32_t u) { return Be16(u >> 16) + Be16(u & 0xFFFF); }

// A delta of the protocol's layout (built here byte by byte, as the router reads it): head,
// then items of 16-byte headers and their data.
std::string Delta(const std::vector<std::string>& vItemData, uint8_t bFlags = 0x28, uint16_t hFrameId = 5) {
    // The first field of each item header moves on by 16 per item, so no two items start at the
    // same place. The data size sits at offset 9 of the 16-byte header, where a malformed row
    // later overwrites it.
    std::string sItems;
    for (size_t i = 0; i < vItemData.size(); ++i)
        sItems += Be16(uint16_t(i * 16)) + Be16(0) + Be16(16) + Be16(16) + char(14) + Be32(uint32_t(vItemData[i].size())) +
                  char(1) + Be16(0xFFFF) + vItemData[i];
    // The head has 18 bytes and carries the total twice, at offsets 6 and 14. The total counts the
    // head too: one item of 100 bytes gives 18 + 16 + 100 = 134.
    const uint32_t lTotal = uint32_t(18 + sItems.size());
    return Be16(hFrameId) + Be16(uint16_t(vItemData.size())) + char(0) + char(bFlags) + Be32(lTotal) + Be16(2) + char(0) +
           char(0) + Be32(lTotal) + sItems;
}

// Sequence 0 is the default for packets that are not numbered pieces.
W2Packet Packet(uint16_t hCommand, uint16_t hFrom, uint16_t hTo, const std::string& sExtra = "",
                const std::string& sData = "", uint16_t hSequence = 0) {
    W2Packet u;
    u.hCommand = hCommand;
    u.hFrom = hFrom;
    u.hTo = hTo;
    u.sExtra = sExtra;
    u.sData = sData;
    u.hSequence = hSequence;
    return u;
}

// The viewer's form of the request, with fields separated by carriage returns. CurrentDeltaId and
// FrameId are fixed; tests vary the still flag and the request id, which the relay hands back with
// its answer.
std::string Request(int iStill, int iRequestId) {
    return WireMember::Extra("RequestedStill=" + std::to_string(iStill) +
                             "\rCurrentDeltaId=4\rRequestedStillByBrowserAgent=0\rRequestId=" + std::to_string(iRequestId) +
                             "\rFrameId=6");
}

// Sends the delta in pieces of at most iPiece bytes as hCommand, numbered from hFirst.
void SendPieces(WireMember& o, uint16_t hCommand, const std::string& sDelta, size_t iPiece, uint16_t hFirst = 1) {
    // substr shortens the last piece by itself: 20050 bytes in pieces of 8192 go out as 8192, 8192
    // and 3666, numbered 1 to 3. A failed send ends only this helper, and the caller then notices
    // the missing bytes.
    for (size_t i = 0; i < sDelta.size(); i += iPiece)
        ASSERT_TRUE(o.Send(Packet(hCommand, uint16_t(o.UserId()), 0, "", sDelta.substr(i, iPiece), hFirst++)));
}

// The data of the packets of hCommand that o receives until iBytes have come.
std::string Collect(WireMember& o, uint16_t hCommand, size_t iBytes, std::vector<W2Packet>* pPackets = nullptr) {
    // Ends when enough bytes have come or when one wait runs out, so a lost piece gives a short
    // string and not a hang. The size is tested first, which avoids a needless wait after the last
    // piece. A packet with too much data makes the string too long, and the comparison shows it.
    std::string s;
    W2Packet u;
    while (s.size() < iBytes && o.ReceiveCommand(u, hCommand, kWaitMs)) {
        s += u.sData;
        if (pPackets)
            pPackets->push_back(u);
    }
    return s;
}

// Each test starts with the same four members in the room, and the checks compare the ids P, V1,
// V2 and D with the packet fields. The base class is protected, so its helpers are used directly
// in the test bodies.
class FakeRoomSharingTest : public ::testing::Test, protected WireMeeting {
protected:
    // The host presents; Vic and Val watch through the relay, Dan directly.
    void SetUp() override {
        ASSERT_TRUE(Open({"Vic", "Val", "Dan"}));
        P = Host().UserId();
        V1 = Attendee(0).UserId();
        V2 = Attendee(1).UserId();
        D = Attendee(2).UserId();
        // Vic keeps the connection he joined with, which the tests expect to be the good one; only
        // Val is moved to the poor one. Dan is not view-only, so relay traffic must pass him by.
        ASSERT_TRUE(m_oRoom->SetViewOnly(V1, true) && m_oRoom->SetViewOnly(V2, true));
        ASSERT_TRUE(m_oRoom->SetGoodConnection(V2, false));
        // Packets from joining are dropped, so that later looks at Kept are about the test's own
        // traffic.
        for (auto& o : m_vMembers)
            Forget(*o);
    }
    // The first screen-sharing packet o receives after the others were taken.
    bool NextOf(WireMember& o, W2Packet& u, const std::vector<uint16_t>& vCommands) {
        // Takes whichever of the listed commands comes first. Callers list the unwanted command
        // beside the wanted one, so a wrong packet is returned and fails the check instead of
        // being passed over.
        return o.Receive(
            u, [&](const W2Packet& p) { return std::find(vCommands.begin(), vCommands.end(), p.hCommand) != vCommands.end(); },
            kWaitMs);
    }
    uint16_t P = 0, V1 = 0, V2 = 0, D = 0;
};

// The viewer's RequestId and FrameId do not appear in what the presenter gets; SupportBrowser and
// InGoodConnection come in their place. The sender is the relay's id, not the viewer's, and a row
// differs from another by connection, still flag or browser setting.
TEST_F(FakeRoomSharingTest, AViewOnlyRequestReachesThePresenterFromTheRelayOfItsConnection) {
    struct Case {
        const char* sName;
        int iMember;  // attendee index
        bool bSupportBrowser;
        int iStill;
        uint16_t hRelay;
        const char* sExpected;
    };
    const Case kCases[] = {
        {"good connection", 0, false, 1, FakeMeetingRoom::RELAY_GOOD_CONNECTION,
         "RequestedStill=1\rCurrentDeltaId=4\rRequestedStillByBrowserAgent=0\rSupportBrowser=0\rInGoodConnection=Y"},
        {"poor connection", 1, false, 0, FakeMeetingRoom::RELAY_POOR_CONNECTION,
         "RequestedStill=0\rCurrentDeltaId=4\rRequestedStillByBrowserAgent=0\rSupportBrowser=0\rInGoodConnection=N"},
        {"browser agent", 0, true, 0, FakeMeetingRoom::RELAY_GOOD_CONNECTION,
         "RequestedStill=0\rCurrentDeltaId=4\rRequestedStillByBrowserAgent=0\rSupportBrowser=1\rInGoodConnection=Y"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sName);
        WireMember& o = Attendee(size_t(c.iMember));
        // Set in every row, also to false, so that no row depends on what another left in the
        // room.
        ASSERT_TRUE(m_oRoom->SetSupportBrowser(o.UserId(), c.bSupportBrowser));
        ASSERT_TRUE(o.Send(Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, uint16_t(o.UserId()), P, Request(c.iStill, 11))));
        W2Packet u;
        ASSERT_TRUE(Host().ReceiveCommand(u, ROUTER_VOVIEWER_REQUEST_PRESENTER, kWaitMs));
        EXPECT_EQ(u.hFrom, c.hRelay);
        EXPECT_EQ(u.hTo, P);
        EXPECT_EQ(u.sExtra, WireMember::Extra(c.sExpected));
        EXPECT_TRUE(u.sData.empty());
    }
    // The streamed text is evaluated only when the expectation fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

TEST_F(FakeRoomSharingTest, RelayPiecesReachTheViewOnlyMembersOfTheirRelayWithTheirRequestId) {
    // The two request ids differ, so each relay's answer shows whose request it belongs to.
    ASSERT_TRUE(Attendee(0).Send(Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, V1, P, Request(1, 7))));
    ASSERT_TRUE(Attendee(1).Send(Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, V2, P, Request(1, 3))));
    W2Packet u;
    // The requests and the pieces travel on different connections. Receiving both forwarded
    // requests first makes sure the router knows them before the first piece arrives.
    ASSERT_TRUE(Host().ReceiveCommand(u, ROUTER_VOVIEWER_REQUEST_PRESENTER, kWaitMs));
    ASSERT_TRUE(Host().ReceiveCommand(u, ROUTER_VOVIEWER_REQUEST_PRESENTER, kWaitMs));

    // The fast delta has 18 + 9016 + 11016 = 20050 bytes and goes in three pieces of at most 8192.
    // The slow one has 18 + 3016 = 3034 and goes in two of at most 2048. The packet counts below
    // show that pieces are passed on as they come, neither joined nor split.
    const std::string sFast = Delta({Bytes(9000, 1), Bytes(11000, 2)}, 0x05);
    const std::string sSlow = Delta({Bytes(3000, 3)});
    SendPieces(Host(), PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, sFast, 8192);
    SendPieces(Host(), PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER, sSlow, 2048);
    // Then a direct packet for Dan: it comes after anything the relay would have sent him.
    ASSERT_TRUE(Host().Send(Packet(PRESENTER_SCREEN_PACKET_VIEWER, P, D, "", "direct")));

    std::vector<W2Packet> vFast, vSlow;
    EXPECT_EQ(Collect(Attendee(0), ROUTER_RESPOND_REQUEST_VOVIEWER, sFast.size(), &vFast), sFast);
    EXPECT_EQ(Collect(Attendee(1), ROUTER_RESPOND_REQUEST_VOVIEWER, sSlow.size(), &vSlow), sSlow);
    EXPECT_EQ(vFast.size(), 3u);
    EXPECT_EQ(vSlow.size(), 2u);
    for (const W2Packet& p : vFast)
        EXPECT_EQ(p.sExtra, WireMember::Extra("RequestId=7"));
    for (const W2Packet& p : vSlow)
        EXPECT_EQ(p.sExtra, WireMember::Extra("RequestId=3"));
    ASSERT_TRUE(NextOf(Attendee(2), u, {PRESENTER_SCREEN_PACKET_VIEWER, ROUTER_RESPOND_REQUEST_VOVIEWER}));
    EXPECT_EQ(u.hCommand, PRESENTER_SCREEN_PACKET_VIEWER);
    // Neither relay reached the other's members.
    ASSERT_TRUE(Sync(Attendee(0)) && Sync(Attendee(1)));
    // Collect has taken the expected pieces by now, so one that is still kept would be a repeat or
    // would belong to the other relay.
    for (int i : {0, 1}) {
        Attendee(size_t(i)).Pump(100);
        for (const W2Packet& p : Attendee(size_t(i)).Kept())
            EXPECT_NE(p.hCommand, ROUTER_RESPOND_REQUEST_VOVIEWER) << "attendee " << i;
    }
    // Each relay counts one delta, although it passed on three or two pieces.
    EXPECT_EQ(m_oRoom->RelayedDeltas(true), 1);
    EXPECT_EQ(m_oRoom->RelayedDeltas(false), 1);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// The steps build on each other: first Dan alone moves to the slow relay and Vic stays, then the
// presenter's command moves Vic as well. After each step a request from both shows the relay in
// use through its sender id.
TEST_F(FakeRoomSharingTest, ASlowConnectionMovesAMembersRequestsToTheSlowRelay) {
    struct Step {
        const char* sName;
        int iSender;       // -1 the host, else an attendee, for the bare command
        uint16_t hCommand;
        uint16_t hRelayOfVic, hRelayOfDan;  // the 109 that Vic's and Dan's next requests give
    };
    const uint16_t hGood = FakeMeetingRoom::RELAY_GOOD_CONNECTION, hPoor = FakeMeetingRoom::RELAY_POOR_CONNECTION;
    const Step kSteps[] = {
        {"Dan asks for the slow connection for himself", 2, VIEWER_USE_SLOW_CONNECTION_ROUTER, hGood, hPoor},
        {"the presenter moves everybody", -1, PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, hPoor, hPoor},
    };
    // Only view-only members go through a relay, so Dan has to become one for this test.
    ASSERT_TRUE(m_oRoom->SetViewOnly(D, true));
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.sName);
        WireMember& o = s.iSender < 0 ? Host() : Attendee(size_t(s.iSender));
        ASSERT_TRUE(o.Send(Packet(s.hCommand, uint16_t(o.UserId()), 0)));
        // Val is left out because SetUp already put her on the poor connection, where neither step
        // would show a change.
        for (size_t i : {0, 2}) {
            ASSERT_TRUE(Attendee(i).Send(Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, uint16_t(Attendee(i).UserId()), P, Request(0, 1))));
            W2Packet u;
            ASSERT_TRUE(Host().ReceiveCommand(u, ROUTER_VOVIEWER_REQUEST_PRESENTER, kWaitMs));
            EXPECT_EQ(u.hFrom, i == 0 ? s.hRelayOfVic : s.hRelayOfDan) << i;
        }
    }
    // Every participant heard the presenter's switch; nobody heard Dan's request.
    for (size_t i = 0; i < 3; ++i) {
        W2Packet u;
        // Dan's command was sent before the presenter's, so if the router had passed it on, it
        // would be found here first.
        ASSERT_TRUE(NextOf(Attendee(i), u, {VIEWER_USE_SLOW_CONNECTION_ROUTER, PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT}));
        EXPECT_EQ(u.hCommand, PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT);
        EXPECT_EQ(u.hFrom, P);
    }
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

TEST_F(FakeRoomSharingTest, CursorPushingReachesEverybodyElseInItsPieces) {
    // The leading total counts itself and the two bytes after it: 6 + 4 * 3000 = 12006. Position 1
    // is written as 00 01 00 02. In pieces of 8192 the record takes two packets, of 8192 and 3814
    // bytes.
    std::string sRecord = Be32(6 + 4 * 3000) + char(2) + char(3);
    for (int i = 0; i < 3000; ++i)
        sRecord += Be16(uint16_t(i)) + Be16(uint16_t(2 * i));
    SendPieces(Host(), PRESENTER_CURSOR_PUSHING_ROUTER, sRecord, 8192, 1);
    for (size_t i = 0; i < 3; ++i) {
        std::vector<W2Packet> v;
        EXPECT_EQ(Collect(Attendee(i), ROUTER_PRESENTER_CURSOR_PUSHING_ALL, sRecord.size(), &v), sRecord) << "attendee " << i;
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0].hFrom, P);
        EXPECT_TRUE(v[0].sExtra.empty());
    }
    // The presenter must not get his own cursor back. Sync lets everything on the way to him
    // arrive before the kept packets are searched.
    ASSERT_TRUE(Sync(Host()));
    for (const W2Packet& p : Host().Kept())
        EXPECT_NE(p.hCommand, ROUTER_PRESENTER_CURSOR_PUSHING_ALL);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

TEST_F(FakeRoomSharingTest, TheViewOnlySizesBecomeTheSetUpOfTheViewOnlyMembers) {
    // The router changes the command and puts each member's id in the addressee field, but the
    // text has to arrive unchanged.
    const std::string sSizes = WireMember::Extra("ScreenWidth=1920\rScreenHeight=1080\rViewportWidth=800\rViewportHeight=600");
    ASSERT_TRUE(Host().Send(Packet(PRESENTER_VIEW_ONLY_SIZES_ROUTER, P, 0, sSizes)));
    // Sent after the sizes, so when Dan finds this packet first, neither the presenter's form of
    // the sizes nor the router's came to him.
    ASSERT_TRUE(Host().Send(Packet(PRESENTER_SCREEN_PACKET_VIEWER, P, D, "", "direct")));
    W2Packet u;
    for (size_t i : {0, 1}) {
        ASSERT_TRUE(Attendee(i).ReceiveCommand(u, ROUTER_PRESENTER_SETTING_VOVIEWER, kWaitMs)) << i;
        EXPECT_EQ(u.sExtra, sSizes);
        EXPECT_EQ(u.hTo, Attendee(i).UserId());
    }
    ASSERT_TRUE(NextOf(Attendee(2), u, {PRESENTER_SCREEN_PACKET_VIEWER, PRESENTER_VIEW_ONLY_SIZES_ROUTER, ROUTER_PRESENTER_SETTING_VOVIEWER}));
    EXPECT_EQ(u.hCommand, PRESENTER_SCREEN_PACKET_VIEWER);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// A cue without a viewer speaks for the relay: the relay's id is the sender and the command is of
// the VOVIEWER kind. With Dan's id it speaks for him and uses the VIEWER command. The presenter
// setting comes from id 0.
TEST_F(FakeRoomSharingTest, TheRoutersRequestsReachThePresenterOnCue) {
    struct Case {
        const char* sName;
        std::function<void()> fCue;
        uint16_t hCommand, hFrom;
        std::string sExtra;
    };
    const uint16_t hRelay = FakeMeetingRoom::RELAY_GOOD_CONNECTION;
    const Case kCases[] = {
        {"presenter setting", [&] { m_oRoom->CuePresenterSetting(m_uRouter, P); }, ROUTER_PRESENTER_SETTING_PRESENTER, 0, ""},
        {"still push for the relay", [&] { m_oRoom->CueStillPush(m_uRouter, P); }, ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, hRelay, ""},
        {"still push for a viewer", [&] { m_oRoom->CueStillPush(m_uRouter, P, D); }, ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, D, ""},
        {"delay of the relay", [&] { m_oRoom->CueViewerDelay(m_uRouter, P, 12); },
         ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, hRelay, WireMember::Extra("delay=12")},
        {"delay of a viewer", [&] { m_oRoom->CueViewerDelay(m_uRouter, P, 5, D); },
         ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER, D, WireMember::Extra("delay=5")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sName);
        c.fCue();
        W2Packet u;
        // All five commands are listed so that a wrong one is caught in its own row and does not
        // stay behind for the next.
        ASSERT_TRUE(NextOf(Host(), u, {ROUTER_PRESENTER_SETTING_PRESENTER, ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER}));
        EXPECT_EQ(u.hCommand, c.hCommand);
        EXPECT_EQ(u.hFrom, c.hFrom);
        EXPECT_EQ(u.hTo, P);
        EXPECT_EQ(u.sExtra, c.sExtra);
        EXPECT_TRUE(u.sData.empty());
    }
    // Only the presenter hears them.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(Sync(Attendee(i)));
        // Refuses any command number from the first of the two named commands to the second, both
        // included.
        for (const W2Packet& p : Attendee(i).Kept())
            EXPECT_TRUE(p.hCommand < ROUTER_PRESENTER_SETTING_PRESENTER || p.hCommand > ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER)
                << p.hCommand;
    }
}

TEST_F(FakeRoomSharingTest, MalformedTurnsAreRecordedAsErrorsOfTheClient) {
    // The well-formed delta has 134 bytes; the rows below break one thing in it at a time.
    const std::string sDelta = Delta({Bytes(100, 1)});
    std::string sShortTotal = sDelta;
    // Offset 6 holds the total. A value of 20 covers the head of 18 but not the item header, which
    // needs 34.
    sShortTotal.replace(6, 4, Be32(20));
    std::string sItemPast = sDelta;
    // 18 + 9 is the size field of the first item. It claims 101 bytes where 100 follow, so the
    // item ends one byte past the unchanged total of 134.
    sItemPast.replace(18 + 9, 4, Be32(101));
    struct Case {
        const char* sName;
        int iSender;  // -1 the host, else an attendee
        std::vector<W2Packet> vPackets;
        const char* sError;
    };
    // Some numbers behind the rows: 17 bytes are one short of the delta head, and flags 0x21 are
    // reported as 33. A cursor total of 12 leaves 6 bytes for positions of 4 bytes each. A total
    // of 10 holds one position, but 11 bytes are sent. The skipped packet row sends 50 and then 84
    // bytes, numbered 1 and 3.
    const Case kCases[] = {
        {"a request without its FrameId", 0,
         {Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, 0, 0, WireMember::Extra("RequestedStill=1\rCurrentDeltaId=4\rRequestedStillByBrowserAgent=0\rRequestId=1"))},
         "FrameId"},
        {"a request with a word for a number", 0,
         {Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, 0, 0, WireMember::Extra("RequestedStill=yes\rCurrentDeltaId=4\rRequestedStillByBrowserAgent=0\rRequestId=1\rFrameId=6"))},
         "RequestedStill"},
        {"a request with data", 0, {Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, 0, 0, Request(0, 1), "x")}, "data bytes"},
        {"a request to nobody", 0, {Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, 0, 999, Request(0, 1))}, "not a member"},
        {"a request from another's id", 0, {Packet(VOVIEWER_UPDATE_REQUEST_ROUTER, 1, 0, Request(0, 1))}, "sender id"},
        {"a relay piece with a text", -1, {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, WireMember::Extra("RequestId=1"), sDelta, 1)}, "not a delta piece"},
        {"a relay piece to a member", -1, {Packet(PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER, 0, 2, "", sDelta, 1)}, "not a delta piece"},
        {"a first piece without the whole head", -1, {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", sDelta.substr(0, 17), 1)}, "no delta head"},
        {"a total below the item headers", -1, {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", sShortTotal, 1)}, "total size 20"},
        {"a piece past the total", -1, {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", sDelta + "x", 1)}, "reaches past"},
        {"an item past the delta", -1, {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", sItemPast, 1)}, "reach past the delta"},
        {"a skipped relay packet", -1,
         {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", sDelta.substr(0, 50), 1), Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", sDelta.substr(50), 3)}, "sequence number 3"},
        {"a still and incremental frame at once", -1, {Packet(PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, 0, 0, "", Delta({Bytes(10, 1)}, 0x21), 1)}, "flags 33"},
        {"a cursor pushing total of no whole positions", -1, {Packet(PRESENTER_CURSOR_PUSHING_ROUTER, 0, 0, "", Be32(12) + "ab" + "cdefgh", 1)}, "no cursor pushing head"},
        {"a cursor pushing piece past its total", -1, {Packet(PRESENTER_CURSOR_PUSHING_ROUTER, 0, 0, "", Be32(10) + "ab" + "cdefg", 1)}, "reaches past"},
        {"sizes without the viewport height", -1,
         {Packet(PRESENTER_VIEW_ONLY_SIZES_ROUTER, 0, 0, WireMember::Extra("ScreenWidth=1\rScreenHeight=1\rViewportWidth=1"))}, "ViewportHeight"},
        {"sizes with data", -1,
         {Packet(PRESENTER_VIEW_ONLY_SIZES_ROUTER, 0, 0, WireMember::Extra("ScreenWidth=1\rScreenHeight=1\rViewportWidth=1\rViewportHeight=1"), "x")}, "data 1"},
        {"160 with data", -1, {Packet(PRESENTER_NO_VIDEO_CONFERENCE_ROUTER, 0, 0, "", "x")}, "not a bare packet"},
        {"336 with a text", -1, {Packet(PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, 0, 0, WireMember::Extra("x=1"))}, "not a bare packet"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sName);
        WireMember& o = c.iSender < 0 ? Host() : Attendee(size_t(c.iSender));
        // Clears the errors of the row before, so that the count of exactly one below belongs to
        // this row.
        m_uRouter.ClearRecords();
        // A copy, because the sender and addressee are filled in here while the table stays
        // constant.
        for (W2Packet u : c.vPackets) {
            // Rows name the sender by its place (1: another member) and the addressee by id,
            // 0 meaning the router for the presenter's turns and the presenter for requests.
            u.hFrom = u.hFrom == 1 ? uint16_t(Attendee(2).UserId()) : uint16_t(o.UserId());
            if (u.hCommand == VOVIEWER_UPDATE_REQUEST_ROUTER && u.hTo == 0)
                u.hTo = P;
            ASSERT_TRUE(o.Send(u));
        }
        // The router has no answer to give for a refused turn, so the sync is what tells that it
        // has handled the packets before its errors are read.
        ASSERT_TRUE(Sync(o));
        const std::vector<std::string> vErrors = m_uRouter.Errors();
        // Exactly one, also for the row with two packets: the good first piece adds nothing and
        // the refused one is recorded once.
        ASSERT_EQ(vErrors.size(), 1u) << (vErrors.empty() ? "" : vErrors.back());
        EXPECT_NE(vErrors[0].find(c.sError), std::string::npos) << vErrors[0];
        // What was refused left no record open for the next row.
        const uint16_t hFirst = c.vPackets[0].hCommand;
        if (c.iSender < 0 && (hFirst == PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER || hFirst == PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER ||
                              hFirst == PRESENTER_CURSOR_PUSHING_ROUTER)) {
            // A complete, well-formed record in a single packet: the delta itself, or a cursor
            // record of 4 + 2 + 4 = 10 bytes. If the refused turn had left its record open, this
            // packet would be taken as its continuation and add a second error.
            const std::string sWhole = hFirst == PRESENTER_CURSOR_PUSHING_ROUTER ? Be32(10) + "ab" + "cdef" : sDelta;
            ASSERT_TRUE(o.Send(Packet(hFirst, uint16_t(o.UserId()), 0, "", sWhole, 0)));
            ASSERT_TRUE(Sync(o));
            EXPECT_TRUE(m_uRouter.Errors().size() == 1u) << m_uRouter.Errors().back();
        }
        // The same member sends in several rows, so what this row left kept is dropped before the
        // next.
        Forget(o);
    }
}

}  // namespace
