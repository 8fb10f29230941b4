#include "sharing/ViewerProcessor.h"

#include "support/MyLog.h"

// Made with -1 (no presenter yet) and not operating: the base's start values.
ViewerProcessor::ViewerProcessor() = default;

void ViewerProcessor::OwnerSetNewPosition(intptr_t hOwnerWindow) {
    m_hOwnerWindow = hOwnerWindow;
    LOG_WRITE("ViewerProcessor::OwnerSetNewPosition", 0, "new owner window: %X", unsigned(hOwnerWindow));
}

void ViewerProcessor::SetPresenterInfo(const PresenterInfo& uInfo) {
    std::lock_guard<std::mutex> g(m_uInfoLock);
    m_uPresenterInfo = uInfo;
}

PresenterInfo ViewerProcessor::GetPresenterInfo() {
    std::lock_guard<std::mutex> g(m_uInfoLock);
    return m_uPresenterInfo;
}

void ViewerProcessor::SetPresenterWindowSize(uint16_t hWidth, int iHeight) {
    m_iWindowWidth = hWidth;
    m_iWindowHeight = iHeight;
}

void ViewerProcessor::SetViewerControlAbility(bool bEnable) {
    m_bControlAbility = bEnable;
    ++m_iControlAbilityCalls;
}
