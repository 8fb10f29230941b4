#include "converter/ScreenPixels.h"

#include <algorithm>
#include <new>

#include "media/WindowColour.h"
#include "media/codecs/ScreenItemPainter.h"

bool ScreenPixels::Make(int iWidth, int iHeight) {
    const size_t iBytes = static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight) * 4;
    if (iBytes > m_iCapacity) {
        // At least twice the memory held: a screen that grows a little at every delta is
        // allocated a few times, not at each. Never beyond the largest screen.
        constexpr size_t MAX_BYTES = static_cast<size_t>(ScreenItemPainter::MAX_SCREEN_PIXELS) * 4;
        const size_t iGrown = std::max(iBytes, std::min(m_iCapacity * 2, MAX_BYTES));
        Release();
        size_t iCapacity = iGrown;
        m_sMemory.reset(new (std::nothrow) uint8_t[iCapacity]);
        if (!m_sMemory && iCapacity > iBytes) {
            iCapacity = iBytes;
            m_sMemory.reset(new (std::nothrow) uint8_t[iCapacity]);
        }
        if (!m_sMemory)
            return false;
        m_iCapacity = iCapacity;
        ++m_rAccount.iScreenMemoryAllocations;
    }
    // The window colour back where the last screen was written (all of it lies in the memory
    // filled so far), then over memory never filled that this screen covers.
    Fill(0, std::min(m_iAllDrawn, m_iFilled));
    for (const Drawn& d : m_vDrawn)
        for (size_t r = 0; r < d.iRows; ++r)
            Fill(d.iOffset + r * d.iStride, d.iOffset + r * d.iStride + d.iRowBytes);
    if (iBytes > m_iFilled) {
        Fill(m_iFilled, iBytes);
        m_iFilled = iBytes;
    }
    m_vDrawn.clear();
    m_iDrawnBytes = 0;
    m_iAllDrawn = 0;
    m_iBytes = iBytes;
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    return true;
}

void ScreenPixels::Release() {
    m_sMemory.reset();
    m_iCapacity = m_iBytes = m_iFilled = m_iAllDrawn = m_iDrawnBytes = 0;
    m_iWidth = m_iHeight = 0;
    m_vDrawn.clear();
}

void ScreenPixels::MarkDrawn(int64_t x, int64_t y, int64_t iWidth, int64_t iHeight) {
    if (!m_sMemory || m_iAllDrawn >= m_iBytes)
        return;
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min(x + iWidth, m_iWidth);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min(y + iHeight, m_iHeight);
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t iStride = static_cast<size_t>(m_iWidth) * 4;
    const Drawn d {static_cast<size_t>(y0) * iStride + static_cast<size_t>(x0) * 4, static_cast<size_t>(x1 - x0) * 4,
                   iStride, static_cast<size_t>(y1 - y0)};
    m_iDrawnBytes += d.iRowBytes * d.iRows;
    if (m_vDrawn.size() >= MAX_DRAWN || m_iDrawnBytes >= m_iBytes) {
        MarkAllDrawn();
        return;
    }
    m_vDrawn.push_back(d);
}

void ScreenPixels::MarkAllDrawn() {
    m_iAllDrawn = m_iBytes;
    m_vDrawn.clear();
    m_iDrawnBytes = 0;
}

std::unique_ptr<uint8_t[]> ScreenPixels::Replace(std::unique_ptr<uint8_t[]> sPicture) {
    std::unique_ptr<uint8_t[]> sOld = std::move(m_sMemory);
    m_sMemory = std::move(sPicture);
    // What is known of the memory is the picture's size alone.
    m_iCapacity = m_iFilled = m_iBytes;
    MarkAllDrawn();
    return sOld;
}

void ScreenPixels::Fill(size_t iBegin, size_t iEnd) {
    if (iBegin >= iEnd)
        return;
    uint32_t* pPixels = reinterpret_cast<uint32_t*>(m_sMemory.get());
    std::fill(pPixels + iBegin / 4, pPixels + iEnd / 4, WINDOW_COLOUR_BGRA);
    m_rAccount.iScreenBytesFilled += static_cast<int64_t>(iEnd - iBegin);
}
