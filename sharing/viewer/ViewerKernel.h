#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/CursorState.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "sharing/ClipboardMonitor.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/ViewerWindowSink.h"
#include "support/ClientBase.h"

class SceenVideoDecoder;

// The part of the viewer that owns the image of the presenter's screen: the two screen
// buffers the window paints from, the screen-video decoder that fills them, the viewer
// window (through ViewerWindowSink) and the clipboard monitor of remote-access meetings.
// Everything runs on the viewer thread; the viewer processor turns calls from other threads
// into records of its mailbox before they reach here.
class ViewerKernel : public MyScreenVideoCallback {
public:
    // A local mouse event this recent hides pushed cursor positions (seconds).
    static constexpr int64_t LOCAL_MOUSE_SECONDS = 2;

    explicit ViewerKernel(ClipboardMonitor::ReportSink fClipboardReport);
    ~ViewerKernel() override;
    ViewerKernel(const ViewerKernel&) = delete;
    ViewerKernel& operator=(const ViewerKernel&) = delete;

    bool PresenterSetupViewer(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);
    bool InitScreenBuffer(int iWidth, int iHeight);
    // Decodes the frame's screen video into the back buffer and hands every item to the
    // window (or drops them without one); vItems is empty afterwards. False when the screen
    // video did not decode (the decoder is renewed and the frame dropped).
    bool ScreenUpdate(ScreenUpdateList& vItems, bool bKeyFrame);
    bool UpdateCursor(const CursorState& uCursor, bool bPositionOnly);
    void DecodedImageCallback(uint8_t* sBuffer, int iWidth, int iHeight) override;

    // A copy of the first buffer's descriptor; false when no buffers exist.
    bool GetScreenBuffer(ScreenBuffer& uOut) const;
    // The front buffer, or null.
    const ScreenBuffer* GetFrontBuffer() const;
    ViewerScreenBuffers& Buffers() { return m_oBuffers; }

    void SetViewport(int iWidth, int iHeight);
    void SetScale(int iScale);
    void SetOwnerWindow(intptr_t hWindow) { m_hOwnerWindow = hWindow; }
    // How the window asks the presenter for a still (an item it could not draw); set by the
    // processor before any window is made.
    void SetPushCommand(std::function<void(int iCommand)> fPush) { m_fPushCommand = std::move(fPush); }
    // How the window sends a controlling viewer's keys and pointer; set likewise.
    void SetPushInput(std::function<void(int iCommand, std::vector<uint8_t> vData)> fPush) {
        m_fPushInput = std::move(fPush);
    }
    // How the window's caption commands and key events reach the presenter; set likewise.
    void SetPushPacket(decltype(ViewerWindowSink::Setup::fPushPacket) fPush) { m_fPushPacket = std::move(fPush); }
    void SetPresenterInfo(const PresenterInfo& uInfo);
    void SetViewerControlAbility(bool bEnable);
    void BecomeController(bool bController);
    void SetPresenterUserId(uint16_t hUserId) { m_hPresenterUserId = hUserId; }
    void SetLastLocalMouse(int64_t tNow) { m_tLastLocalMouse = tNow; }
    // Posts a message without payload (caption buttons, hide cursor) when a window exists.
    void PostToWindow(int iMessage);

    // The presenter's clipboard: to the monitor when one runs, else dropped.
    void SetClipboard(std::unique_ptr<ClipboardRecord> pRecord);
    void StartClipboardMonitor();
    bool HasClipboardMonitor() const { return m_oClipboardMonitor != nullptr; }
    // The clipboard monitor stops and the window goes.
    void Stop();
    // The annotated screen as a PNG in the user's folder; false without a window or on failure.
    bool SaveAnnotation();

    int GetViewportWidth() const { return m_hViewportWidth; }
    int GetViewportHeight() const { return m_hViewportHeight; }
    bool HasWindow() const { return m_oWindow != nullptr; }
    bool GetViewerControlAbility() const { return m_bViewerControlAbility; }
    const PresenterInfo& GetPresenterInfo() const { return m_uPresenterInfo; }

private:
    static bool ScreenItemPainterAllows(int iWidth, int iHeight);
    void RemoveWindow();
    void RenewDecoder(int iWidth, int iHeight);
    void ReportSizes();

    uint16_t m_hPresenterUserId = 0;
    bool m_bViewerControlAbility = false;
    ClipboardMonitor::ReportSink m_fClipboardReport;
    intptr_t m_hOwnerWindow = 0;
    std::function<void(int iCommand)> m_fPushCommand;
    std::function<void(int iCommand, std::vector<uint8_t> vData)> m_fPushInput;
    decltype(ViewerWindowSink::Setup::fPushPacket) m_fPushPacket;
    PresenterInfo m_uPresenterInfo;
    ViewerScreenBuffers m_oBuffers;
    uint16_t m_hViewportWidth = 16;
    uint16_t m_hViewportHeight = 16;
    std::unique_ptr<ViewerWindowSink> m_oWindow;
    bool m_bRecordPlay = true;
    int64_t m_tLastLocalMouse = 0;
    bool m_bBecomeController = false;
    std::unique_ptr<ClipboardMonitor> m_oClipboardMonitor;
    int m_iVideoOffsetX = 0;
    int m_iVideoOffsetY = 0;
    std::unique_ptr<SceenVideoDecoder> m_oSceenVideoDecoder;
};
