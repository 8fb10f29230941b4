#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PulseAudioHandleDeleters.h"

// One connection to the sound server: PulseAudio, or PipeWire through its PulseAudio server.
// The connection runs its own main-loop thread; every call here locks that loop and waits
// for the server's answer with a bounded wait, so a server that stops answering makes a
// call fail instead of hanging its caller. A server is never spawned: without one, Connect
// fails and the caller carries on without devices.
//
// Sinks and sources are named twice: the description shown to people (m_sName) and the
// server's own name (m_sUid), which stays the same when the device comes back. The monitor
// sources that every sink carries are not microphones and are left out of ListSources.
//
// Volumes are 0 to 255, spread linearly onto the server's 0 to normal volume.
//
// Not to be called from the event handler: that runs on the main-loop thread, which the
// calls here wait for.
class PulseAudioClient {
public:
    struct Device {
        std::string m_sName;
        std::string m_sUid;
        std::string m_sMonitorOf;      // sources only: the sink it monitors, empty for a microphone
        std::string m_sMonitorSource;  // sinks only: the source that carries what it plays
        uint32_t m_uIndex = 0;
        int m_iChannels = 0;
        int m_iRate = 0;
    };

    enum class Event {
        SinkAdded,
        SinkRemoved,
        SourceAdded,
        SourceRemoved,
        DefaultSinkChanged,
        DefaultSourceChanged,
    };

    static constexpr int VOLUME_MAX = 255;
    static constexpr int DEFAULT_TIMEOUT_MS = 5000;

    // The server to talk to, process-wide; empty leaves the choice to the client library
    // ($PULSE_SERVER, the user's session socket). Tests point it at their private server.
    static void SetServer(const std::string& sServer);
    static std::string GetServer();

    PulseAudioClient();
    ~PulseAudioClient();
    PulseAudioClient(const PulseAudioClient&) = delete;
    PulseAudioClient& operator=(const PulseAudioClient&) = delete;

    // False with a reason in the log when no server answers within iTimeoutMs.
    bool Connect(const char* sClientName, int iTimeoutMs = DEFAULT_TIMEOUT_MS);
    void Disconnect();
    // False once the server went away or refused the connection.
    bool IsConnected() const;
    // What the last failed call found wrong (this layer has no log; callers log it).
    std::string GetLastError() const;

    bool ListSinks(std::vector<Device>& vSinks);
    // Microphones only: monitors of sinks are skipped unless bWithMonitors.
    bool ListSources(std::vector<Device>& vSources, bool bWithMonitors = false);
    bool GetDefaults(std::string& sSink, std::string& sSource);
    // One device by its server name (a monitor source is found too).
    bool GetDevice(bool bSource, const std::string& sUid, Device& uDevice);

    bool GetVolume(bool bSource, const std::string& sUid, int& iVolume);
    bool SetVolume(bool bSource, const std::string& sUid, int iVolume);
    bool GetMute(bool bSource, const std::string& sUid, bool& bMuted);
    bool SetMute(bool bSource, const std::string& sUid, bool bMuted);
    bool SetDefault(bool bSource, const std::string& sUid);

    // Server events from now on, on the main-loop thread. Default-device changes are seen by
    // comparing the server's defaults after each server event, so only real changes come.
    bool Subscribe(std::function<void(Event, const std::string&)> fnHandler);

    // For PulseAudioStream: the loop and the context, and the bounded wait on an operation
    // (called with the loop locked; the operation is cancelled on time-out).
    pa_threaded_mainloop* MainLoop() const { return m_pMainLoop.get(); }
    pa_context* Context() const { return m_pContext.get(); }
    bool WaitOperation(PaOperationPtr pOperation, int iTimeoutMs);
    // Waits (loop locked) until fnDone holds, the context fails or iTimeoutMs passes.
    bool WaitLocked(const std::function<bool()>& fnDone, int iTimeoutMs);

    // Volume conversions, exposed for the tests.
    static uint32_t ToServerVolume(int iVolume);
    static int FromServerVolume(uint32_t uVolume);

private:
    bool ContextReady() const;
    // Runs fnCall with the loop locked on a ready context; false without a device name.
    bool OnDevice(const std::string& sUid, const std::function<bool()>& fnCall);
    void SetError(const std::string& sError);
    bool ListDevices(bool bSource, std::vector<Device>& vDevices, const std::string* pOnly, bool bWithMonitors);
    void OnServerEvent(unsigned uType);
    static void StateCallback(pa_context* pContext, void* pUser);

    // The loop is declared first so that it outlives the context it drives.
    PaThreadedMainLoopPtr m_pMainLoop;
    PaContextPtr m_pContext;
    std::atomic<bool> m_bFailed {false};
    mutable std::mutex m_uErrorLock;
    std::string m_sLastError;

    // Used on the main-loop thread only, after Subscribe.
    std::function<void(Event, const std::string&)> m_fnHandler;
    std::string m_sDefaultSink;
    std::string m_sDefaultSource;
};
