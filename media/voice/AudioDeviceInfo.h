#pragma once

#include <string>

// A sound device as the voice engine names it: the name people see (UTF-8) and the unique id
// the engine selects it by, each at most 127 bytes.
struct AudioDeviceInfo {
    std::string m_sName;
    std::string m_sUid;

    bool operator==(const AudioDeviceInfo& o) const { return m_sName == o.m_sName && m_sUid == o.m_sUid; }
};
