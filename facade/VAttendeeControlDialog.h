#pragma once

#include "platform/CriticalSection.h"

// The attendee control panel's state for the front end and the chat result text. Sending chat
// goes through the facade and comes with the live client.
class VAttendeeControlDialog {
public:
    VAttendeeControlDialog() = default;

    CriticalSection m_uLock;
    bool m_bFirstFlag = false;
    bool m_bSecondFlag = false;
    char m_sText[4096] = {};
    char m_sResult[1026] = {};
};
