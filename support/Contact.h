#pragma once

#include <cstdint>
#include <string>

// A presence contact. The shared meeting state keys it by its first field and looks it up by
// its second; the presence client owns the meaning of the rest.
struct Contact {
    uint32_t m_uContactId = 0;
    int m_iEmployeeId = 0;
    std::string m_sName;
    std::string m_sEmail;
    int m_iStatus = 0;
};
