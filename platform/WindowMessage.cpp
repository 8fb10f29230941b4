#include "platform/WindowMessage.h"

#include <map>
#include <memory>
#include <mutex>

namespace {
// A registered window. Its call lock is held across the target's call, so posts to one window
// reach it one at a time and Unregister can wait for a call under way; it is a lock of its
// own, so a target that takes its time (a dialog whose message waits for a core being made)
// holds up posts to that window only, never to the others.
struct Window {
    explicit Window(WindowMessage::Target* p) : pTarget(p) {}
    std::mutex uCallLock;
    WindowMessage::Target* pTarget;  // under uCallLock; null once unregistered
};

// Guards the window table (Windows()), the X windows (XWindows()) and g_hNextWindow; never held
// across a target's call, nor while a call lock is waited for. A target must not post or
// unregister from inside OnPostedMessage (its own call lock is held there).
std::mutex g_uWindowLock;
std::map<intptr_t, std::shared_ptr<Window>>& Windows() {
    // Never destroyed: a thread still running at exit (a window's owner the process leaves
    // standing) unregisters after static destruction has begun.
    static auto* pWindows = new std::map<intptr_t, std::shared_ptr<Window>>;
    return *pWindows;
}
std::map<intptr_t, unsigned long>& XWindows() {
    static std::map<intptr_t, unsigned long> mXWindows;
    return mXWindows;
}
intptr_t g_hNextWindow = 0x1000;
}  // namespace

intptr_t WindowMessage::Register(Target* pTarget) {
    auto pWindow = std::make_shared<Window>(pTarget);
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    intptr_t h = g_hNextWindow;
    g_hNextWindow += 0x10;
    Windows()[h] = std::move(pWindow);
    return h;
}

void WindowMessage::Unregister(intptr_t hWindow) {
    std::shared_ptr<Window> pWindow;
    {
        std::lock_guard<std::mutex> lock(g_uWindowLock);
        auto it = Windows().find(hWindow);
        if (it != Windows().end()) {
            pWindow = std::move(it->second);
            Windows().erase(it);
        }
        XWindows().erase(hWindow);
    }
    if (!pWindow)
        return;
    // A post that found the window before it left the table is either under way (waited for
    // here) or finds no target once it gets the call lock.
    std::lock_guard<std::mutex> lock(pWindow->uCallLock);
    pWindow->pTarget = nullptr;
}

bool WindowMessage::IsWindow(intptr_t hWindow) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    return Windows().count(hWindow) != 0;
}

bool WindowMessage::PostMessage(intptr_t hWindow, uint32_t iMessage, uintptr_t wParam,
                                intptr_t lParam) {
    std::shared_ptr<Window> pWindow;
    {
        std::lock_guard<std::mutex> lock(g_uWindowLock);
        auto it = Windows().find(hWindow);
        if (it == Windows().end())
            return false;
        pWindow = it->second;
    }
    // The call lock keeps the window from going away while it is being posted to.
    std::lock_guard<std::mutex> lock(pWindow->uCallLock);
    if (!pWindow->pTarget)
        return false;
    pWindow->pTarget->OnPostedMessage(iMessage, wParam, lParam);
    return true;
}

bool WindowMessage::SetXWindow(intptr_t hWindow, unsigned long uXWindow) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    if (Windows().count(hWindow) == 0)
        return false;
    if (uXWindow)
        XWindows()[hWindow] = uXWindow;
    else
        XWindows().erase(hWindow);
    return true;
}

unsigned long WindowMessage::XWindowOf(intptr_t hWindow) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    auto it = XWindows().find(hWindow);
    return it == XWindows().end() ? 0 : it->second;
}

intptr_t WindowMessage::WindowOfXWindow(unsigned long uXWindow) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    if (!uXWindow)
        return 0;
    for (const auto& [hWindow, uX] : XWindows())
        if (uX == uXWindow)
            return hWindow;
    return 0;
}
