#include "converter/TickDrawPlan.h"

#include <algorithm>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/ScreenItemPainter.h"

bool TickDrawPlan::MakesNewScreen(Screen& rScreen, int iWidth, int iHeight) {
    if (rScreen.bHas && rScreen.iWidth == iWidth && rScreen.iHeight == iHeight)
        return false;
    rScreen.bHas = iWidth > 0 && iHeight > 0;
    rScreen.iWidth = iWidth;
    rScreen.iHeight = iHeight;
    return true;
}

bool TickDrawPlan::IsOpaqueTile(int iType) {
    return iType == ScreenUpdateItem::PGF_IMAGE || iType == ScreenUpdateItem::WEBP_IMAGE;
}

void TickDrawPlan::Clear() {
    m_iFirstSeenDelta = 0;
    m_mCovers.clear();
}

const ScreenUpdateItem* TickDrawPlan::CoverOf(const ScreenUpdateItem* pItem) const {
    if (m_mCovers.empty())
        return nullptr;
    const auto it = m_mCovers.find(pItem);
    return it == m_mCovers.end() ? nullptr : it->second;
}

void TickDrawPlan::Make(const std::vector<ScreenUpdateDelta*>& vDeltas, const Screen& uBefore) {
    Clear();
    // The last delta whose size items make a new screen, and the screen the tick ends with.
    Screen uScreen = uBefore;
    for (size_t d = 0; d < vDeltas.size(); ++d) {
        const ScreenUpdateDelta* pDelta = vDeltas[d];
        if (!pDelta || !pDelta->m_oScreenUpdateItem)
            continue;
        for (int i = 0; i < pDelta->m_hNumberOfImage; ++i) {
            const ScreenUpdateItem& u = pDelta->m_oScreenUpdateItem[i];
            // x and y carry the screen's size, unsigned on the wire.
            if (u.m_iType == ScreenUpdateItem::SCREEN_SIZE &&
                MakesNewScreen(uScreen, static_cast<uint16_t>(u.m_hX), static_cast<uint16_t>(u.m_hY)))
                m_iFirstSeenDelta = d;
        }
    }
    if (!uScreen.bHas)
        return;

    // From the last drawing item back to the first seen delta: the covers met so far lie after
    // the item. A move reads what lies under it and a screen-video picture may write anywhere
    // (or nothing, when it does not decode), so neither lets a cover reach back past it.
    std::vector<Cover> vCovers;
    int64_t iOrder = 0;
    for (size_t d = vDeltas.size(); d-- > m_iFirstSeenDelta;) {
        const ScreenUpdateDelta* pDelta = vDeltas[d];
        if (!pDelta || !pDelta->m_oScreenUpdateItem)
            continue;
        const ScreenUpdateItem* aItems = pDelta->m_oScreenUpdateItem;
        for (int i = pDelta->m_hNumberOfImage; i-- > 0;) {
            const ScreenUpdateItem& u = aItems[i];
            if (!ScreenItemPainter::IsDrawingItem(u.m_iType))
                continue;
            --iOrder;
            if (u.m_iType == ScreenUpdateItem::COPY_RECT) {
                vCovers.clear();
                continue;
            }
            // Positions are unsigned on the wire; a tile writes nothing outside its rectangle.
            const int64_t x0 = static_cast<uint16_t>(u.m_hX), y0 = static_cast<uint16_t>(u.m_hY);
            const int64_t x1 = x0 + u.m_hWidth, y1 = y0 + u.m_hHeight;
            const Cover* pCover = nullptr;
            for (const Cover& c : vCovers)
                if (c.x0 <= x0 && c.y0 <= y0 && x1 <= c.x1 && y1 <= c.y1 && (!pCover || c.iOrder > pCover->iOrder))
                    pCover = &c;
            if (pCover)
                m_mCovers[&u] = pCover->pItem;
            // A cover must be drawn: a codec tile reaching past the screen is left out whole.
            if (!IsOpaqueTile(u.m_iType) || !u.m_sData || u.m_lLength <= 0 || x0 >= x1 || y0 >= y1 ||
                x1 > uScreen.iWidth || y1 > uScreen.iHeight)
                continue;
            const Cover uNew {&u, x0, y0, x1, y1, iOrder};
            if (vCovers.size() < MAX_COVERS) {
                vCovers.push_back(uNew);
                continue;
            }
            auto area = [](const Cover& c) { return (c.x1 - c.x0) * (c.y1 - c.y0); };
            auto itSmallest =
                std::min_element(vCovers.begin(), vCovers.end(), [&](const Cover& a, const Cover& b) {
                    return area(a) < area(b);
                });
            if (area(*itSmallest) < area(uNew))
                *itSmallest = uNew;
        }
        for (int i = 0; i < pDelta->m_hNumberOfImage; ++i) {
            const ScreenUpdateItem& u = aItems[i];
            if (u.m_iType >= ScreenUpdateItem::SCREEN_VIDEO && u.m_iType <= ScreenUpdateItem::SCREEN_VIDEO3 &&
                u.m_sData && u.m_lLength > 0) {
                vCovers.clear();
                break;
            }
        }
    }
}
