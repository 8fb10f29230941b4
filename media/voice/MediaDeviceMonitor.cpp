/*
 * Runs a thread that keeps a list of microphones and a list of speakers and compares each fresh
 * reading with the one before to find what was plugged in. Run takes the first lists as its
 * baseline; after that a sound-server event, an empty or unread list, or a missing connection
 * leads to DetectDeviceChange, which queues switch commands for the media client. The lists carry
 * no lock, so once the thread runs, DetectDeviceChange belongs on it alone; the event callback and
 * Stop reach the thread through atomic flags and the wake event.
 */
#include "media/voice/MediaDeviceMonitor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "media/voice/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/voice/VoiceEngineHooks.h"
#include "platform/PulseAudioClient.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Translator.h"

using namespace MeetingCommand;

// Starts as true, so Run sends its first SpeakerAvailable packet only once g_bSpeakerExisted reads
// false.
std::atomic<bool> g_bSpeakerAvailableReported {true};

namespace {

constexpr const char* RUN_FUNCTION = "MediaDeviceMonitor::Run";
constexpr const char* DETECT_FUNCTION = "MediaDeviceMonitor::DetectDeviceChange";
constexpr const char* EVENT_FUNCTION = "CMMNotificationClient::OnDefaultDeviceChanged";

// Gives an empty text while there is no translator; the question is then still asked, with empty
// texts.
std::string Translate(const char* sKey)
{
    return g_oTranslator != nullptr ? g_oTranslator->Translate(sKey).m_sText : std::string();
}

// Compares with AudioDeviceInfo's own equality, which therefore decides what counts as a new
// device.
bool Contains(const std::vector<AudioDeviceInfo>& vList, const AudioDeviceInfo& uDevice)
{
    return std::find(vList.begin(), vList.end(), uDevice) != vList.end();
}

bool IsWebcam(const std::string& sName)
{
    std::string sLower = sName;
    // The lambda takes unsigned char because std::tolower is undefined for most negative values,
    // and the bytes of a non-ASCII name can be negative as plain char.
    std::transform(sLower.begin(), sLower.end(), sLower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return sLower.find("webcam") != std::string::npos;
}

}  // namespace

MediaDeviceMonitor::MediaDeviceMonitor() : m_hWakeEvent(false, false) {}

MediaDeviceMonitor::~MediaDeviceMonitor()
{
    // The thread uses the members and the virtual list readers, so it must end first. A derived
    // class that overrides the readers has to call Stop in its own destructor, as its part is
    // already gone here.
    Stop();
}

bool MediaDeviceMonitor::Start()
{
    // Cleared before the thread exists; after an earlier Stop the loop in Run would otherwise end
    // at once.
    m_bStop = false;
    return StartThreadAndWait();
}

void MediaDeviceMonitor::Stop()
{
    // The flag goes first: a loop woken before it was set would find nothing to do and wait again.
    // Join also waits for a microphone question that is still open.
    m_bStop = true;
    m_hWakeEvent.Set();
    Join();
}

bool MediaDeviceMonitor::Subscribe()
{
    // Stays local until the subscription succeeds, so a non-null m_pNotificationClient means that
    // events were subscribed to; both failure paths drop the connection.
    auto pClient = std::make_unique<PulseAudioClient>();
    if (!pClient->Connect("Quillora device monitor")) {
        LOG_WRITE(RUN_FUNCTION, 2, "no sound-server events, checking every three seconds: %s",
                  pClient->GetLastError().c_str());
        return false;
    }
    // Runs on the connection's own thread: only flags are touched here.
    const bool bSubscribed = pClient->Subscribe([this](PulseAudioClient::Event eEvent, const std::string&) {
        m_bDeviceChanged = true;
        if (eEvent == PulseAudioClient::Event::DefaultSinkChanged) {
            LOG_WRITE(EVENT_FUNCTION, 0, "default speaker changed.");
            VoiceEngineHooks::m_bDefaultSpeakerChanged = true;
        }
    });
    if (!bSubscribed) {
        LOG_WRITE(RUN_FUNCTION, 2, "sound-server events refused, checking every three seconds: %s",
                  pClient->GetLastError().c_str());
        return false;
    }
    m_pNotificationClient = std::move(pClient);
    return true;
}

bool MediaDeviceMonitor::ReadMicList(std::vector<AudioDeviceInfo>& vList)
{
    vList.clear();
    // Loaded once, so the pointer tested is the pointer used. A missing controller counts as a
    // failed read, not as an empty list, which would report the microphone as gone.
    MediaClientController* pController = g_oMediaClientController.load();
    return pController != nullptr && pController->GetMicList(vList, true);
}

bool MediaDeviceMonitor::ReadSpeakerList(std::vector<AudioDeviceInfo>& vList)
{
    vList.clear();
    MediaClientController* pController = g_oMediaClientController.load();
    return pController != nullptr && pController->GetSpeakerList(vList, true);
}

void MediaDeviceMonitor::UpdateMicExisted(bool bExists)
{
    // Only a change is sent on; at start this means a difference from the flag's present value.
    if (bExists == g_bMicExisted.load())
        return;
    g_bMicExisted = bExists;
    VoiceEngineHooks::QueueMeetingPacket(PARTICIPANT_UPDATE_MIC_STATUS_SELF, ClientBase::m_iUserId.load(), 0, nullptr);
}

void MediaDeviceMonitor::UpdateSpeakerExisted(bool bExists)
{
    if (bExists == g_bSpeakerExisted.load())
        return;
    LOG_WRITE(DETECT_FUNCTION, 0, "bSpeakerExisted = %s", bExists ? "true" : "false");
    g_bSpeakerExisted = bExists;
    VoiceEngineHooks::QueueMeetingPacket(PARTICIPANT_UPDATE_SPEAKER_STATUS_SELF, ClientBase::m_iUserId.load(), 0,
                                         nullptr);
}

void MediaDeviceMonitor::QueueDeviceCommand(int iCommand, const AudioDeviceInfo* pDevice)
{
    MediaPacketQueue* pQueue = g_oMediaClientQueue.load();
    if (pQueue == nullptr)
        return;
    OwnedMediaPacket oPacket(new MediaPacket());
    oPacket->m_iCommand = iCommand;
    oPacket->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
    if (pDevice != nullptr) {
        // The text area holds 511 characters and the terminating zero.
        const std::string sText = pDevice->m_sName + "\r" + pDevice->m_sUid;
        // Name and uid are joined by a carriage return: "USB Mic" and "mic1" give 12 characters,
        // with the zero at index 12. A text that is too long loses its end, which is the uid's
        // side.
        const size_t iLength = std::min(sText.size(), size_t(MediaPacket::TEXT_SIZE - 1));
        std::memcpy(oPacket->m_sText, sText.data(), iLength);
        oPacket->m_sText[iLength] = '\0';
    }
    pQueue->Push(std::move(oPacket));
}

void MediaDeviceMonitor::Run()
{
    LOG_WRITE(RUN_FUNCTION, 0, "enter");
    // A successful subscription starts with nothing changed; without one every check reads
    // the lists.
    if (Subscribe())
        m_bDeviceChanged = false;
    else
        m_bDeviceChanged = true;

    std::vector<AudioDeviceInfo> vList;
    // The devices found here are the baseline, so what is already plugged in at start is not
    // proposed as new.
    m_bMicListRead = ReadMicList(vList);
    if (m_bMicListRead) {
        m_vMicList = vList;
        UpdateMicExisted(!vList.empty());
    }
    m_bSpeakerListRead = ReadSpeakerList(vList);
    if (m_bSpeakerListRead) {
        m_vSpeakerList = vList;
        UpdateSpeakerExisted(!vList.empty());
    }

    while (!m_bStop) {
        // A connection that went away sends no more events: check every time from then on.
        if (m_pNotificationClient && !m_pNotificationClient->IsConnected()) {
            LOG_WRITE(RUN_FUNCTION, 2, "the sound server went away, checking every three seconds");
            m_pNotificationClient.reset();
        }
        // A list that was never read is tried again on each pass, even while events arrive.
        if (!m_pNotificationClient || !m_bMicListRead || !m_bSpeakerListRead) {
            DetectDeviceChange();
        } else if (m_bDeviceChanged.exchange(false) || m_vMicList.empty() || m_vSpeakerList.empty()) {
            // Cleared before the lists are read, so an event during the read is not lost.
            DetectDeviceChange();
        }
        const bool bSpeakerExisted = g_bSpeakerExisted.load();
        if (bSpeakerExisted != g_bSpeakerAvailableReported.load()) {
            g_bSpeakerAvailableReported = bSpeakerExisted;
            char sText[32];
            std::snprintf(sText, sizeof sText, "SpeakerAvailable=%s", bSpeakerExisted ? "Y" : "N");
            VoiceEngineHooks::WriteMeetingPacket(PARTICIPANT_SET_SPEAKER_STATUS_ALL, 0, ClientBase::m_iUserId.load(),
                                                 sText);
            LOG_WRITE(RUN_FUNCTION, 0, "%s", sText);
        }
        // 30 steps of 100 ms make three seconds. Stop cuts the wait short, but the event callback
        // does not, so a change can wait that long for its check.
        m_hWakeEvent.Wait(int64_t(WAIT_STEPS) * WAIT_STEP_MS);
    }
    // The events stop with the connection.
    m_pNotificationClient.reset();
    LOG_WRITE(RUN_FUNCTION, 0, "exit");
}

bool MediaDeviceMonitor::DetectDeviceChange()
{
    // The old lists stay as they are here, so a device plugged in meanwhile still counts as new at
    // the first check that gets past this line.
    if (!g_bMediaClientReady.load() || !VoiceEngineHooks::m_bAutoAudioDeviceSelection.load())
        return true;

    std::vector<AudioDeviceInfo> vList;
    bool bNewMic = false;
    AudioDeviceInfo uNewMic;
    if (ReadMicList(vList)) {
        // The first successful read only fills the baseline; without this test each device in it
        // would look new.
        if (m_bMicListRead) {
            UpdateMicExisted(!vList.empty());
            for (const AudioDeviceInfo& uDevice : vList) {
                if (Contains(m_vMicList, uDevice))
                    continue;
                // A camera's own microphone is not proposed while another microphone exists.
                if (vList.size() >= 2 && IsWebcam(uDevice.m_sName))
                    continue;
                LOG_WRITE(DETECT_FUNCTION, 0, "new mic: %s, uuid: %s", uDevice.m_sName.c_str(), uDevice.m_sUid.c_str());
                uNewMic = uDevice;
                bNewMic = true;
                // One microphone is proposed per check. The whole list becomes known below, so
                // others that appeared with it, and a webcam passed over above, are not proposed
                // later.
                break;
            }
        }
        m_vMicList = vList;
        m_bMicListRead = true;
    }

    bool bNewSpeaker = false;
    AudioDeviceInfo uNewSpeaker;
    if (ReadSpeakerList(vList)) {
        if (m_bSpeakerListRead) {
            UpdateSpeakerExisted(!vList.empty());
            for (const AudioDeviceInfo& uDevice : vList) {
                if (Contains(m_vSpeakerList, uDevice))
                    continue;
                LOG_WRITE(DETECT_FUNCTION, 0, "new speaker: %s, uuid: %s", uDevice.m_sName.c_str(),
                          uDevice.m_sUid.c_str());
                uNewSpeaker = uDevice;
                bNewSpeaker = true;
                break;
            }
        }
        m_vSpeakerList = vList;
        m_bSpeakerListRead = true;
    }

    if (bNewSpeaker)
        QueueDeviceCommand(SELF_SET_SPEAKER_DEVICE, &uNewSpeaker);
    if (bNewMic) {
        // Queued before the question, which blocks this thread, so the switch does not wait for
        // the answer.
        QueueDeviceCommand(SELF_SET_MIC_DEVICE, &uNewMic);
        const std::string sCaption = Translate("GUI.MediaDeviceMonitor::DetectDeviceChange.NewDevice");
        const std::string sText = Translate("GUI.MediaDeviceMonitor::DetectDeviceChange.NewDeviceDetected");
        LOG_WRITE(DETECT_FUNCTION, 0, "asking whether to keep the new microphone");
        auto pAsk = m_pShowMessageBox;
        const int iAnswer = pAsk != nullptr ? pAsk(sCaption.c_str(), sText.c_str(), MESSAGE_BOX_QUESTION) : 0;
        LOG_WRITE(DETECT_FUNCTION, 0, "answer %d", iAnswer);
        // Any answer but yes undoes the switch, including the 0 used when nobody can be asked. A
        // speaker switched in the same check is put back as well.
        if (iAnswer != MESSAGE_BOX_YES) {
            if (bNewSpeaker)
                QueueDeviceCommand(SELF_RESTORE_SPEAKER_DEVICE, nullptr);
            QueueDeviceCommand(SELF_RESTORE_MIC_DEVICE, nullptr);
        }
    }
    return true;
}
