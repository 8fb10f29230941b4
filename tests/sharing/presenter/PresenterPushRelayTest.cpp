// The relay reads the router's packets and takes the push requester's pushes itself: which
// session a packet reaches, and which push comes back to the presenter as a direct viewer's own
// request.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "gui/MeetingPacket.h"
#include "sharing/presenter/PresenterPushRelay.h"
#include "sharing/presenter/PushRequester.h"
#include "sharing/presenter/TileSessionHost.h"
#include "sharing/presenter/ViewerSession.h"
#include "sharing/presenter/ViewerSessionTestPeer.h"
#include "SocketManager/SocketManager.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"

namespace {

using namespace MeetingCommand;

// Must differ from both relay connection ids, because MakeSessions uses it as a key in the same
// map and would replace a relay session. It must also differ from 9, which a test below uses as an
// id without a session.
constexpr int VIEWER = 6;

// A packet with its extra text, as the router writes it (the length counts the terminator);
// the record points into the text.
struct Packet {
    // With text, the length is the size plus one: "CurrentDeltaId=7" has 16 characters and gives
    // 17. With empty text both fields keep the defaults of MeetingPacket.
    Packet(int iCommand, const std::string& sExtra) : m_sExtra(sExtra) {
        m_oPacket.m_iCommand = iCommand;
        if (!m_sExtra.empty()) {
            m_oPacket.m_sExtraCommand = m_sExtra.data();
            m_oPacket.m_hExtraCommandLength = uint16_t(m_sExtra.size() + 1);
        }
    }
    // A copy's record would still point into the source's m_sExtra and dangle once the source is
    // gone.
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    std::string m_sExtra;
    MeetingPacket m_oPacket;
};

class PresenterPushRelayTest : public ::testing::Test {
protected:
    // These settings are static and outlive the fixture object, so each test sets them again
    // instead of relying on what an earlier test left.
    void SetUp() override {
        ClientBase::m_iMaxCachedImage = 1024;
        ClientBase::m_iMaxPushViewerDelay = 8;
        SocketManager::m_iOutboundQueueSize = 0;
        MakeSessions();
    }
    void TearDown() override { ClientBase::m_iMaxCachedImage = 0; }

    // Two relay sessions and one direct viewer, all fresh.
    void MakeSessions() {
        // Assigning to an existing key destroys the session held there, so a reference from
        // Session() or a test peer taken before this call must not be used after it.
        for (int iId : {RELAY_GOOD_CONNECTION_ID, RELAY_POOR_CONNECTION_ID})
            m_mSessions[iId] = std::make_unique<ViewerSession>(&m_oHost, iId, ViewerSession::VIEW_ONLY_VIEWER);
        // Only this session is marked; the good one keeps the connection state its constructor
        // gave it.
        m_mSessions[RELAY_POOR_CONNECTION_ID]->SetConnection(false);
        m_mSessions[VIEWER] = std::make_unique<ViewerSession>(&m_oHost, VIEWER, ViewerSession::INTERACTIVE_VIEWER);
    }

    // at() throws for an unknown id, where operator[] would insert a null pointer and change the
    // map the relay reads.
    ViewerSession& Session(int iId) { return *m_mSessions.at(iId); }

    // Declaration order matters here. The host outlives the sessions that were given its address,
    // and the relay comes last because it is built from the map and the requester.
    TileSessionHost m_oHost;
    std::map<int, std::unique_ptr<ViewerSession>> m_mSessions;
    std::atomic<bool> m_bShowing{true};
    // The sink does nothing and no test here calls Start, so there is no second thread: the tests
    // hand each push to TakePushRequest themselves.
    PushRequester m_oRequester{[](const PushRequester::Request&) {}, m_bShowing};
    // The map is still empty at this point. It holds unique_ptrs and cannot be copied, so the
    // relay refers to this very map and sees the sessions SetUp adds later.
    PresenterPushRelay m_oRelay{m_mSessions, m_oRequester};
};

TEST_F(PresenterPushRelayTest, APushForADirectViewerComesBackAsItsOwnRequest) {
    struct Row {
        const char* what;
        int viewer;
        bool still;
        bool request;
        uint16_t command;
    } rows[] = {
        {"still", VIEWER, true, true, ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER},
        {"incremental", VIEWER, false, true, ElementCommand::VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER},
        {"a viewer without a session", 9, true, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Fresh for each row, so that a session or command left by the previous row cannot satisfy
        // the checks. Viewer 9 has to leave it with a null session and command 0.
        PresenterPushRelay::ViewerRequest u;
        m_oRelay.TakePushRequest({PUSH_REQUESTER_VIEWER_REQUEST_PRESENTER, r.viewer, 17, r.still}, {}, u);
        EXPECT_EQ(u.pSession, r.request ? &Session(VIEWER) : nullptr);
        EXPECT_EQ(u.hCommand, r.command);
    }
}

// Here the effect lands in a relay session and not in the returned request. The push's counter, 7,
// becomes the good session's current delta id, while the poor session stays at 0 and pSession
// stays null.
TEST_F(PresenterPushRelayTest, AViewOnlyPushReadsAsTheGoodConnectionsRequest) {
    PresenterPushRelay::ViewerRequest u;
    m_oRelay.TakePushRequest({PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER, 0, 7, false}, {}, u);
    EXPECT_EQ(u.pSession, nullptr);
    ViewerSessionTestPeer uGood(Session(RELAY_GOOD_CONNECTION_ID)), uPoor(Session(RELAY_POOR_CONNECTION_ID));
    EXPECT_EQ(uGood.m_iCurrentDeltaId(), 7);
    EXPECT_EQ(uPoor.m_iCurrentDeltaId(), 0);
}

// Extra fields are separated by \r. A packet that doesn't mention InGoodConnection counts as
// coming from the good connection; only InGoodConnection=N sends it to the poor one.
TEST_F(PresenterPushRelayTest, TheRoutersRequestsReachTheRelaySessionOfTheirConnection) {
    struct Row {
        const char* what;
        int command;
        std::string extra;
        int good_delta_id;
        int poor_delta_id;
        bool good_refresh;
        bool poor_refresh;
    } rows[] = {
        {"request, good connection", ROUTER_VOVIEWER_REQUEST_PRESENTER, "CurrentDeltaId=7", 7, 0, false, false},
        {"request, poor connection", ROUTER_VOVIEWER_REQUEST_PRESENTER, "CurrentDeltaId=7\rInGoodConnection=N", 0, 7,
         false, false},
        {"cache refresh, good connection", VOVIEWER_REFRESH_CACHE_PRESENTER, "", 0, 0, true, false},
        {"cache refresh, poor connection", VOVIEWER_REFRESH_CACHE_PRESENTER, "InGoodConnection=N", 0, 0, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Delta ids and refresh flags stay in a session. Without new sessions the good one would
        // still hold 7 from the first row when the second row expects 0.
        MakeSessions();
        Packet o(r.command, r.extra);
        ASSERT_TRUE(m_oRelay.Handle(o.m_oPacket, 0, {}));
        ViewerSessionTestPeer uGood(Session(RELAY_GOOD_CONNECTION_ID)), uPoor(Session(RELAY_POOR_CONNECTION_ID));
        EXPECT_EQ(uGood.m_iCurrentDeltaId(), r.good_delta_id);
        EXPECT_EQ(uPoor.m_iCurrentDeltaId(), r.poor_delta_id);
        EXPECT_EQ(uGood.m_bNeedRefreshCache(), r.good_refresh);
        EXPECT_EQ(uPoor.m_bNeedRefreshCache(), r.poor_refresh);
    }
}

// A false result means the relay did not take the packet. The extra text carries a usable delta id
// on purpose: if the relay did read it as a push, the good session would show 7 instead of 0.
TEST_F(PresenterPushRelayTest, OtherCommandsAreLeftToThePresenter) {
    // A packet bearing a push's number is not a push: pushes come from the requester alone.
    for (int iCommand : {PRESENTER_SCREEN_CHANGE, VIEWER_SCREEN_PACKET_PRESENTER, PRESENTER_ADD_VIEWER,
                         PUSH_REQUESTER_VIEWER_REQUEST_PRESENTER, PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER}) {
        SCOPED_TRACE(iCommand);
        Packet o(iCommand, "RequestedStill=1\rCurrentDeltaId=7");
        EXPECT_FALSE(m_oRelay.Handle(o.m_oPacket, VIEWER, {}));
        EXPECT_EQ(ViewerSessionTestPeer(Session(RELAY_GOOD_CONNECTION_ID)).m_iCurrentDeltaId(), 0);
    }
}

}  // namespace
