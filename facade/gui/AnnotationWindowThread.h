#pragma once

#include <atomic>
#include <memory>

class GUIAnnotation;

// The presenter's annotation window as its controller (GUIAnnotation) sees it: a window with
// a message loop on a thread of its own, reached only by posted messages. Screen sharing
// installs the factory that makes the real window; without one no window can be opened.
//
// An implementation never waits for its window thread in these calls: the controller calls
// them under its lock, and the window thread takes the same lock in GUIAnnotation::Reset
// when it ends.
class AnnotationWindowThread {
public:
    // Window messages of the annotation window (tools and clear).
    static constexpr int MESSAGE_PEN = 2024;
    static constexpr int MESSAGE_IDLE_CURSOR = 2025;
    static constexpr int MESSAGE_HIGHLIGHTER = 2026;
    static constexpr int MESSAGE_CLEAR = 2027;
    static constexpr int MESSAGE_POINTER = 2028;

    virtual ~AnnotationWindowThread() = default;

    // Starts the thread, which opens the window with iTool (1 pen, 2 highlighter, 3 idle
    // cursor, 4 pointer) and calls oController->Reset(this) when it ends, whatever the
    // reason. False when the thread could not be started (no Reset follows).
    virtual bool Start(int iTool, GUIAnnotation* oController) = 0;
    // Posts a message to the window; false when the thread has ended or will show no window
    // (messages posted while the window is still being made are taken once it shows).
    virtual bool PostWindowMessage(int iMessage) = 0;
    // Asks the window to close (its thread then ends); nothing when there is no window.
    virtual void Close() = 0;
    // Waits, outside the controller's lock, until the thread has made its last call on the
    // controller (its Reset), so that the controller may go; false when it has not after
    // iTimeoutMs. True at once for a thread that never started.
    virtual bool WaitForEnd(int iTimeoutMs) = 0;

    using Factory = std::shared_ptr<AnnotationWindowThread> (*)();
    static inline std::atomic<Factory> m_pFactory{nullptr};
};
