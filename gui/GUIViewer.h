#pragma once

#include <atomic>
#include <cstdint>

#include "support/GUICommands.h"

// The four sizes the viewer window reports (GUI message 5101 carries a copy).
struct ViewerSizes {
    int m_iPresenterScreenWidth = 0;
    int m_iPresenterScreenHeight = 0;
    int m_iViewportWidth = 0;
    int m_iViewportHeight = 0;
};

// Mirrors the viewer window's sizes for the layouts and the front end, and carries the
// viewer's zoom choices. Written by the viewer window's thread or the replay thread and read
// by the layouts on the same thread: no lock.
class GUIViewer {
public:
    enum {
        MESSAGE_VIEWER_SIZES = GUIViewer_VIEWER_SIZES_PhysicalGUI,
        MESSAGE_VIEWER_TEXT = GUIViewer_VIEWER_TEXT_PhysicalGUI
    };

    GUIViewer() = default;

    // Stores the sizes, raises the viewport-changed flag when the viewport differs from the
    // stored one, and posts message 5101 with a copy of the record (new char[], owned by the
    // front end). Always true.
    bool SetViewerSizes(const ViewerSizes* pSizes);
    // Posts message 5102 with a copy of the text (new char[]); nothing for a null text.
    bool PostViewerText(const char* sText);
    bool AttachViewerWindow(intptr_t hViewerWindow);
    bool DetachViewerWindow(intptr_t hViewerWindow);

    static bool IsViewportChanged() { return m_bViewportChanged.load(); }
    static void ClearViewportChanged() { m_bViewportChanged = false; }

    // Zoom choices of the viewer window's menu: viewer scale codes 0 to 10.
    void SetScaleFitToScreenUpTo100() { SetViewerScale(0); }
    void SetScaleFitToScreen() { SetViewerScale(1); }
    void SetScale100() { SetViewerScale(2); }
    void SetScale90() { SetViewerScale(3); }
    void SetScale80() { SetViewerScale(4); }
    void SetScale70() { SetViewerScale(5); }
    void SetScale60() { SetViewerScale(6); }
    void SetScale50() { SetViewerScale(7); }
    void SetScale150() { SetViewerScale(8); }
    void SetScale200() { SetViewerScale(9); }
    void SetScale400() { SetViewerScale(10); }

    int m_iPresenterScreenWidth = 0;
    int m_iPresenterScreenHeight = 0;
    int m_iViewportWidth = 0;
    int m_iViewportHeight = 0;
    int m_iViewerState = -1;

private:
    void SetViewerScale(int iScale);

    // Raised when a new viewport size arrives; cleared by the desktop-sharing layout once it
    // used the size.
    static inline std::atomic<bool> m_bViewportChanged{false};
};
