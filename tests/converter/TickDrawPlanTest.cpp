#include "converter/TickDrawPlan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/ScreenUpdateItem.h"

namespace {

// A drawing item as the compositor met it: its header, and whether it was left out.
struct Noted {
    int iType;
    int x, y, w, h;
    bool bLeftOut;
    bool bData = true;
};

constexpr int WEBP = ScreenUpdateItem::WEBP_IMAGE, PGF = ScreenUpdateItem::PGF_IMAGE,
              PNG = ScreenUpdateItem::PNG_IMAGE, MOVE = ScreenUpdateItem::COPY_RECT;
constexpr bool OUT = true, DRAWN = false;

}  // namespace

// Stop before the item the tick's items were left out for: the plan names, for each item left
// out, the later one left out that covers it whole (drawn in its place should it decode), found
// as the tick's covers are, and where the items left out lie on a screen of 64 x 48. Only the
// headers count here: no tile is decoded.
TEST(TickDrawPlan, AtStopTheItemsLeftOutAreCoveredOnlyByLaterOnesLeftOut) {
    constexpr int W = 64, H = 48;
    struct Row {
        const char* sWhat;
        std::vector<Noted> vNoted;  // in the tick's order
        // The cover of each item kept (-1: none), from the first left out on.
        std::vector<int64_t> vCovers;
        TickDrawPlan::Box uArea;
        bool bAnyDrawn;
    };
    std::vector<Row> rows = {
        {"one tile left out", {{WEBP, 0, 0, 16, 16, OUT}}, {-1}, {0, 0, 16, 16}, false},
        {"a later WebP tile left out covering it whole",
         {{PNG, 4, 4, 8, 8, OUT}, {WEBP, 0, 0, 16, 16, OUT}},
         {1, -1},
         {0, 0, 16, 16},
         false},
        {"of two covering it, the later",
         {{PNG, 4, 4, 8, 8, OUT}, {WEBP, 0, 0, 16, 16, OUT}, {PGF, 0, 0, 32, 32, OUT}},
         {2, 2, -1},
         {0, 0, 32, 32},
         false},
        {"a tile drawn at its turn covers nothing (it is drawn again over what is drawn under it)",
         {{PNG, 4, 4, 8, 8, OUT}, {WEBP, 0, 0, 16, 16, DRAWN}},
         {-1, -1},
         {4, 4, 12, 12},
         true},
        {"a tile drawn before the first left out is not kept",
         {{WEBP, 0, 0, 16, 16, DRAWN}, {PNG, 4, 4, 8, 8, OUT}},
         {-1},
         {4, 4, 12, 12},
         false},
        {"a move drawn at its turn reads what lies before it: no cover reaches past it",
         {{WEBP, 0, 0, 16, 16, OUT}, {MOVE, 32, 0, 8, 8, DRAWN}, {WEBP, 0, 0, 16, 16, OUT}},
         {-1, -1, -1},
         {0, 0, 16, 16},
         true},
        {"a move left out reads what lies before it as well",
         {{WEBP, 0, 0, 16, 16, OUT}, {MOVE, 32, 0, 8, 8, OUT}, {WEBP, 0, 0, 16, 16, OUT}},
         {-1, -1, -1},
         {0, 0, 40, 16},
         false},
        {"a PNG tile covers nothing (it may be transparent)",
         {{WEBP, 0, 0, 16, 16, OUT}, {PNG, 0, 0, 32, 32, OUT}},
         {-1, -1},
         {0, 0, 32, 32},
         false},
        {"a tile reaching past the screen covers nothing, and the area ends at the screen's edge",
         {{PNG, 60, 40, 4, 4, OUT}, {WEBP, 56, 32, 16, 16, OUT}},
         {-1, -1},
         {56, 32, W, H},
         false},
        {"a tile without data covers nothing",
         {{PNG, 4, 4, 8, 8, OUT}, {WEBP, 0, 0, 16, 16, OUT, false}},
         {-1, -1},
         {0, 0, 16, 16},
         false},
    };
    // The largest MAX_COVERS tiles after an item are looked at: behind that many larger ones
    // elsewhere, a small tile covering it is not; behind one fewer, it is.
    for (const size_t iLarger : {TickDrawPlan::MAX_COVERS - 1, TickDrawPlan::MAX_COVERS}) {
        const bool bFull = iLarger == TickDrawPlan::MAX_COVERS;
        Row row {bFull ? "MAX_COVERS larger tiles elsewhere after the small cover"
                       : "one fewer larger tile elsewhere after the small cover",
                 {{PNG, 0, 0, 8, 8, OUT}, {WEBP, 0, 0, 10, 10, OUT}},
                 {bFull ? -1 : 1, -1},
                 {0, 0, 48, 32},
                 false};
        const int64_t iLast = static_cast<int64_t>(iLarger) + 1;
        for (size_t i = 0; i < iLarger; ++i) {
            row.vNoted.push_back({WEBP, 16, 0, 32, 32, OUT});
            row.vCovers.push_back(i + 1 < iLarger ? iLast : -1);
        }
        rows.push_back(row);
    }

    static uint8_t aData[4] = {1, 2, 3, 4};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        std::vector<ScreenUpdateItem> vItems(row.vNoted.size());
        TickDrawPlan oPlan;
        for (size_t i = 0; i < vItems.size(); ++i) {
            const Noted& n = row.vNoted[i];
            ScreenUpdateItem& u = vItems[i];
            u.m_iType = n.iType;
            u.m_hX = int16_t(n.x), u.m_hY = int16_t(n.y);
            u.m_hWidth = uint16_t(n.w), u.m_hHeight = uint16_t(n.h);
            u.m_bOwnData = false;
            if (n.bData)
                u.m_sData = aData, u.m_lLength = int32_t(sizeof aData);
            if (n.bLeftOut)
                oPlan.NoteLeftOut(u);
            else
                oPlan.NoteDrawn(u);
        }
        ASSERT_TRUE(oPlan.HasLeftOut());
        const TickDrawPlan::AtStop uStop = oPlan.LeftOutAtStop(W, H);
        EXPECT_FALSE(oPlan.HasLeftOut()) << "the answer keeps the items";
        ASSERT_EQ(uStop.vMet.size(), row.vCovers.size());
        const size_t iFirst = vItems.size() - row.vCovers.size();
        for (size_t i = 0; i < uStop.vMet.size(); ++i) {
            EXPECT_EQ(uStop.vMet[i].pItem, &vItems[iFirst + i]) << i;
            EXPECT_EQ(uStop.vMet[i].bLeftOut, row.vNoted[iFirst + i].bLeftOut) << i;
            EXPECT_EQ(uStop.vMet[i].iCover, row.vCovers[i]) << i;
        }
        const TickDrawPlan::Box& a = uStop.uArea;
        EXPECT_TRUE(a.x0 == row.uArea.x0 && a.y0 == row.uArea.y0 && a.x1 == row.uArea.x1 && a.y1 == row.uArea.y1)
            << a.x0 << "," << a.y0 << " .. " << a.x1 << "," << a.y1;
        EXPECT_EQ(uStop.bAnyDrawn, row.bAnyDrawn);
    }
}
