#pragma once

#include <cstdint>
#include <vector>

// One page of a remote print job: one PNG image, received in slices. The buffer is sized to
// the declared page length once, when the page's header arrives.
struct PrintPage {
    int m_iPageNumber = 0;
    int64_t m_lPageLength = 0;
    int64_t m_lBytesReceived = 0;
    std::vector<uint8_t> m_vData;

    PrintPage() = default;
    // A page whose buffer cannot be had keeps an empty one and never completes.
    PrintPage(int iPageNumber, int64_t lPageLength);
    // Copies what fits of the slice after the bytes already received; the count copied.
    int64_t Append(const uint8_t* pData, int64_t lLength);
    bool IsComplete() const;
};
