/*
 * Synthesises 16-bit samples and runs them through one Speex encoder that lives as long as the
 * object. Both packet methods end in EncodeFrames, which cuts the samples into frames and packs
 * them together. The encoder remembers what it has coded, so the order of calls shapes the bytes.
 */
#include "tools/SpeexToneEncoder.h"

#include <cmath>

#include <speex/speex.h>

SpeexToneEncoder::SpeexToneEncoder(double dFrequency, double dAmplitude, int iQuality)
    : m_dFrequency(dFrequency), m_dAmplitude(dAmplitude) {
    m_pState.reset(speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB)));
    // m_pBits stays null as well, and EncodeFrames then returns empty packets.
    if (!m_pState)
        return;
    int iValue = iQuality;
    speex_encoder_ctl(m_pState.get(), SPEEX_SET_QUALITY, &iValue);
    iValue = SAMPLE_RATE;
    speex_encoder_ctl(m_pState.get(), SPEEX_SET_SAMPLING_RATE, &iValue);
    m_pBits = NewSpeexBits();
}

std::vector<uint8_t> SpeexToneEncoder::NextPacket() {
    int16_t oSamples[FRAME_SIZE * FRAMES_PER_PACKET];
    const double dStep = 2.0 * M_PI * m_dFrequency / SAMPLE_RATE;
    // SilentPacket leaves m_iSample alone, so after silence the tone resumes at the sample where
    // it stopped.
    for (int i = 0; i < FRAME_SIZE * FRAMES_PER_PACKET; ++i, ++m_iSample)
        oSamples[i] = int16_t(std::lround(m_dAmplitude * std::sin(dStep * double(m_iSample))));
    return EncodeFrames(oSamples);
}

std::vector<uint8_t> SpeexToneEncoder::SilentPacket() {
    int16_t oSamples[FRAME_SIZE * FRAMES_PER_PACKET] = {};
    return EncodeFrames(oSamples);
}

std::vector<uint8_t> SpeexToneEncoder::EncodeFrames(const int16_t* pSamples) {
    if (!m_pState || !m_pBits)
        return {};
    SpeexBits* pBits = m_pBits.get();
    speex_bits_reset(pBits);
    int16_t oFrame[FRAME_SIZE];
    for (int f = 0; f < FRAMES_PER_PACKET; ++f) {
        // libspeex may overwrite its input, so it gets a copy of each frame.
        for (int i = 0; i < FRAME_SIZE; ++i)
            oFrame[i] = pSamples[f * FRAME_SIZE + i];
        speex_encode_int(m_pState.get(), oFrame, pBits);
    }
    std::vector<uint8_t> oOut(size_t(speex_bits_nbytes(pBits)));
    int iBytes = speex_bits_write(pBits, reinterpret_cast<char*>(oOut.data()), int(oOut.size()));
    oOut.resize(size_t(iBytes > 0 ? iBytes : 0));
    return oOut;
}
