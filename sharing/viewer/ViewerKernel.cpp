/*
 * Turns what the presenter sends into something the viewer window can show. PresenterSetupViewer
 * comes first: it replaces the window, then the decoder and the screen buffers, and only then can
 * a frame be placed. For each frame ScreenUpdate feeds the video bytes to the decoder, whose
 * picture comes back through DecodedImageCallback into the back buffer, and the item list is then
 * posted to the window. The viewport size and the video offset are the state these steps share,
 * and the window's paint lock guards the moments when the front buffer may change or be replaced.
 * Cursor, scale and viewport changes go to the window as messages that own their payload.
 */
#include "sharing/viewer/ViewerKernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "client/SharedFrameSink.h"
#include "gui/GUI.h"
#include "gui/GUIViewer.h"
#include "media/codecs/CxImage.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "media/codecs/ScreenItemPainter.h"
#include "support/ClientBase.h"
#include "support/DeferredDeletion.h"
#include "support/FileDeleter.h"
#include "support/GUICommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {
constexpr const char* FN_SETUP = "ViewerKernel::PresenterSetupViewer";
// RenewDecoder logs under this name too, so a decoder that fails to start after a bad frame also
// shows up as InitScreenBuffer.
constexpr const char* FN_INIT = "ViewerKernel::InitScreenBuffer";
constexpr const char* FN_UPDATE = "ViewerKernel::ScreenUpdate";
const char* TF(bool b) {
    return b ? "true" : "false";
}
// A range test: it holds only while the screen video types have consecutive values from
// SCREEN_VIDEO to SCREEN_VIDEO3.
bool IsScreenVideo(int iType) {
    return iType >= ScreenUpdateItem::SCREEN_VIDEO && iType <= ScreenUpdateItem::SCREEN_VIDEO3;
}
}  // namespace

// Starting the last local mouse time at the current time makes the viewer's first moments count as
// recent local input: built at second 100, UpdateCursor still sees it as recent at 101 but no
// longer at 102.
ViewerKernel::ViewerKernel(ClipboardMonitor::ReportSink fClipboardReport)
    : m_fClipboardReport(std::move(fClipboardReport)), m_tLastLocalMouse(g_lCurrentTime.load()) {
    // Without a configuration object the default of true stands. With one, a missing entry or a
    // value other than Y turns the flag off.
    if (MyConfigure* pConfigure = MyConfigure::GetInstance()) {
        std::string sValue;
        m_bRecordPlay = pConfigure->ReadConfigure("<__DISPLAY_RECORDING_VIEWER__>", "</__DISPLAY_RECORDING_VIEWER__>",
                                                  sValue) &&
                        sValue == "Y";
    }
}

ViewerKernel::~ViewerKernel() {
    Stop();
}

void ViewerKernel::RemoveWindow() {
    m_oWindow.reset();
}

// The new decoder is built before the assignment destroys the old one. Since the old one goes
// here, this must not be called from DecodedImageCallback while that decoder is still at work. A
// failed InitDecode is logged and not reported to the caller.
void ViewerKernel::RenewDecoder(int iWidth, int iHeight) {
    m_oSceenVideoDecoder = std::make_unique<SceenVideoDecoder>(this);
    if (!m_oSceenVideoDecoder->InitDecode(iWidth, iHeight))
        LOG_WRITE(FN_INIT, 2, "m_oSceenVideoDecoder->InitDecode(%d, %d) failed", iWidth, iHeight);
}

// Sends nothing until the buffers exist, which is why setup calls it after InitScreenBuffer.
void ViewerKernel::ReportSizes() {
    GUI* oGUI = GUI::m_oGUI;
    if (!oGUI || !m_oBuffers.Exists())
        return;
    ViewerSizes uSizes;
    uSizes.m_iPresenterScreenWidth = m_oBuffers.Buffer(0).m_hWidth;
    uSizes.m_iPresenterScreenHeight = m_oBuffers.Buffer(0).m_hHeight;
    uSizes.m_iViewportWidth = m_hViewportWidth;
    uSizes.m_iViewportHeight = m_hViewportHeight;
    oGUI->Execute(GUICommand::SET_VIEWER_SIZES, &uSizes);
}

bool ViewerKernel::PresenterSetupViewer(int iScreenWidth, int iScreenHeight, int iViewportWidth,
                                        int iViewportHeight) {
    // Sizes from the presenter: a screen the viewer cannot hold, or a viewport larger than
    // the screen it is part of, is refused before anything is made.
    if (!ScreenItemPainterAllows(iScreenWidth, iScreenHeight) || iViewportWidth < 1 || iViewportHeight < 1 ||
        iViewportWidth > iScreenWidth || iViewportHeight > iScreenHeight) {
        LOG_WRITE(FN_SETUP, 3, "refused: screen %d x %d with viewport %d x %d", iScreenWidth, iScreenHeight,
                  iViewportWidth, iViewportHeight);
        return false;
    }
    // From here on a failure no longer leaves the viewer as it was: the new viewport is stored and
    // the old window is gone. The refusal above changes nothing.
    m_hViewportWidth = uint16_t(iViewportWidth);
    m_hViewportHeight = uint16_t(iViewportHeight);
    // The old window holds a pointer to the buffers, so it goes before InitScreenBuffer sets them
    // up again.
    RemoveWindow();
    ViewerWindowSink::Factory pFactory = ViewerWindowSink::m_pFactory.load();
    // A factory that makes nothing (no display to show a window on) leaves the viewer
    // without a window, as no factory does.
    std::unique_ptr<ViewerWindowSink> oWindow = pFactory ? pFactory() : nullptr;
    if (oWindow) {
        ViewerWindowSink::Setup uSetup;
        uSetup.iScreenWidth = iScreenWidth;
        uSetup.iScreenHeight = iScreenHeight;
        uSetup.iViewportWidth = iViewportWidth;
        uSetup.iViewportHeight = iViewportHeight;
        uSetup.hPresenterUserId = m_hPresenterUserId;
        uSetup.hOwnerWindow = m_hOwnerWindow;
        uSetup.bBecomeController = m_bBecomeController;
        // The window keeps no buffers of its own. At Create they are still those of the previous
        // setup, or none, because InitScreenBuffer runs later. The window must not outlive this
        // object.
        uSetup.pBuffers = &m_oBuffers;
        uSetup.bPresenterPaused = m_uPresenterInfo.m_bIsPausedSharing;
        // The length stops at the size of the array, so a name that fills it without a terminating
        // zero is not read past its end.
        uSetup.sPresenterName.assign(m_uPresenterInfo.m_sPresenterName,
                                     ::strnlen(m_uPresenterInfo.m_sPresenterName, sizeof(m_uPresenterInfo.m_sPresenterName)));
        uSetup.sMachineName.assign(m_uPresenterInfo.m_sMachineName,
                                   ::strnlen(m_uPresenterInfo.m_sMachineName, sizeof(m_uPresenterInfo.m_sMachineName)));
        // Copied, not moved: the next setup needs the same callbacks for its new window.
        uSetup.fPushCommand = m_fPushCommand;
        uSetup.fPushInput = m_fPushInput;
        uSetup.uPresenterInfo = m_uPresenterInfo;
        uSetup.fPushPacket = m_fPushPacket;
        if (!oWindow->Create(uSetup)) {
            LOG_WRITE(FN_SETUP, 3, "m_oMyViewerWindow->MyCreateWindow() failed");
            return false;
        }
        // Only a window whose Create succeeded gets here, so the other methods need to test just
        // for null.
        m_oWindow = std::move(oWindow);
    } else {
        // No window here (no window layer, or no display): the buffers still follow the
        // presenter so that the stream and the snapshot have the screen.
        LOG_WRITE(FN_SETUP, 1, "no viewer window on this system; the shared screen is kept but not shown");
    }
    if (!InitScreenBuffer(iScreenWidth, iScreenHeight)) {
        LOG_WRITE(FN_SETUP, 3, "InitScreenBuffer(%d, %d, true) failed", iScreenWidth, iScreenHeight);
        RemoveWindow();
        return false;
    }
    ReportSizes();
    return true;
}

bool ViewerKernel::InitScreenBuffer(int iWidth, int iHeight) {
    LOG_WRITE(FN_INIT, 0, "m_bRecordPlay = %s", TF(m_bRecordPlay));
    if (!ScreenItemPainterAllows(iWidth, iHeight)) {
        LOG_WRITE(FN_INIT, 3, "a screen of %d x %d cannot be set up", iWidth, iHeight);
        return false;
    }
    // The decoder is made for the whole screen, not the viewport. DecodedImageCallback later cuts
    // the viewport out of its picture.
    RenewDecoder(iWidth, iHeight);
    bool bOk;
    if (m_oWindow) {
        // The window paints under this lock; it never sees half-made buffers.
        std::lock_guard<std::mutex> g(m_oWindow->PaintLock());
        bOk = m_oBuffers.Init(iWidth, iHeight);
    } else {
        bOk = m_oBuffers.Init(iWidth, iHeight);
    }
    return bOk;
}

bool ViewerKernel::ScreenItemPainterAllows(int iWidth, int iHeight) {
    return ScreenItemPainter::IsSetupSizeAllowed(iWidth, iHeight);
}

// Needs a list without null entries. Video items serve two purposes: their bytes go to the decoder
// here, and they still travel to the window with the other items.
bool ViewerKernel::ScreenUpdate(ScreenUpdateList& vItems, bool bKeyFrame) {
    size_t iSum = 0, iVideoItems = 0;
    const ScreenUpdateItem* pOnly = nullptr;
    for (const auto& u : vItems) {
        if (!IsScreenVideo(u->m_iType))
            continue;
        // DecodedImageCallback reads this offset, so it is set before Decode. With several video
        // items the last one's position counts, even if that item has no data.
        m_iVideoOffsetX = u->m_hX;
        m_iVideoOffsetY = u->m_hY;
        if (u->m_sData && u->m_lLength > 0) {
            iSum += size_t(u->m_lLength);
            ++iVideoItems;
            pOnly = u.get();
        }
    }
    if (iSum > 0 && m_oSceenVideoDecoder) {
        bool bDecoded = false;
        try {
            // A single item is decoded in place, which spares the copy.
            if (iVideoItems == 1) {
                bDecoded = m_oSceenVideoDecoder->Decode(pOnly->m_sData, pOnly->m_lLength, bKeyFrame);
            } else {
                // Several items are pieces of one stream and are joined in list order. Items of
                // 300 and 200 bytes give iSum 500 and one Decode call on 500 bytes.
                std::vector<uint8_t> vJoined;
                vJoined.reserve(iSum);
                for (const auto& u : vItems)
                    if (IsScreenVideo(u->m_iType) && u->m_sData && u->m_lLength > 0)
                        vJoined.insert(vJoined.end(), u->m_sData, u->m_sData + u->m_lLength);
                bDecoded = m_oSceenVideoDecoder->Decode(vJoined.data(), int(vJoined.size()), bKeyFrame);
            }
        } catch (const std::exception&) {
            LOG_WRITE(FN_UPDATE, 2, "m_oSceenVideoDecoder->Decode() throw exception.");
            bDecoded = false;
        }
        if (!bDecoded) {
            LOG_WRITE(FN_UPDATE, 2, "m_oSceenVideoDecoder->Decode() return false.");
            const ScreenBuffer& uFirst = m_oBuffers.Buffer(0);
            // Decode has returned by now, so its decoder can be replaced. The items that are not
            // video are dropped with the frame as well.
            RenewDecoder(uFirst.m_hWidth, uFirst.m_hHeight);
            vItems.clear();
            return false;
        }
    }
    if (m_oWindow && !vItems.empty()) {
        ViewerWindowMessage uMessage;
        uMessage.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        uMessage.wParam = bKeyFrame ? 1 : 0;
        // The message takes over the list, as the window handles it after this call has returned.
        uMessage.oItems = std::make_unique<ScreenUpdateList>(std::move(vItems));
        m_oWindow->Post(std::move(uMessage));
    }
    // Without a window this is where the items are dropped; after the move it makes sure the
    // caller's list is empty.
    vItems.clear();
    return true;
}

void ViewerKernel::DecodedImageCallback(uint8_t* sBuffer, int w, int h) {
    // Takes ownership of the frame, so every return below frees it. The decoder must allocate it
    // with new[] and not touch it afterwards.
    std::unique_ptr<uint8_t[]> uFrame(sBuffer);
    ++ClientBase::m_iDecodedScreenVideoFrames;
    if (!m_oWindow || !sBuffer || w <= 0 || h <= 0 || !m_oBuffers.Exists())
        return;
    const int iBack = m_oBuffers.Back();
    ScreenBuffer& uBack = m_oBuffers.Buffer(iBack);
    // 64-bit values keep the sums and the row offsets below from overflowing int.
    const int64_t iBufferWidth = uBack.m_hWidth, iBufferHeight = uBack.m_hHeight;
    const int64_t vw = m_hViewportWidth, vh = m_hViewportHeight;
    // The window only ever touches the front buffer; the back one is ours until the swap.
    if (vw == iBufferWidth && vh == iBufferHeight && vw == w && vh == h && m_iVideoOffsetX == 0 &&
        m_iVideoOffsetY == 0) {
        // One copy is enough when frame, viewport and buffer have the same size and the offset is
        // zero. It relies on buffer rows of exactly w * 4 bytes, without padding.
        std::memcpy(uBack.m_pBits, sBuffer, size_t(w) * size_t(h) * 4);
    } else {
        // Parts the frame does not cover become zero instead of showing an older picture.
        std::memset(uBack.m_pBits, 0, size_t(uBack.m_hBytesPerLine) * size_t(iBufferHeight));
        const int64_t x0 = m_iVideoOffsetX, y0 = m_iVideoOffsetY;
        // A row is copied only when it lies wholly inside both the frame and the buffer.
        if (x0 >= 0 && y0 >= 0 && x0 + vw <= w && vw <= iBufferWidth) {
            // The offset applies to the frame only; the viewport lands at the buffer's top left.
            // With a 1024 x 768 frame, an 800 x 600 viewport and offset (100, 200), row 0 is read
            // from byte (200 * 1024 + 100) * 4 = 819600, and copying ends after 568 rows, where
            // the frame ends. The last 32 rows stay zero.
            for (int64_t r = 0; r < vh && y0 + r < h && r < iBufferHeight; ++r)
                std::memcpy(uBack.m_pBits + r * uBack.m_hBytesPerLine, sBuffer + ((y0 + r) * w + x0) * 4,
                            size_t(vw) * 4);
        }
    }
    // Marked ready only after the last pixel is written. The swap then runs under the paint lock,
    // so the front buffer does not change in the middle of a paint.
    m_oBuffers.SetReady(iBack);
    std::lock_guard<std::mutex> g(m_oWindow->PaintLock());
    m_oBuffers.SwapIfFrontPainted();
}

bool ViewerKernel::UpdateCursor(const CursorState& uCursor, bool bPositionOnly) {
    const int64_t tNow = g_lCurrentTime.load();
    // Local input counts only for a viewer with control ability, and only in meeting type 3 or
    // view-only mode.
    const bool bLocalMouse = m_bViewerControlAbility &&
                             (ClientBase::m_iMeetingType.load() == 3 || ClientBase::m_bViewOnlyMode.load()) &&
                             tNow < m_tLastLocalMouse + LOCAL_MOUSE_SECONDS;
    // Neither the broadcast sink nor the window gets this update. One that is not position-only
    // goes on, because it may bring a new cursor shape.
    if (bLocalMouse && bPositionOnly)
        return true;
    if (SharedFrameSink* pSink = SharedFrameSink::Broadcasting(); pSink && GUI::m_oGUI) {
        auto pCopy = std::make_unique<CursorState>(uCursor);
        if (bPositionOnly)
            pCopy->m_sData.clear();
        pSink->SharedCursor(std::move(pCopy));
    }
    if (m_oWindow) {
        ViewerWindowMessage uMessage;
        uMessage.iMessage = ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
        uMessage.wParam = bPositionOnly ? 1 : 0;
        uMessage.oCursor = std::make_unique<CursorState>(uCursor);
        // The new shape is shown where the local pointer is, so the cursor does not jump. The sink
        // above has already received the presenter's position.
        if (bLocalMouse) {
            int x = 0, y = 0;
            m_oWindow->PointerPosition(x, y);
            uMessage.oCursor->m_hX = int16_t(x);
            uMessage.oCursor->m_hY = int16_t(y);
        }
        m_oWindow->Post(std::move(uMessage));
    }
    return true;
}

bool ViewerKernel::GetScreenBuffer(ScreenBuffer& uOut) const {
    if (!m_oBuffers.Exists())
        return false;
    uOut = m_oBuffers.Buffer(0);
    return true;
}

// The answer holds only until the next swap, so fetch it again rather than keep the pointer.
const ScreenBuffer* ViewerKernel::GetFrontBuffer() const {
    return m_oBuffers.Exists() ? &m_oBuffers.Buffer(m_oBuffers.Front()) : nullptr;
}

void ViewerKernel::SetViewport(int iWidth, int iHeight) {
    m_hViewportWidth = uint16_t(iWidth);
    m_hViewportHeight = uint16_t(iHeight);
    // The size is stored even without a window; only the message and the report depend on its
    // handle.
    if (m_oWindow && m_oWindow->HasHandle()) {
        ViewerWindowMessage uMessage;
        uMessage.iMessage = ViewerWindowMessage::WM_VIEWER_NEW_SCREEN_SIZE;
        // Height in the upper bits, width in the lower 16: 1280 x 720 gives 720 * 65536 + 1280 =
        // 47187200. The 16-bit members keep the width from spilling into the height.
        uMessage.lParam = intptr_t(m_hViewportHeight) * 65536 + m_hViewportWidth;
        m_oWindow->Post(std::move(uMessage));
        ReportSizes();
    }
}

// The scale is not stored here, so a call without a window handle has no effect on a window made
// later.
void ViewerKernel::SetScale(int iScale) {
    if (m_oWindow && m_oWindow->HasHandle()) {
        ViewerWindowMessage uMessage;
        uMessage.iMessage = ViewerWindowMessage::WM_VIEWER_SET_SCALE;
        uMessage.wParam = iScale;
        m_oWindow->Post(std::move(uMessage));
        ReportSizes();
    }
}

void ViewerKernel::PostToWindow(int iMessage) {
    if (!m_oWindow)
        return;
    ViewerWindowMessage uMessage;
    uMessage.iMessage = iMessage;
    m_oWindow->Post(std::move(uMessage));
}

void ViewerKernel::SetPresenterInfo(const PresenterInfo& uInfo) {
    // An open window is not told; the new values reach a window through the next
    // PresenterSetupViewer.
    m_uPresenterInfo = uInfo;
    LOG_WRITE("ViewerKernel::SetPresenterInfo", 0,
              "m_bIsAdministrator = %s, m_bRunService = %s, m_sPresenterName = %.511s, m_sMachineName = %.511s",
              TF(uInfo.m_bIsAdmin), TF(uInfo.m_bRunAsService), uInfo.m_sPresenterName, uInfo.m_sMachineName);
}

void ViewerKernel::SetViewerControlAbility(bool bEnable) {
    m_bViewerControlAbility = bEnable;
    LOG_WRITE("ViewerKernel::SetViewerControlAbility", 0, "bEnable = %s.", TF(bEnable));
}

void ViewerKernel::BecomeController(bool bController) {
    // Kept as well as passed on, so that a window made later starts with the same role.
    m_bBecomeController = bController;
    if (m_oWindow)
        m_oWindow->BecomeController(bController);
}

void ViewerKernel::SetClipboard(std::unique_ptr<ClipboardRecord> pRecord) {
    if (pRecord && !pRecord->m_pData.empty() && m_oClipboardMonitor)
        m_oClipboardMonitor->SetClipboard(std::move(pRecord));
}

void ViewerKernel::StartClipboardMonitor() {
    const int iType = ClientBase::m_iMeetingType.load();
    // A second call while a monitor runs changes nothing, and without a report sink none is
    // started.
    if ((iType != 1 && iType != 2) || m_oClipboardMonitor || !m_fClipboardReport)
        return;
    m_oClipboardMonitor = std::make_unique<ClipboardMonitor>();
    // Role and sink are set before Start, so the monitor has both when it begins.
    m_oClipboardMonitor->SetPresenter(false);
    m_oClipboardMonitor->SetReportSink(m_fClipboardReport);
    m_oClipboardMonitor->Start();
}

// May be called more than once, and the destructor calls it again. Buffers and decoder stay.
void ViewerKernel::Stop() {
    if (m_oClipboardMonitor) {
        m_oClipboardMonitor->Stop();
        m_oClipboardMonitor.reset();
    }
    RemoveWindow();
}

bool ViewerKernel::SaveAnnotation() {
    const ScreenBuffer* pFront = GetFrontBuffer();
    if (!m_oWindow || !pFront)
        return false;
    CxImage oImage;
    {
        // The lock covers only taking the pixels; encoding and writing the file come after it, so
        // painting is not held up.
        std::lock_guard<std::mutex> g(m_oWindow->PaintLock());
        if (!oImage.CreateFromArray(pFront->m_pBits, pFront->m_hWidth, pFront->m_hHeight, 32, pFront->m_hBytesPerLine,
                                    false))
            return false;
    }
    // The buffer has the size of the whole screen, with the viewport at its top left.
    oImage.Crop(0, 0, m_hViewportWidth, m_hViewportHeight);
    uint8_t* pPng = nullptr;
    int32_t iSize = 0;
    if (!oImage.Encode(pPng, iSize, CXIMAGE_FORMAT_PNG) || !pPng)
        return false;
    std::unique_ptr<uint8_t, decltype(&std::free)> uPng(pPng, &std::free);
    std::string sCurrent, sFile, sUserApp, sTemp, sStart, sDesktop, sDocuments;
    bool bAccessible = false, bSystem = false;
    Utility::GetUserDirectory("", sCurrent, sFile, sUserApp, sTemp, sStart, sDesktop, bAccessible, bSystem,
                              sDocuments);
    const std::time_t t = std::time(nullptr);
    std::tm uTime{};
    localtime_r(&t, &uTime);
    char sName[96];
    // The month is padded and the day is not: tm_mon 2 with tm_mday 5 gives 03-5. Two saves within
    // one second share a name, and the later replaces the earlier.
    std::snprintf(sName, sizeof(sName), "annotation--%d-%02d-%d-%02d-%02d-%02d.png", uTime.tm_year + 1900,
                  uTime.tm_mon + 1, uTime.tm_mday, uTime.tm_hour, uTime.tm_min, uTime.tm_sec);
    const std::string sPath = sUserApp + (sUserApp.empty() || sUserApp.back() == '/' ? "" : "/") + sName;
    FilePtr f(std::fopen(sPath.c_str(), "wb"));
    if (!f)
        return false;
    // A short write does not return at once, so the file is still closed. The release below hands
    // it to fclose, which keeps FilePtr from closing it a second time.
    const bool bWritten = std::fwrite(uPng.get(), 1, size_t(iSize), f.get()) == size_t(iSize);
    // A write error may surface only when the buffer is flushed at the close.
    return std::fclose(f.release()) == 0 && bWritten;
}
