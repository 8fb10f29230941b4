#pragma once

#include <cstdint>
#include <cstdlib>

// X.h names a query class CursorShape (for XQueryBestSize, which nothing here calls); where
// both are included the name is this record's. A file including X.h after this header undoes
// it there itself.
#ifdef CursorShape
#undef CursorShape
#endif

// The presenter's mouse cursor as a viewer session sends it: always the position, and with
// kind SHAPE also the picture (PNG bytes). The record owns its picture and frees it the way
// it was allocated (m_iDataOwnership).
struct CursorShape {
    static constexpr int32_t POSITION_ONLY = 5;
    static constexpr int32_t SHAPE = 3;
    // How the picture was allocated: new[] (1) or by the image encoder, with malloc (0).
    static constexpr int32_t OWNED_BY_NEW = 1;
    static constexpr int32_t OWNED_BY_ENCODER = 0;

    int16_t m_hX = 0;
    int16_t m_hY = 0;
    uint8_t m_cHotSpotX = 0;
    uint8_t m_cHotSpotY = 0;
    uint8_t m_cHeight = 0;
    uint8_t m_cWidth = 0;
    int32_t m_iKind = POSITION_ONLY;
    uint32_t m_iDataLength = 0;
    uint32_t m_iReserved = 0;
    int32_t m_iDataOwnership = OWNED_BY_NEW;
    uint8_t* m_pData = nullptr;

    CursorShape() = default;
    CursorShape(const CursorShape&) = delete;
    CursorShape& operator=(const CursorShape&) = delete;
    ~CursorShape() {
        if (!m_pData)
            return;
        if (m_iDataOwnership == OWNED_BY_NEW)
            delete[] m_pData;
        else
            std::free(m_pData);
    }
};
