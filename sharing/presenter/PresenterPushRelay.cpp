/*
 * Answers the router's packets about view-only and pushed sharing, and turns the push requester's
 * pushes into screen requests on viewer sessions. Handle picks the step for a packet's command;
 * TakePushRequest does the same for a push, once TakePush has weighed the outbound queue and the
 * viewer's delay. View-only requests from both sources meet in ApplyViewOnlyRequest, which picks
 * the session by connection quality. The session map and the push requester are held by reference,
 * so both must outlive this object.
 */
#include "sharing/presenter/PresenterPushRelay.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <map>

#include "client/MeetingOutbox.h"
#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "sharing/presenter/PushRequester.h"
#include "sharing/presenter/ViewerSession.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

using namespace MeetingCommand;

// Push records go through the helper thread like the push requester's own: a slow log file
// must not stretch the presenter's answers while pushing runs.
#define RELAY_POST_LOG(sFunction, ...)                                                                    \
    do {                                                                                                  \
        if (MyLog* pLogForRelay__ = g_oMyLog)                                                             \
            pLogForRelay__->PostRecord(ClientState::g_oHelperThreadQueue.load(), (sFunction), 0, __FILE__, \
                                       __LINE__, __VA_ARGS__);                                            \
    } while (0)

namespace {

bool PresenterTrace() {
    return (ClientBase::m_iTraceLevel.load() & TraceBit::PRESENTER_DETAIL) != 0;
}
bool CacheTrace() {
    return (ClientBase::m_iTraceLevel.load() & TraceBit::SCREEN_CACHE) != 0;
}

std::string ExtraText(const MeetingPacket& o) {
    if (!o.m_sExtraCommand || !o.m_hExtraCommandLength)
        return std::string();
    // The text ends at its first NUL or at the stated length, whichever comes first, so a buffer
    // without a terminator is not read past that length.
    return std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength));
}

std::map<std::string, std::string> ParseExtra(const std::string& sExtra) {
    std::map<std::string, std::string> m;
    // The parser takes an int length with the terminator counted; the size test keeps size + 1
    // from overflowing it. Empty text gives an empty map, so the readers below use their defaults.
    if (!sExtra.empty() && sExtra.size() < size_t(INT_MAX))
        Utility::ParseExtraCommand(sExtra.c_str(), int(sExtra.size() + 1), m);
    return m;
}

// A number of the router's text; 0 when absent or not a number, so that a garbled key asks
// for nothing rather than for something arbitrary.
int Number(const std::map<std::string, std::string>& m, const char* sKey) {
    auto it = m.find(sKey);
    if (it == m.end())
        return 0;
    char* pEnd = nullptr;
    const long l = std::strtol(it->second.c_str(), &pEnd, 10);
    // strtol stops at the first character that is no digit, so "12abc" gives 12, while "abc"
    // leaves pEnd at the start and gives 0. The range test matters where long is wider than int:
    // 3000000000 then gives 0 instead of a wrapped number.
    if (pEnd == it->second.c_str() || l < INT_MIN || l > INT_MAX)
        return 0;
    return int(l);
}

// "InGoodConnection" is "Y" unless the router says otherwise.
bool GoodConnection(const std::map<std::string, std::string>& m) {
    auto it = m.find("InGoodConnection");
    // Just the exact text "N" means poor; "n", "No" or an empty value still count as good.
    return it == m.end() || it->second != "N";
}

int Width(const RECT& rc) {
    return rc.right - rc.left;
}
int Height(const RECT& rc) {
    return rc.bottom - rc.top;
}

}  // namespace

PresenterPushRelay::ViewOnlyRequest PresenterPushRelay::ParseViewOnlyRequest(const std::string& sExtra) {
    const auto m = ParseExtra(sExtra);
    ViewOnlyRequest u;
    u.iRequestedStill = Number(m, "RequestedStill");
    u.iCurrentDeltaId = Number(m, "CurrentDeltaId");
    u.iRequestedStillByBrowserAgent = Number(m, "RequestedStillByBrowserAgent");
    u.iSupportBrowser = Number(m, "SupportBrowser");
    u.bInGoodConnection = GoodConnection(m);
    return u;
}

PresenterPushRelay::PresenterPushRelay(SessionMap& oSessions, PushRequester& oPushRequester)
    : m_oSessions(oSessions), m_oPushRequester(oPushRequester) {}

// True means that the command belongs to this class, not that it had an effect: a request dropped
// for want of a relay session still returns true.
bool PresenterPushRelay::Handle(const MeetingPacket& oPacket, int iUserId, const PresenterState& u) {
    const int iCommand = oPacket.m_iCommand;
    switch (iCommand) {
    case ROUTER_PRESENTER_SETTING_PRESENTER:
        // Until the buffers are ready an empty rectangle stands in for rcFull, which makes
        // ReportViewOnlySizes owe the report whatever rcFull holds.
        ReportViewOnlySizes(u.bBuffersReady ? u.rcFull : RECT{0, 0, 0, 0}, u.rcViewport);
        return true;
    case ROUTER_VOVIEWER_REQUEST_PRESENTER:
        ApplyViewOnlyRequest(ParseViewOnlyRequest(ExtraText(oPacket)), u.rcScreen, "ROUTER_VOVIEWER_REQUEST_PRESENTER");
        return true;
    case VOVIEWER_REFRESH_CACHE_PRESENTER:
        RefreshCache(ParseViewOnlyRequest(ExtraText(oPacket)).bInGoodConnection);
        return true;
    case ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT:
        SwitchToViewOnly(ExtraText(oPacket));
        return true;
    case ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER:
    case ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER:
        StartPushing(iCommand, iUserId);
        return true;
    case ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER:
    case ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER:
        ApplyViewerDelay(iCommand, ExtraText(oPacket), iUserId);
        return true;
    default:
        return false;
    }
}

// uRequest is written just when a direct viewer's push is accepted, so the caller should pass a
// fresh one and read a null pSession as nothing to answer. A view-only push is applied right here.
void PresenterPushRelay::TakePushRequest(const PushRequester::Request& uPush, const PresenterState& u,
                                         ViewerRequest& uRequest) {
    if (uPush.iCommand == PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER) {
        if (!TakePush(uPush.iCommand))
            return;
        // A push reads as the relay's request of the good connection: its still flag and its
        // counter as the delta id.
        ViewOnlyRequest uRelay;
        uRelay.iRequestedStill = uPush.bStill ? 1 : 0;
        uRelay.iCurrentDeltaId = uPush.iPushCounter;
        uRelay.bInGoodConnection = true;
        ApplyViewOnlyRequest(uRelay, u.rcScreen, "PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER");
        return;
    }
    auto it = m_oSessions.find(uPush.iViewerId);
    ViewerSession* pSession = it == m_oSessions.end() ? nullptr : it->second.get();
    // The session is checked before TakePush runs, so a push for a viewer who has left is not
    // counted as dropped for congestion.
    if (!pSession || !TakePush(uPush.iCommand))
        return;
    pSession->SetRequestId(uPush.iPushCounter);
    uRequest.pSession = pSession;
    uRequest.hCommand = uPush.bStill ? uint16_t(ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER)
                                     : uint16_t(ElementCommand::VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
}

// The map is ordered by its key, so with several matches the lowest id wins. The session stays the
// map's own: the pointer is valid until that entry is erased or replaced.
ViewerSession* PresenterPushRelay::FindRelaySession(bool bInGoodConnection) {
    for (auto& [iId, oSession] : m_oSessions)
        if (oSession && oSession->ViewerType() == ViewerSession::VIEW_ONLY_VIEWER &&
            oSession->InGoodConnection() == bInGoodConnection)
            return oSession.get();
    return nullptr;
}

bool PresenterPushRelay::ApplyViewOnlyRequest(const ViewOnlyRequest& u, const RECT& rcScreen, const char* sName) {
    if (PresenterTrace())
        LOG_WRITE("PresenterProcessor::PresenterMain", 0,
                  "%s: iRequestedStill = %d, iCurrentDeltaId = %d, iRequestedStillByBrowserAgent = %d, "
                  "iSupportBrowser = %d, m_iViewerDelay = %d",
                  sName, u.iRequestedStill, u.iCurrentDeltaId, u.iRequestedStillByBrowserAgent, u.iSupportBrowser,
                  m_oPushRequester.GetViewerDelay());
    ViewerSession* pSession = FindRelaySession(u.bInGoodConnection);
    if (!pSession) {
        LOG_WRITE("PresenterProcessor::PresenterMain", 1, "%s for the %s connection: no relay session, dropped", sName,
                  u.bInGoodConnection ? "good" : "poor");
        return false;
    }
    if (u.iRequestedStill > 0)
        LOG_WRITE("PresenterProcessor::PresenterMain", 0, "%s, iRequestedStill is true", sName);
    pSession->ApplyViewOnlyRequest(u, rcScreen, int(std::time(nullptr)));
    return true;
}

void PresenterPushRelay::ReportViewOnlySizes(const RECT& rcFull, const RECT& rcViewport) {
    // Both rectangles need an area before anything is sent: a viewport of 800 by 600 with a full
    // screen of 0 by 0 still leaves the sizes owed.
    if (Width(rcFull) <= 0 || Height(rcFull) <= 0 || Width(rcViewport) <= 0 || Height(rcViewport) <= 0) {
        // An empty size makes the view-only members give up: the report waits for the buffers.
        LOG_WRITE("PresenterProcessor::PresenterMain", 0,
                  "ROUTER_PRESENTER_SETTING_PRESENTER before the screen is known: the sizes follow");
        m_bSizesOwed = true;
    } else {
        SendSizes(rcFull, rcViewport);
    }
    // This notice does not depend on the sizes, so it goes out even while they are owed;
    // SendOwedSizes does not repeat it.
    if (!ClientBase::m_bEnableVideoConference.load())
        MeetingOutbox::Send(PRESENTER_NO_VIDEO_CONFERENCE_ROUTER, 0);
}

void PresenterPushRelay::SendOwedSizes(const RECT& rcFull, const RECT& rcViewport) {
    if (!m_bSizesOwed || Width(rcFull) <= 0 || Height(rcFull) <= 0 || Width(rcViewport) <= 0 ||
        Height(rcViewport) <= 0)
        return;
    SendSizes(rcFull, rcViewport);
}

void PresenterPushRelay::SendSizes(const RECT& rcFull, const RECT& rcViewport) {
    // Both callers have checked the sizes, so the debt is settled here. It is also settled when a
    // new router request with good sizes overtakes an owed report; a later SendOwedSizes then
    // sends nothing.
    m_bSizesOwed = false;
    // SendScreenSetting is given no session, so the loop just decides how many equal reports go
    // out: two view-only sessions mean two reports.
    for (auto& [iId, oSession] : m_oSessions)
        if (oSession && oSession->ViewerType() == ViewerSession::VIEW_ONLY_VIEWER)
            ViewerSession::SendScreenSetting(Width(rcFull), Height(rcFull), Width(rcViewport), Height(rcViewport));
}

void PresenterPushRelay::RefreshCache(bool bInGoodConnection) {
    ViewerSession* pSession = FindRelaySession(bInGoodConnection);
    if (!pSession) {
        LOG_WRITE("PresenterProcessor::PresenterMain", 1, "VOVIEWER_REFRESH_CACHE_PRESENTER: no relay session");
        return;
    }
    if (CacheTrace())
        LOG_WRITE("PresenterProcessor::PresenterMain", 0, "VOVIEWER_REFRESH_CACHE_PRESENTER: m_bNeedRefreshCache: true");
    pSession->RefreshCacheWithNextFrame();
}

void PresenterPushRelay::SwitchToViewOnly(const std::string& sExtra) {
    // Stopping comes first because the pushing thread reads m_bViewOnlyMode at each push to pick
    // its command; with the mode changed earlier, pushes still to come would turn into the other
    // kind.
    m_oPushRequester.Stop();
    for (auto& [iId, oSession] : m_oSessions)
        if (oSession)
            oSession->ForgetRequest();
    const auto m = ParseExtra(sExtra);
    auto it = m.find("ViewOnlyMode");
    // Without the key the mode stays as it was; with it, any value but "Y" switches view-only mode
    // off.
    if (it != m.end())
        ClientBase::m_bViewOnlyMode = it->second == "Y";
    LOG_WRITE("PresenterProcessor::PresenterMain", 0, "ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT: m_bViewOnlyMode = %s",
              ClientBase::m_bViewOnlyMode.load() ? "true" : "false");
}

void PresenterPushRelay::StartPushing(int iCommand, int iSenderId) {
    // The record is made before Start resets the pace, so its interval and delay are those from
    // before this command.
    RELAY_POST_LOG("PresenterProcessor::PresenterMain",
                   "%s, m_iMyOutboundQueueSize = %d, m_iRequestInterval = %d, m_iViewerDelay = %d",
                   iCommand == ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER
                       ? "ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER"
                       : "ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER",
                   SocketManager::m_iOutboundQueueSize.load(), m_oPushRequester.GetRequestInterval(),
                   m_oPushRequester.GetViewerDelay());
    // Start resets the pace with the still flag set and takes the sender as the target.
    m_oPushRequester.Start(iSenderId);
}

bool PresenterPushRelay::ApplyViewerDelay(int iCommand, const std::string& sExtra, int iSenderId) {
    if (!m_oPushRequester.IsRunning())
        return false;
    const char* sName = iCommand == ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER
                            ? "ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER"
                            : "ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER";
    // Ids outside 1 to MAX_USER_ID do not name a direct viewer, so the target check below does not
    // apply to them.
    const bool bDirectViewer = iSenderId > 0 && iSenderId <= MAX_USER_ID;
    if (iCommand == ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER && bDirectViewer &&
        iSenderId != m_oPushRequester.GetTargetViewerId()) {
        ++m_iForeignDelayReports;
        LOG_WRITE("PresenterProcessor::PresenterMain", 1, "%s from viewer %d, but the pushes go to viewer %d: dropped",
                  sName, iSenderId, m_oPushRequester.GetTargetViewerId());
        return false;
    }
    // A missing or unreadable delay reads as 0 but is still a report: it reaches the requester and
    // restarts its status timeout.
    const int iDelay = Number(ParseExtra(sExtra), "delay");
    const bool bSwitch = m_oPushRequester.ApplyViewerDelay(iDelay);
    if (PresenterTrace())
        LOG_WRITE("PresenterProcessor::PresenterMain", 0,
                  "%s, m_iViewerDelay = %d, m_oPushRequester.m_bRunning = %s, m_iAccumultaedViewerDelayTime = %d, "
                  "m_iRequestInterval = %d",
                  sName, iDelay, m_oPushRequester.IsRunning() ? "true" : "false", m_oPushRequester.GetViewerDelaySteps(),
                  m_oPushRequester.GetRequestInterval());
    if (!bSwitch)
        return false;
    const int iSteps = m_oPushRequester.GetViewerDelaySteps();
    LOG_WRITE("PresenterProcessor::PresenterMain", 0,
              "PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, m_iFastIntervewalAdjustmentByViwerDelay = %d, "
              "m_iSlowIntervewalAdjustmentByViwerDelay = %d, m_iRequestInterval = %d",
              PushRequester::FAST_VIEWER_DELAY_STEP * iSteps, PushRequester::SLOW_VIEWER_DELAY_STEP * iSteps,
              m_oPushRequester.GetRequestInterval());
    // The notice goes first because Stop may wait several intervals for the pushing thread.
    MeetingOutbox::Send(PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, 0);
    ++m_iSlowConnectionSwitches;
    m_oPushRequester.Stop();
    return true;
}

// The pushing thread weighs queue and delay too, but both may have changed by the time the
// presenter's thread takes the push. The limits are inclusive: a queue exactly at the busy size
// still passes.
bool PresenterPushRelay::TakePush(int iCommand) {
    const int iQueued = SocketManager::m_iOutboundQueueSize.load();
    const int iDelay = m_oPushRequester.GetViewerDelay();
    if (iQueued <= m_oPushRequester.GetBusyQueueSize() &&
        iDelay <= ClientBase::m_iMaxPushViewerDelay.load())
        return true;
    ++m_iDroppedPushes;
    int& iBusy = iCommand == PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER ? m_iBusyViewOnlyPushes : m_iBusyViewerPushes;
    if (iBusy < INT_MAX)
        ++iBusy;
    // iBusy has been raised already, so drops 1 to 19 of a kind are logged and the 20th is silent.
    // A new run does not reset the counts. The cap at INT_MAX keeps them from overflowing.
    if (iBusy <= LOGGED_BUSY_PUSHES)
        RELAY_POST_LOG("PresenterProcessor::PresenterMain",
                       "Outbound socket is busy 3: m_iMyOutboundQueueSize = %d, m_iRequestInterval = %d, "
                       "m_oPushRequester.m_iViewerDelay = %d",
                       iQueued, m_oPushRequester.GetRequestInterval(), iDelay);
    return false;
}

int PresenterPushRelay::SendCursorPositions(const CursorState* pCursor, const RECT& rcViewport,
                                            const std::vector<POINT>& vPoints) {
    if (!pCursor || vPoints.empty())
        return 0;
    // A record's length travels in 16 bits at the receiver: many points go as several records.
    const size_t iPerRecord =
        (SharingWire::MAX_CURSOR_PUSH_SIZE - SharingWire::MIN_CURSOR_PUSH_SIZE) / SharingWire::CURSOR_POSITION_SIZE;
    int iPackets = 0;
    // With room for 100 positions in a record, 250 points would go as records of 100, 100 and 50.
    for (size_t iFirst = 0; iFirst < vPoints.size(); iFirst += iPerRecord) {
        SharingWire::CursorPushRecord uRecord;
        uRecord.m_bHotSpotX = pCursor->m_bHotSpotX;
        uRecord.m_bHotSpotY = pCursor->m_bHotSpotY;
        const size_t iLast = std::min(vPoints.size(), iFirst + iPerRecord);
        // Positions become relative to the viewport's top left corner: with left 100 and top 200,
        // the desktop point (150, 220) is stored as (50, 20). A point left of or above the
        // viewport gets negative values.
        for (size_t i = iFirst; i < iLast; ++i)
            uRecord.m_vPositions.push_back(SharingWire::CursorPosition{int16_t(vPoints[i].x - rcViewport.left),
                                                                       int16_t(vPoints[i].y - rcViewport.top)});
        const std::vector<uint8_t> v = SharingWire::EncodeCursorPush(uRecord);
        size_t iAt = 0;
        // iAt sums the piece sizes already used, which makes it the offset of the next piece in
        // the encoded record.
        for (size_t n : InteractiveElement::PieceSizes(v.size(), 0, false)) {
            MeetingPacket oPacket;
            oPacket.m_iCommand = PRESENTER_CURSOR_PUSHING_ROUTER;
            oPacket.m_hToUserId = 0;
            oPacket.m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
            oPacket.m_iSocketIndex = ClientBase::m_iSocketIndex.load();
            // The counter rises before use and runs on across calls: the first packet carries 1,
            // and 65535 is followed by 0. A packet that then cannot be queued has used up its
            // number too.
            oPacket.m_hSequenceNumber = ++m_hCursorPushSequence;
            oPacket.m_lDataLength = uint32_t(n);
            // The packet points into v rather than holding its own bytes; v lives until the end of
            // this round of the record loop, past the last piece.
            oPacket.m_sData = reinterpret_cast<char*>(const_cast<uint8_t*>(v.data() + iAt));
            iAt += n;
            // A socket without an outbound queue drops the record.
            if (!ViewerSession::QueueOnSocket(oPacket))
                return iPackets;
            ++iPackets;
        }
    }
    return iPackets;
}
