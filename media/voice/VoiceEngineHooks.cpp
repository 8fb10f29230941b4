/*
 * Passes media packets, UDP packets, meeting messages and streaming audio on to whichever hook
 * functions are installed. Each forwarding call copies its hook pointer into a local, so the
 * pointer tested is the one called. With no hook set, the item is dropped and counted.
 */
#include "media/voice/VoiceEngineHooks.h"

#include "media/MediaPacket.h"

void VoiceEngineHooks::PushMediaClientPacket(OwnedMediaPacket oPacket)
{
    // A null packet is neither forwarded nor counted as a drop.
    if (oPacket == nullptr)
        return;
    if (auto pHook = m_pPushMediaClientPacket) {
        pHook(std::move(oPacket));
        return;
    }
    ++m_uDroppedMediaPackets;
}

// Takes over sBuffer, which must come from new[]: the hook receives it unfreed, and the drop path
// releases it with delete[].
void VoiceEngineHooks::QueueUDPPacket(char* sBuffer, int iLength, bool bPSTN)
{
    if (auto pHook = m_pQueueUDPPacket) {
        pHook(sBuffer, iLength, bPSTN);
        return;
    }
    ++m_uDroppedUDPPackets;
    delete[] sBuffer;
}

void VoiceEngineHooks::SendMeetingData(int iCommand, const char* sData, int iLength)
{
    if (auto pHook = m_pSendMeetingData)
        pHook(iCommand, sData, iLength);
    else
        ++m_uDroppedMeetingData;
}

void VoiceEngineHooks::QueueMeetingPacket(int iCommand, int iSender, int iReceiver, const char* sText)
{
    if (auto pHook = m_pQueueMeetingPacket)
        pHook(iCommand, iSender, iReceiver, sText);
    else
        ++m_uDroppedMeetingPackets;
}

// Takes the receiver before the sender, the reverse of QueueMeetingPacket; all are ints, so a swap
// compiles silently. Both share one counter: one drop in each adds 2.
void VoiceEngineHooks::WriteMeetingPacket(int iCommand, int iReceiver, int iSender, const char* sText)
{
    if (auto pHook = m_pWriteMeetingPacket)
        pHook(iCommand, iReceiver, iSender, sText);
    else
        ++m_uDroppedMeetingPackets;
}

void VoiceEngineHooks::PostStreamingAudio(const int16_t* pSamples, int iCount)
{
    if (auto pHook = m_pPostStreamingAudio)
        pHook(pSamples, iCount);
    else
        ++m_uDroppedStreamingAudio;
}

// Later calls count as drops, from zero, until hooks are set again.
void VoiceEngineHooks::Reset()
{
    m_pPushMediaClientPacket = nullptr;
    m_pQueueUDPPacket = nullptr;
    m_pSendMeetingData = nullptr;
    m_pQueueMeetingPacket = nullptr;
    m_pWriteMeetingPacket = nullptr;
    m_pPostStreamingAudio = nullptr;
    m_bMeetingRecording = false;
    m_bStreaming = false;
    m_bCaptureSpeaker = false;
    m_bAutoAdjustMicVolume = false;
    m_bPSTNReplySeen = false;
    m_bAutoAudioDeviceSelection = false;
    m_bDefaultSpeakerChanged = false;
    m_uDroppedMediaPackets = 0;
    m_uDroppedUDPPackets = 0;
    m_uDroppedMeetingData = 0;
    m_uDroppedMeetingPackets = 0;
    m_uDroppedStreamingAudio = 0;
}
