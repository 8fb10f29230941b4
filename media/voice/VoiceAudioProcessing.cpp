/*
 * Wraps one WebRTC audio processing module and feeds it 10-ms blocks of 160 mono samples. Create
 * has to succeed first: until then setters and getters return -1, and microphone audio passes
 * through unchanged. The setters translate the engine's modes into module settings and remember
 * the chosen modes in members, because the module's own settings can't always be turned back into
 * them. For the audio itself, AnalyzeFarEnd shows the module what is being played, and
 * ProcessNearEnd then cleans the microphone block against it and returns the microphone level to
 * use next.
 */
#include "media/voice/VoiceAudioProcessing.h"

#include <algorithm>
#include <cstring>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "support/MyLog.h"

bool VoiceAudioProcessing::Create()
{
    // The module's experimental gain control (on unless told otherwise) ignores the target
    // level and compression gain the engine configures: use the classic one.
    webrtc::Config uModuleConfig;
    // The configuration takes ownership of the object, so nothing here deletes it.
    uModuleConfig.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    m_pModule.reset(webrtc::AudioProcessing::Create(uModuleConfig));
    if (!m_pModule) {
        LOG_WRITE("VoiceAudioProcessing::Create", 2, "AudioProcessing::Create return NULL");
        return false;
    }
    webrtc::ProcessingConfig uConfig;
    // All four streams have the format of the frames that AnalyzeFarEnd and ProcessNearEnd build;
    // a change to one has to be made in the others too.
    uConfig.input_stream() = webrtc::StreamConfig(SAMPLE_RATE, 1);
    uConfig.output_stream() = webrtc::StreamConfig(SAMPLE_RATE, 1);
    uConfig.reverse_input_stream() = webrtc::StreamConfig(SAMPLE_RATE, 1);
    uConfig.reverse_output_stream() = webrtc::StreamConfig(SAMPLE_RATE, 1);
    const int iResult = m_pModule->Initialize(uConfig);
    if (iResult != 0) {
        LOG_WRITE("VoiceAudioProcessing::Create", 2, "AudioProcessing::Initialize return %d", iResult);
        // Dropping the half-made module makes IsCreated() false and lets the null checks in the
        // other methods catch the failure.
        m_pModule.reset();
        return false;
    }
    // The same 0 to 255 range that ProcessNearEnd clamps the microphone level to.
    m_pModule->gain_control()->set_analog_level_limits(0, 255);
    m_pModule->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
    return true;
}

int VoiceAudioProcessing::SetEcStatus(bool bEnable, webrtc::EcModes eMode)
{
    if (!m_pModule)
        return -1;
    // Unchanged keeps the remembered mode and default becomes the full canceller; others, such as
    // conference, are kept as given, since conference picks a stronger suppression below.
    if (eMode != webrtc::kEcUnchanged)
        m_eEcMode = eMode == webrtc::kEcAecm ? webrtc::kEcAecm : (eMode == webrtc::kEcDefault ? webrtc::kEcAec : eMode);
    const bool bMobile = m_eEcMode == webrtc::kEcAecm;
    // The two echo controls exclude each other: the module refuses to run both.
    if (bEnable) {
        if (bMobile) {
            // The order matters: the other echo control goes off before this one comes on, and if
            // that fails this one isn't tried.
            if (m_pModule->echo_cancellation()->Enable(false) != 0 || m_pModule->echo_control_mobile()->Enable(true) != 0)
                return -1;
        } else {
            if (m_pModule->echo_control_mobile()->Enable(false) != 0)
                return -1;
            const auto eLevel = m_eEcMode == webrtc::kEcConference ? webrtc::EchoCancellation::kHighSuppression
                                                                   : webrtc::EchoCancellation::kModerateSuppression;
            if (m_pModule->echo_cancellation()->set_suppression_level(eLevel) != 0 ||
                m_pModule->echo_cancellation()->Enable(true) != 0)
                return -1;
        }
    } else if (m_pModule->echo_cancellation()->Enable(false) != 0 || m_pModule->echo_control_mobile()->Enable(false) != 0) {
        // Either control may be the one running, so both are switched off whatever the remembered
        // mode says.
        return -1;
    }
    m_bEcEnabled = bEnable;
    return 0;
}

// Answers from the members, so a mode set as default is reported as kEcAec.
int VoiceAudioProcessing::GetEcStatus(bool& bEnabled, webrtc::EcModes& eMode) const
{
    if (!m_pModule)
        return -1;
    bEnabled = m_bEcEnabled;
    eMode = m_eEcMode;
    return 0;
}

// These metrics belong to the full canceller, not the mobile one; GetEchoReturnLossEnhancement
// reads its figure from them.
int VoiceAudioProcessing::SetEcMetricsStatus(bool bEnable)
{
    if (!m_pModule)
        return -1;
    return m_pModule->echo_cancellation()->enable_metrics(bEnable) == 0 ? 0 : -1;
}

int VoiceAudioProcessing::GetEcMetricsStatus(bool& bEnabled) const
{
    if (!m_pModule)
        return -1;
    bEnabled = m_pModule->echo_cancellation()->are_metrics_enabled();
    return 0;
}

int VoiceAudioProcessing::SetAecmMode(webrtc::AecmModes eMode, bool bComfortNoise)
{
    if (!m_pModule)
        return -1;
    webrtc::EchoControlMobile* pMobile = m_pModule->echo_control_mobile();
    // The cast relies on both enumerations numbering their modes alike; GetAecmMode casts back the
    // same way.
    if (pMobile->set_routing_mode(webrtc::EchoControlMobile::RoutingMode(eMode)) != 0 ||
        pMobile->enable_comfort_noise(bComfortNoise) != 0)
        return -1;
    return 0;
}

int VoiceAudioProcessing::GetAecmMode(webrtc::AecmModes& eMode, bool& bComfortNoise) const
{
    if (!m_pModule)
        return -1;
    eMode = webrtc::AecmModes(m_pModule->echo_control_mobile()->routing_mode());
    bComfortNoise = m_pModule->echo_control_mobile()->is_comfort_noise_enabled();
    return 0;
}

int VoiceAudioProcessing::SetAgcStatus(bool bEnable, webrtc::AgcModes eMode)
{
    if (!m_pModule)
        return -1;
    if (eMode != webrtc::kAgcUnchanged)
        m_eAgcMode = eMode == webrtc::kAgcDefault ? webrtc::kAgcAdaptiveAnalog : eMode;
    // Adaptive analog is the starting value, so only the two digital modes need a branch.
    webrtc::GainControl::Mode eModuleMode = webrtc::GainControl::kAdaptiveAnalog;
    if (m_eAgcMode == webrtc::kAgcAdaptiveDigital)
        eModuleMode = webrtc::GainControl::kAdaptiveDigital;
    else if (m_eAgcMode == webrtc::kAgcFixedDigital)
        eModuleMode = webrtc::GainControl::kFixedDigital;
    // The mode is set before enabling, so gain control doesn't start in the previous mode.
    if (m_pModule->gain_control()->set_mode(eModuleMode) != 0 || m_pModule->gain_control()->Enable(bEnable) != 0)
        return -1;
    m_bAgcEnabled = bEnable;
    return 0;
}

int VoiceAudioProcessing::GetAgcStatus(bool& bEnabled, webrtc::AgcModes& eMode) const
{
    if (!m_pModule)
        return -1;
    bEnabled = m_bAgcEnabled;
    eMode = m_eAgcMode;
    return 0;
}

int VoiceAudioProcessing::SetAgcConfig(const webrtc::AgcConfig& uConfig)
{
    if (!m_pModule)
        return -1;
    webrtc::GainControl* pGain = m_pModule->gain_control();
    // The target is a positive number of dB below full scale: 3 aims at -3 dBFS. The first refused
    // value ends the chain, and those set before it stay.
    if (pGain->set_target_level_dbfs(uConfig.targetLeveldBOv) != 0 ||
        pGain->set_compression_gain_db(uConfig.digitalCompressionGaindB) != 0 ||
        pGain->enable_limiter(uConfig.limiterEnable) != 0)
        return -1;
    return 0;
}

int VoiceAudioProcessing::GetAgcConfig(webrtc::AgcConfig& uConfig) const
{
    if (!m_pModule)
        return -1;
    const webrtc::GainControl* pGain = m_pModule->gain_control();
    uConfig.targetLeveldBOv = uint16_t(pGain->target_level_dbfs());
    uConfig.digitalCompressionGaindB = uint16_t(pGain->compression_gain_db());
    uConfig.limiterEnable = pGain->is_limiter_enabled();
    return 0;
}

int VoiceAudioProcessing::SetNsStatus(bool bEnable, webrtc::NsModes eMode)
{
    if (!m_pModule)
        return -1;
    if (eMode != webrtc::kNsUnchanged)
        m_eNsMode = eMode;
    // Moderate also serves kNsDefault, which is remembered as it is and falls to the switch's
    // default branch.
    webrtc::NoiseSuppression::Level eLevel = webrtc::NoiseSuppression::kModerate;
    switch (m_eNsMode) {
    case webrtc::kNsLowSuppression:
        eLevel = webrtc::NoiseSuppression::kLow;
        break;
    case webrtc::kNsConference:
    case webrtc::kNsHighSuppression:
        eLevel = webrtc::NoiseSuppression::kHigh;
        break;
    case webrtc::kNsVeryHighSuppression:
        eLevel = webrtc::NoiseSuppression::kVeryHigh;
        break;
    default:
        break;
    }
    if (m_pModule->noise_suppression()->set_level(eLevel) != 0 || m_pModule->noise_suppression()->Enable(bEnable) != 0)
        return -1;
    return 0;
}

int VoiceAudioProcessing::GetNsStatus(bool& bEnabled, webrtc::NsModes& eMode) const
{
    if (!m_pModule)
        return -1;
    bEnabled = m_pModule->noise_suppression()->is_enabled();
    // Taken from the member because the module's level is ambiguous: kHigh stands for both
    // conference and high suppression.
    eMode = m_eNsMode;
    return 0;
}

int VoiceAudioProcessing::EnableHighPassFilter(bool bEnable)
{
    if (!m_pModule)
        return -1;
    return m_pModule->high_pass_filter()->Enable(bEnable) == 0 ? 0 : -1;
}

bool VoiceAudioProcessing::IsHighPassFilterEnabled() const
{
    return m_pModule && m_pModule->high_pass_filter()->is_enabled();
}

int VoiceAudioProcessing::GetEchoReturnLossEnhancement() const
{
    webrtc::EchoCancellation::Metrics uMetrics {};
    // Without a module, or when it has no metrics to give, -100 marks the value as unknown.
    if (!m_pModule || m_pModule->echo_cancellation()->GetMetrics(&uMetrics) != 0)
        return -100;
    return uMetrics.echo_return_loss_enhancement.average;
}

bool VoiceAudioProcessing::IsActive() const
{
    return m_pModule && (m_pModule->echo_cancellation()->is_enabled() || m_pModule->echo_control_mobile()->is_enabled() ||
                         m_pModule->gain_control()->is_enabled() || m_pModule->noise_suppression()->is_enabled() ||
                         m_pModule->high_pass_filter()->is_enabled());
}

// Noise suppression and the high-pass filter work on the microphone signal alone, so they don't
// count here, unlike in IsActive. Gain control does, as it also takes the played signal into
// account.
bool VoiceAudioProcessing::NeedsFarEnd() const
{
    return m_pModule && (m_pModule->echo_cancellation()->is_enabled() || m_pModule->echo_control_mobile()->is_enabled() ||
                         m_pModule->gain_control()->is_enabled());
}

void VoiceAudioProcessing::AnalyzeFarEnd(const int16_t* pSamples)
{
    if (!m_pModule)
        return;
    webrtc::AudioFrame oFrame;
    oFrame.sample_rate_hz_ = SAMPLE_RATE;
    oFrame.num_channels_ = 1;
    oFrame.samples_per_channel_ = FRAME_SAMPLES;
    // Reads exactly 160 samples (320 bytes), so the caller's block must hold at least that many.
    std::memcpy(oFrame.data_, pSamples, FRAME_SAMPLES * sizeof(int16_t));
    m_pModule->AnalyzeReverseStream(&oFrame);
}

int VoiceAudioProcessing::ProcessNearEnd(int16_t* pSamples, int iDelayMs, int iMicLevel)
{
    if (!m_pModule)
        return iMicLevel;
    webrtc::AudioFrame oFrame;
    oFrame.sample_rate_hz_ = SAMPLE_RATE;
    oFrame.num_channels_ = 1;
    oFrame.samples_per_channel_ = FRAME_SAMPLES;
    std::memcpy(oFrame.data_, pSamples, FRAME_SAMPLES * sizeof(int16_t));
    // The delay and analog level describe the coming block and must be set before ProcessStream. A
    // delay of 620 ms goes in as 500, a negative one as 0.
    m_pModule->set_stream_delay_ms(std::clamp(iDelayMs, 0, 500));
    const bool bAnalog = m_pModule->gain_control()->is_enabled() && m_eAgcMode == webrtc::kAgcAdaptiveAnalog;
    if (bAnalog)
        m_pModule->gain_control()->set_stream_analog_level(std::clamp(iMicLevel, 0, 255));
    // Zero tells the canceller that playout and recording clocks don't drift apart.
    if (m_pModule->echo_cancellation()->is_enabled())
        m_pModule->echo_cancellation()->set_stream_drift_samples(0);
    // The module worked on a copy, so after an error the caller's block is still the unprocessed
    // audio.
    if (m_pModule->ProcessStream(&oFrame) != 0)
        return iMicLevel;
    std::memcpy(pSamples, oFrame.data_, FRAME_SAMPLES * sizeof(int16_t));
    // Only adaptive analog mode steers the device's level. In a digital mode, or with gain control
    // off, the caller's value comes back untouched, not even clamped.
    return bAnalog ? m_pModule->gain_control()->stream_analog_level() : iMicLevel;
}
