/*
 * Keeps the latest viewer settings the controller side sets, for other threads to read. Single
 * values are atomics, while the presenter's record is replaced and copied whole under m_uInfoLock.
 */
#include "sharing/ViewerProcessor.h"

#include <cstring>

#include "support/MyLog.h"

// Made with -1 (no presenter yet) and not operating: the base's start values.
ViewerProcessor::ViewerProcessor() = default;

void ViewerProcessor::OwnerSetNewPosition(intptr_t hOwnerWindow) {
    m_hOwnerWindow = hOwnerWindow;
    // The log shows only the low 32 bits of the handle; the member keeps its full width.
    LOG_WRITE("ViewerProcessor::OwnerSetNewPosition", 0, "new owner window: %X", unsigned(hOwnerWindow));
}

void ViewerProcessor::SetPresenterInfo(const CallRecord& uRecord) {
    PresenterInfo uInfo;
    uInfo.m_bRunAsService = uRecord.m_bRunAsService;
    uInfo.m_bIsAdmin = uRecord.m_bIsAdmin;
    uInfo.m_iClientType = uRecord.m_iClientType;
    uInfo.m_iSupporterViewOnly = uRecord.m_iSupporterViewOnly;
    // The destination's size sets the byte count, so the name fields in CallRecord must be at
    // least as large as those in PresenterInfo.
    std::memcpy(uInfo.m_sPresenterName, uRecord.m_sUserName, sizeof(uInfo.m_sPresenterName));
    std::memcpy(uInfo.m_sMachineName, uRecord.m_sMachineName, sizeof(uInfo.m_sMachineName));
    uInfo.m_bIsVista = uRecord.m_bIsVista;
    uInfo.m_iMonitorCount = uRecord.m_iMonitorCount;
    uInfo.m_bIsRDP = uRecord.m_bIsRDP;
    uInfo.m_bIsPausedSharing = uRecord.m_bIsPausedSharing;
    SetPresenterInfo(uInfo);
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

// Repeating the same value still counts as a call. The value is stored first, so whoever sees the
// new count also sees this value or a later one.
void ViewerProcessor::SetViewerControlAbility(bool bEnable) {
    m_bControlAbility = bEnable;
    ++m_iControlAbilityCalls;
}
