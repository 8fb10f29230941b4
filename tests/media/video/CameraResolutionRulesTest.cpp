// The camera resolution table and the rules that choose a camera's two resolution types.
#include <gtest/gtest.h>

#include "media/video/VideoUtility.h"
#include "support/CameraResolutionTable.h"
#include "support/ClientBase.h"
#include "support/ProtectedGlobal.h"

namespace {

// The resolution rules read the participants and cameras from a process-wide object, so it is
// reset before and after each test; otherwise a list set by one test would change the results of
// the next.
class CameraResolutionRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProtectedGlobal::ResetForTesting();
        // Initialization must succeed before the instance is fetched. A fatal failure here makes
        // the framework skip the test body, which would use the global pointer.
        ASSERT_TRUE(ProtectedGlobal::Initialize());
        g_oProtectedGlobal = ProtectedGlobal::GetInstance();
    }
    void TearDown() override { ProtectedGlobal::ResetForTesting(); }
    // Gives the participants the ids 1 to n, which the tests use again for their cameras.
    void SetParticipants(int n) {
        std::vector<Participant> v(n);
        for (int i = 0; i < n; ++i)
            v[i].m_iUserId = i + 1;
        g_oProtectedGlobal->SetParticipantList(v);
    }
};

}  // namespace

// Types with no entry give 0 x 0 and are no error: this holds for 0, for 31 just past the last
// size checked here, for a negative type and for one far out of range.
TEST_F(CameraResolutionRulesTest, TableSizes) {
    struct Case {
        int iType, iWidth, iHeight;
    } aCases[] = {{0, 0, 0},     {1, 1920, 1080}, {9, 960, 540},  {13, 640, 360}, {18, 240, 135}, {20, 112, 63},
                  {21, 256, 192}, {22, 232, 174},  {26, 128, 96},  {28, 64, 48},   {29, 1366, 768}, {30, 872, 360},
                  {31, 0, 0},    {-1, 0, 0},      {1000, 0, 0}};
    for (const Case& c : aCases) {
        EXPECT_EQ(c.iWidth, CameraResolutionTable::GetWidth(c.iType)) << c.iType;
        EXPECT_EQ(c.iHeight, CameraResolutionTable::GetHeight(c.iType)) << c.iType;
    }
}

// With use-max on and iMax 1, raising r from 1 to 26 goes through the types 1, 4, 9, 13, 15, 16
// and 17. The two results can part: iMax 9 with r at 3 gives the camera 15 but the viewer 13. An
// iMax without a row of its own, such as 7 or 0, falls back to 18, which is 240 x 135.
TEST_F(CameraResolutionRulesTest, SmallCameraResolutionTable) {
    struct Case {
        bool bUseMax;
        int iMax;
        float r;
        int iCamera, iViewer;
    } aCases[] = {
        {true, 1, 1.0f, 1, 1},      {true, 1, 1.25f, 4, 4},    {true, 1, 2.0f, 9, 9},     {true, 1, 9.0f, 13, 13},
        {true, 1, 16.0f, 15, 15},   {true, 1, 21.0f, 16, 16},  {true, 1, 26.0f, 17, 17},  {true, 5, 2.0f, 13, 13},
        {true, 5, 30.0f, 18, 18},   {true, 9, 1.0f, 9, 9},     {true, 9, 1.25f, 12, 12},  {true, 9, 3.0f, 15, 13},
        {true, 9, 5.0f, 17, 15},    {true, 9, 12.0f, 18, 17},  {true, 9, 21.0f, 18, 18},  {true, 13, 1.1f, 15, 13},
        {false, 1, 1.0f, 11, 11},   {false, 5, 1.25f, 14, 14}, {false, 9, 4.0f, 17, 17},  {false, 13, 9.0f, 18, 18},
        {false, 1, 100.0f, 18, 18}, {true, 7, 1.0f, 18, 18},   {false, 0, 1.0f, 18, 18},
    };
    for (const Case& c : aCases) {
        // Starting from -1, which is no valid type, shows a result that was never written.
        int iCamera = -1, iViewer = -1;
        VideoUtility::GetSmallCameraResolution(c.bUseMax, 0, c.iMax, c.r, iCamera, iViewer);
        EXPECT_EQ(c.iCamera, iCamera) << "max " << c.iMax << " r " << c.r << " use-max " << c.bUseMax;
        EXPECT_EQ(c.iViewer, iViewer) << "max " << c.iMax << " r " << c.r << " use-max " << c.bUseMax;
    }
}

// In format 2 a spotlight camera gets the maximum type 9 only if both the call and the camera
// allow it; with either flag off it gets 13. Telepresence turns 13 into 5 for a single camera in
// format 5. The types 21, 22 and 26 expected for format 0 are the 4:3 sizes 256 x 192, 232 x 174
// and 128 x 96.
TEST_F(CameraResolutionRulesTest, CameraResolutionByDisplayFormat) {
    struct Case {
        const char* sName;
        int iFormat, S, N, iMax;
        bool bUseMax, bSpot, bCameraMax, bTelepresence;
        int iPlatform;
        int iCamera, iViewer;
    } aCases[] = {
        {"format 2, three cameras, not spotlight", 2, 3, 3, 9, true, false, true, false, 0, 18, 18},
        {"format 2, spotlight, max 9", 2, 3, 3, 9, true, true, true, false, 0, 9, 9},
        {"format 2, spotlight, use-max off", 2, 3, 3, 9, false, true, true, false, 0, 13, 13},
        {"format 2, spotlight, camera without max", 2, 3, 3, 9, true, true, false, false, 0, 13, 13},
        {"format 1, the only camera", 1, 1, 3, 5, true, false, true, false, 0, 5, 5},
        {"format 3, spotlight", 3, 3, 3, 9, true, true, true, false, 0, 12, 12},
        {"format 5, one camera participant", 5, 1, 1, 5, true, false, true, false, 0, 13, 13},
        {"format 5, one camera with telepresence", 5, 1, 1, 5, true, false, true, true, 0, 5, 5},
        {"format 5, nine cameras", 5, 9, 9, 9, true, false, true, false, 0, 17, 15},
        {"format 0, five cameras, spotlight", 0, 5, 5, 9, true, true, true, false, 0, 21, 21},
        {"format 0, five cameras, small", 0, 5, 5, 9, true, false, true, false, 0, 26, 26},
        {"format 0, four cameras", 0, 4, 4, 9, true, true, true, false, 0, 22, 22},
        {"format 0, small-screen viewer", 0, 8, 8, 9, true, false, true, false, 1, 22, 22},
        {"format 6 changes nothing", 6, 3, 3, 9, true, false, true, false, 0, 18, 18},
    };
    // Three participants keep the two-party rule, tested further down, out of these results.
    SetParticipants(3);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        // Built anew for each case, so types left by the case before cannot pass as results.
        CameraParticipant uCamera;
        uCamera.m_hUserId = 4;
        uCamera.m_bIsSpotLight = c.bSpot;
        uCamera.m_bUseMaxResolutionVideo = c.bCameraMax;
        VideoUtility::GetCameraResolution(c.bTelepresence, c.bUseMax, c.iPlatform, c.iMax, c.iFormat, c.S, c.N, &uCamera);
        EXPECT_EQ(c.iCamera, uCamera.m_iCameraResolutionType);
        EXPECT_EQ(c.iViewer, uCamera.m_iViewerResolutionType);
    }
}

TEST_F(CameraResolutionRulesTest, TwoPartyMeetingAsksForTheRemoteCameraLarge) {
    SetParticipants(2);
    CameraParticipant uOwn, uOther;
    uOwn.m_hUserId = 1;
    uOwn.m_bIsMe = true;
    uOther.m_hUserId = 2;
    // The list is what lets a call for one camera find and change the other one.
    g_oProtectedGlobal->SetCameraParticipantList({uOwn, uOther});

    // One call settles both cameras. The one passed in is changed through the pointer, so its
    // types are read from the local variable; the other is changed in the global list and has to
    // be fetched again by id. The remote camera gets type 1, which is 1920 x 1080.
    VideoUtility::GetCameraResolution(false, true, 0, 1, 1, 2, 2, &uOwn);
    EXPECT_EQ(16, uOwn.m_iCameraResolutionType);
    EXPECT_EQ(16, uOwn.m_iViewerResolutionType);
    CameraParticipant uStored;
    ASSERT_TRUE(g_oProtectedGlobal->GetCameraParticipant(2, uStored));
    EXPECT_EQ(1, uStored.m_iCameraResolutionType);
    EXPECT_EQ(1, uStored.m_iViewerResolutionType);

    // Called for the remote camera: it gets the large types, the own camera the small ones.
    VideoUtility::GetCameraResolution(false, true, 0, 1, 3, 2, 2, &uOther);
    EXPECT_EQ(4, uOther.m_iCameraResolutionType);
    ASSERT_TRUE(g_oProtectedGlobal->GetCameraParticipant(1, uStored));
    EXPECT_EQ(16, uStored.m_iViewerResolutionType);
}
