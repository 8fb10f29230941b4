/*
 * Checks MyRegion's set operations, list orders, array sizes, allocation failures and offsets
 * against expected rectangles and against a bitmap model. Stored reads a region's rectangles and
 * Describe turns them into text, so a failed comparison prints both lists; BandedFormFault looks
 * at the raw boxes instead, because different cuts can cover the same pixels. Tables drive the
 * edge cases, while the random test applies each operation to a region and to its Bitmap. The
 * allocation limit outlasts the call that sets it, so it is lifted with -1 before results are
 * read.
 */
#include "sharing/MyRegion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The order of the rectangles counts, so this also compares stored order. An empty list gives "",
// which is how an empty region matches an expected {}.
std::string Describe(const std::vector<RECT>& v) {
    std::string s;
    for (const RECT& r : v)
        s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
             std::to_string(r.bottom) + ")";
    return s;
}

std::vector<RECT> Stored(const MyRegion& u) {
    std::vector<RECT> v;
    // The first flag asks for boxes from left to right, the second for bands from top to bottom;
    // both true is the order of the box array.
    u.GetRectList(v, true, true);
    return v;
}

MyRegion FromList(const std::vector<RECT>& v) {
    MyRegion u;
    u.SetRectList(v);
    return u;
}

// The five properties of the banded form, checked on the boxes themselves; empty when all
// hold, else the first one broken.
std::string BandedFormFault(const REGION& g) {
    // One slot is required even of an empty region.
    if (g.size < 1)
        return "no slot allocated";
    if (g.numRects < 0 || g.numRects > g.size)
        return "box count outside the array";
    // An empty region has to carry zero extents. For a region with boxes the extents are not
    // looked at here; the table test and the random test compare GetBoundingRect for that.
    if (g.numRects == 0)
        return (g.extents.x1 || g.extents.x2 || g.extents.y1 || g.extents.y2) ? "empty region with extents" : "";
    for (int i = 0; i < g.numRects; ++i) {
        const BOX& b = g.rects[i];
        if (!(b.x1 < b.x2 && b.y1 < b.y2))
            return "invalid box " + std::to_string(i);
        if (i == 0)
            continue;
        const BOX& p = g.rects[i - 1];
        // An equal top means the same band, so the bottoms must agree and a gap must lie between
        // the boxes: 0-10 and 10-20 should have been stored as 0-20.
        if (p.y1 == b.y1) {
            if (p.y2 != b.y2)
                return "band with two bottoms at " + std::to_string(i);
            if (p.x2 >= b.x1)
                return "boxes touch or overlap inside a band at " + std::to_string(i);
        } else if (p.y1 > b.y1 || p.y2 > b.y1) {
            return "bands out of order or overlapping at " + std::to_string(i);
        }
    }
    // Identical vertically adjacent bands must have been merged.
    int iPrev = -1, iStart = 0;
    // Walks band by band: the current one is [iStart, iEnd), the one above it [iPrev, iStart).
    while (iStart < g.numRects) {
        int iEnd = iStart;
        while (iEnd < g.numRects && g.rects[iEnd].y1 == g.rects[iStart].y1)
            ++iEnd;
        // Only bands that touch and hold equally many boxes can be merged. Boxes (0,0,10,5) and
        // (0,5,10,9) pass this test, have equal x ranges, and are reported at index 1.
        if (iPrev >= 0 && g.rects[iPrev].y2 == g.rects[iStart].y1 && iEnd - iStart == iStart - iPrev) {
            bool bSame = true;
            for (int k = 0; k < iEnd - iStart; ++k)
                bSame = bSame && g.rects[iPrev + k].x1 == g.rects[iStart + k].x1 &&
                        g.rects[iPrev + k].x2 == g.rects[iStart + k].x2;
            if (bSame)
                return "uncoalesced bands at " + std::to_string(iStart);
        }
        // The old start must be saved before iStart moves on, as the next round needs both ends of
        // this band.
        iPrev = iStart;
        iStart = iEnd;
    }
    return "";
}

// ---- Edge cases, one row each ----------------------------------------------------------------

struct RegionCase {
    // Printed with each failing check, since the rows share the same checks.
    const char* sName;
    std::vector<RECT> vA;
    // Not read by 'U', which uses the first region on both sides.
    std::vector<RECT> vB;
    char cOp;  // 'u' union, 'i' intersection, 's' difference, 'U' union with itself
    std::vector<RECT> vExpected;  // stored order
    // All zero when the result is empty.
    RECT uExtents;
};

// In the hole row, (3,3,6,6) cut from (0,0,9,9) gives bands 0-3, 3-6 and 6-9; the middle one keeps
// x 0-3 and 6-9, so four boxes remain. In the L rows the bands touch but end at x 10 and 4, so
// they stay apart.
TEST(MyRegionTest, EdgeCasesGiveTheExpectedBoxesAndExtents) {
    const std::vector<RegionCase> vCases = {
        {"touching boxes side by side become one", {{0, 0, 10, 5}}, {{10, 0, 20, 5}}, 'u', {{0, 0, 20, 5}},
         {0, 0, 20, 5}},
        {"stacked boxes with equal x ranges coalesce", {{0, 0, 10, 5}}, {{0, 5, 10, 9}}, 'u', {{0, 0, 10, 9}},
         {0, 0, 10, 9}},
        {"union with itself keeps an L shape", {{0, 0, 10, 5}, {0, 5, 4, 9}}, {}, 'U',
         {{0, 0, 10, 5}, {0, 5, 4, 9}}, {0, 0, 10, 9}},
        {"union with an empty region copies the other", {}, {{0, 0, 10, 5}, {0, 5, 4, 9}}, 'u',
         {{0, 0, 10, 5}, {0, 5, 4, 9}}, {0, 0, 10, 9}},
        {"a single box containing the other answers the union", {{0, 0, 50, 50}}, {{3, 3, 5, 5}, {8, 8, 9, 9}},
         'u', {{0, 0, 50, 50}}, {0, 0, 50, 50}},
        {"intersection of extents that only touch is empty", {{0, 0, 10, 10}}, {{10, 0, 20, 10}}, 'i', {},
         {0, 0, 0, 0}},
        {"intersection of crossing bars", {{0, 4, 20, 6}}, {{8, 0, 10, 20}}, 'i', {{8, 4, 10, 6}}, {8, 4, 10, 6}},
        {"subtracting a region that misses leaves the minuend", {{0, 0, 10, 10}}, {{20, 20, 30, 30}}, 's',
         {{0, 0, 10, 10}}, {0, 0, 10, 10}},
        {"subtracting a box from itself leaves nothing", {{0, 0, 10, 10}}, {{0, 0, 10, 10}}, 's', {},
         {0, 0, 0, 0}},
        {"a hole splits the middle band", {{0, 0, 9, 9}}, {{3, 3, 6, 6}}, 's',
         {{0, 0, 9, 3}, {0, 3, 3, 6}, {6, 3, 9, 6}, {0, 6, 9, 9}}, {0, 0, 9, 9}},
        // Beyond the 16-bit range: a window on the far right of a wide desktop must not alias
        // one at the left (40,000 - 65,536 = -25,536).
        {"edges beyond 16 bits do not wrap", {{40000, 0, 40100, 10}}, {{-25536, 0, -25436, 10}}, 'u',
         {{-25536, 0, -25436, 10}, {40000, 0, 40100, 10}}, {-25536, 0, 40100, 10}},
        {"far edges do not alias in an intersection", {{40000, 0, 40100, 10}}, {{-25536, 0, -25436, 10}}, 'i',
         {}, {0, 0, 0, 0}},
    };
    for (const RegionCase& c : vCases) {
        MyRegion a = FromList(c.vA);
        const MyRegion b = FromList(c.vB);
        switch (c.cOp) {
        case 'u': a.Union(b); break;
        // Source and destination are one object here, so the union must not lose boxes it has yet
        // to read.
        case 'U': a.Union(a); break;
        case 'i': a.Intersect(b); break;
        default: a.Subtract(b); break;
        }
        EXPECT_EQ(Describe(Stored(a)), Describe(c.vExpected)) << c.sName;
        RECT r;
        EXPECT_EQ(a.GetBoundingRect(r), c.uExtents) << c.sName;
        EXPECT_EQ(BandedFormFault(a.Boxes()), "") << c.sName;
    }
}

TEST(MyRegionTest, RectangleListOrdersAndEmptyRectangles) {
    MyRegion u(RECT{5, 5, 5, 9});
    // Starts with one rectangle to show that the list is emptied even when the call returns false.
    std::vector<RECT> v{{1, 1, 2, 2}};
    EXPECT_EQ(u.GetRectCount(), 0) << "left = right is empty";
    EXPECT_FALSE(u.GetRectList(v, true, true));
    EXPECT_TRUE(v.empty());
    u.SetRect(RECT{0, 3, 10, 3});
    EXPECT_EQ(u.GetRectCount(), 0) << "top = bottom is empty";

    // An L: a wide top band, then a band of two boxes.
    const MyRegion uL = FromList({{0, 0, 30, 10}, {0, 10, 5, 20}, {20, 10, 30, 20}});
    ASSERT_TRUE(uL.GetRectList(v, true, true));
    EXPECT_EQ(Describe(v), Describe({{0, 0, 30, 10}, {0, 10, 5, 20}, {20, 10, 30, 20}}));
    // The same vector is reused, so these checks also show that each call replaces the list
    // instead of adding to it.
    ASSERT_TRUE(uL.GetRectList(v, false, false));
    EXPECT_EQ(Describe(v), Describe({{20, 10, 30, 20}, {0, 10, 5, 20}, {0, 0, 30, 10}}))
        << "lowest band first, rightmost box first";
    ASSERT_TRUE(uL.GetRectList(v, true, false));
    EXPECT_EQ(Describe(v), Describe({{0, 10, 5, 20}, {20, 10, 30, 20}, {0, 0, 30, 10}}));
}

TEST(MyRegionTest, ArraysAreKeptByClearAndTrimmedAfterSparseResults) {
    // Ten boxes 5 wide with gaps of 5 (0-5, 10-15, up to 90-95) make one band in which nothing can
    // be merged.
    std::vector<RECT> vRow;
    for (int i = 0; i < 10; ++i)
        vRow.push_back({i * 10, 0, i * 10 + 5, 5});
    MyRegion u = FromList(vRow);
    ASSERT_EQ(u.GetRectCount(), 10);
    const int32_t iSize = u.Boxes().size;
    u.Clear();
    EXPECT_EQ(u.GetRectCount(), 0);
    EXPECT_EQ(u.Boxes().size, iSize) << "Clear keeps the array";

    // Filled again so that the intersection starts from ten boxes and leaves one.
    u.SetRectList(vRow);
    u.Intersect(MyRegion(RECT{0, 0, 5, 5}));
    EXPECT_EQ(u.GetRectCount(), 1);
    EXPECT_EQ(u.Boxes().size, 1) << "less than half used: trimmed to the boxes";
    u.SetRectList(vRow);
    // The box reaches x 100, past the last edge at 95, so nothing of the row remains.
    u.Subtract(MyRegion(RECT{0, 0, 100, 5}));
    EXPECT_EQ(u.GetRectCount(), 0);
    EXPECT_EQ(u.Boxes().size, 1) << "an empty result keeps one slot";
}

TEST(MyRegionTest, FailedAllocationLeavesTheDestinationEmptyAndTheSourcesWhole) {
    // United with (5,5,25,15) these give four boxes: (0,0,10,5), (0,5,25,10), (5,10,25,15) and
    // (20,20,30,30). That is more than either source holds, so the result has to find room.
    const std::vector<RECT> vTwo = {{0, 0, 10, 10}, {20, 20, 30, 30}};
    struct Case {
        const char* sName;
        int iAllowed;  // allocations that still succeed
        char cOp;      // 'g' GetUnion into a new region, 'u' in-place union, '=' assignment
    } vCases[] = {
        {"first array of the sweep", 2, 'g'},
        {"doubling inside a band step", 1, 'u'},
        {"in-place sweep", 0, 'u'},
        {"growing the copy of an assignment", 0, '='},
    };
    for (const Case& c : vCases) {
        MyRegion a(RECT{5, 5, 25, 15});
        const MyRegion b = FromList(vTwo);
        // Set only after both sources are built, so that they are whole when the operation fails.
        RegionFailAllocationsForTesting(c.iAllowed);
        // Two of the allowed allocations make the new region itself.
        const MyRegion uResult = c.cOp == 'g' ? a.GetUnion(b) : MyRegion();
        if (c.cOp == 'u')
            a.Union(b);
        else if (c.cOp == '=')
            a = b;
        // Lifted before the checks, because the copy and the union further down need memory.
        RegionFailAllocationsForTesting(-1);
        // GetUnion leaves a as a source; the other two operations write into a.
        const MyRegion& uDestination = c.cOp == 'g' ? uResult : a;
        EXPECT_EQ(uDestination.GetRectCount(), 0) << c.sName;
        EXPECT_EQ(BandedFormFault(uDestination.Boxes()), "") << c.sName;
        EXPECT_EQ(Describe(Stored(b)), Describe(vTwo)) << c.sName;
        // Only here is a still a source; otherwise it was the destination and has been emptied.
        if (c.cOp == 'g') {
            EXPECT_EQ(Describe(Stored(a)), Describe({{5, 5, 25, 15}})) << c.sName;
        }
        // The destination is usable afterwards.
        MyRegion uAgain = uDestination;
        uAgain.Union(b);
        EXPECT_EQ(Describe(Stored(uAgain)), Describe(vTwo)) << c.sName;
    }

    // Not even the record: the region stays a usable empty one, as do copies made then.
    const MyRegion uTwo = FromList(vTwo);
    RegionFailAllocationsForTesting(0);
    MyRegion uNone;
    uNone.Union(uTwo);
    MyRegion uCopy(uTwo);
    uNone.SetRect(RECT{0, 0, 3, 3});
    RegionFailAllocationsForTesting(-1);
    // Memory is back, but these regions have no array of their own to grow.
    uCopy = uTwo;
    uNone.Union(uTwo);
    // A complete union would hold two boxes, since (0,0,3,3) lies inside the first one.
    EXPECT_LE(uNone.GetRectCount(), 1);
    EXPECT_EQ(BandedFormFault(uNone.Boxes()), "");
    EXPECT_EQ(uCopy.GetRectCount(), 0);
    EXPECT_EQ(BandedFormFault(uCopy.Boxes()), "");
}

TEST(MyRegionTest, OffsetsSaturateAtTheEndsOfTheRange) {
    MyRegion u = FromList({{0, 0, 10, 10}, {-100, 20, -50, 30}});
    // The right box would span 2147483642 to 2147483652, so its right edge stops at 2147483647.
    // The left box ends at -50 + 2147483642 = 2147483592 and fits.
    u.Offset(POINT{2147483647 - 5, 0});
    // The right box reaches the end and is squeezed to 5 pixels; the left one is kept whole.
    std::vector<RECT> v;
    u.GetRectList(v, true, true);
    EXPECT_EQ(Describe(v), Describe({{2147483642, 0, 2147483647, 10}, {2147483542, 20, 2147483592, 30}}));
    // The first step leaves both boxes in range, the upper one at -2147483647 to -2147483637. The
    // second pushes all tops and bottoms past the lower end, where they meet and the boxes become
    // empty.
    u.Offset(POINT{0, -2147483647});
    u.Offset(POINT{0, -2147483647});
    EXPECT_EQ(u.GetRectCount(), 0) << "squeezed to nothing at the top";
    EXPECT_EQ(BandedFormFault(u.Boxes()), "");
}

// ---- Random operations against a bitmap ------------------------------------------------------

constexpr int ORIGIN = -32;
// The grid covers -32 to 63 on both axes. Random rectangles lie within 0 to 42, which leaves room
// for several offsets of up to 4.
constexpr int SIDE = 96;

struct Bitmap {
    std::vector<char> v = std::vector<char>(SIDE * SIDE, 0);
    // Row by row from ORIGIN: (0, 0) is at 32 * 96 + 32 = 3104. Both coordinates must lie within
    // the grid.
    char& At(int x, int y) { return v[size_t((y - ORIGIN) * SIDE + (x - ORIGIN))]; }
    // Right and bottom are exclusive, so an empty rectangle sets nothing, and overlapping
    // rectangles simply set a pixel again.
    void Fill(const RECT& r) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                At(x, y) = 1;
    }
};

// Overlapping boxes would not show in the picture, which is why the form is checked separately.
Bitmap Paint(const MyRegion& u) {
    Bitmap m;
    for (const RECT& r : Stored(u))
        m.Fill(r);
    return m;
}

RECT ExactBounds(Bitmap& m) {
    RECT r{0, 0, 0, 0};
    bool bAny = false;
    for (int y = ORIGIN; y < ORIGIN + SIDE; ++y)
        for (int x = ORIGIN; x < ORIGIN + SIDE; ++x)
            if (m.At(x, y)) {
                // The first set pixel starts the bounds, as the zero rectangle would otherwise
                // pull them to 0. Pixel (3, 4) alone gives (3,4,4,5).
                r = bAny ? RECT{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                                std::max(r.bottom, y + 1)}
                         : RECT{x, y, x + 1, y + 1};
                bAny = true;
            }
    return r;
}

TEST(MyRegionTest, SeededRandomOperationsMatchABitmap) {
    // The fixed seed repeats the same operations on every run, so the step number in a failure
    // message is enough to find it again.
    std::mt19937 uRandom(0x4E610);
    // Both ends are included: Rand(0, 3) takes the remainder by 4.
    auto Rand = [&](int lo, int hi) { return lo + int(uRandom() % unsigned(hi - lo + 1)); };
    auto RandomRect = [&] {
        const int x = Rand(0, 30), y = Rand(0, 30);
        // Some empty rectangles on purpose.
        return RECT{x, y, x + Rand(0, 12), y + Rand(0, 12)};
    };
    MyRegion aRegions[4];
    Bitmap aOracle[4];
    for (int iStep = 0; iStep < 4000; ++iStep) {
        // The two may be equal, which also tests a region combined with or assigned to itself.
        const int d = Rand(0, 3), s = Rand(0, 3);
        MyRegion& u = aRegions[d];
        Bitmap& m = aOracle[d];
        const Bitmap mSource = aOracle[s];
        const int iOp = Rand(0, 9);
        // Values stay 0 or 1, as the bitmaps are later compared byte for byte; hence the logical
        // not for the difference.
        auto Combine = [&](char c) {
            for (size_t i = 0; i < m.v.size(); ++i)
                m.v[i] = c == 'u' ? (m.v[i] | mSource.v[i]) : c == 'i' ? (m.v[i] & mSource.v[i])
                                                                       : (m.v[i] & !mSource.v[i]);
        };
        switch (iOp) {
        case 0: u.Union(aRegions[s]); Combine('u'); break;
        case 1: u.Intersect(aRegions[s]); Combine('i'); break;
        case 2: u.Subtract(aRegions[s]); Combine('s'); break;
        // Cases 3 to 5 build a new region and assign it, where 0 to 2 work in place.
        case 3: u = u.GetUnion(aRegions[s]); Combine('u'); break;
        case 4: u = u.GetIntersection(aRegions[s]); Combine('i'); break;
        case 5: u = u.GetDifference(aRegions[s]); Combine('s'); break;
        case 6: {
            // Up to six rectangles that may overlap or be empty; with none the region becomes
            // empty.
            std::vector<RECT> v(size_t(Rand(0, 6)));
            for (RECT& r : v)
                r = RandomRect();
            u.SetRectList(v);
            m = Bitmap();
            for (const RECT& r : v)
                m.Fill(r);
            break;
        }
        case 7: {
            const RECT r = RandomRect();
            u.SetRect(r);
            m = Bitmap();
            m.Fill(r);
            break;
        }
        case 8: {
            RECT b;
            u.GetBoundingRect(b);
            const POINT p{Rand(-4, 4), Rand(-4, 4)};
            // A move that would leave the grid is skipped for region and bitmap alike, since At
            // needs coordinates inside it. A right edge of 62 moved by 4 gives 66, past the limit
            // of 64.
            if (u.GetRectCount() && (b.left + p.x < ORIGIN || b.right + p.x > ORIGIN + SIDE ||
                                     b.top + p.y < ORIGIN || b.bottom + p.y > ORIGIN + SIDE))
                break;
            u.Offset(p);
            // A second bitmap, so that moved pixels do not overwrite ones still to be read.
            Bitmap mMoved;
            for (int y = ORIGIN; y < ORIGIN + SIDE; ++y)
                for (int x = ORIGIN; x < ORIGIN + SIDE; ++x)
                    if (m.At(x, y))
                        mMoved.At(x + p.x, y + p.y) = 1;
            m = mMoved;
            break;
        }
        default: u = aRegions[s]; m = mSource; break;
        }
        const std::string sStep = "step " + std::to_string(iStep) + " op " + std::to_string(iOp);
        // Stops at the first fault, because later steps build on this region.
        ASSERT_EQ(BandedFormFault(u.Boxes()), "") << sStep;
        Bitmap mPainted = Paint(u);
        ASSERT_TRUE(mPainted.v == m.v) << sStep;
        RECT b;
        ASSERT_EQ(u.GetBoundingRect(b), ExactBounds(m)) << sStep;
        // The source of a two-region operation is untouched.
        if (s != d) {
            ASSERT_TRUE(Paint(aRegions[s]).v == aOracle[s].v) << sStep;
        }
    }
}

}  // namespace
