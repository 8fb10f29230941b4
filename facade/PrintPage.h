#pragma once

#include <cstdint>
#include <vector>

// One received page of a remote print job: one PNG image.
struct PrintPage {
    int m_iPageNumber = 0;
    std::vector<uint8_t> m_vData;
};
