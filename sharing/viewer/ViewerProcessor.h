#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "sharing/ClipboardMonitor.h"
#include "sharing/SharingProcessorThread.h"
#include "sharing/viewer/ViewerDeltaReassembler.h"
#include "sharing/viewer/ViewerKernel.h"
#include "sharing/wire/RecordAssembler.h"
#include "support/ClientBase.h"

// The viewer side of screen sharing: a thread that drains its queue, asks the presenter for
// screen updates, puts the presenter's deltas together and applies them to the screen image
// of its ViewerKernel, and sends the local keyboard, mouse and clipboard to the presenter.
//
// Threads: the controller (and the facade, for the scale) call the entry points on their own
// threads. Meeting packets and the commands the protocol queues go onto the packet queue;
// the setters that act on the kernel or the request state become typed calls on a queue of
// their own, applied by the viewer thread before its next batch, so that everything below
// runs on the viewer thread alone. What the controller set is also kept in atomics that it
// can read back at once.
class ViewerProcessor : public SharingProcessorThread {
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
    // How long the thread sleeps before it looks at its call and clipboard queues anyway.
    static constexpr int64_t WAKE_INTERVAL_MS = 50;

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
    bool WaitUntilCallsApplied(int iTimeoutMs = 5000);
    // A packet of the viewer window (caption command, key event) onto this thread's queue,
    // laid out as a received one; from any thread.
    void QueueWindowPacket(int iCommand, const std::string& sExtra, const std::vector<uint8_t>& vData);

protected:
    void OnWake() override;
    void OnBatch(size_t iItems) override;
    void Handle(MeetingPacket& oPacket, int iUserId, intptr_t iValue) override;
    void OnLoopEnd() override;
    int64_t WakeIntervalMs() const override { return WAKE_INTERVAL_MS; }
    int OperatingCommand(bool bRun) const override;

private:
    // The setters' calls, applied on the viewer thread.
    struct CallViewport { int iWidth, iHeight; };
    struct CallScale { int iScale; };
    struct CallOwner { intptr_t hWindow; };
    struct CallPresenterInfo { PresenterInfo uInfo; };
    struct CallControlAbility { bool bEnable; };
    struct CallSlowConnection { bool bRequestedByServer; };
    struct CallWindowPost { int iMessage; };
    using Call = std::variant<CallViewport, CallScale, CallOwner, CallPresenterInfo, CallControlAbility,
                              CallSlowConnection, CallWindowPost>;
    void QueueCall(Call uCall);
    // A key or pointer record of the window, queued as the internal command it names.
    void QueueInput(int iCommand, std::vector<uint8_t> vData);
    void ApplyCall(Call& uCall);

    // ---- The request cycle and the presenter's settings -----------------------------------
    void ResetState();
    void ProcessScreenPacket(MeetingPacket& oPacket);
    bool ProcessPresenterResponse(uint16_t hCommand, const uint8_t* pData, size_t iLength, bool bDeltaHeader);
    void GenerateScreenUpdateRequest();
    void GenerateFirstFullScreenRequest();
    void AskForStill();
    void PauseUpdate(bool bRunning);
    void HeartBeat();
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
    void ForwardToController(const MeetingPacket& oPacket);
    void StreamingHandOver();
    void SaveAnnotation();

    // ---- Sending ------------------------------------------------------------------------------
    bool WriteInteractiveMeetingPacket(uint16_t hCommand, const uint8_t* pData, size_t iLength,
                                       const std::string& sExtra);
    // A fault in the presenter's data: logged, the controller asked to disconnect, closed.
    void Close(const char* sFunction, const char* sLine);

    // The clipboard monitor's changes; drained by the viewer thread. Made before the kernel,
    // whose monitor pushes to it, and gone after it.
    std::unique_ptr<ClipboardChangeQueue> m_oClipboardQueue;
    ViewerKernel m_oViewerKernel;
    // Guards m_vCalls; a leaf.
    std::mutex m_uCallLock;
    std::vector<Call> m_vCalls;
    std::atomic<int> m_iCallsQueued{0};
    std::atomic<int> m_iCallsApplied{0};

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
