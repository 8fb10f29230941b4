#pragma once

#include "support/CameraParticipant.h"

// Chooses the two resolution types of a camera (the type its owner is asked to send and the
// type of the window it is shown in) from the camera display format, the number of cameras,
// the meeting's largest camera resolution and the use-max-resolution switches. Sizes come
// from CameraResolutionTable.
class VideoUtility {
public:
    // fSizeRatio: how much smaller than the largest window this one is (1 the full window,
    // 1.25 a large speaker window, larger values for smaller windows). iPlatform is not used.
    static void GetSmallCameraResolution(bool bUseMaxResolution, int iPlatform, int iMaxCameraResolutionType,
                                         float fSizeRatio, int& iCameraResolutionType, int& iViewerResolutionType);
    static void GetCameraResolution(bool bTelepresence, bool bUseMaxResolution, int iPlatform,
                                    int iMaxCameraResolutionType, int iCameraDisplayFormat,
                                    int iNumberOfDisplayingCamera, int iNumberOfCameraParticipant,
                                    CameraParticipant* pCamera);
    // In a meeting of two the remote camera is asked for in the large size (c/d) and the own
    // camera in the small one (a/b); the other camera is written back to the shared state.
    static void SetTwoPartyCameraResolution(CameraParticipant* pCamera, int c, int d, int a, int b);
};
