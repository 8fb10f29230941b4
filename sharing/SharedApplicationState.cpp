/*
 * Holds what is known about the shared application's window: the regions covering it, its cover
 * flags and window handles, all under one lock. Covered areas are gathered with AddCovered, and
 * TakeCovered then turns them into the blackout and starts a new gathering. The refresh callback
 * has a lock of its own. A process-wide pointer lets other code reach the installed state.
 */
#include "sharing/SharedApplicationState.h"

#include <utility>

namespace {
// The running bridge's state; one bridge per process, the last started wins.
std::mutex g_uRunningLock;
std::shared_ptr<SharedApplicationState> g_pRunning;
}  // namespace

void SharedApplicationState::AddCovered(const MyRegion& oCovered) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_oCovered.Union(oCovered);
}

void SharedApplicationState::ClearCovered() {
    std::lock_guard<std::mutex> g(m_uLock);
    if (m_oCovered.GetRectCount() > 0)
        m_oCovered.Clear();
}

MyRegion SharedApplicationState::Covered() const {
    std::lock_guard<std::mutex> g(m_uLock);
    return m_oCovered;
}

MyRegion SharedApplicationState::TakeCovered(bool& bNewlyBlocked) {
    std::lock_guard<std::mutex> g(m_uLock);
    // True only on the change from no blackout to some, not while one continues.
    bNewlyBlocked = m_oBlackout.GetRectCount() == 0 && m_oCovered.GetRectCount() != 0;
    // The difference has to be taken before the blackout is replaced, or both regions would be the
    // same.
    MyRegion oUncovered = m_oBlackout.GetDifference(m_oCovered);
    m_oBlackout = m_oCovered;
    m_oCovered.Clear();
    return oUncovered;
}

MyRegion SharedApplicationState::Blackout() const {
    std::lock_guard<std::mutex> g(m_uLock);
    return m_oBlackout;
}

void SharedApplicationState::ClearRegions() {
    std::lock_guard<std::mutex> g(m_uLock);
    m_oCovered.Clear();
    m_oBlackout.Clear();
}

SharedApplicationState::Cover SharedApplicationState::GetCover() const {
    std::lock_guard<std::mutex> g(m_uLock);
    return m_uCover;
}

void SharedApplicationState::SetCover(const Cover& uCover) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_uCover = uCover;
}

// Changes one flag under the lock; a GetCover followed by SetCover could undo another thread's
// change in between.
void SharedApplicationState::SetOverlapped(bool bOverlapped) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_uCover.m_bSharedApplicationOverlapped = bOverlapped;
}

void SharedApplicationState::SetMinimized(bool bMinimized) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_uCover.m_bSharedApplicationMinimized = bMinimized;
}

// The handle comes by reference so that it is read under the lock, not before it.
intptr_t SharedApplicationState::Read(const intptr_t& hHeld) const {
    std::lock_guard<std::mutex> g(m_uLock);
    return hHeld;
}

void SharedApplicationState::Write(intptr_t& hHeld, intptr_t hWindow) {
    std::lock_guard<std::mutex> g(m_uLock);
    hHeld = hWindow;
}

void SharedApplicationState::Forget(intptr_t& hHeld, intptr_t hWindow) {
    std::lock_guard<std::mutex> g(m_uLock);
    // A handle already replaced by another window is kept.
    if (hHeld == hWindow)
        hHeld = 0;
}

void SharedApplicationState::SetRefresh(std::function<bool()> fRefresh) {
    std::lock_guard<std::mutex> g(m_uRefreshLock);
    m_fRefresh = std::move(fRefresh);
}

// The callback runs with the refresh lock held, so it must not call SetRefresh or Refresh, while
// SetRefresh from another thread waits until it has finished. False when none is set.
bool SharedApplicationState::Refresh() {
    std::lock_guard<std::mutex> g(m_uRefreshLock);
    return m_fRefresh && m_fRefresh();
}

// The returned pointer may be null; otherwise it keeps the state alive even after Uninstall.
std::shared_ptr<SharedApplicationState> SharedApplicationState::Running() {
    std::lock_guard<std::mutex> g(g_uRunningLock);
    return g_pRunning;
}

void SharedApplicationState::Install(std::shared_ptr<SharedApplicationState> pState) {
    std::lock_guard<std::mutex> g(g_uRunningLock);
    g_pRunning = std::move(pState);
}

void SharedApplicationState::Uninstall(const SharedApplicationState* pState) {
    std::lock_guard<std::mutex> g(g_uRunningLock);
    // A bridge that ends late does not remove its successor's state.
    if (g_pRunning.get() == pState)
        g_pRunning.reset();
}
