#pragma once

// Pages of one colour as the printing tests feed them: a PNG made with the image encoder the
// sender uses, and a 24-bit bitmap as a printer driver writes one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/codecs/CxImage.h"

inline std::vector<uint8_t> SolidPng(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> v(size_t(w) * h * 3);
    for (size_t i = 0; i < v.size(); i += 3) {
        v[i] = b;
        v[i + 1] = g;
        v[i + 2] = r;
    }
    CxImage o;
    EXPECT_TRUE(o.CreateFromArray(v.data(), w, h, 24, w * 3, false));
    uint8_t* p = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(o.Encode(p, n, CXIMAGE_FORMAT_PNG));
    std::vector<uint8_t> vOut(p, p + n);
    std::free(p);
    return vOut;
}

// Bottom-up rows; a negative height is stored top-down.
inline std::vector<uint8_t> SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    const int iRows = h < 0 ? -h : h, iStride = (w * 3 + 3) & ~3;
    const uint32_t uImage = uint32_t(iStride) * uint32_t(iRows);
    std::vector<uint8_t> v(54 + size_t(uImage), 0);
    auto Put32 = [&](size_t i, uint32_t x) {
        for (int k = 0; k < 4; ++k)
            v[i + k] = uint8_t(x >> (8 * k));
    };
    v[0] = 'B';
    v[1] = 'M';
    Put32(2, uint32_t(v.size()));
    Put32(10, 54);
    Put32(14, 40);
    Put32(18, uint32_t(w));
    Put32(22, uint32_t(h));
    v[26] = 1;
    v[28] = 24;
    Put32(34, uImage);
    for (int y = 0; y < iRows; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[54 + size_t(y) * iStride + size_t(x) * 3];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return v;
}
