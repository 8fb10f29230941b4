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
// The owner calls it from one thread at a time; the plan refers to the tick's items, which
// must outlive it (until the next Make or Clear).
class TickDrawPlan {
public:
    // The screen before the tick, as its size items would find it.
    struct Screen {
        bool bHas = false;
        int iWidth = 0, iHeight = 0;
    };
    // At most this many covering tiles are looked at for each tile: a tick of tens of thousands
    // of tiles is planned in time linear in their number. The largest are kept.
    static constexpr size_t MAX_COVERS = 8;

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

private:
    struct Cover {
        const ScreenUpdateItem* pItem;
        int64_t x0, y0, x1, y1;
        int64_t iOrder;  // the place in the tick: a larger one is drawn later
    };

    size_t m_iFirstSeenDelta = 0;
    std::unordered_map<const ScreenUpdateItem*, const ScreenUpdateItem*> m_mCovers;
};
