// The presenter's cursor on a private Xvfb server: a new cursor's image is reported once, the
// same cursor read again is a position only, a moved pointer is seen; a reader told to forget
// reports the image again.
#include <gtest/gtest.h>

#include <X11/cursorfont.h>

#include <string>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/CursorReader.h"

namespace {

TEST(CursorReaderTest, AChangeIsSeenOnceAndTheSameCursorTwiceIsAPositionOnly) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(320, 240));
    XTestDesktop d(uServer.Display());
    ASSERT_NE(d.Get(), nullptr);
    CursorReader oReader;
    std::string sError;
    ASSERT_TRUE(oReader.Open(uServer.Display().c_str(), sError)) << sError;

    CursorReader::Cursor c;
    ASSERT_TRUE(oReader.Read(c, sError)) << sError;
    EXPECT_TRUE(c.m_bShapeChanged) << "the first read reports the image";
    ASSERT_TRUE(oReader.Read(c, sError)) << sError;
    EXPECT_FALSE(c.m_bShapeChanged);
    EXPECT_TRUE(c.m_vPixels.empty());

    // A new cursor on the root, under the pointer.
    XDefineCursor(d.Get(), d.Root(), XCreateFontCursor(d.Get(), XC_crosshair));
    XWarpPointer(d.Get(), None, d.Root(), 0, 0, 0, 0, 100, 60);
    XSync(d.Get(), False);
    ASSERT_TRUE(oReader.Read(c, sError)) << sError;
    ASSERT_TRUE(c.m_bShapeChanged);
    EXPECT_EQ(c.m_iX, 100);
    EXPECT_EQ(c.m_iY, 60);
    ASSERT_GT(c.m_iWidth, 0);
    ASSERT_EQ(c.m_vPixels.size(), size_t(c.m_iWidth) * size_t(c.m_iHeight));
    EXPECT_LT(c.m_iHotX, c.m_iWidth);
    bool bOpaque = false;
    for (uint32_t u : c.m_vPixels)
        bOpaque |= (u >> 24) == 0xFF;
    EXPECT_TRUE(bOpaque) << "a crosshair has opaque pixels";
    const uint64_t uHandle = c.m_uHandle;

    // Same cursor, moved: position only.
    XWarpPointer(d.Get(), None, d.Root(), 0, 0, 0, 0, 30, 40);
    XSync(d.Get(), False);
    ASSERT_TRUE(oReader.Read(c, sError)) << sError;
    EXPECT_FALSE(c.m_bShapeChanged);
    EXPECT_EQ(c.m_uHandle, uHandle);
    EXPECT_EQ(c.m_iX, 30);
    EXPECT_EQ(c.m_iY, 40);

    oReader.ForgetShape();
    ASSERT_TRUE(oReader.Read(c, sError)) << sError;
    EXPECT_TRUE(c.m_bShapeChanged);
}

TEST(CursorReaderTest, AReaderWithoutADisplayFails) {
    CursorReader oReader;
    CursorReader::Cursor c;
    std::string sError;
    EXPECT_FALSE(oReader.Read(c, sError));
    EXPECT_FALSE(sError.empty());
}

}  // namespace
