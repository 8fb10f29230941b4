#pragma once

#include <string>
#include <vector>

// A private PulseAudio daemon for one test: its own runtime, state and home folders and its
// own socket inside the private temporary folder, no default modules, no autospawn, nothing
// shared with a desktop session. Start waits until the daemon answers; Stop (and the
// destructor) kills it and removes the folder.
//
// Devices are made with pactl, as a user would: null sinks (speakers whose monitor carries what
// is played), null sources (silent microphones) and sine sources (a live microphone) under
// the descriptions given.
class PrivatePulseServer {
public:
    PrivatePulseServer() = default;
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Whether pulseaudio and pactl can be run here; the reason when not.
    static bool Available(std::string& sWhy);

    bool Start(std::string& sError);
    void Stop();
    // "unix:<folder>/native", for PulseAudioClient::SetServer.
    const std::string& Server() const { return m_sServer; }
    const std::string& Folder() const { return m_sFolder; }
    // The daemon's own log, for a failure message.
    std::string DaemonLog() const;

    // pactl against this server; the standard output in *pOut. False when it failed.
    bool Pactl(const std::vector<std::string>& vArgs, std::string* pOut = nullptr);
    // Each returns the module index ("" on failure).
    std::string AddNullSink(const std::string& sName, const std::string& sDescription);
    std::string AddNullSource(const std::string& sName, const std::string& sDescription);
    std::string AddSineSource(const std::string& sName, const std::string& sDescription, int iFrequency);
    bool Unload(const std::string& sModule);
    bool SetDefault(bool bSource, const std::string& sName);
    // Reads a device's volume (server units, first channel) and mute with pactl.
    bool ReadVolume(bool bSource, const std::string& sName, unsigned& uVolume);
    bool ReadMute(bool bSource, const std::string& sName, bool& bMuted);
    // Plays a 16-bit mono tone for iSeconds into a sink (paplay, in the background); the pid.
    // iLatencyMs > 0 asks the server for that playback latency (the sink then renders in
    // smaller pieces).
    int PlayTone(const std::string& sSink, int iFrequency, int iSeconds, int iLatencyMs = 0);
    // Records iMs of a source (parec) as 16-bit mono at iRate.
    bool Record(const std::string& sSource, int iRate, int iMs, std::vector<int16_t>& vSamples);

private:
    bool Run(const std::vector<std::string>& vArgs, std::string* pOut, int iTimeoutMs);
    int Spawn(const std::vector<std::string>& vArgs, const std::string& sOutput);

    std::string m_sFolder;
    std::string m_sServer;
    int m_iPid = 0;
    std::vector<int> m_vChildren;
    int m_iRuns = 0;
};
