// The recording player's camera and chat layout of the viewer window, without a window: camera
// frames go from the GUI layer's table through the posted message into the layout's camera
// windows, chat lines into the chat container; the pane is read back pixel by pixel.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/GUIHDVideo.h"
#include "media/CameraFrame.h"
#include "media/video/MyVideoEngine.h"
#include "platform/WindowMessage.h"
#include "sharing/viewer/window/ViewerPlayerLayout.h"
#include "support/ClientBase.h"

namespace {

// The viewer window's handle as the GUI layer posts to it; what it is posted is kept.
struct PostedWindow : WindowMessage::Target {
    struct Posted {
        uint32_t iMessage;
        uintptr_t wParam;
        intptr_t lParam;
    };
    PostedWindow() : hHandle(WindowMessage::Register(this)) {}
    ~PostedWindow() override { WindowMessage::Unregister(hHandle); }
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override {
        vPosted.push_back({iMessage, wParam, lParam});
    }
    const intptr_t hHandle;
    std::vector<Posted> vPosted;
};

// A frame whose every pixel tells its place: blue the column's low byte, green the row's low
// byte, red the row's high bits.
CameraFrame* CodedFrame(uint16_t hUser, int w, int h) {
    CameraFrame* p = CameraFrame::Create(hUser, uint16_t(w), uint16_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p->m_pPixels + (size_t(y) * w + x) * 4;
            q[0] = uint8_t(x), q[1] = uint8_t(y), q[2] = uint8_t(y >> 8 | 0x40), q[3] = 0xFF;
        }
    return p;
}

// The band of a frame box-scaled to w x h, as the camera window must show it.
std::vector<uint32_t> Expected(const CameraFrame& f, int iLeft, int iTop, int iRight, int iBottom, int w, int h) {
    std::vector<uint32_t> v(size_t(w) * h);
    EXPECT_TRUE(MyVideoEngine::ScaleImage(f.m_pPixels + (size_t(iTop) * f.m_hWidth + iLeft) * 4, f.m_hWidth * 4,
                                          iRight - iLeft, iBottom - iTop, reinterpret_cast<uint8_t*>(v.data()), w * 4,
                                          w, h));
    return v;
}

class ViewerPlayerLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bWasPlaying = g_bRecordPlay.load();
        g_bRecordPlay = true;
    }
    void TearDown() override {
        m_oPlayer.End();
        g_bRecordPlay = m_bWasPlaying;
    }

    // The desktop-sharing format: the shared screen left, the video container right with the
    // spotlight on top and one small camera below it, the chat container under the video.
    static ViewerPlayerLayout::Records DesktopSharing() {
        ViewerPlayerLayout::Records u;
        u.iFormat = CAMERA_DISPLAY_WITH_DESKTOP_SHARING;
        u.uClient = {640, 600};
        u.uDesktopContainer.Set(0, 0, 320, 600);
        u.uVideoContainer.Set(320, 0, 320, 320);
        u.uChatContainer.Set(320, 320, 320, 280);
        u.uSpotlightWindow.Set(0, 0, 320, 180);
        u.uSpotlightWindow.m_hCameraUserId = 7;
        LayoutWindow uSmall;
        uSmall.Set(0, 190, 160, 120);
        uSmall.m_hCameraUserId = 7;
        u.vSmallWindows.push_back(uSmall);
        return u;
    }

    // Queues the frame in the GUI layer as the video client does and hands what the window is
    // posted to the layout.
    void Deliver(CameraFrame* pFrame) {
        const size_t n = m_uWindow.vPosted.size();
        m_oLayer.QueuePendingCameraFrame(pFrame);
        ASSERT_EQ(m_uWindow.vPosted.size(), n + 1);
        const PostedWindow::Posted& p = m_uWindow.vPosted.back();
        ASSERT_EQ(p.iMessage, ViewerPlayerLayout::WM_VIEWER_CAMERA_FRAME);
        m_oPlayer.OnCameraFrame(int(p.wParam), p.lParam);
    }

    bool PaneShows(const std::vector<uint32_t>& vWant, int x0, int y0, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((m_oPlayer.PanePixel(x0 + x, y0 + y) & 0xFFFFFF) != (vWant[size_t(y) * w + x] & 0xFFFFFF))
                    return false;
        return true;
    }
    bool PaneBlack(int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (m_oPlayer.PanePixel(x, y) & 0xFFFFFF)
                    return false;
        return true;
    }

    bool m_bWasPlaying = false;
    GUIHDVideo m_oLayer;
    PostedWindow m_uWindow;
    ViewerPlayerLayout m_oPlayer;
};

// The window's handle is published for camera frames only in the player's mode, and withdrawn
// when the window goes unless another was published since.
TEST_F(ViewerPlayerLayoutTest, OnlyThePlayersWindowIsPublishedForCameraFrames) {
    g_bRecordPlay = false;
    m_oPlayer.Start(m_uWindow.hHandle, &m_oLayer);
    EXPECT_FALSE(m_oPlayer.IsPlayerMode());
    EXPECT_EQ(m_oLayer.m_hViewerWindow.load(), 0);
    g_bRecordPlay = true;
    m_oPlayer.Start(m_uWindow.hHandle, &m_oLayer);
    EXPECT_EQ(m_oLayer.m_hViewerWindow.load(), m_uWindow.hHandle);
    EXPECT_TRUE(m_oPlayer.WantsLayoutFor(2025));
    EXPECT_TRUE(m_oPlayer.WantsLayoutFor(ViewerPlayerLayout::WM_VIEWER_CAMERA_FRAME));
    m_oPlayer.End();
    EXPECT_EQ(m_oLayer.m_hViewerWindow.load(), 0);
    m_oPlayer.Start(m_uWindow.hHandle, &m_oLayer);
    m_oLayer.m_hViewerWindow = m_uWindow.hHandle + 1;
    m_oPlayer.End();
    EXPECT_EQ(m_oLayer.m_hViewerWindow.load(), m_uWindow.hHandle + 1);
}

// A camera frame reaches the camera windows that show its user, cut to each window's
// proportions around its centre: 640 x 480 in the 320 x 180 spotlight is the band of rows 60
// to 420 at half size; in the 160 x 120 small window the whole frame at a quarter. Another
// user's frame draws nothing; a frame that left the table meanwhile is not touched.
TEST_F(ViewerPlayerLayoutTest, ACameraFrameIsCutIntoTheCameraWindowsOfItsUser) {
    m_oPlayer.Start(m_uWindow.hHandle, &m_oLayer);
    // Without a layout the frame is handed back undrawn.
    Deliver(CodedFrame(7, 640, 480));
    m_oPlayer.SetLayout(DesktopSharing());
    EXPECT_FALSE(m_oPlayer.WantsLayoutFor(2025));
    EXPECT_EQ(m_oPlayer.DisplayArea({640, 600}), (ViewerWindowGeometry::Size{320, 600}));

    Deliver(CodedFrame(9, 640, 480));
    EXPECT_TRUE(PaneBlack(0, 0, 640, 600));

    CameraFrame* pFrame = CodedFrame(7, 640, 480);
    CameraFrame* pCopy = pFrame->Clone();
    Deliver(pFrame);
    EXPECT_TRUE(PaneShows(Expected(*pCopy, 0, 60, 640, 420, 320, 180), 320, 0, 320, 180));
    EXPECT_TRUE(PaneShows(Expected(*pCopy, 0, 0, 640, 480, 160, 120), 320, 190, 160, 120));
    EXPECT_TRUE(PaneBlack(320, 180, 320, 10));
    EXPECT_TRUE(PaneBlack(0, 0, 320, 600));
    delete pCopy;

    m_oLayer.QueuePendingCameraFrame(CodedFrame(7, 8, 8));
    const PostedWindow::Posted uGone = m_uWindow.vPosted.back();
    m_oLayer.ClearPendingCameraFrames();
    m_oPlayer.OnCameraFrame(int(uGone.wParam), uGone.lParam);
}

// In the full-screen formats the spotlight shows the whole frame fitted with its proportions
// kept, centred; it leaves the small cameras' container alone.
TEST_F(ViewerPlayerLayoutTest, TheFullScreenSpotlightFitsTheWholeFrame) {
    m_oPlayer.Start(m_uWindow.hHandle, &m_oLayer);
    ViewerPlayerLayout::Records u;
    u.iFormat = CAMERA_DISPLAY_SPEAKER_FULL_AT_LEFT;
    u.uClient = {480, 400};
    u.uSpotlightWindow.Set(0, 0, 320, 400);
    u.uSpotlightWindow.m_hCameraUserId = 7;
    u.uNonSpotlightContainer.Set(0, 300, 320, 100);
    LayoutWindow uSmall;
    uSmall.Set(0, 0, 100, 75);
    uSmall.m_hCameraUserId = 8;
    u.vSmallWindows.push_back(uSmall);
    m_oPlayer.SetLayout(u);
    CameraFrame* pFrame = CodedFrame(7, 640, 480);
    CameraFrame* pCopy = pFrame->Clone();
    Deliver(pFrame);
    // Half size: 320 x 240 from row 80; rows 300 on belong to the small cameras.
    const std::vector<uint32_t> vWant = Expected(*pCopy, 0, 0, 640, 480, 320, 240);
    EXPECT_TRUE(PaneBlack(0, 0, 320, 80));
    EXPECT_TRUE(PaneShows(std::vector<uint32_t>(vWant.begin(), vWant.begin() + 320 * 220), 0, 80, 320, 220));
    EXPECT_TRUE(PaneBlack(0, 300, 320, 100));
    delete pCopy;
    // The small camera gets the whole frame stretched into its window.
    CameraFrame* pSmall = CodedFrame(8, 200, 100);
    pCopy = pSmall->Clone();
    Deliver(pSmall);
    EXPECT_TRUE(PaneShows(Expected(*pCopy, 0, 0, 200, 100, 100, 75), 0, 300, 100, 75));
    delete pCopy;
}

// Chat lines arrive as posted heap texts (taken and freed at once), are appended as
// "name:\ncontent\n" and drawn into the chat container, newest at the bottom; the text keeps
// its newest 64 KB from a line's start; a text without both tags, and one too long to take,
// add nothing; a camera record the window has no use for is freed (ASan).
TEST_F(ViewerPlayerLayoutTest, ChatLinesAreKeptBoundedAndDrawnAtTheContainersBottom) {
    m_oPlayer.Start(m_uWindow.hHandle, &m_oLayer);
    m_oPlayer.SetLayout(DesktopSharing());
    auto Post = [&](const std::string& s) {
        char* p = new char[s.size() + 1];
        std::memcpy(p, s.c_str(), s.size() + 1);
        intptr_t lParam = reinterpret_cast<intptr_t>(p);
        m_oPlayer.TakePosted(ViewerPlayerLayout::WM_VIEWER_CHAT_TEXT, lParam);
        EXPECT_EQ(lParam, 0);
    };
    Post("<__NAME__>Ann</__NAME__><__CONTENT__>hello</__CONTENT__>");
    Post("<__NAME__>Bob</__NAME__> no content");
    Post(std::string(ViewerPlayerLayout::MAX_POSTED_CHAT_BYTES + 1, 'x'));
    m_oPlayer.ApplyChat();
    EXPECT_EQ(m_oPlayer.ChatText(), "Ann:\nhello\n");
    bool bInk = false;
    for (int y = 580; y < 600 && !bInk; ++y)
        for (int x = 320; x < 640 && !bInk; ++x)
            bInk = (m_oPlayer.PanePixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_TRUE(bInk) << "the newest line stands at the chat container's bottom";
    EXPECT_TRUE(PaneBlack(320, 320, 320, 200));

    const std::string sLine = "<__NAME__>Ann</__NAME__><__CONTENT__>" + std::string(1000, 'y') + "</__CONTENT__>";
    for (int i = 0; i < 100; ++i)
        Post(sLine);
    Post("<__NAME__>Cy</__NAME__><__CONTENT__>last</__CONTENT__>");
    m_oPlayer.ApplyChat();
    const std::string& s = m_oPlayer.ChatText();
    EXPECT_LE(s.size(), ViewerPlayerLayout::MAX_CHAT_BYTES);
    EXPECT_GT(s.size(), ViewerPlayerLayout::MAX_CHAT_BYTES - 2000);
    EXPECT_EQ(s.rfind("Cy:\nlast\n"), s.size() - 9);
    EXPECT_EQ(s.compare(0, 4, "Ann:"), 0);

    intptr_t lRecord = reinterpret_cast<intptr_t>(CameraFrame::Create(3, 4, 4));
    m_oPlayer.TakePosted(ViewerPlayerLayout::WM_VIEWER_CAMERA_RECORD, lRecord);
    EXPECT_EQ(lRecord, 0);
}

}  // namespace
