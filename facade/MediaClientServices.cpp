/*
 * Connects the media client with the rest of the program through static function pointers and owns
 * the one running media client. Install fills the hooks, so the voice and sharing code reaches
 * queues, the meeting connection and the GUI through the small functions below. Start creates the
 * client and publishes its queue and ready flag to MediaClientHook; Stop withdraws them in the
 * opposite order before it ends the threads. Start, Stop, IsRunning and SetTestSoundPlaying share
 * m_uLock, which is not recursive: code that runs under it must not call them again on the same
 * thread.
 */
#include "facade/MediaClientServices.h"

#include <cstring>
#include <string>

#include "client/ClientState.h"
#include "client/MediaClientHook.h"
#include "client/MeetingOutbox.h"
#include "client/OwnedMeetingPacket.h"
#include "client/SharingMediaHooks.h"
#include "client/SharingProcessor.h"
#include "facade/FacadeSettings.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "media/voice/MediaClient.h"
#include "media/voice/MediaClientController.h"
#include "media/voice/MediaClientControllerHelper.h"
#include "media/voice/MediaDeviceMonitor.h"
#include "media/MediaPacket.h"
#include "media/voice/TestSoundClient.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

namespace {

void PushMediaPacket(OwnedMediaPacket oPacket)
{
    // Queued, or dropped without a media client.
    if (MediaPacketQueue* oQueue = g_oMediaClientQueue.load())
        oQueue->Push(std::move(oPacket));
}

// Takes over sBuffer, which must come from new[]: without an outbound queue it is freed here,
// otherwise the pointer goes into the UDPPacket. Callers must not use the buffer after the call.
void QueueUDP(char* sBuffer, int iLength, bool bPSTN)
{
    UDPPacketQueue* oQueue = UDPQueues::m_oUDPOutboundQueue.load();
    if (oQueue == nullptr) {
        delete[] sBuffer;
        return;
    }
    oQueue->Push(std::make_unique<UDPPacket>(sBuffer, iLength, bPSTN ? g_uPSTNUDPAddress : g_uRouterUDPAddress));
}

void SendMeetingData(int iCommand, const char* sData, int iLength)
{
    // A negative length has to stop here, because the cast to size_t below would turn it into a
    // huge one.
    if (sData == nullptr || iLength <= 0)
        return;
    MeetingOutbox::Send(iCommand, 0, std::nullopt, std::string_view(sData, size_t(iLength)));
}

// Builds a packet and hands it to MeetingOutbox::Post. The check comes first so that nothing is
// allocated without an inbound queue. User ids are cut to 16 bits.
void QueueMeetingPacket(int iCommand, int iSender, int iReceiver, const char* sText)
{
    if (ClientState::m_oInboundQueue.load() == nullptr)
        return;
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = iCommand;
    oPacket->m_hFromUserId = uint16_t(iSender);
    oPacket->m_hToUserId = uint16_t(iReceiver);
    const std::string sExtra = sText != nullptr ? sText : "";
    if (sText != nullptr) {
        // The length counts the closing NUL: "abc" gives 4 and an empty text gives 1. A null text
        // leaves both extra-command fields as the packet was made.
        oPacket->m_hExtraCommandLength = uint16_t(sExtra.size() + 1);
        oPacket->m_sExtraCommand = const_cast<char*>(sExtra.c_str());
    }
    oPacket->m_iSocketIndex = ClientBase::m_iSocketIndex;
    oPacket->m_bSendInPlain = true;
    oPacket->WriteHeader(nullptr);
    MeetingOutbox::Post(std::move(oPacket));
}

// Takes the receiver before the sender, the reverse of QueueMeetingPacket. A null text is passed
// on as "no text", which stays distinct from an empty one.
void WriteTextPacket(int iCommand, int iReceiver, int iSender, const char* sText)
{
    MeetingOutbox::Send(iCommand, iReceiver, sText ? std::optional<std::string_view>(sText) : std::nullopt, {},
                        iSender);
}

void ReportVolume(const std::string& sName, const std::string& sUid, bool bMicrophone, int iVolume)
{
    GUI* oGUI = GUI::m_oGUI;
    if (oGUI == nullptr)
        return;
    AudioDeviceControl uControl;
    // Name and uid travel in one field, split by a carriage return: "Mic" and "7" become "Mic\r7".
    uControl.m_sDeviceName = sName + "\r" + sUid;
    uControl.m_sControlValue = std::to_string(iVolume);
    oGUI->AudioDeviceVolumeControlValue(uControl, bMicrophone, nullptr);
}

int AskFrontEnd(const char* sCaption, const char* sText, int iKind)
{
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    VGUIInterface* pFrontEnd = pGUI != nullptr ? pGUI->GetFrontEnd() : nullptr;
    // With nobody to ask, a question is answered with No and other kinds with OK, so the caller
    // gets an answer without waiting.
    if (pFrontEnd == nullptr)
        return iKind == VGUIInterface::MESSAGE_BOX_QUESTION ? VGUIInterface::MESSAGE_BOX_NO : VGUIInterface::MESSAGE_BOX_OK;
    return pFrontEnd->ShowMessageBox(sCaption, sText, iKind);
}

}  // namespace

void MediaClientServices::SetTestSoundPlaying(bool bPlay)
{
    // The lock keeps Start and Stop from running while the test sound client is used.
    std::lock_guard<std::mutex> oGuard(m_uLock);
    if (TestSoundClient* o = g_oTestSoundClient.load())
        o->SetPlaying(bPlay);
}

void MediaClientServices::Install()
{
    // Passes the flag's address, not its value, so a later change of g_bEnableAudioDevice is
    // visible through the pointer.
    MediaClientController::m_pEnableAudioDevice = &g_bEnableAudioDevice;
    MediaClientControllerHelper::m_pReportVolume = &ReportVolume;
    MediaDeviceMonitor::m_pShowMessageBox = &AskFrontEnd;
    VoiceEngineHooks::m_pPushMediaClientPacket = &PushMediaPacket;
    VoiceEngineHooks::m_pQueueUDPPacket = &QueueUDP;
    VoiceEngineHooks::m_pSendMeetingData = &SendMeetingData;
    VoiceEngineHooks::m_pQueueMeetingPacket = &QueueMeetingPacket;
    VoiceEngineHooks::m_pWriteMeetingPacket = &WriteTextPacket;
    SharingMediaHooks::m_pHasMediaClient = [] { return MediaClientServices::IsRunning(); };
    SharingMediaHooks::m_pStartMediaClient = [](const char* sServerIP) { MediaClientServices::Start(sServerIP); };
    MediaClientHook::m_pStart = [](const char* sServerIP) { MediaClientServices::Start(sServerIP); };
    // Presenting ended: the capture of this computer's speaker sound, which only a presenter
    // sends, stops (sender 1 asks for the stop; dropped while no media client runs).
    SharingProcessor::m_pPresenterStopped = [] {
        OwnedMediaPacket oPacket(new MediaPacket);
        oPacket->m_iCommand = MediaClientController::MEDIA_CAPTURE_SPEAKER;
        oPacket->m_hFromUserId = 1;
        PushMediaPacket(std::move(oPacket));
    };
}

// The answer may be outdated once the lock is released. A caller may still follow it with Start,
// which checks again under the lock.
bool MediaClientServices::IsRunning()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    return m_oMediaClient != nullptr;
}

void MediaClientServices::Start(const char* sServerIP)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    // A second Start while a client exists does nothing, and its server address is ignored.
    if (m_oMediaClient != nullptr || !g_bEnableAudioDevice)
        return;
    // The client is leaving: its controller may still hand on the meeting's voice and ask for
    // a media client after Stop took the running one, and a media client started then would
    // outlive the shutdown (its threads still waiting on the media queues when the process
    // ends). Whoever stops the client sets the flag before it stops the media client.
    if (ClientState::m_bClientExiting) {
        LOG_WRITE("MediaClientServices::Start", 0, "the client is exiting: no media client is started");
        return;
    }
    auto* oMediaClient = new MediaClient();
    // Set before StartThread, so the address is in place when the thread begins; null becomes an
    // empty address.
    oMediaClient->m_sRouterServerIP.Set(sServerIP != nullptr ? sServerIP : "");
    m_oMediaClient = oMediaClient;
    g_oMediaClient = oMediaClient;
    if (!oMediaClient->StartThread()) {
        LOG_WRITE("MediaClientServices::Start", 3, "the media client's thread could not be started");
        return;
    }
    // The media client's own thread only starts the others: it ends at once.
    oMediaClient->Join();
    // Read only after the join, when the starting thread has done its work. The queue is stored
    // before the ready flag, so readiness is not announced ahead of it.
    MediaClientHook::m_oQueue = g_oMediaClientQueue.load();
    MediaClientHook::m_bReady = g_bMediaClientReady.load();
}

void MediaClientServices::Stop()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    if (m_oMediaClient == nullptr)
        return;
    // Ready is lowered before the queue is withdrawn, and both before the threads stop, so the
    // client core is told first.
    MediaClientHook::m_bReady = false;
    MediaClientHook::m_oQueue = nullptr;
    // The threads must end before the object is deleted below.
    MediaClient::StopAll();
    g_oMediaClient = nullptr;
    delete m_oMediaClient;
    // Cleared so that IsRunning reports false and a later Start can make a new client.
    m_oMediaClient = nullptr;
}
