#include "converter/VoiceTrack.h"

#include <cstring>

#include <speex/speex_resampler.h>

#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordingItem.h"
#include "support/MyLog.h"

void VoiceTrack::ResamplerDeleter::operator()(SpeexResamplerState_* pState) const {
    speex_resampler_destroy(pState);
}

VoiceTrack::VoiceTrack(ConversionAccount& rAccount) : m_rAccount(rAccount) {}

void VoiceTrack::Setup() {
    m_oSpeexDecoder.Init(VOICE_FRAME_SIZE, VOICE_SAMPLE_RATE);
    int iError = 0;
    m_pResampler.reset(speex_resampler_init(1, VOICE_SAMPLE_RATE, OUTPUT_SAMPLE_RATE, 10, &iError));
    if (!m_pResampler)
        LOG_WRITE("ConverterCore::ConverterCore", 2, "speex_resampler_init return %d", iError);
}

VoiceTrack::~VoiceTrack() = default;

void VoiceTrack::DecodeTick(PlayTimePacket* pSlot, int16_t* aOutput) {
    int16_t aVoice[VOICE_FRAME_SIZE * VOICE_FRAMES_PER_PACKET];
    const RecordingItem* pVoice = pSlot->m_oVoicePacketList.empty() ? nullptr : pSlot->m_oVoicePacketList.front();
    if (pVoice && pVoice->m_sData && pVoice->m_iLength > 0) {
        ++m_rAccount.iVoicePackets;
        if (m_oSpeexDecoder.Decode(pVoice->m_sData, pVoice->m_iLength, VOICE_FRAMES_PER_PACKET, aVoice) == 0)
            std::memset(aVoice, 0, sizeof(aVoice));
    } else {
        ++m_rAccount.iConcealedTicks;
        if (m_oSpeexDecoder.Decode(nullptr, 0, VOICE_FRAMES_PER_PACKET, aVoice) == 0)
            std::memset(aVoice, 0, sizeof(aVoice));
    }
    spx_uint32_t iIn = VOICE_FRAME_SIZE * VOICE_FRAMES_PER_PACKET;
    spx_uint32_t iOut = SAMPLES_PER_TICK;
    if (m_pResampler) {
        speex_resampler_process_int(m_pResampler.get(), 0, aVoice, &iIn, aOutput, &iOut);
    } else {
        iOut = 0;
    }
    // Every tick is exactly 100 ms of sound, whatever the resampler gave.
    if (iOut < SAMPLES_PER_TICK)
        std::memset(aOutput + iOut, 0, sizeof(int16_t) * (SAMPLES_PER_TICK - iOut));
}
