/*
 * Frees an item's data by packet type, matching how it was allocated.
 */
#include "facade/RecordingItem.h"

#include "Recording/Player/ScreenUpdateDelta.h"

RecordingItem::~RecordingItem() {
    if (m_uPacketType == SCREEN_DELTA)
        delete static_cast<ScreenUpdateDelta*>(m_pData);
    else
        delete[] static_cast<uint8_t*>(m_pData);
}
