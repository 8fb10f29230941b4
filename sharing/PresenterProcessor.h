#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sharing/PresenterHeartBeat.h"
#include "sharing/PushRequester.h"
#include "sharing/SharingProcessorThread.h"

// The presenter side of screen sharing, as the controller sees it: started when the controller's
// loop starts, stopped and joined when it ends. Viewers, the shared window and the start and
// stop of presenting reach its thread as internal commands; the other settings are kept here.
class PresenterProcessor : public SharingProcessorThread {
public:
    PresenterProcessor();
    // The pacing threads end with the processor: members go before the base's thread.
    ~PresenterProcessor() override;

    // Why remote input is refused (NONE: taken).
    enum class InputRefusal {
        NONE,
        NOT_REMOTE_INPUT,        // neither an input element nor a blanking command
        RESERVED_SENDER,         // one of the presenter's own session ids (3072-3075)
        UNKNOWN_SENDER,          // not a participant of this meeting
        NO_CONTROL,              // a participant not holding control right now
        NO_CLIPBOARD_EXCHANGE,   // clipboard while this meeting exchanges none
        SHORT_ELEMENT,           // an input element with less data than its fields
    };
    // The control rule for remote input: the viewer elements for keys, pointer and clipboard
    // (2000-2002, iDataLength bytes of element data) and the blanking commands (232, 233, no
    // element) come only from the participant holding control at this moment.
    static InputRefusal CheckRemoteInput(int iCommand, int iSenderId, size_t iDataLength);
    // The same, with a refusal logged; true when taken.
    static bool AcceptRemoteInput(int iCommand, int iSenderId, size_t iDataLength);
    static const char* InputRefusalName(InputRefusal eRefusal);

    // The controller's factory for both processors; the program installs it before the
    // client runs (SharingProcessor::m_pFactory).
    static std::unique_ptr<SharingProcessor> Create(SharingProcessor::Kind eKind);
    static void InstallFactory();

    // Ends the thread, then the pacing threads, and joins them all.
    void Stop() override;
    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void AddViewer(int iUserId, int iClientType, int iViewerType, bool bInGoodConnection) override;
    void RemoveViewer(int iUserId) override;
    void SetSharedWindow(intptr_t hWindow) override;
    void SetSharedMonitor(int iMonitor) override;
    void ShowViewer(bool bShow) override;
    void SetDisplayMeetingPanel(bool bDisplay) override;
    void SetFullScreenUpdateInterval() override;
    void RestoreDesktopBackground() override;

    int GetSharedMonitor() const { return m_iSharedMonitor.load(); }
    bool GetDisplayMeetingPanel() const { return m_bDisplayMeetingPanel.load(); }
    int GetFullScreenUpdateInterval() const { return m_iFullScreenUpdateInterval.load(); }
    // Milliseconds between full scans of the shared area (SetFullScreenUpdateInterval).
    int GetFullScanPeriod() const { return m_iFullScanPeriod.load(); }
    PresenterHeartBeat& GetHeartBeat() { return m_oPresenterHeartBeat; }
    PushRequester& GetPushRequester() { return m_oPushRequester; }
    int GetDesktopBackgroundRestores() const { return m_iDesktopBackgroundRestores.load(); }

private:
    // In a session whose screen cannot be captured (Wayland, no X display): logs why and
    // shows the presenter one alert; true then.
    bool RefuseUncapturableSession();

    std::atomic<int> m_iSharedMonitor{0};
    std::atomic<bool> m_bDisplayMeetingPanel{false};
    std::atomic<int> m_iFullScreenUpdateInterval{0};
    std::atomic<int> m_iFullScanPeriod{0};
    // True while the screen is shown to viewers; the push requester's watchdog runs only then.
    std::atomic<bool> m_bShowing{true};
    // Both queue onto this processor's queue; declared after what they read.
    PushRequester m_oPushRequester;
    PresenterHeartBeat m_oPresenterHeartBeat;
    std::atomic<int> m_iDesktopBackgroundRestores{0};
};
