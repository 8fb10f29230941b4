#pragma once

#include <atomic>
#include <cstdint>

#include "media/MediaPacket.h"

// Where the voice engines hand things to the layers that own the queues and sockets: the
// media client's packet queue, the UDP send queue, the meeting connection, the client's
// inbound queue and the streaming client. Those layers install the hooks at start-up (the
// media client and the client core are not part of this folder); a hook left null drops
// what it would have carried, frees it, and counts it below.
//
// The flags are the media client's process-wide state that the engines read; its owner
// keeps them current.
class VoiceEngineHooks {
public:
    // g_oMediaClientQueue: takes ownership of the packet (and its buffer).
    static inline void (*m_pPushMediaClientPacket)(OwnedMediaPacket oPacket) = nullptr;
    // The UDP outbound queue: a datagram for the router's media port (bPSTN false) or the
    // audio conferencing server (bPSTN true); takes ownership of the new[] buffer.
    static inline void (*m_pQueueUDPPacket)(char* sBuffer, int iLength, bool bPSTN) = nullptr;
    // The meeting connection: meeting command iCommand (175, 4014) carrying sData, from
    // ClientBase::m_iUserId to receiver 0 on ClientBase::m_iSocketIndex. The data stay the
    // caller's.
    static inline void (*m_pSendMeetingData)(int iCommand, const char* sData, int iLength) = nullptr;
    // A MeetingPacket queued as a MEETING_PACKET item on the client's inbound queue
    // (190, 192, 193); sText null for none, else NUL-terminated and sent with its NUL.
    static inline void (*m_pQueueMeetingPacket)(int iCommand, int iSender, int iReceiver, const char* sText) = nullptr;
    // WriteMeetingPacket on ClientBase::m_iSocketIndex (218): text sent with its NUL.
    static inline void (*m_pWriteMeetingPacket)(int iCommand, int iReceiver, int iSender, const char* sText) = nullptr;
    // The streaming client's queue: a STREAMING_EVENT_AUDIO event {type 1, a copy of the
    // samples, 2 x iCount bytes}; the samples stay the caller's.
    static inline void (*m_pPostStreamingAudio)(const int16_t* pSamples, int iCount) = nullptr;

    // Hands an engine trace text to the client's helper thread, which writes it, so engine
    // threads never wait on the log file (the client installs it); false when no helper is
    // there to take it, and the text is then written directly.
    using PostHelperTextFunction = bool (*)(const char* sText);
    static inline std::atomic<PostHelperTextFunction> m_pPostHelperText {nullptr};

    // g_bMeetingRecording and g_bStreaming of the recording and streaming side.
    static inline std::atomic<bool> m_bMeetingRecording {false};
    static inline std::atomic<bool> m_bStreaming {false};
    // The media client's g_bCaptureSpeaker, g_bAutoAdjustMicVolume, g_bPSTNReplySeen and
    // g_bAutoAudioDeviceSelection.
    static inline std::atomic<bool> m_bCaptureSpeaker {false};
    static inline std::atomic<bool> m_bAutoAdjustMicVolume {false};
    static inline std::atomic<bool> m_bPSTNReplySeen {false};
    static inline std::atomic<bool> m_bAutoAudioDeviceSelection {false};
    // g_bDefaultSpeakerChanged: the default playback device changed (set by whoever watches
    // the devices, cleared by the speaker capture when it opens the device and when it acts).
    static inline std::atomic<bool> m_bDefaultSpeakerChanged {false};

    // What was dropped for want of a hook.
    static inline std::atomic<uint64_t> m_uDroppedMediaPackets {0};
    static inline std::atomic<uint64_t> m_uDroppedUDPPackets {0};
    static inline std::atomic<uint64_t> m_uDroppedMeetingData {0};
    static inline std::atomic<uint64_t> m_uDroppedMeetingPackets {0};
    static inline std::atomic<uint64_t> m_uDroppedStreamingAudio {0};

    // Helpers that call a hook or drop and count.
    static void PushMediaClientPacket(OwnedMediaPacket oPacket);
    static void QueueUDPPacket(char* sBuffer, int iLength, bool bPSTN);
    static void SendMeetingData(int iCommand, const char* sData, int iLength);
    static void QueueMeetingPacket(int iCommand, int iSender, int iReceiver, const char* sText);
    static void WriteMeetingPacket(int iCommand, int iReceiver, int iSender, const char* sText);
    static void PostStreamingAudio(const int16_t* pSamples, int iCount);

    // Test support: every hook null, every flag and count cleared.
    static void Reset();
};
