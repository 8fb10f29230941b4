#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sharing/MyRegion.h"

// What the application-sharing tracking (bridge thread), the presenter kernel (presenter thread)
// and the annotation window (its own thread) know of the one application being shared.
//
// Lock contract: g_oSharedAppOverlapLock guards both regions; the tracking adds to the overlap
// region under it, the kernel takes, compares and empties under it. Everything else here is
// an atomic read and written without the lock.

// Guards g_oSharedAppOverlapRegion and g_oSharedAppBlackoutRegion.
inline std::mutex g_oSharedAppOverlapLock;

// Where windows of other programs now cover the shared application (screen coordinates).
inline MyRegion g_oSharedAppOverlapRegion;

// The part of the overlap that every capture currently blacks out.
inline MyRegion g_oSharedAppBlackoutRegion;

// The two flags the presenter processor reads; written by the tracking.
inline std::atomic<bool> m_bSharedApplicationOverlapped{false};
inline std::atomic<bool> m_bSharedApplicationMinimized{false};

// The X window the presenter chose to share as an application (0: none), and the board window
// that follows it (0 while none exists). The annotation window reads both.
inline std::atomic<intptr_t> g_hSelectedApplication{0};
inline std::atomic<intptr_t> g_hBoardWindow{0};

// The presenter's annotation window while it is open (0 otherwise): the kernel's focus guard
// lets keys reach it, the tracking restacks around it. Set once the window exists and cleared
// when it ends, under g_oAnnotationWindowLock.
inline std::atomic<intptr_t> g_hAnnotationWindow{0};
inline std::mutex g_oAnnotationWindowLock;

// Asks the tracking to examine the shared window at once and returns after that pass (false
// when nothing ran). Installed by the application-sharing bridge while it runs; null before.
inline std::atomic<bool (*)()> g_pRefreshSharedApplication{nullptr};
