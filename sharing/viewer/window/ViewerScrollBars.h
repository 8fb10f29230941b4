#pragma once

#include <cstdint>
#include <optional>

#include "sharing/viewer/window/ViewerWindowGeometry.h"

// The viewer window's own scroll bars, without any window: which bars a picture needs in the
// client area, where their arrows, troughs and thumbs lie, and which scroll position a press
// or a drag asks for. A bar is an arrow square at each end and the trough between them, in
// which the thumb's length shows the visible part and its place the scroll position.
//
// Positions along a bar are measured from the bar's left (horizontal) or top (vertical) end.
// The owner calls it from one thread at a time (the viewer window's thread).
class ViewerScrollBars {
public:
    using Geometry = ViewerWindowGeometry;

    // A bar's thickness; each arrow is a square of it.
    static constexpr int THICKNESS = 16;
    // A thumb never gets shorter than this, so it can still be taken with the pointer.
    static constexpr int MIN_THUMB = 8;

    enum class Axis { Horizontal, Vertical };
    enum class Part { None, ArrowBack, PageBack, Thumb, PageForward, ArrowForward };

    // The client area below the caption strip and the scaled picture decide the bars: a bar
    // for an axis the picture does not fit, which takes room from the other axis and may
    // call for its bar too. Returns the display area (the client area less the bars, at
    // least 1 x 1).
    Geometry::Size LayOut(Geometry::Size uClient, Geometry::Size uScaled);
    Geometry::Size Client() const { return m_uClient; }
    Geometry::Size Display() const { return m_uDisplay; }
    bool Has(Axis e) const { return e == Axis::Horizontal ? m_bHorizontal : m_bVertical; }
    // A bar's rectangle in the coordinates of the client area below the strip (empty when
    // the bar is not there).
    Geometry::Rect BarRect(Axis e) const;
    // The bar's length along its axis.
    int Length(Axis e) const;

    // The thumb's start and length along the bar for a view (length 0: no room for one).
    struct Thumb {
        int iStart = 0;
        int iLength = 0;
        bool operator==(const Thumb&) const = default;
    };
    Thumb ThumbOf(Axis e, const Geometry::View& uView) const;
    Part PartAt(Axis e, int iAlong, const Geometry::View& uView) const;

    // A press at a place along a bar: the scroll position of that axis it asks for (not yet
    // clamped); none for a press on the thumb, which starts a drag instead.
    std::optional<int> Press(Axis e, int iAlong, const Geometry::View& uView);
    // A move while the thumb is dragged: the position asked for; none without a drag.
    std::optional<int> Drag(int iAlong, const Geometry::View& uView) const;
    bool IsDragging() const { return m_oDrag.has_value(); }
    Axis DragAxis() const { return m_oDrag ? m_oDrag->eAxis : Axis::Horizontal; }
    void Release() { m_oDrag.reset(); }

private:
    struct DragState {
        Axis eAxis;
        int iPressAlong;
        int iStartPosition;
    };
    static int Along(Axis e, Geometry::Point u) { return e == Axis::Horizontal ? u.x : u.y; }

    Geometry::Size m_uClient;
    Geometry::Size m_uDisplay{1, 1};
    bool m_bHorizontal = false;
    bool m_bVertical = false;
    std::optional<DragState> m_oDrag;
};
