#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

// One screen update: an image tile, a cursor shape or position, a copied rectangle, a size
// or viewport notice, or a piece of screen video. Shared by the recording reader, the tile
// codecs and live screen sharing; kept header-only so the codec layer can use it without
// linking the reader. (The one definition for the whole tree: media is below the reader.)
class ScreenUpdateItem {
public:
    enum ImageCacheOperation {
        IMAGE_CACHE_NEW = 0,
        IMAGE_CACHE_NONE = 1,
        IMAGE_CACHE_EXISTED = 2,
        IMAGE_CACHE_DELETE = 3,
        IMAGE_CACHE_DELETE_ALL = 4,
    };
    enum ItemType {
        GIF_IMAGE = 0,
        JPEG_IMAGE = 1,
        PNG_IMAGE = 2,
        CURSOR_SHAPE = 3,
        CURSOR_POSITION = 4,
        CURSOR_SHAPE2 = 5,
        COPY_RECT = 6,
        SCREEN_SIZE = 8,
        VIEWPORT = 9,
        PGF_IMAGE = 11,
        // Added to every still frame of live sharing: m_hX is 1 while one window or one
        // monitor is shared. Nothing is drawn for it.
        SHARING_SCOPE = 13,
        WEBP_IMAGE = 14,
        IMAGE_CACHE_CONTROL = 15,
        SCREEN_VIDEO = 16,
        SCREEN_VIDEO2 = 17,
        SCREEN_VIDEO3 = 18,
    };
    // x, y, width, height, type (2 each) and data length (4).
    static constexpr uint32_t ITEM_HEADER_SIZE = 14;
    // The live form: x, y, width, height (2 each), type (1), data length (4), image-cache
    // operation (1) and cache index (2).
    static constexpr uint32_t LIVE_ITEM_HEADER_SIZE = 16;

    ScreenUpdateItem() = default;
    ~ScreenUpdateItem() { ReleaseData(); }
    ScreenUpdateItem(const ScreenUpdateItem&) = delete;
    ScreenUpdateItem& operator=(const ScreenUpdateItem&) = delete;

    // Takes another item's description, not its data: place, size, type and cache marks.
    void CopyHeaderFrom(const ScreenUpdateItem& o) {
        m_hX = o.m_hX;
        m_hY = o.m_hY;
        m_hWidth = o.m_hWidth;
        m_hHeight = o.m_hHeight;
        m_iType = o.m_iType;
        m_iImageCacheOperation = o.m_iImageCacheOperation;
        m_hCacheIndex = o.m_hCacheIndex;
    }

    // Frees the data when the item owns it, as it was allocated (new[] or malloc).
    void ReleaseData() {
        if (m_sData && m_bOwnData) {
            if (m_bDeleteData)
                delete[] m_sData;
            else
                std::free(m_sData);
        }
        m_sData = nullptr;
        m_lLength = 0;
    }

    int16_t m_hX = 0;
    int16_t m_hY = 0;
    uint16_t m_hWidth = 0;
    uint16_t m_hHeight = 0;
    int32_t m_iType = 1;
    int32_t m_lLength = 0;
    uint8_t* m_sData = nullptr;
    int32_t m_iImageCacheOperation = IMAGE_CACHE_NONE;
    uint16_t m_hCacheIndex = 0xFFFF;
    std::string m_sCacheKey;
    // The item owns m_sData. Cleared for items parsed in place, whose data points into the
    // delta's buffer.
    bool m_bOwnData = true;
    // How owned data is released: true with delete[], false with free() (libwebp's writer).
    bool m_bDeleteData = true;
};
