/*
 * Builds the codec descriptions that the rest of the engine is set up from. CodecForPayloadType
 * translates to a kind and goes through CodecForKind, so each codec's numbers are written once.
 * When either lookup returns false, uCodec keeps what it held before.
 */
#include "media/voice/VoiceCodecTable.h"

#include <cstring>

namespace {

webrtc::CodecInst MakeCodec(int iPayloadType, const char* sName, int iFrequency, int iPacketSize, int iRate)
{
    // The struct starts zeroed and the name copy stops one byte short, so plname stays terminated
    // whatever the length of sName.
    webrtc::CodecInst uCodec {};
    uCodec.pltype = iPayloadType;
    std::strncpy(uCodec.plname, sName, sizeof(uCodec.plname) - 1);
    uCodec.plfreq = iFrequency;
    // Counted in samples, not bytes: 960 at 16000 Hz is 60 ms.
    uCodec.pacsize = iPacketSize;
    uCodec.channels = 1;
    uCodec.rate = iRate;
    return uCodec;
}

}  // namespace

bool VoiceCodecTable::CodecForKind(int iKind, webrtc::CodecInst& uCodec)
{
    switch (iKind) {
    case KIND_PCMU:
        uCodec = MakeCodec(PAYLOAD_PCMU, "pcmu", 8000, 320, 64000);
        return true;
    case KIND_ISAC:
        uCodec = MakeCodec(PAYLOAD_ISAC, "ISAC", 16000, 960, 24000);
        return true;
    case KIND_L16:
        uCodec = MakeCodec(PAYLOAD_L16, "L16", 16000, 160, 256000);
        return true;
    default:
        return false;
    }
}

bool VoiceCodecTable::CodecForPayloadType(int iPayloadType, webrtc::CodecInst& uCodec)
{
    switch (iPayloadType) {
    case PAYLOAD_PCMU:
        return CodecForKind(KIND_PCMU, uCodec);
    case PAYLOAD_ISAC:
        return CodecForKind(KIND_ISAC, uCodec);
    case PAYLOAD_L16:
        return CodecForKind(KIND_L16, uCodec);
    default:
        return false;
    }
}
