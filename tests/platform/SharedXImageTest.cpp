// The shared-memory image on a private X server: made at the asked size, a part's header over
// the same pixels, and given back once whether its server is still there or has gone away.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "common/XvfbServer.h"
#include "platform/SharedXImage.h"
#include "platform/XConnection.h"
#include "platform/XHandleDeleters.h"

namespace {

// Size of the private screen and of the usual test image.
constexpr int W = 64, H = 48;

// Starts a private Xvfb server and connects m_oX to it. A skip or a failed assertion in SetUp
// keeps the test body from running, so the bodies can rely on an open connection with
// shared-memory support.
class SharedXImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        m_pServer = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_pServer->Start(W, H));
        std::string sError;
        ASSERT_TRUE(m_oX.Open(m_pServer->Display().c_str(), sError)) << sError;
        if (!SharedXImage::Supported(m_oX))
            GTEST_SKIP() << "no MIT-SHM on this server or in this build";
    }

    // Visual and depth come from the same default screen, since an image's depth has to fit its
    // visual.
    Visual* RootVisual() { return DefaultVisual(m_oX.Get(), DefaultScreen(m_oX.Get())); }
    int RootDepth() { return DefaultDepth(m_oX.Get(), DefaultScreen(m_oX.Get())); }

    // Declared before m_oX because members are destroyed in reverse order: the connection goes
    // first, while its server still exists.
    std::unique_ptr<XvfbServer> m_pServer;
    XConnection m_oX;
};

TEST_F(SharedXImageTest, AnImageOfTheAskedSizeWhosePartSharesItsPixels) {
    SharedXImage oImage;
    ASSERT_TRUE(oImage.Create(m_oX, RootVisual(), RootDepth(), W, H));
    ASSERT_NE(oImage.Get(), nullptr);
    EXPECT_EQ(oImage.Get()->width, W);
    EXPECT_EQ(oImage.Get()->height, H);
    EXPECT_FALSE(oImage.ServerRefused());
    // 64 / 2 by 48 / 3 gives a part of 32 by 16. The equal data pointers below prove that it is a
    // view and not a copy.
    const XImagePtr pPart = oImage.Part(W / 2, H / 3);
    ASSERT_NE(pPart, nullptr);
    EXPECT_EQ(pPart->width, W / 2);
    EXPECT_EQ(pPart->height, H / 3);
    EXPECT_EQ(pPart->data, oImage.Get()->data);
    EXPECT_EQ(pPart->red_mask, oImage.Get()->red_mask);
}

TEST_F(SharedXImageTest, ReleasedTwiceAndMadeAgainOfAnotherSize) {
    SharedXImage oImage;
    ASSERT_TRUE(oImage.Create(m_oX, RootVisual(), RootDepth(), W, H));
    oImage.Release();
    EXPECT_EQ(oImage.Get(), nullptr);
    EXPECT_EQ(oImage.Part(4, 4), nullptr);
    // A second release must do nothing, and the object must stay usable. The new width of 8 cannot
    // be mistaken for the old 64.
    oImage.Release();
    ASSERT_TRUE(oImage.Create(m_oX, RootVisual(), RootDepth(), 8, 6));
    EXPECT_EQ(oImage.Get()->width, 8);
    // X requests are answered asynchronously, so a round trip is needed to see that the connection
    // survived the release and the new image.
    EXPECT_TRUE(m_oX.Sync());
}

TEST_F(SharedXImageTest, RefusedSizesLeaveNothingBehind) {
    const struct {
        const char* sName;
        int iWidth, iHeight;
    } aCases[] = {{"no width", 0, H}, {"no height", W, 0}, {"negative", -1, -1}};
    for (const auto& c : aCases) {
        SharedXImage oImage;
        EXPECT_FALSE(oImage.Create(m_oX, RootVisual(), RootDepth(), c.iWidth, c.iHeight)) << c.sName;
        EXPECT_EQ(oImage.Get(), nullptr) << c.sName;
        // Tells a size turned down on this side from a refusal by the server, which ServerRefused
        // reports.
        EXPECT_FALSE(oImage.ServerRefused()) << c.sName;
    }
}

TEST_F(SharedXImageTest, GivenBackAfterItsServerWentAwayWithoutAskingIt) {
    SharedXImage oImage;
    ASSERT_TRUE(oImage.Create(m_oX, RootVisual(), RootDepth(), W, H));
    // The server ends while the image is still attached. Sync then uses the connection, which
    // brings the loss to light before IsLost is asked.
    m_pServer.reset();
    EXPECT_FALSE(m_oX.Sync());
    ASSERT_TRUE(m_oX.IsLost());
    oImage.Release();
    EXPECT_EQ(oImage.Get(), nullptr);
}

}  // namespace
