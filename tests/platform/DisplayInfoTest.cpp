// The monitors as RandR 1.5 lists them on a private Xvfb server: monitors drawn with
// xrandr --setmonitor count, the primary comes first, handles stay the same from one query
// to the next, and a dock's strut takes its strip from the work area of the monitor it lies
// on only, and a kept connection sees a panel shown, changed or hidden between two reads.
// Without a display nothing is listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/DisplayInfo.h"

namespace {

class DisplayInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_uServer.Start(1280, 480));
        ASSERT_EQ(::setenv("DISPLAY", m_uServer.Display().c_str(), 1), 0);
    }
    XvfbServer m_uServer;
};

TEST_F(DisplayInfoTest, DrawnMonitorsCountPrimaryFirstWithStableHandles) {
    XTestDesktop oDesktop(m_uServer.Display());
    ASSERT_NE(oDesktop.Get(), nullptr);
    std::vector<DisplayInfo::Monitor> v;
    ASSERT_TRUE(DisplayInfo::GetMonitors(v));
    ASSERT_EQ(v.size(), 1u) << "one screen, one monitor";
    EXPECT_EQ(v[0].m_iWidth, 1280);

    // The frame buffer split in two, the right half primary ('*').
    ASSERT_TRUE(oDesktop.Xrandr("--setmonitor left 640/169x480/127+0+0 screen"));
    ASSERT_TRUE(oDesktop.Xrandr("--setmonitor '*right' 640/169x480/127+640+0 none"));
    ASSERT_TRUE(DisplayInfo::GetMonitors(v));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].m_bPrimary);
    EXPECT_EQ(v[0].m_sName, "right");
    EXPECT_EQ(v[0].m_iLeft, 640);
    EXPECT_EQ(v[0].m_iWidth, 640);
    EXPECT_FALSE(v[1].m_bPrimary);
    EXPECT_EQ(v[1].m_sName, "left");
    EXPECT_EQ(v[1].m_iLeft, 0);
    EXPECT_EQ(v[1].m_iHeight, 480);
    EXPECT_NE(v[0].m_iHandle, v[1].m_iHandle);
    // Without docks the work area is the monitor.
    EXPECT_EQ(v[1].m_iWorkWidth, 640);
    EXPECT_EQ(v[1].m_iWorkHeight, 480);

    std::vector<DisplayInfo::Monitor> vAgain;
    ASSERT_TRUE(DisplayInfo::GetMonitors(vAgain));
    ASSERT_EQ(vAgain.size(), 2u);
    EXPECT_EQ(vAgain[0].m_iHandle, v[0].m_iHandle);
    EXPECT_EQ(vAgain[1].m_iHandle, v[1].m_iHandle);

    int w = 0, h = 0;
    ASSERT_TRUE(DisplayInfo::GetPrimaryMonitorSize(w, h));
    EXPECT_EQ(w, 640);
    ASSERT_TRUE(DisplayInfo::GetVirtualScreenSize(w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 480);
}

TEST_F(DisplayInfoTest, ADockTakesItsStripFromTheMonitorItLiesOn) {
    XTestDesktop oDesktop(m_uServer.Display());
    ASSERT_NE(oDesktop.Get(), nullptr);
    ASSERT_TRUE(oDesktop.Xrandr("--setmonitor left 640/169x480/127+0+0 screen"));
    ASSERT_TRUE(oDesktop.Xrandr("--setmonitor right 640/169x480/127+640+0 none"));
    // A 30-pixel panel along the top of the right monitor and a 40-pixel one along the left
    // edge of the left monitor (partial struts), and an unmapped one that must not count.
    Window uTop = oDesktop.AddWindow(640, 0, 640, 30, 0x333333);
    oDesktop.SetCardinals(uTop, "_NET_WM_STRUT_PARTIAL", {0, 0, 30, 0, 0, 0, 0, 0, 640, 1279, 0, 0});
    oDesktop.SetAtoms(uTop, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    Window uLeft = oDesktop.AddWindow(0, 0, 40, 480, 0x333333);
    oDesktop.SetCardinals(uLeft, "_NET_WM_STRUT_PARTIAL", {40, 0, 0, 0, 0, 479, 0, 0, 0, 0, 0, 0});
    Window uHidden = oDesktop.AddWindow(0, 440, 1280, 40, 0x333333, false);
    oDesktop.SetCardinals(uHidden, "_NET_WM_STRUT", {0, 0, 0, 40});

    std::vector<DisplayInfo::Monitor> v;
    ASSERT_TRUE(DisplayInfo::GetMonitors(v));
    ASSERT_EQ(v.size(), 2u);
    const DisplayInfo::Monitor& uLeftMonitor = v[0].m_iLeft == 0 ? v[0] : v[1];
    const DisplayInfo::Monitor& uRightMonitor = v[0].m_iLeft == 0 ? v[1] : v[0];
    EXPECT_EQ(uLeftMonitor.m_iWorkLeft, 40);
    EXPECT_EQ(uLeftMonitor.m_iWorkTop, 0);
    EXPECT_EQ(uLeftMonitor.m_iWorkWidth, 600);
    EXPECT_EQ(uLeftMonitor.m_iWorkHeight, 480);
    EXPECT_EQ(uRightMonitor.m_iWorkLeft, 640);
    EXPECT_EQ(uRightMonitor.m_iWorkTop, 30);
    EXPECT_EQ(uRightMonitor.m_iWorkWidth, 640);
    EXPECT_EQ(uRightMonitor.m_iWorkHeight, 450);
}

TEST_F(DisplayInfoTest, AKeptConnectionSeesEachPanelChangeOnItsNextRead) {
    XTestDesktop d(m_uServer.Display());
    ASSERT_NE(d.Get(), nullptr);
    DisplayInfo oInfo;
    std::string sError;
    ASSERT_TRUE(oInfo.Open(m_uServer.Display().c_str(), sError)) << sError;
    // A window the panel is made of, shown only later; one that stays and gets a strut late.
    const Window uPanel = d.AddWindow(0, 0, 1280, 30, 0x333333, false);
    d.SetCardinals(uPanel, "_NET_WM_STRUT_PARTIAL", {0, 0, 30, 0, 0, 0, 0, 0, 0, 1279, 0, 0});
    const Window uLate = d.AddWindow(1240, 0, 40, 480, 0x333333);
    const Window uOther = d.AddWindow(100, 100, 200, 100, 0x808080);

    struct Step {
        const char* sWhat;
        std::function<void()> fChange;
        // The work area (left, top, right, bottom) the read after the change gives.
        int aWork[4];
    };
    const Step aSteps[] = {
        {"nothing shown reserves", [] {}, {0, 0, 1280, 480}},
        {"the panel shown", [&] { XMapWindow(d.Get(), uPanel), XSync(d.Get(), False); }, {0, 30, 1280, 480}},
        {"its strut made taller", [&] { d.SetCardinals(uPanel, "_NET_WM_STRUT_PARTIAL", {0, 0, 50, 0, 0, 0, 0, 0, 0, 1279, 0, 0}); },
         {0, 50, 1280, 480}},
        {"another window moved and raised",
         [&] { XMoveWindow(d.Get(), uOther, 300, 200), d.Raise(uOther); }, {0, 50, 1280, 480}},
        {"a shown window given a plain strut", [&] { d.SetCardinals(uLate, "_NET_WM_STRUT", {0, 40, 0, 0}); },
         {0, 50, 1240, 480}},
        {"the panel hidden", [&] { d.Unmap(uPanel); }, {0, 0, 1240, 480}},
        {"the panel shown again", [&] { XMapWindow(d.Get(), uPanel), XSync(d.Get(), False); }, {0, 50, 1240, 480}},
        {"the plain strut's window destroyed", [&] { d.Destroy(uLate); }, {0, 50, 1280, 480}},
    };
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.sWhat);
        s.fChange();
        std::vector<DisplayInfo::Monitor> v;
        ASSERT_TRUE(oInfo.ReadMonitors(v));
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].m_iWorkLeft, s.aWork[0]);
        EXPECT_EQ(v[0].m_iWorkTop, s.aWork[1]);
        EXPECT_EQ(v[0].m_iWorkLeft + v[0].m_iWorkWidth, s.aWork[2]);
        EXPECT_EQ(v[0].m_iWorkTop + v[0].m_iWorkHeight, s.aWork[3]);
        // A fresh connection reads the same.
        std::vector<DisplayInfo::Monitor> vFresh;
        ASSERT_TRUE(DisplayInfo::GetMonitors(vFresh));
        ASSERT_EQ(vFresh.size(), 1u);
        EXPECT_EQ(vFresh[0].m_iWorkTop, v[0].m_iWorkTop);
        EXPECT_EQ(vFresh[0].m_iWorkWidth, v[0].m_iWorkWidth);
    }
}

TEST(DisplayInfoNoDisplayTest, NothingIsListedWithoutADisplay) {
    ASSERT_EQ(::unsetenv("DISPLAY"), 0);
    std::vector<DisplayInfo::Monitor> v(3);
    EXPECT_FALSE(DisplayInfo::GetMonitors(v));
    EXPECT_TRUE(v.empty());
}

}  // namespace
