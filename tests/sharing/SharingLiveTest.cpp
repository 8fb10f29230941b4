// The running client against the loopback meeting router: the router's presenter notice, a
// control grant, a forged grant, a grant to another viewer and the old presenter's
// confirmation reach the client over its connection, and what the client answers reaches the
// router. Packets a participant sends that only the presenter, the router or the client itself
// may send change nothing. Each test case runs in a process of its own (CTest): the client's
// state is process-wide.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/connection/Client.h"
#include "client/runtime/ClientController.h"
#include "client/MeetingCommandTable.h"
#include "client/MeetingOutbox.h"
#include "sharing/SharingHarness.h"
#include "sharing/ViewerTestSupport.h"
#include "common/FakeMeetingRouter.h"
#include "common/LiveClient.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/LogFixture.h"

namespace {

using live_client::WaitFor;

constexpr int kMeetingId = 4711;
constexpr uint16_t A = 1, B = 2, C = 3;

W2Packet Packet(uint16_t hCommand, uint16_t hFrom, uint16_t hTo, const std::string& sText) {
    W2Packet u;
    u.hCommand = hCommand;
    u.hFrom = hFrom;
    u.hTo = hTo;
    u.sExtra = sText.empty() ? "" : Extra(sText);
    return u;
}

class SharingLiveTest : public ::testing::Test {
protected:
    SharingLiveTest() : m_uLog("sharinglive"), m_uConfig("sharinglive") {
        m_uLog.Start();
        ClientTiming& u = ClientTiming::Get();
        u.m_iTickMs = 10;
        u.m_iTicksPerHeartbeat = 3;
        u.m_iPollMs = 10;
        u.m_iSettleMs = 200;
        u.m_uSocketTiming.m_iSelectTimeoutMs = 50;
        SocketList::ResetForTesting();
        g_iMyFDSetSize = 16;
        SharingGUIServices::InstallProcessorFactory();
        ProtectedGlobal::Initialize();
    }
    ~SharingLiveTest() override {
        m_oClient.reset();
        viewertest::TestViewerSink::Uninstall();
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        SharingProcessor::m_pFactory = nullptr;
    }

    void StartClient() {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Bea", "ATTENDEE"));
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_sUserUid.Set("uidB");
        ClientBase::m_iUserId = B;
        ClientBase::m_bMeetingStarted = true;
        ASSERT_TRUE(m_oClient->StartThread());
        ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
        // The meeting as the participant list would have told it.
        ProtectedGlobal::GetInstance()->SetParticipantList(
            {Person(B, "uidB", USER_TYPE_ATTENDEE, true), Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER),
             Person(C, "uidC", USER_TYPE_ATTENDEE)});
    }
    std::vector<W2Packet> RouterGot(uint16_t hCommand) {
        std::vector<W2Packet> v;
        for (const W2Packet& u : m_uRouter.Packets())
            if (u.hCommand == hCommand)
                v.push_back(u);
        return v;
    }
    // A's notice that it presents: B views A.
    void ViewA() {
        m_uRouter.SendPacket(Packet(41, 0, 0, "UserId=1\rUserUid=uidA"));
        ASSERT_TRUE(m_uRouter.WaitFor([&] { return !RouterGot(47).empty(); }, 5000)) << "the viewer connects to A";
        ASSERT_EQ(Viewer()->GetPresenterUserId(), A);
    }
    // One element as a presenter cuts it into screen packets (21) for B.
    void SendElement(uint16_t hFrom, uint16_t hElement, const viewertest::Bytes& vPayload) {
        const auto vElements = InteractiveElement::Cut(hElement, vPayload.data(), vPayload.size());
        for (size_t i = 0; i < vElements.size(); ++i) {
            W2Packet u = Packet(21, hFrom, B,
                                i == 0 && hElement == PRESENTER_CHANGE_IMAGE_VIEWER ? SharingWire::DeltaHeaderText(1) : "");
            u.sData.assign(vElements[i].begin(), vElements[i].end());
            m_uRouter.SendPacket(u);
        }
    }
    // A's screen set up as 64 x 48 in B's viewer, whose window paints at once.
    void SetUpScreenOfA() {
        SendElement(A, PRESENTER_SETUP_VIEWER,
                    SharingWire::TextWithNul(SharingWire::PresenterSetupText(24, 64, 48, 64, 48, 0, false)));
        ASSERT_TRUE(WaitFor([] { return viewertest::TestViewerSink::s_iCreated.load() == 1; }, 5000));
    }
    // One frame of 16 x 16 tiles at the given places, each a PNG of one colour unless given.
    static viewertest::Bytes Frame(const std::vector<std::pair<int, viewertest::Bytes>>& vTiles, uint16_t hDeltaId) {
        std::vector<viewertest::LiveItem> v;
        for (const auto& [x, vPng] : vTiles)
            v.push_back({int16_t(x), 0, 16, 16, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, vPng});
        return viewertest::Delta(v, 0x28, hDeltaId, int16_t(hDeltaId));
    }
    // A pixel of B's front buffer (0 without a screen).
    static uint32_t FrontPixel(int x, int y) {
        std::scoped_lock g(viewertest::TestViewerSink::s_uPaintLock, viewertest::TestViewerSink::s_uLock);
        ViewerScreenBuffers* p = viewertest::TestViewerSink::s_pBuffers;
        if (!p || !p->Exists())
            return 0;
        const ScreenBuffer& u = p->Buffer(p->Front());
        uint32_t uPixel = 0;
        std::memcpy(&uPixel, u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4, 4);
        return uPixel;
    }
    ViewerProcessor* Viewer() { return dynamic_cast<ViewerProcessor*>(m_oClient->GetController()->GetViewerProcessor()); }
    PresenterProcessor* Presenter() {
        return dynamic_cast<PresenterProcessor*>(m_oClient->GetController()->GetPresenterProcessor());
    }

    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    SharingGUI m_uGUI;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<Client> m_oClient;
};

TEST_F(SharingLiveTest, AViewerFollowsThePresenterTakesControlIgnoresAForgedGrantAndPresentsAfterTheHandOver) {
    ClientBase::m_iMeetingType = 2;
    ClientBase::m_iAudioMode = 2;
    ClientBase::m_bHostHasAllUsePushToTalk = true;
    StartClient();

    m_uRouter.SendPacket(Packet(41, 0, 0, "UserId=1\rUserUid=uidA"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return !RouterGot(47).empty(); }, 5000)) << "the viewer connects to A";
    EXPECT_EQ(RouterGot(47)[0].hTo, A);
    EXPECT_EQ(RouterGot(47)[0].sExtra, Extra("UserId=2\rUserUid=uidB\rClientType=0\rInGoodConnection=Y"));
    ASSERT_TRUE(Viewer()->IsOperating());
    EXPECT_EQ(Viewer()->GetPresenterUserId(), A);

    m_uRouter.SendPacket(Packet(19, A, 0, "Enable=true"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return RouterGot(195).size() == 1; }, 5000));
    EXPECT_EQ(RouterGot(195)[0].sExtra, Extra("AudioMode=0\rToUserId=2"));
    EXPECT_TRUE(Viewer()->GetViewerControlAbility());

    // A forged withdrawal from C, then A's grant to C alone.
    m_uRouter.SendPacket(Packet(19, C, 0, "Enable=false"));
    m_uRouter.SendPacket(Packet(18, A, 0, "UserId=3\rUserUid=uidC\rEnable=true"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return RouterGot(195).size() == 2; }, 5000));
    EXPECT_EQ(RouterGot(195)[1].sExtra, Extra("AudioMode=2\rToUserId=2")) << "the forged 19 changed nothing before it";
    EXPECT_FALSE(Viewer()->GetViewerControlAbility());
    EXPECT_EQ(Viewer()->GetControlAbilityCalls(), 3) << "41, A's 19 and A's 18; never C's 19";

    // B asked to present (its helper thread's 10 after the user's yes leaves its wait at the
    // controller's door first); A confirms it stopped presenting: B presents.
    OwnedMeetingPacket oWait(new MeetingPacket);
    oWait->m_iCommand = MeetingCommand::AWAIT_ANSWER;
    oWait->m_iInternalValue = MeetingCommand::PARTICIPANT_CHANGE_PRESENTER_ALL;
    ASSERT_TRUE(MeetingOutbox::Post(std::move(oWait)));
    m_uRouter.SendPacket(Packet(11, A, B, ""));
    ASSERT_TRUE(WaitFor([&] { return Presenter()->IsOperating(); }, 5000));
    EXPECT_FALSE(Viewer()->IsOperating());
    EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_PRESENTER);
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

// Every number only the client's own threads queue, sent by a participant to the presenter
// through the router: it is refused at the door (logged) and changes nothing. Among them, 55
// would hand C control of B's desktop, 53 pause B's sharing, 237 stop it for good, 54 make
// another participant presenter, 51 and 50 start a join or a meeting.
TEST_F(SharingLiveTest, NumbersOnlyTheClientQueuesAreRefusedFromTheNetworkAndChangeNothing) {
    StartClient();
    m_uRouter.SendPacket(Packet(37, 0, B, ""));
    ASSERT_TRUE(WaitFor([&] { return Presenter()->IsOperating(); }, 5000));

    struct Row {
        int iNumber;
        const char* sName;
    };
    std::vector<Row> vRows;
    for (const auto& e : MeetingCommandTable::kEntries)
        if ((e.m_cDirections & MeetingCommandTable::kInternal) && !(e.m_cDirections & MeetingCommandTable::kIn))
            vRows.push_back({e.m_hNumber, e.m_sName ? e.m_sName : ""});
    // Of these the dispatcher hands 237 and 2313 to the presenter (the others that concern it,
    // such as the keep-alive tick 132, reach it as records of its own).
    std::vector<int> vForPresenter;
    for (const Row& r : vRows)
        if (MeetingCommandTable::Find(r.iNumber)->m_eHandling == MeetingCommandTable::Handling::PRESENTER)
            vForPresenter.push_back(r.iNumber);
    ASSERT_FALSE(vForPresenter.empty());
#define QL_TEST_QUEUE_ONLY_ROW(sName, iNumber) vRows.push_back({iNumber, #sName});
    QL_MEETING_INTERNAL_COMMAND_LIST(QL_TEST_QUEUE_ONLY_ROW)
#undef QL_TEST_QUEUE_ONLY_ROW
    ASSERT_GT(vRows.size(), 40u);

    const int iUserType = ClientBase::m_iUserType;
    const size_t iSentBefore = m_uRouter.Packets().size();
    size_t iAnswers = 0;
    for (const Row& r : vRows) {
        SCOPED_TRACE(std::to_string(r.iNumber) + " " + r.sName);
        // A text each of the GUI's requests would take (control and presenter for C, enabled).
        m_uRouter.SendPacket(Packet(uint16_t(r.iNumber), C, B, "UserId=3\rUserUid=uidC\rEnable=true"));
        // C's colour-level question is answered only after the packet before it was handled.
        m_uRouter.SendPacket(Packet(67, C, B, ""));
        ASSERT_TRUE(m_uRouter.WaitFor([&] { return RouterGot(66).size() == iAnswers + 1; }, 5000));
        ++iAnswers;
        const std::string sDropped = "command " + std::to_string(r.iNumber) + " (" +
                                     MeetingCommandTable::Name(r.iNumber) + ") from m_hFromUserId = 3 arrived from the network";
        EXPECT_NE(m_uLog.LogText().find(sDropped), std::string::npos) << "not refused at the door";
        EXPECT_TRUE(Presenter()->IsOperating());
        EXPECT_TRUE(Presenter()->IsViewerShown()) << "sharing paused";
        EXPECT_EQ(ClientBase::m_iUserType.load(), iUserType);
    }
    Presenter()->WaitUntilIdle();
    for (int iCommand : Presenter()->GetTakenCommands())
        EXPECT_EQ(std::count(vForPresenter.begin(), vForPresenter.end(), iCommand), 0) << iCommand << " reached the presenter";
    // B sent nothing but heartbeats and its answers to C's questions.
    const std::vector<W2Packet> vSent = m_uRouter.Packets();
    for (size_t i = iSentBefore; i < vSent.size(); ++i)
        EXPECT_TRUE(vSent[i].hCommand == 14 || vSent[i].hCommand == 66) << "B sent " << vSent[i].hCommand;
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

// A frame from a participant other than the presenter B views is not drawn (the presenter
// sends only changes, so it would stay), nor is a relayed delta from anyone but the router;
// the presenter's frame after them is.
TEST_F(SharingLiveTest, OnlyThePresenterViewedAndTheRouterPaintTheViewersScreen) {
    viewertest::TestViewerSink::Install();
    StartClient();
    ViewA();
    SetUpScreenOfA();
    const uint32_t kBlue = 0xFF0000FF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

    SendElement(C, PRESENTER_CHANGE_IMAGE_VIEWER, Frame({{0, viewertest::PngTile(16, 16, kRed)}}, 1));
    W2Packet uRelayed = Packet(111, C, B, "RequestId=1");
    const viewertest::Bytes vRelayed = Frame({{16, viewertest::PngTile(16, 16, kRed)}}, 2);
    uRelayed.sData.assign(vRelayed.begin(), vRelayed.end());
    m_uRouter.SendPacket(uRelayed);
    SendElement(A, PRESENTER_CHANGE_IMAGE_VIEWER, Frame({{32, viewertest::PngTile(16, 16, kBlue)}}, 3));
    ASSERT_TRUE(WaitFor([&] { return FrontPixel(32, 0) == kBlue; }, 5000)) << "A's frame is drawn";
    EXPECT_NE(FrontPixel(0, 0), kRed) << "C's frame was drawn";
    EXPECT_NE(FrontPixel(16, 0), kRed) << "C's relayed delta was drawn";
    EXPECT_EQ(ClientBase::m_hPresenterUserId.load(), A) << "C was taken for the presenter";

    // The router's relay paints.
    uRelayed.hFrom = 0;
    const viewertest::Bytes vFromRouter = Frame({{48, viewertest::PngTile(16, 16, kGreen)}}, 4);
    uRelayed.sData.assign(vFromRouter.begin(), vFromRouter.end());
    m_uRouter.SendPacket(uRelayed);
    EXPECT_TRUE(WaitFor([&] { return FrontPixel(48, 0) == kGreen; }, 5000)) << "the router's relayed delta is drawn";
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

// A kill-viewer from a participant does not end viewing; the presenter's does.
TEST_F(SharingLiveTest, OnlyThePresenterViewedEndsViewingWithAKill) {
    viewertest::TestViewerSink::Install();
    StartClient();
    ViewA();
    SetUpScreenOfA();
    m_uRouter.SendPacket(Packet(57, C, 0, ""));
    // Handled in order: once A's frame is drawn, C's kill was judged.
    SendElement(A, PRESENTER_CHANGE_IMAGE_VIEWER, Frame({{0, viewertest::PngTile(16, 16, 0xFF0000FF)}}, 1));
    ASSERT_TRUE(WaitFor([&] { return FrontPixel(0, 0) == 0xFF0000FF; }, 5000)) << "viewing ended on C's kill";
    EXPECT_TRUE(Viewer()->IsOperating());
    EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_VIEWER);

    m_uRouter.SendPacket(Packet(57, A, 0, ""));
    // The viewer stops, then the controller drops the viewer's role.
    EXPECT_TRUE(WaitFor([&] { return !Viewer()->IsOperating() && !(ClientBase::m_iUserType & USER_TYPE_VIEWER); },
                        5000))
        << "A's kill ends viewing";
}

// What the router relays to viewers besides deltas: from a participant other than the presenter
// viewed, the view-only set-up (107) makes no new window, a screen-size change (113) resizes
// nothing and pushed positions (134) move no pointer; the same packet relayed from A does.
TEST_F(SharingLiveTest, OnlyThePresenterViewedAndTheRouterSetUpResizeOrPointTheViewersScreen) {
    viewertest::TestViewerSink::Install();
    StartClient();
    ViewA();
    SetUpScreenOfA();
    // A's pointer shape: pushed positions move only a pointer that has one.
    CursorState uShape;
    uShape.m_bWidth = 16, uShape.m_bHeight = 16, uShape.m_iType = 3;
    uShape.m_sData.assign(300, 0x33);
    SendElement(A, PRESENTER_CHANGE_CURSOR_VIEWER, SharingWire::EncodeCursor(uShape, true));
    // Windows made, the screen's size and the pointer's moves, as B's viewer shows them.
    auto Shown = [] {
        int iCursorMoves = 0;
        for (const auto& r : viewertest::TestViewerSink::Records())
            iCursorMoves += r.iMessage == ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
        std::scoped_lock g(viewertest::TestViewerSink::s_uPaintLock, viewertest::TestViewerSink::s_uLock);
        const ViewerScreenBuffers* p = viewertest::TestViewerSink::s_pBuffers;
        const ScreenBuffer* pFront = p && p->Exists() ? &p->Buffer(p->Front()) : nullptr;
        return std::to_string(viewertest::TestViewerSink::s_iCreated.load()) + " windows, screen " +
               (pFront ? std::to_string(pFront->m_hWidth) + "x" + std::to_string(pFront->m_hHeight) : "none") + ", " +
               std::to_string(iCursorMoves) + " pointer moves";
    };
    ASSERT_TRUE(WaitFor([&] { return Shown() == "1 windows, screen 64x48, 1 pointer moves"; }, 5000)) << Shown();

    SharingWire::CursorPushRecord uPush;
    uPush.m_vPositions = {{5, 5}, {6, 6}};
    const viewertest::Bytes vPush = SharingWire::EncodeCursorPush(uPush);
    struct Row {
        uint16_t hCommand;
        std::string sText;
        std::string sData;
    };
    const Row aRows[] = {
        {134, "", std::string(vPush.begin(), vPush.end())},
        {113, SharingWire::ScreenSettingText(48, 32, 48, 32), ""},
        {107, SharingWire::PresenterSetupText(24, 32, 32, 32, 32, 0, false), ""},
    };
    uint16_t hDeltaId = 0;
    for (const Row& r : aRows) {
        SCOPED_TRACE(MeetingCommandTable::Name(r.hCommand));
        const std::string sBefore = Shown();
        W2Packet u = Packet(r.hCommand, C, B, r.sText);
        u.sData = r.sData;
        m_uRouter.SendPacket(u);
        // Handled in order: once A's frame after it is drawn, C's packet was judged.
        const uint32_t uColour = 0xFF000000 | (0x40u << (8 * (hDeltaId % 3)));
        SendElement(A, PRESENTER_CHANGE_IMAGE_VIEWER, Frame({{0, viewertest::PngTile(16, 16, uColour)}}, ++hDeltaId));
        ASSERT_TRUE(WaitFor([&] { return FrontPixel(0, 0) == uColour; }, 5000)) << "A's frame is drawn";
        EXPECT_EQ(Shown(), sBefore) << "C's packet was taken";
        EXPECT_TRUE(Viewer()->IsOperating());

        u.hFrom = A;
        m_uRouter.SendPacket(u);
        // A new screen size remakes the buffers: the screen is gone for a moment in between.
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string s = Shown();
                return s != sBefore && s.find("screen none") == std::string::npos;
            },
            5000))
            << "A's packet changes " << sBefore;
    }
    // Refused at the client's door, which names who may send each command.
    EXPECT_NE(m_uLog.LogText().find("from m_hFromUserId = 3, but only "), std::string::npos);
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

// A PNG of w x h pixels of one grey (8-bit grey), written by hand so that a picture of 64
// million pixels costs a few kilobytes of output and one row of input: every row is the same.
std::string GreyPng(uint32_t w, uint32_t h, uint8_t bGrey) {
    auto Be32 = [](std::string& s, uint32_t u) {
        for (int i = 3; i >= 0; --i)
            s.push_back(char(u >> (8 * i)));
    };
    auto Chunk = [&](std::string& s, const char* sType, const std::string& sData) {
        Be32(s, uint32_t(sData.size()));
        const std::string sBody = std::string(sType, 4) + sData;
        s += sBody;
        Be32(s, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(sBody.data()), uInt(sBody.size()))));
    };
    std::string sHeader;
    Be32(sHeader, w);
    Be32(sHeader, h);
    sHeader += std::string("\x08\x00\x00\x00\x00", 5);
    std::string sRow(size_t(w) + 1, char(bGrey));
    sRow[0] = 0;  // no filter
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string sCompressed;
    std::vector<unsigned char> vOut(1 << 16);
    for (uint32_t y = 0; y < h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(sRow.data());
        z.avail_in = uInt(sRow.size());
        const int iFlush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = vOut.data();
            z.avail_out = uInt(vOut.size());
            deflate(&z, iFlush);
            sCompressed.append(reinterpret_cast<char*>(vOut.data()), vOut.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string s = "\x89PNG\r\n\x1a\n";
    Chunk(s, "IHDR", sHeader);
    Chunk(s, "IDAT", sCompressed);
    Chunk(s, "IEND", "");
    return s;
}

// A tile of 16 x 16 whose PNG announces 8,192 x 8,192 pixels (256 MB decoded) is refused from
// its header; the tile after it in the same frame is drawn.
TEST_F(SharingLiveTest, ATilePictureLargerThanItsTileIsRefusedBeforeDecoding) {
    viewertest::TestViewerSink::Install();
    StartClient();
    ViewA();
    SetUpScreenOfA();
    // Dark grey: the screen before the frame has neither that nor the blue.
    const std::string sBomb = GreyPng(8192, 8192, 0x40);
    ASSERT_LT(sBomb.size(), 1u << 20);
    const auto tSent = std::chrono::steady_clock::now();
    SendElement(A, PRESENTER_CHANGE_IMAGE_VIEWER,
                Frame({{0, viewertest::Bytes(sBomb.begin(), sBomb.end())}, {32, viewertest::PngTile(16, 16, 0xFF0000FF)}}, 1));
    ASSERT_TRUE(WaitFor([&] { return FrontPixel(32, 0) == 0xFF0000FF; }, 60000)) << "the frame is drawn";
    const auto iMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tSent).count();
    RecordProperty("FrameWithRefusedTileMs", std::to_string(iMs));
    std::printf("a frame with a %zu-byte tile announcing 8192 x 8192 pixels was drawn %lld ms after it was sent\n",
                sBomb.size(), static_cast<long long>(iMs));
    EXPECT_NE(FrontPixel(0, 0), 0xFF404040) << "the oversized picture was decoded and drawn";
    EXPECT_NE(m_uLog.LogText().find("image larger than the size limit: width x height 8192 x 8192, at most 16 x 16; "
                                    "tile 16x16"),
              std::string::npos);
}

}  // namespace
