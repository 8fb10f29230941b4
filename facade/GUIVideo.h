#pragma once

#include "platform/CriticalSection.h"

// Turns the video client's webcam status codes into front-end messages.
class GUIVideo {
public:
    bool WebCamStatusCallback(int iStatus);

    bool m_bKeepWebCam = false;
    bool m_bWebCamFlag = false;
    int m_iWebCamState = 0;
    int m_iWebCamFeed = 1;
    CriticalSection m_uLock;
};

extern GUIVideo* g_oGUIVideo;
