#pragma once

#include <mutex>

// The attendee control panel's state for the front end and the chat result text.
class VAttendeeControlDialog {
public:
    VAttendeeControlDialog() = default;

    // Sends one chat message (0 everybody, -1 the staff, else that participant) through the
    // facade and posts the chat-sent message; a failure leaves its text in m_sResult, a
    // success leaves m_sResult as it was. Always true.
    bool SendChatMessage(int iUserId, const char* sMessage);

    // Guards nothing yet: no operation of the dialog takes it.
    std::mutex m_uLock;
    bool m_bFirstFlag = false;
    bool m_bSecondFlag = false;
    char m_sText[4096] = {};
    char m_sResult[1026] = {};
};
