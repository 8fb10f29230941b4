// The viewer's annotation input: first alone, with the meeting's services faked and the clock
// given (batches, sequence numbers, acknowledgements, widths, local ink); then in the real
// viewer window on a private X server, driven with xdotool, the annotation packets it queues
// for the presenter captured on the client's outbound road.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientHarness.h"
#include "common/XvfbServer.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerAnnotationInput.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

namespace {

using Input = ViewerAnnotationInput;
using Geometry = ViewerWindowGeometry;
using Clock = Input::Clock;
using std::chrono::milliseconds;

struct Sent {
    int iReceiver = 0;
    int iCommand = 0;
    AnnotationCommand u;
    std::string Points() const { return u.m_iDataSize > 0 ? std::string(u.m_sData) : std::string(); }
};

// The input with the meeting faked: what it sends is kept, the flag, pen size and colour are
// the test's.
class FakeMeeting {
public:
    Input::Services Services() {
        Input::Services u;
        u.fSend = [this](int iReceiver, int iCommand, const AnnotationCommand& c) { vSent.push_back({iReceiver, iCommand, c}); };
        u.fPresenterUserId = [] { return 17; };
        u.fUserId = [] { return 23; };
        u.fPenColour = [this] { return iColour; };
        u.fPenSize = [this] { return iPenSize; };
        u.fAnnotationOn = [this] { return bOn; };
        return u;
    }
    std::vector<Sent> vSent;
    int iColour = 1;
    int iPenSize = 4;
    bool bOn = true;
};

Geometry::View View(int w, int h, Geometry::Scale uScale = {}) {
    Geometry::View u;
    u.uScale = uScale;
    u.uShared = {w, h};
    u.uDisplay = Geometry::ScaledSize(u.uShared, uScale);
    return u;
}

class ViewerAnnotationInputTest : public ::testing::Test {
protected:
    void SetUp() override { Input::SetPenType(Input::PEN); }
    void TearDown() override { Input::SetPenType(Input::NO_PEN); }

    // Every point the sent pieces carry, in order.
    std::string AllPoints() const {
        std::string s;
        for (const Sent& u : m_oMeeting.vSent)
            s += u.Points();
        return s;
    }
    static std::string Text(const std::vector<Geometry::Point>& v) {
        std::string s;
        for (const auto& p : v)
            s += std::to_string(p.x) + "," + std::to_string(p.y) + ";";
        return s;
    }

    FakeMeeting m_oMeeting;
    Input m_oInput{nullptr, m_oMeeting.Services()};
    Clock::time_point m_t0 = Clock::now();
};

TEST_F(ViewerAnnotationInputTest, LocalWidthAndColourFollowTheScaleAndThePalette) {
    struct Row {
        const char* sWhat;
        int iSize;
        Geometry::Scale uScale;
        int iWidth;
    };
    for (const Row& r : {Row{"pen 4 at 1/1", 4, {1, 1}, 6}, Row{"highlighter 22 at 1/1", 22, {1, 1}, 31},
                         Row{"pen 1 at 1/2 stays visible", 1, {1, 2}, 1}, Row{"size 0 is at least 1", 0, {1, 1}, 1},
                         Row{"pen 3 at 3/2", 3, {3, 2}, 6}, Row{"pen 10 at 2/1", 10, {2, 1}, 28}})
        EXPECT_EQ(Input::ScreenPenWidth(r.iSize, r.uScale), r.iWidth) << r.sWhat;

    struct ColourRow {
        int iIndex;
        Input::Colour u;
    };
    for (const ColourRow& r : {ColourRow{0, {200, 0, 0}}, ColourRow{2, {0, 0, 254}}, ColourRow{3, {255, 220, 0}},
                               ColourRow{11, {20, 102, 0}}, ColourRow{12, {200, 0, 0}}, ColourRow{-1, {200, 0, 0}}})
        EXPECT_EQ(Input::ScreenColour(r.iIndex), r.u) << "index " << r.iIndex;
}

// A free-hand stroke of 3 s with a move every 4 ms: a batch every 40 ms, the first command 0,
// the rest 1, each with the next sequence number, and together every point of the stroke,
// the last move's point included though the button went up elsewhere.
TEST_F(ViewerAnnotationInputTest, AThreeSecondStrokeLeavesInBatchesOfFortyMilliseconds) {
    const Geometry::View uView = View(800, 600);
    std::vector<Geometry::Point> vPoints{{10, 10}};
    ASSERT_TRUE(m_oInput.Press(vPoints[0], uView, m_t0).bTaken);
    for (int iMs = 4; iMs <= 3000; iMs += 4) {
        const Geometry::Point p{10 + (iMs / 4) % 700, 10 + (iMs / 8) % 500};
        vPoints.push_back(p);
        EXPECT_TRUE(m_oInput.Move(p, uView).bTaken);
        m_oInput.Tick(uView, m_t0 + milliseconds(iMs));
    }
    vPoints.push_back({5, 5});
    m_oInput.Release({5, 5}, uView);

    const auto& v = m_oMeeting.vSent;
    EXPECT_GE(v.size(), 75u);
    EXPECT_LE(v.size(), 77u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].iCommand, i == 0 ? Input::COMMAND_DRAW : Input::COMMAND_CONTINUE) << i;
        EXPECT_EQ(v[i].u.m_iSequenceId, int(i) + 1);
        EXPECT_EQ(v[i].iReceiver, 17) << "to the presenter";
        EXPECT_EQ(v[i].u.m_hUserId, 23);
        EXPECT_EQ(v[i].u.m_iAnnotationPenType, Input::PEN);
        EXPECT_EQ(v[i].u.m_hWidth, 4);
        EXPECT_EQ(v[i].u.m_iAnnotationColor, 1);
        EXPECT_LT(v[i].Points().size(), 1024u);
        EXPECT_EQ(v[i].u.m_iDataSize, int(v[i].Points().size()) + 1);
    }
    EXPECT_EQ(AllPoints(), Text(vPoints));
    EXPECT_FALSE(m_oInput.IsDrawing());
}

TEST_F(ViewerAnnotationInputTest, AStrokeShorterThanABatchLeavesOnceAtTheRelease) {
    const Geometry::View uView = View(320, 200);
    m_oInput.Press({1, 2}, uView, m_t0);
    m_oInput.Move({3, 4}, uView);
    m_oInput.Tick(uView, m_t0 + milliseconds(20));
    EXPECT_TRUE(m_oMeeting.vSent.empty());
    m_oInput.Release({3, 4}, uView);
    ASSERT_EQ(m_oMeeting.vSent.size(), 1u);
    EXPECT_EQ(m_oMeeting.vSent[0].iCommand, Input::COMMAND_DRAW);
    EXPECT_EQ(m_oMeeting.vSent[0].Points(), "1,2;3,4;");
}

// No timer runs: the points alone fill the batches. None reaches 1,024 characters; the point
// that would starts the next one, and nothing is lost between them.
TEST_F(ViewerAnnotationInputTest, ABatchNeverReachesTheLimitAndTheOverflowingPointStartsTheNext) {
    const Geometry::View uView = View(4000, 4000);
    std::vector<Geometry::Point> vPoints{{1000, 1000}};
    m_oInput.Press(vPoints[0], uView, m_t0);
    for (int i = 1; i <= 400; ++i) {
        vPoints.push_back({1000 + i * 7, 3999 - i});
        m_oInput.Move(vPoints.back(), uView);
    }
    m_oInput.Release(vPoints.back(), uView);
    const auto& v = m_oMeeting.vSent;
    ASSERT_GE(v.size(), 4u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_LT(v[i].Points().size(), 1024u) << i;
        if (i + 1 < v.size()) {
            EXPECT_GT(v[i].Points().size() + 10, 1023u) << "only a full batch leaves early: " << i;
        }
        EXPECT_EQ(v[i].iCommand, i == 0 ? 0 : 1);
    }
    EXPECT_EQ(AllPoints(), Text(vPoints));
}

// Nine lines went out (1-9) and a pen stroke is being drawn (its unsent piece is sequence 0):
// the acknowledgement of 7 drops 1-7 and the unsent piece, keeps 8 and 9, and leaves the
// picture alone while the stroke goes on; once the stroke is done, an acknowledgement repaints.
TEST_F(ViewerAnnotationInputTest, AcknowledgementSevenDropsOneToSevenAndTheUnsentPiece) {
    const Geometry::View uView = View(320, 200);
    Input::SetPenType(Input::LINE);
    for (int i = 0; i < 9; ++i) {
        m_oInput.Press({10, 10 + i}, uView, m_t0);
        m_oInput.Move({50, 20 + i}, uView);
        m_oInput.Release({60, 30 + i}, uView);
    }
    Input::SetPenType(Input::PEN);
    m_oInput.Press({5, 5}, uView, m_t0);
    m_oInput.Move({6, 6}, uView);
    EXPECT_EQ(m_oInput.LocalSequenceIds(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));

    const Input::Effect e = m_oInput.Message(Input::WM_VIEWER_ANNOTATION_COMMAND, Input::COMMAND_ACKNOWLEDGE, 7, uView, m_t0);
    EXPECT_EQ(m_oInput.LocalSequenceIds(), (std::vector<int>{8, 9}));
    EXPECT_EQ(m_oInput.LocalCommandCount(), 2);
    EXPECT_TRUE(e.uRepaint.iRight <= e.uRepaint.iLeft) << "no repaint while a stroke is drawn";

    // The stroke goes on in a piece of its own and leaves as 10.
    m_oInput.Move({7, 7}, uView);
    m_oInput.Release({8, 8}, uView);
    EXPECT_EQ(m_oInput.LocalSequenceIds(), (std::vector<int>{8, 9, 10}));
    EXPECT_EQ(m_oMeeting.vSent.back().Points(), "5,5;6,6;7,7;8,8;");

    const Input::Effect e2 = m_oInput.Message(Input::WM_VIEWER_ANNOTATION_COMMAND, Input::COMMAND_ACKNOWLEDGE, 10, uView, m_t0);
    EXPECT_TRUE(m_oInput.LocalSequenceIds().empty());
    EXPECT_EQ(e2.uRepaint, (Geometry::Rect{0, 0, 320, 200}));
    // Other commands change nothing.
    m_oInput.Press({1, 1}, uView, m_t0);
    m_oInput.Release({1, 1}, uView);
    m_oInput.Message(Input::WM_VIEWER_ANNOTATION_COMMAND, 6, 99, uView, m_t0);
    EXPECT_EQ(m_oInput.LocalSequenceIds(), (std::vector<int>{11}));
}

// Every move sends the pointer, with the button and without, at the pointer in screen
// coordinates (start = end); nothing of it stays local.
TEST_F(ViewerAnnotationInputTest, ThePointerIsSentOnEveryMove) {
    const Geometry::View uView = View(640, 400, {1, 2});
    Input::SetPenType(Input::POINTER);
    m_oInput.Move({10, 20}, uView);
    m_oInput.Move({11, 20}, uView);
    m_oInput.Press({12, 21}, uView, m_t0);
    m_oInput.Move({13, 22}, uView);
    m_oInput.Release({13, 22}, uView);
    const auto& v = m_oMeeting.vSent;
    ASSERT_EQ(v.size(), 3u);
    const int aX[] = {20, 22, 26}, aY[] = {40, 40, 44};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].iCommand, Input::COMMAND_DRAW);
        EXPECT_EQ(v[i].u.m_iSequenceId, int(i) + 1);
        EXPECT_EQ(v[i].u.m_iAnnotationPenType, Input::POINTER);
        EXPECT_EQ(v[i].u.m_hX1, aX[i]);
        EXPECT_EQ(v[i].u.m_hY1, aY[i]);
        EXPECT_EQ(v[i].u.m_hX2, aX[i]);
        EXPECT_EQ(v[i].u.m_hY2, aY[i]);
        EXPECT_EQ(v[i].u.m_iDataSize, 0);
    }
    EXPECT_EQ(m_oInput.LocalCommandCount(), 0);
}

// What each tool sends for one drag from (10, 20) to (30, 50), with a pen size of 9.
TEST_F(ViewerAnnotationInputTest, EachToolSendsItsShapeAndWidth) {
    struct Row {
        const char* sWhat;
        int iPen;
        int iWidth;
        bool bPoints;  // a point list, else the corners in X1-Y2
    };
    const Geometry::View uView = View(320, 200);
    m_oMeeting.iPenSize = 9;
    for (const Row& r : {Row{"pen", Input::PEN, 9, true}, Row{"highlighter", Input::HIGHLIGHTER, 22, true},
                         Row{"eraser", Input::ERASER, 22, true}, Row{"line", Input::LINE, 9, false},
                         Row{"arrow", Input::ARROW, 9, false}, Row{"ellipse", Input::ELLIPSE, 9, false},
                         Row{"rectangle", Input::RECTANGLE, 9, false}}) {
        m_oMeeting.vSent.clear();
        Input::SetPenType(r.iPen);
        m_oInput.Press({10, 20}, uView, m_t0);
        m_oInput.Move({20, 30}, uView);
        m_oInput.Move({30, 50}, uView);
        m_oInput.Release({30, 50}, uView);
        ASSERT_EQ(m_oMeeting.vSent.size(), 1u) << r.sWhat;
        const Sent& s = m_oMeeting.vSent[0];
        EXPECT_EQ(s.iCommand, Input::COMMAND_DRAW) << r.sWhat;
        EXPECT_EQ(s.u.m_iAnnotationPenType, r.iPen) << r.sWhat;
        EXPECT_EQ(s.u.m_hWidth, r.iWidth) << r.sWhat;
        if (r.bPoints) {
            EXPECT_EQ(s.Points(), "10,20;20,30;30,50;") << r.sWhat;
        } else {
            EXPECT_EQ(s.u.m_iDataSize, 0) << r.sWhat;
            EXPECT_EQ((std::vector<int>{s.u.m_hX1, s.u.m_hY1, s.u.m_hX2, s.u.m_hY2}), (std::vector<int>{10, 20, 30, 50}))
                << r.sWhat;
        }
    }
}

// Without the meeting's annotation, or without a tool, the pointer is not ink; annotation going
// off forgets what was drawn locally.
TEST_F(ViewerAnnotationInputTest, NothingIsInkWithoutAnnotationOrATool) {
    const Geometry::View uView = View(320, 200);
    m_oMeeting.bOn = false;
    EXPECT_FALSE(m_oInput.Press({1, 1}, uView, m_t0).bTaken);
    EXPECT_FALSE(m_oInput.Move({2, 2}, uView).bTaken);
    EXPECT_FALSE(m_oInput.Release({2, 2}, uView).bTaken);
    m_oMeeting.bOn = true;
    Input::SetPenType(Input::NO_PEN);
    EXPECT_FALSE(m_oInput.Press({1, 1}, uView, m_t0).bTaken);
    EXPECT_TRUE(m_oMeeting.vSent.empty());

    Input::SetPenType(Input::PEN);
    m_oInput.Press({1, 1}, uView, m_t0);
    m_oInput.Move({5, 5}, uView);
    ASSERT_EQ(m_oInput.LocalCommandCount(), 1);
    m_oMeeting.bOn = false;
    EXPECT_EQ(m_oInput.Tick(uView, m_t0 + milliseconds(1)).uRepaint, (Geometry::Rect{0, 0, 320, 200}));
    EXPECT_EQ(m_oInput.LocalCommandCount(), 0);
    EXPECT_FALSE(m_oInput.IsDrawing());
    EXPECT_FALSE(m_oInput.Release({5, 5}, uView).bTaken);
    EXPECT_TRUE(m_oMeeting.vSent.empty());
}

// The local ink over a grey picture: the pen covers it, the highlighter lets it through its
// colour (AND), the eraser draws nothing; an unknown colour index shows as index 0.
TEST_F(ViewerAnnotationInputTest, LocalInkIsPaintedByTool) {
    struct Row {
        const char* sWhat;
        int iPen;
        int iColour;
        uint8_t b, g, r;  // at the stroke
    };
    const Geometry::View uView = View(64, 64);
    for (const Row& row : {Row{"pen", Input::PEN, 3, 0, 220, 255}, Row{"pen, colour 12", Input::PEN, 12, 0, 0, 200},
                           Row{"highlighter", Input::HIGHLIGHTER, 3, 0x00, 0x80 & 220, 0x80},
                           Row{"eraser", Input::ERASER, 3, 0x80, 0x80, 0x80}}) {
        Input oInput{nullptr, m_oMeeting.Services()};
        m_oMeeting.iColour = row.iColour;
        Input::SetPenType(row.iPen);
        oInput.Press({4, 30}, uView, m_t0);
        oInput.Move({30, 30}, uView);
        oInput.Move({60, 30}, uView);
        std::vector<uint8_t> vPixels(64 * 64 * 4, 0x80);
        ScreenBuffer u;
        u.m_hWidth = u.m_hHeight = 64;
        u.m_hBytesPerLine = 64 * 4;
        u.m_pBits = vPixels.data();
        oInput.Paint(u, uView, {0, 0, 64, 64});
        for (int x : {10, 45}) {
            const uint8_t* p = &vPixels[(30 * 64 + x) * 4];
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{row.b, row.g, row.r})) << row.sWhat << " x " << x;
        }
        const uint8_t* q = &vPixels[(5 * 64 + 10) * 4];
        EXPECT_EQ((std::vector<int>{q[0], q[1], q[2]}), (std::vector<int>{0x80, 0x80, 0x80})) << row.sWhat << " away";
        // Painting only a part leaves the rest as it was.
        std::vector<uint8_t> vPart(64 * 64 * 4, 0x80);
        u.m_pBits = vPart.data();
        oInput.Paint(u, uView, {0, 0, 20, 64});
        EXPECT_EQ(vPart[(30 * 64 + 45) * 4], 0x80) << row.sWhat;
    }
}

TEST_F(ViewerAnnotationInputTest, PenCursorsAreXFontCursors) {
    struct Row {
        int iPen;
        unsigned iCursor;
    };
    for (const Row& r : {Row{Input::PEN, XC_pencil}, Row{Input::LINE, XC_pencil}, Row{Input::ARROW, XC_pencil},
                         Row{Input::HIGHLIGHTER, XC_spraycan}, Row{Input::POINTER, XC_dot}, Row{Input::ERASER, XC_dotbox},
                         Row{Input::ELLIPSE, XC_spraycan}, Row{Input::RECTANGLE, XC_spraycan}, Row{Input::NO_PEN, XC_spraycan}})
        EXPECT_EQ(Input::PenCursor(r.iPen, XC_spraycan), r.iCursor) << "pen " << r.iPen << " after the highlighter";
}

// ---- In the real viewer window, on Xvfb, driven with xdotool -------------------------------

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr uint16_t kMyUserId = 23;

bool WaitFor(const std::function<bool()>& fDone, int iTimeoutMs = 5000) {
    const auto tEnd = Clock::now() + milliseconds(iTimeoutMs);
    while (!fDone()) {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

struct Packet {
    int iCommand = -1;  // the annotation command in the text
    int iSequence = 0;
    int iPen = -1;
    int iX1 = 0, iY1 = 0, iX2 = 0, iY2 = 0;
    std::string sPoints;
};

class ViewerAnnotationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(m_oServer.Start(800, 600));
        ::setenv("DISPLAY", m_oServer.Display().c_str(), 1);
        m_pDisplay = XOpenDisplay(m_oServer.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        ASSERT_TRUE(m_oBuffers.Init(kWidth, kHeight));
        ClientBase::m_bAnnotationAllowed = true;
        ClientBase::m_iUserId = kMyUserId;
        Input::SetPenType(Input::PEN);

        ViewerWindowSink::Setup u;
        u.iScreenWidth = u.iViewportWidth = kWidth;
        u.iScreenHeight = u.iViewportHeight = kHeight;
        u.pBuffers = &m_oBuffers;
        m_oWindow = std::make_unique<MyViewerWindow>();
        ASSERT_TRUE(m_oWindow->Create(u));
        // The first update: the window shows the (black) front buffer and ink over it.
        ViewerWindowMessage uFirst;
        uFirst.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        uFirst.oItems = std::make_unique<ScreenUpdateList>();
        const int iHandled = m_oWindow->HandledMessages();
        m_oWindow->Post(std::move(uFirst));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
        m_iTop = m_oWindow->DisplayTop();
    }
    void TearDown() override {
        m_oWindow.reset();
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
        ::unsetenv("DISPLAY");
        ClientBase::m_bAnnotationAllowed = false;
        ClientBase::m_iUserId = 0;
        Input::SetPenType(Input::NO_PEN);
    }

    bool Xdotool(const std::string& sArguments) {
        const std::string s = "DISPLAY=" + m_oServer.Display() + " xdotool " + sArguments;
        return std::system(s.c_str()) == 0;
    }
    // xdotool's arguments for a zigzag of n moves over the display area, iSleep seconds apart.
    std::string Zigzag(int n, const char* sSleep) const {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += " mousemove " + std::to_string(20 + (i * 3) % 280) + " " + std::to_string(m_iTop + 20 + (i % 2) * 60 + i % 100) +
                 " sleep " + sSleep;
        return s;
    }

    // The annotation commands the window queued for the presenter so far.
    std::vector<Packet> Annotations() {
        std::vector<Packet> v;
        for (const W2Packet& w : OutboundCapture::Taken()) {
            if (w.hCommand != MeetingCommand::VIEWER_ANNOTATION_COMMAND_PRESENTER)
                continue;
            EXPECT_EQ(w.hFrom, kMyUserId);
            Packet p;
            std::sscanf(w.sExtra.c_str(), "Command=%d\rSequenceId=%d\rAnnotationPenType=%d\rX1=%d\rY1=%d\rX2=%d\rY2=%d",
                        &p.iCommand, &p.iSequence, &p.iPen, &p.iX1, &p.iY1, &p.iX2, &p.iY2);
            p.sPoints = std::string(w.sData.c_str());
            EXPECT_EQ(w.sData.size(), w.sData.empty() ? 0 : p.sPoints.size() + 1) << "the text and its zero";
            v.push_back(p);
        }
        return v;
    }
    // Pixels of the display area with the given colour (0xRRGGBB).
    int Count(uint32_t iColour) {
        XImage* p = XGetImage(m_pDisplay, m_oWindow->XWindow(), 0, m_iTop, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!p)
            return -1;
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                n += (XGetPixel(p, x, y) & 0xFFFFFF) == iColour;
        XDestroyImage(p);
        return n;
    }

    static constexpr uint32_t kYellow = 0xFFDC00;  // colour 3, the default
    XvfbServer m_oServer;
    Display* m_pDisplay = nullptr;
    ViewerScreenBuffers m_oBuffers;
    OutboundCapture m_uCapture;
    std::unique_ptr<MyViewerWindow> m_oWindow;
    int m_iTop = 0;
};

// A stroke of about 3 s: a batch every 40 ms (about 75), the first command 0 and the rest 1,
// rising sequence numbers, each under 1,024 characters; the ink shows at once in the window.
TEST_F(ViewerAnnotationWindowTest, AThreeSecondStrokeLeavesInFortyMillisecondBatches) {
    ASSERT_TRUE(Xdotool("mousemove 20 " + std::to_string(m_iTop + 20) + " mousedown 1"));
    const auto tStart = Clock::now();
    ASSERT_TRUE(Xdotool(Zigzag(150, "0.02")));
    const auto tEnd = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return Count(kYellow) > 100; })) << "the ink is drawn while the button is down";
    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(WaitFor([&] { return m_oWindow->Annotation().LocalCommandCount() > 0 && !Annotations().empty(); }));
    std::this_thread::sleep_for(milliseconds(200));

    const std::vector<Packet> v = Annotations();
    const double dBatches = double(std::chrono::duration_cast<milliseconds>(tEnd - tStart).count()) / 40.0;
    EXPECT_GE(double(v.size()), dBatches * 0.6) << "over " << dBatches * 40 << " ms";
    EXPECT_LE(double(v.size()), dBatches + 3) << "over " << dBatches * 40 << " ms";
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].iCommand, i == 0 ? 0 : 1) << i;
        EXPECT_EQ(v[i].iSequence, int(i) + 1);
        EXPECT_EQ(v[i].iPen, Input::PEN);
        EXPECT_LT(v[i].sPoints.size(), 1024u);
        EXPECT_FALSE(v[i].sPoints.empty());
    }
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].sPoints.substr(0, 6), "20,20;") << "screen coordinates below the caption strip";
    EXPECT_EQ(m_oWindow->Annotation().LocalCommandCount(), int(v.size())) << "each kept until acknowledged";
}

// The button held, nine or more batches out and the pointer still: acknowledgement 7 drops
// 1-7 and the unsent piece. Acknowledging the rest after the release takes the ink away.
TEST_F(ViewerAnnotationWindowTest, AcknowledgementSevenDropsOneToSevenAndTheUnsentPiece) {
    ASSERT_TRUE(Xdotool("mousemove 20 " + std::to_string(m_iTop + 20) + " mousedown 1"));
    ASSERT_TRUE(Xdotool(Zigzag(25, "0.02")));
    ASSERT_TRUE(WaitFor([&] { return Annotations().size() >= 9; }));
    // No move, nothing more to send: the list holds the sent pieces and the unsent one.
    std::this_thread::sleep_for(milliseconds(200));
    const int iSent = int(Annotations().size());
    ASSERT_EQ(m_oWindow->Annotation().LocalCommandCount(), iSent + 1);

    ASSERT_TRUE(Input::PostToWindow(Input::WM_VIEWER_ANNOTATION_COMMAND, Input::COMMAND_ACKNOWLEDGE, 7));
    EXPECT_TRUE(WaitFor([&] { return m_oWindow->Annotation().LocalCommandCount() == iSent - 7; }))
        << m_oWindow->Annotation().LocalCommandCount() << " of " << iSent;
    EXPECT_GT(Count(kYellow), 0) << "no repaint while the stroke goes on";

    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(WaitFor([&] { return int(Annotations().size()) == iSent + 1; }));
    EXPECT_TRUE(WaitFor([&] { return m_oWindow->Annotation().LocalCommandCount() == iSent - 7 + 1; }));
    ASSERT_TRUE(Input::PostToWindow(Input::WM_VIEWER_ANNOTATION_COMMAND, Input::COMMAND_ACKNOWLEDGE, iSent + 1));
    EXPECT_TRUE(WaitFor([&] { return m_oWindow->Annotation().LocalCommandCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return Count(kYellow) == 0; })) << "acknowledged ink is the presenter's to show";
}

// With the pointer tool every move over the window sends the pointer, no button needed.
TEST_F(ViewerAnnotationWindowTest, ThePointerToolSendsEveryMove) {
    Input::SetPenType(Input::POINTER);
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += " mousemove " + std::to_string(30 + 10 * i) + " " + std::to_string(m_iTop + 40 + i) + " sleep 0.02";
    ASSERT_TRUE(Xdotool(s));
    ASSERT_TRUE(WaitFor([&] { return Annotations().size() >= 10; }));
    std::this_thread::sleep_for(milliseconds(100));
    const std::vector<Packet> v = Annotations();
    ASSERT_EQ(v.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(v[size_t(i)].iCommand, 0);
        EXPECT_EQ(v[size_t(i)].iPen, Input::POINTER);
        EXPECT_EQ(v[size_t(i)].iSequence, i + 1);
        EXPECT_EQ(v[size_t(i)].iX1, 30 + 10 * i);
        EXPECT_EQ(v[size_t(i)].iY1, 40 + i);
        EXPECT_EQ(v[size_t(i)].iX2, v[size_t(i)].iX1);
        EXPECT_EQ(v[size_t(i)].iY2, v[size_t(i)].iY1);
        EXPECT_TRUE(v[size_t(i)].sPoints.empty());
    }
}

// Annotation off: the same stroke is no ink and sends nothing.
TEST_F(ViewerAnnotationWindowTest, WithoutAnnotationTheStrokeSendsNothing) {
    ClientBase::m_bAnnotationAllowed = false;
    ASSERT_TRUE(Xdotool("mousemove 20 " + std::to_string(m_iTop + 20) + " mousedown 1" + Zigzag(10, "0.02") + " mouseup 1"));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(Annotations().empty());
    EXPECT_EQ(Count(kYellow), 0);
}

}  // namespace
