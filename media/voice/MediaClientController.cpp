/*
 * Owns the five voice engines and runs the packet loop that feeds them. Run builds the engines,
 * gives the two inbound ones pointers to the three outbound ones, then drains g_oMediaClientQueue
 * batch by batch. A packet with a raw buffer must pass TakeReceived, which checks its origin and
 * decodes its header; one without goes straight to ProcessMediaPacket, which acts on the command.
 * Voice goes to the engines, volume commands go on to the helper's queue, and heartbeats drive the
 * UDP probes. A stop needs both the m_bStop flag and a wake of the queue.
 */
#include "media/voice/MediaClientController.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "MediaUtility/DelayMeasure.h"
#include "media/MediaPacket.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "media/voice/AudioSenderTable.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "support/ByteReader.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Translator.h"
#include "support/Utility.h"

std::atomic<MediaClient*> g_oMediaClient{nullptr};
std::atomic<MediaClientController*> g_oMediaClientController{nullptr};
std::atomic<MediaDeviceMonitor*> g_oMediaDeviceMonitor{nullptr};
std::atomic<TestSoundClient*> g_oTestSoundClient{nullptr};
std::atomic<MediaPacketQueue*> g_oMediaClientQueue{nullptr};
// MediaClient::Initialize fills both addresses before it starts the controller, so the packet loop
// finds them set.
sockaddr_in g_uRouterUDPAddress{};
sockaddr_in g_uPSTNUDPAddress{};
std::atomic<bool> g_bAutoAdjustMicVolume{false};
std::atomic<bool> g_bUdpAudioOk{false};
std::atomic<bool> g_bMediaClientReady{false};
std::atomic<bool> g_bMediaPacketLoopRunning{false};
std::atomic<bool> g_bNoUdpWarning{false};
std::atomic<bool> g_bUdpAudioWarningShown{false};
std::atomic<bool> g_bPSTNWarningShown{false};
std::atomic<int> g_iMicSilentCount{0};

namespace {

constexpr const char* kRun = "MediaClientController::Run";
constexpr const char* kPreSet = "MediaClientController::PreSetAudioDevice()";
constexpr const char* kProcess = "MediaClientController::ProcessMediaPacket";
constexpr const char* kMain = "MediaClientController::MediaClientControllerMain";

bool Traced(int iBit) { return (ClientBase::m_iTraceLevel & iBit) != 0; }

// A key of the process's configuration; empty when unread.
bool ReadConfigText(const char* sKey, std::string& sValue)
{
    sValue.clear();
    return MyConfigure::ReadKey(sKey, sValue);
}

void SetEnableAudioDevice(bool bOn)
{
    // The flag lives elsewhere; while no pointer to it has been set, the call has no effect.
    if (std::atomic<bool>* pFlag = MediaClientController::m_pEnableAudioDevice.load())
        *pFlag = bOn;
}

std::string Translate(const char* sKey)
{
    return g_oTranslator != nullptr ? g_oTranslator->Translate(sKey).m_sText : std::string();
}

// The packet's text, bounded by its field.
std::string PacketText(const MediaPacket& o)
{
    // A text that fills the whole field has no terminator, and strnlen then stops at the field's
    // size.
    return std::string(o.m_sText, strnlen(o.m_sText, sizeof(o.m_sText)));
}

// Splits at "\r"; true with exactly two parts.
bool SplitDevice(const std::string& sText, AudioDeviceInfo& uDevice)
{
    // "Mic\rabc" gives the name "Mic" and the id "abc". Text with no "\r", or with a second one,
    // is refused before uDevice is touched; empty parts are accepted.
    const size_t iFirst = sText.find('\r');
    if (iFirst == std::string::npos || sText.find('\r', iFirst + 1) != std::string::npos)
        return false;
    uDevice.m_sName = sText.substr(0, iFirst);
    uDevice.m_sUid = sText.substr(iFirst + 1);
    return true;
}

// A datagram of the UDP receiver (the record is then a VMediaPacket).
bool CameOverUdp(MediaPacket* oMediaPacket)
{
    // The cast alone is not enough, as the flag must be set too. A true result is what lets
    // TakeReceived use a static_cast on the same record.
    auto* v = dynamic_cast<VMediaPacket*>(oMediaPacket);
    return v != nullptr && v->m_bAudioDatagram;
}

void LogPacket(const char* sName, const MediaPacket& o)
{
    LOG_WRITE(kProcess, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d", sName, o.m_hTotalLength, int(o.m_hFromUserId));
}

}  // namespace

MediaClientController::MediaClientController() = default;

MediaClientController::~MediaClientController()
{
    // The stop request comes before the join, or the join would wait for a loop asleep on its
    // queue. Once the thread has ended, nothing else runs the engines' packet work while they are
    // shut down below.
    if (IsStarted()) {
        RequestStop();
        Join();
    }
    // Without a thread (a failed start, the tests) the engines and the volume thread go here.
    ShutdownEngines();
}

void MediaClientController::RequestStop()
{
    // The flag goes up before the wake: in the other order the loop could wake, see no stop and go
    // back to sleep.
    m_bStop = true;
    if (MediaPacketQueue* oQueue = g_oMediaClientQueue.load())
        oQueue->Signal();
}

void MediaClientController::ResetForTesting()
{
    // These are process-wide, so without a reset one test's warnings and counts would carry over
    // into the next.
    g_bUdpAudioOk = false;
    g_bMediaPacketLoopRunning = false;
    g_bNoUdpWarning = false;
    g_bUdpAudioWarningShown = false;
    g_bPSTNWarningShown = false;
    g_iMicSilentCount = 0;
}

bool MediaClientController::RecordingWanted()
{
    // Either side is enough: join type 5 together with the user-type bit that ShowRouterWarning
    // reads as the host's, or recording and streaming both on. Recording without streaming does
    // not count.
    return (ClientBase::m_iJoinMeetingType == 5 && (ClientBase::m_iUserType & 0x01) != 0) ||
           (VoiceEngineHooks::m_bMeetingRecording && VoiceEngineHooks::m_bStreaming);
}

bool MediaClientController::IsFromAudioPeer(const sockaddr_in& uFrom)
{
    // An address not (yet) known is nobody's: the audio conferencing server's stays 0 while
    // the meeting has none.
    auto Is = [&uFrom](const sockaddr_in& uPeer) {
        // Both sides are in network byte order, so they compare without conversion. The port must
        // match as well: another program on the router's host is not the router.
        return uPeer.sin_addr.s_addr != 0 && uFrom.sin_family == AF_INET && uFrom.sin_addr.s_addr == uPeer.sin_addr.s_addr &&
               uFrom.sin_port == uPeer.sin_port;
    };
    return Is(g_uRouterUDPAddress) || Is(g_uPSTNUDPAddress);
}

// The meeting door has judged the meeting packet that carried a packet by its outer sender:
// the router (or, for the audio-conference side's own command, that side), or a listed
// participant. A participant's carried packet may speak only under its own id; the router's
// side and its datagrams speak for themselves or pass on for the speaker their inner id names.
// Which commands each may send is the audio sender list's: voice and heartbeats, never a
// device, channel or capture command.
bool MediaClientController::IsRefusedFromNetwork(const MediaPacket& o, int iOuterSender)
{
    const int iCommand = o.m_iCommand;
    const int iSender = o.m_hFromUserId;
    AudioSenderTable::Facts uFacts;
    // A negative outer sender stands for a datagram. TakeReceived has by then matched its address
    // with a known peer, so it counts as the router's road, like a meeting packet the router
    // itself carried.
    uFacts.bRouterRoad = iOuterSender < 0 || o.m_bCarriedByRouter;
    uFacts.iOuterSender = iOuterSender;
    const char* sRoad = iOuterSender < 0 ? "a datagram of the router's side" : "a packet carried through the meeting connection";
    switch (AudioSenderTable::Judge(iCommand, iSender, uFacts)) {
    case AudioSenderTable::Verdict::TAKEN:
        return false;
    case AudioSenderTable::Verdict::LOCAL_ONLY:
        LOG_WRITE(kProcess, 2,
                  "audio command %d (%s) from m_hFromUserId = %d arrived in %s, but only this client queues or sends it: "
                  "dropped",
                  iCommand, AudioSenderTable::Name(iCommand), iSender, sRoad);
        return true;
    case AudioSenderTable::Verdict::INNER_NOT_OUTER:
        LOG_WRITE(kProcess, 2,
                  "audio command %d (%s) from m_hFromUserId = %d carried by m_hFromUserId = %d: a participant speaks only "
                  "for itself: dropped",
                  iCommand, AudioSenderTable::Name(iCommand), iSender, iOuterSender);
        return true;
    case AudioSenderTable::Verdict::NOT_IN_ROW:
        // Goes on to the refusal below the switch. A verdict with no case here would end there
        // too, so only TAKEN lets a packet through.
        break;
    }
    LOG_WRITE(kProcess, 2, "audio command %d (%s) from m_hFromUserId = %d in %s, but only %s sends it: dropped", iCommand,
              AudioSenderTable::Name(iCommand), iSender, sRoad,
              AudioSenderTable::SendersText(AudioSenderTable::SendersOf(iCommand)).c_str());
    return true;
}

// ---- Start-up and shutdown ---------------------------------------------------------------------

bool MediaClientController::CreateEngines()
{
    // "N" stays stored while the engines open their devices, so a process that dies in between
    // leaves it behind for the next start to read. Both ways out of this function write "Y" again.
    MyConfigure::WriteKey("ENABLE_AUDIO_DEVICE", "N");
    SetEnableAudioDevice(false);

    struct Step {
        std::unique_ptr<VoiceEngineWrapper>* pEngine;
        int iInstance;
        int iLayer;
        const char* sDone;
        const char* sFailed;
    };
    // The engines start in the order of the rows. The inbound one is given layer 0; the other four
    // name the idle layer, where an instance is driven by its timer or by the speaker loopback
    // capture. A null sDone means no log line for that engine.
    const Step aSteps[] = {
        {&m_oInboundVoice, VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND, 0,
         "after m_oInboundVoice.InitVoiceEngine() AUDIOCORE_INSTANCE_INBOUND.", "m_oInboundVoice.InitVoiceEngine() failed."},
        {&m_oInboundCaptureSpeaker, VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER,
         VoiceEngine::AUDIO_LAYER_IDLE, "after m_oInboundCaptureSpeaker.InitVoiceEngine() AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER.",
         "m_oInboundCaptureSpeaker.InitVoiceEngine() failed."},
        {&m_oOutboundVoiceToSoftPhone, VoiceEngineWrapper::AUDIOCORE_INSTANCE_OUTBOUND_TO_SOFT_PHONE,
         VoiceEngine::AUDIO_LAYER_IDLE, "after m_oOutboundVoiceToSoftPhone.InitVoiceEngine() AUDIOCORE_INSTANCE_OUTBOUND_TO_SOFT_PHONE.",
         "m_oOutboundVoiceToSoftPhone.InitVoiceEngine() failed."},
        {&m_oOutboundVoiceToPSTN, VoiceEngineWrapper::AUDIOCORE_INSTANCE_OUTBOUND_TO_PSTN, VoiceEngine::AUDIO_LAYER_IDLE,
         "after m_oOutboundVoiceToPSTN.InitVoiceEngine() AUDIOCORE_INSTANCE_OUTBOUND_TO_PSTN.",
         "m_oOutboundVoiceToPSTN.InitVoiceEngine() failed."},
        {&m_oOutboundVoiceToRecording, VoiceEngineWrapper::AUDIOCORE_INSTANCE_OUTBOUND_TO_RECORDING,
         VoiceEngine::AUDIO_LAYER_IDLE, nullptr, "m_oOutboundVoiceToRecording.InitVoiceEngine() failed."},
    };
    for (const Step& uStep : aSteps) {
        auto oEngine = std::make_unique<VoiceEngineWrapper>();
        oEngine->m_iAudioCoreInstId = uStep.iInstance;
        // When a test names this instance as failing, InitVoiceEngine is not called at all.
        const bool bOk = m_iFailingEngineForTesting != uStep.iInstance && oEngine->InitVoiceEngine(uStep.iLayer);
        *uStep.pEngine = std::move(oEngine);
        // The member has taken the engine over even if its start failed, so ShutdownEngines can
        // reach it. A failure in the third row leaves three members set and two null, which is why
        // later code tests each pointer.
        if (!bOk) {
            ClientBase::PostToGUI(MediaClientController_AUDIO_DEVICE_FAILED_PhysicalGUI, 0, nullptr);
            // The device was tried: the next start may use it again. The flag stays clear
            // until then.
            MyConfigure::WriteKey("ENABLE_AUDIO_DEVICE", "Y");
            LOG_WRITE(kRun, 0, "%s", uStep.sFailed);
            return false;
        }
        // Done as soon as the inbound engine stands, so the starts of the other four can already
        // be traced. ShutdownEngines takes the callback out again before this engine is freed.
        if (uStep.iInstance == VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND) {
            VoiceEngine::SetTraceFilter(Traced(TraceBit::AUDIO_DEVICES) ? 14 : 12);
            VoiceEngine::SetTraceCallback(m_oInboundVoice.get());
        }
        if (uStep.sDone != nullptr)
            LOG_WRITE(kRun, 0, "%s", uStep.sDone);
    }
    MyConfigure::WriteKey("ENABLE_AUDIO_DEVICE", "Y");
    SetEnableAudioDevice(true);
    return true;
}

void MediaClientController::Run()
{
    // After a failed start the thread simply ends; the engines made so far are shut down by the
    // destructor.
    if (!StartEngines())
        return;
    MediaClientControllerMain();
    ShutdownEngines();
}

bool MediaClientController::StartEngines()
{
    if (!CreateEngines())
        return false;
    // The inbound engines get bare pointers to engines this controller owns. They are set before
    // the channels and timers below, so no voice meets an engine that is only half wired.
    for (VoiceEngineWrapper* o : {m_oInboundVoice.get(), m_oInboundCaptureSpeaker.get()}) {
        o->m_oOutboundVoiceToSoftPhone = m_oOutboundVoiceToSoftPhone.get();
        o->m_oOutboundVoiceToPSTN = m_oOutboundVoiceToPSTN.get();
        o->m_oOutboundVoiceToRecording = m_oOutboundVoiceToRecording.get();
    }
    m_oOutboundVoiceToSoftPhone->SetupSendChannel();
    LOG_WRITE(kRun, 0, "after SetupSendChannel() m_oOutboundVoiceToSoftPhone.");
    m_oOutboundVoiceToPSTN->SetupSendChannel();
    LOG_WRITE(kRun, 0, "after SetupSendChannel() m_oOutboundVoiceToPSTN.");
    m_oInboundVoice->RegisterMediaProcess();
    m_oInboundCaptureSpeaker->RegisterMediaProcess();
    PreSetAudioDevice();
    LOG_WRITE(kRun, 0, "after PreSetAudioDevice().");
    m_oInboundVoice->SetupSendChannel();
    LOG_WRITE(kRun, 0, "after SetupSendChannel() m_oInboundVoice.");
    m_oInboundCaptureSpeaker->SetupSendChannel();
    LOG_WRITE(kRun, 0, "after SetupSendChannel() m_oInboundCaptureSpeaker.");
    m_oOutboundVoiceToRecording->SetupSendChannel();
    LOG_WRITE(kRun, 0, "after SetupSendChannel() m_oOutboundVoiceToRecording.");
    // These three run on the idle device, which asks for no sound by itself, so a timer has to
    // drive them. It starts only when their send channels are set up.
    m_oOutboundVoiceToSoftPhone->SetTimer(true);
    m_oOutboundVoiceToPSTN->SetTimer(true);
    m_oOutboundVoiceToRecording->SetTimer(true);
    // Voice that piled up in the queue during the start would be played late. The hold makes
    // ProcessVoiceFrame skip local playout until ProcessBatch has finished the first batch.
    m_bHoldPlayout = true;
    m_oHelper = std::make_unique<MediaClientControllerHelper>(m_oInboundVoice.get());
    m_oHelper->ClearStop();
    m_oHelper->StartThreadAndWait();
    // Must stay the last step: the device monitor's thread reads m_oInboundVoice only after seeing
    // this flag, so the engine pointers have to be complete before it is set.
    m_bEnginesReady = true;
    return true;
}

void MediaClientController::ShutdownEngines()
{
    // From here on the device lists are refused to new callers. The engine objects are shut down
    // but not freed in this function, because a list call already past its test may still hold the
    // pointer. Pointers may be null after a failed start, and the function can run twice, once
    // from Run and once from the destructor.
    m_bEnginesReady = false;
    if (VoiceEngineHooks::m_bCaptureSpeaker && m_oInboundCaptureSpeaker)
        m_oInboundCaptureSpeaker->CaptureSpeaker(false);
    // The timers are switched off in a pass of their own, before the first engine is shut down.
    for (VoiceEngineWrapper* o :
         {m_oOutboundVoiceToSoftPhone.get(), m_oOutboundVoiceToPSTN.get(), m_oOutboundVoiceToRecording.get()})
        if (o != nullptr)
            o->SetTimer(false);
    // The two inbound engines come first because they hold bare pointers to the three outbound
    // ones.
    for (VoiceEngineWrapper* o : {m_oInboundCaptureSpeaker.get(), m_oInboundVoice.get(), m_oOutboundVoiceToSoftPhone.get(),
                                  m_oOutboundVoiceToPSTN.get(), m_oOutboundVoiceToRecording.get()})
        if (o != nullptr)
            o->Shutdown();
    if (m_oHelper) {
        // The volume thread works on the inbound engine: it ends before the engine is freed.
        m_oHelper->RequestStop();
        m_oHelper->Join();
        // With the helper gone, a second call of this function skips this block.
        m_oHelper.reset();
    }
    // The trace output went to the inbound engine.
    if (m_oInboundVoice)
        VoiceEngine::ClearTraceCallback(m_oInboundVoice.get());
}

void MediaClientController::PreSetAudioDevice()
{
    VoiceEngineWrapper* o = m_oInboundVoice.get();
    if (o == nullptr)
        return;
    const bool bVista = Utility::IsVistaOrLater();
    // Speaker.
    std::string sUid;
    // Stays false when no id is stored and also when the stored device is no longer listed; both
    // cases end at the default device.
    bool bTaken = false;
    if (ReadConfigText("SPEAKER_UID", sUid) && !sUid.empty()) {
        // A device id has at most 127 bytes, so a text this long matches no entry, cut or not; the
        // cut only bounds it.
        if (sUid.size() > 1023)
            sUid.resize(1023);
        std::vector<AudioDeviceInfo> vList;
        o->GetSpeakerList(vList);
        for (const AudioDeviceInfo& u : vList) {
            // The id decides. On Vista or later an entry with this name is passed over even when
            // its id matches, and the choice then falls to the default device below.
            if (u.m_sUid != sUid || (bVista && u.m_sName == "Default Audio Output"))
                continue;
            LOG_WRITE(kPreSet, 0, "preset speaker: %s, uuid: %s", u.m_sName.c_str(), u.m_sUid.c_str());
            MyConfigure::WriteKey("SPEAKER_UID", u.m_sUid.c_str());
            o->SetSpeakerDevice(u);
            bTaken = true;
            break;
        }
    }
    // The argument means "microphone", so false sets the speaker.
    if (!bTaken)
        o->SetDefaultAudioDevices(false);

    // Microphone.
    bTaken = false;
    if (ReadConfigText("MIC_UID", sUid) && !sUid.empty()) {
        if (sUid.size() > 1023)
            sUid.resize(1023);
        std::vector<AudioDeviceInfo> vList;
        o->GetMicList(vList);
        for (const AudioDeviceInfo& u : vList) {
            if (u.m_sUid != sUid || (bVista && u.m_sName == "Default Audio Input"))
                continue;
            LOG_WRITE(kPreSet, 0, "preset mic: %s, uuid: %s", u.m_sName.c_str(), u.m_sUid.c_str());
            MyConfigure::WriteKey("MIC_UID", u.m_sUid.c_str());
            // A listed microphone that cannot be selected starts a search when automatic selection
            // is on. bTaken is set either way, so the default device is not tried on top of the
            // search.
            if (!o->SetMicDevice(u) && VoiceEngineHooks::m_bAutoAudioDeviceSelection)
                o->InitSearchSuitableMic(false);
            bTaken = true;
            break;
        }
    }
    // The conditions run left to right: the default microphone is tried only if no stored one was
    // taken, and the search starts only if the default fails too and automatic selection is on.
    if (!bTaken && !o->SetDefaultAudioDevices(true) && VoiceEngineHooks::m_bAutoAudioDeviceSelection)
        o->InitSearchSuitableMic(false);
}

bool MediaClientController::GetMicList(std::vector<AudioDeviceInfo>& vList, bool bRefresh)
{
    // Called from the device monitor's thread while this thread may still be making the
    // engines: they are read only once StartEngines has published them (m_bEnginesReady),
    // and they live until the controller is deleted, after the monitor has stopped.
    VoiceEngineWrapper* o = m_bEnginesReady.load() ? m_oInboundVoice.get() : nullptr;
    if (o == nullptr) {
        // Cleared so that a caller who overlooks the false result does not go on with old entries.
        vList.clear();
        return false;
    }
    if (bRefresh)
        return o->GetMicList(vList);
    // Without a refresh the engine's copy is good enough, and the result is true even if that copy
    // is empty.
    vList = o->CopyMicList();
    return true;
}

bool MediaClientController::GetSpeakerList(std::vector<AudioDeviceInfo>& vList, bool bRefresh)
{
    // Called from the device monitor's thread while this thread may still be making the
    // engines: they are read only once StartEngines has published them (m_bEnginesReady),
    // and they live until the controller is deleted, after the monitor has stopped.
    VoiceEngineWrapper* o = m_bEnginesReady.load() ? m_oInboundVoice.get() : nullptr;
    if (o == nullptr) {
        vList.clear();
        return false;
    }
    if (bRefresh)
        return o->GetSpeakerList(vList);
    // As with the microphones, true here says that an engine answered, not that the list holds a
    // speaker.
    vList = o->CopySpeakerList();
    return true;
}

// ---- The packet loop -----------------------------------------------------------------------------

bool MediaClientController::DecodeHeader(const char* sBuffer, int64_t iLength, MediaPacket& oPacket)
{
    if (sBuffer == nullptr || iLength < HEADER_SIZE)
        return false;
    ByteReader r(reinterpret_cast<const uint8_t*>(sBuffer), size_t(iLength));
    uint8_t uMark = 0, uCommand = 0, uType = 0;
    uint16_t hFrom = 0, hSequence = 0;
    uint32_t uTimeStamp = 0, uPayload = 0;
    // The order of the reads is the wire layout: mark 1 byte, sender 2, command 1, type 1,
    // sequence 2, time stamp 4, payload length 4, together 15. The mark is read only to step over
    // it; its value is not checked.
    if (!r.ReadU8(uMark) || !r.ReadU16(hFrom) || !r.ReadU8(uCommand) || !r.ReadU8(uType) || !r.ReadU16(hSequence) ||
        !r.ReadU32(uTimeStamp) || !r.ReadU32(uPayload))
        return false;
    // Summed in 64 bits: a length near 4 GB must not wrap round to the size.
    if (int64_t(uPayload) + HEADER_SIZE != iLength || hFrom > MAX_USER)
        return false;
    // Nothing is stored before all checks have passed, so a refused buffer leaves the record as it
    // was, with its outer sender still in place.
    oPacket.m_hFromUserId = hFrom;
    oPacket.m_iCommand = uCommand;
    // The low four bits are the type and the top bit is the flag: 0x85 gives type 5 with flag 1.
    // The three bits between are dropped.
    oPacket.m_iPayloadType = uType & 0x0F;
    oPacket.m_cFlag = (uType & 0x80) != 0 ? 1 : 0;
    oPacket.m_hSequenceNumber = hSequence;
    oPacket.m_lTimeStamp = uTimeStamp;
    oPacket.m_iPayloadLength = int(uPayload);
    // Points into sBuffer and owns nothing, so the payload is good only as long as the buffer
    // lives.
    oPacket.m_sPayload = const_cast<char*>(sBuffer) + HEADER_SIZE;
    return true;
}

void MediaClientController::WriteUdpAudioOk(bool bOk)
{
    // Changes the stored key only. The callers look at g_bUdpAudioOk first and set it afterwards,
    // so the configuration is written when the state changes and not for every datagram.
    MyConfigure::WriteKey("UDP_AUDIO_OK", bOk ? "Y" : "N");
    LOG_WRITE(kMain, 0, "%s", bOk ? "__UDP_AUDIO_OK__ becomes Y" : "__UDP_AUDIO_OK__ becomes N");
}

bool MediaClientController::TakeReceived(MediaPacket& o)
{
    // Stays null for a packet from the meeting connection or from this process, as only a datagram
    // has a source address to check.
    const VMediaPacket* oDatagram = CameOverUdp(&o) ? static_cast<const VMediaPacket*>(&o) : nullptr;
    // Anyone can send a datagram to the client's UDP port: only the router's side is heard.
    if (oDatagram != nullptr && !IsFromAudioPeer(oDatagram->m_uFromAddress)) {
        ++m_uDroppedDatagrams;
        const uint64_t uCount = ++m_uStrangerDatagrams;
        // True when the count is a power of two: 8 & 7 is 0, while 6 & 5 is 4. The log gets the
        // 1st, 2nd, 4th and 8th datagram and so on, about 20 lines for a million, so a flood
        // cannot fill it.
        if ((uCount & (uCount - 1)) == 0) {
            char sFrom[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &oDatagram->m_uFromAddress.sin_addr, sFrom, sizeof(sFrom));
            LOG_WRITE(kProcess, 2,
                      "an audio datagram from %s:%d, which is neither the router's media port nor the audio conferencing "
                      "server: dropped (%llu so far)",
                      sFrom, int(ntohs(oDatagram->m_uFromAddress.sin_port)), static_cast<unsigned long long>(uCount));
        }
        return false;
    }
    // The carrier's sender, before the header puts the inner one in its place.
    const int iOuterSender = o.m_hFromUserId;
    if (!DecodeHeader(o.m_sBuffer, o.m_hTotalLength, o)) {
        // A malformed header is counted here whatever road the buffer came by.
        ++m_uDroppedDatagrams;
        return false;
    }
    if (oDatagram != nullptr && IsRefusedFromNetwork(o, -1)) {
        ++m_uDroppedDatagrams;
        return false;
    }
    // A buffer this process wrote is neither a datagram nor carried. It skips the sender list,
    // which would refuse the commands that only this client may queue.
    if (oDatagram == nullptr && o.m_bCarried && IsRefusedFromNetwork(o, iOuterSender)) {
        ++m_uRefusedCarried;
        return false;
    }
    return true;
}

void MediaClientController::ProcessBatch(MediaPacketQueue::ItemList& vItems)
{
    // Kept from before the loop because a speaker change inside the batch sets the hold again. A
    // hold that was on at the start ends with this batch; one that begins within it lasts through
    // the next batch too.
    const bool bHeldAtStart = m_bHoldPlayout;
    // A dropped item is freed where the loop leaves it; a handled one goes on owned.
    for (OwnedMediaPacket& o : vItems) {
        // A packet without a buffer is a command queued as a filled-in record, so there is no
        // header to decode and no origin to check.
        if (o->m_sBuffer == nullptr) {
            ProcessMediaPacket(std::move(o));
            continue;
        }
        // The buffer is a datagram, a packet carried through the meeting connection, or one
        // this process wrote (the test sound, a voice engine's own voice).
        if (!TakeReceived(*o))
            continue;
        if (CameOverUdp(o.get())) {
            // The flag tells the two peers apart: set for the audio conferencing side, clear for
            // the router. Any accepted datagram, voice as well as heartbeat, proves that the road
            // works and sets that peer's probe count back to 0.
            if (o->m_cFlag != 0) {
                VoiceEngineHooks::m_bPSTNReplySeen = true;
                m_iPSTNProbeCount = 0;
            } else {
                if (!g_bUdpAudioOk)
                    WriteUdpAudioOk(true);
                g_bUdpAudioOk = true;
                m_iRouterProbeCount = 0;
                // Once UDP audio has been seen, CheckRouter no longer shows its port warning.
                m_bUdpAudioSeen = true;
            }
        }
        ProcessMediaPacket(std::move(o));
    }
    vItems.clear();
    if (bHeldAtStart)
        m_bHoldPlayout = false;
}

void MediaClientController::MediaClientControllerMain()
{
    g_bMediaPacketLoopRunning = true;
    // Read once, so the queue must exist before the thread starts; with none the loop ends at
    // once.
    MediaPacketQueue* oQueue = g_oMediaClientQueue.load();
    while (oQueue != nullptr && !m_bStop) {
        if (!oQueue->HasItems())
            oQueue->Wait();
        // What is taken after a stop request is freed with the list: nobody else will.
        std::unique_ptr<MediaPacketQueue::ItemList> oList = oQueue->TakeAll();
        // Tested again because RequestStop wakes the loop too; what was just taken is then not
        // handled.
        if (m_bStop)
            break;
        // A wake does not promise a packet, so an empty hand just means another round.
        if (!oList)
            continue;
        ProcessBatch(*oList);
    }
    LOG_WRITE(kMain, 0, "MediaClientController exits");
}

void MediaClientController::PutBack(OwnedMediaPacket oMediaPacket)
{
    // The engine is busy with a device: give it time instead of spinning on the queue.
    const int iDelay = m_iRetryDelayMs.load();
    // The sleep holds up the whole loop, voice included. The packet then goes to the end of the
    // queue, so a later device command can overtake it if the search ends in between.
    if (iDelay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(iDelay));
    // Without a queue, or while stopping, the packet is freed here.
    if (MediaPacketQueue* oQueue = g_oMediaClientQueue.load(); oQueue != nullptr && !m_bStop)
        oQueue->Push(std::move(oMediaPacket));
}

void MediaClientController::ProcessMediaPacket(OwnedMediaPacket o)
{
    if (o == nullptr)
        return;
    VoiceEngineWrapper* oInbound = m_oInboundVoice.get();
    // The packet is owned here and freed on return. A case that hands it on returns at once,
    // because o is null after the move.
    switch (o->m_iCommand) {
    case SPEAKER_VOICE_ALL:
    case SPEAKER_VOICE_ALL_2:
        ProcessVoiceFrame(*o);
        break;
    case MEDIA_HEART_BEAT:
        ProcessHeartBeat(*o);
        break;
    // Nothing is left to do but log: ProcessBatch has already reset the probe count when the
    // datagram came in. The same holds for the next case.
    case ROUTER_MEDIA_HEART_BEAT_PARTICIPANT:
        if (Traced(TraceBit::HEART_BEATS))
            LogPacket("ROUTER_MEDIA_HEART_BEAT_PARTICIPANT", *o);
        break;
    case ACROUTER_MEDIA_HEART_BEAT_WCCLIENT:
        if (Traced(TraceBit::HEART_BEATS))
            LogPacket("ACROUTER_MEDIA_HEART_BEAT_WCCLIENT", *o);
        break;
    case PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL:
        LogPacket("PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL", *o);
        // The same trace bit makes ProcessVoiceFrame record its times. The figures are cleared
        // after the report, so each dump covers the time since the one before.
        if (Traced(TraceBit::AUDIO_MEDIA)) {
            LOG_WRITE(kProcess, 0, "delay measure dump begin: ClientBase::m_iUserId = %d, m_hFromUserId = %d",
                      ClientBase::m_iUserId.load(), int(o->m_hFromUserId));
            g_oDelayMeasure.MicRecordReport();
            g_oDelayMeasure.SpeakerRecordReport();
            g_oDelayMeasure.JitterBufferRecordReport();
            g_oDelayMeasure.Clear();
            LOG_WRITE(kProcess, 0, "delay measure dump end: ClientBase::m_iUserId = %d, m_hFromUserId = %d",
                      ClientBase::m_iUserId.load(), int(o->m_hFromUserId));
        }
        break;
    case SELF_SET_MIC_DEVICE: {
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_SET_MIC_DEVICE", *o);
        // While a microphone search runs, the choice is put back and tried again later, so that it
        // does not change the device in the middle of the search.
        if (oInbound != nullptr && oInbound->m_bSearching) {
            PutBack(std::move(o));
            return;
        }
        AudioDeviceInfo uDevice;
        if (oInbound != nullptr && SplitDevice(PacketText(*o), uDevice))
            oInbound->SetMicDevice(uDevice);
        break;
    }
    case SELF_SET_SPEAKER_DEVICE: {
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_SET_SPEAKER_DEVICE", *o);
        AudioDeviceInfo uDevice;
        if (SplitDevice(PacketText(*o), uDevice)) {
            if (oInbound != nullptr)
                oInbound->SetSpeakerDevice(uDevice);
            // Takes effect with the next frame. If the batch began without a hold, the rest of it
            // and the whole next batch are not played, so voice that waited during the device
            // change is dropped instead of coming out late.
            m_bHoldPlayout = true;
        }
        break;
    }
    case SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE:
    case SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE:
    case SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE:
    case SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE:
        if (Traced(TraceBit::HEART_BEATS) && o->m_iCommand == SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE)
            LogPacket("SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE", *o);
        if (Traced(TraceBit::HEART_BEATS) && o->m_iCommand == SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE)
            LogPacket("SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE", *o);
        // The volume thread answers these, so a slow device call does not hold up the voice in
        // this loop. Without its queue the packet is freed unanswered.
        if (MediaPacketQueue* oHelperQueue = g_oMediaClientHelperQueue.load()) {
            oHelperQueue->Push(std::move(o));
            return;
        }
        break;
    case SELF_RESTORE_MIC_DEVICE:
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_RESTORE_MIC_DEVICE", *o);
        // The same wait as for SELF_SET_MIC_DEVICE: restoring a device during a search would
        // interfere with it.
        if (oInbound != nullptr && oInbound->m_bSearching) {
            PutBack(std::move(o));
            return;
        }
        if (oInbound != nullptr) {
            const AudioDeviceInfo uMic = oInbound->GetCurrentMic();
            // An empty id would select the platform's default device, not the one in use, so
            // nothing is restored then.
            if (!uMic.m_sUid.empty())
                oInbound->SetMicDevice(uMic);
        }
        break;
    case SELF_RESTORE_SPEAKER_DEVICE:
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_RESTORE_SPEAKER_DEVICE", *o);
        if (oInbound != nullptr) {
            const AudioDeviceInfo uSpeaker = oInbound->GetCurrentSpeaker();
            if (!uSpeaker.m_sUid.empty())
                oInbound->SetSpeakerDevice(uSpeaker);
        }
        break;
    case SELF_MATCH_SPEAKER_DEIVCE:
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_MATCH_SPEAKER_DEIVCE", *o);
        break;
    case SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE:
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE", *o);
        if (oInbound != nullptr)
            oInbound->InitSearchSuitableMic(false);
        break;
    case SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE:
        if (Traced(TraceBit::USER_TEXT))
            LogPacket("SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE", *o);
        // Text that does not start with a number is passed on as 0, as atoi reports no error.
        if (oInbound != nullptr)
            oInbound->ProcessSearchSuitableMic(std::atoi(PacketText(*o).c_str()));
        break;
    case MEDIA_MIC_LIST_CHANGED:
        // A changed microphone list matters only with automatic selection on; a changed speaker
        // list is handled in any case.
        if (VoiceEngineHooks::m_bAutoAudioDeviceSelection)
            ProcessDeviceChange(true);
        break;
    case MEDIA_SPEAKER_LIST_CHANGED:
        ProcessDeviceChange(false);
        break;
    // The sender and sequence fields serve as the two arguments of RemoveChannel here and do not
    // describe a speaker's packet.
    case MEDIA_REMOVE_CHANNEL: {
        // Only one of this controller's engines is acted on, so an engine that is none of
        // them is never followed.
        const VoiceEngineWrapper* oTarget = o->m_oRemovalEngine;
        for (VoiceEngineWrapper* e : {m_oInboundVoice.get(), m_oInboundCaptureSpeaker.get(), m_oOutboundVoiceToSoftPhone.get(),
                                      m_oOutboundVoiceToPSTN.get(), m_oOutboundVoiceToRecording.get()})
            if (e != nullptr && e == oTarget)
                e->RemoveChannel(int(o->m_hFromUserId), int(o->m_hSequenceNumber));
        break;
    }
    case MEDIA_CAPTURE_SPEAKER:
        if (m_oInboundCaptureSpeaker) {
            // The capture engine runs on the idle layer and has no speaker of its own, so it is
            // told which one the inbound engine uses.
            const AudioDeviceInfo uSpeaker = oInbound != nullptr ? oInbound->GetCurrentSpeaker() : AudioDeviceInfo{};
            // The sender field is used as a switch: 0 turns the capture on, any other value turns
            // it off.
            m_oInboundCaptureSpeaker->CaptureSpeaker(o->m_hFromUserId == 0, &uSpeaker);
        }
        break;
    case MEDIA_INTERNAL_VOICE:
        if (oInbound != nullptr && o->m_iPayloadLength > 0 && o->m_sPayload != nullptr)
            oInbound->RouteInternalVoice(int(o->m_hFromUserId), reinterpret_cast<const uint8_t*>(o->m_sPayload),
                                         o->m_iPayloadLength);
        break;
    default:
        break;
    }
}

void MediaClientController::ProcessDeviceChange(bool bMicrophone)
{
    VoiceEngineWrapper* oInbound = m_oInboundVoice.get();
    if (oInbound == nullptr)
        return;
    std::vector<AudioDeviceInfo> vList;
    if (bMicrophone)
        oInbound->GetMicList(vList);
    else
        oInbound->GetSpeakerList(vList);
    const AudioDeviceInfo uCurrent = bMicrophone ? oInbound->GetCurrentMic() : oInbound->GetCurrentSpeaker();
    // While the device in use is still listed, nothing changes. The comparison takes in name and
    // id, so a device that kept its id under a new name counts as gone.
    for (const AudioDeviceInfo& u : vList)
        if (u == uCurrent)
            return;
    // A lost microphone starts a search among those left, while a lost speaker is replaced by the
    // default one straight away.
    if (bMicrophone)
        oInbound->InitSearchSuitableMic(true);
    else
        oInbound->SetDefaultAudioDevices(false);
}

void MediaClientController::ProcessVoiceFrame(const MediaPacket& uPacket)
{
    // Several engines may get the same packet in turn, so it is only read here and stays owned by
    // ProcessMediaPacket.
    const MediaPacket* o = &uPacket;
    if (Traced(TraceBit::AUDIO_MEDIA)) {
        LogPacket("SPEAKER_VOICE_ALL", *o);
        g_oDelayMeasure.SpeakerRecord(o->m_lTimeStamp, 1);
    }
    // The hold silences local playout and the speaker capture only; the audio conference and the
    // recording below still get every frame.
    if (!m_bHoldPlayout) {
        if (m_oInboundVoice) {
            m_oInboundVoice->ReceiveVoicePacket(*o);
            ++m_uPlayedFrames;
        }
        if (VoiceEngineHooks::m_bCaptureSpeaker && m_oInboundCaptureSpeaker)
            m_oInboundCaptureSpeaker->ReceiveVoicePacket(*o);
    }
    if (ClientBase::m_bAudioServerJoined) {
        // Exactly one of the two gets the frame. A set flag marks voice from the conferencing
        // side, which goes to the soft phone engine; other voice goes to the PSTN engine.
        VoiceEngineWrapper* e = o->m_cFlag != 0 ? m_oOutboundVoiceToSoftPhone.get() : m_oOutboundVoiceToPSTN.get();
        if (e != nullptr)
            e->ReceiveVoicePacket(*o);
    }
    if (RecordingWanted() && m_oOutboundVoiceToRecording)
        m_oOutboundVoiceToRecording->ReceiveVoicePacket(*o);
}

// ---- The heartbeat checks ------------------------------------------------------------------------

void MediaClientController::ProcessHeartBeat(const MediaPacket& uPacket)
{
    const MediaPacket* o = &uPacket;
    if (VoiceEngineWrapper* oInbound = m_oInboundVoice.get()) {
        // Each heartbeat sets a silence mark. If the next one finds it still set, nothing has
        // cleared it in between, and the branch below takes the microphone as giving no data.
        if (!oInbound->IsMicSilent()) {
            oInbound->SetMicSilence();
        } else {
            const int iCount = ++g_iMicSilentCount;
            // Limits the log only: with a limit of 5 the first four silent heartbeats would be
            // logged, but the search below starts each time.
            if (iCount < MIC_SILENT_REPORTS)
                LOG_WRITE(kProcess, 0, "mic has no data output now, consider error.");
            // Gives the newly searched microphone time to deliver. The next heartbeat only sets
            // the mark again, so silence can start a search at every second heartbeat at most.
            oInbound->ClearMicSilence();
            oInbound->InitSearchSuitableMic(true);
        }
    }
    if (Traced(TraceBit::USER_TEXT))
        LogPacket("MEDIA_HEART_BEAT", *o);
    // Each check takes one step per heartbeat, so ROUTER_PROBES and PSTN_PROBES count heartbeats,
    // not seconds.
    CheckRouter();
    if (ClientBase::m_bAudioServerJoined)
        CheckPSTN();
}

void MediaClientController::SendProbe(int iCommand, bool bFlag, int iFromUserId, const sockaddr_in& uAddress)
{
    MediaPacket oProbe;
    oProbe.m_iCommand = iCommand;
    oProbe.m_cFlag = bFlag ? 1 : 0;
    oProbe.m_hFromUserId = uint16_t(iFromUserId);
    oProbe.m_iPayloadLength = 0;
    // A header with no payload; the buffer made here is not freed by the local record.
    oProbe.WriteHeader(nullptr);
    UDPPacketQueue* oUDP = UDPQueues::m_oUDPOutboundQueue.load();
    if (oUDP == nullptr) {
        // With no queue to take the buffer over, it has to be freed here; otherwise it goes on
        // with the UDPPacket.
        delete[] oProbe.m_sBuffer;
        return;
    }
    oUDP->Push(std::make_unique<UDPPacket>(oProbe.m_sBuffer, oProbe.m_hTotalLength, uAddress));
}

void MediaClientController::CheckRouter()
{
    const int iStatus = ClientBase::m_hConnectionStatus.load();
    if (iStatus == 3) {
        // This keeps both port warnings from being shown, the one below and the one in CheckPSTN.
        g_bNoUdpWarning = true;
        return;
    }
    if (iStatus != 2)
        return;
    // A datagram from the router sets the count back to 0, so the limit is reached only if none
    // comes. With a limit of 3, heartbeats 1 to 3 send a probe and the 4th takes UDP as blocked.
    if (m_iRouterProbeCount < ROUTER_PROBES) {
        SendProbe(PARTICIPANT_MEDIA_HEART_BEAT_ROUTER, false, ClientBase::m_iUserId, g_uRouterUDPAddress);
        ++m_iRouterProbeCount;
        return;
    }
    // Starting over keeps the UDP probes going from the next heartbeat on, so the client notices
    // when the road opens again.
    m_iRouterProbeCount = 0;
    if (g_bUdpAudioOk)
        WriteUdpAudioOk(false);
    g_bUdpAudioOk = false;
    // Voice is sent over UDP while this flag is set; only the router's heartbeat sets it, so
    // without clearing it here voice would go on into a blocked port until the router noticed.
    ClientBase::m_bUDPClientToServerConnected = false;
    // The probe goes over the meeting connection instead.
    MediaPacket oProbe;
    oProbe.m_iCommand = PARTICIPANT_MEDIA_HEART_BEAT_ROUTER;
    oProbe.m_hFromUserId = uint16_t(int(ClientBase::m_iUserId));
    oProbe.WriteHeader(nullptr);
    // The buffer is deleted right after this call, so SendMeetingData must have finished with the
    // bytes when it returns.
    VoiceEngineHooks::SendMeetingData(PARTICIPANT_VOICE_VIA_ROUTER, oProbe.m_sBuffer, oProbe.m_hTotalLength);
    delete[] oProbe.m_sBuffer;
    // The alert is shown once, and only if no UDP audio from the router has been seen: a road that
    // worked before and then broke is logged without an alert.
    if (!g_bUdpAudioWarningShown && !m_bUdpAudioSeen && ClientBase::m_iAudioMode != 3 &&
        ClientBase::m_sDeployMode.Get() == "APPLIANCE" && !g_bNoUdpWarning) {
        ShowRouterWarning();
        g_bUdpAudioWarningShown = true;
    }
    LOG_WRITE(kProcess, 0, "UDP connection failed -- audio");
}

void MediaClientController::ShowRouterWarning()
{
    const bool bHost = (ClientBase::m_iUserType & 0x01) != 0;
    const std::string sAlert =
        "<HEADER>" + Translate("GUI.MediaClientController::ProcessMediaPacket.UDPPort8889Required") + "</HEADER><CONTENT>" +
        Translate(bHost ? "GUI.MediaClientController::ProcessMediaPacket.CheckUDPPort8889"
                        : "GUI.MediaClientController::ProcessMediaPacket.CheckUDPPort8889Attendee") +
        "</CONTENT>";
    // The GUI gets the address of a local string as a number, so ExecuteGUI must be done with the
    // text before it returns; a call that only queued it would leave a dangling pointer.
    ClientBase::ExecuteGUI(GUICommand::SHOW_ALERT, reinterpret_cast<intptr_t>(sAlert.c_str()));
}

void MediaClientController::CheckPSTN()
{
    if (m_iPSTNProbeCount < PSTN_PROBES) {
        // The set flag marks the conferencing side, and the id is the participant's in that
        // server's session, not the meeting's user id used for the router.
        SendProbe(WCCLIENT_MEDIA_HEART_BEAT_ACROUTER, true, ClientBase::m_uAudioServerSession.m_iParticipantId,
                  g_uPSTNUDPAddress);
        if (Traced(TraceBit::HEART_BEATS))
            LOG_WRITE("MediaMic::ProcessNewVoiceFrame", 0,
                      "WCCLIENT_MEDIA_HEART_BEAT_ACROUTER : ClientBase::m_uAudioServerSession.m_iParticipantId = %d",
                      ClientBase::m_uAudioServerSession.m_iParticipantId.load());
        ++m_iPSTNProbeCount;
        return;
    }
    m_iPSTNProbeCount = 0;
    // Set again by ProcessBatch with the next flagged datagram. Unlike the router's case, no probe
    // goes over the meeting connection instead.
    VoiceEngineHooks::m_bPSTNReplySeen = false;
    if (!g_bPSTNWarningShown && ClientBase::m_sDeployMode.Get() == "APPLIANCE" && !g_bNoUdpWarning) {
        g_bPSTNWarningShown = true;
        const std::string sAlert =
            "<HEADER></HEADER><CONTENT>A connection to the audio conferencing service was blocked. Please open the "
            "outbound UDP connection on port 8887 in your firewall.</CONTENT>";
        ClientBase::ExecuteGUI(GUICommand::SHOW_ALERT, reinterpret_cast<intptr_t>(sAlert.c_str()));
    }
    // Logged each time the probes run out, while the alert above appears once.
    LOG_WRITE(kProcess, 0, "UDP connection failed -- PSTN audio");
}
