#pragma once

#include <cstdint>

// Posted window messages between threads. A window is any object that registers a target;
// its handle (an integer that stands for a pointer-sized value) stays valid until it is
// unregistered. Posting calls the target on the poster's thread: the target queues the
// message to its own thread (a dialog turns it into a queued event), so posting never waits
// for the window to handle it. Posts to one window reach its target one at a time; a post
// waits for nothing of another window (a target that takes its time holds up only its own).
class WindowMessage {
public:
    static constexpr uint32_t WM_USER = 0x0400;

    class Target {
    public:
        virtual ~Target() = default;
        virtual void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) = 0;
    };

    // A new handle for the target (never 0).
    static intptr_t Register(Target* pTarget);
    // After this returns no post reaches the target any more: a post under way to it is
    // waited for. Not from inside the target's own OnPostedMessage.
    static void Unregister(intptr_t hWindow);
    static bool IsWindow(intptr_t hWindow);
    // False when the handle names no window.
    static bool PostMessage(intptr_t hWindow, uint32_t iMessage, uintptr_t wParam, intptr_t lParam);

    // The X window that shows a registered window (0 when it has none, or the handle names no
    // window). A front end sets it on its own handle so that the library's windows can be
    // made inside its window; it goes with Unregister.
    static bool SetXWindow(intptr_t hWindow, unsigned long uXWindow);
    static unsigned long XWindowOf(intptr_t hWindow);
    // The registered window shown by an X window (0 when none is).
    static intptr_t WindowOfXWindow(unsigned long uXWindow);
};
