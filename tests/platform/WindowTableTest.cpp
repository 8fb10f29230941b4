// The desktop's windows as the presenter lists them, on a private Xvfb server: topmost
// first, following raises and lowers; an unmapped or hidden window is minimised; pid, class,
// transient owner, type and this product's own class marker are read back; a window manager's
// stacking list is followed, with frame extents; windows destroyed before or while the list
// is read are left out without ending the process; once watched, every change that alters an
// entry is reported for that entry (or as a change of everything), and no other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/WindowTable.h"

namespace {

// Each case gets a private 800 x 600 server and a table connected to it. Cases open their own
// XTestDesktop, so changes reach the table from another client, through the server, as they would
// on a real desktop. m_oTable is declared after the server and is therefore destroyed before it.
class WindowTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_uServer.Start(800, 600));
        std::string sError;
        ASSERT_TRUE(m_oTable.Open(m_uServer.Display().c_str(), sError)) << sError;
    }
    // Lists the windows afresh and keeps just their ids in the order List gives, so a stacking can
    // be compared in one line. A failed listing is recorded as a failure, and whatever ids came
    // back are still returned.
    std::vector<uint64_t> Order() {
        std::vector<WindowTable::Entry> v;
        std::string sError;
        EXPECT_TRUE(m_oTable.List(v, sError)) << sError;
        std::vector<uint64_t> vIds;
        for (const auto& e : v)
            vIds.push_back(e.m_uWindow);
        return vIds;
    }
    const WindowTable::Entry* Find(const std::vector<WindowTable::Entry>& v, Window u) {
        for (const auto& e : v)
            if (e.m_uWindow == u)
                return &e;
        return nullptr;
    }
    XvfbServer m_uServer;
    WindowTable m_oTable;
};

TEST_F(WindowTableTest, StackingFollowsRaiseAndLowerTopmostFirst) {
    XTestDesktop d(m_uServer.Display());
    const Window a = d.AddWindow(10, 10, 50, 50, 0xFF0000);
    const Window b = d.AddWindow(20, 20, 50, 50, 0x00FF00);
    const Window c = d.AddWindow(30, 30, 50, 50, 0x0000FF);
    // New windows go on top, so the last one created comes first. Raising a then gives a, c, b,
    // and lowering c moves it from the middle to the end: a, b, c.
    EXPECT_EQ(Order(), (std::vector<uint64_t>{c, b, a}));
    d.Raise(a);
    EXPECT_EQ(Order(), (std::vector<uint64_t>{a, c, b}));
    d.Lower(c);
    EXPECT_EQ(Order(), (std::vector<uint64_t>{a, b, c}));
}

TEST_F(WindowTableTest, PropertiesAndMinimisedStatesAreReadBack) {
    XTestDesktop d(m_uServer.Display());
    const Window uMain = d.AddWindow(100, 50, 200, 100, 0x202020);
    d.SetCardinals(uMain, "_NET_WM_PID", {long(::getpid())});
    d.SetClassHint(uMain, "quillora", "Quillora");
    d.SetAtoms(uMain, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    ASSERT_TRUE(m_oTable.SetOwnClass(uMain, "MyVideoWindowClass"));
    const Window uDialog = d.AddWindow(120, 70, 80, 40, 0x404040);
    XSetTransientForHint(d.Get(), uDialog, uMain);
    const Window uUnmapped = d.AddWindow(0, 0, 30, 30, 0x606060);
    d.Unmap(uUnmapped);
    const Window uHidden = d.AddWindow(300, 300, 30, 30, 0x808080);
    // The hidden atom stands second, after an unrelated state, so finding it takes a look at the
    // whole list and not just its first value.
    d.SetAtoms(uHidden, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN"});

    std::vector<WindowTable::Entry> v;
    std::string sError;
    ASSERT_TRUE(m_oTable.List(v, sError)) << sError;
    ASSERT_EQ(v.size(), 4u);
    const WindowTable::Entry* pMain = Find(v, uMain);
    ASSERT_NE(pMain, nullptr);
    EXPECT_EQ(pMain->m_rcWindow, (RECT{100, 50, 300, 150}));
    EXPECT_EQ(pMain->m_rcClient, (RECT{100, 50, 300, 150}));
    EXPECT_TRUE(pMain->m_bVisible);
    EXPECT_FALSE(pMain->m_bMinimized);
    EXPECT_EQ(pMain->m_iPid, int(::getpid()));
    EXPECT_EQ(pMain->m_sClass, "Quillora");
    EXPECT_EQ(pMain->m_sInstance, "quillora");
    EXPECT_EQ(pMain->m_sType, "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_EQ(pMain->m_sOwnClass, "MyVideoWindowClass");

    const WindowTable::Entry* pDialog = Find(v, uDialog);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_EQ(pDialog->m_uTransientFor, uMain);
    EXPECT_EQ(pDialog->m_iPid, 0) << "a window that does not say";
    EXPECT_TRUE(pDialog->m_sOwnClass.empty());

    const WindowTable::Entry* pUnmapped = Find(v, uUnmapped);
    ASSERT_NE(pUnmapped, nullptr);
    EXPECT_FALSE(pUnmapped->m_bVisible);
    EXPECT_TRUE(pUnmapped->m_bMinimized);
    const WindowTable::Entry* pHidden = Find(v, uHidden);
    ASSERT_NE(pHidden, nullptr);
    EXPECT_TRUE(pHidden->m_bVisible);
    EXPECT_TRUE(pHidden->m_bMinimized) << "hidden by the window manager's state";
}

TEST_F(WindowTableTest, AWindowManagersStackingListIsFollowedAndVanishedWindowsAreLeftOut) {
    XTestDesktop d(m_uServer.Display());
    const Window a = d.AddWindow(10, 10, 50, 50, 0xFF0000);
    const Window b = d.AddWindow(100, 100, 60, 40, 0x00FF00);
    const Window uGone = d.AddWindow(200, 200, 10, 10, 0x0000FF);
    d.Destroy(uGone);
    // The extents are left, right, top, bottom. Around the client 100, 100, 160, 140 they give
    // left 100 - 2 = 98, top 100 - 20 = 80, right 160 + 3 = 163 and bottom 140 + 4 = 144.
    d.SetCardinals(b, "_NET_FRAME_EXTENTS", {2, 3, 20, 4});
    // The manager's order (bottom first) differs from the server's, and names a window that
    // no longer exists.
    d.SetWindows(d.Root(), "_NET_CLIENT_LIST_STACKING", {b, uGone, a});
    std::vector<WindowTable::Entry> v;
    std::string sError;
    ASSERT_TRUE(m_oTable.List(v, sError)) << sError;
    ASSERT_EQ(v.size(), 2u);
    // The server itself has b above a, b being the newer. The manager's list has a last, which
    // means topmost, so a in first place here shows that the list and not the server decided.
    EXPECT_EQ(v[0].m_uWindow, a);
    EXPECT_EQ(v[1].m_uWindow, b);
    EXPECT_EQ(v[1].m_rcClient, (RECT{100, 100, 160, 140}));
    EXPECT_EQ(v[1].m_rcWindow, (RECT{98, 80, 163, 144})) << "the frame extents around the client";
}

TEST_F(WindowTableTest, EachChangeIsReportedForTheEntryItAlters) {
    XTestDesktop d(m_uServer.Display());
    const Window a = d.AddWindow(10, 10, 50, 50, 0xFF0000);
    const Window b = d.AddWindow(100, 100, 60, 40, 0x00FF00);
    // A frame without a window manager's marks around a client that carries them.
    const Window uFrame = d.AddWindow(200, 200, 100, 100, 0x0000FF);
    // The client is a child of the frame, not of the root, as a window manager arranges it when it
    // decorates a window. WM_STATE is the property such managers set on clients, and the rows
    // below expect uClient, not uFrame, to be the one reported.
    const Window uClient = XCreateSimpleWindow(d.Get(), uFrame, 5, 20, 80, 60, 0, 0, 0x00FFFF);
    XMapWindow(d.Get(), uClient);
    d.SetCardinals(uClient, "WM_STATE", {1, 0});

    WindowTable::Changes u;
    // The first call starts the watch. It answers that everything may have changed; taking that
    // here keeps it out of the rows' answers.
    ASSERT_TRUE(m_oTable.TakeChanges(u));
    EXPECT_TRUE(u.m_bAll) << "the watch has just begun";
    struct Row {
        const char* sWhat;
        std::function<void()> fChange;
        bool bAll;
        std::vector<uint64_t> vWindows;
    };
    // The rows run in order on the same windows and build on each other: b is unmapped and then
    // mapped again, a is destroyed near the end, and once the manager's list holds b alone the
    // frame no longer counts, so moving it reports nothing.
    const Row aRows[] = {
        {"nothing", [] {}, false, {}},
        {"a window moved", [&] { XMoveWindow(d.Get(), a, 30, 30), XSync(d.Get(), False); }, false, {a}},
        {"a window resized", [&] { XResizeWindow(d.Get(), b, 70, 50), XSync(d.Get(), False); }, false, {b}},
        {"a window raised", [&] { d.Raise(a); }, false, {a}},
        {"a window unmapped", [&] { d.Unmap(b); }, false, {b}},
        {"a window mapped", [&] { XMapWindow(d.Get(), b), XSync(d.Get(), False); }, false, {b}},
        {"a window marked as this product's", [&] { ASSERT_TRUE(m_oTable.SetOwnClass(a, "MyVideoWindowClass")); },
         false, {a}},
        {"a window's type set", [&] { d.SetAtoms(b, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"}); }, false,
         {b}},
        {"a window's title changed", [&] { d.SetString(a, "WM_NAME", "title"); }, false, {}},
        {"a client moved inside its frame", [&] { XMoveWindow(d.Get(), uClient, 10, 25), XSync(d.Get(), False); },
         false, {uClient}},
        {"a client hidden by its state", [&] { d.SetAtoms(uClient, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"}); },
         false, {uClient}},
        {"a frame moved", [&] { XMoveWindow(d.Get(), uFrame, 250, 210), XSync(d.Get(), False); }, false, {uClient}},
        {"a window's process set", [&] { d.SetCardinals(b, "_NET_WM_PID", {1234}); }, true, {}},
        {"a window created", [&] { d.AddWindow(0, 0, 5, 5, 0, false); }, true, {}},
        {"a window destroyed", [&] { d.Destroy(a); }, false, {a}},
        {"a window manager's list published", [&] { d.SetWindows(d.Root(), "_NET_CLIENT_LIST_STACKING", {b}); },
         true, {}},
        {"a listed window moved", [&] { XMoveWindow(d.Get(), b, 0, 0), XSync(d.Get(), False); }, false, {b}},
        {"an unlisted window moved", [&] { XMoveWindow(d.Get(), uFrame, 0, 0), XSync(d.Get(), False); }, false, {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        std::vector<WindowTable::Entry> v;
        std::string sError;
        // Every row lists first, so the table has read the windows as they stand before the
        // change. The row "nothing" shows that listing causes no report by itself, and a row
        // expecting a single id also shows that earlier changes were handed out once and not
        // again.
        ASSERT_TRUE(m_oTable.List(v, sError)) << sError;
        r.fChange();
        ASSERT_TRUE(m_oTable.TakeChanges(u));
        EXPECT_EQ(u.m_bAll, r.bAll);
        if (!r.bAll) {
            EXPECT_EQ(u.m_vWindows, r.vWindows);
        }
    }
}

TEST_F(WindowTableTest, WindowsDestroyedWhileTheListIsReadAreLeftOut) {
    XTestDesktop d(m_uServer.Display());
    const Window uStays = d.AddWindow(5, 5, 20, 20, 0x123456);
    std::atomic<bool> bStop{false};
    // Another client creates and destroys windows as fast as it can.
    std::thread t([&] {
        // The thread opens a connection of its own, which makes it a separate client to the server
        // and leaves no Xlib connection shared between threads.
        Display* p = XOpenDisplay(m_uServer.Display().c_str());
        if (!p)
            return;
        while (!bStop) {
            std::vector<Window> v;
            for (int i = 0; i < 20; ++i) {
                v.push_back(XCreateSimpleWindow(p, DefaultRootWindow(p), i, i, 10, 10, 0, 0, 0));
                XMapWindow(p, v.back());
            }
            // Flushing sends the twenty windows off before their destruction is queued, so they
            // exist on the server for a moment and can turn up in a listing. The XSync below then
            // waits for the round to finish, so requests do not pile up.
            XFlush(p);
            for (Window u : v)
                XDestroyWindow(p, u);
            XSync(p, False);
        }
        XCloseDisplay(p);
    });
    int iWithStayer = 0;
    for (int i = 0; i < 200; ++i) {
        // Half the lists are read watched: a window gone before its watch began is left
        // out like one gone before its read, and costs no other window its entry. The
        // changes are asked for before each of them, as an owner does, while every window
        // the other client makes is a change.
        WindowTable::Changes u;
        if (i >= 100) {
            ASSERT_TRUE(m_oTable.TakeChanges(u));
        }
        std::vector<WindowTable::Entry> v;
        std::string sError;
        ASSERT_TRUE(m_oTable.List(v, sError)) << sError;
        iWithStayer += Find(v, uStays) != nullptr;
        // The windows made here are 10 or 20 pixels wide, so an empty width points to an entry
        // whose geometry was not read.
        for (const auto& e : v)
            ASSERT_LT(e.m_rcClient.left, e.m_rcClient.right) << "an entry read from a vanished window";
    }
    bStop = true;
    t.join();
    // uStays is left alone throughout, so it has to be in each of the 200 lists, watched or not,
    // whatever vanishes around it.
    EXPECT_EQ(iWithStayer, 200);
}

TEST(WindowTableNoDisplayTest, ListingWithoutAConnectionFails) {
    WindowTable oTable;
    std::vector<WindowTable::Entry> v;
    std::string sError;
    EXPECT_FALSE(oTable.List(v, sError));
    EXPECT_FALSE(sError.empty());
    EXPECT_FALSE(oTable.Open(":65000", sError));
}

}  // namespace
