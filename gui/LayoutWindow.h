#pragma once

#include <cstdint>
#include <cstdio>

#include "support/FixedText.h"

// A rectangle a layout fills: a container (relative to the window) or a camera window
// (relative to its container), with the camera it shows.
struct LayoutWindow {
    int m_iX = 0;
    int m_iY = 0;
    bool m_bShow = true;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_hCameraUserId = -1;
    char m_sCameraUserName[128] = {};
    bool m_bFresh = true;
    intptr_t m_hMonitorHandle = 0;

    // A rectangle the layout does not use: hidden, at 0, 0, of size 0 x 0.
    void Clear() {
        *this = LayoutWindow();
        m_bShow = false;
    }
    void Set(int iX, int iY, int iWidth, int iHeight) {
        m_iX = iX;
        m_iY = iY;
        m_iWidth = iWidth;
        m_iHeight = iHeight;
        m_bShow = true;
    }
    void SetName(const char* sName) { CopyFixedText(m_sCameraUserName, sName); }
};
