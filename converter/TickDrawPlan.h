#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class ScreenUpdateDelta;
class ScreenUpdateItem;

// Which of a tick's drawing items can be seen when the tick ends, worked out from the items'
// headers before anything is decoded or drawn.
//
// Only the screen as a tick leaves it is scaled into the frame and encoded, and within a tick
// nothing reads the screen but the tick's own moves. So a tick may hold work that nobody sees,
// and a hostile one holds little else: 2,000 deltas each changing the screen's size and moving
// all of it, or 50 WebP tiles each covering a screen of 8,192 x 4,096, took minutes, one screen
// made or one tile decoded after the other. Like the size items (carried out once a tick), what
// cannot be seen is done once, or not at all:
// - a delta before the tick's last new screen draws into a screen that is made anew after it:
//   its drawing items are left out (its screen video is still decoded: the pictures after it
//   build on it);
// - a tile lying wholly inside a later PGF or WebP tile of the tick, with no move and no
//   screen-video picture between them, is drawn over before anything reads it. PGF and WebP
//   tiles write their whole rectangle, opaque, or nothing; the later tile is named as the
//   cover, and the compositor leaves the covered tile out once the cover has decoded.
//
// What is left out waits for the item it was left out for: the cover at its turn, the new
// screen when its delta makes it. A Stop before that item leaves it unreached, and what was
// left out for it must show after all; the plan keeps the items met since the first left out
// (the owner notes them), and answers at Stop which of them a later one of them covers.
//
// The owner calls it from one thread at a time; the plan refers to the tick's items, which
// must outlive it (until the next Make or Clear).
class TickDrawPlan {
public:
    // The screen before the tick, as its size items would find it.
    struct Screen {
        bool bHas = false;
        int iWidth = 0, iHeight = 0;
    };
    // The rectangle an item writes nothing outside of (positions are unsigned on the wire);
    // empty when x0 >= x1 or y0 >= y1.
    struct Box {
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        static Box Of(const ScreenUpdateItem& u);
        bool IsEmpty() const { return x0 >= x1 || y0 >= y1; }
        bool Holds(const Box& b) const { return x0 <= b.x0 && y0 <= b.y0 && b.x1 <= x1 && b.y1 <= y1; }
        int64_t Area() const { return (x1 - x0) * (y1 - y0); }
    };
    // At most this many covering tiles are looked at for each tile: a tick of tens of thousands
    // of tiles is planned in time linear in their number. The largest are kept.
    static constexpr size_t MAX_COVERS = 8;

    // A drawing item met from the first left out on, in the tick's order.
    struct Met {
        ScreenUpdateItem* pItem;
        bool bLeftOut;  // false: drawn at its turn
        // Left out, the later item of these covering it whole, should that one decode (-1:
        // none). Set by LeftOutAtStop.
        int64_t iCover;
    };
    // What LeftOutAtStop answers: the items met, and where those left out lie on the screen.
    struct AtStop {
        std::vector<Met> vMet;
        Box uArea;
        bool bAnyDrawn;  // some of them were drawn at their turn, after one left out
    };

    // Plans the tick of vDeltas, applied in order to uBefore.
    void Make(const std::vector<ScreenUpdateDelta*>& vDeltas, const Screen& uBefore);
    void Clear();

    // The deltas before this index draw into a screen a later size item of the tick makes anew.
    size_t FirstSeenDelta() const { return m_iFirstSeenDelta; }
    // The later tile covering pItem whole, or null.
    const ScreenUpdateItem* CoverOf(const ScreenUpdateItem* pItem) const;

    // True when a size item for iWidth x iHeight makes a new screen after rScreen (which it
    // then describes): the compositor's own test, shared so that the plan follows it.
    static bool MakesNewScreen(Screen& rScreen, int iWidth, int iHeight);
    // A tile type that writes its whole rectangle or nothing.
    static bool IsOpaqueTile(int iType);

    // The owner left u out, for its cover or for a new screen: it waits for that item.
    void NoteLeftOut(ScreenUpdateItem& u) { m_vMet.push_back({&u, true, -1}); }
    // The owner drew u at its turn; kept only once something was left out before it.
    void NoteDrawn(ScreenUpdateItem& u) {
        if (!m_vMet.empty())
            m_vMet.push_back({&u, false, -1});
    }
    // Nothing met so far can show any more: the cover was drawn at its turn, a new screen was
    // made, or a screen-video picture wrote the whole screen.
    void ForgetLeftOut() { m_vMet.clear(); }
    bool HasLeftOut() const { return !m_vMet.empty(); }
    // The tick ends before the item those were left out for (Stop), on a screen of iWidth x
    // iHeight: each item left out with its cover among the others left out, found as Make
    // finds covers (a tile drawn at its turn covers nothing here: it is drawn again where the
    // items left out are drawn under it). The plan keeps none of them after it.
    AtStop LeftOutAtStop(int iWidth, int iHeight);

private:
    struct Cover {
        const ScreenUpdateItem* pItem = nullptr;
        Box uBox;
        int64_t iOrder = 0;  // the place in the tick: a larger one is drawn later
    };
    // The cover search, fed the drawing items from the last back (m_vCovers emptied where a
    // screen-video picture may lie between them): the latest of the covers kept so far that
    // lies over u whole (pItem null: none), and u kept as a cover for the items before it if it
    // can be one on a screen of iWidth x iHeight. A move reads what lies under it: no cover
    // reaches back past it.
    Cover SearchCover(const ScreenUpdateItem& u, int64_t iOrder, int64_t iWidth, int64_t iHeight);

    size_t m_iFirstSeenDelta = 0;
    std::unordered_map<const ScreenUpdateItem*, const ScreenUpdateItem*> m_mCovers;
    // The search's covers, kept from tick to tick (at most MAX_COVERS).
    std::vector<Cover> m_vCovers;
    std::vector<Met> m_vMet;
};
