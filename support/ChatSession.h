#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/FixedText.h"

constexpr uint16_t INVALID_CHAT_SESSION_ID = 65535;

// A presence chat session, keyed by its 16-bit id.
struct ChatSession {
    static constexpr uint16_t INVALID_CHAT_SESSION_ID = ::INVALID_CHAT_SESSION_ID;

    // One member of the session.
    struct Member {
        int m_iEmployeeId = -1;
        std::string m_sName;
        uint8_t m_cFlag = 1;
        bool m_bIsHost = false;
    };

    uint16_t m_hSessionId = INVALID_CHAT_SESSION_ID;
    std::vector<uint32_t> m_oMemberList;
    std::string m_sSessionName;
    // Set when this user hosts the session.
    uint8_t m_cFlag = 0;
    char m_sTitle[512] = {};
    int m_iHostEmployeeId = -1;
    std::vector<Member> m_vMembers;
};
