#include "converter/SpeexDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <speex/speex.h>
#include <speex/speex_bits.h>

bool SpeexDecoder::Init(int iFrameSize, int iSampleRate) {
    m_iFrameSize = iFrameSize;
    m_iSampleRate = iSampleRate;
    if (!m_uBits)
        m_uBits = NewSpeexBits();
    m_pDecoderState.reset(speex_decoder_init(iSampleRate == 8000 ? &speex_nb_mode : &speex_wb_mode));
    if (!m_pDecoderState || !m_uBits) {
        m_pDecoderState.reset();
        return true;  // Decode then yields silence
    }
    spx_int32_t iRate = iSampleRate;
    speex_decoder_ctl(m_pDecoderState.get(), SPEEX_SET_SAMPLING_RATE, &iRate);
    spx_int32_t iEnhance = 1;
    speex_decoder_ctl(m_pDecoderState.get(), SPEEX_SET_ENH, &iEnhance);
    return true;
}

int SpeexDecoder::Decode(const uint8_t* pPacket, int iLength, int iFrameCount, int16_t* pOut) {
    if (!pOut || iFrameCount <= 0 || m_iFrameSize <= 0)
        return 0;
    if (!m_pDecoderState) {
        std::memset(pOut, 0, sizeof(int16_t) * static_cast<size_t>(iFrameCount) * m_iFrameSize);
        return 0;
    }
    const bool bHavePacket = pPacket && iLength > 0;
    if (bHavePacket)
        speex_bits_read_from(m_uBits.get(), reinterpret_cast<const char*>(pPacket), iLength);
    bool bStreamBroken = false;
    int iDecoded = 0;
    for (int i = 0; i < iFrameCount; ++i) {
        int16_t* pFrame = pOut + static_cast<size_t>(i) * m_iFrameSize;
        if (bStreamBroken) {
            std::memset(pFrame, 0, sizeof(int16_t) * m_iFrameSize);
            continue;
        }
        const int iBitsBefore = bHavePacket ? speex_bits_remaining(m_uBits.get()) : 0;
        int iResult = speex_decode_int(m_pDecoderState.get(), bHavePacket ? m_uBits.get() : nullptr, pFrame);
        if (iResult != 0) {
            // -1: the packet holds fewer frames; -2: corrupt stream. Either way the rest of
            // this packet is silence rather than whatever the decoder left in the buffer.
            std::memset(pFrame, 0, sizeof(int16_t) * m_iFrameSize);
            bStreamBroken = true;
        } else if (bHavePacket && iBitsBefore - speex_bits_remaining(m_uBits.get()) >= MIN_CODED_FRAME_BITS) {
            ++iDecoded;
        }
    }
    return iDecoded;
}
