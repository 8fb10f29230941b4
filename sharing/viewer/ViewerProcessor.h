#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sharing/ClipboardMonitor.h"
#include "sharing/SharingMailboxThread.h"
#include "sharing/viewer/ViewerDeltaReassembler.h"
#include "sharing/viewer/ViewerKernel.h"
#include "sharing/viewer/ViewerMessage.h"
#include "sharing/wire/RecordAssembler.h"
#include "support/ClientBase.h"

// The viewer side of screen sharing: a thread that takes its mailbox's records, asks the
// presenter for screen updates, puts the presenter's deltas together and applies them to the
// screen image of its ViewerKernel, and sends the local keyboard, mouse and clipboard to the
// presenter.
//
// Threads: the controller (and the facade, for the scale) call the entry points on their own
// threads, the viewer window and the clipboard monitor report on theirs. All of it reaches
// the viewer thread as records in its one mailbox, taken in the order posted, so that
// everything below runs on the viewer thread alone. What the controller set is also kept in
// atomics that it can read back at once.
class ViewerProcessor : public SharingMailboxThread<ViewerMessage::Message> {
public:
    // The items of one frame collected across its sub-deltas may hold at most this many bytes:
    // a frame that never ends must not grow without bound.
    static constexpr size_t MAX_FRAME_BYTES = size_t(256) << 20;
    // More items than this in one batch leave push mode: the viewer cannot keep up.
    static constexpr size_t MAX_BATCH_IN_PUSH_MODE = 60;
    // The window's key and pointer records are a few bytes; anything longer is not one.
    static constexpr size_t MAX_INPUT_RECORD_BYTES = 64;
    // Seconds without presenter data before the heart-beat restarts the request cycle.
    static constexpr int64_t UPDATE_WATCHDOG_SECONDS = 15;

    // Client-wide values of the viewer: set while a controlling viewer asked the presenter to
    // blank its screen in this operating period; the size of the last batch.
    static inline std::atomic<bool> m_bPresenterScreenBlanked{false};
    static inline std::atomic<int> m_iViewerInboundQueueSize{0};

    ViewerProcessor();
    ~ViewerProcessor() override;

    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void ChangeSharingState(int iState) override;
    void OwnerSetNewPosition(intptr_t hOwnerWindow) override;
    void OwnerSetNewScale(int iScaleCode) override;
    void PostAnnotationStopped() override;
    void RefreshCaptionButtons() override;
    // The presenter's machine as the controller read it from 75, kept as this viewer's
    // presenter information.
    void SetPresenterInfo(const CallRecord& uRecord) override;
    void SetPresenterInfo(const PresenterInfo& uInfo);
    void SetPresenterWindowSize(uint16_t hWidth, int iHeight) override;
    void SetViewerControlAbility(bool bEnable) override;
    // Called by the controller when the server asks this viewer to leave push mode.
    void SwitchToSlowConnection(bool bRequestedByServer) override;
    void HeartBeat() override;

    int GetSharingState() const { return m_iSharingState.load(); }
    intptr_t GetOwnerWindow() const { return m_hOwnerWindow.load(); }
    int GetScaleCode() const { return m_iScaleCode.load(); }
    int GetAnnotationStoppedNotices() const { return m_iAnnotationStoppedNotices.load(); }
    int GetCaptionRefreshes() const { return m_iCaptionRefreshes.load(); }
    PresenterInfo GetPresenterInfo();
    int GetPresenterWindowWidth() const { return m_iWindowWidth.load(); }
    int GetPresenterWindowHeight() const { return m_iWindowHeight.load(); }
    bool GetViewerControlAbility() const { return m_bControlAbility.load(); }
    // Calls of SetViewerControlAbility so far (each one reaches the viewer kernel).
    int GetControlAbilityCalls() const { return m_iControlAbilityCalls.load(); }
    bool IsSlowConnection() const { return m_bSlowConnection.load(); }
    bool IsStartedToOperate() const { return m_bStartedToOperate.load(); }

    // Read on the viewer thread, or once the thread has ended (tests).
    ViewerKernel& Kernel() { return m_oViewerKernel; }
    ViewerDeltaReassembler& Reassembler() { return m_oDelta; }
    bool IsClosed() const { return m_bClosed.load(); }
    // Waits until the calls made so far were applied by the thread (bounded; tests).
    bool WaitUntilCallsApplied(int iTimeoutMs = 30000) { return WaitUntilIdle(iTimeoutMs); }
    // A packet of the viewer window (caption command, key event) for this thread; from any
    // thread.
    void QueueWindowPacket(int iCommand, const std::string& sExtra, const std::vector<uint8_t>& vData);

protected:
    void Take(ViewerMessage::Message& uMessage) override;
    void OnBatch(size_t iItems) override;
    void OnLoopEnd() override;
    int OperatingCommand(bool bRun) const override;

private:
    // One per record of the mailbox, on the thread.
    void TakeRecord(FromMeeting& uRecord);
    void TakeRecord(Operate& uRecord);
    void TakeRecord(RecorderStarted& uRecord);
    void TakeRecord(ViewerMessage::HeartBeat& uRecord);
    void TakeRecord(ViewerMessage::Pause& uRecord);
    void TakeRecord(ViewerMessage::WindowCommand& uRecord);
    void TakeRecord(ViewerMessage::WindowPacket& uRecord);
    void TakeRecord(ViewerMessage::Viewport& uRecord);
    void TakeRecord(ViewerMessage::Scale& uRecord);
    void TakeRecord(ViewerMessage::OwnerWindow& uRecord);
    void TakeRecord(ViewerMessage::PresenterMachine& uRecord);
    void TakeRecord(ViewerMessage::ControlAbility& uRecord);
    void TakeRecord(ViewerMessage::SlowConnection& uRecord);
    void TakeRecord(ViewerMessage::WindowPost& uRecord);
    void TakeRecord(ViewerMessage::ClipboardChanged& uRecord);
    // A packet from the meeting.
    void Handle(MeetingPacket& oPacket);
    // A key or pointer record of the window, for the presenter.
    void QueueInput(int iCommand, std::vector<uint8_t> vData);

    // ---- The request cycle and the presenter's settings -----------------------------------
    void ResetState();
    void ProcessScreenPacket(MeetingPacket& oPacket);
    bool ProcessPresenterResponse(uint16_t hCommand, const uint8_t* pData, size_t iLength, bool bDeltaHeader);
    void GenerateScreenUpdateRequest();
    void GenerateFirstFullScreenRequest();
    void AskForStill();
    void PauseUpdate(bool bRunning);
    // The heart-beat's work: a presenter silent too long is asked for a full screen again.
    void UpdateWatchdog();
    void DoSwitchToSlowConnection(bool bRequestedByServer);
    bool PresenterSetupViewer(const std::string& sText);
    void UpdateResolution(const uint8_t* pData, size_t iLength);
    void SettingsChange(const std::string& sText);
    void StartOperating(uint16_t hPresenterUserId);
    void StopOperating();
    void DoSetViewerControlAbility(bool bEnable);

    // ---- Deltas, cursor, clipboard and input ----------------------------------------------
    void UpdateViewerWindowByImage(const uint8_t* pData, size_t iLength,
                                   ViewerDeltaReassembler::Piece ePiece);
    void TakeItems(ScreenUpdateList& vItems);
    void DumpItems(const ScreenUpdateList& vItems);
    void UpdateCursor(const uint8_t* pData, size_t iLength);
    void UpdatePushedCursor(const uint8_t* pData, size_t iLength);
    void UpdateClipboard(const uint8_t* pData, size_t iLength);
    void ViewerClipboardEvent(std::unique_ptr<ClipboardRecord> pRecord);
    // A caption command of the window, sent on to the presenter through the controller.
    void ForwardToController(int iCommand, const std::string& sExtra);
    void StreamingHandOver();
    void SaveAnnotation();

    // ---- Sending ------------------------------------------------------------------------------
    bool WriteInteractiveMeetingPacket(uint16_t hCommand, const uint8_t* pData, size_t iLength,
                                       const std::string& sExtra);
    // A fault in the presenter's data: logged, the controller asked to disconnect, closed.
    void Close(const char* sFunction, const char* sLine);

    // Its clipboard monitor's changes are posted to the mailbox, which outlives it.
    ViewerKernel m_oViewerKernel;

    // Viewer thread only.
    uint16_t m_hPresenterUserId = 0xFFFF;
    int64_t m_tLastUpdate = 0;
    int m_iDeltaId = -1;
    int m_hFrameId = -1;
    int m_iRequestId = 0;
    int m_iRequestIdReceived = 0;
    bool m_bRequestedStill = false;
    bool m_bPauseUpdate = false;
    bool m_bRequestHeldBack = false;
    bool m_bHaveScreenBuffer = false;
    ScreenBuffer m_uScreenBuffer;  // the first buffer's descriptor after each set-up or size change
    ViewerDeltaReassembler m_oDelta;
    ScreenUpdateList m_vScreenUpdateItem;
    size_t m_iFrameBytes = 0;
    int m_iImageDumpCount = 0;
    std::unique_ptr<CursorState> m_uCursor;
    RecordAssembler m_oCursorPiece;
    RecordAssembler m_oClipboardPiece;
    RecordAssembler m_oCursorPushPiece;
    std::atomic<bool> m_bClosed{false};

    // What the controller set, readable at once from its thread.
    std::atomic<bool> m_bStartedToOperate{false};
    std::atomic<int> m_iSharingState{1};
    std::atomic<intptr_t> m_hOwnerWindow{0};
    std::atomic<int> m_iScaleCode{0};
    std::atomic<int> m_iAnnotationStoppedNotices{0};
    std::atomic<int> m_iCaptionRefreshes{0};
    // Guards m_uPresenterInfo.
    std::mutex m_uInfoLock;
    PresenterInfo m_uPresenterInfo;
    std::atomic<int> m_iWindowWidth{0};
    std::atomic<int> m_iWindowHeight{0};
    std::atomic<bool> m_bControlAbility{false};
    std::atomic<int> m_iControlAbilityCalls{0};
    std::atomic<bool> m_bSlowConnection{false};
};
