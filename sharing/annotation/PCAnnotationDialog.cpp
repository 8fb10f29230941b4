#include "sharing/annotation/PCAnnotationDialog.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "facade/GUIUserPreference.h"
#include "facade/gui/AnnotationWindowThread.h"
#include "gui/GUIEnvironment.h"
#include "platform/DesktopCapture.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "support/MyLog.h"

namespace {

const char* const kFreezeOwner = "PCAnnotationDialog::PCAnnotationDialog";

// The part of r inside a picture of iWidth x iHeight.
RECT Clip(const RECT& r, int iWidth, int iHeight) {
    return RECT{std::max<int32_t>(r.left, 0), std::max<int32_t>(r.top, 0), std::min<int32_t>(r.right, iWidth),
                std::min<int32_t>(r.bottom, iHeight)};
}

bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

enum class Ink { COPY, AND };

// A straight stroke of iWidth pixels across from a to b with round ends, drawn into 32-bit
// B, G, R, X pixels. A pixel is inked when its centre lies within half the width of the
// segment; an even width runs between pixel centres and an odd one through them, so a
// horizontal stroke is exactly iWidth rows high. Returns the rectangle it may have touched.
RECT DrawStroke(std::vector<uint8_t>& vPixels, int iPictureWidth, int iPictureHeight, POINT a, POINT b, int iWidth,
                Ink eInk, const uint8_t aColour[3]) {
    const double dOffset = (iWidth % 2) ? 0.5 : 0.0;
    const double ax = a.x + dOffset, ay = a.y + dOffset, bx = b.x + dOffset, by = b.y + dOffset;
    const double dRadius = iWidth / 2.0;
    const double dRadius2 = dRadius * dRadius;
    const int iReach = iWidth / 2 + 1;
    const RECT rcBox = Clip(RECT{std::min(a.x, b.x) - iReach, std::min(a.y, b.y) - iReach,
                                 std::max(a.x, b.x) + iReach + 1, std::max(a.y, b.y) + iReach + 1},
                            iPictureWidth, iPictureHeight);
    if (IsEmpty(rcBox))
        return rcBox;
    const double dx = bx - ax, dy = by - ay;
    const double dLength2 = dx * dx + dy * dy;
    for (int y = rcBox.top; y < rcBox.bottom; ++y) {
        uint8_t* pRow = vPixels.data() + size_t(y) * size_t(iPictureWidth) * 4;
        const double py = y + 0.5;
        for (int x = rcBox.left; x < rcBox.right; ++x) {
            const double px = x + 0.5;
            // The nearest point of the segment to the pixel's centre.
            double t = dLength2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / dLength2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = ax + t * dx - px, ey = ay + t * dy - py;
            if (ex * ex + ey * ey > dRadius2)
                continue;
            uint8_t* p = pRow + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = eInk == Ink::COPY ? aColour[c] : uint8_t(p[c] & aColour[c]);
        }
    }
    return rcBox;
}

// The pointer of tool 4: a red disc in a white ring with a dark rim, centred on pixel (16, 16)
// of its square. Each pixel is B, G, R and 255 where it is drawn, 0 where the picture shows
// through.
using PointerPicture = std::array<uint8_t, PCAnnotationDialog::POINTER_SIZE * PCAnnotationDialog::POINTER_SIZE * 4>;

const PointerPicture& Pointer() {
    static const PointerPicture aPicture = [] {
        PointerPicture a{};
        constexpr int N = PCAnnotationDialog::POINTER_SIZE;
        for (int y = 0; y < N; ++y) {
            for (int x = 0; x < N; ++x) {
                const double dx = x - N / 2, dy = y - N / 2;
                const double d2 = dx * dx + dy * dy;
                uint8_t* p = a.data() + size_t(y * N + x) * 4;
                if (d2 <= 8.5 * 8.5) {
                    p[0] = 32, p[1] = 32, p[2] = 255, p[3] = 255;
                } else if (d2 <= 11.5 * 11.5) {
                    p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255;
                } else if (d2 <= 13.5 * 13.5) {
                    p[0] = 40, p[1] = 40, p[2] = 40, p[3] = 255;
                }
            }
        }
        return a;
    }();
    return aPicture;
}

}  // namespace

PCAnnotationDialog::PCAnnotationDialog(OverlayWindow& oWindow, int iTool, const SharedApplicationState* pShared)
    : m_oWindow(oWindow), m_iTool(iTool) {
    if (pShared) {
        m_hSharedApplication = pShared->SelectedApplication();
        m_hBoard = pShared->BoardWindow();
    }
    RECT rcScreen;
    if (!m_oWindow.VirtualScreen(rcScreen)) {
        LOG_WRITE(kFreezeOwner, 2, "the screen's size cannot be read");
        m_eFreeze = Freeze::FAILED;
        return;
    }
    m_rcCovered = rcScreen;
    // While an application is shared the window covers its board, which is what the viewers
    // see; with the board hidden and the application minimised there is nothing to draw on.
    OverlayWindow::WindowState uBoard;
    if (m_hSharedApplication && m_hBoard && m_oWindow.QueryWindow(uint64_t(m_hBoard), uBoard)) {
        if (uBoard.bViewable) {
            m_rcCovered = uBoard.rcWindow;
        } else {
            OverlayWindow::WindowState uApplication;
            // An application window that no longer exists is not minimised: the screen is
            // covered as when nothing is shared.
            if (m_oWindow.QueryWindow(uint64_t(m_hSharedApplication), uApplication) &&
                (!uApplication.bViewable || uApplication.bIconic)) {
                LOG_WRITE(kFreezeOwner, 1, "the shared application is minimised and its board hidden: no window");
                m_eFreeze = Freeze::NOTHING_TO_COVER;
                return;
            }
        }
    }
    const int64_t iWidth = int64_t(m_rcCovered.right) - m_rcCovered.left;
    const int64_t iHeight = int64_t(m_rcCovered.bottom) - m_rcCovered.top;
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_SIDE || iHeight > MAX_SIDE) {
        LOG_WRITE(kFreezeOwner, 2, "the rectangle to cover (%d, %d, %d, %d) is not a picture's", m_rcCovered.left,
                  m_rcCovered.top, m_rcCovered.right, m_rcCovered.bottom);
        m_eFreeze = Freeze::FAILED;
        return;
    }
    m_iWidth = int(iWidth);
    m_iHeight = int(iHeight);
    // What lies off the screen (a board partly outside it) stays black.
    m_vFrozen.assign(size_t(m_iWidth) * size_t(m_iHeight) * 4, 0);
    DesktopCapture::Target uTarget;
    uTarget.pBits = m_vFrozen.data();
    uTarget.iLeft = m_rcCovered.left;
    uTarget.iTop = m_rcCovered.top;
    uTarget.iWidth = m_iWidth;
    uTarget.iHeight = m_iHeight;
    uTarget.iBytesPerLine = m_iWidth * 4;
    std::string sError;
    if (!DesktopCapture::CaptureRectanglesInto({m_rcCovered}, uTarget, sError)) {
        LOG_WRITE(kFreezeOwner, 2, "the screen cannot be frozen: %s", sError.c_str());
        m_vFrozen.clear();
        m_eFreeze = Freeze::FAILED;
        return;
    }
    m_vWorking = m_vFrozen;
    m_eFreeze = Freeze::FROZEN;
}

bool PCAnnotationDialog::OnInitDialog(std::string& sError) {
    if (!ShowFlag()) {
        sError = "no picture to show";
        return false;
    }
    const std::string sCaption = GUIEnvironment::Translate("VORIZ.PCAnnotationDialog::OnInitDialog.Caption");
    // Above everything, unless an application is shared: then directly above its board, so
    // that what the tracking keeps over the board stays there.
    const uint64_t uAbove = m_hSharedApplication ? uint64_t(m_hBoard) : 0;
    if (!m_oWindow.Create(m_rcCovered, sCaption, WINDOW_CLASS, uAbove, sError))
        return false;
    if (m_iTool == TOOL_IDLE_CURSOR)
        m_oWindow.SetIdleCursor(true);
    return true;
}

bool PCAnnotationDialog::PreTranslateMessage(uint32_t iKeysym) {
    return iKeysym == OverlayWindow::KEY_RETURN || iKeysym == OverlayWindow::KEY_KEYPAD_ENTER;
}

void PCAnnotationDialog::OnInput(const OverlayWindow::Input& uInput) {
    using Kind = OverlayWindow::Input::Kind;
    switch (uInput.eKind) {
    case Kind::BUTTON_DOWN:
        if (uInput.iButton == 1)
            OnLeftButtonDown(uInput.x, uInput.y);
        break;
    case Kind::BUTTON_UP:
        // The next stroke starts at its own first move.
        if (uInput.iButton == 1)
            m_bPreviousValid = false;
        break;
    case Kind::MOTION:
        OnMouseMove(uInput.x, uInput.y, uInput.bLeftHeld);
        break;
    case Kind::KEY:
        // Swallowed or not, no key does anything in this window: it ends only when the
        // controller closes it.
        (void)PreTranslateMessage(uInput.iKeysym);
        break;
    case Kind::EXPOSE:
        OnPaint(uInput.rcArea);
        break;
    case Kind::GONE:
        break;
    }
}

void PCAnnotationDialog::ReadPen() {
    int iSize = DEFAULT_PEN_SIZE;
    int iColour = -1;
    if (GUIUserPreference* pPreference = g_oGUIUserPreference) {
        iSize = pPreference->GetAnnotationPenSize();
        iColour = pPreference->GetAnnotationColor();
    }
    m_iPenWidth = (iSize <= 0 || iSize >= MAX_PEN_SIZE) ? DEFAULT_PEN_SIZE : iSize;
    // The annotation palette; any other index draws black.
    const AnnotationBuffer::Colour uColour = AnnotationBuffer::PaletteColour(iColour);
    m_aPenColour[0] = uColour.b;
    m_aPenColour[1] = uColour.g;
    m_aPenColour[2] = uColour.r;
}

RECT PCAnnotationDialog::PointerSquare(POINT pt) {
    return RECT{pt.x - POINTER_SIZE / 2, pt.y - POINTER_SIZE / 2, pt.x + POINTER_SIZE / 2, pt.y + POINTER_SIZE / 2};
}

void PCAnnotationDialog::OnLeftButtonDown(int x, int y) {
    m_bPreviousValid = false;
    ReadPen();
    if (m_iTool != TOOL_POINTER)
        return;
    const RECT rcSquare = PointerSquare(m_ptPointer);
    const bool bInside = HasPointer() && x >= rcSquare.left && x < rcSquare.right && y >= rcSquare.top &&
                         y < rcSquare.bottom;
    if (bInside)
        return;
    const POINT ptOld = m_ptPointer;
    m_ptPointer = POINT{x, y};
    if (ptOld.x >= 0 && ptOld.y >= 0)
        PaintPointerSquare(ptOld);
    PaintPointerSquare(m_ptPointer);
}

void PCAnnotationDialog::OnMouseMove(int x, int y, bool bLeftHeld) {
    if (!bLeftHeld) {
        m_bPreviousValid = false;
        return;
    }
    const POINT ptCurrent{x, y};
    if (m_bPreviousValid) {
        switch (m_iTool) {
        case TOOL_PEN: {
            const RECT rc =
                DrawStroke(m_vWorking, m_iWidth, m_iHeight, m_ptPrevious, ptCurrent, m_iPenWidth, Ink::COPY, m_aPenColour);
            OnPaint(rc);
            break;
        }
        case TOOL_HIGHLIGHTER: {
            static constexpr uint8_t aHighlighter[3] = {HIGHLIGHTER_BLUE, HIGHLIGHTER_GREEN, HIGHLIGHTER_RED};
            const RECT rc = DrawStroke(m_vWorking, m_iWidth, m_iHeight, m_ptPrevious, ptCurrent, HIGHLIGHTER_WIDTH,
                                       Ink::AND, aHighlighter);
            OnPaint(rc);
            break;
        }
        case TOOL_POINTER: {
            const POINT ptOld = m_ptPointer;
            m_ptPointer = ptCurrent;
            if (ptOld.x >= 0 && ptOld.y >= 0)
                PaintPointerSquare(ptOld);
            PaintPointerSquare(m_ptPointer);
            break;
        }
        default:
            // The idle cursor draws nothing.
            break;
        }
    }
    m_ptPrevious = ptCurrent;
    m_bPreviousValid = true;
}

void PCAnnotationDialog::OnPaint(const RECT& rcArea) {
    const RECT rc = Clip(rcArea, m_iWidth, m_iHeight);
    if (IsEmpty(rc) || m_vWorking.empty())
        return;
    const int iWidth = rc.right - rc.left, iHeight = rc.bottom - rc.top;
    const size_t iStride = size_t(m_iWidth) * 4;
    const uint8_t* pWorking = m_vWorking.data() + size_t(rc.top) * iStride + size_t(rc.left) * 4;
    const RECT rcPointer = PointerSquare(m_ptPointer);
    const bool bPointer = m_iTool == TOOL_POINTER && HasPointer() && rcPointer.left < rc.right &&
                          rc.left < rcPointer.right && rcPointer.top < rc.bottom && rc.top < rcPointer.bottom;
    if (!bPointer) {
        m_oWindow.Put(rc.left, rc.top, iWidth, iHeight, pWorking, int(iStride));
        return;
    }
    // The pointer is drawn over the picture only on the way to the window: moving it leaves
    // the drawing beneath as it was.
    const size_t iRowBytes = size_t(iWidth) * 4;
    m_vPaint.resize(iRowBytes * size_t(iHeight));
    for (int y = 0; y < iHeight; ++y)
        std::memcpy(m_vPaint.data() + size_t(y) * iRowBytes, pWorking + size_t(y) * iStride, iRowBytes);
    const PointerPicture& aPointer = Pointer();
    const int y0 = std::max(rc.top, rcPointer.top), y1 = std::min(rc.bottom, rcPointer.bottom);
    const int x0 = std::max(rc.left, rcPointer.left), x1 = std::min(rc.right, rcPointer.right);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const uint8_t* pSource =
                aPointer.data() + size_t((y - rcPointer.top) * POINTER_SIZE + (x - rcPointer.left)) * 4;
            if (pSource[3] == 0)
                continue;
            std::memcpy(m_vPaint.data() + size_t(y - rc.top) * iRowBytes + size_t(x - rc.left) * 4, pSource, 3);
        }
    }
    m_oWindow.Put(rc.left, rc.top, iWidth, iHeight, m_vPaint.data(), int(iRowBytes));
}

void PCAnnotationDialog::PaintAll() {
    OnPaint(RECT{0, 0, m_iWidth, m_iHeight});
}

void PCAnnotationDialog::PaintPointerSquare(POINT pt) {
    OnPaint(PointerSquare(pt));
}

void PCAnnotationDialog::SetTool(int iTool) {
    const int iOld = m_iTool;
    m_iTool = iTool;
    m_oWindow.SetIdleCursor(iTool == TOOL_IDLE_CURSOR);
    // The pointer shows only with its tool: it appears or goes with the switch.
    if ((iOld == TOOL_POINTER) != (iTool == TOOL_POINTER) && HasPointer())
        PaintPointerSquare(m_ptPointer);
}

void PCAnnotationDialog::OnToolMessage(int iMessage) {
    switch (iMessage) {
    case AnnotationWindowThread::MESSAGE_PEN:
        SetTool(TOOL_PEN);
        break;
    case AnnotationWindowThread::MESSAGE_IDLE_CURSOR:
        SetTool(TOOL_IDLE_CURSOR);
        break;
    case AnnotationWindowThread::MESSAGE_HIGHLIGHTER:
        SetTool(TOOL_HIGHLIGHTER);
        break;
    case AnnotationWindowThread::MESSAGE_CLEAR:
        m_vWorking = m_vFrozen;
        m_ptPointer = POINT{-1, -1};
        PaintAll();
        break;
    case AnnotationWindowThread::MESSAGE_POINTER:
        SetTool(TOOL_POINTER);
        break;
    default:
        break;
    }
}
