#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sharing/SharingProcessorThread.h"

// The presenter side of screen sharing, as the controller sees it: started when the controller's
// loop starts, stopped and joined when it ends. Viewers, the shared window and the start and
// stop of presenting reach its thread as internal commands; the other settings are kept here.
class PresenterProcessor : public SharingProcessorThread {
public:
    PresenterProcessor();

    // The controller's factory for both processors; the program installs it before the
    // client runs (SharingProcessor::m_pFactory).
    static std::unique_ptr<SharingProcessor> Create(SharingProcessor::Kind eKind);
    static void InstallFactory();

    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void AddViewer(int iUserId, int iClientType, int iViewerType, bool bInGoodConnection) override;
    void RemoveViewer(int iUserId) override;
    void SetSharedWindow(intptr_t hWindow) override;
    void SetSharedMonitor(int iMonitor) override;
    void SetDisplayMeetingPanel(bool bDisplay) override;
    void SetFullScreenUpdateInterval() override;
    void RestoreDesktopBackground() override;

    int GetSharedMonitor() const { return m_iSharedMonitor.load(); }
    bool GetDisplayMeetingPanel() const { return m_bDisplayMeetingPanel.load(); }
    int GetFullScreenUpdateInterval() const { return m_iFullScreenUpdateInterval.load(); }
    int GetDesktopBackgroundRestores() const { return m_iDesktopBackgroundRestores.load(); }

private:
    // In a session whose screen cannot be captured (Wayland, no X display): logs why and
    // shows the presenter one alert; true then.
    bool RefuseUncapturableSession();

    std::atomic<int> m_iSharedMonitor{0};
    std::atomic<bool> m_bDisplayMeetingPanel{false};
    std::atomic<int> m_iFullScreenUpdateInterval{0};
    std::atomic<int> m_iDesktopBackgroundRestores{0};
};
