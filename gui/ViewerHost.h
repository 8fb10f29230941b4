#pragma once

#include <atomic>

class GUIViewer;
class VGUIInterface;

// What the viewer's helpers (GUIViewer and the camera layouts of GUIHDVideo) need of the
// window layer that owns them: its front end, whether the facade is there, the window-frame
// allowance and the viewer. The layer installs itself in m_pHost while it lives, so the
// helpers never name their owner; with none installed they do without, as they would
// without a layer.
class ViewerHost {
public:
    virtual VGUIInterface* GetFrontEnd() const = 0;
    virtual bool HasFacade() const = 0;
    virtual int GetMyFrameHeight() const = 0;
    virtual GUIViewer* GetViewer() const = 0;
    // Hands a zoom mode the front end chose on to the layer that shows the viewer.
    virtual void SetViewerScale(int iScale) {}

    static inline std::atomic<ViewerHost*> m_pHost {nullptr};

protected:
    ViewerHost() = default;
    ~ViewerHost() = default;
};
