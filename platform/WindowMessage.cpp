#include "platform/WindowMessage.h"

#include <map>
#include <mutex>

namespace {
// Guards the window table (Windows()), the X windows (XWindows()) and g_hNextWindow; PostMessage holds it across the
// target's call, so a target must not post or register from inside OnPostedMessage.
std::mutex g_uWindowLock;
std::map<intptr_t, WindowMessage::Target*>& Windows() {
    // Never destroyed: a thread still running at exit (a window's owner the process leaves
    // standing) unregisters after static destruction has begun.
    static auto* pWindows = new std::map<intptr_t, WindowMessage::Target*>;
    return *pWindows;
}
std::map<intptr_t, unsigned long>& XWindows() {
    static std::map<intptr_t, unsigned long> mXWindows;
    return mXWindows;
}
intptr_t g_hNextWindow = 0x1000;
}  // namespace

intptr_t WindowMessage::Register(Target* pTarget) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    intptr_t h = g_hNextWindow;
    g_hNextWindow += 0x10;
    Windows()[h] = pTarget;
    return h;
}

void WindowMessage::Unregister(intptr_t hWindow) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    Windows().erase(hWindow);
    XWindows().erase(hWindow);
}

bool WindowMessage::IsWindow(intptr_t hWindow) {
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    return Windows().count(hWindow) != 0;
}

bool WindowMessage::PostMessage(intptr_t hWindow, uint32_t iMessage, uintptr_t wParam,
                                intptr_t lParam) {
    // The lock is held across the call so a window cannot go away while it is being posted to.
    std::lock_guard<std::mutex> lock(g_uWindowLock);
    auto it = Windows().find(hWindow);
    if (it == Windows().end() || !it->second)
        return false;
    it->second->OnPostedMessage(iMessage, wParam, lParam);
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
