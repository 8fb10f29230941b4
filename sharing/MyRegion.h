#pragma once

#include <vector>

#include "platform/WinGeometry.h"
#include "sharing/Region.h"

// A set of screen-buffer pixels with value semantics over one owned REGION: the changed area,
// a scrolled area, windows to hide, the shared area. Used by one thread at a time.
//
// Quirks callers rely on: a union's bounding rectangle is the combination of its inputs'
// bounding rectangles; Clear keeps the box array for reuse; GetRectList can walk bands and
// boxes backwards (for copying overlapping areas in a safe order).
class MyRegion {
public:
    MyRegion();
    explicit MyRegion(const RECT& r);
    MyRegion(const MyRegion& o);
    ~MyRegion();
    MyRegion& operator=(const MyRegion& o);

    int Union(const MyRegion& o);
    int Intersect(const MyRegion& o);
    int Subtract(const MyRegion& o);
    MyRegion GetUnion(const MyRegion& o) const;
    MyRegion GetIntersection(const MyRegion& o) const;
    MyRegion GetDifference(const MyRegion& o) const;
    int Offset(const POINT& d);

    REGION* Clear();
    int GetRectCount() const;
    RECT GetBoundingRect(RECT& r) const;
    void SetRect(const RECT& r);
    void SetRectList(const std::vector<RECT>& v);
    bool GetRectList(std::vector<RECT>& v, bool bLeftToRight, bool bTopToBottom) const;

    // The banded boxes themselves, for checks that look beneath the rectangles.
    const REGION& Boxes() const { return *m_pRegion; }

private:
    // Never null: when even the first allocation fails the region is a fixed empty record
    // whose one slot is its own extents, so every operation still has a usable destination.
    REGION* m_pRegion;
    bool m_bOwned = true;
    REGION m_uFallback;
};
