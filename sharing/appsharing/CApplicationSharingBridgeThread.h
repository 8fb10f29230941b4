#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/WindowMessage.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/appsharing/ScreenShareEngineSink.h"
#include "support/GUICommands.h"
#include "support/MyThread.h"
#include "support/Participant.h"
#include "support/ThreadMailbox.h"

class ApplicationSharingBridgeListener;
class CScreenShareEngine;

// The application-sharing bridge: a thread with the "ApplicationSharingBridge" window's queue
// that owns the application-sharing engine and runs it. Everything that changes the engine
// reaches it as a bridge message; the engine tracks the shared application once a second
// until the presenter's kernel first asks for a pass itself (SharedApplicationState::Refresh,
// reachable while the bridge runs), and from then on only when the kernel asks. The bridge
// owns the shared application's state, which the engine fills and the kernel reads.
//
// The bridge window is a WindowMessage target whose handle the facade is given: posted
// selections (5024) and timer messages arrive through it.
class CApplicationSharingBridgeThread : public MyThread,
                                        private WindowMessage::Target,
                                        private ScreenShareEngineSink {
public:
    // The bridge window's messages, named once.
    static constexpr uint32_t SELECT_APPLICATION_MESSAGE = 5024;
    static constexpr int MY_PARTICIPANT_MESSAGE = 5025;
    static constexpr uint32_t SHARED_TITLE_MESSAGE = 4073;
    static constexpr uint32_t WM_TIMER = 0x0113;
    // What the bridge tells the front end through the GUI layer: the shared item's title (a
    // new[] UTF-8 text as value), and that a selection was handled (value 0, no data).
    static constexpr int SHARED_TITLE_GUI_MESSAGE = PCApplicationSharingMonitor_SHARED_TITLE_PhysicalGUI;
    static constexpr int APPLICATION_SELECTED_GUI_MESSAGE = PCApplicationSharingMonitor_APPLICATION_SELECTED_PhysicalGUI;
    // The bridge's own timer, and the one the kernel's refresh stands for.
    static constexpr int BRIDGE_TIMER_ID = 2000;
    static constexpr int KERNEL_REFRESH_TIMER_ID = 1000;
    static constexpr int BRIDGE_TIMER_MS = 1000;
    // The presenter's screen pass waits this long at most for a pass it asked for: a bridge
    // stuck on its display must not stop the presenter's loop.
    static constexpr int KERNEL_REFRESH_WAIT_MS = 2000;
    // The front end's texts travel cut to this many bytes.
    static constexpr size_t MAX_TITLE_BYTES = 1024;
    // Bridge messages waiting at most: selections and participant records come from people,
    // timer messages one at a time; more means the bridge is stuck.
    static constexpr size_t MAX_QUEUED = 256;
    static constexpr const char* WINDOW_TITLE = "ApplicationSharingBridge";

    explicit CApplicationSharingBridgeThread(ApplicationSharingBridgeListener* pMonitor);
    ~CApplicationSharingBridgeThread() override;

    // Ends the thread and joins it. Safe when not started and twice.
    void Stop();
    // A message for the bridge window; the bridge owns the record from here on and keeps the
    // latest one for the sharing engine.
    void PostMessage(int iMessage, std::unique_ptr<Participant> pParticipant);
    bool GetParticipant(Participant& uOut);
    // Message 5024: share the application of hWindow (0: the desktop again). The sent form
    // returns after the engine handled it. False when the bridge takes no messages.
    bool PostSelectApplication(uint64_t hWindow, bool bReport);
    bool SendSelectApplication(uint64_t hWindow, bool bReport);
    // A timer message sent by someone else than the bridge's own timer: returns after the
    // pass; false when no engine ran one.
    bool SendTimer(int iTimerId);

    // The bridge window's handle (0 before the window exists and after it is gone).
    intptr_t BridgeWindow() const { return m_hBridgeWindow.load(); }
    bool HasEngine() const { return m_bHasEngine.load(); }
    // The tracking passes the engine ran.
    int PassCount() const { return m_iPasses.load(); }
    // The shared application's state this bridge owns.
    const std::shared_ptr<SharedApplicationState>& State() const { return m_pState; }
    // Test access to the engine; run it only through the bridge while the thread runs.
    CScreenShareEngine* Engine() const { return m_pEngine.get(); }

protected:
    void Run() override;

private:
    struct SelectApplication {
        uint64_t m_hWindow;
        bool m_bReport;
    };
    struct MyParticipant {
        std::unique_ptr<Participant> m_pRecord;
    };
    struct Timer {
        int m_iTimerId;
    };
    using Message = std::variant<SelectApplication, MyParticipant, Timer>;

    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override;
    void ChangeSharingWindow(intptr_t hWindow, bool bLost) override;
    void NotifyMeetingStatus(bool bPaused, bool bMinimized) override;
    void SharedTitle(const std::string& sText) override;

    bool Handle(Message& uMessage);
    bool HandleTimer(int iTimerId);
    void CreateEngine();
    void Install();
    void Uninstall();

    ApplicationSharingBridgeListener* m_pMonitor;
    // Made with the bridge; the engine it runs and whoever took it from Running() share it.
    const std::shared_ptr<SharedApplicationState> m_pState = std::make_shared<SharedApplicationState>();
    // Open while the bridge thread takes messages.
    ThreadMailbox<Message> m_oMailbox{"CApplicationSharingBridgeThread", MAX_QUEUED};
    std::atomic<bool> m_bQuit{false};
    // Guards m_pParticipant.
    std::mutex m_uParticipantLock;
    std::unique_ptr<Participant> m_pParticipant;
    // The bridge lock around every engine call.
    std::mutex m_uEngineLock;
    std::unique_ptr<CScreenShareEngine> m_pEngine;
    std::atomic<bool> m_bHasEngine{false};
    // Turns true at the first timer message that is not the bridge's own; read and written
    // on the bridge thread only.
    bool m_bKernelDriven = false;
    std::atomic<int> m_iPasses{0};
    std::atomic<intptr_t> m_hBridgeWindow{0};
};
