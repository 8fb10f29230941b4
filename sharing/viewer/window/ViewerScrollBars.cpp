/*
 * Turns a client size and a scaled picture size into bars, and a place along a bar into a scroll
 * request. LayOut has to run first: bar rectangles, lengths and thumbs are worked out from the
 * display size and the two bar flags it stores. PartAt divides a bar with the help of ThumbOf,
 * Press acts on the part it finds and may record a drag, and Drag reads that record. The scroll
 * position is not kept here; it comes in with the view and leaves as a request.
 */
#include "sharing/viewer/window/ViewerScrollBars.h"

#include <algorithm>

using Geometry = ViewerWindowGeometry;

Geometry::Size ViewerScrollBars::LayOut(Geometry::Size uClient, Geometry::Size uScaled) {
    m_uClient = uClient;
    m_bHorizontal = m_bVertical = false;
    // The needed size grows by a bar's thickness as bars are added. A 790 x 610 picture in 800 x
    // 600 lacks height, so the vertical bar makes the needed width 806, the next pass adds the
    // horizontal bar, and 784 x 584 is left. A flag is set at most once, so the loop ends.
    Geometry::Size uNeeded = uScaled;
    // A bar added for one axis narrows the other, which may then need its own bar.
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        if (!m_bHorizontal && uClient.iWidth < uNeeded.iWidth) {
            m_bHorizontal = bChanged = true;
            uNeeded.iHeight += THICKNESS;
        }
        if (!m_bVertical && uClient.iHeight < uNeeded.iHeight) {
            m_bVertical = bChanged = true;
            uNeeded.iWidth += THICKNESS;
        }
    }
    m_uDisplay = {std::max(1, uClient.iWidth - (m_bVertical ? THICKNESS : 0)),
                  std::max(1, uClient.iHeight - (m_bHorizontal ? THICKNESS : 0))};
    // A new layout in the middle of a drag can take the dragged bar away.
    if (m_oDrag && !Has(m_oDrag->eAxis))
        m_oDrag.reset();
    return m_uDisplay;
}

Geometry::Rect ViewerScrollBars::BarRect(Axis e) const {
    if (!Has(e))
        return {};
    if (e == Axis::Horizontal)
        return {0, m_uDisplay.iHeight, m_uDisplay.iWidth, m_uDisplay.iHeight + THICKNESS};
    return {m_uDisplay.iWidth, 0, m_uDisplay.iWidth + THICKNESS, m_uDisplay.iHeight};
}

int ViewerScrollBars::Length(Axis e) const {
    return e == Axis::Horizontal ? m_uDisplay.iWidth : m_uDisplay.iHeight;
}

ViewerScrollBars::Thumb ViewerScrollBars::ThumbOf(Axis e, const Geometry::View& uView) const {
    const int iTrack = Length(e) - 2 * THICKNESS;
    // Besides hiding the thumb, this keeps the clamp below valid, which needs MIN_THUMB to be no
    // more than the trough.
    if (!Has(e) || iTrack < MIN_THUMB)
        return {THICKNESS, 0};
    const int iLimit = std::max(0, Along(e, Geometry::ScrollLimit(uView)));
    const int iPage = Length(e);
    const int iRange = iPage + iLimit;
    // The thumb is to the trough as the page is to the whole range. With a length of 432 and a
    // scroll limit of 432, the trough is 400 and the thumb 400 * 432 / 864 = 200; at position 216
    // it starts at 16 + 200 * 216 / 432 = 116.
    const int iThumb = std::clamp(int(int64_t(iTrack) * iPage / std::max(1, iRange)), MIN_THUMB, iTrack);
    const int iPosition = std::clamp(Along(e, uView.uScroll), 0, iLimit);
    const int iStart = THICKNESS + (iLimit > 0 ? int(int64_t(iTrack - iThumb) * iPosition / iLimit) : 0);
    return {iStart, iThumb};
}

ViewerScrollBars::Part ViewerScrollBars::PartAt(Axis e, int iAlong, const Geometry::View& uView) const {
    const int iLength = Length(e);
    if (!Has(e) || iAlong < 0 || iAlong >= iLength)
        return Part::None;
    if (iAlong < THICKNESS)
        return Part::ArrowBack;
    if (iAlong >= iLength - THICKNESS)
        return Part::ArrowForward;
    const Thumb u = ThumbOf(e, uView);
    if (u.iLength == 0)
        return Part::None;
    if (iAlong < u.iStart)
        return Part::PageBack;
    if (iAlong >= u.iStart + u.iLength)
        return Part::PageForward;
    return Part::Thumb;
}

std::optional<int> ViewerScrollBars::Press(Axis e, int iAlong, const Geometry::View& uView) {
    const int iCurrent = Along(e, uView.uScroll);
    using A = Geometry::ScrollAction;
    switch (PartAt(e, iAlong, uView)) {
    case Part::ArrowBack: return Geometry::ScrollRequest(A::LineBack, iCurrent, 0);
    case Part::ArrowForward: return Geometry::ScrollRequest(A::LineForward, iCurrent, 0);
    case Part::PageBack: return Geometry::ScrollRequest(A::PageBack, iCurrent, 0);
    case Part::PageForward: return Geometry::ScrollRequest(A::PageForward, iCurrent, 0);
    // The drag keeps where it began, so later moves are measured from there and rounding does not
    // add up.
    case Part::Thumb: m_oDrag = DragState{e, iAlong, iCurrent}; return std::nullopt;
    case Part::None: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> ViewerScrollBars::Drag(int iAlong, const Geometry::View& uView) const {
    if (!m_oDrag)
        return std::nullopt;
    const Axis e = m_oDrag->eAxis;
    const Thumb u = ThumbOf(e, uView);
    // The room the thumb can move in. With 200 free and a limit of 432, a move of 50 from position
    // 216 asks for 216 + 108 = 324.
    const int iFree = Length(e) - 2 * THICKNESS - u.iLength;
    const int iLimit = std::max(0, Along(e, Geometry::ScrollLimit(uView)));
    if (iFree <= 0 || iLimit == 0)
        return m_oDrag->iStartPosition;
    // The thumb follows the pointer: its way through the free part of the trough spans the
    // whole scroll range.
    const int64_t iMoved = int64_t(iAlong - m_oDrag->iPressAlong) * iLimit / iFree;
    return int(std::clamp<int64_t>(m_oDrag->iStartPosition + iMoved, 0, iLimit));
}
