#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/ScreenBuffer.h"

// The viewer's two 32-bit images of the presenter's screen. The window paints the front one
// and draws tiles into it; decoded screen video goes into the back one, which becomes front
// only once the window has painted the front since it became front, so a frame the window
// has not shown yet is overwritten rather than pushed past it.
//
// Threads: the viewer thread makes, replaces and swaps the buffers (under the window's paint
// lock); the window thread reads and draws into the front one under the same lock and sets
// its painted flag. The ready and painted flags are atomics beside each buffer, read without
// the lock.
class ViewerScreenBuffers {
public:
    // Makes (or remakes) both buffers of iWidth x iHeight; the front index keeps its value.
    // New buffers are filled with the system window colour and count as painted and not ready. False for a size the viewer may not set up.
    bool Init(int iWidth, int iHeight);
    void Release();
    bool Exists() const { return m_uBuffer[0].m_pBits != nullptr; }

    int Front() const { return m_iFrontBuffer.load(); }
    int Back() const { return 1 - m_iFrontBuffer.load(); }
    ScreenBuffer& Buffer(int i) { return m_uBuffer[i & 1]; }
    const ScreenBuffer& Buffer(int i) const { return m_uBuffer[i & 1]; }

    bool IsReady(int i) const { return m_bReady[i & 1].load(); }
    bool IsPainted(int i) const { return m_bPainted[i & 1].load(); }
    void SetReady(int i) { m_bReady[i & 1] = true; }
    // Called by the window after it painted the front buffer.
    void SetFrontPainted() { m_bPainted[m_iFrontBuffer.load() & 1] = true; }

    // The back buffer holds a new frame: it becomes front when the front was painted since
    // it became front (true then); otherwise the front stays and the next frame overwrites
    // the back again. The caller holds the window's paint lock.
    bool SwapIfFrontPainted();

private:
    std::vector<uint8_t> m_vPixels[2];
    ScreenBuffer m_uBuffer[2];
    std::atomic<bool> m_bReady[2] = {false, false};
    std::atomic<bool> m_bPainted[2] = {false, false};
    // Starts at 1 and is never reset by a later set-up: tiles go into the second buffer, and
    // the first decoded frame into the first, which becomes front at once.
    std::atomic<int> m_iFrontBuffer{1};
};
