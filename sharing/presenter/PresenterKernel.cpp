/*
 * Captures the shared part of an X desktop into a pair of pixel buffers, reads the cursor and
 * passes viewers' input on to the desktop. InitScreenBuffer sizes both buffers for the screen; in
 * each pass GetCurrentResolution settles the viewport, NarrowToDamage may reduce the area to
 * changed tiles, GetUpdatedScreenBuffer fills the second buffer, and UpdateFullBuffer moves
 * changes to the first. Screen coordinates are turned into buffer offsets through m_rcScreen.
 * Between BeginPass and EndPass the monitor list is read once and reused. Failures are mostly
 * logged once and answered with false, and the caller decides what follows.
 */
#include "sharing/presenter/PresenterKernel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "client/ClientState.h"
#include "client/MeetingOutbox.h"
#include "client/handlers/HandlerSupport.h"
#include "facade/FacadeSettings.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/CxImage.h"
#include "platform/DesktopCapture.h"
#include "platform/ExcludingCapture.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "sharing/presenter/TileEncoder.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/LockedRecord.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/SharedMonitorRecord.h"
#include "support/SharedViewportRecord.h"
#include "support/SharedWindowRecord.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

namespace {

constexpr const char* kKernel = "PresenterKernel";

bool IsEmpty(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}
int Width(const RECT& rc) {
    return rc.right - rc.left;
}
int Height(const RECT& rc) {
    return rc.bottom - rc.top;
}
// This rectangle contains the other one whole.
bool Covers(const RECT& a, const RECT& b) {
    return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
}
// The intersection; an empty one keeps left and top and sets right and bottom to them.
RECT ClampedIntersection(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Disjoint inputs give a right edge left of the left one: 0 to 100 against 150 to 200 yields
    // left 150 and right 100, and right is then set to 150. The width is 0 rather than -50, so an
    // area computed from the result is never negative.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}
RECT MonitorRect(const DisplayInfo::Monitor& m) {
    return RECT{m.m_iLeft, m.m_iTop, m.m_iLeft + m.m_iWidth, m.m_iTop + m.m_iHeight};
}
RECT WorkRect(const DisplayInfo::Monitor& m) {
    return RECT{m.m_iWorkLeft, m.m_iWorkTop, m.m_iWorkLeft + m.m_iWorkWidth, m.m_iWorkTop + m.m_iWorkHeight};
}
// The monitor a window lies on most; one it does not touch at all goes to the nearest.
const DisplayInfo::Monitor* NearestMonitor(const std::vector<DisplayInfo::Monitor>& v, const RECT& rc) {
    const DisplayInfo::Monitor* pBest = nullptr;
    // Starting at -1 lets the first monitor win even with an overlap of 0, so null comes back for
    // an empty list and for no other.
    long long iBestArea = -1;
    long long iBestDistance = -1;
    const long long cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
    for (const DisplayInfo::Monitor& m : v) {
        const RECT i = ClampedIntersection(rc, MonitorRect(m));
        const long long iArea = (long long)Width(i) * Height(i);
        const RECT mr = MonitorRect(m);
        // The distance on an axis is 0 while the window's centre lies within the monitor. The
        // right edge is exclusive, hence the -1: for a monitor from 0 to 1920 and a centre at
        // 2000, dx is 2000 - 1919 = 81.
        const long long dx = std::max<long long>({mr.left - cx, 0, cx - (mr.right - 1)});
        const long long dy = std::max<long long>({mr.top - cy, 0, cy - (mr.bottom - 1)});
        const long long iDistance = dx * dx + dy * dy;
        // Overlap decides first, and distance counts only while no monitor seen so far overlaps.
        // An overlap of 10 pixels therefore beats a closer centre, and equal overlaps keep the
        // earlier monitor.
        if (iArea > iBestArea || (iArea == 0 && iBestArea == 0 && iDistance < iBestDistance)) {
            pBest = &m;
            iBestArea = iArea;
            iBestDistance = iDistance;
        }
    }
    return pBest;
}
const DisplayInfo::Monitor* MonitorByHandle(const std::vector<DisplayInfo::Monitor>& v, intptr_t h) {
    for (const DisplayInfo::Monitor& m : v)
        if (m.m_iHandle == h)
            return &m;
    return nullptr;
}
bool AllZero(const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t c) { return c == 0; });
}
std::string SizesText(const RECT& rcFull, int iViewportWidth, int iViewportHeight) {
    // The fixed text takes 57 characters and four 32-bit numbers at most 44 more, so 160 bytes
    // hold the longest result.
    char s[160];
    std::snprintf(s, sizeof(s), "ScreenWidth=%d\rScreenHeight=%d\rViewportWidth=%d\rViewportHeight=%d", Width(rcFull),
                  Height(rcFull), iViewportWidth, iViewportHeight);
    return s;
}
void AlertByKey(const char* sContentKey) {
    HandlerSupport::Alert("Alert", HandlerSupport::Translate(sContentKey));
}

}  // namespace

PresenterKernel::PresenterKernel(NoticeSink fNotice, ClipboardMonitor::ReportSink fClipboardReport)
    : m_fNotice(std::move(fNotice)), m_fClipboardReport(std::move(fClipboardReport)) {
    const int iLevel = ClientBase::m_iColorLevel.load();
    // Levels 2 to 5 are taken as they are; any other value, such as 1 or 6, becomes 4.
    m_iColorLevel = iLevel >= 2 && iLevel <= 5 ? iLevel : 4;
    // The excluding capture stands where the magnifier would: whether it can compose is only
    // known once it started (set-up), so every system may try.
    m_bMagnificationCapable = true;
}

PresenterKernel::~PresenterKernel() {
    if (m_oClipboardMonitor)
        m_oClipboardMonitor->Stop();
}

void PresenterKernel::LogFailureOnce(CaptureFailure eKind, const char* sFormat, ...) {
    // Each kind owns one bit of the mask, so kind 3 tests and sets the value 8. The enumeration
    // must therefore stay below the number of bits in an unsigned. This method only sets bits: a
    // kind that recovers and fails again stays silent.
    const unsigned uBit = 1u << unsigned(eKind);
    if (m_uLoggedFailures & uBit)
        return;
    m_uLoggedFailures |= uBit;
    char s[512];
    va_list a;
    va_start(a, sFormat);
    std::vsnprintf(s, sizeof(s), sFormat, a);
    va_end(a);
    LOG_WRITE(kKernel, 2, "%s (further failures of this kind are not logged)", s);
}

// Opens the probe on first need and tries again on each call while it is closed, so a display that
// comes up later is still found. m_bProbeTried limits the log to the first failure; it does not
// stop the attempts.
bool PresenterKernel::EnsureProbe() {
    if (m_oProbe.IsOpen())
        return true;
    std::string sError;
    if (m_oProbe.Open(nullptr, sError))
        return true;
    if (!m_bProbeTried)
        LOG_WRITE(kKernel, 2, "the desktop cannot be read: %s", sError.c_str());
    m_bProbeTried = true;
    return false;
}

bool PresenterKernel::ReadMonitors(std::vector<DisplayInfo::Monitor>& vMonitors) {
    // Within a pass the first answer stands for everyone, so the full area, the viewport and the
    // buffers are worked out from the same monitors. A read that left the list empty is kept too,
    // and is answered with false until the pass ends.
    if (m_bInPass && m_oPassMonitors) {
        vMonitors = *m_oPassMonitors;
        return !vMonitors.empty();
    }
    const bool bRead = ReadMonitorsNow(vMonitors);
    if (m_bInPass)
        m_oPassMonitors = vMonitors;
    return bRead;
}

bool PresenterKernel::ReadMonitorsNow(std::vector<DisplayInfo::Monitor>& vMonitors) {
    // Captures read $DISPLAY: the monitors must be that display's.
    const char* sDisplay = std::getenv("DISPLAY");
    // The display's name is compared on every read, so a changed $DISPLAY closes the old
    // connection and the block below opens the new one. An unset variable closes it as well.
    if (m_oDisplayInfo.IsOpen() && (!sDisplay || m_oDisplayInfo.DisplayName() != sDisplay))
        m_oDisplayInfo.Close();
    std::string sError;
    if (!m_oDisplayInfo.IsOpen() && !m_oDisplayInfo.Open(nullptr, sError)) {
        vMonitors.clear();
        return false;
    }
    return m_oDisplayInfo.ReadMonitors(vMonitors);
}

// Must be paired with EndPass: while m_bInPass is set, ReadMonitors goes on answering from its
// first read, and a monitor plugged in or removed would go unnoticed. The list is dropped at both
// ends, so no pass starts with that of the one before.
void PresenterKernel::BeginPass() {
    m_bInPass = true;
    m_oPassMonitors.reset();
    m_oOwnWindows.BeginPass();
}

void PresenterKernel::EndPass() {
    m_bInPass = false;
    m_oPassMonitors.reset();
    m_oOwnWindows.EndPass();
}

// ---- Buffers and capture -----------------------------------------------------------------

bool PresenterKernel::CollectOwnWindowRegion(MyRegion& oRegion) {
    m_oOwnWindows.AddPlainCopyRegion(oRegion);
    return true;
}

// Windows are listed when the screen is blanked, or outside service mode while the control panel
// is hidden. Otherwise the list is empty and pArea is left untouched, which makes
// GetUpdatedScreenBuffer read the whole wanted region plainly even if the excluding capture is in
// use.
std::vector<uint64_t> PresenterKernel::ExclusionList(MyRegion* pArea) {
    const bool bService = g_bRunService.load();
    if (!((!bService && !ClientBase::m_bDisplayMeetingControlPanel.load()) || m_bBlankScreen))
        return {};
    return m_oOwnWindows.ExclusionList(pArea);
}

bool PresenterKernel::DetectLayeredWindows() {
    // Only this product's monitor label asks for layered capture here: the X server has no
    // layered windows that a plain read would miss.
    m_bCaptureLayered = m_oOwnWindows.MonitorLabelShown();
    return true;
}

bool PresenterKernel::CollectVideoWindowRegion(MyRegion& oRegion) {
    // The region is kept as well as handed back, because GetUpdatedScreenBuffer paints it black
    // and BlackedOutRegion adds it to the damage. Both work with the copy from the latest call, so
    // a window that moved since then is still blacked out at its old place.
    m_oOwnWindows.AddVideoWindowRegion(oRegion);
    m_oVideoWindowRegion = oRegion;
    return true;
}

bool PresenterKernel::FatalScreenCaptureError(bool bInit) {
    // A failed capture ends nothing: the presenter processor decides what follows, and
    // viewers keep the last picture.
    if (!g_bRunService.load())
        return false;
    if (bInit) {
        LogFailureOnce(CaptureFailure::FailureLimit, "the screen capture could not be set up in service mode");
        return false;
    }
    // A successful GetUpdatedScreenBuffer sets the counter back to 0, so only an unbroken run of
    // failures gets past the limit. The comparison is strict: the message comes with the first
    // failure beyond CAPTURE_FAILURE_LIMIT, not with the one that reaches it.
    if (++m_iCaptureFailureCount > CAPTURE_FAILURE_LIMIT)
        LogFailureOnce(CaptureFailure::FailureLimit, "%d consecutive screen captures failed in service mode",
                       m_iCaptureFailureCount);
    return false;
}

void PresenterKernel::DeleteBuffers() {
    // Swapping with an empty vector gives the memory back, which clear() would not do. The
    // descriptors are reset in the same step because their m_pBits point into these vectors.
    // Copies of the descriptors held by the caller dangle from here on, which is why
    // InitScreenBuffer resets its outputs first.
    std::vector<uint8_t>().swap(m_vScratch);
    std::vector<uint8_t>().swap(m_hFullScreenBuffer);
    std::vector<uint8_t>().swap(m_hUpdatedScreenBuffer);
    m_uScreenBuffer = ScreenBuffer{};
    m_uCurrentScreenBuffer = ScreenBuffer{};
}

// Tells whether leaving windows out is possible at all. UseExcludingCapture makes the same test
// and also asks whether it is wanted now, so a change to the shared conditions belongs in both.
bool PresenterKernel::CanLeaveOutOwnWindows() const {
    return m_bMagnificationCapable && !m_bOnWinlogonDesktop && m_oMyMagnification &&
           m_oMyMagnification->GetMode() == ExcludingCapture::Mode::Composite;
}

std::unique_ptr<ScreenUpdateItem> PresenterKernel::EncodeUpdatedRect(const RECT& rc, int iJpegQuality,
                                                                     bool bViewerWithoutWebP,
                                                                     bool bGoodConnection,
                                                                     TileEncoder::Motion eMotion) const {
    return TileEncoder::EncodeUpdatedRect(GetFullScreenBuffer(), m_iColorLevel, rc, iJpegQuality, bViewerWithoutWebP,
                                          bGoodConnection, eMotion);
}

std::unique_ptr<ScreenUpdateItem> PresenterKernel::DrawMeetingInfoImage(int iWidth, int iHeight) const {
    return TileEncoder::DrawMeetingInfoImage(iWidth, iHeight);
}

bool PresenterKernel::SaveAnnotation(const RECT& rcViewport) {
    RECT rcFull;
    if (!GetFullResolution(rcFull)) {
        LOG_WRITE("PresenterKernel::SaveAnnotation", 2, "GetFullResolution failed.");
        return false;
    }
    return TileEncoder::SaveAnnotation(GetFullScreenBuffer(), rcFull, rcViewport);
}

bool PresenterKernel::UseExcludingCapture() const {
    // Composition off (no Composite) is this platform's basic mode.
    return m_bMagnificationCapable && !m_bOnWinlogonDesktop && m_oMyMagnification &&
           m_oMyMagnification->GetMode() == ExcludingCapture::Mode::Composite &&
           (!ClientBase::m_bDisplayMeetingControlPanel.load() || m_bBlankScreen);
}

bool PresenterKernel::ReadScreenInto(const std::vector<RECT>& vRects, std::vector<uint8_t>& vPixels) {
    DesktopCapture::Target u;
    // Any screen-sized buffer may be passed. The line length is taken from m_uScreenBuffer and
    // fits the updated buffer too, since InitScreenBuffer gives both the same layout. The
    // rectangles are in screen coordinates, and m_rcScreen must already describe the buffer, as
    // its corner is the buffer's first pixel.
    u.pBits = vPixels.data();
    u.iLeft = m_rcScreen.left;
    u.iTop = m_rcScreen.top;
    u.iWidth = Width(m_rcScreen);
    u.iHeight = Height(m_rcScreen);
    u.iBytesPerLine = m_uScreenBuffer.m_hBytesPerLine;
    std::string sError;
    if (DesktopCapture::CaptureRectanglesInto(vRects, u, sError))
        return true;
    LogFailureOnce(CaptureFailure::ScreenRead, "the screen could not be read: %s", sError.c_str());
    return false;
}

bool PresenterKernel::InitScreenBuffer(std::unique_ptr<ScreenBuffer>& uScreenBuffer,
                                       std::unique_ptr<ScreenBuffer>& uCurrentScreenBuffer) {
    const char* const kOwner = "PresenterKernel::InitScreenBuffer";
    // The outputs are dropped before anything else, since DeleteBuffers below frees the pixels
    // they point to. They are filled again only at the very end, so after a false result both are
    // null.
    uScreenBuffer.reset();
    uCurrentScreenBuffer.reset();
    std::vector<DisplayInfo::Monitor> vMonitors;
    // One list serves the full area and the viewport's size further down, so the two cannot
    // disagree about which monitors exist.
    ReadMonitors(vMonitors);
    RECT rcFull;
    if (!FullResolution(vMonitors, rcFull)) {
        LOG_WRITE(kOwner, 2, "GetFullResolution failed.");
        return false;
    }
    DeleteBuffers();
    const int iWidth = Width(rcFull), iHeight = Height(rcFull);
    LOG_WRITE(kOwner, 0, "iBitsPerPixel = %d, screen size (%d, %d)", 32, iWidth, iHeight);
    // The descriptor's fields are 16 bits wide.
    if (iWidth <= 0 || iHeight <= 0 || iWidth > 0xFFFF / 4 || iHeight > 0xFFFF) {
        LOG_WRITE(kOwner, 2, "the buffers cannot be made for a %d x %d screen", iWidth, iHeight);
        FatalScreenCaptureError(true);
        return false;
    }
    ScreenBuffer u;
    u.m_hWidth = uint16_t(iWidth);
    u.m_hHeight = uint16_t(iHeight);
    u.m_hBitsPerPixel = 32;
    // The width test above keeps this within 16 bits: 16383 pixels give 65532 bytes, while 16384
    // would give 65536 and wrap to 0.
    u.m_hBytesPerLine = uint16_t(iWidth * 4);
    // Both buffers get the same size and start out zeroed. The equal size is what UpdateFullBuffer
    // checks before it copies, and it lets one offset address the same pixel in both. The vectors
    // must not be resized afterwards, because the descriptors hold raw pointers into them.
    m_hFullScreenBuffer.assign(size_t(u.m_hBytesPerLine) * size_t(iHeight), 0);
    m_hUpdatedScreenBuffer.assign(m_hFullScreenBuffer.size(), 0);
    m_uScreenBuffer = u;
    m_uScreenBuffer.m_pBits = m_hFullScreenBuffer.data();
    m_uCurrentScreenBuffer = u;
    m_uCurrentScreenBuffer.m_pBits = m_hUpdatedScreenBuffer.data();
    // Has to be set before the first read below, because ReadScreenInto places the pixels by this
    // rectangle.
    m_rcScreen = rcFull;

    // The excluding capture is made once and kept across later set-ups. If it cannot start, the
    // pointer stays null, UseExcludingCapture answers false and the screen is read plainly; the
    // next set-up tries again.
    if (m_bMagnificationCapable && !m_oMyMagnification) {
        auto o = std::make_unique<ExcludingCapture>();
        std::string sError;
        if (o->Start(nullptr, sError))
            m_oMyMagnification = std::move(o);
        else
            LOG_WRITE(kOwner, 2, "the excluding capture cannot start: %s", sError.c_str());
    }
    const bool bBasic = !(m_oMyMagnification && m_oMyMagnification->GetMode() == ExcludingCapture::Mode::Composite);
    LOG_WRITE(kOwner, 0, "bIsBasicMode = %s", bBasic ? "true" : "false");

    if (!UseExcludingCapture()) {
        if (!ReadScreenInto({rcFull}, m_hFullScreenBuffer)) {
            FatalScreenCaptureError(true);
            DeleteBuffers();
            return false;
        }
        // A black picture from the plain read only raises an alert, and the set-up goes on with
        // it. The composed picture below is judged more strictly: all black ends the set-up there.
        if (AllZero(m_hFullScreenBuffer)) {
            LOG_WRITE(kOwner, 2, "BitBlt() obtains black screen");
            AlertByKey("Client.PresenterKernel::InitScreenBuffer.CaptureScreenFail");
        }
    } else {
        // The composed picture spans every monitor: no monitor needs a read of its own.
        const std::vector<uint64_t> vExcluded = ExclusionList();
        DesktopCapture::Target t;
        t.pBits = m_hFullScreenBuffer.data();
        t.iLeft = rcFull.left;
        t.iTop = rcFull.top;
        t.iWidth = iWidth;
        t.iHeight = iHeight;
        t.iBytesPerLine = u.m_hBytesPerLine;
        std::string sError;
        if (m_oMyMagnification->InitScreenBuffer(vExcluded, rcFull, t, sError) ==
            ExcludingCapture::Outcome::Failed) {
            LOG_WRITE(kOwner, 2, "m_oMyMagnification->InitScreenBuffer: %s", sError.c_str());
            // Brings the control panel up when composing fails. Once m_bDisplayMeetingControlPanel
            // is set, UseExcludingCapture answers false unless the screen is blanked, so a later
            // set-up takes the plain read instead of failing here again.
            HandlerSupport::Execute(GUICommand::DISPLAY_MEETING_PANEL);
            DeleteBuffers();
            return false;
        }
        if (AllZero(m_hFullScreenBuffer)) {
            LOG_WRITE(kOwner, 2, "m_oMyMagnification->InitScreenBuffer obtains black screen, return false");
            HandlerSupport::Execute(GUICommand::DISPLAY_MEETING_PANEL);
            DeleteBuffers();
            return false;
        }
    }

    int iViewportWidth = iWidth, iViewportHeight = iHeight;
    // A shared monitor reports its own size as the viewport. FullResolution has already failed for
    // a missing monitor unless a readable shared window decided the area, so the else branch is
    // reached only with such a window; the full size is then reported.
    if (m_hSharedMonitor) {
        if (const DisplayInfo::Monitor* m = MonitorByHandle(vMonitors, m_hSharedMonitor)) {
            iViewportWidth = m->m_iWidth;
            iViewportHeight = m->m_iHeight;
        } else {
            LOG_WRITE(kOwner, 2, "GetMonitorInfo() failed: monitor %ld is gone", long(m_hSharedMonitor));
        }
    }
    QueueSizes(rcFull, iViewportWidth, iViewportHeight);
    AnnotationBuffer::InitBuffer(m_uScreenBuffer);
    // The outputs are copies of the descriptors, not of the pixels: they point into the kernel's
    // own buffers and are valid until the next DeleteBuffers.
    uScreenBuffer = std::make_unique<ScreenBuffer>(m_uScreenBuffer);
    uCurrentScreenBuffer = std::make_unique<ScreenBuffer>(m_uCurrentScreenBuffer);
    return true;
}

// Brings the wanted region of the updated buffer up to date and leaves the full buffer alone, so
// the caller can compare the two before UpdateFullBuffer. The regions are in screen coordinates.
// oUpdateRegion is in and out: areas that are no longer covered are added to it, and the caller
// has to compare those as well.
bool PresenterKernel::GetUpdatedScreenBuffer(MyRegion& oUpdateRegion, const MyRegion& oOwnWindowRegion) {
    const char* const kOwner = "PresenterKernel::GetUpdatedScreenBuffer";
    if (ClientBase::m_iTraceLevel.load() & TraceBit::PRESENTER_DETAIL)
        LOG_WRITE(kOwner, 0, "Enter ....");
    if (m_hFullScreenBuffer.empty() || m_hUpdatedScreenBuffer.empty()) {
        LogFailureOnce(CaptureFailure::MissingBuffer, "%s",
                       m_hFullScreenBuffer.empty() ? "m_hFullScreenBuffer == NULL" : "m_hUpdatedScreenBuffer == NULL");
        FatalScreenCaptureError(false);
        return false;
    }

    // The tracking adds to the overlap region from its own thread; the swap is one step
    // under its lock. The alert is raised after the lock is let go.
    bool bNewlyBlocked = false;
    // What is no longer covered must be sent again.
    if (m_pSharedApplication)
        oUpdateRegion.Union(m_pSharedApplication->TakeCovered(bNewlyBlocked));
    if (bNewlyBlocked)
        AlertByKey("Client.PresenterKernel::GetUpdatedScreenBuffer.SharedAppBlocked");

    // Only what lies on the buffer can be read.
    MyRegion oWanted = oUpdateRegion.GetIntersection(MyRegion(m_rcScreen));
    // A failed plain read is only noted here instead of returning at once, because parts of the
    // buffer may have been written by then and the blackout further down must still be painted
    // over them.
    bool bRead = true;
    // Listing the windows to leave out costs round trips per window: not when nothing is read.
    if (oWanted.GetRectCount() != 0 && UseExcludingCapture()) {
        // Composing costs the whole bounding box of what it is given, reading the screen only
        // the rectangles; the two pictures differ only where a left-out window lies, so only
        // that part is composed.
        MyRegion oExcludedArea;
        const std::vector<uint64_t> vExcluded = ExclusionList(&oExcludedArea);
        std::vector<RECT> vComposed, vRead;
        // The two lists split the wanted region without overlap. With 1000 columns wanted and a
        // left-out window on columns 200 to 300, those 100 columns are composed and the other 900
        // are read from the screen.
        oWanted.GetIntersection(oExcludedArea).GetRectList(vComposed, true, true);
        oWanted.GetDifference(oExcludedArea).GetRectList(vRead, true, true);
        if (!vComposed.empty()) {
            // It composes into a scratch copy; only the asked rectangles move on.
            if (m_vScratch.size() != m_hUpdatedScreenBuffer.size())
                m_vScratch.assign(m_hUpdatedScreenBuffer.size(), 0);
            DesktopCapture::Target t;
            t.pBits = m_vScratch.data();
            t.iLeft = m_rcScreen.left;
            t.iTop = m_rcScreen.top;
            t.iWidth = Width(m_rcScreen);
            t.iHeight = Height(m_rcScreen);
            t.iBytesPerLine = m_uCurrentScreenBuffer.m_hBytesPerLine;
            std::string sError;
            if (m_oMyMagnification->GetUpdatedScreenBuffer(vExcluded, vComposed, t, sError) ==
                ExcludingCapture::Outcome::Failed) {
                LogFailureOnce(CaptureFailure::ExcludingRead, "m_oMyMagnification->GetUpdatedScreenBuffer: %s",
                               sError.c_str());
                HandlerSupport::Execute(GUICommand::DISPLAY_MEETING_PANEL);
                // Only the scratch copy can have been written so far, so leaving before the
                // blackout puts no unpainted pixels into the updated buffer. The pending damage is
                // kept as well, and a later narrowed pass asks for the area again.
                return false;
            }
            const size_t iLine = size_t(t.iBytesPerLine);
            for (const RECT& rc : vComposed)
                for (int y = rc.top; y < rc.bottom; ++y) {
                    // Turns a screen position into a byte offset. On a monitor that starts at x
                    // 1920, y 0 and is 1920 pixels wide, a line takes 7680 bytes, and x 1930 on
                    // row 2 lies at 2 * 7680 + 10 * 4 = 15400.
                    const size_t iOffset =
                        size_t(y - m_rcScreen.top) * iLine + size_t(rc.left - m_rcScreen.left) * 4;
                    std::memcpy(m_hUpdatedScreenBuffer.data() + iOffset, m_vScratch.data() + iOffset,
                                size_t(Width(rc)) * 4);
                }
        }
        if (!vRead.empty() && !ReadScreenInto(vRead, m_hUpdatedScreenBuffer)) {
            FatalScreenCaptureError(false);
            bRead = false;
        }
    } else {
        // Own windows and the rest are read alike here: the server has no layered windows that
        // need a read of their own.
        (void)oOwnWindowRegion;
        std::vector<RECT> vRects;
        oWanted.GetRectList(vRects, true, true);
        if (!vRects.empty() && !ReadScreenInto(vRects, m_hUpdatedScreenBuffer)) {
            FatalScreenCaptureError(false);
            bRead = false;
        }
    }

    // The black is painted after every read, which would otherwise overwrite it, and before the
    // failure return. The same areas are blackened in each pass, whether or not they were read in
    // this one.
    if (m_pSharedApplication)
        FillBlack(m_pSharedApplication->Blackout());
    // BlackedOutRegion uses this same condition. If the two drifted apart, a narrowed pass would
    // not compare the tiles that were painted black here.
    if (m_bMagnificationCapable && (m_bOnWinlogonDesktop || ClientBase::m_bDisplayMeetingControlPanel.load()))
        FillBlack(m_oVideoWindowRegion);
    if (!bRead)
        return false;
    // Damage is struck off only once its pixels have arrived. After a failed read it stays
    // pending, so the next narrowed pass covers the same area again, and only what lay on the
    // buffer is taken away.
    m_oPendingDamage.Subtract(oWanted);
    m_iCaptureFailureCount = 0;
    return true;
}

MyRegion PresenterKernel::BlackedOutRegion() {
    // Gathers the areas whose pixels can differ from the last pass although nothing was drawn on
    // the screen. Painting black happens in the buffer alone, so the X server reports no damage
    // for it; NarrowToDamage therefore adds this region by hand.
    MyRegion o;
    if (m_pSharedApplication) {
        o.Union(m_pSharedApplication->Blackout());
        o.Union(m_pSharedApplication->Covered());
    }
    if (m_bMagnificationCapable && (m_bOnWinlogonDesktop || ClientBase::m_bDisplayMeetingControlPanel.load()))
        o.Union(m_oVideoWindowRegion);
    return o;
}

// Reduces a pass to the tiles that may have changed. False means that no such answer can be given
// and the whole viewport has to be read; oRegion is untouched then. True may come with no tile at
// all, when nothing is pending.
bool PresenterKernel::NarrowToDamage(const RECT& rcViewport, int iTileSize, MyRegion& oRegion) {
    if (iTileSize <= 0 || IsEmpty(rcViewport) || m_bScreenDamageRefused)
        return false;
    // Captures read $DISPLAY: a report of another display says nothing about them.
    const char* sDisplay = std::getenv("DISPLAY");
    if (m_oScreenDamage.IsOpen() && (!sDisplay || m_oScreenDamage.DisplayName() != sDisplay))
        m_oScreenDamage.Close();
    if (!m_oScreenDamage.IsOpen()) {
        std::string sError;
        if (!m_oScreenDamage.Open(nullptr, sError)) {
            LOG_WRITE(kKernel, 1, "every pass reads the whole shared area: %s", sError.c_str());
            // The refusal is remembered, and this method does not ask for a damage report again,
            // which also keeps the message from appearing on every pass.
            m_bScreenDamageRefused = true;
            return false;
        }
        // What changed before the report began is not in it.
        m_oPendingDamage = MyRegion(rcViewport);
    }
    std::vector<RECT> vDamaged;
    if (!m_oScreenDamage.Take(vDamaged)) {
        LOG_WRITE(kKernel, 1, "the damage report broke off; it is made again on the next pass");
        return false;
    }
    MyRegion oTaken;
    oTaken.SetRectList(vDamaged);
    // A change of the viewport is a whole frame, so damage outside it is never needed.
    m_oPendingDamage.Union(oTaken);
    // Cutting to the viewport also bounds the tile numbers below: no rectangle can start left of
    // or above tile 0, or end past the last one, so the marking stays inside vMarked.
    m_oPendingDamage.Intersect(MyRegion(rcViewport));
    const MyRegion oWanted = m_oPendingDamage.GetUnion(BlackedOutRegion().GetIntersection(MyRegion(rcViewport)));

    // Each rectangle marks the tiles it touches; each row's runs of marked tiles become the
    // region, clipped at the viewport's right and bottom edges as a whole-viewport compare
    // clips its last tiles.
    const int iColumns = (Width(rcViewport) + iTileSize - 1) / iTileSize;
    // Rounds up so that a partial last tile gets its own row: a height of 1080 with tiles of 64
    // gives (1080 + 63) / 64 = 17 rows, the last of them 56 pixels high.
    const int iRows = (Height(rcViewport) + iTileSize - 1) / iTileSize;
    std::vector<uint8_t> vMarked(size_t(iColumns) * size_t(iRows), 0);
    std::vector<RECT> vRects;
    oWanted.GetRectList(vRects, true, true);
    for (const RECT& rc : vRects) {
        // Right and bottom are exclusive, so the last touched pixel is one before them. In a
        // viewport starting at 0 with tiles of 64, a rectangle from 10 to 64 marks column 0 alone;
        // without the -1 it would mark column 1 too.
        const int c0 = (rc.left - rcViewport.left) / iTileSize, c1 = (rc.right - 1 - rcViewport.left) / iTileSize;
        const int r0 = (rc.top - rcViewport.top) / iTileSize, r1 = (rc.bottom - 1 - rcViewport.top) / iTileSize;
        for (int r = r0; r <= r1; ++r)
            std::fill(vMarked.begin() + ptrdiff_t(r) * iColumns + c0, vMarked.begin() + ptrdiff_t(r) * iColumns + c1 + 1,
                      uint8_t(1));
    }
    std::vector<RECT> vTiles;
    for (int r = 0; r < iRows; ++r)
        for (int c = 0; c < iColumns;) {
            if (!vMarked[size_t(r) * size_t(iColumns) + size_t(c)]) {
                ++c;
                continue;
            }
            // Neighbouring marked tiles of a row become one rectangle. With tiles of 64 and a
            // viewport at 0, the marks 0 1 1 0 give a single rectangle from 64 to 192. Runs are
            // not joined across rows here.
            const int iFirst = c;
            while (c < iColumns && vMarked[size_t(r) * size_t(iColumns) + size_t(c)])
                ++c;
            vTiles.push_back(RECT{rcViewport.left + iFirst * iTileSize, rcViewport.top + r * iTileSize,
                                  std::min(rcViewport.left + c * iTileSize, int(rcViewport.right)),
                                  std::min(rcViewport.top + (r + 1) * iTileSize, int(rcViewport.bottom))});
        }
    oRegion.SetRectList(vTiles);
    return true;
}

void PresenterKernel::UpdateFullBuffer(const MyRegion& oChanged) {
    if (m_hFullScreenBuffer.size() != m_hUpdatedScreenBuffer.size())
        return;
    std::vector<RECT> v;
    // This region counts from the buffer's own corner, unlike those of GetUpdatedScreenBuffer and
    // FillBlack, which are in screen coordinates. That is why it is clipped to a rectangle at 0, 0
    // and the offset below does not subtract m_rcScreen. The two agree only for a screen that
    // starts at 0, 0.
    oChanged.GetIntersection(MyRegion(RECT{0, 0, Width(m_rcScreen), Height(m_rcScreen)})).GetRectList(v, true, true);
    const size_t iLine = m_uScreenBuffer.m_hBytesPerLine;
    for (const RECT& rc : v)
        for (int y = rc.top; y < rc.bottom; ++y) {
            const size_t iOffset = size_t(y) * iLine + size_t(rc.left) * 4;
            std::memcpy(m_hFullScreenBuffer.data() + iOffset, m_hUpdatedScreenBuffer.data() + iOffset,
                        size_t(Width(rc)) * 4);
        }
}

void PresenterKernel::UpdateFullBuffer() {
    if (m_hFullScreenBuffer.size() == m_hUpdatedScreenBuffer.size())
        std::memcpy(m_hFullScreenBuffer.data(), m_hUpdatedScreenBuffer.data(), m_hFullScreenBuffer.size());
    // The buffers may now hold what the screen never showed (a frame handed in instead of a
    // capture): the next narrowed pass reads everything once.
    m_oPendingDamage = MyRegion(m_rcScreen);
}

void PresenterKernel::FillBlack(const MyRegion& oRegion) {
    std::vector<RECT> v;
    // Clipping to the screen keeps the writes inside the buffer, since the blackout regions may
    // reach beyond it. The updated buffer must exist and match m_rcScreen; GetUpdatedScreenBuffer
    // returns early when it is empty.
    oRegion.GetIntersection(MyRegion(m_rcScreen)).GetRectList(v, true, true);
    const size_t iLine = m_uCurrentScreenBuffer.m_hBytesPerLine;
    for (const RECT& rc : v)
        for (int y = rc.top; y < rc.bottom; ++y)
            std::memset(m_hUpdatedScreenBuffer.data() + size_t(y - m_rcScreen.top) * iLine +
                            size_t(rc.left - m_rcScreen.left) * 4,
                        0, size_t(Width(rc)) * 4);
}

// ---- Shared area, resolution, cursor -----------------------------------------------------

void PresenterKernel::Notify(int iCommand, const std::string& sExtra) {
    if (m_fNotice)
        m_fNotice(iCommand, sExtra);
}

void PresenterKernel::QueueSizes(const RECT& rcFull, int iViewportWidth, int iViewportHeight) {
    Notify(PRESENTER_SETTING_CHANGE_ROUTER, SizesText(rcFull, iViewportWidth, iViewportHeight));
}

bool PresenterKernel::GetFullResolution(RECT& rcFull) {
    std::vector<DisplayInfo::Monitor> vMonitors;
    ReadMonitors(vMonitors);
    return FullResolution(vMonitors, rcFull);
}

// Finds the area the buffers have to span. A shared window comes first and yields the monitor it
// lies on most, then a shared monitor, and with neither it is the whole root window. The result is
// thus a single monitor whenever a window or monitor is shared, and its corner need not be 0, 0.
bool PresenterKernel::FullResolution(const std::vector<DisplayInfo::Monitor>& vMonitors, RECT& rcFull) {
    const char* const kOwner = "PresenterKernel::GetFullResolution";
    if (!EnsureProbe()) {
        LogFailureOnce(CaptureFailure::FullResolution, "the desktop's size cannot be read");
        return false;
    }
    WindowProbe::Window w;
    // The root window stands for the whole desktop and is not treated as an application. A window
    // that cannot be read falls through to the cases below instead of failing here, so
    // GetCurrentResolution can get as far as its own read and report the loss.
    if (m_hSharedWindow && uint64_t(m_hSharedWindow) != m_oProbe.Root() && m_oProbe.Read(uint64_t(m_hSharedWindow), w)) {
        const DisplayInfo::Monitor* m = NearestMonitor(vMonitors, w.m_rcWindow);
        if (!m) {
            LOG_WRITE(kOwner, 2, "MonitorFromWindow() failed, m_hSharedWindow = %lX", long(m_hSharedWindow));
            return false;
        }
        rcFull = MonitorRect(*m);
        return true;
    }
    if (m_hSharedMonitor) {
        if (const DisplayInfo::Monitor* m = MonitorByHandle(vMonitors, m_hSharedMonitor)) {
            rcFull = MonitorRect(*m);
            return true;
        }
        if (!m_bMonitorInfoFailureLogged)
            LOG_WRITE(kOwner, 2, "GetMonitorInfo() failed, hMonitor = %lX", long(m_hSharedMonitor));
        m_bMonitorInfoFailureLogged = true;
        // The front end's choice is gone: the meeting hears it once, as when a shared window
        // is lost.
        if (LockedRecord<SharedMonitorRecord>::Get().hMonitor != 0) {
            // Clearing the record is what limits the notice to one: the next call finds hMonitor 0
            // and skips the block. m_hSharedMonitor keeps its value, so this method goes on
            // failing until another monitor is set or the old one returns.
            LockedRecord<SharedMonitorRecord>::Set(SharedMonitorRecord{});
            if (ClientState::m_oInboundQueue.load()) {
                OwnedMeetingPacket oPacket(new MeetingPacket);
                oPacket->m_iCommand = STATUS_IN_SHAREDWINDOW_LOST;
                oPacket->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
                oPacket->m_iSocketIndex = ClientBase::m_iSocketIndex;
                oPacket->WriteHeader(nullptr);
                MeetingOutbox::Post(std::move(oPacket));
                LOG_WRITE(kOwner, 0, "STATUS_IN_SHAREDWINDOW_LOST: the shared monitor is gone");
            }
        }
        return false;
    }
    if (!m_oProbe.GetRootRect(rcFull)) {
        LOG_WRITE(kOwner, 2, "the virtual screen's size cannot be read");
        return false;
    }
    return true;
}

void PresenterKernel::NotifyBridge() {
    if (FacadeSettings::m_hApplicationSharingBridgeWindow.load() != 0 && m_pSharedApplication)
        m_pSharedApplication->Refresh();
}

// Returns whether the pass may go on, and sends a notice only when the state changes. For the
// states shown, minimised, minimised, shown it answers true, false, false, true, with one notice
// at the second call and one at the fourth.
bool PresenterKernel::MinimizeTracking(bool bMinimized) {
    if (m_bSharedAppMinimized) {
        if (bMinimized)
            return false;
        m_bSharedAppMinimized = false;
        Notify(PRESENTER_SHARE_APPLICATION_SHOW_NORMAL, "");
        return true;
    }
    if (bMinimized) {
        m_bSharedAppMinimized = true;
        Notify(PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED, "");
        return false;
    }
    return true;
}

// rcViewport is in and out: the caller passes the rectangle of the last pass, and it is replaced
// only when the new one differs, which also sets bChanged and announces the sizes. A false result
// means there is nothing to capture now: the area is unknown, the window is lost or it is
// minimised.
bool PresenterKernel::GetCurrentResolution(RECT& rcViewport, bool& bSharedApplicationLost, bool& bChanged) {
    const char* const kOwner = "PresenterKernel::GetCurrentResolution";
    bSharedApplicationLost = false;
    bChanged = false;
    std::vector<DisplayInfo::Monitor> vMonitors;
    ReadMonitors(vMonitors);
    RECT rcFull;
    if (!FullResolution(vMonitors, rcFull))
        return false;

    if (!m_hSharedWindow || uint64_t(m_hSharedWindow) == m_oProbe.Root()) {
        RECT rcNew = rcFull;
        if (m_hSharedMonitor) {
            const DisplayInfo::Monitor* m = MonitorByHandle(vMonitors, m_hSharedMonitor);
            if (!m) {
                if (!m_bMonitorInfoFailureLogged)
                    LOG_WRITE(kOwner, 2, "GetMonitorInfo() failed: monitor %lX is gone", long(m_hSharedMonitor));
                m_bMonitorInfoFailureLogged = true;
                return false;
            }
            rcNew = MonitorRect(*m);
        }
        if (!(rcNew == rcViewport)) {
            LOG_WRITE(kOwner, 0, "newScreenRect: (%d,%d)-(%d,%d), old rect: (%d,%d)-(%d,%d)", rcNew.left, rcNew.top,
                      rcNew.right, rcNew.bottom, rcViewport.left, rcViewport.top, rcViewport.right, rcViewport.bottom);
            rcViewport = rcNew;
            bChanged = true;
            QueueSizes(rcFull, Width(rcNew), Height(rcNew));
        }
    } else {
        WindowProbe::Window w;
        if (!m_oProbe.Read(uint64_t(m_hSharedWindow), w)) {
            // The window is gone: the tracking looks at once, and the owner hears it.
            LOG_WRITE(kOwner, 2, "GetWindowRect(m_hSharedWindow, &tRect) failed, shared application lost");
            bSharedApplicationLost = true;
            NotifyBridge();
            return false;
        }
        // The window's rectangle is kept as read, before insets and clipping, because
        // SharedWindowMoved compares it with another raw read.
        m_rcSharedWindowRead = w.m_rcWindow;
        RECT rcWindow = w.m_rcWindow;
        // The insets apply only while the record still names this very window. A window smaller
        // than its insets gives a rectangle with right below left, which the IsEmpty test below
        // rejects.
        const SharedWindowRecord uChosen = LockedRecord<SharedWindowRecord>::Get();
        if (m_bShareRegionWindow && uChosen.hWindow == m_hSharedWindow)
            rcWindow = RECT{w.m_rcClient.left + SHARE_REGION_INSET_LEFT, w.m_rcClient.top + SHARE_REGION_INSET_TOP,
                            w.m_rcClient.right - SHARE_REGION_INSET_RIGHT,
                            w.m_rcClient.bottom - SHARE_REGION_INSET_BOTTOM};
        // A window that is minimised, empty or wholly off the full area leaves the viewport as it
        // was. The comparisons are strict because edges are exclusive: a window whose left is 1920
        // shares no pixel with a monitor that ends at 1920.
        if (!w.m_bMinimized && !IsEmpty(rcWindow) && rcWindow.left < rcFull.right && rcWindow.top < rcFull.bottom &&
            rcWindow.right > rcFull.left && rcWindow.bottom > rcFull.top) {
            RECT rcNew = ClampedIntersection(rcWindow, rcFull);
            if (const DisplayInfo::Monitor* m = NearestMonitor(vMonitors, rcNew)) {
                // A maximised window fills the work area, or the whole monitor when it lies
                // above the dock; the stacking is only asked about when it could matter.
                const RECT rcWork = WorkRect(*m), rcMonitor = MonitorRect(*m);
                if (Covers(rcNew, rcWork)) {
                    // On a 1920 x 1080 monitor whose work area starts at y 27, a window over the
                    // whole monitor is cut to rows 27 to 1080, so the panel is not shared. If the
                    // window lies above the dock, the area is the monitor and nothing is cut.
                    const RECT rcArea = m_oProbe.IsAboveDock(uint64_t(m_hSharedWindow)) ? rcMonitor : rcWork;
                    if (Covers(rcNew, rcArea))
                        rcNew = ClampedIntersection(rcNew, rcArea);
                }
            }
            if (!(rcNew == rcViewport)) {
                LOG_WRITE(kOwner, 0, "newScreenRect: (%d,%d)-(%d,%d)", rcNew.left, rcNew.top, rcNew.right,
                          rcNew.bottom);
                rcViewport = rcNew;
                bChanged = true;
                QueueSizes(rcFull, Width(rcNew), Height(rcNew));
            }
        }
        // Comes after the viewport's update, so a change of place is already taken over when this
        // ends the pass. The viewport record below is then left as it was.
        if (!MinimizeTracking(w.m_bMinimized))
            return false;
    }
    // The record holds the viewport relative to the full area: with a monitor starting at x 1920,
    // a window at x 2000 is stored with left 80. It is written on each successful call, changed or
    // not.
    LockedRecord<SharedViewportRecord>::Set(SharedViewportRecord{rcViewport.left - rcFull.left,
                                                                 rcViewport.top - rcFull.top, Width(rcViewport),
                                                                 Height(rcViewport)});
    return true;
}

// Tells whether the buffers have to be made anew. Missing buffers count as a change and succeed,
// while false means that the size could not be read. Since the full area follows the shared
// window's monitor, dragging that window to another monitor counts as a display change too.
bool PresenterKernel::CheckDisplayChange(const ScreenBuffer* pCurrent, bool& bChanged) {
    const char* const kOwner = "PresenterKernel::CheckDisplayChange";
    bChanged = false;
    if (!pCurrent || m_hFullScreenBuffer.empty()) {
        LOG_WRITE(kOwner, 0, "screen buffer doesn't exist yet.");
        bChanged = true;
        return true;
    }
    RECT rcFull;
    if (!GetFullResolution(rcFull))
        return false;
    if (!(rcFull == m_rcScreen)) {
        LOG_WRITE(kOwner, 0, "old screen rect: (%d,%d)-(%d, %d), new screen rect: (%d,%d)-(%d, %d)", m_rcScreen.left,
                  m_rcScreen.top, m_rcScreen.right, m_rcScreen.bottom, rcFull.left, rcFull.top, rcFull.right,
                  rcFull.bottom);
        bChanged = true;
    }
    return true;
}

bool PresenterKernel::IsApplicationWindowShared() {
    // If the probe cannot be opened, the comparison with the root window is impossible and a set
    // handle counts as an application window.
    return m_hSharedWindow && !(EnsureProbe() && uint64_t(m_hSharedWindow) == m_oProbe.Root());
}

bool PresenterKernel::SharedWindowMoved() {
    if (!IsApplicationWindowShared())
        return false;
    WindowProbe::Window w;
    // A window that can no longer be read counts as moved, so its loss draws attention in the same
    // way. The comparison is with the rectangle GetCurrentResolution read last.
    return !m_oProbe.Read(uint64_t(m_hSharedWindow), w) || !(w.m_rcWindow == m_rcSharedWindowRead);
}

bool PresenterKernel::RefreshSharedApplication() {
    if (!IsApplicationWindowShared())
        return false;
    if (FacadeSettings::m_hApplicationSharingBridgeWindow.load() == 0 || !m_pSharedApplication)
        return false;
    return m_pSharedApplication->Refresh();
}

SharedApplicationState::Cover PresenterKernel::SharedApplicationCover() const {
    return m_pSharedApplication ? m_pSharedApplication->GetCover() : SharedApplicationState::Cover{};
}

// Sends a message only when sharing begins or ends. The caller has to read IsSharing before it
// changes a handle and pass that value in; going from one shared window straight to another sends
// nothing.
void PresenterKernel::AnnounceSharing(bool bWasSharing) {
    const bool bSharing = IsSharing();
    if (bSharing == bWasSharing)
        return;
    const char* sText = bSharing ? "Sharing=1" : "Sharing=0";
    MeetingOutbox::Send(PRESENTER_SHARE_APPLICATION, 0, sText);
    LOG_WRITE("PresenterKernel::SetSharedWindow", 0, "PRESENTER_SHARE_APPLICATION: %s", sText);
}

bool PresenterKernel::SetSharedWindow(intptr_t hWindow) {
    const bool bWas = IsSharing();
    m_hSharedWindow = hWindow;
    // Reset before the class is read, so a window that cannot be read is treated as an ordinary
    // one instead of inheriting the insets of the window before it.
    m_bShareRegionWindow = false;
    WindowProbe::Window w;
    if (hWindow && EnsureProbe() && m_oProbe.Read(uint64_t(hWindow), w))
        m_bShareRegionWindow = w.m_sOwnClass == PresenterOwnWindows::SHARE_REGION_WINDOW_CLASS;
    AnnounceSharing(bWas);
    return true;
}

bool PresenterKernel::SetSharedMonitor(intptr_t hMonitor) {
    const bool bWas = IsSharing();
    m_hSharedMonitor = hMonitor;
    // This flag is shared by FullResolution and GetCurrentResolution. Clearing it lets the new
    // monitor log a failure of its own.
    m_bMonitorInfoFailureLogged = false;
    AnnounceSharing(bWas);
    return true;
}

bool PresenterKernel::EnsureCursorReader() {
    if (m_bCursorReaderOpen)
        return true;
    std::string sError;
    m_bCursorReaderOpen = m_oCursorReader.Open(nullptr, sError);
    if (!m_bCursorReaderOpen && !m_bCursorReaderTried)
        LOG_WRITE(kKernel, 2, "the cursor cannot be read: %s", sError.c_str());
    m_bCursorReaderTried = true;
    return m_bCursorReaderOpen;
}

// Follows the pattern of EnsureProbe: opening is tried again on each call, and only the first
// failure is logged.
bool PresenterKernel::EnsureInjector() {
    if (m_oInjector.IsOpen())
        return true;
    std::string sProblem;
    const bool bOpen = m_oInjector.Open(nullptr, sProblem);
    if (!bOpen && !m_bInjectorTried)
        LOG_WRITE(kKernel, 2, "viewer input cannot be injected: %s", sProblem.c_str());
    m_bInjectorTried = true;
    return bOpen;
}

bool PresenterKernel::EncodeCursor(const CursorReader::Cursor& u, CursorShape& uShape) {
    // The record's sizes are 8 bits wide: a larger cursor is sent by position only.
    if (u.m_iWidth <= 0 || u.m_iHeight <= 0 || u.m_iWidth > 255 || u.m_iHeight > 255 || u.m_iHotX < 0 ||
        u.m_iHotY < 0 || u.m_iHotX > 255 || u.m_iHotY > 255 ||
        u.m_vPixels.size() != size_t(u.m_iWidth) * size_t(u.m_iHeight))
        return false;
    // The server keeps the colour premultiplied by alpha; the picture carries it straight.
    std::vector<uint8_t> vBgra(u.m_vPixels.size() * 4);
    for (size_t i = 0; i < u.m_vPixels.size(); ++i) {
        const uint32_t p = u.m_vPixels[i];
        const uint32_t a = p >> 24;
        // Undoes the premultiplication with rounding: a stored 64 at alpha 128 gives (64 * 255 +
        // 64) / 128 = 128. Alpha 0 yields 0 and avoids the division, and the cap at 255 catches a
        // colour larger than its alpha.
        auto Straight = [a](uint32_t c) { return uint8_t(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
        vBgra[i * 4 + 0] = Straight(p & 0xFF);
        vBgra[i * 4 + 1] = Straight((p >> 8) & 0xFF);
        vBgra[i * 4 + 2] = Straight((p >> 16) & 0xFF);
        vBgra[i * 4 + 3] = uint8_t(a);
    }
    CxImage oImage;
    if (!oImage.CreateFromArray(vBgra.data(), uint32_t(u.m_iWidth), uint32_t(u.m_iHeight), 32,
                                uint32_t(u.m_iWidth) * 4, false))
        return false;
    uint8_t* pPng = nullptr;
    int32_t iSize = 0;
    if (!oImage.Encode(pPng, iSize, CXIMAGE_FORMAT_PNG) || !pPng || iSize <= 0) {
        // The encoder may have set the pointer although the result is unusable; free accepts null
        // too. uShape has not been touched at this point, so the caller can still send it as a
        // position.
        std::free(pPng);
        return false;
    }
    uShape.m_iKind = CursorShape::SHAPE;
    uShape.m_cHotSpotX = uint8_t(u.m_iHotX);
    uShape.m_cHotSpotY = uint8_t(u.m_iHotY);
    uShape.m_cWidth = uint8_t(u.m_iWidth);
    uShape.m_cHeight = uint8_t(u.m_iHeight);
    // The PNG block is not copied: the shape takes over the pointer, and this mark tells how the
    // block is to be released.
    uShape.m_iDataOwnership = CursorShape::OWNED_BY_ENCODER;
    uShape.m_pData = pPng;
    uShape.m_iDataLength = uint32_t(iSize);
    return true;
}

void PresenterKernel::SetWebcamRect(const RECT& rc) {
    // The old region goes first, so an empty rectangle simply removes the webcam area.
    m_oWebcamRegion.Clear();
    if (rc.right > rc.left && rc.bottom > rc.top)
        m_oWebcamRegion.Union(MyRegion(rc));
}

// A true result carries at least the cursor's position. bShapeChanged tells whether a picture
// comes with it, so true with the flag unset means a plain move, or a cursor that could not be
// encoded.
bool PresenterKernel::GetCursorShape(std::unique_ptr<CursorShape>& uCursor, bool& bShapeChanged) {
    bShapeChanged = false;
    uCursor.reset();
    if (!EnsureCursorReader())
        return false;
    CursorReader::Cursor u;
    std::string sError;
    if (!m_oCursorReader.Read(u, sError)) {
        LogFailureOnce(CaptureFailure::CursorRead, "the cursor cannot be read: %s", sError.c_str());
        return false;
    }
    auto uShape = std::make_unique<CursorShape>();
    uShape->m_hX = int16_t(u.m_iX);
    uShape->m_hY = int16_t(u.m_iY);
    // The reader hands the picture only when the cursor (its serial) is new since its last
    // report; Stop makes it hand the next one again.
    if (u.m_bShapeChanged && (u.m_uHandle != m_hLastCursor || !m_bCursorShapeSent)) {
        if (EncodeCursor(u, *uShape)) {
            bShapeChanged = true;
            // The handle is remembered only after a successful encoding. Until it changes, or Stop
            // clears it, further reads of this cursor send positions without the picture.
            m_hLastCursor = u.m_uHandle;
            m_bCursorShapeSent = true;
        } else {
            // Nothing is remembered: the next read tries this picture again.
            m_oCursorReader.ForgetShape();
        }
    }
    m_iCursorX = u.m_iX;
    m_iCursorY = u.m_iY;
    uCursor = std::move(uShape);
    return true;
}

// ---- Desktop and viewer input ------------------------------------------------------------

bool PresenterKernel::Start() {
    const char* const kOwner = "PresenterKernel::Start";
    if (!m_fNotice)
        return false;
    const int iType = ClientBase::m_iMeetingType.load();
    // A clipboard monitor exists only for meeting types 1 and 2 and only with a sink to report to;
    // for other types SetClipboard and EmptyClipboard answer false. A second Start without a Stop
    // keeps the running one. Role and sink are set before it starts, so they are in place for its
    // first report.
    if ((iType == 1 || iType == 2) && !m_oClipboardMonitor && m_fClipboardReport) {
        m_oClipboardMonitor = std::make_unique<ClipboardMonitor>();
        m_oClipboardMonitor->SetPresenter(true);
        m_oClipboardMonitor->SetReportSink(m_fClipboardReport);
        m_oClipboardMonitor->Start();
    }
    // Not supported on Linux: the wallpaper and the menu effects are the desktop's own and
    // stay as the user set them.
    if (iType == 1 && g_bRunService.load())
        LOG_WRITE(kOwner, 0, "the wallpaper is not removed on Linux");
    // Sharing starts with nothing covered and the application neither covered nor minimised.
    m_pSharedApplication = SharedApplicationState::Running();
    if (m_pSharedApplication) {
        m_pSharedApplication->ClearRegions();
        m_pSharedApplication->SetCover(SharedApplicationState::Cover{});
    }
    return true;
}

bool PresenterKernel::Stop() {
    if (m_oClipboardMonitor) {
        m_oClipboardMonitor->Stop();
        m_oClipboardMonitor.reset();
    }
    if (m_pSharedApplication)
        m_pSharedApplication->ClearRegions();
    // Both halves of the cursor's memory are cleared, here and in the reader, because
    // GetCursorShape sends a picture only if the reader hands one over and the handle counts as
    // new. With either half left, the next session could begin without a cursor picture.
    m_hLastCursor = 0;
    m_bCursorShapeSent = false;
    m_oCursorReader.ForgetShape();
    m_iLastMouseX = 0;
    m_iLastMouseY = 0;
    m_iLastButtonMask = 0;
    return true;
}

bool PresenterKernel::MatchInputDesktop(bool& bDesktopSwitched) {
    // An X display has one input desktop: there is never anything to follow.
    bDesktopSwitched = false;
    return true;
}

bool PresenterKernel::ProcessCtlAltDel() {
    LOG_WRITE("PresenterKernel::ProcessCtlAltDel", 1, "Ctrl+Alt+Del is not supported on Linux");
    return false;
}

bool PresenterKernel::RestoreDesktopBackground() {
    LOG_WRITE("PresenterKernel::RestoreDesktopBackground", 0, "not supported on Linux");
    return true;
}

bool PresenterKernel::SetVistaToUseBasicColorTheme(bool bEnable) {
    LOG_WRITE("PresenterKernel::SetVistaToUseBasicColorTheme", 0, "bEnable = %s (not supported on Linux)",
              bEnable ? "Y" : "N");
    return true;
}

// Answers true on every path, also when the key is dropped, so the result does not tell whether
// anything was typed.
bool PresenterKernel::ViewerKeyboardEvent(uint32_t iKeysym, bool bDown) {
    const char* const kOwner = "PresenterKernel::ViewerKeyboardEvent";
    if (!EnsureProbe() || !EnsureInjector())
        return true;
    // Keys go only to the shared application: typing into another program the presenter
    // brought forward would reach what viewers cannot see.
    const intptr_t hShared = m_pSharedApplication ? m_pSharedApplication->SelectedApplication() : 0;
    if (hShared) {
        WindowProbe::Window w;
        int iFocusPid = 0;
        const bool bShared = m_oProbe.Read(uint64_t(hShared), w);
        m_oProbe.GetFocusedPid(iFocusPid);
        // Focus is compared by process, not by window, so a dialog of the shared application still
        // receives keys. A process id of 0 is rejected on its own: iFocusPid stays 0 when the
        // focus is unknown, and the two would otherwise match.
        if (!bShared || w.m_iPid == 0 || iFocusPid != w.m_iPid) {
            if (iKeysym == KEY_ESCAPE && m_pSharedApplication->AnnotationWindow() != 0) {
                LOG_WRITE(kOwner, 0, "it's an ESC key during annotation to stop annation, perform it.");
            } else {
                LOG_WRITE(kOwner, 0, "shared application lost focus, ignore current key event.");
                return true;
            }
        }
    }
    // Ctrl+Alt+Del cannot be raised here; neither is the Delete key sent in its place.
    if (bDown && (iKeysym == KEY_DELETE || iKeysym == KEY_KP_DELETE) && m_oProbe.ControlAndAltDown()) {
        // Only the press of Delete with Ctrl and Alt held is stopped here; a release goes on to
        // the injector like any other key.
        ProcessCtlAltDel();
        return true;
    }
    m_oInjector.ViewerKeyboardEvent(iKeysym, bDown);
    return true;
}

bool PresenterKernel::ViewerMouseEvent(const RECT& rcViewport, int x, int y, uint8_t iButtonMask) {
    if (!EnsureProbe() || !EnsureInjector())
        return true;
    // A click where the presenter's pointer lies outside the shared area would land on what
    // viewers cannot see; a plain move is harmless.
    int iPointerX = 0, iPointerY = 0;
    // The test looks at the presenter's real pointer, not at x and y. A mask of 0 passes, so
    // letting go of the last button still gets through when the pointer has left the area. An
    // unreadable pointer does not block the event either.
    if (iButtonMask != 0 && m_oProbe.GetPointer(iPointerX, iPointerY) &&
        !(iPointerX >= rcViewport.left && iPointerX < rcViewport.right && iPointerY >= rcViewport.top &&
          iPointerY < rcViewport.bottom))
        return true;
    m_iLastButtonMask = iButtonMask;
    m_iLastMouseX = x;
    m_iLastMouseY = y;
    // x and y count from the viewport's corner. In a viewport 800 wide at screen x 100, 799 is
    // sent to 899, while 800 is already outside and dropped. The last position and mask have been
    // stored above even then.
    if (x < 0 || y < 0 || x >= Width(rcViewport) || y >= Height(rcViewport))
        return true;
    m_oInjector.ViewerMouseEvent(rcViewport.left + x, rcViewport.top + y, iButtonMask);
    return true;
}

bool PresenterKernel::SetClipboard(std::unique_ptr<ClipboardRecord> pRecord) {
    // An empty record is refused, so clearing the clipboard has to go through EmptyClipboard.
    // After this test the record's ownership moves to the clipboard monitor.
    if (!pRecord || pRecord->m_pData.empty() || !m_oClipboardMonitor)
        return false;
    return m_oClipboardMonitor->SetClipboard(std::move(pRecord));
}

bool PresenterKernel::EmptyClipboard() {
    return m_oClipboardMonitor && m_oClipboardMonitor->MyEmptyClipboard();
}
