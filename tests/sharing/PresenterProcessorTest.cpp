// A presenter whose screen cannot be captured (a Wayland session, no X server) is told once,
// when presenting starts, and the refusal is logged; a viewer is not affected; a session with
// a reachable X server starts without an alert.
#include "sharing/PresenterProcessor.h"
#include "sharing/ViewerProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/XvfbServer.h"
#include "gui/GUI.h"
#include "support/GUICommands.h"

namespace {

struct AlertCountingGUI : GUI {
    bool Execute(int iCommand, void* pArgument) override {
        if (iCommand == GUICommand::SHOW_ALERT)
            vAlerts.push_back(static_cast<const char*>(pArgument));
        return true;
    }
    std::vector<std::string> vAlerts;
};

class PresenterRefusalTest : public ::testing::Test {
protected:
    void SetUp() override { GUI::m_oGUI = &m_oGUI; }
    void TearDown() override {
        GUI::m_oGUI = nullptr;
        ::unsetenv("WAYLAND_DISPLAY");
    }
    AlertCountingGUI m_oGUI;
};

TEST_F(PresenterRefusalTest, UncapturableSessionsAlertOncePerStartAndViewersNever) {
    struct Case {
        const char* sWhat;
        const char* sDisplay;
        const char* sWayland;
    };
    const Case aCases[] = {
        {"a Wayland session", ":0", "wayland-0"},
        {"no X display", nullptr, nullptr},
        {"an X display whose server is gone", ":64999", nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        m_oGUI.vAlerts.clear();
        c.sDisplay ? ::setenv("DISPLAY", c.sDisplay, 1) : ::unsetenv("DISPLAY");
        c.sWayland ? ::setenv("WAYLAND_DISPLAY", c.sWayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
        ViewerProcessor oViewer;
        ASSERT_TRUE(oViewer.Start());
        oViewer.StartToOperate(true, 3);
        EXPECT_TRUE(m_oGUI.vAlerts.empty()) << "viewing is not affected";
        oViewer.Stop();

        PresenterProcessor oPresenter;
        ASSERT_TRUE(oPresenter.Start());
        oPresenter.StartToOperate(true, 4);
        ASSERT_EQ(m_oGUI.vAlerts.size(), 1u);
        EXPECT_EQ(m_oGUI.vAlerts[0].rfind("<HEADER>Alert</HEADER><CONTENT>", 0), 0u) << m_oGUI.vAlerts[0];
        oPresenter.StartToOperate(false, -1);
        EXPECT_EQ(m_oGUI.vAlerts.size(), 1u) << "stopping alerts nothing";
        oPresenter.Stop();
    }
}

TEST_F(PresenterRefusalTest, AReachableXServerStartsWithoutAlert) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(64, 64));
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    PresenterProcessor oPresenter;
    ASSERT_TRUE(oPresenter.Start());
    oPresenter.StartToOperate(true, 4);
    EXPECT_TRUE(m_oGUI.vAlerts.empty());
    oPresenter.Stop();
}

}  // namespace
