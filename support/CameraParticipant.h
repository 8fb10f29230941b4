#pragma once

#include <cstdint>

#include "support/FixedText.h"

// Resolution type a new camera starts with (240 x 135).
constexpr int CAMERA_FEED_HD_135 = 18;

// One camera that the meeting shows, keyed by m_hUserId.
struct CameraParticipant {
    // Resolution type a new camera starts with (240 x 135).
    static constexpr int CAMERA_FEED_HD_135 = ::CAMERA_FEED_HD_135;

    uint16_t m_hUserId = 65535;
    char m_sName[512] = {};
    bool m_bIsDisplaying = true;
    bool m_bIsSpotLight = false;
    int m_iCameraResolutionType = CAMERA_FEED_HD_135;
    int m_iViewerResolutionType = CAMERA_FEED_HD_135;
    bool m_bIsMe = false;
    int m_iCameraOption = 1;  // carried with recorded camera lists, not interpreted
    char m_sUserUid[64] = {};
    int m_iCameraViewerPlatform = 0;
    bool m_bUseMaxResolutionVideo = true;
    intptr_t m_vMonitorHandle = 0;

    CameraParticipant() = default;
    void SetName(const char* sName) { CopyFixedText(m_sName, sName); }
    void SetUserUid(const char* sUid) { CopyFixedText(m_sUserUid, sUid); }
};
