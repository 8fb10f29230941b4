/*
 * Drives GUIAnnotation, the annotation controller, through DoCommand and Reset against a fake
 * window thread, with no real window or network. The fixture puts its own functions in the static
 * hooks: the factory hands out FakeWindowThread objects, outbound packets go to a counter, and a
 * recording GUI notes thread-start commands. The fakes write what the controller asks of them to
 * one shared journal, which a test empties with Taken and compares with the expected entries.
 * Since hooks, journal and counter are static, the fixture resets them before each test body runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facade/gui/AnnotationWindowThread.h"
#include "facade/gui/GUIAnnotation.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "support/GUICommands.h"

namespace {

// A window thread that records what the controller asks of it: "start <tool>", the posted
// messages, "close". Ending it (as its window would) calls the controller's Reset from a
// thread of its own; after that, posts fail.
class FakeWindowThread : public AnnotationWindowThread, public std::enable_shared_from_this<FakeWindowThread> {
public:
    // The controller pointer is kept even when the start is refused. It is a raw pointer, so End
    // may run only while that controller is still alive.
    bool Start(int iTool, GUIAnnotation* oController) override {
        Record("start " + std::to_string(iTool));
        m_oController = oController;
        return !s_bRefuseStart;
    }
    bool PostWindowMessage(int iMessage) override {
        if (m_bEnded)
            return false;
        Record(std::to_string(iMessage));
        return true;
    }
    void Close() override { Record("close"); }
    bool WaitForEnd(int) override { return true; }
    // The window ends on its own thread: Reset comes from there.
    void End() {
        // The flag is set before Reset runs, so a post that arrives while the controller is still
        // being reset already fails, as it would for a window that is gone.
        m_bEnded = true;
        // The lambda holds a shared pointer to this object, so the fake survives even if Reset
        // drops the controller's reference. The join means End returns only after Reset has
        // returned; a caller that held a lock Reset needs would hang here.
        std::thread([self = shared_from_this()] { self->m_oController->Reset(self.get()); }).join();
    }

    static std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> g(Lock());
        std::vector<std::string> v;
        // Swapping empties the journal, so a call returns just what was recorded since the
        // previous one. All fakes share the journal, which keeps the order of entries across
        // windows.
        v.swap(Journal());
        return v;
    }
    static std::shared_ptr<AnnotationWindowThread> Make() {
        auto o = std::make_shared<FakeWindowThread>();
        // Keeping a reference here lets a test reach a window the controller has already let go
        // of, and end it late.
        s_vMade.push_back(o);
        return o;
    }
    static inline std::vector<std::shared_ptr<FakeWindowThread>> s_vMade;
    static inline bool s_bRefuseStart = false;

private:
    static void Record(const std::string& s) {
        std::lock_guard<std::mutex> g(Lock());
        Journal().push_back(s);
    }
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Journal() {
        static std::vector<std::string> v;
        return v;
    }
    GUIAnnotation* m_oController = nullptr;
    std::atomic<bool> m_bEnded{false};
};

std::atomic<int> g_iStopPackets{0};

bool CountStopPackets(std::unique_ptr<OutboundPacket> oPacket) {
    // The command sits in the header's bytes 12 and 13, big-endian.
    if (oPacket->m_iLength >= MeetingPacket::HEADER_SIZE) {
        // The bytes are read as unsigned because 173 does not fit a signed char and would be
        // sign-extended. Bytes 0 and 173 give (0 << 8) | 173 = 173. The length check before this
        // keeps the read inside the header.
        const auto* p = reinterpret_cast<const uint8_t*>(oPacket->m_sBuffer);
        if (((p[12] << 8) | p[13]) == 173)
            ++g_iStopPackets;
    }
    // True reports the packet as queued. The function owns the packet, which is freed on return.
    return true;
}

class RecordingGUI : public GUI {
public:
    bool Execute(int iCommand, void* pArgument) override {
        if (iCommand == GUICommand::WINDOW_THREAD_STARTING)
            m_vStarting.push_back(int(reinterpret_cast<intptr_t>(pArgument)));
        return true;
    }
    std::vector<int> m_vStarting;
};

class GUIAnnotationTest : public ::testing::Test {
protected:
    GUIAnnotationTest() {
        AnnotationWindowThread::m_pFactory = &FakeWindowThread::Make;
        MeetingPacket::m_pQueueOutboundPacket = &CountStopPackets;
        GUI::m_oGUI = &m_uGUI;
        g_iStopPackets = 0;
        // Result ignored on purpose: the call throws away entries left by an earlier test.
        FakeWindowThread::Taken();
        FakeWindowThread::s_vMade.clear();
        FakeWindowThread::s_bRefuseStart = false;
    }
    ~GUIAnnotationTest() override {
        AnnotationWindowThread::m_pFactory = nullptr;
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        // The hook points at a member of this fixture, so it must be cleared before that member is
        // destroyed.
        GUI::m_oGUI = nullptr;
    }
    RecordingGUI m_uGUI;
};

TEST_F(GUIAnnotationTest, InactiveControllerAnswersByTheTable) {
    // Removes the factory the fixture installed, so no window thread can be made in this test.
    AnnotationWindowThread::m_pFactory = nullptr;
    struct Row {
        int iCommand;
        bool bResult;
    } aRows[] = {{0, false}, {5, true}, {6, true}, {7, true}, {8, true}, {9, false}, {-1, false}};
    GUIAnnotation uAnnotation;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iCommand);
        EXPECT_EQ(uAnnotation.DoCommand(r.iCommand), r.bResult);
        EXPECT_FALSE(uAnnotation.IsActive());
    }
    // Without a window to open, a tool command leaves the controller inactive.
    EXPECT_TRUE(uAnnotation.DoCommand(1));
    EXPECT_FALSE(uAnnotation.IsActive());
    uAnnotation.Reset();
    EXPECT_FALSE(uAnnotation.IsActive());
    // Command 0 tells the viewers to stop even while nothing runs.
    EXPECT_EQ(g_iStopPackets.load(), 1);
}

TEST_F(GUIAnnotationTest, ToolCommandsStartThenDriveTheWindow) {
    // The rows share one controller, so each starts in the state the row before it left, and their
    // order matters. Message ids do not follow the command numbers: command 2 posts 2026 while
    // command 3 posts 2025.
    struct Row {
        int iCommand;
        bool bResult;
        std::vector<std::string> vWindow;
        bool bActiveAfter;
    } aRows[] = {
        {3, true, {"start 3"}, true},  // the first tool starts the window with that tool
        {1, true, {"2024"}, true},      {2, true, {"2026"}, true}, {3, true, {"2025"}, true},
        {4, true, {"2028"}, true},      {5, true, {"2027"}, true}, {9, false, {}, true},
        {0, true, {"close"}, false},
        {0, false, {}, false},          // stopping twice: nothing to stop
        {4, true, {"start 4"}, true},   // a new window after a stop
    };
    GUIAnnotation uAnnotation;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iCommand);
        EXPECT_EQ(uAnnotation.DoCommand(r.iCommand), r.bResult);
        EXPECT_EQ(FakeWindowThread::Taken(), r.vWindow);
        EXPECT_EQ(uAnnotation.IsActive(), r.bActiveAfter);
    }
    // Two windows are started, and each start reports 1 and then 0. The last row is a start with
    // no stop after it, yet the list still ends in 0, so the 0 belongs to the start and not to the
    // stop.
    EXPECT_EQ(m_uGUI.m_vStarting, (std::vector<int>{1, 0, 1, 0})) << "the front end hears of each window thread";
    // Both rows with command 0 count, including the one that returns false because nothing was
    // running.
    EXPECT_EQ(g_iStopPackets.load(), 2) << "each stop tells the viewers";
}

TEST_F(GUIAnnotationTest, AnEndedWindowResetsTheControllerButAnOldOneDoesNot) {
    GUIAnnotation uAnnotation;
    ASSERT_TRUE(uAnnotation.DoCommand(1));
    ASSERT_EQ(FakeWindowThread::s_vMade.size(), 1u);
    auto oFirst = FakeWindowThread::s_vMade[0];
    // The window closed by itself: the controller is reset; a new start opens a new window.
    oFirst->End();
    EXPECT_FALSE(uAnnotation.IsActive());
    EXPECT_TRUE(uAnnotation.DoCommand(2));
    ASSERT_EQ(FakeWindowThread::s_vMade.size(), 2u);
    auto oSecond = FakeWindowThread::s_vMade[1];
    // Drops "start 1" and "start 2", so that the later comparison sees just the entries of the
    // stop and the restart.
    FakeWindowThread::Taken();

    // Stopped, then started again: the stopped window's late end leaves the new one alone.
    EXPECT_TRUE(uAnnotation.DoCommand(0));
    EXPECT_TRUE(uAnnotation.DoCommand(4));
    // Reset receives the second window's pointer while the controller already holds the third, so
    // it must compare the two before it clears anything.
    oSecond->End();
    EXPECT_TRUE(uAnnotation.IsActive()) << "an old window's end reset the running one";
    EXPECT_TRUE(uAnnotation.DoCommand(1));
    EXPECT_EQ(FakeWindowThread::Taken(), (std::vector<std::string>{"close", "start 4", "2024"}))
        << "a second window was started";

    // A post to a window whose thread ended fails cleanly; the command still answers.
    FakeWindowThread::s_vMade[2]->End();
    EXPECT_FALSE(uAnnotation.IsActive());
    EXPECT_TRUE(uAnnotation.DoCommand(5));
    EXPECT_TRUE(FakeWindowThread::Taken().empty());
}

TEST_F(GUIAnnotationTest, AWindowThreadThatCannotStartLeavesTheControllerInactive) {
    FakeWindowThread::s_bRefuseStart = true;
    GUIAnnotation uAnnotation;
    // The command answers true although the thread refused to start, so callers have to ask
    // IsActive to learn the outcome.
    EXPECT_TRUE(uAnnotation.DoCommand(2));
    EXPECT_FALSE(uAnnotation.IsActive());
    FakeWindowThread::s_bRefuseStart = false;
    EXPECT_TRUE(uAnnotation.DoCommand(2));
    EXPECT_TRUE(uAnnotation.IsActive());
}

TEST_F(GUIAnnotationTest, ResetFromTheWindowThreadWhileACommandRunsDoesNotDeadlock) {
    GUIAnnotation uAnnotation;
    for (int i = 0; i < 200; ++i) {
        // 1 + i % 4 walks through tools 1 to 4, so round 5 uses tool 2. The window made here is
        // the last one in s_vMade.
        ASSERT_TRUE(uAnnotation.DoCommand(1 + i % 4));
        auto oThread = FakeWindowThread::s_vMade.back();
        // End races with the two commands below. Either order is legal, so their results are not
        // checked; a deadlock would show as a test that never finishes.
        std::thread t([&] { oThread->End(); });
        uAnnotation.DoCommand(5);
        uAnnotation.DoCommand(0);
        // The lambda refers to oThread by reference, so the thread must finish before this round's
        // variables go out of scope.
        t.join();
    }
    EXPECT_FALSE(uAnnotation.IsActive());
}

TEST_F(GUIAnnotationTest, PictureNamesGainTheEndingOnlyWhenMissing) {
    // The ending is compared without regard to case and only at the end of the name: ".JPG" is
    // kept, while "a.jpg.png" still gains ".jpg".
    struct Row {
        const char* sChosen;
        const char* sSaved;
    } aRows[] = {{"shot", "shot.jpg"}, {"shot.jpg", "shot.jpg"}, {"shot.JPG", "shot.JPG"}, {"shot.jpeg", "shot.jpeg.jpg"},
                 {"a.jpg.png", "a.jpg.png.jpg"}, {".jpg", ".jpg"}};
    for (const Row& r : aRows)
        EXPECT_EQ(GUIAnnotation::PictureFileName(r.sChosen), r.sSaved) << r.sChosen;
}

}  // namespace
