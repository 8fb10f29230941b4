#pragma once

#include "platform/CriticalSection.h"

// The controller of the presenter's own annotation, driven by numbered tool commands.
class GUIAnnotation {
public:
    GUIAnnotation();

    // One tool command (0 stop, 1 to 4 tools, 5 clear, 6 and 7 control, 8 picture).
    bool DoCommand(int iCommand);
    bool IsActive();
    // Called by the annotation window's thread when it ends.
    void Reset();

private:
    bool m_bActive = false;
    // The running annotation window thread (none while inactive).
    void* m_pWindowThread = nullptr;
    CriticalSection m_uLock;
};
