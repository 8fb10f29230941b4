#pragma once

#include <cstdint>

#include "media/ScreenUpdateItem.h"

// The screen updates of one frame. The items are an owned array; when the delta was parsed
// from a body the items point into m_sBuffer, which the delta owns as well. Header-only for
// the same reason as ScreenUpdateItem.
class ScreenUpdateDelta {
public:
    // Flag bits of a recorded delta's m_hDeltaType. A live delta gives the same bits other
    // meanings (below): 0x04 is a key frame in a recording and a still frame's last piece on
    // the wire, so each side reads the bit by its own name.
    static constexpr uint16_t DELTA_STILL = 0x01;
    static constexpr uint16_t DELTA_KEY_FRAME = 0x04;
    // Item count (2), still byte (1) and delta id (2) before the first item.
    static constexpr uint32_t DELTA_HEADER_SIZE = 5;

    // Live sharing sends a frame larger than the viewer's delta size as several sub-deltas;
    // m_hDeltaType then says which part of a still or incremental frame each one is. A frame
    // in one piece carries STILL_FIRST | STILL_LAST or INCREMENTAL_FIRST | INCREMENTAL_LAST.
    static constexpr uint16_t STILL_FIRST = 0x01;
    static constexpr uint16_t STILL_MIDDLE = 0x02;
    static constexpr uint16_t STILL_LAST = 0x04;
    static constexpr uint16_t INCREMENTAL_FIRST = 0x08;
    static constexpr uint16_t INCREMENTAL_MIDDLE = 0x10;
    static constexpr uint16_t INCREMENTAL_LAST = 0x20;
    // A frame's first piece and its last piece, of either kind.
    static constexpr uint16_t FIRST_PIECE = STILL_FIRST | INCREMENTAL_FIRST;
    static constexpr uint16_t LAST_PIECE = STILL_LAST | INCREMENTAL_LAST;
    // The viewer's image cache was emptied since the previous frame.
    static constexpr uint16_t CACHE_RESET = 0x40;
    // Frame id (2), item count (2), browser-support byte, flags byte, total size (4), delta id
    // (2), the two requested-still bytes and the size without the cache (4).
    static constexpr uint32_t LIVE_DELTA_HEADER_SIZE = 18;

    ScreenUpdateDelta() = default;
    ~ScreenUpdateDelta() {
        // Items first: they may point into the buffer.
        delete[] m_oScreenUpdateItem;
        delete[] m_sBuffer;
    }
    ScreenUpdateDelta(const ScreenUpdateDelta&) = delete;
    ScreenUpdateDelta& operator=(const ScreenUpdateDelta&) = delete;

    bool IsKeyFrame() const { return (m_hDeltaType & DELTA_KEY_FRAME) != 0; }

    uint16_t m_hNumberOfImage = 0;
    bool m_bIsStill = false;
    int32_t m_lTotalSize = 0;
    uint16_t m_hDeltaIdReceivedByPresenter = 0;
    ScreenUpdateItem* m_oScreenUpdateItem = nullptr;
    bool m_bSupportBrowser = false;
    bool m_bRequestedStill = false;
    bool m_bRequestedStillByBrowserAgent = false;
    uint8_t* m_sBuffer = nullptr;
    uint32_t m_lBufferLength = 0;
    uint16_t m_hDeltaType = 0;
    int16_t m_hFrameId = -1;
    // What the frame would have cost without the image cache (statistics only).
    int32_t m_lSizeWithoutCache = 0;
    int32_t m_iRequestId = 0;
};
