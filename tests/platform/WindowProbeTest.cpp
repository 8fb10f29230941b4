// The presenter's quick questions about one window on a private Xvfb server: where it lies
// and whether it is shown, minimised (unmapped or marked hidden) or gone; whether a dock lies
// below it; which process has the focus; where the pointer is. Without a display nothing is
// answered.
#include "platform/WindowProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/WindowTable.h"

namespace {

// Each case gets a server, a desktop to create windows with and a probe of its own. The server is
// declared first, so it is destroyed last, after the probe and the desktop connection that use it.
class WindowProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_uServer.Start(640, 480));
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        ASSERT_NE(m_pDesktop->Get(), nullptr);
        std::string sError;
        ASSERT_TRUE(m_oProbe.Open(m_uServer.Display().c_str(), sError)) << sError;
    }
    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    WindowProbe m_oProbe;
};

TEST_F(WindowProbeTest, AWindowIsReadAsItStandsAndAGoneOneIsNot) {
    XTestDesktop& d = *m_pDesktop;
    // Without a window manager there is no frame, so window and client rectangle are both expected
    // as left -20, top 30, right -20 + 100 = 80 and bottom 30 + 50 = 80.
    const Window uShown = d.AddWindow(-20, 30, 100, 50, 0xFF0000);
    d.SetCardinals(uShown, "_NET_WM_PID", {4321});
    d.SetString(uShown, WindowTable::OWN_CLASS_PROPERTY, "MyVideoWindowClass");
    const Window uUnmapped = d.AddWindow(10, 10, 20, 20, 0, false);
    const Window uHidden = d.AddWindow(10, 10, 20, 20, 0);
    d.SetAtoms(uHidden, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    const Window uGone = d.AddWindow(10, 10, 20, 20, 0);
    d.Destroy(uGone);

    WindowProbe::Window w;
    ASSERT_TRUE(m_oProbe.Read(uShown, w));
    EXPECT_EQ(w.m_rcWindow, (RECT{-20, 30, 80, 80}));
    EXPECT_EQ(w.m_rcClient, (RECT{-20, 30, 80, 80}));
    EXPECT_TRUE(w.m_bVisible);
    EXPECT_FALSE(w.m_bMinimized);
    EXPECT_EQ(w.m_iPid, 4321);
    EXPECT_EQ(w.m_sOwnClass, "MyVideoWindowClass");
    // The two ways of being minimised: uUnmapped was created without being mapped, uHidden is
    // mapped but carries the hidden state.
    for (const Window u : {uUnmapped, uHidden}) {
        ASSERT_TRUE(m_oProbe.Read(u, w));
        EXPECT_TRUE(w.m_bMinimized);
    }
    EXPECT_FALSE(m_oProbe.Read(uGone, w));
    EXPECT_FALSE(m_oProbe.Read(0, w));
    RECT rc;
    ASSERT_TRUE(m_oProbe.GetRootRect(rc));
    EXPECT_EQ(rc, (RECT{0, 0, 640, 480}));
}

TEST_F(WindowProbeTest, TheStackingFocusAndPointerAreAnswered) {
    XTestDesktop& d = *m_pDesktop;
    // A new X window goes on top of its siblings, so creation order gives the stacking, bottom to
    // top: uBelow, the dock, uAbove.
    const Window uBelow = d.AddWindow(0, 0, 640, 480, 0);
    const Window uDock = d.AddWindow(0, 450, 640, 30, 0);
    d.SetAtoms(uDock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    const Window uAbove = d.AddWindow(0, 0, 640, 480, 0);
    d.SetCardinals(uAbove, "_NET_WM_PID", {777});
    EXPECT_TRUE(m_oProbe.IsAboveDock(uAbove));
    EXPECT_FALSE(m_oProbe.IsAboveDock(uBelow));

    XSetInputFocus(d.Get(), uAbove, RevertToParent, CurrentTime);
    XWarpPointer(d.Get(), None, d.Root(), 0, 0, 0, 0, 33, 44);
    // Focus and pointer are changed on the desktop's connection but read on the probe's own.
    // Waiting here until the server has carried the requests out keeps the reads below from
    // overtaking them.
    XSync(d.Get(), False);
    int iPid = 0;
    ASSERT_TRUE(m_oProbe.GetFocusedPid(iPid));
    EXPECT_EQ(iPid, 777);
    int x = 0, y = 0;
    ASSERT_TRUE(m_oProbe.GetPointer(x, y));
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 44);
    EXPECT_FALSE(m_oProbe.ControlAndAltDown());
}

TEST(WindowProbeNoDisplayTest, NothingIsAnsweredWithoutADisplay) {
    // Xlib takes a null display name to mean the DISPLAY variable, so it has to go first, or the
    // probe could connect to the desktop the tests are started from.
    ASSERT_EQ(::unsetenv("DISPLAY"), 0);
    WindowProbe o;
    std::string sError;
    EXPECT_FALSE(o.Open(nullptr, sError));
    WindowProbe::Window w;
    EXPECT_FALSE(o.Read(1, w));
    int iPid = 0, x = 0, y = 0;
    EXPECT_FALSE(o.GetFocusedPid(iPid));
    EXPECT_FALSE(o.GetPointer(x, y));
    EXPECT_FALSE(o.IsAboveDock(1));
}

}  // namespace
