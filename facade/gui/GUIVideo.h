#pragma once

#include <mutex>

// Turns the video client's webcam status codes into front-end messages.
class GUIVideo {
public:
    bool WebCamStatusCallback(int iStatus);

    bool m_bKeepWebCam = false;
    bool m_bWebCamFlag = false;
    int m_iWebCamState = 0;
    int m_iWebCamFeed = 1;
    // Guards the webcam flags and state above.
    std::mutex m_uLock;
};

extern GUIVideo* g_oGUIVideo;
