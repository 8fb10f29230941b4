#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client/OwnedMeetingPacket.h"
#include "sharing/MyRegion.h"
#include "support/MyThread.h"

class DamageWatcher;

// The presenter's listener for screen changes: its thread watches the desktop through the
// X server's Damage extension (the hook of this platform), gathers the changed areas into a
// region and wakes the presenter processor with one PRESENTER_SCREEN_CHANGE (sender 1) on
// its queue, then stays quiet until the processor re-arms it. Changes of the shared window
// and of this process's own video windows are ignored.
//
// The kernel constructs and destroys it but never starts it; a front end may (Start). The
// thread is the only user of its X connection.
class MyHook : public MyThread {
public:
    // The class this process's video windows are marked with (WindowTable::SetOwnClass).
    static constexpr const char* VIDEO_WINDOW_CLASS = "MyVideoWindowClass";
    // How often the own video windows are looked for again (the hook's timer).
    static constexpr int TIMER_INTERVAL_MS = 1000;

    // pInboundQueue: the presenter processor's queue; it must outlive the hook.
    explicit MyHook(MeetingPacketQueue* pInboundQueue);
    ~MyHook() override;

    // Starts the thread and waits until it has either begun watching or given up. True when
    // it watches.
    bool Start();
    // Ends the thread and waits for it; harmless when it does not run.
    void Stop();

    // Reports about this window (the shared one) are ignored; 0: none.
    void SetIgnoredWindow(intptr_t hWindow) { m_hIgnoredWindow = hWindow; }
    // The presenter processor re-arms the notification after each batch of its queue.
    void ArmReport();
    bool IsRunning() const { return m_bRunning.load(); }
    // A copy of the changed area gathered so far (virtual-screen coordinates).
    MyRegion GetChangedRegion();

protected:
    void Run() override;

private:
    // Adds one change (already clipped) and, when armed, queues the notification.
    void AddChange(const RECT& rc);
    void Notify();
    void FindOwnVideoWindows(DamageWatcher& oWatcher);

    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<intptr_t> m_hIgnoredWindow{0};
    MeetingPacketQueue* const m_oInboundQueue;
    // The running thread's watcher, for Stop to wake; guarded by m_csChangedRegion.
    DamageWatcher* m_pWatcher = nullptr;
    // Guards m_oChangedRegion, m_bReportArmed and m_pWatcher. A leaf: the queue's own lock is
    // taken under it (Push), nothing else.
    std::mutex m_csChangedRegion;
    MyRegion m_oChangedRegion;
    bool m_bReportArmed = false;
    // The watcher thread's own: this process's video windows and the ignored window's
    // top-level, as last found.
    std::vector<uint64_t> m_vOwnVideoWindows;
    bool m_bStartDecided = false;
};
