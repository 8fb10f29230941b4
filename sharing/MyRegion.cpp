/*
 * Gives the region functions value semantics. Each object holds one region record; Union,
 * Intersect and Subtract write into the object itself, while the Get forms write into a new one
 * and leave both operands alone. If the record cannot be allocated, the object uses a built-in
 * one, and m_bOwned keeps that from being passed as a destination to the set operations or to
 * RegionDestroy. Rectangles become boxes on the way in and are turned back on the way out.
 */
#include "sharing/MyRegion.h"

#include <cstddef>

namespace {
// The field orders differ: a BOX lists both x values before both y values, a RECT goes left, top,
// right, bottom.
BOX ToBox(const RECT& r) {
    return BOX{r.left, r.right, r.top, r.bottom};
}
RECT ToRect(const BOX& b) {
    return RECT{b.x1, b.y1, b.x2, b.y2};
}
}  // namespace

MyRegion::MyRegion() : m_pRegion(RegionCreate()) {
    if (!m_pRegion) {
        m_uFallback.size = 1;
        m_uFallback.numRects = 0;
        // Pointing the array at the record's own extents gives a valid first slot without any
        // allocation.
        m_uFallback.rects = &m_uFallback.extents;
        m_pRegion = &m_uFallback;
        m_bOwned = false;
    }
}

MyRegion::MyRegion(const RECT& r) : MyRegion() {
    SetRect(r);
}

// Starts from an empty region and unites the other into it, so the copy has its own record; if
// that could not be allocated, the copy stays empty.
MyRegion::MyRegion(const MyRegion& o) : MyRegion() {
    Union(o);
}

MyRegion::~MyRegion() {
    if (m_bOwned)
        RegionDestroy(m_pRegion);
}

MyRegion& MyRegion::operator=(const MyRegion& o) {
    // Without this test, assigning a region to itself would clear it before it is read.
    if (this != &o) {
        Clear();
        Union(o);
    }
    return *this;
}

// The fallback record cannot grow (its one slot is its extents); the core only ever frees
// or reallocates a destination's array, so it is never handed over as one.
int MyRegion::Union(const MyRegion& o) {
    if (!m_bOwned)
        return 1;
    return RegionUnion(m_pRegion, o.m_pRegion, m_pRegion);
}

int MyRegion::Intersect(const MyRegion& o) {
    if (!m_bOwned)
        return 1;
    return RegionIntersect(m_pRegion, o.m_pRegion, m_pRegion);
}

int MyRegion::Subtract(const MyRegion& o) {
    if (!m_bOwned)
        return 1;
    return RegionSubtract(m_pRegion, o.m_pRegion, m_pRegion);
}

MyRegion MyRegion::GetUnion(const MyRegion& o) const {
    MyRegion uResult;
    // When the result has no allocated record it is returned empty; the same holds for the two
    // methods below.
    if (uResult.m_bOwned)
        RegionUnion(m_pRegion, o.m_pRegion, uResult.m_pRegion);
    return uResult;
}

MyRegion MyRegion::GetIntersection(const MyRegion& o) const {
    MyRegion uResult;
    if (uResult.m_bOwned)
        RegionIntersect(m_pRegion, o.m_pRegion, uResult.m_pRegion);
    return uResult;
}

MyRegion MyRegion::GetDifference(const MyRegion& o) const {
    MyRegion uResult;
    if (uResult.m_bOwned)
        RegionSubtract(m_pRegion, o.m_pRegion, uResult.m_pRegion);
    return uResult;
}

int MyRegion::Offset(const POINT& d) {
    return RegionOffset(m_pRegion, d.x, d.y);
}

REGION* MyRegion::Clear() {
    // Only the count and the extents are reset. The box array and its size stay, so rects[0] can
    // still be written afterwards.
    m_pRegion->numRects = 0;
    m_pRegion->extents = BOX{};
    return m_pRegion;
}

int MyRegion::GetRectCount() const {
    return m_pRegion->numRects;
}

RECT MyRegion::GetBoundingRect(RECT& r) const {
    r = ToRect(m_pRegion->extents);
    return r;
}

// Needs just the first slot, so it allocates nothing and also works on the fallback record. A
// rectangle without area, such as left 10 and right 10, clears the region.
void MyRegion::SetRect(const RECT& r) {
    if (r.left < r.right && r.top < r.bottom) {
        m_pRegion->numRects = 1;
        m_pRegion->extents = ToBox(r);
        m_pRegion->rects[0] = m_pRegion->extents;
    } else {
        Clear();
    }
}

void MyRegion::SetRectList(const std::vector<RECT>& v) {
    Clear();
    // Uniting one rectangle at a time merges overlaps, so the region's box count can differ from
    // the length of the list.
    for (const RECT& r : v) {
        if (!(r.left < r.right && r.top < r.bottom))
            continue;
        // A one-box operand whose slot is its own extents needs no allocation.
        REGION uOne;
        uOne.size = 1;
        uOne.numRects = 1;
        uOne.extents = ToBox(r);
        uOne.rects = &uOne.extents;
        if (m_bOwned)
            RegionUnion(m_pRegion, &uOne, m_pRegion);
    }
}

bool MyRegion::GetRectList(std::vector<RECT>& v, bool bLeftToRight, bool bTopToBottom) const {
    v.clear();
    const int32_t iCount = m_pRegion->numRects;
    v.reserve(size_t(iCount));
    const BOX* pRects = m_pRegion->rects;
    // Band starts, so that bands can be walked in either direction.
    std::vector<int32_t> vBandStarts;
    // Boxes sharing a y1 form a band. With y1 values 0, 0, 10, 10, 10 the starts are 0 and 2, and
    // the last band ends at the box count, 5.
    for (int32_t i = 0; i < iCount; ++i) {
        if (i == 0 || pRects[i].y1 != pRects[i - 1].y1)
            vBandStarts.push_back(i);
    }
    const size_t iBands = vBandStarts.size();
    for (size_t k = 0; k < iBands; ++k) {
        const size_t iBand = bTopToBottom ? k : iBands - 1 - k;
        const int32_t iStart = vBandStarts[iBand];
        const int32_t iEnd = iBand + 1 < iBands ? vBandStarts[iBand + 1] : iCount;
        // The band order and the order within a band are reversed independently. In that example,
        // right to left and bottom to top gives boxes 4, 3, 2, 1, 0.
        for (int32_t j = 0; j < iEnd - iStart; ++j)
            v.push_back(ToRect(pRects[bLeftToRight ? iStart + j : iEnd - 1 - j]));
    }
    return !v.empty();
}
