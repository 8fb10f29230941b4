#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/CursorState.h"
#include "platform/WinGeometry.h"
#include "sharing/presenter/PushRequester.h"
#include "sharing/presenter/ViewerSession.h"
#include "support/MeetingUserIds.h"

class MeetingPacket;

// The presenter's dealings with the router on behalf of viewers it does not serve directly:
// the view-only relay (the router's aggregated requests for its two relay sessions, their
// sizes, their cache refreshes, cursor pushing) and push mode (the push requester started,
// fed with the viewer's delay and stopped, its pushes turned into requests of the target
// session).
//
// Threads: everything runs on the presenter's thread, which owns the session map; the push
// requester is the presenter's and only queues onto the presenter's queue from its own
// thread. The counters are atomics so that tests read them from theirs.
class PresenterPushRelay {
public:
    // Dropped pushes are logged only this often per kind: a congested socket drops many.
    static constexpr int LOGGED_BUSY_PUSHES = 19;

    using SessionMap = std::map<int, std::unique_ptr<ViewerSession>>;

    // What the router (109) or a push (330) asks of a relay session.
    using ViewOnlyRequest = ViewerSession::ViewOnlyRequest;
    // The keys of a 109 (numbers 0 and a good connection when absent or unreadable).
    static ViewOnlyRequest ParseViewOnlyRequest(const std::string& sExtra);

    PresenterPushRelay(SessionMap& oSessions, PushRequester& oPushRequester);

    // What of the presenter's state the relay's packets need, as it is when one arrives.
    struct PresenterState {
        const CursorState* pCursor = nullptr;
        // The screen buffers are made: the sizes can be reported.
        bool bBuffersReady = false;
        RECT rcFull{0, 0, 0, 0};
        RECT rcViewport{0, 0, 0, 0};
        // The shared area relative to the full screen's origin (what a still frame covers).
        RECT rcScreen{0, 0, 0, 0};
    };
    // A push for a direct viewer reads as that viewer's own update request (an element
    // command); the presenter answers it as it answers the viewer's requests.
    struct ViewerRequest {
        ViewerSession* pSession = nullptr;
        uint16_t hCommand = 0;
    };
    // The router's relay requests and push mode's commands, sent by iUserId: read and applied
    // here. False for any other command.
    bool Handle(const MeetingPacket& oPacket, int iUserId, const PresenterState& uState);
    // One push of the requester's: in view-only mode the relay's request of the good
    // connection, else the target viewer's own update request, left in uRequest for the
    // presenter to answer. Nothing when the push is dropped or its viewer has gone.
    void TakePushRequest(const PushRequester::Request& uPush, const PresenterState& uState, ViewerRequest& uRequest);

    // The first view-only session whose connection flag is bInGoodConnection; null when none.
    ViewerSession* FindRelaySession(bool bInGoodConnection);

    // A view-only request on the relay session of its connection; rcScreen is the shared area
    // relative to the full screen's origin (what a still frame covers). False when the
    // presenter has no such session.
    bool ApplyViewOnlyRequest(const ViewOnlyRequest& u, const RECT& rcScreen, const char* sName);

    // The router asks for the relay's sizes (104): one report per view-only session, and the
    // notice that this meeting has no video conferencing. While the sizes are not known yet
    // (no screen buffers), the reports are owed and go out with SendOwedSizes.
    void ReportViewOnlySizes(const RECT& rcFull, const RECT& rcViewport);
    void SendOwedSizes(const RECT& rcFull, const RECT& rcViewport);

    // The router asks a relay session to empty its viewers' image cache with its next frame.
    void RefreshCache(bool bInGoodConnection);

    // The router switched the meeting's view-only mode (114): pushing ends, nobody waits any
    // more, and the mode follows "ViewOnlyMode" when the text has it.
    void SwitchToViewOnly(const std::string& sExtra);

    // Push mode: 328 or 331 starts pushing for the sender with a still frame; 329 or 332 report
    // the viewer's delay while pushing runs. The pace is the push target's: a direct viewer's
    // 332 counts only from the viewer pushed to (another viewer's would slow, or switch to the
    // slow connection, everybody's pushes); under the router's ids it counts as ever. True for
    // the report that moved the meeting to the slow connection (sent once; pushing stops).
    void StartPushing(int iCommand, int iSenderId);
    bool ApplyViewerDelay(int iCommand, const std::string& sExtra, int iSenderId);
    // A push (330 or 333) goes only while the socket is not congested and the viewer keeps up;
    // false (counted, the first ones logged) when it is dropped.
    bool TakePush(int iCommand);

    // Pointer positions in desktop coordinates, sent to the router as cursor pushing records
    // (positions relative to the shared area, the current cursor's hot spot) cut into packets
    // that carry a counter of their own. Nothing without a cursor record or without points.
    // Returns the packets sent. The processor's entry point is QueueCursorPosition; nothing in
    // this client calls it (viewers get the pointer inside their deltas).
    int SendCursorPositions(const CursorState* pCursor, const RECT& rcViewport, const std::vector<POINT>& vPoints);

    int GetDroppedPushes() const { return m_iDroppedPushes.load(); }
    int GetSlowConnectionSwitches() const { return m_iSlowConnectionSwitches.load(); }
    // Delay reports refused because their viewer was not the one pushed to.
    int GetForeignDelayReports() const { return m_iForeignDelayReports.load(); }

private:
    void SendSizes(const RECT& rcFull, const RECT& rcViewport);

    SessionMap& m_oSessions;
    PushRequester& m_oPushRequester;
    bool m_bSizesOwed = false;
    int m_iBusyViewOnlyPushes = 0;
    int m_iBusyViewerPushes = 0;
    // The cursor pushing records' own packet counter.
    uint16_t m_hCursorPushSequence = 0;
    std::atomic<int> m_iDroppedPushes{0};
    std::atomic<int> m_iSlowConnectionSwitches{0};
    std::atomic<int> m_iForeignDelayReports{0};
};
