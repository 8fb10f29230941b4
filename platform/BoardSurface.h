#pragma once

#include <cstdint>
#include <string>

#include "platform/WinGeometry.h"
#include "platform/XConnection.h"

// The plain board a shared application is shown on: an override-redirect window (no window
// manager frames, moves or focuses it), created 1 x 1 at the origin and hidden, painted with a
// band along its edges that fades from light blue at the outer edge to white, white inside.
//
// One connection of its own; the owner (the board's thread) uses it from one thread at a time
// and calls DispatchEvents whenever EventDescriptor is readable, so exposures are repainted.
class BoardSurface {
public:
    // The width of the shaded band, and its colour at the outer edge.
    static constexpr int BAND_WIDTH = 20;
    static constexpr int BAND_RED = 167;
    static constexpr int BAND_GREEN = 219;
    static constexpr int BAND_BLUE = 243;

    BoardSurface() = default;
    ~BoardSurface();
    BoardSurface(const BoardSurface&) = delete;
    BoardSurface& operator=(const BoardSurface&) = delete;

    bool Create(const char* sDisplay, std::string& sError);
    void Destroy();
    uint64_t Handle() const { return m_uWindow; }
    // The display's file descriptor, -1 without one.
    int EventDescriptor() const;

    // The whole screen (all monitors) as the root window spans it.
    RECT ScreenRect() const;
    void Move(const RECT& rc);
    void Show();
    void Hide();
    bool IsShown() const { return m_bShown; }
    RECT Rect() const { return m_rcWindow; }
    // Places the board directly under uWindow (its top-level) in the stacking order; false
    // when that window is gone.
    bool PlaceBelow(uint64_t uWindow);
    // Handles what the server sent (exposures); repaints when needed.
    void DispatchEvents();
    void Paint();

private:
    XConnection m_oX;
    uint64_t m_uWindow = 0;
    RECT m_rcWindow{0, 0, 1, 1};
    bool m_bShown = false;
    // The band's colours as pixels, outer edge first, then white.
    unsigned long m_aBand[BAND_WIDTH + 1] = {};
};
