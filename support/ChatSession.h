#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/FixedText.h"

constexpr uint16_t INVALID_CHAT_SESSION_ID = 65535;

// A presence chat session, keyed by its 16-bit id.
struct ChatSession {
    static constexpr uint16_t INVALID_CHAT_SESSION_ID = ::INVALID_CHAT_SESSION_ID;

    uint16_t m_hSessionId = INVALID_CHAT_SESSION_ID;
    std::vector<uint32_t> m_oMemberList;
    std::string m_sSessionName;
    uint8_t m_cFlag = 0;
    char m_sTitle[512] = {};
};
