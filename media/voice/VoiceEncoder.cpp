/*
 * Collects samples until one packet is full and turns them into a PCMU, L16 or Opus payload.
 * Create refuses codecs it cannot serve, so Add can rely on a valid packet size and, for the Opus
 * payload type, on an existing encoder. Samples wait in m_vPending between calls, and one call
 * yields at most one payload.
 */
#include "media/voice/VoiceEncoder.h"

#include <opus/opus.h>

#include "media/voice/L16Codec.h"
#include "media/voice/PcmuCodec.h"
#include "media/voice/VoiceCodecTable.h"
#include "support/MyLog.h"

std::unique_ptr<VoiceEncoder> VoiceEncoder::Create(const webrtc::CodecInst& uCodec)
{
    // A packet may hold at most 120 ms: 1920 samples at 16000 Hz, so the 960 of the ISAC entry
    // pass.
    if (uCodec.pacsize <= 0 || uCodec.plfreq <= 0 || uCodec.pacsize > uCodec.plfreq * 120 / 1000)
        return nullptr;
    std::unique_ptr<VoiceEncoder> pEncoder(new VoiceEncoder(uCodec));
    switch (uCodec.pltype) {
    case VoiceCodecTable::PAYLOAD_PCMU:
    case VoiceCodecTable::PAYLOAD_L16:
        break;
    case VoiceCodecTable::PAYLOAD_ISAC: {
        int iError = 0;
        pEncoder->m_pOpus.reset(opus_encoder_create(uCodec.plfreq, 1, OPUS_APPLICATION_VOIP, &iError));
        if (!pEncoder->m_pOpus) {
            LOG_WRITE("VoiceEncoder::Create", 2, "opus_encoder_create return %d", iError);
            return nullptr;
        }
        opus_encoder_ctl(pEncoder->m_pOpus.get(), OPUS_SET_BITRATE(uCodec.rate));
        opus_encoder_ctl(pEncoder->m_pOpus.get(), OPUS_SET_COMPLEXITY(5));
        break;
    }
    default:
        return nullptr;
    }
    pEncoder->m_vPending.reserve(size_t(uCodec.pacsize));
    return pEncoder;
}

bool VoiceEncoder::Add(const int16_t* pSamples, int iCount, std::vector<uint8_t>& vPayload)
{
    m_vPending.insert(m_vPending.end(), pSamples, pSamples + iCount);
    // With 960 samples per packet and blocks of 160, five calls return false and the sixth
    // encodes.
    if (int(m_vPending.size()) < m_uCodec.pacsize)
        return false;
    const size_t iPacket = size_t(m_uCodec.pacsize);
    bool bOk = true;
    switch (m_uCodec.pltype) {
    case VoiceCodecTable::PAYLOAD_PCMU:
        vPayload.resize(iPacket);
        PcmuCodec::Encode(m_vPending.data(), iPacket, vPayload.data());
        break;
    case VoiceCodecTable::PAYLOAD_L16:
        vPayload.resize(iPacket * 2);
        L16Codec::Encode(m_vPending.data(), iPacket, vPayload.data());
        break;
    // Create lets only PAYLOAD_ISAC through besides the two cases above, so m_pOpus is set here.
    default: {
        vPayload.resize(1500);
        const opus_int32 iBytes =
            opus_encode(m_pOpus.get(), m_vPending.data(), int(iPacket), vPayload.data(), opus_int32(vPayload.size()));
        if (iBytes <= 0) {
            LOG_WRITE("VoiceEncoder::Add", 2, "opus_encode return %d", int(iBytes));
            bOk = false;
        } else {
            vPayload.resize(size_t(iBytes));
        }
        break;
    }
    }
    // The samples go even when encoding failed; otherwise the same packet would be tried again and
    // the backlog would grow.
    m_vPending.erase(m_vPending.begin(), m_vPending.begin() + std::ptrdiff_t(iPacket));
    return bOk;
}
