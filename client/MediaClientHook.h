#pragma once

#include <atomic>

#include "media/MediaPacket.h"

// The media client (the voice engine's thread) is built by a layer above the client core.
// That layer installs these; until it does there is no media client: the start does nothing
// and voice data that arrives over the meeting connection is dropped.
struct MediaClientHook {
    // Starts the media client when none runs yet, on the meeting server's address; the
    // caller has checked that the audio device is enabled.
    using StartFunction = void (*)(const char* sServerIP);
    static inline std::atomic<StartFunction> m_pStart{nullptr};
    // The media client's queue, and whether the media client is ready to take its items.
    static inline std::atomic<MediaPacketQueue*> m_oQueue{nullptr};
    static inline std::atomic<bool> m_bReady{false};
};
