/*
 * Watches the X desktop for changes on a thread of its own and tells the presenter about them
 * through its packet queue. Run waits for a batch of changes, drops those of ignored windows,
 * clips the rest to the screen, adds them to m_oChangedRegion and lets Notify queue a packet if
 * the report is armed. Queuing disarms the report until ArmReport. Region, arming and watcher
 * pointer are shared under m_csChangedRegion.
 */
#include "sharing/presenter/MyHook.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/DamageWatcher.h"
#include "platform/WindowTable.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

namespace {
// The sender id the presenter processor expects on the hook's notification.
constexpr uint16_t HOOK_SENDER_ID = 1;
}  // namespace

MyHook::MyHook(MeetingPacketQueue* pInboundQueue) : m_oInboundQueue(pInboundQueue) {}

MyHook::~MyHook() {
    Stop();
}

bool MyHook::Start() {
    if (IsStarted())
        return m_bRunning;
    // An earlier Stop leaves this set, and Run's loop would then end at once.
    m_bStop = false;
    if (!StartThreadAndWait())
        return false;
    // The thread says within its first steps whether it watches (or has already ended).
    while (!m_bRunning && !WaitForFinished(10)) {
        std::lock_guard<std::mutex> g(m_csChangedRegion);
        if (m_bStartDecided)
            break;
    }
    return m_bRunning;
}

void MyHook::Stop() {
    if (!IsStarted())
        return;
    LOG_WRITE("MyHook::Stop", 3, "Enter");
    // Set before the lock is taken: if the watcher is not published yet, Run reaches its loop test
    // later and sees the flag, so no wake is missed.
    m_bStop = true;
    {
        // The watcher lives on Run's stack. Run clears the pointer under this lock before it
        // leaves, so the watcher cannot vanish during Wake.
        std::lock_guard<std::mutex> g(m_csChangedRegion);
        if (m_pWatcher)
            m_pWatcher->Wake();
    }
    Join();
    LOG_WRITE("MyHook::Stop", 3, "Exit");
}

void MyHook::ArmReport() {
    std::lock_guard<std::mutex> g(m_csChangedRegion);
    m_bReportArmed = true;
}

MyRegion MyHook::GetChangedRegion() {
    std::lock_guard<std::mutex> g(m_csChangedRegion);
    return m_oChangedRegion;
}

void MyHook::FindOwnVideoWindows(DamageWatcher& oWatcher) {
    m_vOwnVideoWindows.clear();
    WindowTable oTable;
    std::string sError;
    std::vector<WindowTable::Entry> vWindows;
    // On failure the list stays empty until the next timer round, and own video windows count as
    // ordinary changes meanwhile.
    if (!oTable.Open(nullptr, sError) || !oTable.List(vWindows, sError))
        return;
    // Class and process must both match, so another process's windows of the same class are not
    // skipped. Top-levels are stored because Run compares them with the window of each change.
    for (const WindowTable::Entry& e : vWindows)
        if (e.m_sOwnClass == VIDEO_WINDOW_CLASS && e.m_iPid == int(::getpid()))
            if (const uint64_t uTop = oWatcher.TopLevelOf(e.m_uWindow))
                m_vOwnVideoWindows.push_back(uTop);
}

void MyHook::AddChange(const RECT& rc) {
    std::lock_guard<std::mutex> g(m_csChangedRegion);
    m_oChangedRegion.Union(MyRegion(rc));
}

void MyHook::Notify() {
    std::lock_guard<std::mutex> g(m_csChangedRegion);
    if (!m_bReportArmed || m_oChangedRegion.GetRectCount() == 0)
        return;
    // Disarmed before the push, so further batches queue nothing until ArmReport. The packet is a
    // bare header; the area itself is read with GetChangedRegion.
    m_bReportArmed = false;
    if (!m_oInboundQueue)
        return;
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = MeetingCommand::PRESENTER_SCREEN_CHANGE;
    oPacket->m_hFromUserId = HOOK_SENDER_ID;
    oPacket->m_hTotalLength = MeetingPacket::HEADER_SIZE;
    m_oInboundQueue->Push(std::move(oPacket));
}

void MyHook::Run() {
    LOG_WRITE("MyHook::Run", 3, "Enter");
    DamageWatcher oWatcher;
    std::string sError;
    if (!oWatcher.Open(nullptr, sError)) {
        // Sharing goes on without the hook, on the presenter's periodic scans.
        LOG_WRITE("MyHook::Run", 1, "HookInstall() failed: %s", sError.c_str());
        std::lock_guard<std::mutex> g(m_csChangedRegion);
        m_bStartDecided = true;
        return;
    }
    LOG_WRITE("MyHook::Run", 3, "HookInstall() succeeded.");
    FindOwnVideoWindows(oWatcher);
    {
        std::lock_guard<std::mutex> g(m_csChangedRegion);
        m_pWatcher = &oWatcher;
        m_bReportArmed = true;
        m_bStartDecided = true;
    }
    m_bRunning = true;
    auto tNextTimer = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMER_INTERVAL_MS);
    intptr_t hIgnored = -1;
    uint64_t uIgnoredTop = 0;
    std::vector<DamageWatcher::Change> vChanges;
    while (!m_bStop) {
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tNextTimer) {
            // The timer: only the own video windows are looked for; never a notification.
            FindOwnVideoWindows(oWatcher);
            // Makes the next batch look up the ignored window's top-level again, even if the
            // handle stayed the same.
            hIgnored = -1;
            tNextTimer = tNow + std::chrono::milliseconds(TIMER_INTERVAL_MS);
        }
        // With the timer due at 1000 ms and now at 250, the wait is given 750, so steady changes
        // cannot put the timer off.
        const int iWaitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(tNextTimer - tNow).count());
        vChanges.clear();
        if (!oWatcher.Wait(std::max(iWaitMs, 0), vChanges)) {
            LOG_WRITE("MyHook::Run", 1, "the connection to the X display was lost");
            break;
        }
        if (vChanges.empty())
            continue;
        if (m_hIgnoredWindow.load() != hIgnored) {
            hIgnored = m_hIgnoredWindow.load();
            uIgnoredTop = hIgnored ? oWatcher.TopLevelOf(uint64_t(hIgnored)) : 0;
        }
        const RECT rcScreen = oWatcher.ScreenRect();
        for (const DamageWatcher::Change& c : vChanges) {
            if ((uIgnoredTop && c.m_uWindow == uIgnoredTop) ||
                std::find(m_vOwnVideoWindows.begin(), m_vOwnVideoWindows.end(), c.m_uWindow) != m_vOwnVideoWindows.end())
                continue;
            // On a 1920x1080 screen, 1900,500,2000,600 becomes 1900,500,1920,600; a change from
            // 1930 to 2000 ends with left beyond right and is dropped.
            const RECT rc{std::max(c.m_rc.left, rcScreen.left), std::max(c.m_rc.top, rcScreen.top),
                          std::min(c.m_rc.right, rcScreen.right), std::min(c.m_rc.bottom, rcScreen.bottom)};
            if (rc.left < rc.right && rc.top < rc.bottom)
                AddChange(rc);
        }
        Notify();
    }
    {
        std::lock_guard<std::mutex> g(m_csChangedRegion);
        m_pWatcher = nullptr;
    }
    LOG_WRITE("MyHook::Run", 3, "HookRemove() is called");
    m_bRunning = false;
    LOG_WRITE("MyHook::Run", 3, "Exit");
}
