#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/ScreenBuffer.h"
#include "platform/CursorReader.h"
#include "platform/DisplayInfo.h"
#include "platform/InputInjector.h"
#include "platform/ScreenDamage.h"
#include "platform/WinGeometry.h"
#include "platform/WindowProbe.h"
#include "sharing/ClipboardMonitor.h"
#include "sharing/CursorShape.h"
#include "sharing/MyRegion.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/presenter/PresenterOwnWindows.h"
#include "sharing/presenter/TileEncoder.h"

class ExcludingCapture;
class ScreenUpdateItem;

// The presenter's view of its own desktop: the two pixel buffers that mirror the shared
// desktop (the full one, the last complete picture; the updated one, where new captures
// land), the capture of asked-for rectangles into them with this product's own windows (which
// PresenterOwnWindows lists and sorts) and the windows covering a shared application kept
// out, the shared area (desktop, monitor, window) with its viewport and cursor, and the rules
// a controlling viewer's keys and clicks obey before they are injected.
//
// Capture goes one of two ways: through the excluding capture (Composite), which leaves
// listed windows out of the picture, when the server composes and the meeting panel is to be
// hidden (or the screen is blanked); else the screen is read as it is.
//
// No thread of its own: the owner (the presenter processor) calls everything from its one
// thread. What it shares with the application-sharing tracking (the covered regions, the
// covered and minimised states, the shared application's window) lives in the bridge's
// SharedApplicationState, taken when sharing starts, and is read and changed only through it.
class PresenterKernel {
public:
    // The share-region frame's border around the area it shares (left, caption, right, bottom).
    static constexpr int SHARE_REGION_INSET_LEFT = 3;
    static constexpr int SHARE_REGION_INSET_TOP = 25;
    static constexpr int SHARE_REGION_INSET_RIGHT = 3;
    static constexpr int SHARE_REGION_INSET_BOTTOM = 3;

    // In service mode more consecutive failed captures than this are reported once.
    static constexpr int CAPTURE_FAILURE_LIMIT = 10;
    // The keys the viewer rules look at.
    static constexpr uint32_t KEY_ESCAPE = 0xFF1B;
    static constexpr uint32_t KEY_DELETE = 0xFFFF;
    static constexpr uint32_t KEY_KP_DELETE = 0xFF9F;

    // Takes what the kernel reports for the router (sizes, the shared application shown
    // normally or minimised): the command to send and its extra text. Called on the thread
    // that calls the kernel.
    using NoticeSink = std::function<void(int iCommand, std::string sExtra)>;

    // fNotice: where the kernel's reports go (none: the kernel does not start).
    // fClipboardReport: where the presenter's clipboard monitor reports (none: no monitor is
    // made).
    explicit PresenterKernel(NoticeSink fNotice, ClipboardMonitor::ReportSink fClipboardReport = nullptr);
    ~PresenterKernel();
    PresenterKernel(const PresenterKernel&) = delete;
    PresenterKernel& operator=(const PresenterKernel&) = delete;

    // ---- Buffers and capture ----
    // (Re)creates both buffers for the full resolution, captures the whole shared desktop
    // into the full one, announces the sizes and hands out a copy of each descriptor.
    bool InitScreenBuffer(std::unique_ptr<ScreenBuffer>& uScreenBuffer,
                          std::unique_ptr<ScreenBuffer>& uCurrentScreenBuffer);
    // Re-captures the update region (screen coordinates) into the updated buffer; the region
    // gains the area that is no longer covered by other windows.
    bool GetUpdatedScreenBuffer(MyRegion& oUpdateRegion, const MyRegion& oOwnWindowRegion);
    // Narrows oRegion (screen coordinates) to the tiles of rcViewport that may have changed
    // since the last capture: the squares of side iTileSize, counted from the viewport's
    // top-left, that the X server reported damaged and no capture has read since, or that are
    // blacked out (where the black may have come or gone). A compare within the result finds
    // exactly the tiles a compare of the whole viewport would. While the report is new (its
    // first pass, or made again after the connection broke) every tile counts as damaged.
    // False, leaving the region as it is, when the server gives no damage report.
    bool NarrowToDamage(const RECT& rcViewport, int iTileSize, MyRegion& oRegion);
    // Brings the full buffer up to the updated one within oChanged (buffer coordinates);
    // elsewhere the two already agree.
    void UpdateFullBuffer(const MyRegion& oChanged);
    // The same for the whole buffer: after a capture of everything, a frame handed in in
    // place of a capture, or when the full buffer was drawn on since (annotation ink). The
    // next narrowed pass then reads and compares the whole viewport once.
    void UpdateFullBuffer();
    bool CollectOwnWindowRegion(MyRegion& oRegion);
    bool DetectLayeredWindows();
    bool CollectVideoWindowRegion(MyRegion& oRegion);
    // The capture-failure policy: logs (once per kind) and returns false; never ends the
    // process.
    bool FatalScreenCaptureError(bool bInit);

    // The two buffers' descriptors (null before the first set-up) and the full resolution.
    const ScreenBuffer* GetFullScreenBuffer() const { return m_hFullScreenBuffer.empty() ? nullptr : &m_uScreenBuffer; }
    const ScreenBuffer* GetCurrentScreenBuffer() const {
        return m_hUpdatedScreenBuffer.empty() ? nullptr : &m_uCurrentScreenBuffer;
    }
    const RECT& GetScreenRect() const { return m_rcScreen; }
    // True when captures leave listed windows (the blanking window among them) out of the
    // picture: only then can the screen be blanked without viewers seeing black.
    bool CanLeaveOutOwnWindows() const;

    // ---- Pictures (TileEncoder on the full buffer at the kernel's colour level) ----
    std::unique_ptr<ScreenUpdateItem> EncodeUpdatedRect(const RECT& rc, int iJpegQuality, bool bViewerWithoutWebP,
                                                        bool bGoodConnection, TileEncoder::Motion eMotion) const;
    std::unique_ptr<ScreenUpdateItem> DrawMeetingInfoImage(int iWidth, int iHeight) const;
    // The shared area rcViewport of the full buffer as a picture in the user folder.
    bool SaveAnnotation(const RECT& rcViewport);

    // ---- One screen pass ----
    // Between the two, the monitors and this process's windows are read once, on first use,
    // and every step of the pass sees that one reading: the display's change is still found
    // on the pass it happens, and an idle pass asks the X server no more than it must.
    // Outside a pass every call reads afresh. This process's windows are listed again only
    // when the X server reported a change that touches them since they were last listed.
    void BeginPass();
    void EndPass();

    // ---- Shared area, resolution, cursor ----
    bool CheckDisplayChange(const ScreenBuffer* pCurrent, bool& bChanged);
    bool GetFullResolution(RECT& rcFull);
    bool GetCurrentResolution(RECT& rcViewport, bool& bSharedApplicationLost, bool& bChanged);
    bool RefreshSharedApplication();
    // The shared application's state the kernel works with: the running bridge's from Start
    // on, or the one handed here (null: no application sharing).
    void SetSharedApplication(std::shared_ptr<SharedApplicationState> pState) { m_pSharedApplication = std::move(pState); }
    // The presenter may pick an application after sharing began, which starts the bridge then:
    // every pass takes the state of the bridge running now.
    void FollowSharedApplication() { m_pSharedApplication = SharedApplicationState::Running(); }
    // The covered and minimised states as the tracking last left them (both false without
    // application sharing).
    SharedApplicationState::Cover SharedApplicationCover() const;
    // An application window (not the desktop, not a monitor) is what is shared.
    bool IsApplicationWindowShared();
    // The shared application window lies elsewhere (or is gone) since the viewport was last
    // taken from it; false while no application window is shared.
    bool SharedWindowMoved();
    bool SetSharedWindow(intptr_t hWindow);
    bool SetSharedMonitor(intptr_t hMonitor);
    intptr_t GetSharedWindow() const { return m_hSharedWindow; }
    intptr_t GetSharedMonitor() const { return m_hSharedMonitor; }
    bool GetCursorShape(std::unique_ptr<CursorShape>& uCursor, bool& bShapeChanged);
    // Where the front end shows this presenter's own webcam picture (desktop coordinates):
    // the rectangle replaces the last one; one without area leaves the region empty.
    void SetWebcamRect(const RECT& rc);
    const MyRegion& GetWebcamRegion() const { return m_oWebcamRegion; }

    // ---- Desktop and viewer input ----
    bool Start();
    bool Stop();
    bool MatchInputDesktop(bool& bDesktopSwitched);
    bool ProcessCtlAltDel();
    bool RestoreDesktopBackground();
    bool SetVistaToUseBasicColorTheme(bool bEnable);
    bool ViewerKeyboardEvent(uint32_t iKeysym, bool bDown);
    bool ViewerMouseEvent(const RECT& rcViewport, int x, int y, uint8_t iButtonMask);
    bool SetClipboard(std::unique_ptr<ClipboardRecord> pRecord);
    // Empties the clipboard through the monitor; false while there is none.
    bool EmptyClipboard();

    // The presenter's copy of the display-meeting-panel flag (normal mode reads it).
    void SetDisplayMeetingPanel(bool bDisplay) { m_oOwnWindows.SetDisplayMeetingPanel(bDisplay); }
    // The client's meeting mode, handed over by the owner.
    void SetMeetingMode(int iMeetingMode) { m_oOwnWindows.SetMeetingMode(iMeetingMode); }
    bool IsNormalMode() const { return m_oOwnWindows.IsNormalMode(); }

    // Set by the owner.
    int m_iColorLevel = 4;
    bool m_bBlankScreen = false;
    int m_iLastBufferWidth = 800;
    int m_iLastBufferHeight = 600;

private:
    // The kinds of capture failure, each logged once.
    enum class CaptureFailure : unsigned {
        FullResolution,
        MissingBuffer,
        BufferSize,
        ScreenRead,
        ExcludingRead,
        BlackScreen,
        FailureLimit,
        CursorRead,
        Count
    };
    void LogFailureOnce(CaptureFailure eKind, const char* sFormat, ...) __attribute__((format(printf, 3, 4)));

    // X connections, opened on first use.
    bool EnsureProbe();
    bool EnsureCursorReader();
    bool EnsureInjector();
    static bool EncodeCursor(const CursorReader::Cursor& u, CursorShape& uShape);
    bool ReadMonitors(std::vector<DisplayInfo::Monitor>& vMonitors);
    bool ReadMonitorsNow(std::vector<DisplayInfo::Monitor>& vMonitors);
    bool FullResolution(const std::vector<DisplayInfo::Monitor>& vMonitors, RECT& rcFull);
    // The windows the composed picture leaves out, and (when asked) where they lie: none
    // while the meeting panel is to be shown and the screen is not blanked.
    std::vector<uint64_t> ExclusionList(MyRegion* pArea = nullptr);
    bool UseExcludingCapture() const;
    bool ReadScreenInto(const std::vector<RECT>& vRects, std::vector<uint8_t>& vPixels);
    void FillBlack(const MyRegion& oRegion);
    // What FillBlack may change in this pass's capture.
    MyRegion BlackedOutRegion();
    void DeleteBuffers();
    void Notify(int iCommand, const std::string& sExtra);
    void QueueSizes(const RECT& rcFull, int iViewportWidth, int iViewportHeight);
    void NotifyBridge();
    bool IsSharing() const { return m_hSharedWindow != 0 || m_hSharedMonitor != 0; }
    void AnnounceSharing(bool bWasSharing);
    bool MinimizeTracking(bool bMinimized);

    std::shared_ptr<SharedApplicationState> m_pSharedApplication;
    bool m_bCaptureLayered = false;
    int m_iCaptureFailureCount = 0;
    const NoticeSink m_fNotice;
    const ClipboardMonitor::ReportSink m_fClipboardReport;
    bool m_bMagnificationCapable = false;
    bool m_bOnWinlogonDesktop = false;
    MyRegion m_oVideoWindowRegion;
    MyRegion m_oWebcamRegion;
    ScreenBuffer m_uScreenBuffer;
    ScreenBuffer m_uCurrentScreenBuffer;
    std::unique_ptr<ClipboardMonitor> m_oClipboardMonitor;
    RECT m_rcScreen;
    std::vector<uint8_t> m_hFullScreenBuffer;
    std::vector<uint8_t> m_hUpdatedScreenBuffer;
    // Where the excluding capture composes before the asked rectangles are copied out.
    std::vector<uint8_t> m_vScratch;
    intptr_t m_hSharedWindow = 0;
    intptr_t m_hSharedMonitor = 0;
    bool m_bShareRegionWindow = false;
    // The shared window's rectangle the viewport was last taken from.
    RECT m_rcSharedWindowRead{0, 0, 0, 0};
    bool m_bSharedAppMinimized = false;
    uint64_t m_hLastCursor = 0;
    int m_iCursorX = 0;
    int m_iCursorY = 0;
    bool m_bCursorShapeSent = false;
    int m_iLastMouseX = 0;
    int m_iLastMouseY = 0;
    int m_iLastButtonMask = 0;
    std::unique_ptr<ExcludingCapture> m_oMyMagnification;
    // The server's damage report, and what it reported inside the viewport that no capture
    // has read yet (a failed capture leaves it for the next). It is asked on each pass, on
    // this thread: no hook thread of its own watches the screen and wakes the processor
    // early, since it would only repeat this report over a second connection.
    ScreenDamage m_oScreenDamage;
    bool m_bScreenDamageRefused = false;
    MyRegion m_oPendingDamage;

    bool m_bMonitorInfoFailureLogged = false;
    unsigned m_uLoggedFailures = 0;
    WindowProbe m_oProbe;
    bool m_bProbeTried = false;
    // Kept on one connection, made again when it broke or $DISPLAY names another display.
    DisplayInfo m_oDisplayInfo;
    // What this pass has read so far (nothing outside a pass).
    bool m_bInPass = false;
    std::optional<std::vector<DisplayInfo::Monitor>> m_oPassMonitors;
    PresenterOwnWindows m_oOwnWindows;
    CursorReader m_oCursorReader;
    bool m_bCursorReaderTried = false;
    bool m_bCursorReaderOpen = false;
    InputInjector m_oInjector;
    bool m_bInjectorTried = false;
};
