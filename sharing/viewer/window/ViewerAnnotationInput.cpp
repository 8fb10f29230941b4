/*
 * Turns mouse events over the shared picture into annotation commands for the presenter and draws
 * the viewer's own ink until the presenter's picture carries it. Pointer passes events to Press,
 * Move and Release, which gather a freehand stroke's points as text in m_sPending, or keep two
 * corners for a shape. SendOutDrawingPoints and SendShape number a command, send it through the
 * injected services and keep a copy in m_vLocal, which Paint draws and an acknowledgement empties.
 * While the timer runs, Tick sends the points gathered so far, so a long stroke travels in several
 * batches.
 */
#include "sharing/viewer/window/ViewerAnnotationInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "facade/GUIClientState.h"
#include "facade/GUIMeeting.h"
#include "facade/GUIUserPreference.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/TraceBits.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace {

constexpr const char* FN_COMMAND = "MyViewerWindow::OnAnnotationCommand";
constexpr const char* FN_SEND = "MyViewerWindow::SendOutDrawingPoints";
// Without the GUI layer's preferences (a client without a front end): its defaults.
constexpr int DEFAULT_PEN_SIZE = 4;

using Geometry = ViewerWindowGeometry;

// Every window that takes annotation, for the front end's posts; guarded by RegistryLock(),
// which is taken before a window's queue lock.
std::mutex& RegistryLock() {
    // Built on first use, so the lock and the list exist before the first window registers,
    // whatever the order of static initialisation.
    static std::mutex s_uLock;
    return s_uLock;
}
std::vector<ViewerAnnotationInput*>& Registry() {
    static std::vector<ViewerAnnotationInput*> s_v;
    return s_v;
}

// Right and bottom are exclusive, so a rectangle whose edges meet covers no pixel.
bool IsEmpty(const Geometry::Rect& r) {
    return r.iRight <= r.iLeft || r.iBottom <= r.iTop;
}
// The points of a point list ("x,y;x,y;"): a piece counts only when it splits into exactly
// two parts, each read as its leading decimal number.
std::vector<Geometry::Point> ReadPoints(const char* sData, size_t iLength) {
    std::vector<Geometry::Point> v;
    // strnlen bounds the read when the data has no terminator, and stops at one that the size
    // includes.
    const std::string s(sData, strnlen(sData, iLength));
    size_t iStart = 0;
    while (iStart < s.size()) {
        size_t iEnd = s.find(';', iStart);
        // A last piece without its semicolon still counts; iStart then passes the end and the loop
        // stops.
        if (iEnd == std::string::npos)
            iEnd = s.size();
        const std::string sPiece = s.substr(iStart, iEnd - iStart);
        const size_t iComma = sPiece.find(',');
        // "10,20;30,40;" gives two points. In "5;1,2,3;7,8" the first piece has no comma and the
        // second has two, so only 7,8 is kept.
        if (iComma != std::string::npos && sPiece.find(',', iComma + 1) == std::string::npos)
            v.push_back({std::atoi(sPiece.c_str()), std::atoi(sPiece.c_str() + iComma + 1)});
        iStart = iEnd + 1;
    }
    return v;
}

// Draws into the display-area image, never outside uClip and the image.
class Ink {
public:
    Ink(ScreenBuffer& uImage, const Geometry::Rect& uClip, ViewerAnnotationInput::Colour uColour, int iWidth, bool bMask)
        : m_uImage(uImage), m_uColour(uColour), m_iWidth(std::max(1, iWidth)), m_bMask(bMask) {
        // The clip is cut to the image once here, so Square needs to test against m_uClip alone
        // before it writes to memory.
        m_uClip = {std::max(0, uClip.iLeft), std::max(0, uClip.iTop), std::min<int>(uImage.m_hWidth, uClip.iRight),
                   std::min<int>(uImage.m_hHeight, uClip.iBottom)};
    }

    // A line of the pen's width: a square of that width at every pixel of the thin line.
    void Line(Geometry::Point a, Geometry::Point b) {
        // The square starts iHalf to the left of and above the pixel: width 4 covers x-2 to x+1,
        // width 1 just x.
        const int iHalf = m_iWidth / 2;
        // Nothing of a line far outside the clip can reach it: skip the walk.
        if (std::max(a.x, b.x) + iHalf < m_uClip.iLeft || std::min(a.x, b.x) - iHalf >= m_uClip.iRight ||
            std::max(a.y, b.y) + iHalf < m_uClip.iTop || std::min(a.y, b.y) - iHalf >= m_uClip.iBottom)
            return;
        // Bresenham's walk in whole numbers: err tells which axis steps next, and both may step at
        // once. From (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2, which visits (0,0),
        // (1,0), (2,1) and (3,1).
        int x = a.x, y = a.y;
        const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
        const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Square(x - iHalf, y - iHalf);
            // Tested after the square is drawn and before stepping, so a line from a point to
            // itself still leaves one dot.
            if (x == b.x && y == b.y)
                break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }

    void Ellipse(Geometry::Point a, Geometry::Point b) {
        const double cx = (a.x + b.x) / 2.0, cy = (a.y + b.y) / 2.0;
        const double rx = std::abs(b.x - a.x) / 2.0, ry = std::abs(b.y - a.y) / 2.0;
        // The outline is a chain of short lines, more of them for a larger ellipse: a box of 100
        // by 50 has radii 50 and 25 and gets 300. The lower bound keeps n from reaching zero for
        // an empty box, the upper one limits the work.
        const int n = std::clamp(int(4 * (rx + ry)), 8, 4096);
        Geometry::Point uLast{int(std::lround(cx + rx)), int(std::lround(cy))};
        // The last step has t at a full turn, which closes the outline at the point where it
        // began.
        for (int i = 1; i <= n; ++i) {
            const double t = 2.0 * M_PI * i / n;
            const Geometry::Point u{int(std::lround(cx + rx * std::cos(t))), int(std::lround(cy + ry * std::sin(t)))};
            Line(uLast, u);
            uLast = u;
        }
    }

private:
    void Square(int x0, int y0) {
        // A square wholly outside the clip ends up with x1 >= x2 or y1 >= y2, and the loops write
        // nothing.
        const int x1 = std::max(x0, m_uClip.iLeft), x2 = std::min(x0 + m_iWidth, m_uClip.iRight);
        const int y1 = std::max(y0, m_uClip.iTop), y2 = std::min(y0 + m_iWidth, m_uClip.iBottom);
        for (int y = y1; y < y2; ++y) {
            uint8_t* p = m_uImage.m_pBits + size_t(y) * m_uImage.m_hBytesPerLine + size_t(x1) * 4;
            for (int x = x1; x < x2; ++x, p += 4) {
                // Pixels are four bytes, blue first, and the fourth is left alone. Masking twice
                // with one colour changes nothing more, so the overlapping squares of a line do
                // not darken it: white becomes the pen's colour, black stays black.
                if (m_bMask) {
                    // The highlighter keeps what lies under it, seen through its colour.
                    p[0] &= m_uColour.b;
                    p[1] &= m_uColour.g;
                    p[2] &= m_uColour.r;
                } else {
                    p[0] = m_uColour.b;
                    p[1] = m_uColour.g;
                    p[2] = m_uColour.r;
                }
            }
        }
    }

    ScreenBuffer& m_uImage;
    Geometry::Rect m_uClip;
    ViewerAnnotationInput::Colour m_uColour;
    int m_iWidth;
    bool m_bMask;
};

}  // namespace

// Each service looks its source up when it is called, not when it is made, so a change of
// preferences, user or presenter shows in the next command.
ViewerAnnotationInput::Services ViewerAnnotationInput::LiveServices() {
    Services u;
    // The facade's meeting object answers without state of its own; a client without a GUI
    // layer (the meeting driver) gets one made for the window.
    auto fMeeting = []() -> GUIMeeting& {
        // The global is tested on each call; the static object is made only if a call finds none.
        if (GUIMeeting* p = g_oGUIMeeting)
            return *p;
        static GUIMeeting s_uMeeting;
        return s_uMeeting;
    };
    u.fSend = [fMeeting](int iReceiver, int iCommand, const AnnotationCommand& uCommand) {
        fMeeting().AllowAllViewerToAnnotate(iReceiver, iCommand, uCommand);
    };
    u.fPresenterUserId = [fMeeting] {
        Participant uPresenter;
        // Receiver 0 stands for a meeting in which no presenter is found.
        return fMeeting().GetParticipantByUserType(PRESENTER_USER_TYPE, uPresenter) ? uPresenter.m_iUserId : 0;
    };
    u.fUserId = [] { return GUIClientState().GetUserId(); };
    u.fPenColour = [] {
        const GUIUserPreference* p = g_oGUIUserPreference;
        return p ? p->GetAnnotationColor() : AnnotationCommand::DEFAULT_COLOR;
    };
    u.fPenSize = [] {
        const GUIUserPreference* p = g_oGUIUserPreference;
        return p ? p->GetAnnotationPenSize() : DEFAULT_PEN_SIZE;
    };
    u.fAnnotationOn = [] { return ClientBase::m_bAnnotationAllowed.load(); };
    return u;
}

ViewerAnnotationInput::ViewerAnnotationInput(Poster fPost, Services uServices)
    : m_fPost(std::move(fPost)), m_uServices(std::move(uServices)), m_iCursor(XC_pencil) {
    // Only an instance with a poster is registered, because PostToWindow calls m_fPost without
    // testing it. The members are complete by now, which matters since another thread may post as
    // soon as the lock is released.
    if (m_fPost) {
        std::lock_guard<std::mutex> g(RegistryLock());
        Registry().push_back(this);
    }
}

// Taking the lock waits for a PostToWindow under way on another thread; after the erase none can
// reach this object, and only then are the members destroyed. An instance that never registered is
// simply not found.
ViewerAnnotationInput::~ViewerAnnotationInput() {
    std::lock_guard<std::mutex> g(RegistryLock());
    auto& v = Registry();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Reaches every registered window and returns false when there is none. The lock is held across
// the posters, so a poster must not call back into the registry: the mutex is not recursive.
bool ViewerAnnotationInput::PostToWindow(int iMessage, intptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> g(RegistryLock());
    for (ViewerAnnotationInput* p : Registry())
        p->m_fPost(iMessage, wParam, lParam);
    return !Registry().empty();
}

// -1 means that no window is registered, as distinct from 0, where windows exist but hold no local
// commands.
int ViewerAnnotationInput::LiveLocalCommandCount() {
    std::lock_guard<std::mutex> g(RegistryLock());
    if (Registry().empty())
        return -1;
    int n = 0;
    for (const ViewerAnnotationInput* p : Registry())
        n += p->LocalCommandCount();
    return n;
}

bool ViewerAnnotationInput::IsActive() const {
    const int iPen = PenType();
    // NO_PEN is excluded by name, so the result does not depend on whether its value falls between
    // PEN and ERASER.
    return m_uServices.fAnnotationOn() && iPen >= PEN && iPen <= ERASER && iPen != NO_PEN;
}

ViewerAnnotationInput::Colour ViewerAnnotationInput::ScreenColour(int iIndex) {
    static constexpr Colour aPalette[] = {{200, 0, 0},   {0, 200, 0},    {0, 0, 254},   {255, 220, 0},
                                          {0, 0, 0},     {255, 0, 255},  {176, 0, 255}, {255, 102, 0},
                                          {127, 76, 51}, {153, 153, 153}, {0, 153, 255}, {20, 102, 0}};
    // The index can come from a command or a preference; one outside the palette takes the first
    // colour instead of reading past the array.
    if (iIndex < 0 || iIndex >= int(std::size(aPalette)))
        return aPalette[0];
    return aPalette[iIndex];
}

// Scales a pen size to picture pixels, rounded and at least 1. Size 4 at 1/1 gives 5.656 + 0.5, so
// 6; at 1/2 it gives 2.828 + 0.5, so 3. A scale that is not positive yields 1, which also avoids
// dividing by zero.
int ViewerAnnotationInput::ScreenPenWidth(int iPenSize, Geometry::Scale uScale) {
    if (uScale.iD <= 0 || uScale.iN <= 0)
        return 1;
    const double d = double(iPenSize) * 1.414 * double(uScale.iN) / double(uScale.iD) + 0.5;
    return std::max(1, int(d));
}

unsigned ViewerAnnotationInput::PenCursor(int iPenType, unsigned iCurrent) {
    switch (iPenType) {
    case PEN:
    case LINE:
    case ARROW:
        return XC_pencil;
    case HIGHLIGHTER:
        return XC_spraycan;
    case POINTER:
        return XC_dot;
    case ERASER:
        return XC_dotbox;
    default:
        // Pens without a shape of their own, such as ELLIPSE and RECTANGLE, keep the cursor of the
        // pen before.
        return iCurrent;
    }
}

std::vector<int> ViewerAnnotationInput::LocalSequenceIds() const {
    std::vector<int> v;
    for (const Local& u : m_vLocal)
        v.push_back(u.uCommand.m_iSequenceId);
    return v;
}

// Goes by m_iPenType, the pen of the stroke in hand, not by the pen now selected; the preference
// does not apply to the two wide pens.
int ViewerAnnotationInput::StrokePenSize() const {
    if (m_iPenType == HIGHLIGHTER || m_iPenType == ERASER)
        return WIDE_PEN_SIZE;
    return m_uServices.fPenSize();
}

Geometry::Rect ViewerAnnotationInput::Whole(const Geometry::View& uView) {
    return {0, 0, uView.uDisplay.iWidth, uView.uDisplay.iHeight};
}

Geometry::Rect ViewerAnnotationInput::Segment(Point a, Point b, const Geometry::View& uView) const {
    // Half the drawn width plus two pixels of slack. Pen size 4 at 1/1 draws 6 wide, so iGrow is
    // 5, and a segment from (10,10) to (20,10) gives left 5, top 5, right 26, bottom 16; the extra
    // 1 is there because right and bottom are exclusive.
    const int iGrow = ScreenPenWidth(StrokePenSize(), uView.uScale) / 2 + 2;
    return {std::min(a.x, b.x) - iGrow, std::min(a.y, b.y) - iGrow, std::max(a.x, b.x) + iGrow + 1,
            std::max(a.y, b.y) + iGrow + 1};
}

// Takes the geometry from m_uStart and m_uEnd, which are in display pixels, and converts it to the
// presenter's. The sequence number is left to the senders, as is the point data.
AnnotationCommand ViewerAnnotationInput::NewCommand(const Geometry::View& uView) const {
    AnnotationCommand u;
    const Point uStart = Geometry::WindowToScreen(uView, m_uStart);
    const Point uEnd = Geometry::WindowToScreen(uView, m_uEnd);
    u.m_iAnnotationPenType = m_iPenType;
    u.m_hUserId = uint16_t(m_uServices.fUserId());
    u.m_hX1 = uint16_t(uStart.x);
    u.m_hY1 = uint16_t(uStart.y);
    u.m_hX2 = uint16_t(uEnd.x);
    u.m_hY2 = uint16_t(uEnd.y);
    u.m_hWidth = uint16_t(StrokePenSize());
    u.m_iAnnotationColor = m_uServices.fPenColour();
    return u;
}

void ViewerAnnotationInput::AppendPiece(const Geometry::View& uView, const std::string& sPoints) {
    Local u{NewCommand(uView), m_iStroke};
    // Below the limit by construction: a piece holds what one batch may carry.
    const size_t n = std::min(sPoints.size(), size_t(POINTS_LIMIT - 1));
    std::memcpy(u.uCommand.m_sData, sPoints.data(), n);
    u.uCommand.m_sData[n] = '\0';
    // The size counts the terminator: "12,5;" has five characters and size 6, an empty piece has
    // size 1.
    u.uCommand.m_iDataSize = int32_t(n + 1);
    m_vLocal.push_back(u);
    m_iLocalCount = int(m_vLocal.size());
}

// Adds one point to the batch and to its visible copy. The two must stay equal, since
// SendOutDrawingPoints sends m_sPending and then writes the result over that copy.
void ViewerAnnotationInput::AddDrawingPoint(Point uPoint, const Geometry::View& uView) {
    const Point u = Geometry::WindowToScreen(uView, uPoint);
    const std::string sPoint = std::to_string(u.x) + "," + std::to_string(u.y) + ";";
    // Strictly below the limit, so that the terminator copied along with the text still fits into
    // m_sData.
    if (m_sPending.size() + sPoint.size() < size_t(POINTS_LIMIT)) {
        m_sPending += sPoint;
        // The stroke's unsent piece shows the pending points; an acknowledgement may have
        // taken it, and then a new one carries the rest of the stroke.
        if (!m_vLocal.empty() && m_vLocal.back().uCommand.m_iSequenceId == 0 && m_vLocal.back().iStroke == m_iStroke) {
            AnnotationCommand& uLast = m_vLocal.back().uCommand;
            std::memcpy(uLast.m_sData, m_sPending.c_str(), m_sPending.size() + 1);
            uLast.m_iDataSize = int32_t(m_sPending.size() + 1);
        } else {
            AppendPiece(uView, m_sPending);
        }
        return;
    }
    // The point that would reach the limit starts the next batch.
    SendOutDrawingPoints(uView);
    // The order matters: the send needs the old m_sPending and the old flag. From here on the
    // stroke's batches go out as COMMAND_CONTINUE, and the sent piece has its number, so the new
    // point needs a piece of its own.
    m_bFirstBatch = false;
    m_sPending = sPoint;
    AppendPiece(uView, m_sPending);
}

void ViewerAnnotationInput::Send(int iCommand, const AnnotationCommand& u) {
    if (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT)
        LOG_WRITE(FN_SEND, 0,
                  "nAnnotationCommand = %d, m_iSequenceId = %d, m_iAnnotationPenType = %d, m_hUserId = %d, m_hX1 = %d, "
                  "m_hY1 = %d, m_hX2 = %d, m_hY2 = %d, m_hWidth = %d, m_hHeight = %d, m_hLength = %d, "
                  "m_iAnnotationColor = %d, m_iDataSize = %d, m_sData = %s",
                  iCommand, u.m_iSequenceId, u.m_iAnnotationPenType, u.m_hUserId, u.m_hX1, u.m_hY1, u.m_hX2, u.m_hY2,
                  u.m_hWidth, u.m_hHeight, u.m_hLength, u.m_iAnnotationColor, u.m_iDataSize,
                  u.m_iDataSize > 0 ? u.m_sData : "");
    // Without a send service the command is still numbered and shown locally; without a presenter
    // lookup it goes to receiver 0.
    if (m_uServices.fSend)
        m_uServices.fSend(m_uServices.fPresenterUserId ? m_uServices.fPresenterUserId() : 0, iCommand, u);
}

void ViewerAnnotationInput::CopyOverLast(const AnnotationCommand& u) {
    // Sequence 0 marks the unsent piece. Replacing it keeps the ink from being listed twice:
    // pieces numbered 3 and 0 become 3 and 4 after a send. The stroke number is compared so that a
    // piece of an earlier stroke is not overwritten.
    if (!m_vLocal.empty() && m_vLocal.back().uCommand.m_iSequenceId == 0 && m_vLocal.back().iStroke == m_iStroke) {
        m_vLocal.back().uCommand = u;
        return;
    }
    // The pointer draws nothing here: its commands are not kept. Anything else stays shown
    // until the presenter's picture carries it.
    if (u.m_iAnnotationPenType != POINTER) {
        m_vLocal.push_back({u, m_iStroke});
        m_iLocalCount = int(m_vLocal.size());
    }
}

// Sends m_sPending but neither clears it nor resets m_bFirstBatch: each caller does both
// afterwards, or the same points would go out again.
void ViewerAnnotationInput::SendOutDrawingPoints(const Geometry::View& uView) {
    AnnotationCommand u = NewCommand(uView);
    // Incremented before use, which leaves 0 free to mean unsent.
    u.m_iSequenceId = ++m_iSequence;
    std::memcpy(u.m_sData, m_sPending.c_str(), m_sPending.size() + 1);
    u.m_iDataSize = int32_t(m_sPending.size() + 1);
    Send(m_bFirstBatch ? COMMAND_DRAW : COMMAND_CONTINUE, u);
    CopyOverLast(u);
}

void ViewerAnnotationInput::SendShape(Point uStart, Point uEnd, const Geometry::View& uView) {
    // NewCommand reads the members, so they are lent the given points and put back: a hovering
    // pointer sends its position without moving the stored start and end.
    const Point uSavedStart = m_uStart, uSavedEnd = m_uEnd;
    m_uStart = uStart;
    m_uEnd = uEnd;
    AnnotationCommand u = NewCommand(uView);
    m_uStart = uSavedStart;
    m_uEnd = uSavedEnd;
    u.m_iSequenceId = ++m_iSequence;
    // A shape is described by its two corners alone, so it carries no point data.
    u.m_iDataSize = 0;
    Send(COMMAND_DRAW, u);
    CopyOverLast(u);
}

ViewerAnnotationInput::Effect ViewerAnnotationInput::Press(Point uPoint, const Geometry::View& uView,
                                                           Clock::time_point tNow) {
    Effect e;
    if (!IsActive())
        return e;
    e.bTaken = true;
    // Fixed until the release, so a pen selected midway does not change the stroke in hand.
    m_iPenType = PenType();
    m_uStart = m_uEnd = uPoint;
    m_bFirstBatch = m_bDrawing = true;
    // Tells this stroke's pieces from earlier ones, so that Paint does not join two strokes with a
    // line.
    ++m_iStroke;
    m_sPending.clear();
    // The empty piece gives a shape something to update while it is dragged; Move changes an
    // unsent piece but does not add one for a shape.
    if (m_iPenType != POINTER)
        AppendPiece(uView, "");
    // A deadline already past would send the first point almost alone; it is moved a full interval
    // ahead. One still to come is kept.
    if (tNow >= m_tNextTick)
        m_tNextTick = tNow + std::chrono::milliseconds(BATCH_INTERVAL_MS);
    return e;
}

ViewerAnnotationInput::Effect ViewerAnnotationInput::Move(Point uPoint, const Geometry::View& uView) {
    Effect e;
    // A stroke already begun goes on to be followed even if the pen is no longer active.
    if (!m_bDrawing && !IsActive())
        return e;
    e.bTaken = true;
    const int iPen = m_bDrawing ? m_iPenType : PenType();
    if (iPen == POINTER) {
        // The pointer follows every move, with the button or without.
        m_iPenType = POINTER;
        // Sent at once, one command per move, without waiting for the batch timer.
        SendShape(uPoint, uPoint, uView);
        return e;
    }
    if (!m_bDrawing)
        return e;
    switch (m_iPenType) {
    case PEN:
    case HIGHLIGHTER:
        e.uRepaint = Segment(m_uEnd, uPoint, uView);
        // Adds the previous position, not the new one. Pressing at (10,10) and moving to (12,10)
        // and (15,11) leaves "10,10;12,10;" pending at 1:1 without scrolling; Paint draws the
        // missing part up to m_uEnd, and Release adds the last point.
        AddDrawingPoint(m_uEnd, uView);
        m_uEnd = uPoint;
        break;
    // No repaint is asked for, because Paint draws nothing for the eraser.
    case ERASER:
        AddDrawingPoint(m_uEnd, uView);
        m_uEnd = uPoint;
        break;
    case LINE:
    case ARROW:
    case ELLIPSE:
    case RECTANGLE:
        m_uEnd = uPoint;
        // An acknowledgement may have removed the unsent piece; the drag then shows nothing until
        // the release adds the finished shape.
        if (!m_vLocal.empty() && m_vLocal.back().uCommand.m_iSequenceId == 0) {
            AnnotationCommand& u = m_vLocal.back().uCommand;
            const Point a = Geometry::WindowToScreen(uView, m_uStart), b = Geometry::WindowToScreen(uView, m_uEnd);
            u.m_hX1 = uint16_t(a.x);
            u.m_hY1 = uint16_t(a.y);
            u.m_hX2 = uint16_t(b.x);
            u.m_hY2 = uint16_t(b.y);
        }
        // The whole area, because the outline at its previous size has to disappear as well.
        e.uRepaint = Whole(uView);
        break;
    default:
        break;
    }
    return e;
}

ViewerAnnotationInput::Effect ViewerAnnotationInput::Release(Point uPoint, const Geometry::View& uView) {
    Effect e;
    if (!m_bDrawing)
        return e;
    e.bTaken = true;
    // Cleared before the points are sent, so Paint no longer extends the stroke to the pointer;
    // its end is in the data by then.
    m_bDrawing = false;
    switch (m_iPenType) {
    case PEN:
    case HIGHLIGHTER:
    case ERASER:
        if (m_iPenType != ERASER)
            e.uRepaint = Segment(m_uEnd, uPoint, uView);
        // The last move's point has not gone yet (each move sends the one before it): a
        // release away from it must not cut that corner off the stroke.
        if (uPoint != m_uEnd)
            AddDrawingPoint(m_uEnd, uView);
        m_uEnd = uPoint;
        // A click without a move adds just this point, which Paint shows as a dot.
        AddDrawingPoint(m_uEnd, uView);
        if (!m_sPending.empty()) {
            SendOutDrawingPoints(uView);
            m_bFirstBatch = false;
            m_sPending.clear();
        }
        break;
    case LINE:
    case ARROW:
    case ELLIPSE:
    case RECTANGLE:
        m_uEnd = uPoint;
        SendShape(m_uStart, m_uEnd, uView);
        e.uRepaint = Whole(uView);
        break;
    // The pointer pen ends here: its moves have been sent already.
    default:
        break;
    }
    return e;
}

ViewerAnnotationInput::Effect ViewerAnnotationInput::Pointer(_XDisplay* pDisplay, unsigned long hWindow,
                                                             const XEvent& uEvent, int iDisplayTop,
                                                             const Geometry::View& uView) {
    // The pen cursor while ink is taken (the window's own otherwise).
    const bool bActive = IsActive();
    if (bActive)
        m_iCursor = PenCursor(PenType(), m_iCursor);
    // 0 stands for the window's own cursor. PenCursor does not yield it, as m_iCursor starts at
    // XC_pencil and changes only to the shapes listed there.
    const unsigned iWanted = bActive ? m_iCursor : 0;
    // X requests are made only when the shape or the window differs from the last time, not on
    // every motion event.
    if (pDisplay && hWindow && (iWanted != m_iShownCursor || hWindow != m_hCursorWindow)) {
        if (iWanted) {
            const Cursor hCursor = XCreateFontCursor(pDisplay, iWanted);
            XDefineCursor(pDisplay, hWindow, hCursor);
            // The window keeps its own reference.
            XFreeCursor(pDisplay, hCursor);
        } else {
            XUndefineCursor(pDisplay, hWindow);
        }
        m_iShownCursor = iWanted;
        m_hCursorWindow = hWindow;
    }
    switch (uEvent.type) {
    case ButtonPress:
        // A press on the caption strip is not ink. Below it, y is counted from the strip's lower
        // edge: with a strip of 24, a click at 100 becomes 76.
        if (uEvent.xbutton.button != Button1 || uEvent.xbutton.y < iDisplayTop)
            return {};
        return Press({uEvent.xbutton.x, uEvent.xbutton.y - iDisplayTop}, uView, Clock::now());
    case MotionNotify:
        // A stroke in progress is followed over the strip too, with negative y.
        if (!m_bDrawing && uEvent.xmotion.y < iDisplayTop)
            return {};
        return Move({uEvent.xmotion.x, uEvent.xmotion.y - iDisplayTop}, uView);
    case ButtonRelease:
        // The position is not tested here, so a stroke ends wherever the button is let go.
        if (uEvent.xbutton.button != Button1)
            return {};
        return Release({uEvent.xbutton.x, uEvent.xbutton.y - iDisplayTop}, uView);
    default:
        return {};
    }
}

// One acknowledgement covers all numbers up to its own: with 3, 4, 5 and 0 held, number 4 leaves
// only 5. The result tells whether anything went and a repaint is due.
bool ViewerAnnotationInput::Acknowledge(int iSequenceId) {
    const size_t iBefore = m_vLocal.size();
    // The unsent piece (sequence 0) goes too: the presenter's picture will carry the stroke.
    m_vLocal.erase(std::remove_if(m_vLocal.begin(), m_vLocal.end(),
                                  [&](const Local& u) { return u.uCommand.m_iSequenceId <= iSequenceId; }),
                   m_vLocal.end());
    m_iLocalCount = int(m_vLocal.size());
    return m_vLocal.size() != iBefore;
}

// The sequence counter runs on and m_bDrawing is untouched, so a stroke in hand continues with its
// next point in a new piece.
void ViewerAnnotationInput::Forget() {
    m_vLocal.clear();
    m_iLocalCount = 0;
    m_sPending.clear();
}

ViewerAnnotationInput::Effect ViewerAnnotationInput::Message(int iMessage, intptr_t wParam, intptr_t lParam,
                                                             const Geometry::View& uView, Clock::time_point tNow) {
    Effect e;
    switch (iMessage) {
    case WM_ANNOTATION_START_TIMER:
        LOG_WRITE("MyViewerWindow::ProcessMessage", 0, "WM_ANNOTATION_START_TIMER");
        m_bTimer = true;
        // The first batch is due a full interval after the start; ink from before the start is
        // dropped.
        m_tNextTick = tNow + std::chrono::milliseconds(BATCH_INTERVAL_MS);
        Forget();
        e.bTaken = true;
        e.uRepaint = Whole(uView);
        break;
    case WM_ANNOTATION_STOP_TIMER:
        LOG_WRITE("MyViewerWindow::ProcessMessage", 0, "WM_ANNOTATION_STOP_TIMER");
        m_bTimer = false;
        Forget();
        e.bTaken = true;
        e.uRepaint = Whole(uView);
        break;
    case WM_VIEWER_ANNOTATION_COMMAND:
        e.bTaken = true;
        if (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT)
            LOG_WRITE(FN_COMMAND, 0, "nAnnotationCommand = %d", int(wParam));
        // Acknowledge comes before the m_bDrawing test, so pieces are dropped during a stroke too.
        // The repaint is left out then: with the unsent piece gone, it would take the stroke in
        // hand off the picture.
        if (wParam == COMMAND_ACKNOWLEDGE && Acknowledge(int(lParam)) && !m_bDrawing)
            e.uRepaint = Whole(uView);
        break;
    case WM_VIEWER_SET_PEN_TYPE:
        e.bTaken = true;
        SetPenType(int(lParam));
        break;
    case WM_VIEWER_GET_PEN_TYPE:
        // A posted message cannot hand a value back through an address that may be gone by
        // the time it is handled: the front end reads PenType().
        e.bTaken = true;
        break;
    default:
        break;
    }
    return e;
}

ViewerAnnotationInput::Effect ViewerAnnotationInput::Tick(const Geometry::View& uView, Clock::time_point tNow) {
    Effect e;
    if (!m_uServices.fAnnotationOn()) {
        // Annotation went off: nothing local stays on the picture.
        if (!m_vLocal.empty() || !m_sPending.empty() || m_bDrawing) {
            Forget();
            m_bDrawing = false;
            e.uRepaint = Whole(uView);
        }
        return e;
    }
    // Without the timer, points still go out when a batch is full or the button is released.
    if (!m_bTimer || tNow < m_tNextTick)
        return e;
    // Steps from the old deadline to keep an even pace. If that is already past, it restarts from
    // now: called 2.5 intervals late, the next tick is one interval from this call instead of
    // several in a row.
    m_tNextTick += std::chrono::milliseconds(BATCH_INTERVAL_MS);
    if (m_tNextTick <= tNow)
        m_tNextTick = tNow + std::chrono::milliseconds(BATCH_INTERVAL_MS);
    if (m_sPending.empty())
        return e;
    // The same order as for a full batch: send, then lower the flag and clear, then open a new
    // piece, so later points do not change the copy just sent.
    SendOutDrawingPoints(uView);
    m_bFirstBatch = false;
    m_sPending.clear();
    // The rest of the stroke goes into a new piece.
    AppendPiece(uView, "");
    return e;
}

int ViewerAnnotationInput::TimeoutMs(Clock::time_point tNow, int iDefaultMs) const {
    if (!m_bTimer || m_sPending.empty())
        return iDefaultMs;
    // With a default of 100, a tick due in 40 ms gives 40, one overdue gives 0 and one due in 300
    // ms gives 100. The default must not be negative, as clamp needs its bounds in order.
    const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(m_tNextTick - tNow).count();
    return int(std::clamp<long long>(iLeft, 0, iDefaultMs));
}

void ViewerAnnotationInput::Paint(ScreenBuffer& uImage, const Geometry::View& uView, const Rect& uClip) const {
    // Ink steps four bytes per pixel, so an image of another depth is left untouched.
    if (!uImage.m_pBits || uImage.m_hBitsPerPixel != 32 || IsEmpty(uClip))
        return;
    // The last point of each stroke so far: a stroke's pieces join as they do on the presenter.
    int iStroke = -1;
    Point uLast{};
    bool bHasLast = false;
    for (const Local& uLocal : m_vLocal) {
        const AnnotationCommand& u = uLocal.uCommand;
        // Pieces are stored in drawing order, so a new stroke number means that the next point
        // must not be joined to the last one.
        if (uLocal.iStroke != iStroke) {
            iStroke = uLocal.iStroke;
            bHasLast = false;
        }
        const bool bHighlighter = u.m_iAnnotationPenType == HIGHLIGHTER;
        Ink oInk(uImage, uClip, ScreenColour(u.m_iAnnotationColor), ScreenPenWidth(u.m_hWidth, uView.uScale),
                 bHighlighter);
        const Point a = Geometry::ScreenToWindow(uView, Point{u.m_hX1, u.m_hY1});
        const Point b = Geometry::ScreenToWindow(uView, Point{u.m_hX2, u.m_hY2});
        switch (u.m_iAnnotationPenType) {
        case PEN:
        case HIGHLIGHTER: {
            // The size is held to the buffer's limit before it is used as a read length; a
            // negative one reads nothing.
            const size_t iLength = size_t(std::clamp<int>(u.m_iDataSize, 0, POINTS_LIMIT));
            for (const Point& s : ReadPoints(u.m_sData, iLength)) {
                const Point w = Geometry::ScreenToWindow(uView, s);
                // The first point of a stroke is drawn onto itself as a dot. Later pieces go on
                // from uLast: "0,0;10,0;" followed by a piece "20,0;" also draws the line from 10
                // to 20.
                oInk.Line(bHasLast ? uLast : w, w);
                uLast = w;
                bHasLast = true;
            }
            // The stroke in progress reaches the pointer.
            if (m_bDrawing && uLocal.iStroke == m_iStroke && &uLocal == &m_vLocal.back() && bHasLast)
                oInk.Line(uLast, m_uEnd);
            break;
        }
        // The local copy of an arrow is a plain line without a head.
        case LINE:
        case ARROW:
            oInk.Line(a, b);
            break;
        case RECTANGLE:
            oInk.Line(a, {b.x, a.y});
            oInk.Line({b.x, a.y}, b);
            oInk.Line(b, {a.x, b.y});
            oInk.Line({a.x, b.y}, a);
            break;
        case ELLIPSE:
            oInk.Ellipse(a, b);
            break;
        // Eraser pieces stay in the list until they are acknowledged, but leave no mark here.
        default:
            break;
        }
    }
}
