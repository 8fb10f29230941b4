// No X error ends the process: a request the server refuses is counted on its connection
// only, and a connection whose server went away is marked lost, for every reader built on it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "common/XvfbServer.h"
#include "platform/CursorReader.h"
#include "platform/WindowTable.h"
#include "platform/XConnection.h"

namespace {

TEST(XConnectionTest, ARefusedRequestIsCountedOnItsOwnConnectionOnly) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(64, 64));
    XConnection oA, oB;
    std::string sError;
    ASSERT_TRUE(oA.Open(uServer.Display().c_str(), sError)) << sError;
    ASSERT_TRUE(oB.Open(uServer.Display().c_str(), sError)) << sError;
    // A window id no client made.
    XMapWindow(oA.Get(), Window(0x7ffffff));
    EXPECT_FALSE(oA.Sync());
    EXPECT_EQ(oA.Errors(), 1);
    EXPECT_FALSE(oA.IsLost());
    EXPECT_TRUE(oB.Sync());
    EXPECT_EQ(oB.Errors(), 0);
    oA.ResetErrors();
    EXPECT_TRUE(oA.Sync());
}

TEST(XConnectionTest, AServerThatGoesAwayLeavesEveryReaderLostNotTheProcessEnded) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    auto pServer = std::make_unique<XvfbServer>();
    ASSERT_TRUE(pServer->Start(64, 64));
    const std::string sDisplay = pServer->Display();
    XConnection oX;
    WindowTable oTable;
    CursorReader oCursor;
    std::string sError;
    ASSERT_TRUE(oX.Open(sDisplay.c_str(), sError)) << sError;
    ASSERT_TRUE(oTable.Open(sDisplay.c_str(), sError)) << sError;
    ASSERT_TRUE(oCursor.Open(sDisplay.c_str(), sError)) << sError;
    pServer.reset();

    EXPECT_FALSE(oX.Sync());
    EXPECT_TRUE(oX.IsLost());
    std::vector<WindowTable::Entry> v;
    EXPECT_FALSE(oTable.List(v, sError));
    EXPECT_FALSE(sError.empty());
    CursorReader::Cursor c;
    sError.clear();
    EXPECT_FALSE(oCursor.Read(c, sError));
    EXPECT_FALSE(sError.empty());
    // Asked again, they answer the same without touching the dead connection.
    EXPECT_FALSE(oTable.List(v, sError));
    EXPECT_FALSE(oCursor.Read(c, sError));
}

}  // namespace
