#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sharing/SharingProcessorThread.h"
#include "support/ClientBase.h"

// The viewer side of screen sharing, as the controller sees it: started when the controller's
// loop starts, stopped and joined when it ends. What the dispatcher sets is kept here for the
// viewer window, which comes with screen sharing.
class ViewerProcessor : public SharingProcessorThread {
public:
    ViewerProcessor();

    void ChangeSharingState(int iState) override { m_iSharingState = iState; }
    void OwnerSetNewPosition(intptr_t hOwnerWindow) override;
    void OwnerSetNewScale(int iScaleCode) override { m_iScaleCode = iScaleCode; }
    void PostAnnotationStopped() override { ++m_iAnnotationStoppedNotices; }
    void RefreshCaptionButtons() override { ++m_iCaptionRefreshes; }
    // The presenter's machine as the controller read it from 75, kept as this viewer's
    // presenter information.
    void SetPresenterInfo(const CallRecord& uRecord) override;
    void SetPresenterInfo(const PresenterInfo& uInfo);
    void SetPresenterWindowSize(uint16_t hWidth, int iHeight) override;
    void SetViewerControlAbility(bool bEnable) override;
    void SwitchToSlowConnection(bool bSlow) override { m_bSlowConnection = bSlow; }

    int GetSharingState() const { return m_iSharingState.load(); }
    intptr_t GetOwnerWindow() const { return m_hOwnerWindow.load(); }
    int GetScaleCode() const { return m_iScaleCode.load(); }
    int GetAnnotationStoppedNotices() const { return m_iAnnotationStoppedNotices.load(); }
    int GetCaptionRefreshes() const { return m_iCaptionRefreshes.load(); }
    PresenterInfo GetPresenterInfo();
    int GetPresenterWindowWidth() const { return m_iWindowWidth.load(); }
    int GetPresenterWindowHeight() const { return m_iWindowHeight.load(); }
    bool GetViewerControlAbility() const { return m_bControlAbility.load(); }
    // Calls of SetViewerControlAbility so far (each one reaches the viewer kernel).
    int GetControlAbilityCalls() const { return m_iControlAbilityCalls.load(); }
    bool IsSlowConnection() const { return m_bSlowConnection.load(); }

private:
    std::atomic<int> m_iSharingState{1};
    std::atomic<intptr_t> m_hOwnerWindow{0};
    std::atomic<int> m_iScaleCode{0};
    std::atomic<int> m_iAnnotationStoppedNotices{0};
    std::atomic<int> m_iCaptionRefreshes{0};
    // Guards m_uPresenterInfo.
    std::mutex m_uInfoLock;
    PresenterInfo m_uPresenterInfo;
    std::atomic<int> m_iWindowWidth{0};
    std::atomic<int> m_iWindowHeight{0};
    std::atomic<bool> m_bControlAbility{false};
    std::atomic<int> m_iControlAbilityCalls{0};
    std::atomic<bool> m_bSlowConnection{false};
};
