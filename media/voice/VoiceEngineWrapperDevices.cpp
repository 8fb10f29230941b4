// VoiceEngineWrapper: the sound devices of instance 0. Lists, selection, the user's own
// settings kept and put back, volume bounds, the stored volume lists and the microphone
// search.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

namespace {

// Lists and selects playback and recording devices and carries volume, mute and boost across a
// change of device. Each selection path keeps one order: put back what was kept for the device
// being left, switch the engine, record the new current device, then take it over. Volume lists
// are held in memory and exchanged with the configuration as text. The microphone search reuses
// this selection: it opens candidates in turn, takes a measurement for the open one, then settles
// on a microphone and the speaker with the closest name. One lock guards device lists and current
// devices, another the volume lists and kept settings.
bool Traced() { return (ClientBase::m_iTraceLevel & TraceBit::AUDIO_DEVICES) != 0; }

const char* VolumeKey(bool bMicrophone) { return bMicrophone ? "MIC_VOLUME" : "SPEAKER_VOLUME"; }

std::string OpenTag(const char* sKey) { return std::string("<__") + sKey + "__>"; }
std::string CloseTag(const char* sKey) { return std::string("</__") + sKey + "__>"; }

// Which entry of a volume list is the device: by unique id where the engine's ids are
// stable, else by name.
bool SameDevice(const AudioDeviceInfo& a, const AudioDeviceInfo& b, bool bByUid)
{
    return bByUid ? a.m_sUid == b.m_sUid : a.m_sName == b.m_sName;
}

}  // namespace

// Decides both which entries reach a stored volume list and whether a chosen device's id is
// written. Empty text is refused as well, so a record always has a name and an id.
bool VoiceEngineWrapper::StorableDeviceText(const std::string& sText)
{
    // Names come from the sound server (a USB device names itself): a TAB or line break would
    // split a stored record, a tag character could end the configuration value early.
    return !sText.empty() && sText.find_first_of("\t\r\n<>") == std::string::npos;
}

// Reads back what FormatDeviceVolumes writes: records ended by a carriage return, each with name,
// id and volume separated by tabs. A bad record is dropped on its own and the others are kept;
// empty text gives an empty list.
std::vector<DeviceVolumeEntry> VoiceEngineWrapper::ParseDeviceVolumes(const std::string& sText)
{
    std::vector<DeviceVolumeEntry> vList;
    // Bounds the work on an overlong configuration value: text past the limit is ignored.
    const std::string sLimited = sText.substr(0, STORED_VOLUMES_MAX);
    size_t iStart = 0;
    while (iStart < sLimited.size()) {
        size_t iEnd = sLimited.find('\r', iStart);
        // A last record without its closing carriage return is still read, up to the end of the
        // text.
        if (iEnd == std::string::npos)
            iEnd = sLimited.size();
        const std::string sRecord = sLimited.substr(iStart, iEnd - iStart);
        iStart = iEnd + 1;
        std::vector<std::string> vFields;
        size_t iField = 0;
        // Splits without dropping empty fields: two tabs in a row give an empty middle field, so
        // the count stays three. An empty record gives one empty field and fails the count check
        // below.
        for (;;) {
            const size_t iTab = sRecord.find('\t', iField);
            vFields.push_back(sRecord.substr(iField, iTab == std::string::npos ? std::string::npos : iTab - iField));
            if (iTab == std::string::npos)
                break;
            iField = iTab + 1;
        }
        if (vFields.size() != 3)
            continue;
        const std::string& sVolume = vFields[2];
        // Digits only, so a minus sign is refused and no lower bound is needed later. At most nine
        // digits keeps the value within 999999999, which fits an int, so atoi cannot overflow.
        if (sVolume.empty() || sVolume.size() > 9 || sVolume.find_first_not_of("0123456789") != std::string::npos) {
            LOG_WRITE("VoiceEngineWrapper::LoadDeviceVolumes", 2, "stored volume \"%s\" of %s is not a number; skipped",
                      sVolume.c_str(), vFields[0].c_str());
            continue;
        }
        DeviceVolumeEntry uEntry;
        uEntry.m_uDevice.m_sName = vFields[0];
        uEntry.m_uDevice.m_sUid = vFields[1];
        // Brings a large stored number into the 0 to 255 range used for volumes: "300" becomes
        // 255.
        uEntry.m_iVolume = std::min(std::atoi(sVolume.c_str()), 255);
        vList.push_back(uEntry);
    }
    return vList;
}

// Leaves out entries whose name or id would break the record format, so what it writes splits back
// into the same three fields in ParseDeviceVolumes.
std::string VoiceEngineWrapper::FormatDeviceVolumes(const std::vector<DeviceVolumeEntry>& vList)
{
    std::string sText;
    for (const DeviceVolumeEntry& uEntry : vList) {
        if (!StorableDeviceText(uEntry.m_uDevice.m_sName) || !StorableDeviceText(uEntry.m_uDevice.m_sUid))
            continue;
        sText += uEntry.m_uDevice.m_sName + "\t" + uEntry.m_uDevice.m_sUid + "\t" + std::to_string(uEntry.m_iVolume) + "\r";
    }
    return sText;
}

// Counts the insertions, deletions and replacements of single bytes that turn one text into the
// other, case included. One row of the usual table is kept and overwritten for each character of
// a. From "mic" to "mike" the last row ends in 2: c replaced by k, and e added.
int VoiceEngineWrapper::EditDistance(const std::string& a, const std::string& b)
{
    std::vector<int> vRow(b.size() + 1);
    // The row for an empty a: reaching the first j characters of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j)
        vRow[j] = int(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        int iDiagonal = vRow[0];
        vRow[0] = int(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before the cell is overwritten, because it is the
            // diagonal neighbour of the next column.
            const int iAbove = vRow[j];
            vRow[j] = std::min({vRow[j] + 1, vRow[j - 1] + 1, iDiagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            iDiagonal = iAbove;
        }
    }
    return vRow[b.size()];
}

// Chooses by name first and by measurement last. Keyword order outranks list order: a "USB Mic"
// measured first still loses to a "Logitech" device measured later. A name with "webcam" is kept
// out of the keyword pass, so "Logitech Webcam" does not win through its brand.
AudioDeviceInfo VoiceEngineWrapper::ChooseSearchResult(const std::vector<DeviceVolumeEntry>& vMeasured,
                                                       const AudioDeviceInfo& uBest)
{
    // These point into vMeasured, which must stay unchanged while they are in use; the result is
    // returned as a copy.
    std::vector<const DeviceVolumeEntry*> vWebcams;
    std::vector<const DeviceVolumeEntry*> vRest;
    for (const DeviceVolumeEntry& uEntry : vMeasured) {
        if (Utility::ToLowerCase(uEntry.m_uDevice.m_sName).find("webcam") != std::string::npos)
            vWebcams.push_back(&uEntry);
        else
            vRest.push_back(&uEntry);
    }
    for (const char* sKeyword : {"logitech", "plantronics", "usb", "external"}) {
        for (const DeviceVolumeEntry* pEntry : vRest)
            if (Utility::ToLowerCase(pEntry->m_uDevice.m_sName).find(sKeyword) != std::string::npos)
                return pEntry->m_uDevice;
    }
    // With no keyword match, the first webcam that gave a signal is taken, even if uBest measured
    // louder.
    for (const DeviceVolumeEntry* pEntry : vWebcams)
        if (pEntry->m_iVolume > 0)
            return pEntry->m_uDevice;
    return uBest;
}

// Asks the engine afresh and also replaces the list that CopyMicList hands out. False means the
// engine could not be asked: the caller's list is then empty, but the shared one keeps its earlier
// content. True with an empty list means there is no microphone.
bool VoiceEngineWrapper::GetMicList(std::vector<AudioDeviceInfo>& vList)
{
    vList.clear();
    VoiceEngine* pEngine = m_voice_engine.get();
    if (!m_bInitialized || pEngine == nullptr)
        return false;
    int iCount = 0;
    if (pEngine->GetNumOfRecordingDevices(iCount) != 0) {
        LOG_WRITE("VoiceEngineWrapper::GetMicList()", 3, "GetNumOfRecordingDevices() failed.");
        return false;
    }
    if (iCount == 0)
        LOG_WRITE("VoiceEngineWrapper::GetMicList()", 0, "iMicCount == 0");
    // A device whose name cannot be read is skipped, so a position in vList need not be the
    // engine's device index.
    for (int i = 0; i < iCount; ++i) {
        AudioDeviceInfo uDevice;
        if (pEngine->GetRecordingDeviceName(i, uDevice.m_sName, uDevice.m_sUid) == 0)
            vList.push_back(uDevice);
    }
    // The lock covers only the copy into the shared list, not the engine calls above.
    std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
    m_vMicList = vList;
    return true;
}

// Works as GetMicList does, for playback devices: false leaves the shared list as it was, and true
// may come with an empty list.
bool VoiceEngineWrapper::GetSpeakerList(std::vector<AudioDeviceInfo>& vList)
{
    vList.clear();
    VoiceEngine* pEngine = m_voice_engine.get();
    if (!m_bInitialized || pEngine == nullptr)
        return false;
    int iCount = 0;
    if (pEngine->GetNumOfPlayoutDevices(iCount) != 0) {
        LOG_WRITE("VoiceEngineWrapper::GetSpeakerList()", 3, "GetNumOfPlayoutDevices() failed.");
        return false;
    }
    if (iCount == 0)
        LOG_WRITE("VoiceEngineWrapper::GetSpeakerList()", 0, "iSpeakerCount == 0");
    for (int i = 0; i < iCount; ++i) {
        AudioDeviceInfo uDevice;
        if (pEngine->GetPlayoutDeviceName(i, uDevice.m_sName, uDevice.m_sUid) == 0)
            vList.push_back(uDevice);
    }
    std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
    m_vSpeakerList = vList;
    return true;
}

// Returns a copy, so the caller can walk it without the lock while GetMicList replaces the shared
// list. The engine is not asked here.
std::vector<AudioDeviceInfo> VoiceEngineWrapper::CopyMicList()
{
    std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
    return m_vMicList;
}

std::vector<AudioDeviceInfo> VoiceEngineWrapper::CopySpeakerList()
{
    std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
    return m_vSpeakerList;
}

// Takes the device list lock itself. The mutex is not recursive, so this must not be called with
// that lock held; the same goes for GetCurrentSpeaker.
AudioDeviceInfo VoiceEngineWrapper::GetCurrentMic()
{
    std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
    return m_uCurrentMic;
}

AudioDeviceInfo VoiceEngineWrapper::GetCurrentSpeaker()
{
    std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
    return m_uCurrentSpeaker;
}

std::vector<DeviceVolumeEntry> VoiceEngineWrapper::GetVolumeList(bool bMicrophone)
{
    std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
    return bMicrophone ? m_vMicVolumeList : m_vSpeakerVolumeList;
}

// Asks the engine for the count each time, so a device plugged in or removed is noticed. A failed
// query counts as no device.
bool VoiceEngineWrapper::HasDevice(bool bMicrophone)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    int iCount = 0;
    if (pEngine == nullptr)
        return false;
    const int iResult = bMicrophone ? pEngine->GetNumOfRecordingDevices(iCount) : pEngine->GetNumOfPlayoutDevices(iCount);
    return iResult == 0 && iCount >= 1;
}

// Without a configuration object the value is dropped silently, and callers are not told.
void VoiceEngineWrapper::WriteConfigText(const char* sKey, const std::string& sValue)
{
    if (g_oMyConfigure != nullptr)
        g_oMyConfigure->WriteConfigure(OpenTag(sKey).c_str(), CloseTag(sKey).c_str(), sValue.c_str());
}

void VoiceEngineWrapper::ReportMicSystemMute(bool bMuted)
{
    if (bMuted)
        LOG_WRITE("VoiceEngineWrapper::ReportMicSystemMute", 1,
                  "the microphone is muted at system level; left muted for the user to decide");
    // exchange stores the new state and returns the previous one in a single step, so a packet is
    // queued only on a change. Reporting muted twice in a row queues one.
    if (ClientBase::m_bMicSystemMuted.exchange(bMuted) != bMuted)
        VoiceEngineHooks::QueueMeetingPacket(PARTICIPANT_UPDATE_MIC_STATUS_SELF, ClientBase::m_iUserId, 0, nullptr);
}

// Puts back the volume and mute that TakeNewSpeaker kept for the current speaker. It must run
// while that speaker is still selected in the engine and still recorded as current. Nothing
// happens before a first speaker with an id has been chosen.
void VoiceEngineWrapper::RestoreCurrentSpeaker()
{
    VoiceEngine* pEngine = m_voice_engine.get();
    const AudioDeviceInfo uSpeaker = GetCurrentSpeaker();
    if (pEngine == nullptr || uSpeaker.m_sUid.empty())
        return;
    // Minus one means that nothing was kept, which has to differ from a kept volume of 0 and a
    // kept "not muted".
    int iVolume = -1;
    int iMuted = -1;
    {
        // The values are copied out and the lock released first, because SetDeviceVolume takes the
        // same non-recursive lock.
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        auto itVolume = m_mSpeakerVolume.find(uSpeaker.m_sUid);
        if (itVolume != m_mSpeakerVolume.end())
            iVolume = itVolume->second;
        auto itMute = m_mSpeakerMute.find(uSpeaker.m_sUid);
        if (itMute != m_mSpeakerMute.end())
            iMuted = itMute->second ? 1 : 0;
    }
    // Not saved, so the user's own level does not replace the stored one; AdjustDeviceVolume
    // reloads the stored list for the next speaker.
    if (iVolume >= 0)
        SetDeviceVolume(false, iVolume, false);
    if (iMuted >= 0 && m_bInitialized)
        pEngine->SetSystemOutputMute(iMuted != 0);
}

void VoiceEngineWrapper::RestoreCurrentMicrophone()
{
    // The microphone's system mute is the user's: the client never changes it, so there is
    // nothing of it to put back (putting back "unmuted" would lift a mute set meanwhile).
    VoiceEngine* pEngine = m_voice_engine.get();
    const AudioDeviceInfo uMic = GetCurrentMic();
    if (pEngine == nullptr || uMic.m_sUid.empty())
        return;
    int iBoost = -1;
    {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        auto it = m_mMicBoost.find(uMic.m_sUid);
        if (it != m_mMicBoost.end())
            iBoost = it->second ? 1 : 0;
    }
    if (iBoost >= 0)
        pEngine->SetMicrophoneBoost(iBoost != 0);
}

// Keeps the speaker's own volume and mute, then unmutes it and applies the client's volume. The
// caller must already have recorded uDevice as the current speaker, because AdjustDeviceVolume
// looks up the current one, not this argument.
void VoiceEngineWrapper::TakeNewSpeaker(const AudioDeviceInfo& uDevice)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return;
    bool bStoreVolume = false;
    bool bStoreMute = false;
    {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        // Only the first values seen for an id are kept. Choosing the same speaker again does not
        // replace them with levels the client has set meanwhile.
        bStoreVolume = m_mSpeakerVolume.count(uDevice.m_sUid) == 0;
        bStoreMute = m_mSpeakerMute.count(uDevice.m_sUid) == 0;
    }
    unsigned uVolume = 0;
    // Has to come before AdjustDeviceVolume, which may change the very volume being kept.
    if (bStoreVolume && m_bInitialized && HasDevice(false) && pEngine->GetSpeakerVolume(uVolume) == 0) {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        m_mSpeakerVolume.emplace(uDevice.m_sUid, int(uVolume));
    }
    bool bMuted = false;
    // If the mute state cannot be read, it is neither kept nor changed.
    if (pEngine->GetSystemOutputMute(bMuted) == 0) {
        if (bStoreMute) {
            std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
            m_mSpeakerMute.emplace(uDevice.m_sUid, bMuted);
        }
        // A muted speaker would keep the meeting silent: it is unmuted, and its own state put
        // back when another speaker is chosen or the client ends.
        if (bMuted)
            pEngine->SetSystemOutputMute(false);
    }
    AdjustDeviceVolume(false);
}

// Reports the mute state, applies the volume, then turns on boost and keeps the earlier boost
// state for RestoreCurrentMicrophone. As with the speaker, uDevice must already be the recorded
// current microphone.
void VoiceEngineWrapper::TakeNewMicrophone(const AudioDeviceInfo& uDevice)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return;
    bool bMuted = false;
    const bool bMuteRead = pEngine->ReadSystemInputMute(bMuted) == 0;
    if (bMuteRead) {
        {
            std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
            m_mMicMute.emplace(uDevice.m_sUid, bMuted);
        }
        // Never unmuted here: the mute is reported and the choice left to the user.
        ReportMicSystemMute(bMuted);
    }
    AdjustDeviceVolume(true);
    // A microphone muted by the user gets its volume but no boost. If the mute state could not be
    // read, bMuted is still false and boost is handled as usual.
    if (bMuted)
        return;
    bool bBoost = false;
    if (pEngine->GetMicrophoneBoost(bBoost) == 0) {
        {
            std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
            // emplace leaves an existing entry alone, so the state put back later is the first one
            // seen, read before boost is turned on below.
            m_mMicBoost.emplace(uDevice.m_sUid, bBoost);
        }
        if (!bBoost)
            pEngine->SetMicrophoneBoost(true);
    } else {
        LOG_WRITE("VoiceEngineWrapper::TakeNewMicrophone", 0, "no microphone boost control for %s", uDevice.m_sName.c_str());
    }
}

// Selects the engine's default device. Unlike SetMicDevice and SetSpeakerDevice it writes no id to
// the configuration, so a choice stored there stays. The old device's settings are put back before
// the count is checked, so this happens even when the call then fails.
bool VoiceEngineWrapper::SetDefaultAudioDevices(bool bMicrophone)
{
    const char* sFunction = "VoiceEngineWrapper::SetDefaultAudioDevices()";
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return false;
    pEngine->SetDelayOffsetMs(0);
    AudioDeviceInfo uDevice;
    int iCount = 0;
    if (!bMicrophone) {
        RestoreCurrentSpeaker();
        if (pEngine->GetNumOfPlayoutDevices(iCount) != 0) {
            LOG_WRITE(sFunction, 3, "ERROR: m_voe_hardware->GetNumOfPlayoutDevices(iSpeakerCount) != 0");
            return false;
        }
        if (iCount == 0) {
            LOG_WRITE(sFunction, 2, "iSpeakerCount == 0");
            return false;
        }
        if (pEngine->SetPlayoutDevice(VoiceEngine::DEFAULT_DEVICE) == -1) {
            LOG_WRITE(sFunction, 3, "ERROR: m_voe_hardware->SetPlayoutDevice(kDefaultAudioDeviceId) == -1.");
            return false;
        }
        pEngine->GetPlayoutDeviceName(VoiceEngine::DEFAULT_DEVICE, uDevice.m_sName, uDevice.m_sUid);
        {
            std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
            m_uCurrentSpeaker = uDevice;
        }
        LOG_WRITE(sFunction, 0, "Speaker: strNameUTF8 = %s, strGuidUTF8 = %s", uDevice.m_sName.c_str(), uDevice.m_sUid.c_str());
        TakeNewSpeaker(uDevice);
        return true;
    }
    RestoreCurrentMicrophone();
    if (pEngine->GetNumOfRecordingDevices(iCount) != 0) {
        LOG_WRITE(sFunction, 3, "ERROR: m_voe_hardware->GetNumOfRecordingDevices(iMicCount) != 0");
        return false;
    }
    if (iCount == 0) {
        LOG_WRITE(sFunction, 2, "iMicCount == 0");
        return false;
    }
    if (pEngine->SetRecordingDevice(VoiceEngine::DEFAULT_DEVICE, true) == -1) {
        LOG_WRITE(sFunction, 3, "ERROR: m_voe_hardware->SetRecordingDevice(kDefaultAudioDeviceId) == -1.");
        return false;
    }
    pEngine->GetRecordingDeviceName(VoiceEngine::DEFAULT_DEVICE, uDevice.m_sName, uDevice.m_sUid);
    {
        std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
        m_uCurrentMic = uDevice;
    }
    LOG_WRITE(sFunction, 0, "Mic: strNameUTF8 = %s, strGuidUTF8 = %s", uDevice.m_sName.c_str(), uDevice.m_sUid.c_str());
    TakeNewMicrophone(uDevice);
    // Only the inbound instance sets up its send channel, and only once the recording device is in
    // place; the speaker branch has returned before this.
    if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND)
        SetupSendChannel();
    return true;
}

// Looks the device up in the engine's present list, because an index from an earlier list may no
// longer fit. Nothing is changed until a match is found, so an unknown device leaves the current
// one as it is. A missing engine is treated as an empty list.
bool VoiceEngineWrapper::SetMicDevice(const AudioDeviceInfo& uDevice)
{
    const char* sFunction = "VoiceEngineWrapper::SetMicDevice";
    VoiceEngine* pEngine = m_voice_engine.get();
    LOG_WRITE(sFunction, 0, "sDeviceName = %s, sDeviceUid = %s", uDevice.m_sName.c_str(), uDevice.m_sUid.c_str());
    int iCount = 0;
    if (pEngine == nullptr || pEngine->GetNumOfRecordingDevices(iCount) != 0)
        iCount = 0;
    for (int i = 0; i < iCount; ++i) {
        AudioDeviceInfo uFound;
        if (pEngine->GetRecordingDeviceName(i, uFound.m_sName, uFound.m_sUid) != 0 ||
            !SameDevice(uFound, uDevice, m_bVistaOrLater))
            continue;
        // Must precede SetRecordingDevice: the boost call names no device, and m_uCurrentMic still
        // holds the one being left.
        RestoreCurrentMicrophone();
        if (pEngine->SetRecordingDevice(i, true) != 0) {
            LOG_WRITE(sFunction, 3, "SetRecordingDevice failed.");
            return false;
        }
        {
            std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
            // From here on the engine's own name and id are used, not the caller's, which may have
            // matched in only one of the two.
            m_uCurrentMic = uFound;
        }
        // An id that could break the configuration value is not written; the device is still
        // selected.
        if (StorableDeviceText(uFound.m_sUid))
            WriteConfigText("MIC_UID", uFound.m_sUid);
        TakeNewMicrophone(uFound);
        LOG_WRITE(sFunction, 0, "succeeded.");
        if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND)
            SetupSendChannel();
        return true;
    }
    LOG_WRITE(sFunction, 2, "failed to find the device");
    return false;
}

// Follows the same steps as SetMicDevice for playback: find, put back, switch, record, store the
// id, take over. There is no send channel to set up here.
bool VoiceEngineWrapper::SetSpeakerDevice(const AudioDeviceInfo& uDevice)
{
    const char* sFunction = "VoiceEngineWrapper::SetSpeakerDevice";
    VoiceEngine* pEngine = m_voice_engine.get();
    LOG_WRITE(sFunction, 0, "sDeviceName = %s, sDeviceUid = %s", uDevice.m_sName.c_str(), uDevice.m_sUid.c_str());
    int iCount = 0;
    if (pEngine == nullptr || pEngine->GetNumOfPlayoutDevices(iCount) != 0)
        iCount = 0;
    for (int i = 0; i < iCount; ++i) {
        AudioDeviceInfo uFound;
        if (pEngine->GetPlayoutDeviceName(i, uFound.m_sName, uFound.m_sUid) != 0 ||
            !SameDevice(uFound, uDevice, m_bVistaOrLater))
            continue;
        RestoreCurrentSpeaker();
        if (pEngine->SetPlayoutDevice(i) != 0) {
            LOG_WRITE(sFunction, 3, "SetPlayoutDevice failed.");
            return false;
        }
        {
            std::lock_guard<std::mutex> oGuard(m_uDeviceListLock);
            m_uCurrentSpeaker = uFound;
        }
        if (StorableDeviceText(uFound.m_sUid))
            WriteConfigText("SPEAKER_UID", uFound.m_sUid);
        TakeNewSpeaker(uFound);
        LOG_WRITE(sFunction, 0, "succeeded.");
        return true;
    }
    LOG_WRITE(sFunction, 2, "failed to find the device");
    return false;
}

// Picks the speaker whose name is closest to the microphone's, which pairs the two halves of a
// headset with equal names at distance 0. There is no limit on the distance, so with several
// unlike names one is still chosen. An empty list leaves uSpeaker untouched.
bool VoiceEngineWrapper::GetMatchedSpeaker(const AudioDeviceInfo& uMicrophone, AudioDeviceInfo& uSpeaker)
{
    std::vector<AudioDeviceInfo> vSpeakers;
    GetSpeakerList(vSpeakers);
    if (vSpeakers.empty())
        return false;
    int iBest = 10000;
    for (const AudioDeviceInfo& uCandidate : vSpeakers) {
        const int iDistance = EditDistance(uMicrophone.m_sName, uCandidate.m_sName);
        // Strictly smaller, so of equally close speakers the first listed is kept.
        if (iDistance < iBest) {
            iBest = iDistance;
            uSpeaker = uCandidate;
        }
    }
    return true;
}

// Replaces the whole list in memory with the stored one; volume changes that were not saved are
// lost from it. A missing key gives an empty list.
void VoiceEngineWrapper::LoadDeviceVolumes(bool bMicrophone)
{
    std::string sText;
    if (g_oMyConfigure != nullptr) {
        const char* sKey = VolumeKey(bMicrophone);
        if (!g_oMyConfigure->ReadConfigure(OpenTag(sKey).c_str(), CloseTag(sKey).c_str(), sText))
            sText.clear();
    }
    std::vector<DeviceVolumeEntry> vList = ParseDeviceVolumes(sText);
    std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
    (bMicrophone ? m_vMicVolumeList : m_vSpeakerVolumeList) = std::move(vList);
}

// The text is built under the lock but written after its release, so other users of the lists do
// not wait for the configuration.
void VoiceEngineWrapper::SaveDeviceVolumes(bool bMicrophone)
{
    std::string sText;
    {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        sText = FormatDeviceVolumes(bMicrophone ? m_vMicVolumeList : m_vSpeakerVolumeList);
    }
    WriteConfigText(VolumeKey(bMicrophone), sText);
}

// Sets the current device's volume and updates its list entry if it has one; it does not add one.
// Having no device counts as success, with nothing set. It takes both locks in turn, so the caller
// must hold neither.
bool VoiceEngineWrapper::SetDeviceVolume(bool bMicrophone, int iVolume, bool bSave)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    if (!m_bInitialized || pEngine == nullptr)
        return false;
    if (!HasDevice(bMicrophone))
        return true;
    // Out-of-range values are moved to the nearest end: 300 becomes 255 and -5 becomes 0.
    const int iClamped = std::clamp(iVolume, 0, 255);
    if ((bMicrophone ? pEngine->SetMicVolume(unsigned(iClamped)) : pEngine->SetSpeakerVolume(unsigned(iClamped))) != 0)
        return false;
    const AudioDeviceInfo uCurrent = bMicrophone ? GetCurrentMic() : GetCurrentSpeaker();
    {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        for (DeviceVolumeEntry& uEntry : bMicrophone ? m_vMicVolumeList : m_vSpeakerVolumeList)
            if (SameDevice(uEntry.m_uDevice, uCurrent, m_bVistaOrLater))
                uEntry.m_iVolume = iClamped;
    }
    if (bSave)
        SaveDeviceVolumes(bMicrophone);
    return true;
}

// Here a missing device is a failure, unlike in SetDeviceVolume, because there is no value to
// give. iVolume is written only on success.
bool VoiceEngineWrapper::GetDeviceVolume(bool bMicrophone, int& iVolume)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    if (!m_bInitialized || pEngine == nullptr || !HasDevice(bMicrophone))
        return false;
    unsigned uVolume = 0;
    if ((bMicrophone ? pEngine->GetMicVolume(uVolume) : pEngine->GetSpeakerVolume(uVolume)) != 0)
        return false;
    iVolume = int(uVolume);
    return true;
}

// Gives the current device its stored volume or, without a usable one, brings its present volume
// within bounds and stores the result.
void VoiceEngineWrapper::AdjustDeviceVolume(bool bMicrophone)
{
    LoadDeviceVolumes(bMicrophone);
    const AudioDeviceInfo uCurrent = bMicrophone ? GetCurrentMic() : GetCurrentSpeaker();
    int iStored = -1;
    {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        for (const DeviceVolumeEntry& uEntry : bMicrophone ? m_vMicVolumeList : m_vSpeakerVolumeList)
            if (SameDevice(uEntry.m_uDevice, uCurrent, m_bVistaOrLater)) {
                iStored = uEntry.m_iVolume;
                break;
            }
    }
    // A stored 0 is treated like no entry, so the device goes through the bounds below instead of
    // being set silent. A positive stored volume is applied without checking the bounds.
    if (iStored > 0) {
        SetDeviceVolume(bMicrophone, iStored, false);
        return;
    }
    int iVolume = 0;
    if (!GetDeviceVolume(bMicrophone, iVolume))
        return;
    const double dLower = bMicrophone ? MIC_LOWER_BOUND : SPEAKER_LOWER_BOUND;
    int iSet = iVolume;
    // The bounds are fractions of 255. With a lower bound of 0.5, a volume of 100 (about 0.39)
    // would be raised to int(127.5), which is 127.
    if (double(iVolume) / 255 < dLower)
        iSet = int(dLower * 255);
    else if (double(iVolume) / 255 > UPPER_BOUND)
        iSet = UPPER_VOLUME;
    if (iSet != iVolume)
        SetDeviceVolume(bMicrophone, iSet, false);
    {
        std::lock_guard<std::mutex> oGuard(m_uVolumeLock);
        std::vector<DeviceVolumeEntry>& vList = bMicrophone ? m_vMicVolumeList : m_vSpeakerVolumeList;
        bool bFound = false;
        for (DeviceVolumeEntry& uEntry : vList)
            if (SameDevice(uEntry.m_uDevice, uCurrent, m_bVistaOrLater)) {
                uEntry.m_iVolume = iSet;
                bFound = true;
            }
        // An entry without name or id is not added; FormatDeviceVolumes would leave it out anyway.
        if (!bFound && !uCurrent.m_sName.empty() && !uCurrent.m_sUid.empty())
            vList.push_back({uCurrent, iSet});
    }
    // Called after the block above has released the volume lock, which SaveDeviceVolumes takes
    // again.
    SaveDeviceVolumes(bMicrophone);
}

bool VoiceEngineWrapper::GetMicrophoneBoost(bool& bOn)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    return pEngine != nullptr && pEngine->GetMicrophoneBoost(bOn) == 0;
}

// Does not touch the kept state in m_mMicBoost, so leaving the device puts back what was kept,
// whatever was set here.
bool VoiceEngineWrapper::SetMicrophoneBoost(bool bOn)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    return pEngine != nullptr && pEngine->SetMicrophoneBoost(bOn) == 0;
}

// Opens candidates from the front until one succeeds and drops those that fail. The opened one
// stays at the front, so that ProcessSearchSuitableMic knows which device its measurement belongs
// to. With bMakeBest the best candidate follows each attempt, so the first device that opens is
// the fallback result.
bool VoiceEngineWrapper::SelectNextCandidate(bool bMakeBest)
{
    while (!m_dCandidates.empty()) {
        if (bMakeBest)
            m_uBestCandidate = m_dCandidates.front();
        if (SetMicDevice(m_dCandidates.front()))
            return true;
        m_dCandidates.pop_front();
    }
    return false;
}

// The result must be selected again, since the search leaves the last opened candidate active.
// Each candidate's selection may also have written its id to the configuration, and this call puts
// the chosen one in their place.
void VoiceEngineWrapper::FinishSearch(const AudioDeviceInfo& uResult)
{
    SetMicDevice(uResult);
    AudioDeviceInfo uSpeaker;
    if (GetMatchedSpeaker(uResult, uSpeaker))
        SetSpeakerDevice(uSpeaker);
    else
        LOG_WRITE("VoiceEngineWrapper::InitSearchSuitableMic", 2, "GetMatchedSpeaker failed.");
}

// Starts a search, or moves a running one on after an error; a second start without an error is
// ignored. It only opens the first candidate: each later step comes from a call to
// ProcessSearchSuitableMic.
void VoiceEngineWrapper::InitSearchSuitableMic(bool bAfterError)
{
    const char* sFunction = "VoiceEngineWrapper::InitSearchSuitableMic";
    if (Traced())
        LOG_WRITE(sFunction, 0, "ENTER");
    if (m_bSearching) {
        if (bAfterError) {
            LOG_WRITE(sFunction, 0, "mic error during searching, move to the next device if any.");
            // An error counts as a measurement of 0, so the failing device is not added to the
            // measured ones and the next candidate is opened.
            ProcessSearchSuitableMic(0);
        } else {
            LOG_WRITE(sFunction, 0, "already in searching, leave.");
        }
    } else if (ClientBase::m_iAudioMode != 3) {
        std::vector<AudioDeviceInfo> vMics;
        GetMicList(vMics);
        for (const AudioDeviceInfo& uMic : vMics)
            LOG_WRITE(sFunction, 0, "Mic device = %s, uuid = %s", uMic.m_sName.c_str(), uMic.m_sUid.c_str());
        // With fewer than two microphones there is nothing to compare: a single one is taken at
        // once without measuring, and with none the devices stay as they are.
        if (vMics.size() < 2) {
            if (vMics.size() == 1)
                FinishSearch(vMics.front());
            m_bSearching = false;
            if (Traced())
                LOG_WRITE(sFunction, 0, "search end.");
        } else {
            m_dCandidates.assign(vMics.begin(), vMics.end());
            // Measurements of an earlier search (devices maybe gone since) do not count.
            m_vMeasured.clear();
            m_iBestMeasurement = 0;
            // The first candidate that opens becomes the best before anything is measured, so
            // there is a result even if all measurements are 0.
            if (SelectNextCandidate(true)) {
                m_bSearching = true;
                if (Traced())
                    LOG_WRITE(sFunction, 0, "search start.");
            } else {
                m_bSearching = false;
            }
        }
    }
    if (Traced())
        LOG_WRITE(sFunction, 0, "LEAVE");
}

// Takes the measurement for the open candidate, then opens the next or ends the search. With 0, 40
// and 25 for three devices, the second becomes best, and the second and third are passed to
// ChooseSearchResult, which may still prefer the third by name.
void VoiceEngineWrapper::ProcessSearchSuitableMic(int iMeasurement)
{
    const char* sFunction = "VoiceEngineWrapper::ProcessSearchSuitableMic";
    if (!m_bSearching)
        return;
    if (!m_dCandidates.empty()) {
        const AudioDeviceInfo uFront = m_dCandidates.front();
        LOG_WRITE(sFunction, 0, "current device measure: name = %s, uuid = %s, volume = %d", uFront.m_sName.c_str(),
                  uFront.m_sUid.c_str(), iMeasurement);
        // Strictly greater, so of equal measurements the earlier device stays best.
        if (iMeasurement > m_iBestMeasurement) {
            m_iBestMeasurement = iMeasurement;
            m_uBestCandidate = uFront;
        }
        if (iMeasurement > 0)
            m_vMeasured.push_back({uFront, iMeasurement});
        m_dCandidates.pop_front();
        // The next device is open now; the search waits for the call that brings its measurement.
        if (SelectNextCandidate(false))
            return;
    }
    FinishSearch(ChooseSearchResult(m_vMeasured, m_uBestCandidate));
    m_bFirstMeasurementPending = false;
    m_bSearching = false;
    LOG_WRITE(sFunction, 0, "search end.");
}

// Lowers the microphone volume by five percent per call while the last block's mean is above the
// limit. It never raises it.
void VoiceEngineWrapper::ApplyGainStep()
{
    // Audio thread: the device is asked directly (the engine's lock is held; the volume list
    // has its own).
    VoiceEngine* pEngine = m_voice_engine.get();
    if (!VoiceEngineHooks::m_bAutoAdjustMicVolume || m_oMicMeasure.m_iLastBlockMean <= m_iMaxAverageMicVolumeInFrame ||
        !m_bInitialized || pEngine == nullptr || !pEngine->HasDevices() || GetCurrentMic().m_sUid.empty())
        return;
    unsigned uVolume = 0;
    if (pEngine->GetMicVolume(uVolume) != 0)
        return;
    // Rounded towards zero: 190 gives 180.5 and so 180.
    const int iStep = int(std::trunc(double(uVolume) * 0.95));
    // A step at or below the floor is not applied, so repeated loud blocks cannot turn the
    // microphone down to silence. The new level goes into the list in memory but is not written to
    // the configuration here.
    if (iStep > GAIN_STEP_FLOOR)
        SetDeviceVolume(true, iStep, false);
}
