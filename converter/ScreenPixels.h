#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "converter/ConversionAccount.h"

// The memory of the presenter's screen, kept from one screen size to the next.
//
// A new screen size makes the screen anew, all of the window colour. A recording may change the
// size back and forth in every delta of a tick, each delta drawing one pixel (8192 x 4096 and
// 8192 x 4094 are both within the screen cap): a new 128 MB buffer made and filled for each
// delta took a minute for a hundred deltas. So the memory is kept and only grows while the
// screen lasts, and a new screen puts the window colour back only where the last one was
// written: making a screen costs what was drawn since the one before it, and the memory is
// filled whole once per allocation. The owner reports every place it writes (MarkDrawn, or
// MarkAllDrawn for a whole picture).
//
// Counts its allocations and the bytes it fills in the conversion's account.
class ScreenPixels {
public:
    explicit ScreenPixels(ConversionAccount& rAccount) : m_rAccount(rAccount) {}
    ScreenPixels(const ScreenPixels&) = delete;
    ScreenPixels& operator=(const ScreenPixels&) = delete;

    // A screen of iWidth x iHeight (the caller checked both against the screen cap), all of
    // the window colour, at Data(). False, with nothing held, when the memory cannot be had.
    bool Make(int iWidth, int iHeight);
    // Gives the memory back; no screen is held.
    void Release();

    uint8_t* Data() const { return m_sMemory.get(); }
    // The screen's bytes: width x height x 4.
    size_t Bytes() const { return m_iBytes; }

    // The rectangle at x, y (in pixels, clipped to the screen) was written.
    void MarkDrawn(int64_t x, int64_t y, int64_t iWidth, int64_t iHeight);
    // The whole screen was written.
    void MarkAllDrawn();
    // sPicture, of the screen's Bytes(), becomes the screen (it counts as drawn whole); the
    // memory it replaces is handed back, at least Bytes() long.
    std::unique_ptr<uint8_t[]> Replace(std::unique_ptr<uint8_t[]> sPicture);

private:
    // Rows of a rectangle drawn into, as bytes of the memory.
    struct Drawn {
        size_t iOffset, iRowBytes, iStride, iRows;
    };
    // Beyond this many rectangles (or as many bytes as the screen) the whole screen counts as
    // drawn: the list stays small, and putting the colour back costs no more than drawing did.
    static constexpr size_t MAX_DRAWN = 4096;

    void Fill(size_t iBegin, size_t iEnd);

    ConversionAccount& m_rAccount;
    std::unique_ptr<uint8_t[]> m_sMemory;
    size_t m_iCapacity = 0;
    size_t m_iBytes = 0;
    int64_t m_iWidth = 0, m_iHeight = 0;
    // The first m_iFilled bytes hold the window colour, but for the first m_iAllDrawn bytes and
    // the rectangles of m_vDrawn (all within the screen).
    size_t m_iFilled = 0;
    size_t m_iAllDrawn = 0;
    std::vector<Drawn> m_vDrawn;
    size_t m_iDrawnBytes = 0;
};
