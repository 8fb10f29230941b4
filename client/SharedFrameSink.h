#pragma once

#include <atomic>
#include <memory>

#include "media/CursorState.h"
#include "media/ScreenBuffer.h"

// Where screen sharing hands the shared screen to a consumer beyond the meeting: the
// presenter's frames and cursor, or what a viewer sees, with the part of it that is shared.
// The consumer (the live stream of a broadcast meeting) lives above the sharing layer and
// installs itself at start-up; without one nothing is handed over and nothing is copied.
//
// Threads: the calls come from the presenter's or the viewer's thread; a sink copies what it
// keeps and never waits for its own work.
class SharedFrameSink {
public:
    // True while the sink wants frames; sharing asks before it prepares any.
    virtual bool IsBroadcasting() = 0;
    // The shared screen; the sink copies what it keeps.
    virtual void SharedFrame(const ImageBuffer& uFrame) = 0;
    virtual void SharedCursor(std::unique_ptr<CursorState> pCursor) = 0;
    // The shared part of the frame: left, top, right, bottom.
    virtual void SharedRect(const int aRect[4]) = 0;

    // The installed sink, or null. Installed once and kept for the rest of the process.
    static SharedFrameSink* Installed() { return m_pInstalled.load(); }
    static void Install(SharedFrameSink* pSink) { m_pInstalled = pSink; }
    // The installed sink while it wants frames, else null.
    static SharedFrameSink* Broadcasting() {
        SharedFrameSink* p = Installed();
        return p && p->IsBroadcasting() ? p : nullptr;
    }

protected:
    SharedFrameSink() = default;
    ~SharedFrameSink() = default;

private:
    static inline std::atomic<SharedFrameSink*> m_pInstalled{nullptr};
};
