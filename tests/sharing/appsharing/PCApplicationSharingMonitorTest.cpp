#include "sharing/appsharing/PCApplicationSharingMonitor.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "gui/GUI.h"
#include "platform/WindowMessage.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/appsharing/CApplicationSharingBridgeThread.h"
#include "support/LockedRecord.h"
#include "support/MonitorInfo.h"
#include "support/ProtectedGlobal.h"
#include "support/SharedMonitorRecord.h"

namespace {

// Polls up to 400 times with 5 ms pauses, so it gives up after roughly two seconds.
bool WaitReady(PCApplicationSharingMonitor& o) {
    for (int i = 0; i < 400 && !o.IsBridgeReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked once more after the loop, so a bridge that became ready during the last pause still
    // counts.
    return o.IsBridgeReady();
}

TEST(PCApplicationSharingMonitorTest, TheOwnRecordReachesAReadyBridgeAsACopy) {
    PCApplicationSharingMonitor oMonitor;
    ASSERT_TRUE(WaitReady(oMonitor));
    Participant uMe;
    uMe.m_bIsMe = true;
    uMe.m_iUserId = 7;
    uMe.m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
    uMe.SetUserName("Hanna");
    ASSERT_TRUE(oMonitor.PostMyParticipant(uMe));
    // Changing the caller's record after the post must not show: the bridge still answers 7, and 8
    // appears only after the second post.
    uMe.m_iUserId = 8;  // the bridge holds its own copy
    Participant uHeld;
    ASSERT_TRUE(oMonitor.GetBridgeParticipant(uHeld));
    EXPECT_EQ(uHeld.m_iUserId, 7);
    EXPECT_STREQ(uHeld.m_sUserName, "Hanna");
    // The latest record replaces the one before.
    ASSERT_TRUE(oMonitor.PostMyParticipant(uMe));
    ASSERT_TRUE(oMonitor.GetBridgeParticipant(uHeld));
    EXPECT_EQ(uHeld.m_iUserId, 8);

    oMonitor.Stop();
    EXPECT_FALSE(oMonitor.PostMyParticipant(uMe)) << "no bridge after the stop";
    EXPECT_FALSE(oMonitor.GetBridgeParticipant(uHeld));
}

}  // namespace

namespace {

// A display that accepts connections and never answers them: a bridge opening it waits there,
// before it is ready, for as long as the test keeps the socket.
class SilentDisplay {
public:
    SilentDisplay() {
        ::mkdir("/tmp/.X11-unix", 01777);
        // The start depends on the process id, so test processes running side by side tend to try
        // different numbers. It lies between 7100 and 7599, which leaves at least 100 candidates
        // below 7700. The loop ends at the first socket that is bound and listening; if there is
        // none, m_iFd stays -1 and Ok() is false.
        for (int n = 7100 + int(::getpid() % 500); n < 7700 && m_iFd < 0; ++n) {
            const std::string sPath = "/tmp/.X11-unix/X" + std::to_string(n);
            // A number counts as taken if either its socket file or its lock file exists, so a
            // real X server's display is left alone.
            if (::access(sPath.c_str(), F_OK) == 0 || ::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
                continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", sPath.c_str());
            // Listening is enough to let a client connect: the kernel completes the connection
            // into the backlog. Since nothing here calls accept or writes, the client then waits
            // for a reply.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd, 4) == 0) {
                m_iFd = fd;
                m_sPath = sPath;
                m_sDisplay = ":" + std::to_string(n);
            } else {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay() { Close(); }
    // Refuses the waiting connection: the bridge goes on without a display.
    void Close() {
        if (m_iFd >= 0) {
            ::close(m_iFd);
            ::unlink(m_sPath.c_str());
        }
        // Marks the display as closed, so the destructor's second Close does not close a
        // descriptor number that may have been reused or unlink the path again.
        m_iFd = -1;
    }
    bool Ok() const { return m_iFd >= 0; }
    const std::string& Display() const { return m_sDisplay; }

private:
    int m_iFd = -1;
    std::string m_sPath, m_sDisplay;
};

class RecordingAnnotation : public AnnotationSwitch {
public:
    // Kept outside the annotation because the monitor takes ownership of that object; the test
    // reads the results through its own shared pointer.
    struct Seen {
        bool bActive = false;
        int iStops = 0;
        // The shared monitor as the facade had it when the annotation was stopped.
        intptr_t hMonitorAtStop = -1;
    };
    explicit RecordingAnnotation(std::shared_ptr<Seen> p) : m_p(std::move(p)) {}
    bool IsActive() override { return m_p->bActive; }
    void Stop() override {
        ++m_p->iStops;
        m_p->bActive = false;
        // Reading the facade's record from inside Stop is what reveals the order: it still holds
        // the old handle only if the monitor stops the annotation before it changes the record.
        m_p->hMonitorAtStop = LockedRecord<SharedMonitorRecord>::Get().hMonitor;
    }

private:
    std::shared_ptr<Seen> m_p;
};

// Two 1280 x 800 monitors side by side: handle 0x51 at left 0, the primary one, and handle 0x52 at
// left 1280. Both start as uncertain, so a desktop mark found later must come from a selection.
void TwoMonitors(std::vector<MonitorInfo>& v) {
    v.clear();
    for (int i = 0; i < 2; ++i) {
        MonitorInfo m;
        m.m_bIsPrimary = i == 0;
        m.m_iLeft = 1280 * i;
        m.m_iWidth = 1280;
        m.m_iHeight = 800;
        m.m_vMonitorHandle = 0x51 + i;
        m.m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_UNCERTAIN;
        v.push_back(m);
    }
}

TEST(PCApplicationSharingMonitorTest, AParticipantUpdateBeforeTheBridgeIsReadyIsDropped) {
    SilentDisplay uDisplay;
    ASSERT_TRUE(uDisplay.Ok());
    ::setenv("DISPLAY", uDisplay.Display().c_str(), 1);
    // Made after DISPLAY points at the silent socket, because the bridge opens its display while
    // starting up.
    PCApplicationSharingMonitor oMonitor;
    Participant uEarly;
    uEarly.m_iUserId = 5;
    uEarly.m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    // The bridge still waits for its display.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(oMonitor.IsBridgeReady());
    EXPECT_FALSE(oMonitor.PostMyParticipant(uEarly));
    // Ends the bridge's wait. It then becomes ready without a display, so the record calls work
    // although there is no engine.
    uDisplay.Close();
    ASSERT_TRUE(WaitReady(oMonitor));
    Participant uHeld;
    EXPECT_FALSE(oMonitor.GetBridgeParticipant(uHeld)) << "the early record was dropped, not kept";
    Participant uLater = uEarly;
    uLater.m_iUserId = 6;
    ASSERT_TRUE(oMonitor.PostMyParticipant(uLater));
    ASSERT_TRUE(oMonitor.GetBridgeParticipant(uHeld));
    EXPECT_EQ(uHeld.m_iUserId, 6);
    ASSERT_NE(oMonitor.BridgeForTesting(), nullptr);
    EXPECT_FALSE(oMonitor.BridgeForTesting()->HasEngine()) << "no display: no application sharing";
}

TEST(PCApplicationSharingMonitorTest, SelectingAMonitorMarksItSharedTellsTheFacadeAndStopsTheAnnotationFirst) {
    ::unsetenv("DISPLAY");
    ProtectedGlobal::Initialize();
    ProtectedGlobal::m_pGetMonitorList = &TwoMonitors;
    ProtectedGlobal::GetInstance()->RefreshMonitorList();
    struct Row {
        const char* sName;
        int iMonitor;
        bool bAnnotating;
        bool bResult;
        intptr_t hShared;  // what the facade shares afterwards
    };
    // Monitor numbers count from 1, so 2 picks the second entry, 0x51 + 1 = 0x52. Zero is a valid
    // choice that shares no monitor and sets the handle to 0. Numbers outside the list are refused
    // and must leave the record at its starting value, 0x77.
    const Row aRows[] = {
        {"the second monitor, annotating", 2, true, true, 0x52},
        {"the first monitor", 1, false, true, 0x51},
        {"no monitor (0), annotating", 0, true, true, 0},
        {"one beyond the list", 3, true, false, 0x77},
        {"a negative number", -1, false, false, 0x77},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // Fetches the list again for each row, so that a desktop mark from the row before is not
        // mistaken for this row's result.
        ProtectedGlobal::GetInstance()->RefreshMonitorList();
        PCApplicationSharingMonitor oMonitor;
        ASSERT_TRUE(WaitReady(oMonitor));
        auto pSeen = std::make_shared<RecordingAnnotation::Seen>();
        pSeen->bActive = r.bAnnotating;
        oMonitor.SetAnnotation(std::make_unique<RecordingAnnotation>(pSeen));
        // 0x77 belongs to neither monitor and differs from 0, so an untouched record can be told
        // from one that was cleared.
        LockedRecord<SharedMonitorRecord>::Set({0x77, 0, 0, 0});
        EXPECT_EQ(oMonitor.SelectMonitor(r.iMonitor), r.bResult);
        EXPECT_EQ(LockedRecord<SharedMonitorRecord>::Get().hMonitor, r.hShared);
        std::vector<MonitorInfo> vMonitors;
        ProtectedGlobal::GetInstance()->GetMonitorList(vMonitors);
        ASSERT_EQ(vMonitors.size(), 2u);
        // The expected mark needs both a successful call and a matching handle. For choice 0 the
        // shared handle is 0, which no monitor has, so neither may be marked.
        for (const MonitorInfo& m : vMonitors)
            EXPECT_EQ(m.m_iMonitorDisplayType == MonitorInfo::MONITOR_DISPLAY_DESKTOP,
                      r.bResult && m.m_vMonitorHandle == r.hShared)
                << "only the chosen monitor is marked shared";
        // A refused number must also leave a running annotation alone: the row with monitor 3 is
        // annotating, yet expects no stop.
        EXPECT_EQ(pSeen->iStops, r.bAnnotating && r.bResult ? 1 : 0);
        if (pSeen->iStops) {
            EXPECT_EQ(pSeen->hMonitorAtStop, 0x77) << "stopped while the facade still shared the old monitor";
        }
    }
    // The hook is static and would otherwise keep supplying the two made-up monitors to later
    // tests in this process.
    ProtectedGlobal::m_pGetMonitorList = nullptr;
}

TEST(PCApplicationSharingMonitorTest, OnceTheKernelAsksForAPassTheBridgesOwnTimerStops) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(800, 600));
    ::setenv("DISPLAY", uServer.Display().c_str(), 1);
    PCApplicationSharingMonitor oMonitor;
    ASSERT_TRUE(WaitReady(oMonitor));
    CApplicationSharingBridgeThread* pBridge = oMonitor.BridgeForTesting();
    ASSERT_NE(pBridge, nullptr);
    ASSERT_TRUE(pBridge->HasEngine());
    const std::shared_ptr<SharedApplicationState> pState = SharedApplicationState::Running();
    ASSERT_EQ(pState, pBridge->State()) << "the running bridge's state is the one to take";
    // The bridge's own timer drives the engine once a second.
    for (int i = 0; i < 400 && pBridge->PassCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(pBridge->PassCount(), 2);
    const int iBefore = pBridge->PassCount();
    EXPECT_TRUE(pState->Refresh());
    const int iAfter = pBridge->PassCount();
    EXPECT_EQ(iAfter, iBefore + 1) << "the pass ran before the call returned";
    // Longer than two timer periods, so a timer that was still running would have added a pass by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CApplicationSharingBridgeThread::BRIDGE_TIMER_MS + 500));
    EXPECT_EQ(pBridge->PassCount(), iAfter) << "no pass without the kernel";
    EXPECT_TRUE(pState->Refresh());
    EXPECT_EQ(pBridge->PassCount(), iAfter + 1);
    oMonitor.Stop();
    EXPECT_EQ(SharedApplicationState::Running(), nullptr);
    // The test's shared pointer keeps the state object alive after the bridge has gone, so the
    // call is valid and reports failure.
    EXPECT_FALSE(pState->Refresh()) << "nothing to reach once the bridge is gone";
}

// The front end as the bridge reaches it: the shared item's titles (new[] texts in the value,
// freed here) and the selections handled.
class TitleGUI : public GUI {
public:
    // Registers itself as the process's front end. It has to outlive the monitor whose bridge
    // posts to it, so the test declares it first and it is destroyed last.
    TitleGUI() { GUI::m_oGUI = this; }
    ~TitleGUI() override { GUI::m_oGUI = nullptr; }
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        // Posts come from the bridge while the test thread polls, so the titles and the counter
        // are touched only under this lock.
        std::lock_guard<std::mutex> g(m_uLock);
        if (iMessageId == CApplicationSharingBridgeThread::SHARED_TITLE_GUI_MESSAGE) {
            char* s = reinterpret_cast<char*>(iValue);
            m_vTitles.push_back(s ? s : "");
            delete[] s;
        } else if (iMessageId == CApplicationSharingBridgeThread::APPLICATION_SELECTED_GUI_MESSAGE) {
            ++m_iSelections;
        }
        delete[] pData;
    }
    // Waits until n selections were handled.
    bool Selections(int n) {
        for (int i = 0; i < 600; ++i) {
            {
                // The lock sits in its own block so that it is released before the pause; held
                // through the sleep, it would keep the posts being waited for from getting in.
                std::lock_guard<std::mutex> g(m_uLock);
                if (m_iSelections >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> Titles() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vTitles;
    }

private:
    std::mutex m_uLock;
    std::vector<std::string> m_vTitles;
    int m_iSelections = 0;
};

TEST(PCApplicationSharingMonitorTest, ASelectionThroughTheBridgeWindowOrTheMonitorSharesTheApplication) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(800, 600));
    ::setenv("DISPLAY", uServer.Display().c_str(), 1);
    XTestDesktop d(uServer.Display());
    const Window uApp = d.AddWindow(100, 100, 300, 200, 0x808080);
    d.SetClassHint(uApp, "report", "Report");
    d.SetCardinals(uApp, "_NET_WM_PID", {long(::getpid())});
    d.SetString(uApp, "WM_NAME", "Quarterly report");
    // Set up before the monitor, so the front end is in place for whatever the bridge posts.
    TitleGUI uGUI;
    PCApplicationSharingMonitor oMonitor;
    ASSERT_TRUE(WaitReady(oMonitor));
    CApplicationSharingBridgeThread* pBridge = oMonitor.BridgeForTesting();
    ASSERT_TRUE(pBridge && pBridge->HasEngine());
    const intptr_t hBridge = pBridge->BridgeWindow();
    ASSERT_NE(hBridge, 0);
    const std::shared_ptr<SharedApplicationState> pState = pBridge->State();

    // A record travels only through the typed call: a number posted as one is not taken.
    EXPECT_TRUE(WindowMessage::PostMessage(hBridge, CApplicationSharingBridgeThread::MY_PARTICIPANT_MESSAGE, 0, 0x1234));
    Participant uHeld;
    EXPECT_FALSE(oMonitor.GetBridgeParticipant(uHeld));

    // Posting only queues the selection, so the state is read after the front end has counted it.
    // The counter is never reset, which is why the later waits ask for 2 and then 3.
    ASSERT_TRUE(WindowMessage::PostMessage(hBridge, CApplicationSharingBridgeThread::SELECT_APPLICATION_MESSAGE, 1,
                                           intptr_t(uApp)));
    ASSERT_TRUE(uGUI.Selections(1));
    EXPECT_EQ(pState->SelectedApplication(), intptr_t(uApp));
    EXPECT_NE(pState->BoardWindow(), 0);

    // A target left at its defaults names no window and stands for the desktop, so the selected
    // application goes back to 0.
    SharingTarget uDesktop;
    EXPECT_TRUE(oMonitor.ChangeSharingApplication(uDesktop, true));
    ASSERT_TRUE(uGUI.Selections(2));
    EXPECT_EQ(pState->SelectedApplication(), 0);

    SharingTarget uWindow;
    uWindow.m_hHandle = intptr_t(uApp);
    EXPECT_TRUE(oMonitor.ChangeSharingApplication(uWindow, true));
    ASSERT_TRUE(uGUI.Selections(3));
    EXPECT_EQ(pState->SelectedApplication(), intptr_t(uApp));
    // Each title arrives with a leading space, so the desktop's empty title is a single space.
    // Comparing the whole list also proves one title per selection, in order.
    EXPECT_EQ(uGUI.Titles(), (std::vector<std::string>{" Quarterly report", " ", " Quarterly report"}))
        << "the window's title, then the desktop's (untranslated here)";
    oMonitor.Stop();
    EXPECT_EQ(pState->BoardWindow(), 0) << "the board went with the bridge";
}

}  // namespace
