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

TickDrawPlan::Box TickDrawPlan::Box::Of(const ScreenUpdateItem& u) {
    const int64_t x0 = static_cast<uint16_t>(u.m_hX), y0 = static_cast<uint16_t>(u.m_hY);
    return {x0, y0, x0 + u.m_hWidth, y0 + u.m_hHeight};
}

void TickDrawPlan::Clear() {
    m_iFirstSeenDelta = 0;
    m_mCovers.clear();
    m_vMet.clear();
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

    // From the last drawing item back to the first seen delta. A delta's screen-video pictures
    // come before its drawing items, and may write anywhere (or nothing, when they do not
    // decode): no cover reaches back past them.
    m_vCovers.clear();
    int64_t iOrder = 0;
    for (size_t d = vDeltas.size(); d-- > m_iFirstSeenDelta;) {
        const ScreenUpdateDelta* pDelta = vDeltas[d];
        if (!pDelta || !pDelta->m_oScreenUpdateItem)
            continue;
        bool bPicture = false;
        for (int i = pDelta->m_hNumberOfImage; i-- > 0;) {
            const ScreenUpdateItem& u = pDelta->m_oScreenUpdateItem[i];
            bPicture = bPicture || (u.m_iType >= ScreenUpdateItem::SCREEN_VIDEO &&
                                    u.m_iType <= ScreenUpdateItem::SCREEN_VIDEO3 && u.m_sData && u.m_lLength > 0);
            if (!ScreenItemPainter::IsDrawingItem(u.m_iType))
                continue;
            const Cover uCover = SearchCover(u, --iOrder, uScreen.iWidth, uScreen.iHeight);
            if (uCover.pItem)
                m_mCovers[&u] = uCover.pItem;
        }
        if (bPicture)
            m_vCovers.clear();
    }
}

TickDrawPlan::AtStop TickDrawPlan::LeftOutAtStop(int iWidth, int iHeight) {
    AtStop uStop {{}, {iWidth, iHeight, 0, 0}, false};
    uStop.vMet.swap(m_vMet);
    Box& a = uStop.uArea;
    // The items met hold no screen-video picture: one empties them.
    m_vCovers.clear();
    for (size_t i = uStop.vMet.size(); i-- > 0;) {
        Met& m = uStop.vMet[i];
        uStop.bAnyDrawn = uStop.bAnyDrawn || !m.bLeftOut;
        if (!m.bLeftOut) {
            // A move drawn at its turn still reads what was left out before it.
            if (m.pItem->m_iType == ScreenUpdateItem::COPY_RECT)
                m_vCovers.clear();
            continue;
        }
        const Cover uCover = SearchCover(*m.pItem, static_cast<int64_t>(i), iWidth, iHeight);
        if (uCover.pItem)
            m.iCover = uCover.iOrder;
        const Box b = Box::Of(*m.pItem);
        a = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, std::min<int64_t>(b.x1, iWidth)),
             std::max(a.y1, std::min<int64_t>(b.y1, iHeight))};
    }
    return uStop;
}

TickDrawPlan::Cover TickDrawPlan::SearchCover(const ScreenUpdateItem& u, int64_t iOrder, int64_t iWidth,
                                              int64_t iHeight) {
    if (u.m_iType == ScreenUpdateItem::COPY_RECT) {
        m_vCovers.clear();
        return {};
    }
    const Box b = Box::Of(u);
    Cover uFound;
    for (const Cover& c : m_vCovers)
        if (c.uBox.Holds(b) && (!uFound.pItem || c.iOrder > uFound.iOrder))
            uFound = c;
    // A cover must be drawn: a codec tile reaching past the screen is left out whole.
    if (!IsOpaqueTile(u.m_iType) || !u.m_sData || u.m_lLength <= 0 || b.IsEmpty() || b.x1 > iWidth ||
        b.y1 > iHeight)
        return uFound;
    if (m_vCovers.size() < MAX_COVERS) {
        m_vCovers.push_back({&u, b, iOrder});
        return uFound;
    }
    auto itSmallest = std::min_element(m_vCovers.begin(), m_vCovers.end(), [](const Cover& x, const Cover& y) {
        return x.uBox.Area() < y.uBox.Area();
    });
    if (itSmallest->uBox.Area() < b.Area())
        *itSmallest = {&u, b, iOrder};
    return uFound;
}
