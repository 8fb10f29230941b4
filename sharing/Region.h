#pragma once

#include <cstdint>

// The banded-rectangle region core: a set of pixels kept as non-overlapping boxes sorted by
// band (y) and then by x, every box of a band sharing the band's y range, boxes of a band
// never touching, identical adjacent bands merged by each operation.
//
// Edges are 32-bit: screen-sharing desktops span several monitors, and 16-bit edges wrapped
// there, so that a window at x = 40,000 aliased one at x = -25,536.
struct BOX {
    int32_t x1 = 0;  // left, inclusive
    int32_t x2 = 0;  // right, exclusive
    int32_t y1 = 0;  // top, inclusive
    int32_t y2 = 0;  // bottom, exclusive
};

struct REGION {
    int32_t size = 0;      // BOX slots allocated in rects
    int32_t numRects = 0;  // boxes in use; 0 is the empty region
    BOX* rects = nullptr;  // owned (malloc family), at least one slot after RegionCreate
    BOX extents;           // bounding box; all zero when empty
};

using BandStep = void (*)(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End,
                          int32_t y1, int32_t y2);
using NonOverlapStep = void (*)(REGION* pOut, const BOX* r, const BOX* rEnd, int32_t y1, int32_t y2);

// None of the operations reports failure to its caller. When memory for the destination's
// boxes cannot be had the destination is left empty with a usable array (or, for a copy,
// keeps its array with no boxes) and the sources are untouched.
REGION* RegionCreate();
int RegionDestroy(REGION* pRegion);
int RegionUnion(const REGION* a, const REGION* b, REGION* pOut);
int RegionIntersect(const REGION* a, const REGION* b, REGION* pOut);
int RegionSubtract(const REGION* m, const REGION* s, REGION* pOut);
int RegionOffset(REGION* pRegion, int32_t dx, int32_t dy);
void RegionCopy(REGION* pDst, const REGION* pSrc);
void RegionOp(REGION* pOut, const REGION* a, const REGION* b, BandStep fOverlap, NonOverlapStep fNonOverlapA,
              NonOverlapStep fNonOverlapB);
int32_t RegionCoalesce(REGION* pRegion, int32_t iPrevStart, int32_t iCurStart);
void RegionSetExtents(REGION* pRegion);

void RegionCopyBand(REGION* pOut, const BOX* r, const BOX* rEnd, int32_t y1, int32_t y2);
void RegionIntersectBand(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End,
                         int32_t y1, int32_t y2);
void RegionUnionBand(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End, int32_t y1,
                     int32_t y2);
void RegionSubtractBand(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End,
                        int32_t y1, int32_t y2);

// Test support: after iSucceeding more box allocations on this thread, every further one
// fails, until called again with -1.
void RegionFailAllocationsForTesting(int iSucceeding);
