/*
 * Set operations on pixel regions held as sorted bands of boxes. Union, intersection and
 * subtraction settle the simple cases at once and hand the rest to RunRegionOp, which sweeps both
 * sources from top to bottom, calling one step for rows both cover and another for rows only one
 * covers. The steps write through AppendBox, and RegionCoalesce folds a finished band into the one
 * above where they match. A failed append sets a per-thread flag, which the sweep checks at its
 * end and answers by leaving the destination empty. The extents are settled after the sweep, by
 * the operation that started it.
 */
#include "sharing/Region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Allocations that may still succeed on this thread; a negative value means no limit, which is the
// normal state.
thread_local int t_iAllocationsLeft = -1;
// Set by a band step whose append could not grow the array; RegionOp then gives up the
// operation as a whole instead of leaving half a region behind.
thread_local bool t_bOperationFailed = false;

bool AllocationAllowed() {
    if (t_iAllocationsLeft < 0)
        return true;
    if (t_iAllocationsLeft == 0)
        return false;
    --t_iAllocationsLeft;
    return true;
}

BOX* AllocateBoxes(int64_t iCount) {
    // A count of zero or past the 32-bit range is refused first, so it does not use up one of the
    // permitted allocations.
    if (iCount <= 0 || iCount > std::numeric_limits<int32_t>::max() || !AllocationAllowed())
        return nullptr;
    return static_cast<BOX*>(std::malloc(size_t(iCount) * sizeof(BOX)));
}

// On failure the old block stays valid and still belongs to the caller, so the result has to be
// checked before it replaces the caller's pointer.
BOX* ReallocateBoxes(BOX* pBoxes, int64_t iCount) {
    if (iCount <= 0 || iCount > std::numeric_limits<int32_t>::max() || !AllocationAllowed())
        return nullptr;
    return static_cast<BOX*>(std::realloc(pBoxes, size_t(iCount) * sizeof(BOX)));
}

void ZeroExtents(REGION* p) {
    p->extents = BOX{};
}

// Appends one box, doubling the array first when at most one slot would be left, so that a
// slot is always free after an append.
bool AppendBox(REGION* p, int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    if (t_bOperationFailed)
        return false;
    if (p->numRects >= p->size - 1) {
        // The doubling is done in 64 bits: at a size of 2^30 the request is refused rather than
        // wrapping negative.
        BOX* pGrown = ReallocateBoxes(p->rects, int64_t(p->size) * 2);
        if (!pGrown) {
            t_bOperationFailed = true;
            return false;
        }
        p->rects = pGrown;
        p->size *= 2;
    }
    p->rects[p->numRects++] = BOX{x1, x2, y1, y2};
    return true;
}

// Edges are half-open, so boxes that merely touch, such as x 0-10 and 10-20, do not overlap.
bool ExtentsOverlap(const BOX& a, const BOX& b) {
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Boxes of one band share y1 and lie next to each other, so the first different y1, or the end of
// the array, ends the band.
const BOX* BandEnd(const BOX* r, const BOX* rEnd) {
    const BOX* p = r;
    while (p != rEnd && p->y1 == r->y1)
        ++p;
    return p;
}

// The sweep; false when the destination's array could not be had (the destination is then
// empty and keeps the array it had).
bool RunRegionOp(REGION* pOut, const REGION* a, const REGION* b, BandStep fOverlap, NonOverlapStep fNonOverlapA,
                 NonOverlapStep fNonOverlapB) {
    // The destination may be either source: everything read from the sources is taken before
    // the destination changes, and its old array is freed only at the end.
    const BOX* r1 = a->rects;
    const BOX* const r1End = a->rects + a->numRects;
    const BOX* r2 = b->rects;
    const BOX* const r2End = b->rects + b->numRects;
    const int32_t iYStart = std::min(a->extents.y1, b->extents.y1);
    BOX* const pOldRects = pOut->rects;
    const int32_t iOldSize = pOut->size;

    // Twice the larger source is a starting size that AppendBox can still grow. Two empty sources
    // ask for zero slots and leave through the failure branch, which also gives an empty
    // destination.
    BOX* pNew = AllocateBoxes(2 * int64_t(std::max(a->numRects, b->numRects)));
    if (!pNew) {
        pOut->numRects = 0;
        ZeroExtents(pOut);
        return false;
    }
    pOut->rects = pNew;
    pOut->size = 2 * std::max(a->numRects, b->numRects);
    pOut->numRects = 0;
    t_bOperationFailed = false;

    int32_t ybot = iYStart;
    int32_t iPrevBand = 0;
    // Each pass first emits the rows that only the higher band covers, then the rows both cover.
    // With a band at 0-10 in a, and bands at 5-7 and 12-15 in b, the first pass emits 0-5 from a
    // alone and 5-7 as overlap; the second emits 7-10 from a alone and finds no overlap.
    while (r1 != r1End && r2 != r2End) {
        int32_t iCurBand = pOut->numRects;
        const BOX* r1BandEnd = BandEnd(r1, r1End);
        const BOX* r2BandEnd = BandEnd(r2, r2End);
        int32_t ytop;
        if (r1->y1 < r2->y1) {
            // ybot is where the last pass stopped, so a band already partly used is not emitted
            // twice.
            const int32_t top = std::max(r1->y1, ybot);
            const int32_t bot = std::min(r1->y2, r2->y1);
            // top equals bot when the other source's next band starts right where the last pass
            // stopped; an empty band must not be written.
            if (top != bot && fNonOverlapA)
                fNonOverlapA(pOut, r1, r1BandEnd, top, bot);
            ytop = r2->y1;
        } else if (r2->y1 < r1->y1) {
            const int32_t top = std::max(r2->y1, ybot);
            const int32_t bot = std::min(r2->y2, r1->y1);
            if (top != bot && fNonOverlapB)
                fNonOverlapB(pOut, r2, r2BandEnd, top, bot);
            ytop = r1->y1;
        } else {
            ytop = r1->y1;
        }
        // Coalescing reads the box at iCurBand, so it may run only when the step has appended
        // something.
        if (pOut->numRects != iCurBand)
            iPrevBand = RegionCoalesce(pOut, iPrevBand, iCurBand);

        ybot = std::min(r1->y2, r2->y2);
        iCurBand = pOut->numRects;
        // The bands share no rows when the higher one ends before the lower one starts.
        if (ybot > ytop)
            fOverlap(pOut, r1, r1BandEnd, r2, r2BandEnd, ytop, ybot);
        if (pOut->numRects != iCurBand)
            iPrevBand = RegionCoalesce(pOut, iPrevBand, iCurBand);

        // Only a band used up to its bottom is left behind, and both are when they end together.
        // The other stays current, and ybot clips its used part next time.
        if (r1->y2 == ybot)
            r1 = r1BandEnd;
        if (r2->y2 == ybot)
            r2 = r2BandEnd;
    }

    // At most one source has bands left. Just the first of them can be partly used, so the clip
    // against ybot leaves the later ones whole.
    const int32_t iCurBand = pOut->numRects;
    if (r1 != r1End) {
        if (fNonOverlapA) {
            while (r1 != r1End) {
                const BOX* r1BandEnd = BandEnd(r1, r1End);
                fNonOverlapA(pOut, r1, r1BandEnd, std::max(r1->y1, ybot), r1->y2);
                r1 = r1BandEnd;
            }
        }
    } else if (r2 != r2End && fNonOverlapB) {
        while (r2 != r2End) {
            const BOX* r2BandEnd = BandEnd(r2, r2End);
            fNonOverlapB(pOut, r2, r2BandEnd, std::max(r2->y1, ybot), r2->y2);
            r2 = r2BandEnd;
        }
    }
    // A single call is enough here: the leftover bands come from one source, where they were
    // already merged, so only the first can match the band above it.
    if (pOut->numRects != iCurBand)
        RegionCoalesce(pOut, iPrevBand, iCurBand);

    // The partial result is dropped and the destination gets its former array back with the
    // matching size, so it stays usable though empty.
    if (t_bOperationFailed) {
        t_bOperationFailed = false;
        std::free(pOut->rects);
        pOut->rects = pOldRects;
        pOut->size = iOldSize;
        pOut->numRects = 0;
        ZeroExtents(pOut);
        return false;
    }

    // Trims an array that is less than half full. If the smaller block cannot be had, the larger
    // one is simply kept, so this is no failure.
    if (pOut->numRects < pOut->size / 2) {
        if (pOut->numRects > 0) {
            if (BOX* pShrunk = ReallocateBoxes(pOut->rects, pOut->numRects)) {
                pOut->rects = pShrunk;
                pOut->size = pOut->numRects;
            }
        } else if (BOX* pOne = AllocateBoxes(1)) {
            std::free(pOut->rects);
            pOut->rects = pOne;
            pOut->size = 1;
        }
    }
    std::free(pOldRects);
    return true;
}

}  // namespace

void RegionFailAllocationsForTesting(int iSucceeding) {
    t_iAllocationsLeft = iSucceeding;
}

REGION* RegionCreate() {
    // The REGION itself counts against the test limit too, so one creation uses up two
    // allocations.
    if (!AllocationAllowed())
        return nullptr;
    auto* p = static_cast<REGION*>(std::malloc(sizeof(REGION)));
    if (!p)
        return nullptr;
    p->rects = AllocateBoxes(1);
    if (!p->rects) {
        std::free(p);
        return nullptr;
    }
    // The memory comes from malloc, which runs no member initializers, so every field has to be
    // set here.
    p->size = 1;
    p->numRects = 0;
    ZeroExtents(p);
    return p;
}

int RegionDestroy(REGION* pRegion) {
    if (pRegion) {
        std::free(pRegion->rects);
        std::free(pRegion);
    }
    return 1;
}

void RegionCopy(REGION* pDst, const REGION* pSrc) {
    if (pDst == pSrc)
        return;
    // The array only grows, and then to the exact count; a larger one is reused as it is.
    if (pDst->size < pSrc->numRects) {
        BOX* pGrown = ReallocateBoxes(pDst->rects, pSrc->numRects);
        if (!pGrown) {
            pDst->numRects = 0;
            ZeroExtents(pDst);
            return;
        }
        pDst->rects = pGrown;
        pDst->size = pSrc->numRects;
    }
    pDst->numRects = pSrc->numRects;
    pDst->extents = pSrc->extents;
    if (pSrc->numRects > 0)
        std::memcpy(pDst->rects, pSrc->rects, size_t(pSrc->numRects) * sizeof(BOX));
}

// Band order puts the top edge in the first box and the bottom edge in the last, so only the x
// edges need a scan. Numbers of boxes and their order must be right before the call.
void RegionSetExtents(REGION* pRegion) {
    if (pRegion->numRects == 0) {
        ZeroExtents(pRegion);
        return;
    }
    const BOX* pBox = pRegion->rects;
    const BOX* pLast = pRegion->rects + pRegion->numRects - 1;
    BOX& e = pRegion->extents;
    e = BOX{pBox->x1, pLast->x2, pBox->y1, pLast->y2};
    for (; pBox <= pLast; ++pBox) {
        e.x1 = std::min(e.x1, pBox->x1);
        e.x2 = std::max(e.x2, pBox->x2);
    }
}

// Merges the band at iCurStart into the one at iPrevStart when they touch vertically and have the
// same x spans: 0-10 and 10-20, both with the span 5-9, become one band 0-20. There must be a box
// at iCurStart. The result is the band start to pass as iPrevStart next time.
int32_t RegionCoalesce(REGION* pRegion, int32_t iPrevStart, int32_t iCurStart) {
    BOX* const pRects = pRegion->rects;
    const int32_t iEnd = pRegion->numRects;
    // For the very first band both starts are equal, which gives a count of 0 and keeps the band
    // from being merged with itself.
    int32_t iPrevCount = iCurStart - iPrevStart;

    int32_t iCur = iCurStart;
    const int32_t iBandY1 = pRects[iCurStart].y1;
    int32_t iCurCount = 0;
    while (iCur != iEnd && pRects[iCur].y1 == iBandY1) {
        ++iCur;
        ++iCurCount;
    }
    if (iCur != iEnd) {
        // Several bands were appended at once: the next coalescing starts at the last one.
        int32_t iLast = iEnd - 1;
        // This needs no lower bound, because an earlier band with another y1 is known to exist.
        while (pRects[iLast - 1].y1 == pRects[iLast].y1)
            --iLast;
        iCurStart = iLast;
    }
    if (iCurCount != iPrevCount || iCurCount == 0)
        return iCurStart;
    // iCurStart may have moved to the last band by now, so the start of the band just counted is
    // worked out again.
    const int32_t iCounted = iCur - iCurCount;
    if (pRects[iPrevStart].y2 != pRects[iCounted].y1)
        return iCurStart;
    for (int32_t i = 0; i < iCurCount; ++i) {
        if (pRects[iPrevStart + i].x1 != pRects[iCounted + i].x1 ||
            pRects[iPrevStart + i].x2 != pRects[iCounted + i].x2)
            return iCurStart;
    }
    for (int32_t i = 0; i < iCurCount; ++i)
        pRects[iPrevStart + i].y2 = pRects[iCounted + i].y2;
    pRegion->numRects -= iCurCount;
    if (iCur == iEnd)
        return iPrevStart;
    std::memmove(pRects + iCounted, pRects + iCur, size_t(iEnd - iCur) * sizeof(BOX));
    return iCurStart;
}

void RegionCopyBand(REGION* pOut, const BOX* r, const BOX* rEnd, int32_t y1, int32_t y2) {
    for (; r != rEnd; ++r) {
        if (!AppendBox(pOut, r->x1, r->x2, y1, y2))
            return;
    }
}

// Walks both bands from left to right and drops whichever box ends first, since nothing further
// right can meet it. The box 0-10 against 5-8 and 9-12 gives 5-8 and 9-10.
void RegionIntersectBand(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End,
                         int32_t y1, int32_t y2) {
    while (r1 != r1End && r2 != r2End) {
        const int32_t x1 = std::max(r1->x1, r2->x1);
        const int32_t x2 = std::min(r1->x2, r2->x2);
        if (x1 < x2 && !AppendBox(pOut, x1, x2, y1, y2))
            return;
        if (r1->x2 < r2->x2) {
            ++r1;
        } else if (r2->x2 < r1->x2) {
            ++r2;
        } else {
            ++r1;
            ++r2;
        }
    }
}

namespace {
// Extends the last box when the new one overlaps or touches it in the same band, so 0-5 and 5-9
// become 0-9. Boxes have to arrive in rising x1 order. The max keeps the right edge when the new
// box lies inside the last one.
bool MergeBox(REGION* pOut, const BOX& r, int32_t y1, int32_t y2) {
    if (pOut->numRects != 0) {
        BOX& last = pOut->rects[pOut->numRects - 1];
        if (last.y1 == y1 && last.y2 == y2 && last.x2 >= r.x1) {
            last.x2 = std::max(last.x2, r.x2);
            return true;
        }
    }
    return AppendBox(pOut, r.x1, r.x2, y1, y2);
}
}  // namespace

void RegionUnionBand(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End, int32_t y1,
                     int32_t y2) {
    while (r1 != r1End && r2 != r2End) {
        // Taking the smaller x1 first gives MergeBox the order it relies on.
        const BOX* pTaken = (r1->x1 < r2->x1) ? r1++ : r2++;
        if (!MergeBox(pOut, *pTaken, y1, y2))
            return;
    }
    for (; r1 != r1End; ++r1) {
        if (!MergeBox(pOut, *r1, y1, y2))
            return;
    }
    for (; r2 != r2End; ++r2) {
        if (!MergeBox(pOut, *r2, y1, y2))
            return;
    }
}

// x1 is the left edge of what remains of the current r1 box. Taking 5-8 and 15-25 from 0-20 emits
// 0-5, moves x1 to 8, emits 8-15, and then moves x1 to 25, past the box's end. The r1 band must
// hold at least one box.
void RegionSubtractBand(REGION* pOut, const BOX* r1, const BOX* r1End, const BOX* r2, const BOX* r2End,
                        int32_t y1, int32_t y2) {
    int32_t x1 = r1->x1;
    auto NextMinuend = [&] {
        ++r1;
        if (r1 != r1End)
            x1 = r1->x1;
    };
    while (r1 != r1End && r2 != r2End) {
        if (r2->x2 <= x1) {
            ++r2;
        } else if (r2->x1 <= x1) {
            x1 = r2->x2;
            // When the r1 box is used up, r2 is kept, because it may also cover the start of the
            // next one.
            if (x1 >= r1->x2)
                NextMinuend();
            else
                ++r2;
        } else if (r2->x1 < r1->x2) {
            if (!AppendBox(pOut, x1, r2->x1, y1, y2))
                return;
            x1 = r2->x2;
            if (x1 >= r1->x2)
                NextMinuend();
            else
                ++r2;
        } else {
            if (r1->x2 > x1 && !AppendBox(pOut, x1, r1->x2, y1, y2))
                return;
            NextMinuend();
        }
    }
    // No subtrahend is left: the current box is emitted from x1, the following ones whole.
    while (r1 != r1End) {
        if (!AppendBox(pOut, x1, r1->x2, y1, y2))
            return;
        NextMinuend();
    }
}

// Success or failure is not passed on, and after a successful sweep the extents still hold their
// old values, so the caller has to set them, for example with RegionSetExtents.
void RegionOp(REGION* pOut, const REGION* a, const REGION* b, BandStep fOverlap, NonOverlapStep fNonOverlapA,
              NonOverlapStep fNonOverlapB) {
    RunRegionOp(pOut, a, b, fOverlap, fNonOverlapA, fNonOverlapB);
}

int RegionIntersect(const REGION* a, const REGION* b, REGION* pOut) {
    if (a->numRects == 0 || b->numRects == 0 || !ExtentsOverlap(a->extents, b->extents))
        pOut->numRects = 0;
    else
        RunRegionOp(pOut, a, b, RegionIntersectBand, nullptr, nullptr);
    RegionSetExtents(pOut);
    return 1;
}

namespace {
bool Contains(const BOX& outer, const BOX& inner) {
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}
}  // namespace

int RegionUnion(const REGION* a, const REGION* b, REGION* pOut) {
    // The shortcuts copy one source when the other adds nothing to it. Containment can be judged
    // by the extents only if the containing region is a single box, since one of several boxes has
    // gaps.
    if (a == b || a->numRects == 0) {
        if (pOut != b)
            RegionCopy(pOut, b);
        return 1;
    }
    if (b->numRects == 0) {
        if (pOut != a)
            RegionCopy(pOut, a);
        return 1;
    }
    if (a->numRects == 1 && Contains(a->extents, b->extents)) {
        if (pOut != a)
            RegionCopy(pOut, a);
        return 1;
    }
    if (b->numRects == 1 && Contains(b->extents, a->extents)) {
        if (pOut != b)
            RegionCopy(pOut, b);
        return 1;
    }
    // Taken before the sweep: the destination may be either source.
    const BOX uCombined{std::min(a->extents.x1, b->extents.x1), std::max(a->extents.x2, b->extents.x2),
                        std::min(a->extents.y1, b->extents.y1), std::max(a->extents.y2, b->extents.y2)};
    // After a failed sweep the extents are already zero and must stay so.
    if (RunRegionOp(pOut, a, b, RegionUnionBand, RegionCopyBand, RegionCopyBand))
        pOut->extents = uCombined;
    return 1;
}

int RegionSubtract(const REGION* m, const REGION* s, REGION* pOut) {
    if (m->numRects == 0 || s->numRects == 0 || !ExtentsOverlap(m->extents, s->extents)) {
        RegionCopy(pOut, m);
        return 1;
    }
    // Rows only in m are copied, and rows only in s are dropped.
    RunRegionOp(pOut, m, s, RegionSubtractBand, RegionCopyBand, nullptr);
    RegionSetExtents(pOut);
    return 1;
}

namespace {
int32_t Shift(int32_t v, int32_t d) {
    const int64_t r = int64_t(v) + d;
    return int32_t(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
}  // namespace

int RegionOffset(REGION* pRegion, int32_t dx, int32_t dy) {
    // Edges saturate at the ends of the 32-bit range instead of wrapping; a box squeezed to
    // nothing there is dropped, which keeps the banded form.
    int32_t iKept = 0;
    for (int32_t i = 0; i < pRegion->numRects; ++i) {
        const BOX& r = pRegion->rects[i];
        const BOX uMoved{Shift(r.x1, dx), Shift(r.x2, dx), Shift(r.y1, dy), Shift(r.y2, dy)};
        // iKept never passes i, so compacting in place overwrites no box that is still to be read.
        if (uMoved.x1 < uMoved.x2 && uMoved.y1 < uMoved.y2)
            pRegion->rects[iKept++] = uMoved;
    }
    if (iKept == pRegion->numRects) {
        BOX& e = pRegion->extents;
        // An empty region is skipped, so its extents stay zero instead of moving by dx and dy.
        if (pRegion->numRects > 0)
            e = BOX{Shift(e.x1, dx), Shift(e.x2, dx), Shift(e.y1, dy), Shift(e.y2, dy)};
    } else {
        pRegion->numRects = iKept;
        RegionSetExtents(pRegion);
    }
    return 1;
}
