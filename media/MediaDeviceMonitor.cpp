/*
 * Starts and ends the device monitor's thread and defines the process-wide device flags, which
 * begin as true.
 */
#include "media/MediaDeviceMonitor.h"

#include "platform/PulseAudioClient.h"

std::atomic<bool> g_bMicExisted {true};
std::atomic<bool> g_bSpeakerExisted {true};
std::atomic<bool> g_bSpeakerAvailableReported {true};

MediaDeviceMonitor::MediaDeviceMonitor() : m_hWakeEvent(false, false) {}

MediaDeviceMonitor::~MediaDeviceMonitor()
{
    Stop();
}

bool MediaDeviceMonitor::Start()
{
    // Cleared before the thread starts, since an earlier Stop left it set.
    m_bStop = false;
    return StartThreadAndWait();
}

void MediaDeviceMonitor::Stop()
{
    // The flag goes up before the event, so a thread woken by it finds the stop already requested.
    m_bStop = true;
    m_hWakeEvent.Set();
    Join();
}

bool MediaDeviceMonitor::DetectDeviceChange()
{
    return true;
}

void MediaDeviceMonitor::Run() {}

bool MediaDeviceMonitor::ReadMicList(std::vector<AudioDeviceInfo>& vList)
{
    vList.clear();
    return false;
}

bool MediaDeviceMonitor::ReadSpeakerList(std::vector<AudioDeviceInfo>& vList)
{
    vList.clear();
    return false;
}

bool MediaDeviceMonitor::Subscribe()
{
    return false;
}

void MediaDeviceMonitor::UpdateMicExisted(bool) {}

void MediaDeviceMonitor::UpdateSpeakerExisted(bool) {}

void MediaDeviceMonitor::QueueDeviceCommand(int, const AudioDeviceInfo*) {}
