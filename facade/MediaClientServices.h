#pragma once

#include <atomic>
#include <mutex>

class MediaClient;

// The media client's hookup to the live client: installs the start hook of the client core
// (MediaClientHook), the voice engines' hooks (the media queue, the UDP send queue, the
// meeting connection, the client's inbound queue) and the volume report to the GUI, when the
// live client starts; stops every media-client thread when the GUI layer stops.
class MediaClientServices {
public:
    static void Install();
    // Stops the media client (test sound, device monitor, controller and volume thread) and
    // withdraws its queue from the client core. Nothing when none runs.
    static void Stop();
    // Whether a media client has been started (and not stopped).
    static bool IsRunning();
    // The start hook: makes and starts the media client on the router's address when none
    // runs, the audio device is enabled and the client is not exiting; returns once its
    // threads are started.
    static void Start(const char* sServerIP);
    // The test sound's play flag: set, the speaker-test sound plays in a loop through the
    // meeting's playout; cleared, it stops. Nothing while no media client runs.
    static void SetTestSoundPlaying(bool bPlay);

private:
    // Guards m_oMediaClient.
    static inline std::mutex m_uLock;
    static inline MediaClient* m_oMediaClient = nullptr;
};
