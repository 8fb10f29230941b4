#pragma once

#include <memory>
#include <mutex>
#include <string>

class AnnotationWindowThread;

// The controller of the presenter's own annotation, driven by numbered tool commands: it
// starts and stops the annotation window, switches its tools, clears it, saves a picture of
// the screen and hands the remote control over or back.
class GUIAnnotation {
public:
    GUIAnnotation();
    ~GUIAnnotation();
    GUIAnnotation(const GUIAnnotation&) = delete;
    GUIAnnotation& operator=(const GUIAnnotation&) = delete;

    // One tool command (0 stop, 1 to 4 tools, 5 clear, 6 and 7 control, 8 picture).
    bool DoCommand(int iCommand);
    bool IsActive();
    // Called by the annotation window's thread when it ends. A thread the controller has
    // let go already (a stopped window that closes after a new one was started) changes
    // nothing; null stands for the current thread.
    void Reset(const AnnotationWindowThread* pThread = nullptr);

    // The name the picture is saved under: ".jpg" is added when the name lacks it.
    static std::string PictureFileName(const std::string& sChosen);

private:
    bool StartWindow(int iTool);
    bool PostToWindow(int iMessage);
    bool SavePicture();

    bool m_bActive = false;
    // The running annotation window thread (none while inactive).
    std::shared_ptr<AnnotationWindowThread> m_pWindowThread;
    // Guards m_bActive and m_pWindowThread.
    std::mutex m_uLock;
};
