#pragma once

#include "media/voice/AudioDeviceInfo.h"

// A device with a volume (0 to 255, 0 = none stored): an entry of the stored volume lists, or
// a measured microphone of the search (the volume then holds the measurement).
struct DeviceVolumeEntry {
    AudioDeviceInfo m_uDevice;
    int m_iVolume = 0;
};
