#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/voice/AudioTransport.h"

// The platform's sound devices as one voice engine sees them: lists, the selected microphone
// and speaker, their volume and mute, and the two streams that carry 10-ms blocks of 16 kHz
// mono between the devices and the engine's audio transport.
//
// A device is chosen by its unique id; an empty id follows the platform's default device.
// Volumes are 0 to 255.
//
// Start and Stop may wait for a device thread: they are never called with the engine's lock
// held, because the device threads call the transport, which takes that lock.
class AudioDeviceModule {
public:
    struct Device {
        std::string m_sName;
        std::string m_sUid;
    };

    virtual ~AudioDeviceModule() = default;

    // False (with the reason logged) when the platform has no sound service: the engine then
    // goes on without devices.
    virtual bool Init() = 0;
    virtual void Terminate() = 0;

    virtual bool ListDevices(bool bMicrophone, std::vector<Device>& vDevices) = 0;
    // False when the device is not there (any more).
    virtual bool SelectDevice(bool bMicrophone, const std::string& sUid) = 0;
    // The unique id of the device in use: the platform's default resolved when none is chosen.
    virtual bool CurrentDevice(bool bMicrophone, Device& uDevice) = 0;

    virtual bool GetVolume(bool bMicrophone, int& iVolume) = 0;
    virtual bool SetVolume(bool bMicrophone, int iVolume) = 0;
    virtual bool GetMute(bool bMicrophone, bool& bMuted) = 0;
    virtual bool SetMute(bool bMicrophone, bool bMuted) = 0;
    // The microphone's mute as last seen, without asking the platform: cheap enough for every
    // packet sent.
    virtual bool GetInputMuteSeen(bool& bMuted) = 0;
    // Microphone boost has no generic control on every platform: false when absent.
    virtual bool GetBoost(bool& bOn) = 0;
    virtual bool SetBoost(bool bOn) = 0;

    // The streams. fnError gets the engine's runtime error code (playout or recording) when
    // a device fails; the stream is reopened by itself afterwards.
    virtual bool StartPlayout(webrtc::AudioTransport& oTransport, std::function<void(int)> fnError) = 0;
    virtual bool StartRecording(webrtc::AudioTransport& oTransport, std::function<void(int)> fnError) = 0;
    virtual void StopPlayout() = 0;
    virtual void StopRecording() = 0;
    virtual bool IsPlaying() const = 0;
    virtual bool IsRecording() const = 0;
};

// What makes an engine's device module for the platform-default audio layer; tests install a
// fake. Null builds the PulseAudio module.
using AudioDeviceModuleFactory = std::function<std::unique_ptr<AudioDeviceModule>()>;
