#pragma once

#include <string>

// The two texts of an audio-device control report (GUI messages 5069 and 5070).
struct AudioDeviceControl {
    std::string m_sDeviceName;
    std::string m_sControlValue;
};
