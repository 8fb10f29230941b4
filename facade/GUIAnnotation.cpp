#include "facade/GUIAnnotation.h"

#include <mutex>

#include "support/MyLog.h"

GUIAnnotation::GUIAnnotation() = default;

bool GUIAnnotation::IsActive() {
    std::lock_guard<CriticalSection> lock(m_uLock);
    return m_bActive;
}

void GUIAnnotation::Reset() {
    std::lock_guard<CriticalSection> lock(m_uLock);
    m_bActive = false;
    m_pWindowThread = nullptr;
}

bool GUIAnnotation::DoCommand(int iCommand) {
    bool bResult = false;
    {
        std::lock_guard<CriticalSection> lock(m_uLock);
        if (!m_bActive) {
            switch (iCommand) {
            case 1:
            case 2:
            case 3:
            case 4:
                // Not supported on Linux yet: the annotation window and its thread come with
                // screen sharing; the controller stays inactive.
                LOG_WRITE("GUIAnnotation::DoCommand", 2, "annotation window not available, command %d",
                          iCommand);
                bResult = true;
                break;
            case 5:
            case 6:
            case 7:
            case 8:
                bResult = true;
                break;
            default:
                bResult = false;
                break;
            }
        } else if (iCommand == 0) {
            m_pWindowThread = nullptr;
            m_bActive = false;
            bResult = true;
        } else {
            bResult = iCommand >= 1 && iCommand <= 8;
        }
    }
    // Telling the viewers to stop annotating goes out through the facade with the live client.
    return bResult;
}
