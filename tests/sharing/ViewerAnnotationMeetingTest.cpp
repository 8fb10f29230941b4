// A viewer draws on the presenter's shared screen, live: the meeting driver on X server A hosts
// and presents its desktop; the driver on X server B views it in the real viewer window, where
// xdotool draws a stroke once the meeting's annotation is on. The stroke reaches A's annotation
// picture, comes back in A's frames and is acknowledged, after which B's window shows the ink
// from the shared picture alone.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ViewerLiveMeeting.h"
#include "support/MeetingCommands.h"

namespace {

using namespace viewerlive;

class ViewerAnnotationMeetingTest : public ViewerLiveMeeting {
protected:
    ViewerAnnotationMeetingTest() { m_bRealViewerWindow = true; }

    // B's annotation commands to the presenter as the room relayed them: the text's command
    // and sequence number, and the points.
    struct Stroke {
        int iCommand = -1;
        int iSequence = 0;
        std::string sPoints;
    };
    std::vector<Stroke> Strokes() {
        std::vector<Stroke> v;
        for (const auto& s : m_oRoom->SeenPackets()) {
            if (s.uPacket.hCommand != MeetingCommand::VIEWER_ANNOTATION_COMMAND_PRESENTER || s.uPacket.hFrom != m_iViewer)
                continue;
            Stroke u;
            std::sscanf(s.uPacket.sExtra.c_str(), "Command=%d\rSequenceId=%d", &u.iCommand, &u.iSequence);
            u.sPoints = s.uPacket.sData.c_str();
            v.push_back(u);
            EXPECT_EQ(s.uPacket.hTo, m_iHost) << "to the presenter";
        }
        return v;
    }
    int Acknowledgements() {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER && s.uPacket.hFrom == m_iHost &&
                 s.uPacket.hTo == m_iViewer;
        return n;
    }
    // The viewer window's strokes not yet acknowledged.
    int Ink() {
        m_oViewer->Send("VIEWERINK");
        if (!m_oViewer->WaitForPrefixCount("INK ", ++m_iInkProbes, kWaitMs))
            return -2;
        int n = -2;
        m_oViewer->Count([&](const std::string& s) {
            std::sscanf(s.c_str(), "INK %d", &n);
            return false;
        });
        return n;
    }
    // Pixels of B's window around the stroke near the pen's colour (3: red 255, green 220,
    // blue 0); SIZE_MAX when the window cannot be read. The window fits the picture to B's
    // screen below its caption strip: it is narrower than A's screen.
    size_t Yellow(Window w) {
        const Bytes v = WindowPixels(w, 130, 70, 150, 70);
        if (v.empty())
            return SIZE_MAX;
        size_t n = 0;
        for (size_t i = 0; i + 3 < v.size(); i += 4)
            n += v[i] < 60 && v[i + 1] > 180 && v[i + 2] > 215;
        return n;
    }

    int m_iInkProbes = 0;
};

TEST_F(ViewerAnnotationMeetingTest, AStrokeOnTheViewerShowsInTheSharedPictureAndComesBackAcknowledged) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    const Window w = WaitForViewerWindow();
    ASSERT_NE(w, 0u) << Dumps();
    // The picture has arrived: A's orange window shows on B (below the caption strip).
    Bytes vSeen;
    ASSERT_TRUE(m_uRouter.WaitFor(
        [&] {
            vSeen = WindowPixels(w, 240, 185, 1, 1);
            // The tiles are lossy at this colour level.
            return vSeen.size() == 4 && std::abs(vSeen[0] - 0x20) < 12 && std::abs(vSeen[1] - 0x80) < 12 &&
                   std::abs(vSeen[2] - 0xC0) < 12;
        },
        kWaitMs))
        << "B's window shows "
        << (vSeen.size() == 4 ? std::to_string(vSeen[2]) + "," + std::to_string(vSeen[1]) + "," + std::to_string(vSeen[0])
                              : std::string("nothing"))
        << Dumps();

    // The presenter turns annotation on in the meeting (its own client hears it too); the
    // viewer picks the pen.
    for (int iUser : {m_iHost, m_iViewer})
        m_oRoom->Cue(m_uRouter, MeetingCommand::PRESENTER_ALLOW_ANNOTATION_ALL_VIEWER, "", uint16_t(m_iHost), "", iUser);
    ASSERT_TRUE(m_oHost->WaitForPrefix("POST 5162", kWaitMs)) << Dumps();
    ASSERT_TRUE(m_oViewer->WaitForPrefix("POST 5162", kWaitMs)) << Dumps();
    m_oViewer->Send("VIEWERPEN 0");
    ASSERT_TRUE(m_oViewer->WaitForPrefix("VIEWERPEN 0", kWaitMs)) << Dumps();
    ASSERT_EQ(Yellow(w), 0u) << "nothing of the pen's colour before the stroke";

    std::string sStroke = "DISPLAY=" + m_uServerB.Display() + " xdotool mousemove 150 100 mousedown 1";
    for (int i = 1; i <= 20; ++i)
        sStroke += " mousemove " + std::to_string(150 + 6 * i) + " " + std::to_string(100 + (i % 5) * 3) + " sleep 0.02";
    sStroke += " mouseup 1";
    ASSERT_EQ(std::system(sStroke.c_str()), 0) << sStroke;

    // The stroke left in pieces, the first a new one, to the presenter.
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return !Strokes().empty(); }, kWaitMs)) << Dumps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<Stroke> v = Strokes();
    ASSERT_FALSE(v.empty());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].iCommand, i == 0 ? 0 : 1) << i;
        EXPECT_EQ(v[i].iSequence, int(i) + 1);
        EXPECT_FALSE(v[i].sPoints.empty());
    }

    // A's frames carry the ink; once they went out, every piece is acknowledged and B drops its
    // own copies. B's window then shows the ink from the shared picture.
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return Acknowledgements() >= int(v.size()); }, kWaitMs))
        << Acknowledgements() << " of " << v.size() << Dumps();
    EXPECT_TRUE(m_oViewer->WaitForPrefix("POST 5161 5", kWaitMs)) << Dumps();
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return Ink() == 0; }, kWaitMs)) << "B still holds " << Ink() << Dumps();
    // What B shows from here on is its front buffer: nothing local is left to paint.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t iYellow = 0;
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return (iYellow = Yellow(w)) >= 100 && iYellow != SIZE_MAX; }, kWaitMs))
        << "the shared picture on B shows " << iYellow << " pixels of ink" << Dumps();

    // The stroke's first point, on A's annotation picture: the pen's colour, opaque.
    int x = -1, y = -1;
    ASSERT_EQ(std::sscanf(v[0].sPoints.c_str(), "%d,%d;", &x, &y), 2);
    m_oHost->Send("ANNOTPIXEL " + std::to_string(x) + " " + std::to_string(y));
    EXPECT_TRUE(m_oHost->WaitForPrefix("PIXEL " + std::to_string(x) + " " + std::to_string(y) + " 0 220 255 0", kWaitMs))
        << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

}  // namespace
