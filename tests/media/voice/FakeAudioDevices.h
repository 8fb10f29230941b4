/*
 * Replaces the platform's sound devices with lists in memory, so that engine code can list,
 * select, mute and change the volume of devices on a machine without any. One system object holds
 * the devices and is shared by the modules made for it, while each module keeps its own choice of
 * microphone and speaker. Volume and mute live in the device, so a change through one module is
 * seen through another that uses the same device. The module's device calls take the system's lock
 * first, and its private lookup relies on that. Starting a stream reports success but delivers no
 * audio.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/voice/AudioDeviceModule.h"

// A sound system in memory: devices with volume and mute, a default of each kind, and
// devices that refuse to be selected. The voice engine's platform layer talks to it through
// the device-module factory; no stream is ever started.
struct FakeAudioSystem {
    struct FakeDevice {
        std::string m_sName;
        std::string m_sUid;
        int m_iVolume = 128;
        bool m_bMuted = false;
        // A refusing device is still listed, but it cannot be selected. If it is set to refuse
        // after its selection, it stops being the current device.
        bool m_bRefuse = false;
    };
    // Guards both device lists and the fields of the devices in them. It is not recursive, so code
    // that holds it must not call a module method that locks it again.
    std::mutex m_uLock;
    std::vector<FakeDevice> m_vMics;
    std::vector<FakeDevice> m_vSpeakers;
    // The answer of Init: set it to false to play a machine whose sound system does not start.
    bool m_bServer = true;

    std::vector<FakeDevice>& List(bool bMic) { return bMic ? m_vMics : m_vSpeakers; }
    // Takes no lock itself. The pointer points into the vector, so it is good only while the lock
    // is held and no device is added or removed.
    FakeDevice* Find(bool bMic, const std::string& sUid)
    {
        for (FakeDevice& d : List(bMic))
            if (d.m_sUid == sUid)
                return &d;
        return nullptr;
    }
};

class FakeAudioDeviceModule : public AudioDeviceModule {
public:
    explicit FakeAudioDeviceModule(std::shared_ptr<FakeAudioSystem> pSystem) : m_pSystem(std::move(pSystem)) {}

    bool Init() override { return m_pSystem->m_bServer; }
    void Terminate() override {}
    bool ListDevices(bool bMic, std::vector<Device>& v) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        v.clear();
        for (const auto& d : m_pSystem->List(bMic))
            v.push_back({d.m_sName, d.m_sUid});
        return true;
    }
    // An empty id goes back to the default device and succeeds even with no device at all. An
    // unknown or refusing id returns false and leaves the earlier choice in place.
    bool SelectDevice(bool bMic, const std::string& sUid) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        if (!sUid.empty()) {
            FakeAudioSystem::FakeDevice* p = m_pSystem->Find(bMic, sUid);
            if (p == nullptr || p->m_bRefuse)
                return false;
        }
        (bMic ? m_sMic : m_sSpeaker) = sUid;
        return true;
    }
    bool CurrentDevice(bool bMic, Device& u) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        FakeAudioSystem::FakeDevice* p = Current(bMic);
        if (p == nullptr)
            return false;
        u = {p->m_sName, p->m_sUid};
        return true;
    }
    bool GetVolume(bool bMic, int& v) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        FakeAudioSystem::FakeDevice* p = Current(bMic);
        // The comma expression copies the volume and yields true. Without a current device v keeps
        // its old value and the result is false.
        return p != nullptr && (v = p->m_iVolume, true);
    }
    bool SetVolume(bool bMic, int v) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        FakeAudioSystem::FakeDevice* p = Current(bMic);
        return p != nullptr && (p->m_iVolume = v, true);
    }
    bool GetMute(bool bMic, bool& b) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        FakeAudioSystem::FakeDevice* p = Current(bMic);
        return p != nullptr && (b = p->m_bMuted, true);
    }
    bool SetMute(bool bMic, bool b) override
    {
        std::lock_guard<std::mutex> g(m_pSystem->m_uLock);
        FakeAudioSystem::FakeDevice* p = Current(bMic);
        return p != nullptr && (p->m_bMuted = b, true);
    }
    bool GetInputMuteSeen(bool& b) override { return GetMute(true, b); }
    bool GetBoost(bool&) override { return false; }
    bool SetBoost(bool) override { return false; }
    bool StartPlayout(webrtc::AudioTransport&, std::function<void(int)>) override { return true; }
    bool StartRecording(webrtc::AudioTransport&, std::function<void(int)>) override { return true; }
    void StopPlayout() override {}
    void StopRecording() override {}
    bool IsPlaying() const override { return false; }
    bool IsRecording() const override { return false; }

private:
    // Lock held. The first device stands for the default; a refusing device is never current.
    FakeAudioSystem::FakeDevice* Current(bool bMic)
    {
        const std::string& sUid = bMic ? m_sMic : m_sSpeaker;
        auto& v = m_pSystem->List(bMic);
        if (sUid.empty())
            return v.empty() ? nullptr : &v.front();
        // A chosen device that has left the list gives null, with no fall back to the first
        // device.
        FakeAudioSystem::FakeDevice* p = m_pSystem->Find(bMic, sUid);
        return p != nullptr && !p->m_bRefuse ? p : nullptr;
    }

    // Shared, so the devices outlive whichever of the test and the modules ends first.
    std::shared_ptr<FakeAudioSystem> m_pSystem;
    std::string m_sMic;
    std::string m_sSpeaker;
};
