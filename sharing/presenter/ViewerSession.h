#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media/CursorState.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "platform/WinGeometry.h"
#include "sharing/ClipboardRecord.h"
#include "sharing/MyRegion.h"
#include "sharing/presenter/ViewerImageCache.h"
#include "sharing/wire/RecordAssembler.h"
#include "support/MeetingUserIds.h"

class MeetingPacket;
class SceenVideoEncoder;
class ScreenUpdateDelta;
class ViewerSessionHost;

// One viewer of the presenter's shared screen, on the presenter's side: what this viewer has
// not seen yet (the changed region and the items waiting to go out), its image cache, and the
// deltas and notices written for it onto the meeting socket's outbound queue.
//
// The presenter processor creates one per viewer with its identity and drives it through the
// verbs below, from its own thread; no other class reaches into its state. A session has no
// lock. The only values shared with other
// threads are the push requester's pacing values, which are atomics.
class ViewerSession : public MyScreenVideoCallback {
public:
    enum ViewerType {
        INTERACTIVE_VIEWER = 0,
        VIEW_ONLY_VIEWER = 1,
        RECORDER_VIEWER = 2,
        STREAMING_VIEWER = 3,
    };

    // Delta limits when the client-wide settings give none.
    static constexpr int DEFAULT_DELTA_SIZE_FOR_GOOD_CONNECTION = 131072;
    static constexpr int DEFAULT_DELTA_SIZE_FOR_POOR_CONNECTION = 30720;
    // Room for the delta header and a few item records between a delta and its largest tile.
    static constexpr int DELTA_OVERHEAD = 128;
    // Rectangles are encoded in bands of at most this many pixels: libwebp's time per pixel
    // grows with the picture beyond about this size, lossless more than lossy (a 1080p slide
    // encodes in about a third of the time as four bands than whole, for about half again as
    // many bytes; a lossy full screen in about two thirds).
    static constexpr int64_t MAX_BAND_PIXELS = int64_t(1) << 19;
    static constexpr int STILL_QUALITY = 75;
    // The picture of a keep-alive: a 1 x 1 transparent GIF.
    static constexpr size_t KEEP_ALIVE_GIF_SIZE = 43;
    static const uint8_t KEEP_ALIVE_GIF[KEEP_ALIVE_GIF_SIZE];
    // Screen video settings.
    static constexpr int SCREEN_VIDEO_MAX_FRAMERATE = 25;
    static constexpr int SCREEN_VIDEO_BITRATE = 2000;
    // A waiting viewer that was sent nothing for this long gets a keep-alive.
    static constexpr int KEEP_ALIVE_AFTER_SECONDS = 4;
    // A viewer that used the mouse within this many seconds is not sent the pointer's moves.
    static constexpr int64_t MOUSE_QUIET_SECONDS = 1;

    // The identity is fixed for the session's life.
    ViewerSession(ViewerSessionHost* oHost, int iViewerUserId, int iViewerType, int iViewerClientType = 0);
    ~ViewerSession() override;
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // ---- Deltas and the image cache --------------------------------------------------------
    // Takes the item (null: nothing) through the image cache into the pending items.
    void AddImageToDelta(std::unique_ptr<ScreenUpdateItem> oItem);
    // Sends the next delta (or sub-delta) of the pending items; bNewFrame starts a frame. True
    // when a delta went out.
    bool SendHTImage(bool bNewFrame);
    bool SendInteractiveImage(bool bNewFrame);
    // Cut into meeting packets and queued on the meeting socket. False when refused for this
    // kind of viewer.
    bool WriteHTMeetingPacket(const uint8_t* sData, size_t iLength);
    bool WriteInteractiveMeetingPacket(uint16_t hCommand, const uint8_t* sData, size_t iLength);

    // ---- Cursor, input, clipboard and notices ----------------------------------------------
    std::unique_ptr<ScreenUpdateItem> GetCursorItem(bool bForceShape);
    bool SendCursorOnly(bool bCursorOnly);
    bool ViewerKeyboardEvent(const uint8_t* sData, size_t iLength);
    bool ViewerMouseEvent(const uint8_t* sData, size_t iLength);
    bool UpdateClipboard(const uint8_t* sData, size_t iLength);
    bool SendClipboard(const ClipboardRecord* pRecord);
    bool SendResolution(const RECT& rc);
    bool SendSetup(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);
    static void SendScreenSetting(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);
    bool SendKeepAliveUpdate();
    bool SendMeetingInfoImage();

    // ---- Screen video ------------------------------------------------------------------------
    bool InitScreenVideoEncode();
    bool ScreenVideoEncode(bool bKeyFrame);
    void EncodedImageCallback(const uint8_t* sData, int iLength, bool bKeyFrame) override;

    // ---- Change tracking and the answer to a request ----------------------------------------
    bool AddChangedRegion(const MyRegion& oRegion);
    bool ClearRegions();
    void EncodeRect(const RECT& rc, int iQuality);
    bool GroupChangedRects();
    bool ResponseUpdateRequest();

    // ---- What the presenter processor asks of a session (its thread only) --------------------
    // The connection decides the packets a view-only delta goes in and the delta limit (the
    // client-wide size for a good or a poor connection).
    void SetConnection(bool bInGoodConnection);
    // The delta limit; the largest tile or video piece follows it.
    void SetMaxDeltaSize(int iMaxDeltaSize);
    // Changes go out as screen video from now on; false (tiles stay) when no encoder starts.
    bool StartScreenVideo();
    // The next frame is whole: the changed region becomes rcScreen (the shared area in buffer
    // coordinates). ScheduleStill also resends the cursor's shape, as a viewer that asked for
    // a still frame needs it.
    void ForceFullFrame(const RECT& rcScreen);
    void ScheduleStill(const RECT& rcScreen);
    // The viewer asked for an update (an incremental one, or a still frame of rcScreen).
    void RequestUpdate() { m_bUpdateRequested = true; }
    void RequestFullUpdate(const RECT& rcScreen);
    // The request is forgotten unanswered (the meeting's view-only mode changed).
    void ForgetRequest() { m_bUpdateRequested = false; }
    bool IsUpdateRequested() const { return m_bUpdateRequested; }
    void SetRequestId(int iRequestId) { m_iRequestId = iRequestId; }
    // When the viewer last asked (seconds): a keep-alive waits that long after it.
    void StampLastRequest(int tNow) { m_tLastSend = tNow; }
    // The presenter's cursor changed shape or moved (tNow in seconds). A move waits while the
    // viewer itself used the mouse within MOUSE_QUIET_SECONDS, and goes once it stops.
    void MarkCursor(bool bShapeChanged, bool bMoved, int64_t tNow);
    bool CursorDue() const { return m_bCursorShapeChanged || m_bCursorMoved; }
    // A request of the router for a view-only relay session: its delta id, still marks and
    // browser support; rcScreen is what a still frame covers.
    struct ViewOnlyRequest {
        int iRequestedStill = 0;
        int iCurrentDeltaId = 0;
        int iRequestedStillByBrowserAgent = 0;
        int iSupportBrowser = 0;
        bool bInGoodConnection = true;
    };
    void ApplyViewOnlyRequest(const ViewOnlyRequest& u, const RECT& rcScreen, int tNow);
    // The viewer's cache is emptied with the next frame.
    void RefreshCacheWithNextFrame() { m_oImageCache.RefreshWithNextFrame(); }
    // A waiting viewer with the rest of a frame pending gets its next sub-delta now rather
    // than at the next screen pass; true when something went out.
    bool ContinueFrame();
    // A waiting viewer is answered from the changes offered so far; when nothing went out for
    // KEEP_ALIVE_AFTER_SECONDS (on tNow's clock), a keep-alive goes instead.
    void AnswerIfWaiting(int tNow);
    // The keep-alive rule alone, for the once-a-second tick.
    void KeepAliveIfQuiet(int tNow);
    // Showing stopped: the meeting's page is owed at the viewer's next request.
    void OweMeetingInfo() { m_bMeetingInfoPending = true; }
    void ForgiveMeetingInfo() { m_bMeetingInfoPending = false; }
    bool MeetingInfoOwed() const { return m_bMeetingInfoPending; }
    // The owed page to a waiting viewer; true when it went out.
    bool AnswerWithMeetingInfo();
    // A pass that shows the screen serves this session from now on.
    void MarkShown() {
        m_bMeetingInfoPending = false;
        m_bDeferred = false;
    }
    // "Image cache saving" of the debug log.
    void LogCacheSaving() const;

    int ViewerUserId() const { return m_iViewerUserId; }
    int ViewerType() const { return m_iViewerType; }
    bool InGoodConnection() const { return m_bInGoodConnection; }
    int MaxDeltaSize() const { return m_iMaxDeltaSize; }
    int MaxImageSize() const { return m_iMaxImageSize; }
    bool UsesScreenVideo() const { return m_bUseScreenVideo; }
    const MyRegion& ChangedRegion() const { return m_oChangedRegion; }

    // What the cache holds (for the presenter's statistics and for tests).
    size_t PendingItemCount() const { return m_oImageVectorToFormDelta.size(); }
    size_t HeldItemCount() const { return m_oImageVectorAdditionToStillRequestDelta.size(); }
    // Forgets the images of a frame not yet sent out whole (its remaining sub-deltas and the
    // changes held beside a still frame): a new still frame replaces them.
    void DropUnsentImages();
    int CachedImageCount() const { return m_oImageCache.CachedImageCount(); }
    int64_t CachedImageTotalSize() const { return m_oImageCache.CachedImageTotalSize(); }
    bool HasScreenVideoEncoder() const { return m_oSceenVideoEncoder != nullptr; }
    bool ClipboardInProgress() const { return m_oUpdpateClipboard.InProgress(); }
    // Tiles that came out larger than m_iMaxImageSize and were cut and encoded again; each
    // costs one more encoding of its pixels.
    int TileSplits() const { return m_iTileSplits; }

    // Writes the packet's header and hands it to the meeting socket's outbound queue; false
    // (nothing queued) when it cannot be written or the socket has no queue.
    static bool QueueOnSocket(MeetingPacket& oPacket);

private:
    using ItemList = std::vector<std::unique_ptr<ScreenUpdateItem>>;

    friend class ViewerSessionTestPeer;

    // The header values and the items of one delta being assembled.
    struct DeltaDraft {
        ItemList m_vItems;
        uint16_t m_hDeltaType = 0;
        int64_t m_lTotal = 0;      // every taken item's length
        int64_t m_lBytesSent = 0;  // the lengths that travel (cache hits travel without data)
        bool m_bAllTaken = false;
    };

    // The common rules of both senders: frame start (still flag, frame id, markers and
    // viewport-relative coordinates) and the taking of items up to the delta limit.
    void StartFrame(bool bViewOnly, bool bSkipStillRule);
    void ShiftPendingToViewport();
    void AddFrameMarkers();
    DeltaDraft TakeItems(bool bNewFrame);
    void FinishDeltaType(DeltaDraft& uDraft) const;
    // Serializes the items into the live delta form; the items are freed.
    std::vector<uint8_t> Serialize(DeltaDraft& uDraft, uint16_t hDeltaId, bool bSupportBrowser,
                                   bool bRequestedStill, bool bRequestedStillByBrowserAgent, int16_t hFrameId);
    // The recorder's delta: this client makes no meeting recorder, so its items are freed.
    void HandToRecorder(DeltaDraft& uDraft, int16_t hFrameId);
    // One frame-less delta (keep-alive, cursor alone, meeting information) to this viewer.
    bool SendFramelessDelta(DeltaDraft& uDraft, bool bStillMarks, const char* sFunction);
    void DumpItems(const ItemList& vItems, bool bInteractive);

    // What the image cache's traces name of this session now.
    ViewerImageCache::TraceContext CacheTraceContext() const;
    // The frame's first delta announces a cache reset queued since the last one.
    void MarkCacheReset(DeltaDraft& uDraft);

    // Queues one meeting packet on the meeting socket.
    bool QueuePacket(int iCommand, uint16_t hToUserId, const std::string& sExtra, const uint8_t* pData,
                     size_t iLength);
    void Pace(int iPackets);
    void ClearUpdateRequest() { m_bUpdateRequested = false; }
    void SendKeepAliveIfQuiet(int tNow);
    bool TilesInUse() const { return !m_bUseScreenVideo || m_bSupportBrowser; }
    RECT ViewportInBuffer();
    bool ClientStreamsMeeting() const;
    void AnswerStreamingViewer();
    bool SendNewFrameOrContinuation(bool bNewFrame);
    // The rectangle as bands whose tiles, at the bytes per pixel of the last large encoding,
    // should fill at most BAND_FILL of m_iMaxImageSize, and of at most MAX_BAND_PIXELS each;
    // the rectangle alone when it is expected to fit.
    std::deque<RECT> BandsThatFit(const RECT& rc) const;
    // Room left in a band for content denser than the estimate.
    static constexpr double BAND_FILL = 0.75;
    // Rows two neighbouring bands share.
    static constexpr int BAND_OVERLAP = 2;
    static constexpr int64_t MIN_PIXELS_TO_LEARN = 65536;
    // Splits a rectangle whose tile came out too large; false when it cannot be split.
    static bool SplitTooLarge(const RECT& rc, std::vector<RECT>& vParts);
    static int TraceFlags();
    static int ClockSeconds();

    // ---- Identity and state ----------------------------------------------------------------------
    ViewerSessionHost* m_oPresenterProcessor = nullptr;
    int m_iViewerUserId = 0;
    int m_iViewerClientType = 0;
    int m_iViewerType = INTERACTIVE_VIEWER;
    bool m_bInGoodConnection = true;
    int m_iMaxDeltaSize = DEFAULT_DELTA_SIZE_FOR_GOOD_CONNECTION;
    int m_iMaxImageSize = DEFAULT_DELTA_SIZE_FOR_GOOD_CONNECTION - DELTA_OVERHEAD;
    MyRegion m_oChangedRegion;
    bool m_bUpdateRequested = false;
    bool m_bRequestedStill = false;
    bool m_bRequestedStillByBrowserAgent = false;
    bool m_bForceFullUpdate = false;
    bool m_bIsStill = false;
    bool m_bSupportBrowser = false;
    bool m_bUseScreenVideo = false;
    int m_iCurrentDeltaId = 0;
    int m_iRequestId = 0;
    int16_t m_hFrameId = -1;
    bool m_bCursorShapeChanged = false;
    bool m_bCursorMoved = false;
    bool m_bRemoteControl = false;
    int m_iPacketSequence = 0;
    int m_tLastSend = 0;
    int m_tLastKeepAlive = 0;
    int64_t m_tLastMouseEvent = 0;
    bool m_bStillMarksSuppressed = false;
    int m_iGroupDivisorX = 16;
    int m_iGroupDivisorY = 32;
    // The presenter processor's update cycle drives these through the verbs above.
    bool m_bDeferred = true;
    bool m_bMeetingInfoPending = false;
    bool m_bCursorMoveDeferred = false;
    int m_iScreenVideoRefreshCountdown = 0;

    // Bytes per pixel of the tiles encoded last (0 before the first): a rectangle expected
    // to come out larger than a tile may be is cut into bands before it is encoded.
    double m_dTileBytesPerPixel = 0;
    int m_iTileSplits = 0;

    ItemList m_oImageVectorToFormDelta;
    ItemList m_oImageVectorAdditionToStillRequestDelta;

    // What this viewer keeps of the tiles it was sent: its slot count is fixed at construction.
    ViewerImageCache m_oImageCache;

    // The viewer's clipboard being received: its 5-byte head announces the length, checked
    // against the cap before anything is kept; a piece reaching past it drops the transfer.
    RecordAssembler m_oUpdpateClipboard;

    std::unique_ptr<SceenVideoEncoder> m_oSceenVideoEncoder;
    // Counts the dumped items of this session, so that dump files never collide.
    int m_iDumpCounter = 0;
};
