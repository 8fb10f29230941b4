#pragma once

#include <atomic>
#include <string>

#include "media/voice/MediaClientBase.h"
#include "support/FixedText.h"
#include "support/MyThread.h"

// The live client's audio side, made once per meeting connection: reads the audio settings,
// then starts the engines and packet loop (MediaClientController), the device monitor and the
// test-sound client, each after the one before has started, and returns; the threads it
// started live on until StopAll.
class MediaClient : public MyThread, public MediaClientBase {
public:
    // The router's and the audio conferencing server's media ports (settings).
    static inline std::atomic<int> m_iRouterUDPPort{8889};
    static inline std::atomic<int> m_iPSTNUDPPort{8887};

    // Makes g_oMediaClientQueue when none exists yet.
    MediaClient();
    ~MediaClient() override;

    // The voice formats, both socket addresses and the audio settings.
    void Initialize();
    // Stops every thread the run started (test sound, device monitor, controller with its
    // volume thread), each with its flag, a wake and a join, and frees what is still queued.
    static void StopAll();

    // The router's IPv4 address as text; set before the thread starts.
    FixedText<64> m_sRouterServerIP;
    // The audio conferencing server's name or address (Initialize copies it).
    FixedText<64> m_sPSTNServerIP;
    // "AUTO" unless "<__SOUND_MODE__>" says otherwise.
    std::string m_sSoundMode = "AUTO";

protected:
    void Run() override;

private:
    // The device monitor and the test-sound client: started after the controller, stopped
    // before it.
    static void StartPeripherals();
    static void StopPeripherals();
};
