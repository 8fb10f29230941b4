/*
 * Turns each pass's changed rectangles into one bit per grid cell and judges an area by how many
 * of its cells have enough bits set. Record and MotionOf both go through CellSpan, whose clipping
 * keeps their indexes inside the grid Record last sized.
 */
#include "sharing/presenter/TileChangeHistory.h"

#include <algorithm>
#include <bit>

#include "sharing/MyRegion.h"

static_assert(TileChangeHistory::PASSES_KEPT == 16, "one bit per kept pass in a uint16_t");

void TileChangeHistory::Record(const MyRegion& oChanged, int iWidth, int iHeight) {
    if (iWidth != m_iWidth || iHeight != m_iHeight) {
        m_iWidth = std::max(iWidth, 0);
        m_iHeight = std::max(iHeight, 0);
        m_iColumns = (m_iWidth + CELL_SIZE - 1) / CELL_SIZE;
        m_vChanges.assign(size_t(m_iColumns) * size_t((m_iHeight + CELL_SIZE - 1) / CELL_SIZE), 0);
    }
    // Ageing comes before marking, so bit 0 stands for this pass alone; the oldest bit drops out.
    for (uint16_t& uBits : m_vChanges)
        uBits = uint16_t(uBits << 1);
    std::vector<RECT> vRects;
    oChanged.GetRectList(vRects, true, true);
    for (const RECT& rc : vRects) {
        int x0, y0, x1, y1;
        if (!CellSpan(rc, x0, y0, x1, y1))
            continue;
        // OR counts a cell once per pass, however many rectangles touch it.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                m_vChanges[size_t(y) * m_iColumns + x] |= 1;
    }
}

TileEncoder::Motion TileChangeHistory::MotionOf(const RECT& rc) const {
    int x0, y0, x1, y1;
    if (!CellSpan(rc, x0, y0, x1, y1))
        return TileEncoder::Motion::STILL;
    int iBusy = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            iBusy += std::popcount(m_vChanges[size_t(y) * m_iColumns + x]) >= BUSY_CHANGES;
    // Needs a strict majority: of 4 cells, 2 busy give STILL, 3 give KEEPS_CHANGING.
    return int64_t(iBusy) * 2 > int64_t(x1 - x0) * (y1 - y0) ? TileEncoder::Motion::KEEPS_CHANGING
                                                               : TileEncoder::Motion::STILL;
}

bool TileChangeHistory::CellSpan(const RECT& rc, int& iFirstColumn, int& iFirstRow, int& iEndColumn,
                                 int& iEndRow) const {
    const int l = std::clamp<int>(rc.left, 0, m_iWidth), r = std::clamp<int>(rc.right, 0, m_iWidth);
    const int t = std::clamp<int>(rc.top, 0, m_iHeight), b = std::clamp<int>(rc.bottom, 0, m_iHeight);
    if (l >= r || t >= b)
        return false;
    iFirstColumn = l / CELL_SIZE;
    iFirstRow = t / CELL_SIZE;
    // Ends are exclusive and rounded up: pixels 60 to 70 span columns 0 and 1, end 2.
    iEndColumn = (r + CELL_SIZE - 1) / CELL_SIZE;
    iEndRow = (b + CELL_SIZE - 1) / CELL_SIZE;
    return true;
}
