#pragma once

#include <cstdint>

#include <webrtc/common_types.h>

#include "media/HandleDeleters.h"

// The engine's microphone processing on webrtc-audio-processing: echo control (full or
// mobile), automatic gain control, noise suppression and the high-pass filter, in 10-ms
// blocks at 16 kHz. The engine's mode numbers are mapped onto the module's settings here.
class VoiceAudioProcessing {
public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int FRAME_SAMPLES = SAMPLE_RATE / 100;

    // False when the module cannot be created.
    bool Create();
    bool IsCreated() const { return static_cast<bool>(m_pModule); }

    int SetEcStatus(bool bEnable, webrtc::EcModes eMode);
    int GetEcStatus(bool& bEnabled, webrtc::EcModes& eMode) const;
    int SetEcMetricsStatus(bool bEnable);
    int GetEcMetricsStatus(bool& bEnabled) const;
    int SetAecmMode(webrtc::AecmModes eMode, bool bComfortNoise);
    int GetAecmMode(webrtc::AecmModes& eMode, bool& bComfortNoise) const;
    int SetAgcStatus(bool bEnable, webrtc::AgcModes eMode);
    int GetAgcStatus(bool& bEnabled, webrtc::AgcModes& eMode) const;
    int SetAgcConfig(const webrtc::AgcConfig& uConfig);
    int GetAgcConfig(webrtc::AgcConfig& uConfig) const;
    int SetNsStatus(bool bEnable, webrtc::NsModes eMode);
    int GetNsStatus(bool& bEnabled, webrtc::NsModes& eMode) const;
    int EnableHighPassFilter(bool bEnable);
    bool IsHighPassFilterEnabled() const;
    // Echo return loss enhancement in dB as the module measures it (-100 when unknown).
    int GetEchoReturnLossEnhancement() const;

    // True when any component would change the microphone's audio.
    bool IsActive() const;
    bool NeedsFarEnd() const;
    // One 10-ms far-end (played) block at 16 kHz.
    void AnalyzeFarEnd(const int16_t* pSamples);
    // One 10-ms microphone block at 16 kHz, processed in place. iMicLevel is the device's
    // analog level (0..255); the level the gain control asks for comes back.
    int ProcessNearEnd(int16_t* pSamples, int iDelayMs, int iMicLevel);

private:
    AudioProcessingPtr m_pModule;
    webrtc::EcModes m_eEcMode = webrtc::kEcAec;
    webrtc::AgcModes m_eAgcMode = webrtc::kAgcAdaptiveAnalog;
    webrtc::NsModes m_eNsMode = webrtc::kNsModerateSuppression;
    bool m_bEcEnabled = false;
    bool m_bAgcEnabled = false;
};
