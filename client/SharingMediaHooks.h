#pragma once

#include <atomic>

// What the recording and streaming commands need of the media client and the streaming
// client. Both live in the facade, above the client layer, which installs these hooks when
// it builds them; until then every hook is null and the commands change only the flags here
// and the client-wide recording flag.
class SharingMediaHooks {
public:
    // The meeting's recording goes out as a stream (set from the meeting's settings).
    static inline std::atomic<bool> m_bStreaming{false};
    // Streaming was asked for by a recorder start and not yet stopped.
    static inline std::atomic<bool> m_bStreamingRequested{false};
    // The streaming client has started streaming (kept by the streaming client).
    static inline std::atomic<bool> m_bStreamingStarted{false};

    // True when a media client exists.
    static inline std::atomic<bool (*)()> m_pHasMediaClient{nullptr};
    // Creates the media client for the server address, keeps it and starts its thread.
    static inline std::atomic<void (*)(const char* sServerIP)> m_pStartMediaClient{nullptr};
    // True when a streaming client exists.
    static inline std::atomic<bool (*)()> m_pHasStreamingClient{nullptr};
    // The existing streaming client starts streaming again.
    static inline std::atomic<void (*)()> m_pPostStreamingStart{nullptr};
    // Creates the streaming client, keeps it and starts streaming.
    static inline std::atomic<void (*)()> m_pStartStreaming{nullptr};
    // The existing streaming client sends the router its streaming settings again.
    static inline std::atomic<void (*)()> m_pSendStreamingSetting{nullptr};
    // The existing streaming client stops streaming.
    static inline std::atomic<void (*)()> m_pPostStreamingStop{nullptr};
};
