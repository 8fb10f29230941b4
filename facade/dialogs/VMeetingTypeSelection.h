#pragma once

#include <cstdint>

// The meeting-type choice's fields for the front end.
class VMeetingTypeSelection {
public:
    VMeetingTypeSelection();

    int m_iReserved = 0;
    char m_sFirstText[512] = {};
    char m_sSecondText[512] = {};
    uint16_t m_hFirst = 1;
    uint16_t m_hSecond = 0;
    uint16_t m_hThird = 0xFFFF;
    // "<__GUI_MEETING_TYPE_SELECTION__>" as a decimal number, 0 when it cannot be read.
    int m_iMeetingTypeSelection = 0;
};
