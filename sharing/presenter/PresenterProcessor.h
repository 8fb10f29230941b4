#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "media/CursorState.h"
#include "sharing/ClipboardMonitor.h"
#include "sharing/MyRegion.h"
#include "sharing/SharingMailboxThread.h"
#include "sharing/presenter/PassEncodings.h"
#include "sharing/presenter/PresenterHeartBeat.h"
#include "sharing/presenter/PresenterMessage.h"
#include "sharing/presenter/PresenterPushRelay.h"
#include "sharing/presenter/PushRequester.h"
#include "sharing/presenter/TileChangeHistory.h"
#include "sharing/presenter/ViewerSessionHost.h"

class PresenterKernel;
class ViewerSession;

// The presenter side of screen sharing, as the controller sees it: started when the controller's
// loop starts, stopped and joined when it ends. Viewers, the shared window and the start and
// stop of presenting reach its thread as records in its mailbox, with the meeting's packets, the
// heart-beat's ticks, the pushes, the kernel's news and the clipboard's changes; the other
// settings are kept here.
//
// While operating, its thread owns the kernel (capture into the two screen buffers), one
// ViewerSession per direct viewer and the cursor record. Each heart-beat tick is one screen
// pass: capture the shared area, compare it in 16 x 16 tiles with what the viewers last got,
// lay the viewers' annotation over it while the meeting allows annotation, and answer every
// viewer that waits for an update (viewers asking for the same tile in one pass share one
// encoding of it). A frame larger than a viewer's delta limit leaves in sub-deltas, one per
// request of that viewer: a request that finds one pending is answered as it arrives, not at
// the next pass. Only the participant holding control may type, point, paste or blank the
// screen.
//
// Threads: the public entry points only post records or set atomics; everything else runs on the
// processor's thread, which is also the only caller of the ViewerSessionHost methods.
class PresenterProcessor : public SharingMailboxThread<PresenterMessage::Message>, public ViewerSessionHost {
public:
    // Tiles compared between the reference buffer and a fresh capture are this many pixels
    // square; the last column and row of a rectangle take the remainder.
    static constexpr int TILE_SIZE = 16;
    // The heart-beat's interval while the screen changes, and the slowest it gets while idle.
    static constexpr int BUSY_SCREEN_UPDATE_INTERVAL = 40;
    static constexpr int IDLE_SCREEN_UPDATE_INTERVAL = 200;

    PresenterProcessor();
    // The pacing threads end with the processor: members go before the base's thread.
    ~PresenterProcessor() override;

    // Why remote input is refused (NONE: taken).
    enum class InputRefusal {
        NONE,
        NOT_REMOTE_INPUT,        // neither an input element nor a blanking command
        RESERVED_SENDER,         // one of the presenter's own session ids (3072-3075)
        UNKNOWN_SENDER,          // not a participant of this meeting
        NO_CONTROL,              // a participant not holding control right now
        NO_CLIPBOARD_EXCHANGE,   // clipboard while this meeting exchanges none
        SHORT_ELEMENT,           // an input element with less data than its fields
    };
    // The control rule for remote input: the viewer elements for keys, pointer and clipboard
    // (2000-2002, iDataLength bytes of element data) and the blanking commands (232, 233, no
    // element) come only from the participant holding control at this moment.
    static InputRefusal CheckRemoteInput(int iCommand, int iSenderId, size_t iDataLength);
    // The same, with a refusal logged; true when taken.
    static bool AcceptRemoteInput(int iCommand, int iSenderId, size_t iDataLength);
    static const char* InputRefusalName(InputRefusal eRefusal);

    // Ends the thread, then the pacing threads, and joins them all.
    void Stop() override;
    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void AddViewer(int iUserId, int iClientType, int iViewerType, bool bInGoodConnection) override;
    void RemoveViewer(int iUserId) override;
    bool ServesViewer(int iUserId) const override;
    void SetSharedWindow(intptr_t hWindow) override;
    void SetSharedMonitor(int iMonitor) override;
    void ShowViewer(bool bShow) override;
    void SetDisplayMeetingPanel(bool bDisplay) override;
    // Takes the configured ClientBase::m_iScreenUpdateInterval; the heart-beat starts from it.
    void SetFullScreenUpdateInterval() override;
    void RestoreDesktopBackground() override;

    void KeepViewersAlive() override;

    // One push of the pacing thread's, taken on the processor's thread in post order.
    void QueuePush(const PushRequester::Request& uPush) { Post(uPush); }
    // A screen pass asked for as the heart-beat's tick asks (tests and benchmarks that pace
    // the passes themselves).
    void QueueScreenPass();
    // The entry point of the router's cursor pushing: a pointer position in desktop
    // coordinates, sent as a cursor pushing record. Nothing in this client calls it (viewers
    // get the pointer inside their deltas); tests do.
    void QueueCursorPosition(int x, int y);

    int GetSharedMonitor() const { return m_iSharedMonitor.load(); }
    bool GetDisplayMeetingPanel() const { return m_bDisplayMeetingPanel.load(); }
    int GetFullScreenUpdateInterval() const { return m_iFullScreenUpdateInterval.load(); }
    // Milliseconds between full scans of the shared area (SetFullScreenUpdateInterval).
    int GetFullScanPeriod() const { return m_iFullScanPeriod.load(); }
    PresenterHeartBeat& GetHeartBeat() { return m_oPresenterHeartBeat; }
    PushRequester& GetPushRequester() override { return m_oPushRequester; }
    // The relay's and push mode's bookkeeping; its counters may be read from any thread.
    const PresenterPushRelay& GetPushRelay() const { return m_oPushRelay; }
    int GetDesktopBackgroundRestores() const { return m_iDesktopBackgroundRestores.load(); }

    // The union of the TILE_SIZE tiles of oCandidates (buffer coordinates) in which any byte of
    // a row differs between the two buffers (same size and layout); what lies outside either
    // buffer is not compared.
    static MyRegion FindChangedTiles(const ScreenBuffer& uReference, const ScreenBuffer& uCurrent,
                                     const MyRegion& oCandidates);
    // Each rectangle of oTiles (as FindChangedTiles gives them) narrowed to the smallest one
    // holding every pixel that differs within it: a small change leaves as its own rectangle,
    // not as the whole tiles around it. Same buffer rules as FindChangedTiles.
    static MyRegion NarrowToDifferences(const ScreenBuffer& uReference, const ScreenBuffer& uCurrent,
                                        const MyRegion& oTiles);
    // Lays the annotation layer (same size as the screen) over the screen: alpha 255 keeps the
    // screen pixel, alpha 0 takes the layer's, any other alpha a mixes each colour byte as
    // (screen x a + layer x (255 - a)) / 255. Nothing when the sizes differ.
    static void CompositeAnnotation(ScreenBuffer& uScreen, const ScreenBuffer& uLayer);

    // Observations of the loop for tests (read from any thread).
    int GetScreenPasses() const { return m_iScreenPasses.load(); }
    int GetSessionCount() const { return m_iSessionCount.load(); }
    bool IsBlanking() const { return m_bBlanking.load(); }
    bool IsShowing() const { return m_bShowing.load(); }
    int GetRefusedInputs() const { return m_iRefusedInputs.load(); }
    int GetAcknowledgementsSent() const { return m_iAcknowledgementsSent.load(); }
    bool AreBuffersReady() const { return m_bBuffersReady.load(); }
    // Pixels handed to the tile encoders so far: above the changed pixels by what was encoded
    // more than once.
    int64_t GetPixelsEncoded() const { return m_lPixelsEncoded.load(); }
    // Tiles a viewer got as a copy of another viewer's encoding in the same pass.
    int64_t GetTilesShared() const { return m_lTilesShared.load(); }
    // The changed region (buffer coordinates) the last capturing pass handed to the sessions.
    std::vector<RECT> GetLastChangedRegion();
    // The kernel's webcam region; read only while the thread is idle (WaitUntilIdle).
    std::vector<RECT> GetWebcamRegion() const;

    // ---- ViewerSessionHost (the presenter's thread only) ----
    std::unique_ptr<ScreenUpdateItem> EncodeUpdatedRect(const ScreenBuffer* pFullBuffer, int iColorLevel, const RECT& rc,
                                                        int iJpegQuality, bool bViewerWithoutWebP,
                                                        bool bGoodConnection) override;
    std::unique_ptr<ScreenUpdateItem> DrawMeetingInfoImage(int iWidth, int iHeight) override;
    const ScreenBuffer* GetFullScreenBuffer() override;
    const ScreenBuffer* GetCurrentScreenBuffer() override;
    int GetColorLevel() override;
    RECT GetFullResolution() override;
    RECT GetViewportRect() override { return m_rcViewport; }
    bool IsSharingOneWindowOrMonitor() override;
    const CursorState* GetCursorRecord() override { return m_bHasCursor ? &m_uCursor : nullptr; }
    void ViewerKeyboardEvent(uint32_t uKeyCode, bool bDown) override;
    void ViewerMouseEvent(const RECT& rcViewport, int x, int y, uint8_t bButtonMask) override;
    void SetClipboard(std::unique_ptr<ClipboardRecord> pRecord) override;

protected:
    void Take(PresenterMessage::Message& uMessage) override;
    void OnBatch(size_t iItems) override;
    void OnBatchEnd() override;
    void OnLoopEnd() override;

private:
    // One per record of the mailbox, on the thread.
    void TakeRecord(FromMeeting& uRecord);
    void TakeRecord(Operate& uRecord);
    void TakeRecord(RecorderStarted& uRecord);
    void TakeRecord(PresenterMessage::AddViewer& uRecord);
    void TakeRecord(PresenterMessage::RemoveViewer& uRecord);
    void TakeRecord(PresenterMessage::SharedWindow& uRecord);
    void TakeRecord(PresenterMessage::SharedMonitor& uRecord);
    void TakeRecord(PresenterMessage::Show& uRecord);
    void TakeRecord(PresenterMessage::ScreenChange& uRecord);
    void TakeRecord(PresenterMessage::KeepAlive& uRecord);
    void TakeRecord(PresenterMessage::CursorPosition& uRecord);
    void TakeRecord(PushRequester::Request& uRecord);
    void TakeRecord(PresenterMessage::KernelNotice& uRecord);
    void TakeRecord(PresenterMessage::ClipboardChanged& uRecord);
    // A packet from the meeting; iUserId is its real sender.
    void Handle(MeetingPacket& oPacket, int iUserId);
    // A screen pass is due: one runs per batch, however many ticks queued up, once the
    // batch's records were all taken (OnBatchEnd).
    void PassDue();
    void StartOperating();
    void StopOperating();
    // The full-screen update interval and the heart-beat's starting pace (non-positive: 40).
    void ApplyScreenUpdateInterval(int iInterval);
    // Makes the two buffers and tells the router the presenter is ready; false to retry later.
    bool MakeBuffers();
    void AddViewerSession(int iUserId, const std::string& sExtra);
    void RemoveViewerSession(int iUserId);
    // Push mode and the view-only relay (the router's requests), handed to the relay with the
    // presenter's state. False for any other command.
    bool HandlePushRelay(MeetingPacket& oPacket, int iUserId);
    // The relay's state of the presenter, for the relay's work.
    PresenterPushRelay::PresenterState RelayState();
    // The two relay sessions every presenting period serves.
    void AddRelaySessions();
    // The interactive set-up (screen and viewport sizes); false while they are not known.
    bool SendSetup(ViewerSession& oSession);
    ViewerSession* FindViewerSession(int iUserId);
    // The participant rule after a session came or went: alone, blanking ends; with company,
    // blanking starts when the option asks for it.
    void ApplyParticipantRule();
    // Blanking on or off; on is refused (logged) unless capture leaves the black window out.
    bool SetBlanking(bool bOn, const char* sWhy);
    void ViewerScreenPacket(MeetingPacket& oPacket, int iUserId);
    // A viewer asked to watch as a view-only member: its session goes, and it hears that it
    // may switch.
    void SwitchViewerToViewOnly(int iUserId);
    // The controller's once-a-second tick: waiting viewers that heard nothing for a while get a
    // keep-alive, also while nothing is shown.
    void KeepAliveViewers();
    // Item 2313: "iPosX", "iPosY", "iWidth", "iHeight" of the extra text (0 when absent).
    void SetWebcamRect(const std::string& sExtra);
    void ProcessViewerRequest(ViewerSession& oSession, int iSenderId, uint16_t hCommand, const uint8_t* pData,
                              size_t iLength);
    // A frame handed in by the meeting (item 302) in place of a capture: width and height in
    // pixels, 32-bit rows of width x 4 bytes, top down.
    struct CapturedFrame {
        int iWidth = 0;
        int iHeight = 0;
        const uint8_t* pPixels = nullptr;
    };
    // Reads item 302's data: width and height (16-bit), the pixel byte count (32-bit), all
    // big-endian, then the pixels. False, logged, for anything else.
    static bool ReadCapturedFrame(const MeetingPacket& oPacket, CapturedFrame& uFrame);
    // One screen pass, in the order its stages run: plan (display, viewport, whether a full
    // frame is due and whether anybody is to be served), capture (the changed tiles), the
    // annotation laid over the reference picture, and the changes handed to every session.
    void ScreenPass(const CapturedFrame* pFrame = nullptr);
    void RunPassStages(const CapturedFrame* pFrame);
    // What the plan of a pass decided, for the stages after it.
    struct PassPlan {
        bool bApplicationShared = false;
        // The shared application was covered when the pass began.
        bool bCoveredAtStart = false;
        // Its covered or minimised state changed during the pass: nobody is answered this pass.
        bool bApplicationStateChanged = false;
        bool bFullFrame = false;
        bool bAnnotation = false;
    };
    // False when this pass has nothing to do (no buffers yet, the application covered, the
    // display or viewport unreadable, or nothing due and nobody waiting).
    bool PlanPass(const CapturedFrame* pFrame, PassPlan& uPlan);
    // The input desktop, the display's size (buffers made anew when it changed, interactive
    // viewers told) and the full resolution; false ends the pass.
    bool FollowDisplay(const CapturedFrame* pFrame, PassPlan& uPlan);
    // The shared area while showing; false ends the pass (failure, or nothing to share).
    bool FollowViewport(PassPlan& uPlan);
    // A new colour level, annotation switched off or the end of a cover: viewers need the
    // picture whole.
    bool FullFrameDue(bool bAnnotation);
    bool AnySessionWaiting() const;
    // The screen captured into the current buffer, the tiles that differ from the reference
    // (all of the viewport on a full frame, none while not showing), and the reference brought
    // up to date; false when the capture failed.
    bool CaptureChanges(const CapturedFrame* pFrame, const PassPlan& uPlan, MyRegion& oChanged);
    // Lays the annotation over the reference picture under the annotation's lock; returns the
    // acknowledgements owed once this frame went out (the held ones first).
    std::vector<std::pair<int, int>> OverlayAnnotation(bool bAnnotation);
    void LookAtSharedApplicationAfterCapture(PassPlan& uPlan);
    // Every session takes the changes; waiting ones are answered, or given the meeting's page
    // while nothing is shown.
    void FanOutToSessions(const PassPlan& uPlan, const MyRegion& oChanged);
    // The shared application is covered or minimised: no frame of it goes out.
    bool SharedApplicationHidden(bool bApplicationShared) const;
    bool RecordingHeldBack(const ViewerSession& oSession) const;
    // A request may be answered between passes from what the last pass left pending.
    bool MayAnswerNow(const ViewerSession& oSession) const;
    // Copies what of the frame fits into the capture buffer (the rest stays as it was).
    void TakeCapturedFrame(const CapturedFrame& uFrame);
    // The recorder's session 3073 (item 128).
    void StartRecorderSession();
    // Item 310: the annotated shared area saved as a picture, the presenter told where.
    void SaveAnnotationSnapshot();
    // Asks the application-sharing tracking for the shared application's covered and
    // minimised states; logs what changed, and notes that a full frame is due once the
    // application is no longer covered. True when either state changed.
    bool RefreshSharedApplicationState();
    void UpdateCursor(const RECT& rcFull);
    RECT ScreenRect() const;
    void SendAcknowledgements(const std::vector<std::pair<int, int>>& vAcknowledgements);
    // A change the clipboard monitor took, handed to every viewer that takes a clipboard.
    void PresenterChangeClipboard(std::unique_ptr<ClipboardRecord> pRecord);
    // Changes on this machine are reported only while somebody else is in the meeting; a
    // presenter left alone by its last viewer also empties the clipboard it shared.
    void ApplyClipboardRule(bool bViewerLeft);

    // In a session whose screen cannot be captured (Wayland, no X display): logs why and
    // shows the presenter one alert; true then.
    bool RefuseUncapturableSession();

    std::atomic<int> m_iSharedMonitor{0};
    std::atomic<bool> m_bDisplayMeetingPanel{false};
    std::atomic<int> m_iFullScreenUpdateInterval{0};
    std::atomic<int> m_iFullScanPeriod{0};
    // True while the screen is shown to viewers; the push requester's watchdog runs only then.
    std::atomic<bool> m_bShowing{true};
    // Both post to this processor's mailbox; declared after what they read.
    PushRequester m_oPushRequester;
    PresenterHeartBeat m_oPresenterHeartBeat;
    std::atomic<int> m_iDesktopBackgroundRestores{0};

    // Its news and its clipboard monitor's changes are posted to the mailbox, which outlives it.
    std::unique_ptr<PresenterKernel> m_oPresenterKernel;
    // Descriptors of the kernel's two buffers (the reference one viewers encode from, and the
    // one captures land in); null until the first set-up succeeded.
    std::unique_ptr<ScreenBuffer> m_uScreenBuffer;
    std::unique_ptr<ScreenBuffer> m_uCurrentScreenBuffer;
    std::map<int, std::unique_ptr<ViewerSession>> m_oViewerSessionMap;
    // Works on the sessions above and the push requester; declared after both.
    PresenterPushRelay m_oPushRelay{m_oViewerSessionMap, m_oPushRequester};
    // Interactive viewers still owed their set-up.
    std::set<int> m_vSetupPending;
    CursorState m_uCursor;
    bool m_bHasCursor = false;
    RECT m_rcViewport{0, 0, 0, 0};
    RECT m_rcFull{0, 0, 0, 0};
    bool m_bOperating = false;
    std::chrono::steady_clock::time_point m_tNextBufferTry;
    bool m_bPassInBatch = false;
    bool m_bForceFullFrame = false;
    bool m_bShowChanged = false;
    // Showing was stopped for this presenting period (GUI_STOP_SHARING_PRESENTER): a later
    // request to show, such as the shared window coming back from the task bar, shows nothing.
    bool m_bIsShowingStopped = false;
    // Keep-alive ticks so far; the cache statistics are logged on every third.
    int m_iKeepAliveTicks = 0;
    bool m_bLastAnnotation = false;
    // Size of the last frame delivered through item 302 (0 before the first).
    int m_iLastFrameWidth = 0;
    int m_iLastFrameHeight = 0;
    // Acknowledgements taken with the annotation layer outside a pass (a snapshot): they leave
    // after the next frame, with that pass's own.
    std::vector<std::pair<int, int>> m_vHeldAcknowledgements;
    // Set when the shared application stops being covered: the next pass sends it whole.
    bool m_bRefreshAfterOverlap = false;
    // Passes that captured nothing (no full frame due, nobody waiting); every tenth asks the
    // tracking how the shared application is.
    int m_iIdlePasses = 0;
    bool m_bDisplayCheckFailureLogged = false;
    bool m_bCurrentResolutionFailureLogged = false;
    std::atomic<int> m_iScreenPasses{0};
    std::atomic<int> m_iSessionCount{0};
    std::atomic<bool> m_bBlanking{false};
    std::atomic<int> m_iRefusedInputs{0};
    std::atomic<int> m_iAcknowledgementsSent{0};
    std::atomic<bool> m_bBuffersReady{false};
    std::atomic<int64_t> m_lPixelsEncoded{0};
    // What the compared passes found changed, for the tiles' WebP method.
    TileChangeHistory m_oTileChangeHistory;
    // The tiles of the pass being handed to the sessions, shared by viewers asking alike.
    PassEncodings m_oPassEncodings;
    std::atomic<int64_t> m_lTilesShared{0};
    // The viewers with a session, as the controller's door asks about them: added when the
    // controller hands a viewer over (before the thread makes its session), kept in step by the
    // thread as sessions come and go.
    mutable std::mutex m_uServedViewersLock;
    std::set<int> m_oServedViewers;
    // Guards m_vLastChanged, which the thread writes and tests read.
    std::mutex m_uLastChangedLock;
    std::vector<RECT> m_vLastChanged;
};
