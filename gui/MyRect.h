#pragma once

// A destination rectangle of the viewer window: right and bottom exclusive.
struct MyRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    // Empty unless it spans at least one column and one row.
    bool IsEmpty() const { return !(left < right && top < bottom); }
};
