// The application-sharing tracking and the presenter kernel together on one Xvfb: another
// program's window over the shared application is black in the kernel's next capture, the
// application beside it is captured as it is, and once the window goes the part is captured
// again; with the screen read as it is and with the composed picture.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "gui/GUI.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/appsharing/CScreenShareEngine.h"
#include "sharing/appsharing/ScreenShareEngineSink.h"
#include "sharing/presenter/PresenterKernel.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"

namespace {

constexpr int W = 640, H = 480;

struct QuietSink : ScreenShareEngineSink {
    void ChangeSharingWindow(intptr_t, bool) override {}
    void NotifyMeetingStatus(bool, bool) override {}
    void SharedTitle(const std::string&) override {}
};

struct QuietGUI : GUI {
    bool Execute(int, void*) override { return true; }
    void PostGUIMessage(int, intptr_t, char*) override {}
};

// The pixel (x, y) of a 32-bit buffer as 0xRRGGBB.
unsigned long Pixel(const ScreenBuffer& u, int x, int y) {
    const uint8_t* p = u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4;
    return (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
}

// A process of its own that owns the shared application's window: the kernel leaves this
// process's own windows out of the composed picture, so the application must be another's.
class ApplicationProcess {
public:
    ApplicationProcess() {
        m_iPid = ::fork();
        if (m_iPid == 0) {
            ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ApplicationProcess() {
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGKILL);
            ::waitpid(m_iPid, nullptr, 0);
        }
    }
    int Pid() const { return m_iPid; }

private:
    int m_iPid = -1;
};

class SharedApplicationCaptureTest : public ::testing::TestWithParam<bool> {};

TEST_P(SharedApplicationCaptureTest, AWindowOverTheSharedApplicationIsBlackInTheNextCapture) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    const bool bComposite = GetParam();
    XvfbServer uServer;
    // Without Composite the screen is read as it is: the blackout is the tracking's alone.
    if (!bComposite)
        uServer.SetExtraArguments({"-extension", "Composite"});
    ApplicationProcess oApplication;
    ASSERT_GT(oApplication.Pid(), 0);
    ASSERT_TRUE(uServer.Start(W, H));
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    XTestDesktop oDesktop(uServer.Display());
    ASSERT_TRUE(oDesktop.Get());
    QuietGUI oGUI;
    GUI::m_oGUI = &oGUI;
    ClientBase::m_bDisplayMeetingControlPanel = false;
    ClientBase::m_iMeetingType = 0;

    // The application (this process's window) and another program's window over its corner.
    const unsigned long APP = 0x3070B0, OTHER = 0xE0C020;
    auto Add = [&](int x, int y, int w, int h, unsigned long uColour, const char* sClass, int iPid) {
        const Window u = oDesktop.AddWindow(x, y, w, h, uColour, false);
        oDesktop.SetClassHint(u, "test", sClass);
        oDesktop.SetCardinals(u, "_NET_WM_PID", {long(iPid)});
        oDesktop.SetString(u, "WM_NAME", std::string(sClass) + " window");
        XMapWindow(oDesktop.Get(), u);
        XSync(oDesktop.Get(), False);
        return u;
    };
    const Window uApp = Add(100, 100, 300, 200, APP, "Editor", oApplication.Pid());
    QuietSink oSink;
    // The state the bridge would own and hand to the kernel.
    auto pState = std::make_shared<SharedApplicationState>();
    auto oEngine = std::make_unique<CScreenShareEngine>(&oSink, *pState);
    std::string sError;
    ASSERT_TRUE(oEngine->Start(sError)) << sError;
    ASSERT_TRUE(oEngine->SelectApplication(uApp, true));
    // The board's own thread puts it under the application; until then it hides it.
    auto Seen = [&](int x, int y) {
        XImage* p = XGetImage(oDesktop.Get(), oDesktop.Root(), x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long u = p ? XGetPixel(p, 0, 0) & 0xFFFFFF : 0;
        if (p)
            XDestroyImage(p);
        return u;
    };
    for (int i = 0; i < 200 && Seen(150, 150) != APP; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Seen(150, 150), APP);
    const Window uOther = Add(300, 200, 150, 150, OTHER, "Other", int(::getppid()));

    PresenterKernel oKernel([](int, std::string) {});
    oKernel.SetSharedApplication(pState);
    std::unique_ptr<ScreenBuffer> uFull, uCurrent;
    ASSERT_TRUE(oKernel.InitScreenBuffer(uFull, uCurrent));
    ASSERT_TRUE(uCurrent);

    oEngine->OnTimerGeneralWindow(1000);
    MyRegion oUpdate(RECT{0, 0, W, H});
    ASSERT_TRUE(oKernel.GetUpdatedScreenBuffer(oUpdate, MyRegion()));
    struct Probe {
        const char* sWhat;
        int x, y;
        unsigned long uExpected;
    };
    for (const Probe& p : {Probe{"the covered corner of the application", 350, 250, 0},
                           Probe{"the application beside it", 150, 150, APP},
                           Probe{"the other window outside the application", 440, 340, OTHER}}) {
        SCOPED_TRACE(p.sWhat);
        EXPECT_EQ(Pixel(*uCurrent, p.x, p.y), p.uExpected);
    }

    // The window goes: the next capture shows the application there again.
    oDesktop.Destroy(uOther);
    oEngine->OnTimerGeneralWindow(1000);
    MyRegion oAgain;
    ASSERT_TRUE(oKernel.GetUpdatedScreenBuffer(oAgain, MyRegion()));
    EXPECT_EQ(Pixel(*uCurrent, 350, 250), APP) << "the part no longer covered is read again";

    oEngine.reset();
    GUI::m_oGUI = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Capture, SharedApplicationCaptureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& u) { return u.param ? "Composed" : "Plain"; });

}  // namespace
