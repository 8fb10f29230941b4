#include "media/voice/VoiceDecoder.h"

#include <opus/opus.h>

#include "media/voice/L16Codec.h"
#include "media/voice/PcmuCodec.h"
#include "media/voice/VoiceCodecTable.h"
#include "support/MyLog.h"

VoiceDecoder::VoiceDecoder(int iPayloadType, int iSampleRate)
    : m_iPayloadType(iPayloadType), m_iSampleRate(iSampleRate), m_oConcealment(iSampleRate)
{
}

std::unique_ptr<VoiceDecoder> VoiceDecoder::Create(int iPayloadType)
{
    webrtc::CodecInst uCodec {};
    if (!VoiceCodecTable::CodecForPayloadType(iPayloadType, uCodec))
        return nullptr;
    std::unique_ptr<VoiceDecoder> pDecoder(new VoiceDecoder(iPayloadType, uCodec.plfreq));
    if (iPayloadType == VoiceCodecTable::PAYLOAD_ISAC) {
        int iError = 0;
        pDecoder->m_pOpus.reset(opus_decoder_create(uCodec.plfreq, 1, &iError));
        if (!pDecoder->m_pOpus) {
            LOG_WRITE("VoiceDecoder::Create", 2, "opus_decoder_create return %d", iError);
            return nullptr;
        }
    }
    return pDecoder;
}

int VoiceDecoder::Decode(const uint8_t* pPayload, size_t iLength, int16_t* pOut)
{
    const size_t iMax = size_t(MaxPacketSamples());
    int iSamples = -1;
    if (pPayload != nullptr && iLength > 0) {
        switch (m_iPayloadType) {
        case VoiceCodecTable::PAYLOAD_PCMU:
            if (iLength <= iMax) {
                PcmuCodec::Decode(pPayload, iLength, pOut);
                iSamples = int(iLength);
            }
            break;
        case VoiceCodecTable::PAYLOAD_L16:
            if (iLength % 2 == 0 && iLength / 2 <= iMax)
                iSamples = int(L16Codec::Decode(pPayload, iLength, pOut));
            break;
        case VoiceCodecTable::PAYLOAD_ISAC: {
            // Ask the packet how long it is before decoding into a buffer of fixed size.
            const int iDeclared = opus_decoder_get_nb_samples(m_pOpus.get(), pPayload, opus_int32(iLength));
            if (iDeclared > 0 && iDeclared <= int(iMax) && iLength <= 1500)
                iSamples = opus_decode(m_pOpus.get(), pPayload, opus_int32(iLength), pOut, int(iMax), 0);
            if (iSamples <= 0)
                iSamples = -1;
            break;
        }
        default:
            break;
        }
    }
    if (iSamples <= 0) {
        ++m_uUndecodable;
        return -1;
    }
    m_oConcealment.BlendInto(pOut, iSamples);
    m_oConcealment.Remember(pOut, iSamples);
    return iSamples;
}

void VoiceDecoder::Conceal(int16_t* pOut, int iCount)
{
    // Opus's own concealment dies away within a few milliseconds on steady voiced sound at
    // this rate; ours repeats the last pitch period. The decoder still runs its concealment
    // (output unused) so that its state follows the loss and the next packet joins smoothly.
    if (m_pOpus != nullptr) {
        m_vOpusScratch.resize(size_t(iCount));
        [[maybe_unused]] const int iMade = opus_decode(m_pOpus.get(), nullptr, 0, m_vOpusScratch.data(), iCount, 0);
    }
    m_oConcealment.Generate(pOut, iCount);
}
