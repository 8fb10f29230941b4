/*
 * Picks resolution types from two lookup tables, whose row is the meeting's largest type and whose
 * column is how small the window is. GetCameraResolution turns the display format and camera
 * counts into a size ratio, and GetSmallCameraResolution turns that ratio into table entries. A
 * meeting of two takes a separate path that sets both cameras together and writes the other one
 * back through the global state. Results land directly in the camera passed in.
 */
#include "media/video/VideoUtility.h"

#include <algorithm>

#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"

namespace {

// The two types can differ: with largest type 9 and a ratio of 3, the use-max table gives camera
// 15 and viewer 13.
struct TypePair {
    int iCamera;
    int iViewer;
};

// Columns: r = 1, r = 1.25, r <= 4, r <= 9, r <= 16, r <= 25, otherwise.
const TypePair kUseMax[4][7] = {
    {{1, 1}, {4, 4}, {9, 9}, {13, 13}, {15, 15}, {16, 16}, {17, 17}},
    {{5, 5}, {9, 9}, {13, 13}, {15, 15}, {17, 17}, {18, 18}, {18, 18}},
    {{9, 9}, {12, 12}, {15, 13}, {17, 15}, {18, 17}, {18, 18}, {18, 18}},
    {{13, 13}, {15, 15}, {15, 13}, {17, 15}, {18, 17}, {18, 18}, {18, 18}},
};
// Columns: r = 1, r = 1.25, r <= 4, r <= 9, otherwise.
const int kNoMax[4][5] = {
    {11, 13, 15, 17, 18},
    {12, 14, 16, 18, 18},
    {13, 15, 17, 18, 18},
    {16, 17, 18, 18, 18},
};

// Only 1, 5, 9 and 13 have a table row; -1 tells the caller to use its fallback instead of
// indexing the tables.
int MaxTypeRow(int iMaxType) {
    switch (iMaxType) {
    case 1: return 0;
    case 5: return 1;
    case 9: return 2;
    case 13: return 3;
    default: return -1;
    }
}

int UseMaxColumn(float r) {
    if (r == 1.0f)
        return 0;
    if (r == 1.25f)
        return 1;
    if (r <= 4)
        return 2;
    if (r <= 9)
        return 3;
    if (r <= 16)
        return 4;
    if (r <= 25)
        return 5;
    return 6;
}

// Same idea for the narrower kNoMax: everything above 9 shares the last column, so ratios 16 and
// 21 give the same type here but different columns in UseMaxColumn.
int NoMaxColumn(float r) {
    if (r == 1.0f)
        return 0;
    if (r == 1.25f)
        return 1;
    if (r <= 4)
        return 2;
    if (r <= 9)
        return 3;
    return 4;
}

const char* YesNo(bool b) { return b ? "Y" : "N"; }

}  // namespace

void VideoUtility::GetSmallCameraResolution(bool bUseMaxResolution, int iPlatform, int iMaxCameraResolutionType,
                                            float fSizeRatio, int& iCameraResolutionType, int& iViewerResolutionType) {
    const int iRow = MaxTypeRow(iMaxCameraResolutionType);
    if (iRow < 0) {
        iCameraResolutionType = CameraParticipant::CAMERA_FEED_HD_135;
        iViewerResolutionType = CameraParticipant::CAMERA_FEED_HD_135;
        LOG_WRITE("VideoUtility::GetSmallCameraResolution", 2,
                  "WARNING!! reach default: CAMERA_FEED_HD_135, iMaxCameraResolutionType = %d, fNumberOfCamera = %f",
                  iMaxCameraResolutionType, static_cast<double>(fSizeRatio));
        return;
    }
    if (bUseMaxResolution) {
        // For example, largest type 9 with ratio 1.25 reads row 2, column 1: 12 for both types
        // here, but 15 from kNoMax in the other branch.
        const TypePair& p = kUseMax[iRow][UseMaxColumn(fSizeRatio)];
        iCameraResolutionType = p.iCamera;
        iViewerResolutionType = p.iViewer;
    } else {
        iCameraResolutionType = iViewerResolutionType = kNoMax[iRow][NoMaxColumn(fSizeRatio)];
    }
}

void VideoUtility::GetCameraResolution(bool bTelepresence, bool bUseMaxResolution, int iPlatform,
                                       int iMaxCameraResolutionType, int iCameraDisplayFormat,
                                       int iNumberOfDisplayingCamera, int iNumberOfCameraParticipant,
                                       CameraParticipant* pCamera) {
    if (!pCamera)
        return;
    // Both switches must be on: the caller's and the camera's own. Either one off selects the
    // kNoMax table.
    const bool bUseMax = bUseMaxResolution && pCamera->m_bUseMaxResolutionVideo;
    const int N = iNumberOfCameraParticipant;
    const int S = iNumberOfDisplayingCamera;
    // References into the camera, so the assignments below change it at once, and the log at the
    // end shows the new values on the two-party path too.
    int& iCamera = pCamera->m_iCameraResolutionType;
    int& iViewer = pCamera->m_iViewerResolutionType;
    switch (iCameraDisplayFormat) {
    case ProtectedGlobal::CAMERA_DISPLAY_WITH_DESKTOP_SHARING:
        // Up to four displayed cameras, or platform 1 with any number, share type 22. Beyond that
        // the spotlight camera gets 21 and the others 26.
        if (S <= 4 || iPlatform == 1)
            iCamera = iViewer = 22;
        else
            iCamera = iViewer = pCamera->m_bIsSpotLight ? 21 : 26;
        break;
    case 1:
    case 2:
    case 3:
    case 4: {
        const float fLarge = iCameraDisplayFormat <= 2 ? 1.0f : 1.25f;
        ProtectedGlobal* pGlobal = g_oProtectedGlobal;
        const int iParticipants = pGlobal ? pGlobal->GetNumberOfParticipant() : 0;
        // Needs exactly two participants and two cameras. Without the global state the participant
        // count is 0, so the camera is sized by the branches below.
        if (iParticipants == 2 && N == 2) {
            // a/b hold the small window's types and c/d the large one's. Ratio 21 reads column 5
            // of kUseMax or column 4 of kNoMax.
            int a = 0, b = 0, c = 0, d = 0;
            GetSmallCameraResolution(bUseMax, iPlatform, iMaxCameraResolutionType, 21, a, b);
            GetSmallCameraResolution(bUseMax, iPlatform, iMaxCameraResolutionType, fLarge, c, d);
            SetTwoPartyCameraResolution(pCamera, c, d, a, b);
        } else if (S == 1 || pCamera->m_bIsSpotLight) {
            GetSmallCameraResolution(bUseMax, iPlatform, iMaxCameraResolutionType, fLarge, iCamera, iViewer);
        } else {
            // The floor of 21 keeps a camera outside the spotlight in the small-window columns
            // however few cameras there are: with 3 cameras the ratio is 21, with 30 it is 30.
            GetSmallCameraResolution(bUseMax, iPlatform, iMaxCameraResolutionType, static_cast<float>(std::max(N, 21)),
                                     iCamera, iViewer);
        }
        break;
    }
    case ProtectedGlobal::CAMERA_DISPLAY_EQUAL_SIZED: {
        // A lone camera outside telepresence is sized as if there were two, so it reads the r <= 4
        // column instead of the full-window one. In telepresence it keeps ratio 1.
        const float r = (N == 1 && !bTelepresence) ? 2.0f : static_cast<float>(N);
        GetSmallCameraResolution(bUseMax, iPlatform, iMaxCameraResolutionType, r, iCamera, iViewer);
        break;
    }
    // Any other format leaves the camera's types as they were.
    default:
        break;
    }
    LOG_WRITE("VideoUtility::GetCameraResolution", 0,
              "!!!uNewCameraParticipant->m_hUserId = %d, uNewCameraParticipant->m_sName = %s, iCameraDisplayFormat = %d, "
              "iNumberOfDisplayingCamera = %d, iNumberOfCameraParticipant = %d, m_iCameraResolutionType = %d, "
              "m_iViewerResolutionType = %d, m_iMaxCameraResolution = %d, bUseMaxResolutionVideo = %s, "
              "uNewCameraParticipant->m_bUseMaxResolutionVideo = %s, uNewCameraParticipant->m_bIsSpotLight = %s",
              pCamera->m_hUserId, pCamera->m_sName, iCameraDisplayFormat, S, N, iCamera, iViewer,
              iMaxCameraResolutionType, YesNo(bUseMaxResolution), YesNo(pCamera->m_bUseMaxResolutionVideo),
              YesNo(pCamera->m_bIsSpotLight));
}

void VideoUtility::SetTwoPartyCameraResolution(CameraParticipant* pCamera, int c, int d, int a, int b) {
    if (!pCamera)
        return;
    // The other camera gets the first type of the opposite pair for both of its fields: c when
    // this camera is our own, a when it is the remote one.
    int iOtherType = 0;
    if (pCamera->m_bIsMe) {
        pCamera->m_iCameraResolutionType = a;
        pCamera->m_iViewerResolutionType = b;
        iOtherType = c;
    } else {
        pCamera->m_iCameraResolutionType = c;
        pCamera->m_iViewerResolutionType = d;
        iOtherType = a;
    }
    ProtectedGlobal* pGlobal = g_oProtectedGlobal;
    if (!pGlobal)
        return;
    // The changes are made on a local object and reach the shared state only through
    // UpdateCameraParticipant. pCamera itself is not written back here, so storing it is left to
    // the caller.
    CameraParticipant uOther;
    if (pGlobal->GetOtherCameraParticipant(pCamera->m_hUserId, uOther)) {
        uOther.m_iCameraResolutionType = iOtherType;
        uOther.m_iViewerResolutionType = iOtherType;
        pGlobal->UpdateCameraParticipant(uOther);
    }
}
