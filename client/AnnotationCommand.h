/*
 * Plain value type with its data buffer inline: a copy takes all 1024 bytes along and nothing
 * needs freeing. A new one is zero throughout except for the colour, which starts at 3.
 */
#pragma once

#include <cstdint>

// One annotation stroke or command as PRESENTER_ANNOTATION_COMMAND_VIEWER and
// VIEWER_ANNOTATION_COMMAND_PRESENTER carry it.
struct AnnotationCommand {
    static constexpr int DATA_CAPACITY = 1024;
    static constexpr int DEFAULT_COLOR = 3;

    int32_t m_iSequenceId = 0;
    int32_t m_iAnnotationPenType = 0;
    uint16_t m_hUserId = 0;
    uint16_t m_hX1 = 0;
    uint16_t m_hY1 = 0;
    uint16_t m_hX2 = 0;
    uint16_t m_hY2 = 0;
    uint16_t m_hWidth = 0;
    uint16_t m_hHeight = 0;
    uint16_t m_hLength = 0;
    int32_t m_iAnnotationColor = DEFAULT_COLOR;
    int32_t m_iDataSize = 0;
    char m_sData[DATA_CAPACITY] = {};
};
