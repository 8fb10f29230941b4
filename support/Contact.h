#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A presence contact. The shared meeting state keys it by its contact id and looks it up by
// its employee id; the presence client fills it from a contact line of the account server
// (the field numbers of that line are given with each member).
struct Contact {
    uint32_t m_uContactId = 0xFFFFFFFFu;  // -1: none (field 6)
    int m_iEmployeeId = -1;               // field 8
    std::string m_sName;                  // field 10
    std::string m_sEmail;                 // the second name (field 11)
    int m_iNumberA = -1;
    int m_iStatus = 0;                    // presence status
    int m_iNumberB = 0;                   // field 12
    int m_iNumberC = 0;                   // field 13
    std::string m_sTextA;                 // field 9
    int m_iNumberD = 0;                   // field 14
    int m_iNumberE = 0;
    std::string m_sTextB;
    std::string m_sTextC;
    int m_iUnreadChatMessages = 0;        // counted from the local chat database
    std::vector<std::string> m_vStringList;
    std::string m_sTextD;
    int m_iNumberF = 1;                   // field 0 (the contact type)
    std::string m_sTextE;                 // field 1, at most 127 bytes
    int m_iNumberG = -1;                  // field 2 (the installation id)
    int m_iNumberH = -1;                  // field 4 (field 3 is overwritten by it)
    int m_iNumberI = -1;
    int m_iNumberJ = 5;                   // field 5
    std::string m_sContactUid;
};
