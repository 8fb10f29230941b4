// The dialog's message boxes on a private X server with a window manager (openbox), as on a
// user's desktop: each is drawn once the manager shows it, not left an empty black box. The
// screen is read from the X server itself, as a screenshot would.

#include <gtest/gtest.h>

#ifdef QL_WITHOUT_DIALOG

TEST(MessageBoxUnderWindowManagerTest, NeedsQtWidgets) { GTEST_SKIP() << "built without the Qt dialog"; }

#else

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConverterTestSupport.h"
#include "common/XvfbServer.h"
#include "converter/CMorvexDlg.h"
#include "converter/CustomResolutionDialog.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the application's events until bDone holds or iTimeoutMs passed.
bool WaitFor(const std::function<bool()>& bDone, int iTimeoutMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// openbox on the display of DISPLAY, ended with the object.
class WindowManager {
public:
    bool Start() {
        char sProgram[] = "openbox";
        char sNoSession[] = "--sm-disable";
        char* aArguments[] = {sProgram, sNoSession, nullptr};
        return posix_spawnp(&m_iPid, "openbox", nullptr, nullptr, aArguments, environ) == 0;
    }
    ~WindowManager() {
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGTERM);
            ::waitpid(m_iPid, nullptr, 0);
        }
    }

private:
    pid_t m_iPid = 0;
};

// What the X server says of a window: whether a manager took it on, whether it can be seen, and
// how many of its pixels on the screen are black.
class ScreenReader {
public:
    explicit ScreenReader(const std::string& sDisplay) : m_pDisplay(XOpenDisplay(sDisplay.c_str())) {}
    ~ScreenReader() {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    bool Opened() const { return m_pDisplay != nullptr; }

    bool Managed(Window h) {
        const Atom hState = XInternAtom(m_pDisplay, "WM_STATE", False);
        Atom hType = 0;
        int iFormat = 0;
        unsigned long n = 0, iAfter = 0;
        unsigned char* p = nullptr;
        const bool bFound = XGetWindowProperty(m_pDisplay, h, hState, 0, 2, False, AnyPropertyType, &hType, &iFormat,
                                               &n, &iAfter, &p) == Success &&
                            p && n > 0;
        if (p)
            XFree(p);
        return bFound;
    }
    bool Viewable(Window h) {
        XWindowAttributes u {};
        return XGetWindowAttributes(m_pDisplay, h, &u) && u.map_state == IsViewable;
    }
    // The share of the window's area on the screen that is black (1 when it cannot be read).
    double BlackShare(Window h) {
        XWindowAttributes u {};
        if (!XGetWindowAttributes(m_pDisplay, h, &u) || u.width <= 0 || u.height <= 0)
            return 1;
        int x = 0, y = 0;
        Window hChild = 0;
        const Window hRoot = DefaultRootWindow(m_pDisplay);
        if (!XTranslateCoordinates(m_pDisplay, h, hRoot, 0, 0, &x, &y, &hChild))
            return 1;
        XImage* pImage = XGetImage(m_pDisplay, hRoot, x, y, unsigned(u.width), unsigned(u.height), AllPlanes, ZPixmap);
        if (!pImage)
            return 1;
        long iBlack = 0;
        for (int j = 0; j < u.height; ++j)
            for (int i = 0; i < u.width; ++i)
                iBlack += (XGetPixel(pImage, i, j) & 0xFFFFFFu) == 0;
        XDestroyImage(pImage);
        return double(iBlack) / (double(u.width) * u.height);
    }
    // A window of the test's own, taken on by the manager once it runs (it announces itself
    // before it takes windows on).
    bool ManagerRuns(int iTimeoutMs) {
        const Window hProbe = XCreateSimpleWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(m_pDisplay, hProbe);
        XFlush(m_pDisplay);
        const bool bRuns = WaitFor([&] { return Managed(hProbe); }, iTimeoutMs);
        XDestroyWindow(m_pDisplay, hProbe);
        XFlush(m_pDisplay);
        return bRuns;
    }

private:
    Display* m_pDisplay;
};

}  // namespace

// The question before a video is replaced and the custom size's warning, each shown on a display
// with openbox: once the manager has the box on the screen, its body is drawn (most of it not
// black; the question's and the warning's faces are light). How soon is the machine's load; the
// bound only keeps a box that is never drawn from holding the test up.
TEST(MessageBoxUnderWindowManagerTest, EveryMessageBoxIsDrawnOnceShown) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v openbox > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "openbox is not installed";
    if (QCoreApplication::instance())
        GTEST_SKIP() << "this process made its application on another display already";
    XvfbServer oServer;
    ASSERT_TRUE(oServer.Start(1024, 768));
    const QByteArray sDisplay = qgetenv("DISPLAY");
    ::setenv("DISPLAY", oServer.Display().c_str(), 1);
    struct RestoreDisplay {
        QByteArray s;
        ~RestoreDisplay() {
            if (s.isEmpty())
                ::unsetenv("DISPLAY");
            else
                ::setenv("DISPLAY", s.constData(), 1);
        }
    } uRestore{sDisplay};
    ScreenReader oScreen(oServer.Display());
    ASSERT_TRUE(oScreen.Opened());
    WindowManager oManager;
    ASSERT_TRUE(oManager.Start());
    ASSERT_TRUE(oScreen.ManagerRuns(30000)) << "openbox did not take windows on";

    // Without a session bus the X platform's look-up of one through the display (libdbus's
    // autolaunch) leaks a buffer the leak checker reports: this test asks no bus.
    const QByteArray sBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (sBus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    struct RestoreBus {
        bool bSet;
        ~RestoreBus() {
            if (bSet)
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    } uRestoreBus{sBus.isEmpty()};
    // The X platform, whatever QT_QPA_PLATFORM the suite runs with.
    static char sName[] = "MessageBoxUnderWindowManagerTest";
    static char sPlatformOption[] = "-platform";
    static char sPlatform[] = "xcb";
    int iArgc = 3;
    char* aArgv[] = {sName, sPlatformOption, sPlatform, nullptr};
    QApplication oApplication(iArgc, aArgv);

    // Named after the process: the files go at the end, also under another run of this test.
    const std::string sInput = TestFolder() + "/dialog-drawn-" + std::to_string(::getpid()) + ".rec";
    for (const std::string& sFile : {sInput, sInput + ".mp4"})
        std::ofstream(sFile, std::ios::binary) << "x";
    auto oDialog = std::make_unique<CMorvexDlg>();
    CMorvexDlg& d = *oDialog;
    d.show();
    ASSERT_TRUE(WaitFor([&] { return oScreen.Viewable(Window(d.winId())); }, 30000));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));

    struct Row {
        const char* sWhat;
        std::function<void()> fOpen;
        std::function<QMessageBox*()> fBox;
    } rows[] = {
        {"the question before a video is replaced", [&] { d.m_pStartButton->click(); },
         [&] { return d.m_pReplaceQuestion; }},
        {"the custom size's warning",
         [&] {
             emit d.m_pResolutionList->activated(CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
             ASSERT_TRUE(WaitFor([&] { return d.m_pCustomDialog && d.m_pCustomDialog->isVisible(); }, 30000));
             d.m_pCustomDialog->m_pWidthEdit->setText("0");
             d.m_pCustomDialog->m_pSubmitButton->click();
         },
         [&]() -> QMessageBox* { return d.m_pCustomDialog ? d.m_pCustomDialog->m_pWarning : nullptr; }},
        // The same box shown again, grown to a longer text.
        {"the custom size's warning again, for a size the encoder refuses",
         [&] {
             d.m_pCustomDialog->m_pWidthEdit->setText("9999");
             d.m_pCustomDialog->m_pHeightEdit->setText("9999");
             d.m_pCustomDialog->m_pSubmitButton->click();
         },
         [&]() -> QMessageBox* { return d.m_pCustomDialog ? d.m_pCustomDialog->m_pWarning : nullptr; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        r.fOpen();
        ASSERT_TRUE(WaitFor([&] { return r.fBox() && r.fBox()->isVisible(); }, 30000));
        const Window hBox = Window(r.fBox()->winId());
        ASSERT_TRUE(WaitFor([&] { return oScreen.Managed(hBox) && oScreen.Viewable(hBox); }, 30000))
            << "the manager did not show the box";
        double fBlack = 1;
        const bool bDrawn = WaitFor([&] { return (fBlack = oScreen.BlackShare(hBox)) < 0.5; }, 30000);
        EXPECT_TRUE(bDrawn) << "30 s after it appeared, " << int(fBlack * 100) << " % of the box is black";
        r.fBox()->reject();
        ASSERT_TRUE(WaitFor([&] { return !r.fBox()->isVisible(); }, 30000));
    }
    d.m_pCustomDialog->reject();
    oDialog.reset();
    std::error_code ec;
    fs::remove(sInput, ec);
    fs::remove(sInput + ".mp4", ec);
}

#endif
