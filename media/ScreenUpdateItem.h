#pragma once

#include <cstdint>

// One screen update: an image tile, a cursor shape or position, a moved rectangle, a size
// or viewport notice, or a piece of screen video. Shared by the recording reader, the live
// viewer and the presenter.
//
// The record does not free its data by itself: a recording's items point into their delta's
// buffer, which the delta owns. Whoever owns an item's data calls ReleaseData(), which frees
// it the way m_bDeleteData says it was allocated.
class ScreenUpdateItem {
public:
    enum {
        TYPE_GIF = 0,
        TYPE_JPEG = 1,
        TYPE_PNG = 2,
        TYPE_CURSOR_SHAPE = 3,
        TYPE_CURSOR_POSITION = 4,
        TYPE_CURSOR_SHAPE_GIF = 5,
        TYPE_COPY_RECT = 6,
        TYPE_SCREEN_SIZE = 8,
        TYPE_VIEWPORT = 9,
        TYPE_PGF = 11,
        TYPE_WEBP = 14,
        TYPE_SCREEN_VIDEO_FIRST = 16,
        TYPE_SCREEN_VIDEO_LAST = 18,
    };
    enum {
        IMAGE_CACHE_NEW = 0,
        IMAGE_CACHE_NONE = 1,
        IMAGE_CACHE_EXISTED = 2,
        IMAGE_CACHE_DELETE = 3,
        IMAGE_CACHE_DELETE_ALL = 4,
    };

    ScreenUpdateItem() = default;
    ScreenUpdateItem(const ScreenUpdateItem&) = delete;
    ScreenUpdateItem& operator=(const ScreenUpdateItem&) = delete;

    // Frees m_sData with delete[] (m_bDeleteData set) or free() (clear) and forgets it.
    void ReleaseData();

    int16_t m_hX = 0;
    int16_t m_hY = 0;
    uint16_t m_hWidth = 0;
    uint16_t m_hHeight = 0;
    int m_iType = 1;
    int32_t m_lLength = 0;
    uint8_t* m_sData = nullptr;
    int m_iCacheOperation = IMAGE_CACHE_NONE;
    uint16_t m_hCacheIndex = 0xFFFF;
    bool m_bDeleteData = true;
};
