// The presenter's screen-change hook on a private Xvfb server: a burst of drawing queues one
// PRESENTER_SCREEN_CHANGE (sender 1) per arming; drawing in the shared window or in this
// process's own video window adds nothing; a hook that is never started does nothing; one
// without a display gives up and says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/WindowTable.h"
#include "sharing/presenter/MyHook.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"

namespace {

// The fill colour changes with i, so consecutive fills really change pixels. The squares are 20
// wide and step along a diagonal by i % 10, so with ten or more of them the bounding box is 9 + 20
// = 29 pixels a side: a window at (10, 10) gives the 10 to 39 the tests wait for. The closing
// XSync returns once the server has carried out the drawing.
void Draw(XTestDesktop& d, Window u, int n) {
    GC g = XCreateGC(d.Get(), u, 0, nullptr);
    for (int i = 0; i < n; ++i) {
        XSetForeground(d.Get(), g, 0x010101ul * unsigned(i % 200));
        XFillRectangle(d.Get(), u, g, i % 10, i % 10, 20, 20);
    }
    XFreeGC(d.Get(), g);
    XSync(d.Get(), False);
}

// Takes the gathered region away from rc and asks whether anything is left, so an area gathered in
// several pieces still counts as covered.
bool Covers(const MyRegion& o, const RECT& rc) {
    MyRegion oPart(rc);
    oPart.Subtract(o);
    return oPart.GetRectCount() == 0;
}
bool Meets(const MyRegion& o, const RECT& rc) {
    return MyRegion(rc).GetIntersection(o).GetRectCount() != 0;
}

// Waits (bounded) until the hook has gathered rc.
bool WaitForArea(MyHook& oHook, const RECT& rc) {
    // 500 tries 10 ms apart give the hook about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (Covers(oHook.GetChangedRegion(), rc))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Empties the queue as it counts, so the next call counts afresh. TakeAll may hand back a null
// list, which counts as zero.
int TakeNotifications(MeetingPacketQueue& q) {
    int n = 0;
    if (auto pList = q.TakeAll())
        for (const auto& p : *pList) {
            EXPECT_EQ(p->m_iCommand, MeetingCommand::PRESENTER_SCREEN_CHANGE);
            EXPECT_EQ(p->m_hFromUserId, 1);
            ++n;
        }
    return n;
}

class MyHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_uServer.Start(640, 480));
        // The hook is given no display name and finds its server through this variable, so it has
        // to be set before a test calls Start().
        ASSERT_EQ(::setenv("DISPLAY", m_uServer.Display().c_str(), 1), 0);
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        ASSERT_NE(m_pDesktop->Get(), nullptr);
    }
    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    MeetingPacketQueue m_oQueue;
};

TEST_F(MyHookTest, ABurstOfChangesQueuesOneNotificationPerArming) {
    XTestDesktop& d = *m_pDesktop;
    const Window a = d.AddWindow(10, 10, 100, 100, 0x808080);
    MyHook oHook(&m_oQueue);
    ASSERT_TRUE(oHook.Start());
    Draw(d, a, 200);
    ASSERT_TRUE(WaitForArea(oHook, RECT{10, 10, 39, 39}));
    // The burst is gathered; one more change after it shows the hook went on listening.
    const Window b = d.AddWindow(300, 300, 50, 50, 0x404040);
    ASSERT_TRUE(WaitForArea(oHook, RECT{300, 300, 350, 350}));
    // Counted after both areas were gathered, so a second notification caused by window b would
    // show here.
    EXPECT_EQ(TakeNotifications(m_oQueue), 1) << "one notification until re-armed";

    oHook.ArmReport();
    Draw(d, b, 50);
    d.AddWindow(500, 10, 20, 20, 0x202020);
    ASSERT_TRUE(WaitForArea(oHook, RECT{500, 10, 520, 30}));
    EXPECT_EQ(TakeNotifications(m_oQueue), 1);
    oHook.Stop();
    EXPECT_FALSE(oHook.IsRunning());
}

TEST_F(MyHookTest, TheSharedWindowAndOwnVideoWindowsAddNothing) {
    XTestDesktop& d = *m_pDesktop;
    const Window uShared = d.AddWindow(10, 10, 100, 100, 0x808080);
    const Window uVideo = d.AddWindow(200, 10, 100, 100, 0x808080);
    // The window is made by the test's desktop helper; this pid and the class property on the next
    // line are what mark it as the process's own video window.
    d.SetCardinals(uVideo, "_NET_WM_PID", {long(::getpid())});
    d.SetString(uVideo, WindowTable::OWN_CLASS_PROPERTY, MyHook::VIDEO_WINDOW_CLASS);
    const Window uOther = d.AddWindow(400, 10, 100, 100, 0x808080);
    MyHook oHook(&m_oQueue);
    oHook.SetIgnoredWindow(intptr_t(uShared));
    ASSERT_TRUE(oHook.Start());
    Draw(d, uShared, 30);
    Draw(d, uVideo, 30);
    XMoveWindow(d.Get(), uShared, 20, 200);
    Draw(d, uOther, 30);
    // uOther is drawn last. Once its area has arrived, the hook has had its chance to report the
    // earlier drawing, so the absences checked below mean something.
    ASSERT_TRUE(WaitForArea(oHook, RECT{400, 10, 429, 39}));
    const MyRegion o = oHook.GetChangedRegion();
    EXPECT_FALSE(Meets(o, RECT{10, 10, 110, 110})) << "the shared window's changes were gathered";
    EXPECT_FALSE(Meets(o, RECT{200, 10, 300, 110})) << "the own video window's changes were gathered";
    EXPECT_EQ(TakeNotifications(m_oQueue), 1);
}

TEST_F(MyHookTest, AHookNeverStartedDoesNothing) {
    {
        // The inner scope destroys the hook before the queue is looked at, so its destructor is
        // covered as well.
        MyHook oHook(&m_oQueue);
        oHook.SetIgnoredWindow(5);
        oHook.ArmReport();
        Draw(*m_pDesktop, m_pDesktop->AddWindow(0, 0, 30, 30, 0), 5);
        EXPECT_FALSE(oHook.IsRunning());
    }
    EXPECT_FALSE(m_oQueue.HasItems());
}

TEST(MyHookNoDisplayTest, WithoutADisplayTheHookGivesUp) {
    ASSERT_EQ(::unsetenv("DISPLAY"), 0);
    MeetingPacketQueue q;
    MyHook oHook(&q);
    EXPECT_FALSE(oHook.Start());
    EXPECT_FALSE(oHook.IsRunning());
    // Stopping after a failed start has to be harmless.
    oHook.Stop();
}

}  // namespace
