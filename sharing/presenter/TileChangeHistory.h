#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinGeometry.h"
#include "sharing/presenter/TileEncoder.h"

class MyRegion;

// Which parts of the screen keep changing, so that a tile's encoding effort can follow it:
// an area that changes pass after pass (a dragged window, scrolling text, a clock) is sent
// again soon anyway and is worth only the fast encoding, while a still one (a slide, a dialog
// that appeared) stays on the viewers' screens and is worth the dense one. The signal is
// what the presenter's compare finds on every pass, kept per cell of CELL_SIZE pixels for
// the last PASSES_KEPT compared passes.
//
// Cells are coarser than the compare's tiles on purpose: a window moving a few pixels a pass
// touches a new tile at its leading edge on every pass, but stays within the same cells for
// several. Used by the presenter's thread only.
class TileChangeHistory {
public:
    static constexpr int CELL_SIZE = 64;
    static constexpr int PASSES_KEPT = 16;
    // A cell that changed on this many of the kept passes keeps changing. Two are allowed to a
    // still picture: an application may draw one new page over two passes.
    static constexpr int BUSY_CHANGES = 3;

    // One compared pass over a screen buffer of iWidth x iHeight and what it found changed
    // (buffer coordinates). A buffer of another size starts a new history.
    void Record(const MyRegion& oChanged, int iWidth, int iHeight);
    // KEEPS_CHANGING when most of rc (buffer coordinates) lies in cells that keep changing;
    // STILL otherwise, and for what lies outside the recorded buffer or before the first pass.
    TileEncoder::Motion MotionOf(const RECT& rc) const;

private:
    // The cells overlapped by rc, clipped to the grid; false when none.
    bool CellSpan(const RECT& rc, int& iFirstColumn, int& iFirstRow, int& iEndColumn, int& iEndRow) const;

    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iColumns = 0;
    // Per cell, row by row: bit i set when the cell changed i compared passes ago.
    std::vector<uint16_t> m_vChanges;
};
