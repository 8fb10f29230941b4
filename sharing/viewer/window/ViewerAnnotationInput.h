#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/AnnotationCommand.h"
#include "media/ScreenBuffer.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"

class GUIMeeting;
union _XEvent;
struct _XDisplay;

// A viewer's ink on the presenter's screen, taken from the viewer window's pointer while the
// meeting's annotation is on and a tool is chosen. Free-hand strokes (pen, highlighter,
// eraser) leave as annotation commands in batches: one every 40 ms, earlier when the batch's
// point text would reach 1,024 characters, and the last at the button's release; the first
// piece of a stroke is command 0, the rest command 1 (the presenter joins each to the
// previous). Lines, arrows, ellipses and rectangles leave once, at the release, as their two
// corners; the pointer leaves on every move.
//
// What was sent stays as a local command, painted over the shared screen, until the
// presenter's acknowledgement (command 5) says the shared picture carries it.
//
// Threads: everything but the process-wide pen type and PostToWindow runs on the viewer
// window's thread. The window owns one of these and feeds it its pointer events, its posted
// messages, its timer and its paint.
class ViewerAnnotationInput {
public:
    using Geometry = ViewerWindowGeometry;
    using Clock = std::chrono::steady_clock;

    // The pen types of an annotation command.
    enum PenType : int {
        PEN = 0,
        LINE = 1,
        ARROW = 2,
        ELLIPSE = 3,
        RECTANGLE = 4,
        HIGHLIGHTER = 5,
        POINTER = 6,
        NO_PEN = 7,
        ERASER = 8,
    };
    // Command numbers travelling beside the record.
    static constexpr int COMMAND_DRAW = 0;
    static constexpr int COMMAND_CONTINUE = 1;
    static constexpr int COMMAND_ACKNOWLEDGE = 5;

    // Messages the front end (and the window itself) post to the viewer window.
    static constexpr int WM_ANNOTATION_START_TIMER = 2035;
    static constexpr int WM_ANNOTATION_STOP_TIMER = 2036;
    static constexpr int WM_VIEWER_ANNOTATION_COMMAND = 2037;  // wParam command, lParam value
    static constexpr int WM_VIEWER_SET_PEN_TYPE = 2038;        // lParam pen type
    static constexpr int WM_VIEWER_GET_PEN_TYPE = 2039;

    static constexpr int BATCH_INTERVAL_MS = 40;
    // A batch's point text stays below this many characters (the record's point buffer with
    // its terminating zero).
    static constexpr int POINTS_LIMIT = AnnotationCommand::DATA_CAPACITY;
    // The highlighter and the eraser draw this wide, whatever the user's pen size.
    static constexpr int WIDE_PEN_SIZE = 22;
    // A presenter participant's user type.
    static constexpr int PRESENTER_USER_TYPE = 4;

    // What the input needs from the meeting; the live client's by default (LiveServices).
    struct Services {
        // Sends one command to the receiver (the facade's AllowAllViewerToAnnotate).
        std::function<void(int iReceiver, int iCommand, const AnnotationCommand& uCommand)> fSend;
        std::function<int()> fPresenterUserId;  // 0 when no presenter is known
        std::function<int()> fUserId;
        std::function<int()> fPenColour;  // palette index
        std::function<int()> fPenSize;
        std::function<bool()> fAnnotationOn;  // the meeting's annotation flag
    };
    static Services LiveServices();

    // Posts a message to the window that owns this input (its message queue, any thread).
    using Poster = std::function<void(int iMessage, intptr_t wParam, intptr_t lParam)>;

    explicit ViewerAnnotationInput(Poster fPost = nullptr, Services uServices = LiveServices());
    ~ViewerAnnotationInput();
    ViewerAnnotationInput(const ViewerAnnotationInput&) = delete;
    ViewerAnnotationInput& operator=(const ViewerAnnotationInput&) = delete;

    // The process-wide pen type (WM_VIEWER_SET_PEN_TYPE); starts with no tool chosen.
    static int PenType() { return s_iPenType.load(); }
    static void SetPenType(int iPenType) { s_iPenType = iPenType; }
    // The front end's way to the viewer window that takes annotation: posts to every live one.
    // False when none exists.
    static bool PostToWindow(int iMessage, intptr_t wParam, intptr_t lParam);

    // Whether pointer input is ink now: the meeting's annotation is on and a tool is chosen.
    bool IsActive() const;

    // What the window does after an event: repaint this part of the display area (window
    // coordinates; empty when nothing).
    using Rect = Geometry::Rect;
    using Point = Geometry::Point;
    struct Effect {
        bool bTaken = false;  // the event was ink and goes no further
        Rect uRepaint;
    };

    // The left button, pointer moves and the release, in display-area coordinates.
    Effect Press(Point uPoint, const Geometry::View& uView, Clock::time_point tNow);
    Effect Move(Point uPoint, const Geometry::View& uView);
    Effect Release(Point uPoint, const Geometry::View& uView);
    // An X pointer event of the window whose display area starts iDisplayTop pixels below its
    // top; the window's cursor follows the pen. A press on the caption strip is not ink.
    Effect Pointer(_XDisplay* pDisplay, unsigned long hWindow, const union _XEvent& uEvent, int iDisplayTop,
                   const Geometry::View& uView);
    // Messages 2035-2039; other messages give an empty effect.
    Effect Message(int iMessage, intptr_t wParam, intptr_t lParam, const Geometry::View& uView,
                   Clock::time_point tNow);
    // The batching timer: sends the pending points when a tick is due; forgets every local
    // command when annotation is off.
    Effect Tick(const Geometry::View& uView, Clock::time_point tNow);
    // How long the window may wait for events before the next tick (at most iDefaultMs).
    int TimeoutMs(Clock::time_point tNow, int iDefaultMs) const;

    // Draws the local commands over the display-area image, inside uClip (window coordinates).
    void Paint(ScreenBuffer& uImage, const Geometry::View& uView, const Rect& uClip) const;

    // The colour a palette index shows locally (any unknown index shows as index 0).
    struct Colour {
        uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Colour&) const = default;
    };
    static Colour ScreenColour(int iIndex);
    // The width a pen of this size draws on the window at scale N/D, at least 1.
    static int ScreenPenWidth(int iPenSize, Geometry::Scale uScale);
    // The X font cursor shown for a pen type (the current one for types without their own).
    static unsigned PenCursor(int iPenType, unsigned iCurrent);

    // For tests and the meeting driver.
    int LocalCommandCount() const { return m_iLocalCount.load(); }
    std::vector<int> LocalSequenceIds() const;
    bool IsDrawing() const { return m_bDrawing; }
    // Local commands of every live window (the driver's probe), -1 when none exists.
    static int LiveLocalCommandCount();

private:
    struct Local {
        AnnotationCommand uCommand;
        int iStroke = 0;  // pieces of one stroke join each other
    };

    int StrokePenSize() const;
    AnnotationCommand NewCommand(const Geometry::View& uView) const;
    void AppendPiece(const Geometry::View& uView, const std::string& sPoints);
    void AddDrawingPoint(Point uPoint, const Geometry::View& uView);
    void SendOutDrawingPoints(const Geometry::View& uView);
    void SendShape(Point uStart, Point uEnd, const Geometry::View& uView);
    void Send(int iCommand, const AnnotationCommand& u);
    void CopyOverLast(const AnnotationCommand& u);
    bool Acknowledge(int iSequenceId);
    void Forget();
    Rect Segment(Point a, Point b, const Geometry::View& uView) const;
    static Rect Whole(const Geometry::View& uView);

    Poster m_fPost;
    Services m_uServices;

    std::vector<Local> m_vLocal;
    std::atomic<int> m_iLocalCount{0};
    int m_iSequence = 0;
    std::string m_sPending;
    Point m_uStart;
    Point m_uEnd;
    int m_iPenType = NO_PEN;  // the tool of the stroke in progress
    int m_iStroke = 0;
    bool m_bFirstBatch = false;
    bool m_bDrawing = false;
    bool m_bTimer = true;
    Clock::time_point m_tNextTick{};
    unsigned m_iCursor = 0;  // the pen cursor (an X font cursor shape)
    unsigned m_iShownCursor = 0;  // what the window shows (0: the default)
    unsigned long m_hCursorWindow = 0;

    static inline std::atomic<int> s_iPenType{NO_PEN};
};
