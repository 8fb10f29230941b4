#pragma once

#include <string>

// One chat line for the front end (GUI message 5111, passed as the value); the front end
// owns and deletes it.
struct ChatRecord {
    std::string m_sSenderName;
    int m_iUserId = 0;
    int m_iValue = 0;
    std::string m_sMessage;
};
