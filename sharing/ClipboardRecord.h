#pragma once

#include <cstdint>
#include <vector>

// One clipboard content exchanged between presenter and viewer: a text (UTF-8 with its
// terminating zero) or a picture (the bytes of a PNG file). Its length is m_pData.size().
struct ClipboardRecord {
    static constexpr int TEXT = 0;
    static constexpr int PICTURE = 1;

    int m_iFormat = TEXT;
    std::vector<uint8_t> m_pData;
};
