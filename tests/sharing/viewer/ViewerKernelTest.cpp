/*
 * Checks the kernel that turns decoded frames and screen items into the pixels a viewer window
 * paints. A set-up makes two buffers: a frame is written to the back one, which becomes the front
 * once the window has painted the current front. TestViewerSink stands in for the window and
 * records what is posted to it, so the tests look at the front buffer's pixels or at those
 * records. The clock, the meeting type and the decoded-frame counter are client-wide and outlive a
 * single kernel.
 */
#include "sharing/viewer/ViewerKernel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/codecs/SceenVideoEncoder.h"
#include "sharing/ViewerTestSupport.h"
#include "support/ClientBase.h"
#include "support/DeferredDeletion.h"

namespace {

using namespace viewertest;

// A frame of one colour (its pixels are the kernel's once handed over).
uint8_t* Frame(int w, int h, uint32_t uColour) {
    auto* p = new uint8_t[size_t(w) * h * 4];
    for (size_t i = 0; i < size_t(w) * h; ++i)
        std::memcpy(p + i * 4, &uColour, 4);
    return p;
}
// Goes from row to row by the buffer's own line length, so it can also read pixels to the right of
// the viewport.
uint32_t Pixel(const ScreenBuffer& u, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4, 4);
    return v;
}

class ViewerKernelTest : public testing::Test {
protected:
    // The sink must be in place before a kernel makes its window. The fixed clock lets a test put
    // an event an exact number of seconds back.
    void SetUp() override {
        TestViewerSink::Install();
        g_lCurrentTime = 5000;
    }
    void TearDown() override { TestViewerSink::Uninstall(); }
    // Where the kernel's clipboard monitor would report; nothing here copies.
    ClipboardMonitor::ReportSink m_fClipboardReport = [](std::unique_ptr<ClipboardRecord>) {};
};

TEST_F(ViewerKernelTest, TwoFramesBeforeAPaintMakeOneSwap) {
    ViewerKernel o(m_fClipboardReport);
    ASSERT_TRUE(o.PresenterSetupViewer(32, 16, 32, 16));
    ViewerScreenBuffers& b = o.Buffers();
    EXPECT_EQ(b.Front(), 1) << "the second buffer is front after the first set-up";
    // With automatic painting off, the front stays unpainted until the test calls
    // SetFrontPainted().
    TestViewerSink::s_bAutoPaint = false;

    // New buffers count as painted: the first frame becomes front at once.
    o.DecodedImageCallback(Frame(32, 16, 0xFF0000AA), 32, 16);
    EXPECT_EQ(b.Front(), 0);
    EXPECT_EQ(Pixel(b.Buffer(0), 5, 5), 0xFF0000AAu);
    // Not painted since: two more frames overwrite the back buffer and the front stays.
    o.DecodedImageCallback(Frame(32, 16, 0xFF00BB00), 32, 16);
    o.DecodedImageCallback(Frame(32, 16, 0xFFCC0000), 32, 16);
    EXPECT_EQ(b.Front(), 0);
    EXPECT_EQ(Pixel(b.Buffer(1), 5, 5), 0xFFCC0000u) << "the newer frame waits in the back";
    EXPECT_TRUE(b.IsReady(1));
    // The window paints; the next frame swaps, once.
    b.SetFrontPainted();
    // Buffer 1 takes this frame in place of the waiting one and becomes the front, unpainted
    // again. The frame after it therefore goes to buffer 0 and has to wait.
    o.DecodedImageCallback(Frame(32, 16, 0xFF123456), 32, 16);
    EXPECT_EQ(b.Front(), 1);
    EXPECT_FALSE(b.IsPainted(1));
    o.DecodedImageCallback(Frame(32, 16, 0xFF654321), 32, 16);
    EXPECT_EQ(b.Front(), 1);
    // A later set-up keeps the front index.
    ASSERT_TRUE(o.PresenterSetupViewer(32, 16, 32, 16));
    EXPECT_EQ(b.Front(), 1);
}

TEST_F(ViewerKernelTest, AViewportInsideALargerFrameIsCutFromItsOffsets) {
    ViewerKernel o(m_fClipboardReport);
    ASSERT_TRUE(o.PresenterSetupViewer(1920, 1080, 1280, 720));
    // The offsets come with the frame's screen-video item; without data nothing is decoded.
    ScreenUpdateList v;
    auto u = std::make_unique<ScreenUpdateItem>();
    u->m_iType = ScreenUpdateItem::SCREEN_VIDEO2;
    u->m_hX = 100;
    u->m_hY = 50;
    v.push_back(std::move(u));
    // The item has no data, so this call sets the offsets to 100 and 50, and the pixels come from
    // the direct callback below.
    ASSERT_TRUE(o.ScreenUpdate(v, true));
    EXPECT_TRUE(v.empty());
    // A frame whose every pixel says where it is.
    auto* p = new uint8_t[size_t(1920) * 1080 * 4];
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            // The column is in the low 16 bits and the row in the high 16, so a copied pixel tells
            // where in the frame it came from.
            const uint32_t c = uint32_t(x) | uint32_t(y) << 16;
            std::memcpy(p + (size_t(y) * 1920 + x) * 4, &c, 4);
        }
    o.DecodedImageCallback(p, 1920, 1080);
    const ScreenBuffer* f = o.GetFrontBuffer();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Pixel(*f, 0, 0), 100u | 50u << 16);
    // The viewport's last pixel is column 1279 + 100 = 1379 and row 719 + 50 = 769 of the frame.
    EXPECT_EQ(Pixel(*f, 1279, 719), 1379u | 769u << 16);
    EXPECT_EQ(Pixel(*f, 1280, 0), 0u) << "outside the viewport the buffer is cleared";
    EXPECT_EQ(Pixel(*f, 0, 720), 0u);

    // A viewport reaching the frame's bottom edge still copies its last row.
    ScreenUpdateList v2;
    auto u2 = std::make_unique<ScreenUpdateItem>();
    u2->m_iType = ScreenUpdateItem::SCREEN_VIDEO2;
    u2->m_hX = 0;
    // 360 + 720 = 1080, so the viewport's row 719 is the frame's last row, 1079, the one filled
    // with 0x7F below.
    u2->m_hY = 360;
    v2.push_back(std::move(u2));
    ASSERT_TRUE(o.ScreenUpdate(v2, false));
    // Without a painted front the next frame would wait in the back buffer, and the check would
    // read the earlier frame.
    o.Buffers().SetFrontPainted();
    auto* p2 = new uint8_t[size_t(1920) * 1080 * 4]();
    std::memset(p2 + size_t(1079) * 1920 * 4, 0x7F, 1920 * 4);
    o.DecodedImageCallback(p2, 1920, 1080);
    EXPECT_EQ(Pixel(*o.GetFrontBuffer(), 10, 719), 0x7F7F7F7Fu);
}

TEST_F(ViewerKernelTest, ScreenVideoIsDecodedIntoTheBufferAndAFailedDecodeDropsTheFrame) {
    constexpr int W = 320, H = 192;
    struct Sink : MyScreenVideoCallback {
        void EncodedImageCallback(const uint8_t* s, int n, bool) override { vFrames.emplace_back(s, s + n); }
        std::vector<Bytes> vFrames;
    } oEncoded;
    SceenVideoEncoder oEncoder(&oEncoded, 0);
    ASSERT_TRUE(oEncoder.InitEncode(W, H, 25, 4000, 65535));
    std::vector<uint8_t> vPicture(size_t(W) * H * 4, 0);
    for (size_t i = 0; i < vPicture.size(); i += 4)
        vPicture[i + 2] = 0xC0;  // red
    ASSERT_TRUE(oEncoder.Encode(vPicture.data(), W, H, true));
    ASSERT_EQ(oEncoded.vFrames.size(), 1u);

    ViewerKernel o(m_fClipboardReport);
    ASSERT_TRUE(o.PresenterSetupViewer(W, H, W, H));
    // The counter is client-wide, so the test compares it with its value from before and not with
    // 1.
    const int64_t iDecoded = ClientBase::m_iDecodedScreenVideoFrames.load();
    // The frame in three items, joined before decoding.
    const Bytes& vFrame = oEncoded.vFrames[0];
    ScreenUpdateList v;
    // Cuts at the thirds, with the remainder in the last piece: 100 bytes would give 33, 33 and
    // 34.
    const size_t aCuts[] = {0, vFrame.size() / 3, 2 * vFrame.size() / 3, vFrame.size()};
    for (int i = 0; i < 3; ++i) {
        auto u = std::make_unique<ScreenUpdateItem>();
        u->m_iType = ScreenUpdateItem::SCREEN_VIDEO2;
        u->m_lLength = int32_t(aCuts[i + 1] - aCuts[i]);
        u->m_sData = new uint8_t[size_t(u->m_lLength)];
        std::memcpy(u->m_sData, vFrame.data() + aCuts[i], size_t(u->m_lLength));
        v.push_back(std::move(u));
    }
    ASSERT_TRUE(o.ScreenUpdate(v, true));
    EXPECT_EQ(ClientBase::m_iDecodedScreenVideoFrames.load(), iDecoded + 1);
    // The video is lossy, so the centre pixel is compared with a margin of 12. Red was byte 2 of
    // each source pixel, which a little-endian machine reads back in bits 16 to 23.
    const uint32_t c = Pixel(*o.GetFrontBuffer(), W / 2, H / 2);
    EXPECT_NEAR(int(c >> 16 & 0xFF), 0xC0, 12);
    EXPECT_NEAR(int(c & 0xFF), 0, 12);
    auto vRecords = TestViewerSink::Records();
    ASSERT_FALSE(vRecords.empty());
    EXPECT_EQ(vRecords.back().iItems, 3u) << "the window repaints for the video items";

    // Noise instead of a frame: nothing reaches the window, and the next frame decodes.
    const size_t iPosts = TestViewerSink::Records().size();
    ScreenUpdateList vBad;
    auto u = std::make_unique<ScreenUpdateItem>();
    u->m_iType = ScreenUpdateItem::SCREEN_VIDEO2;
    u->m_lLength = 64;
    u->m_sData = new uint8_t[64];
    std::memset(u->m_sData, 0x5A, 64);
    vBad.push_back(std::move(u));
    EXPECT_FALSE(o.ScreenUpdate(vBad, false));
    EXPECT_TRUE(vBad.empty());
    EXPECT_EQ(TestViewerSink::Records().size(), iPosts);
}

TEST_F(ViewerKernelTest, SetUpsTheViewerCannotHoldFailWithoutAWindowLeftBehind) {
    struct Row {
        const char* sWhat;
        int sw, sh, vw, vh;
        bool bOk;
    };
    // The two viewport rows are over by a single pixel. In the last row the viewport fits, but
    // 8192 x 8192 makes 67,108,864 pixels.
    const Row aRows[] = {
        {"an ordinary screen", 1920, 1080, 1280, 720, true},
        {"20,000 wide", 20000, 100, 100, 100, false},
        {"no height", 640, 0, 640, 0, false},
        {"a viewport wider than the screen", 640, 480, 641, 480, false},
        {"a viewport taller than the screen", 640, 480, 640, 481, false},
        {"above the pixel cap", 8192, 8192, 100, 100, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ViewerKernel o(m_fClipboardReport);
        EXPECT_EQ(o.PresenterSetupViewer(r.sw, r.sh, r.vw, r.vh), r.bOk);
        // Window and front buffer exist together or not at all, so a refused set-up must leave
        // neither.
        EXPECT_EQ(o.HasWindow(), r.bOk);
        EXPECT_EQ(o.GetFrontBuffer() != nullptr, r.bOk);
    }
    // A window that cannot be made fails the set-up too.
    TestViewerSink::s_bFailCreate = true;
    // 64 x 48 is a size that passes, so the failure comes from the window alone.
    ViewerKernel o(m_fClipboardReport);
    EXPECT_FALSE(o.PresenterSetupViewer(64, 48, 64, 48));
    EXPECT_FALSE(o.HasWindow());
}

TEST_F(ViewerKernelTest, RecentLocalMouseHidesPushedPositionsOnlyForAControllingViewOnlyViewer) {
    struct Row {
        const char* sWhat;
        bool bControl;
        int iMeetingType;
        int64_t iSecondsAgo;
        bool bShown;
    };
    // A position is held back when three things hold: control, meeting type 3 and a local mouse
    // move less than two seconds old. Each later row takes one of them away.
    const Row aRows[] = {
        {"control, type 3, a second ago", true, 3, 1, false},
        {"control, type 3, two seconds ago", true, 3, 2, true},
        {"no control", false, 3, 1, true},
        {"type 0", true, 0, 1, true},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ClientBase::m_iMeetingType = r.iMeetingType;
        ViewerKernel o(m_fClipboardReport);
        ASSERT_TRUE(o.PresenterSetupViewer(64, 48, 64, 48));
        o.SetViewerControlAbility(r.bControl);
        // With the clock at 5000, the first row puts the last local move at 4999.
        o.SetLastLocalMouse(g_lCurrentTime.load() - r.iSecondsAgo);
        const size_t iBefore = TestViewerSink::Records().size();
        CursorState u;
        o.UpdateCursor(u, true);
        EXPECT_EQ(TestViewerSink::Records().size() - iBefore, r.bShown ? 1u : 0u);
    }
    ClientBase::m_iMeetingType = 0;
}

}  // namespace
