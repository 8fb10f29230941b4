/*
 * Checks how the viewer's desktop, camera, spotlight and chat windows are sized and placed, and
 * who owns a camera frame on its way to the viewer window. The layout tests fill a LayoutInputs
 * and pass it through the helpers Desktop or FullScreen, which run a fresh GUIHDVideo and gather
 * its output parameters in one result. Grid and scale are static calculations driven from tables
 * of rows. The frame tests register a window that records its messages, then follow frames through
 * queuing, taking, releasing and clearing. The spotlight test puts its own function into the
 * process-wide packet hook and sets the hook to null at the end.
 */
#include "gui/GUIHDVideo.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "media/CameraFrame.h"
#include "platform/WindowMessage.h"
#include "support/ProtectedGlobal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Viewer and camera resolution type start out equal; a test that needs them to differ changes one
// afterwards.
CameraParticipant Camera(int iUserId, int iViewerType, bool bSpotlight = false, const char* sName = "cam") {
    CameraParticipant c;
    // The id is cut to 16 bits: 0x10007 is stored as 7, which the spotlight test relies on.
    c.m_hUserId = static_cast<uint16_t>(iUserId);
    c.m_iViewerResolutionType = iViewerType;
    c.m_iCameraResolutionType = iViewerType;
    c.m_bIsSpotLight = bSpotlight;
    c.SetName(sName);
    return c;
}

// The conversion's inputs: the output frame is the monitor, the presenter screen and the
// viewport; the layout has no window frame.
GUIHDVideo::LayoutInputs ConversionInputs(int iWidth, int iHeight, int iFormat) {
    // iMeetingType keeps its default, under which sizes are scaled to the monitor. A test that
    // wants the unscaled camera sizes sets it to 5 itself.
    GUIHDVideo::LayoutInputs in;
    in.iCameraDisplayFormat = iFormat;
    in.bRecordPlay = true;
    in.iPresenterScreenWidth = iWidth;
    in.iPresenterScreenHeight = iHeight;
    return in;
}

// Starts as a failed, empty result, so a field the layout call never writes reads as false, 0 or
// no windows rather than as garbage.
struct DesktopResult {
    bool bOk = false;
    int iTotalWidth = 0, iTotalHeight = 0;
    LayoutWindow desktop, video, chat, spotlight, further;
    std::vector<LayoutWindow> windows;
};

// The inputs are taken by value, so one set can be used for several calls.
DesktopResult Desktop(GUIHDVideo::LayoutInputs in, int iWidth, int iHeight) {
    GUIHDVideo layout;
    // Without this the expected pixel sizes could depend on the screen of the machine running the
    // tests. The size comes in only as arguments here; SetDesktopResolution is not called, unlike
    // in FullScreen.
    layout.m_bUseSystemDesktopResolution = false;
    DesktopResult r;
    r.bOk = layout.GetDesktopSharingViewerLayout(in, true, 0, iWidth, iHeight, r.iTotalWidth,
                                                 r.iTotalHeight, r.desktop, r.video, r.chat,
                                                 r.spotlight, r.further, r.windows, true);
    return r;
}

struct FullScreenResult {
    bool bOk = false;
    int iTotalWidth = 0, iTotalHeight = 0;
    LayoutWindow container, spotlight;
    std::vector<LayoutWindow> windows;
};

// The full-screen layout as the conversion asks for it: the window is the monitor.
FullScreenResult FullScreen(GUIHDVideo::LayoutInputs in, int iWidth, int iHeight) {
    GUIHDVideo layout;
    layout.m_bUseSystemDesktopResolution = false;
    // Monitor and window get the same size, so their ratios agree and the layout can fill the
    // window; 1280 x 720 comes back as 1280 x 720. Windows of another ratio are covered by the
    // size test below.
    layout.SetDesktopResolution(iWidth, iHeight);
    FullScreenResult r;
    r.bOk = layout.GetFullScreenVideoViewerLayout(in, false, 0, iWidth, iHeight, r.iTotalWidth,
                                                  r.iTotalHeight, r.container, r.spotlight, r.windows);
    return r;
}

}  // namespace

// With no camera in the profile no column is set aside: the desktop keeps all 1280 x 720, and the
// video and chat areas are hidden rather than shown with no size.
TEST(GUIHDVideoDesktopLayout, WithoutCamerasTheDesktopIsTheWholeLayout) {
    DesktopResult r = Desktop(ConversionInputs(1280, 720, 0), 1280, 720);
    ASSERT_TRUE(r.bOk);
    EXPECT_TRUE(r.desktop.m_bShow);
    EXPECT_EQ(r.desktop.m_iX, 0);
    EXPECT_EQ(r.desktop.m_iWidth, 1280);
    EXPECT_EQ(r.desktop.m_iHeight, 720);
    EXPECT_EQ(r.iTotalWidth, 1280);
    EXPECT_EQ(r.iTotalHeight, 720);
    EXPECT_FALSE(r.video.m_bShow);
    EXPECT_FALSE(r.chat.m_bShow);
    EXPECT_TRUE(r.windows.empty());
}

TEST(GUIHDVideoDesktopLayout, TwoCamerasStackBesideTheDesktopWithChatBelow) {
    GUIHDVideo::LayoutInputs in = ConversionInputs(1280, 720, 0);
    in.uProfile.vSmallCameras = {Camera(5, 21), Camera(9, 21)};
    in.uProfile.iSmallCameraResolution = 21;
    in.uProfile.iNumberOfCamera = 2;
    DesktopResult r = Desktop(in, 1280, 720);
    ASSERT_TRUE(r.bOk);
    // Monitor scale 1280 / 1366: a 256 x 192 camera becomes 239 x 179; the desktop gets the
    // rest of the width and keeps its aspect.
    EXPECT_EQ(r.desktop.m_iWidth, 1041);
    // 1041 * 720 / 1280 is 585.6, cut to 585. The total height follows the desktop, so it is 585
    // too and not the 720 asked for.
    EXPECT_EQ(r.desktop.m_iHeight, 585);
    EXPECT_EQ(r.iTotalWidth, 1280);
    EXPECT_EQ(r.iTotalHeight, 585);
    EXPECT_TRUE(r.video.m_bShow);
    EXPECT_EQ(r.video.m_iX, 1041);
    EXPECT_EQ(r.video.m_iWidth, 239);
    // Two cameras of 179 rows each; the chat starts right below them at 358 and gets the remaining
    // 227 rows, above the 124 it needs.
    EXPECT_EQ(r.video.m_iHeight, 358);
    ASSERT_EQ(r.windows.size(), 2u);
    EXPECT_EQ(r.windows[0].m_iY, 0);
    EXPECT_EQ(r.windows[1].m_iY, 179);
    // Windows come in the order of vSmallCameras, so the second one belongs to user 9.
    EXPECT_EQ(r.windows[1].m_hCameraUserId, 9);
    EXPECT_TRUE(r.chat.m_bShow);
    EXPECT_EQ(r.chat.m_iY, 358);
    EXPECT_EQ(r.chat.m_iHeight, 585 - 358);
    EXPECT_FALSE(r.spotlight.m_bShow);
}

// The chat's visibility is compared with the rows really left over, not with a fixed answer, so
// the rule is checked whatever height the layout picks. If the desktop came out 585 high, as with
// two cameras, three cameras would leave 585 - 537 = 48 rows and the chat would have to be hidden.
TEST(GUIHDVideoDesktopLayout, ChatNeedsAtLeast124PixelsBelowTheCameras) {
    GUIHDVideo::LayoutInputs in = ConversionInputs(1280, 720, 0);
    in.uProfile.iSmallCameraResolution = 21;
    for (int i = 0; i < 3; ++i)
        in.uProfile.vSmallCameras.push_back(Camera(i + 1, 21));
    in.uProfile.iNumberOfCamera = 3;
    DesktopResult r = Desktop(in, 1280, 720);
    ASSERT_TRUE(r.bOk);
    // The camera column may not be taller than the whole layout.
    EXPECT_GE(r.iTotalHeight - r.video.m_iHeight, 0);
    EXPECT_EQ(r.chat.m_bShow, r.iTotalHeight - r.video.m_iHeight >= 124);
    // Three cameras of 179 rows leave 537 for the chat below them at most 720 high.
    EXPECT_FALSE(r.iTotalHeight - r.video.m_iHeight >= 124 && !r.chat.m_bShow);
}

// The spotlight camera is held apart from vSmallCameras but counts in iNumberOfCamera: one plus
// four makes five. Only the four small ones come back in windows; the spotlight has its own
// output.
TEST(GUIHDVideoDesktopLayout, FiveCamerasPutTwoColumnsBelowTheSpotlight) {
    GUIHDVideo::LayoutInputs in = ConversionInputs(1920, 1080, 0);
    in.uProfile.bHasSpotlightCamera = true;
    in.uProfile.iSpotlightCameraResolution = 21;
    in.uProfile.uSpotlightCamera = Camera(1, 21, true);
    for (int i = 0; i < 4; ++i)
        in.uProfile.vSmallCameras.push_back(Camera(i + 2, 21));
    in.uProfile.iSmallCameraResolution = 21;
    in.uProfile.iNumberOfCamera = 5;
    DesktopResult r = Desktop(in, 1920, 1080);
    ASSERT_TRUE(r.bOk);
    ASSERT_TRUE(r.spotlight.m_bShow);
    EXPECT_EQ(r.spotlight.m_hCameraUserId, 1);
    EXPECT_EQ(r.spotlight.m_iX, 0);
    EXPECT_EQ(r.spotlight.m_iY, 0);
    ASSERT_EQ(r.windows.size(), 4u);
    // Positions are checked against the first window's own size, so the test holds whatever the
    // monitor scale makes of the cameras. The order is row by row: windows 0 and 1 share the first
    // row, window 2 starts the second.
    const int cw = r.windows[0].m_iWidth, ch = r.windows[0].m_iHeight;
    EXPECT_EQ(r.video.m_iWidth, 2 * cw);
    EXPECT_EQ(r.windows[0].m_iX, 0);
    EXPECT_EQ(r.windows[1].m_iX, cw);
    EXPECT_EQ(r.windows[2].m_iX, 0);
    EXPECT_EQ(r.windows[2].m_iY, r.windows[0].m_iY + ch);
    // The small cameras start below the spotlight; one row of overlap is allowed for rounding.
    EXPECT_GE(r.windows[0].m_iY, r.spotlight.m_iHeight - 1);
}

// Each call breaks one condition only: the first has a valid presenter screen but format 5, the
// second format 0 but a screen of 0 x 0.
TEST(GUIHDVideoDesktopLayout, WrongFormatOrNoPresenterScreenFails) {
    EXPECT_FALSE(Desktop(ConversionInputs(1280, 720, 5), 1280, 720).bOk);
    EXPECT_FALSE(Desktop(ConversionInputs(0, 0, 0), 1280, 720).bOk);
}

TEST(GUIHDVideoFullScreenLayout, EqualSizedOneCameraIsCentredInATwoColumnGrid) {
    GUIHDVideo::LayoutInputs in = ConversionInputs(1280, 720, CAMERA_DISPLAY_EQUAL_SIZED);
    in.uProfile.vSmallCameras = {Camera(7, 13)};
    in.uProfile.iSmallCameraResolution = 13;
    in.uProfile.iNumberOfCamera = 1;
    FullScreenResult r = FullScreen(in, 1280, 720);
    ASSERT_TRUE(r.bOk);
    EXPECT_EQ(r.iTotalWidth, 1280);
    EXPECT_EQ(r.iTotalHeight, 720);
    ASSERT_EQ(r.windows.size(), 1u);
    const LayoutWindow& win = r.windows[0];
    EXPECT_EQ(win.m_hCameraUserId, 7);
    // Centred horizontally (within rounding).
    EXPECT_NEAR(win.m_iX + win.m_iWidth / 2.0, 640.0, 1.0);
    // Even a lone camera gets no more than one of two columns, 1280 / 2 = 640.
    EXPECT_LE(win.m_iWidth, 640);
}

// Twenty cameras of 128 need 2560 pixels, twice the window's width, and still keep their size when
// they are of type 26. Cameras of type 25 are instead squeezed into a single row: 1280 / 20 = 64
// pixels each.
TEST(GUIHDVideoFullScreenLayout, HalfAtTopKeepsType26CamerasUnshrunk) {
    GUIHDVideo::LayoutInputs in = ConversionInputs(1280, 720, CAMERA_DISPLAY_SPEAKER_HALF_AT_TOP);
    in.iMeetingType = 5;  // no monitor scaling, so sizes are the table's
    for (int i = 0; i < 20; ++i)
        in.uProfile.vSmallCameras.push_back(Camera(i + 1, 26));
    in.uProfile.iSmallCameraResolution = 26;
    in.uProfile.iNumberOfCamera = 20;
    FullScreenResult r = FullScreen(in, 1280, 720);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(r.windows.size(), 20u);
    EXPECT_EQ(r.windows[0].m_iWidth, 128);
    EXPECT_EQ(r.windows[0].m_iHeight, 96);

    // The same cameras of type 25 (160 wide) do not fit one row and shrink.
    for (auto& c : in.uProfile.vSmallCameras)
        c.m_iCameraResolutionType = 25;
    // The profile's resolution has to change along with that of the cameras, so that both describe
    // type 25. The viewer resolution type stays 26.
    in.uProfile.iSmallCameraResolution = 25;
    r = FullScreen(in, 1280, 720);
    ASSERT_TRUE(r.bOk);
    EXPECT_EQ(r.windows[0].m_iWidth, 64);
}

TEST(GUIHDVideoFullScreenLayout, DesktopFormatIsRefused) {
    EXPECT_FALSE(FullScreen(ConversionInputs(1280, 720, 0), 1280, 720).bOk);
}

TEST(GUIHDVideoFullScreenLayout, SizeFollowsTheMonitorRatioAndSnaps) {
    struct Row {
        int iMonitorWidth, iMonitorHeight, iWindowWidth, iWindowHeight, iWidth, iHeight;
        const char* sWhat;
    } rows[] = {
        {1920, 1080, 1024, 768, 1024, 576, "taller window: height follows the width"},
        {1920, 1080, 1920, 800, 1422, 800, "wider window: width follows the height"},
        {1920, 1080, 1280, 720, 1280, 720, "same ratio: unchanged"},
        {1920, 1080, 1281, 720, 1281, 720, "within two pixels: snapped"},
    };
    // The first two rows trace as 1024 * 1080 / 1920 = 576 and 800 * 1920 / 1080 = 1422.2, cut to
    // 1422. For 1281 x 720 the ratio gives a width of 1280, one off the window, so the window's
    // own size is kept and no thin bar is left.
    for (const Row& row : rows) {
        GUIHDVideo layout;
        layout.m_bUseSystemDesktopResolution = false;
        layout.SetDesktopResolution(row.iMonitorWidth, row.iMonitorHeight);
        int w = 0, h = 0;
        layout.GetFullScreenVideoViewerSize(GUIHDVideo::LayoutInputs(), false, 0, row.iWindowWidth,
                                            row.iWindowHeight, w, h);
        EXPECT_EQ(w, row.iWidth) << row.sWhat;
        EXPECT_EQ(h, row.iHeight) << row.sWhat;
    }
}

// Across, 1000 / 300 puts three cameras in a row, and seven need three rows. Down, 700 / 200 puts
// three in a column, and five need two columns. The side that does not matter is passed as 0 and
// must not limit the grid. A side too short for even one camera must not give zero columns or
// rows, but falls back to a single line of all cameras.
TEST(GUIHDVideoGrid, ColumnsAndRows) {
    struct Row {
        int iMode, iWidth, iHeight;
        bool bAcross;
        int n, cw, ch, iColumns, iRows;
        const char* sWhat;
    } rows[] = {
        {5, 0, 0, false, 1, 1, 1, 1, 1, "table: one camera"},
        {5, 0, 0, false, 7, 1, 1, 3, 3, "table: seven cameras"},
        {5, 0, 0, false, 30, 1, 1, 6, 5, "table: thirty cameras"},
        {5, 0, 0, false, 31, 1, 1, 31, 1, "beyond the table: one row"},
        {2, 1000, 0, true, 7, 300, 200, 3, 3, "across: three per row, capped at three rows"},
        {2, 100, 0, true, 4, 300, 200, 4, 1, "across: nothing fits, one row"},
        {1, 0, 700, false, 5, 300, 200, 2, 3, "down: three per column"},
        {1, 0, 100, false, 5, 300, 200, 1, 5, "down: nothing fits, one column"},
    };
    for (const Row& r : rows) {
        int c = 0, rr = 0;
        GUIHDVideo::ComputeCameraGrid(r.iMode, r.iWidth, r.iHeight, r.bAcross, r.n, r.cw, r.ch, c, rr);
        EXPECT_EQ(c, r.iColumns) << r.sWhat;
        EXPECT_EQ(rr, r.iRows) << r.sWhat;
    }
}

// The presenter screen is always 1000 x 500. Scales 0 and 1 take the smaller of the two side
// ratios: 500 x 1000 gives 0.5 and 2, hence 500 x 250. Scale 0 also stops at 1. The fixed
// percentages must ignore the available size, which is why it is only 10 x 10 there.
TEST(GUIHDVideoScale, ViewerScaleTable) {
    struct Row {
        int iScale, iAvailableWidth, iAvailableHeight, iWidth, iHeight;
        const char* sWhat;
    } rows[] = {
        {0, 2000, 1000, 1000, 500, "fit, never enlarge"},
        {1, 2000, 1000, 2000, 1000, "fit, enlarge"},
        {0, 500, 1000, 500, 250, "fit, shrink to the narrower side"},
        {2, 10, 10, 1000, 500, "100 %"},
        {3, 10, 10, 900, 450, "90 %"},
        {8, 10, 10, 1500, 750, "150 %"},
        {9, 10, 10, 2000, 1000, "200 %"},
        {10, 10, 10, 4000, 2000, "400 %"},
        {42, 10, 10, 1000, 500, "unknown scale: unchanged"},
    };
    for (const Row& r : rows) {
        GUIHDVideo::LayoutInputs in;
        in.iViewerScale = r.iScale;
        in.iPresenterScreenWidth = 1000;
        in.iPresenterScreenHeight = 500;
        int w = 0, h = 0;
        GUIHDVideo::ApplyViewerScale(in, r.iAvailableWidth, r.iAvailableHeight, w, h);
        EXPECT_EQ(w, r.iWidth) << r.sWhat;
        EXPECT_EQ(h, r.iHeight) << r.sWhat;
    }
}

namespace {

// A viewer window that keeps what it is posted and draws nothing.
struct PostedWindow : WindowMessage::Target {
    struct Posted {
        uint32_t iMessage;
        uintptr_t wParam;
        intptr_t lParam;
    };
    // Registering gives the handle that tests put in m_hViewerWindow; the layout never sees this
    // object itself.
    PostedWindow() : hHandle(WindowMessage::Register(this)) {}
    // Once unregistered, the handle no longer leads to this object, so a layout may go on holding
    // it after the window is gone.
    ~PostedWindow() override { WindowMessage::Unregister(hHandle); }
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override {
        // Only the values are kept. A frame pointer in lParam is not deleted here, so each test
        // must see to it that the frame is released. The tests read vPosted right after queuing,
        // so the message has to have arrived by then.
        vPosted.push_back({iMessage, wParam, lParam});
    }
    const intptr_t hHandle;
    std::vector<Posted> vPosted;
};

}  // namespace

// Queuing hands the frame over for good: the layout must free it or hold it in the table.
// Destruction runs in reverse order, so uWindow goes first and the layout then clears its table
// while holding a stale handle.
TEST(GUIHDVideoPendingFrames, FramesWithoutViewerOrOutOfRangeAreFreed) {
    GUIHDVideo layout;
    PostedWindow uWindow;
    // No viewer window: freed at once (ASan reports a leak otherwise).
    layout.QueuePendingCameraFrame(CameraFrame::Create(3, 4, 4));
    layout.QueuePendingCameraFrame(CameraFrame::Create(3071, 4, 4));
    CameraFrame* pHigh = CameraFrame::Create(3072, 4, 4);
    layout.QueuePendingCameraFrame(pHigh);
    // With a viewer window the first frame of a user waits; a second one is freed.
    layout.m_hViewerWindow = uWindow.hHandle;
    // User 8 can have one frame waiting. The second is dropped rather than replacing the first, so
    // pFirst is still valid when it is released; after that the test must not touch it.
    CameraFrame* pFirst = CameraFrame::Create(8, 4, 4);
    layout.QueuePendingCameraFrame(pFirst);
    layout.QueuePendingCameraFrame(CameraFrame::Create(8, 4, 4));
    layout.ReleasePendingCameraFrame(pFirst);
    layout.QueuePendingCameraFrame(CameraFrame::Create(9, 4, 4));
    // The destructor frees what is still pending.
}

// The window is posted each frame that waits for it, with its user; it takes the frame out of
// the table once (then owns it), and a frame that went meanwhile is not its to take. A window
// that is gone gets nothing: frame and record are freed (ASan reports a leak otherwise).
TEST(GUIHDVideoPendingFrames, TheViewerWindowIsPostedFramesAndTakesThemOnce) {
    GUIHDVideo layout;
    auto oWindow = std::make_unique<PostedWindow>();
    layout.m_hViewerWindow = oWindow->hHandle;
    CameraFrame* pFrame = CameraFrame::Create(8, 4, 4);
    layout.QueuePendingCameraFrame(pFrame);
    ASSERT_EQ(oWindow->vPosted.size(), 1u);
    EXPECT_EQ(oWindow->vPosted[0].iMessage, GUIHDVideo::WM_VIEWER_CAMERA_FRAME);
    EXPECT_EQ(oWindow->vPosted[0].wParam, 8u);
    EXPECT_EQ(oWindow->vPosted[0].lParam, reinterpret_cast<intptr_t>(pFrame));
    // A take succeeds only if both user and pointer match the waiting frame: user 9 has none, and
    // after the first take the slot of user 8 is empty.
    EXPECT_FALSE(layout.TakePendingCameraFrame(9, pFrame));
    EXPECT_TRUE(layout.TakePendingCameraFrame(8, pFrame));
    EXPECT_FALSE(layout.TakePendingCameraFrame(8, pFrame));
    // Its slot is free again: the next frame of the user is posted too.
    layout.QueuePendingCameraFrame(CameraFrame::Create(8, 4, 4));
    EXPECT_EQ(oWindow->vPosted.size(), 2u);
    // By now the slot of user 8 holds a newer frame. Releasing the one already taken must free
    // that one and leave the newer frame in its slot.
    layout.ReleasePendingCameraFrame(pFrame);
    // A frame cleared from the table is no longer the window's to take.
    CameraFrame* pCleared = reinterpret_cast<CameraFrame*>(oWindow->vPosted[1].lParam);
    layout.ClearPendingCameraFrames();
    // pCleared points to freed memory here, so it may only be compared as an address and never
    // read.
    EXPECT_FALSE(layout.TakePendingCameraFrame(8, pCleared));

    // A record is posted directly instead of waiting in the table, so there is nothing to take:
    // delivery alone passes ownership to the window, and the test deletes it in the window's
    // place.
    CameraFrame* pRecord = CameraFrame::Create(5, 2, 2);
    layout.PostToViewerWindow(pRecord);
    ASSERT_EQ(oWindow->vPosted.size(), 3u);
    EXPECT_EQ(oWindow->vPosted[2].iMessage, GUIHDVideo::WM_VIEWER_CAMERA_RECORD);
    EXPECT_EQ(oWindow->vPosted[2].lParam, reinterpret_cast<intptr_t>(pRecord));
    delete pRecord;

    // The layout still holds the old, nonzero handle, so both ways of posting meet a window that
    // is gone. Setting the handle to 0 afterwards covers the case of no window at all.
    oWindow.reset();
    layout.QueuePendingCameraFrame(CameraFrame::Create(10, 4, 4));
    layout.PostToViewerWindow(CameraFrame::Create(10, 2, 2));
    layout.m_hViewerWindow = 0;
    layout.PostToViewerWindow(CameraFrame::Create(10, 2, 2));
}

namespace {

// Filled by CaptureSpotlight, a free function that has no object to keep its findings in. Nothing
// empties the list, so the counts below rely on no spotlight text having been captured before.
std::vector<std::string> g_vSpotlightTexts;

// Takes ownership of every packet and frees it on return, so the text has to be copied out.
// Packets of other commands, or without extra text, are dropped, yet true is returned for them as
// well.
bool CaptureSpotlight(std::unique_ptr<OutboundPacket> oPacket) {
    // Header 16 bytes: the command is at bytes 12-13, the extra text follows the header.
    const auto* p = reinterpret_cast<const unsigned char*>(oPacket->m_sBuffer);
    // Both numbers are stored high byte first: bytes 0 and 245 give 245. The length only tells
    // whether there is a text; the copy itself runs to the terminating zero.
    const int iCommand = (p[12] << 8) | p[13];
    const int iExtra = (p[2] << 8) | p[3];
    if (iCommand == 245 && iExtra > 0)
        g_vSpotlightTexts.emplace_back(oPacket->m_sBuffer + 16);
    return true;
}

TEST(GUIHDVideoSpotlight, AKnownCameraIsAnnouncedToEverybodyAnUnknownOneIsNot) {
    // The instance has to exist before a participant can be added, and the participant before the
    // selection, which succeeds only for a known camera.
    ProtectedGlobal::Initialize();
    g_oProtectedGlobal = ProtectedGlobal::GetInstance();
    bool bStale = false;
    g_oProtectedGlobal->AddCameraParticipant(Camera(0x10007, 0), bStale);
    MeetingPacket::m_pQueueOutboundPacket = &CaptureSpotlight;
    GUIHDVideo oVideo;
    // Nobody has id 9, so the call fails and must not send anything either.
    EXPECT_FALSE(oVideo.SelectSpotlightCamera(9));
    EXPECT_TRUE(g_vSpotlightTexts.empty());
    // 0x10007 is 65543, and 65543 - 65536 = 7, the id under which the participant was stored. The
    // announced text carries the short id as well.
    EXPECT_TRUE(oVideo.SelectSpotlightCamera(0x10007)) << "the id counts as 16 bits";
    ASSERT_EQ(g_vSpotlightTexts.size(), 1u);
    EXPECT_EQ(g_vSpotlightTexts[0], "SpotlightCameraUserId=7");
    // The hook outlives this test, so it is cleared to keep packets of later tests out of the
    // list.
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
}

}  // namespace
