/*
 * Builds one parity packet by XORing the headers and payloads of a group of media packets. A first
 * pass checks the sequence offsets and gathers the mask, the longest payload and the XORed header
 * fields. The header is then written, and a second pass XORs the payloads into a zeroed tail, so
 * shorter packets count as zero-padded. No state is kept between calls, and vOut is left empty on
 * failure.
 */
#include "media/rtp/UlpfecEncoder.h"

#include <algorithm>

#include "media/rtp/RtpPacket.h"

bool UlpfecEncoder::Encode(const std::vector<const std::vector<uint8_t>*>& vMedia, std::vector<uint8_t>& vOut)
{
    vOut.clear();
    if (vMedia.empty())
        return false;
    for (const auto* p : vMedia)
        if (p == nullptr || p->size() < RtpPacket::FIXED_HEADER_SIZE)
            return false;
    auto Sequence = [](const std::vector<uint8_t>& v) { return uint16_t((v[2] << 8) | v[3]); };
    const uint16_t hBase = Sequence(*vMedia.front());
    uint64_t lMask = 0;
    size_t uProtection = 0;
    uint8_t aBits[2] = {0, 0};
    uint32_t uTimeStamp = 0;
    uint16_t hLength = 0;
    for (const auto* p : vMedia) {
        const uint16_t hOffset = uint16_t(Sequence(*p) - hBase);
        // The offset wraps with the 16-bit sequence number: with base 65534, packet 1 gets offset
        // 3. A packet just before the base gets an offset near 65535 and is refused.
        if (hOffset >= MAX_PROTECTED)
            return false;
        lMask |= uint64_t(1) << (47 - hOffset);
        uProtection = std::max(uProtection, p->size() - RtpPacket::FIXED_HEADER_SIZE);
        aBits[0] ^= (*p)[0];
        aBits[1] ^= (*p)[1];
        uTimeStamp ^= (uint32_t((*p)[4]) << 24) | (uint32_t((*p)[5]) << 16) | (uint32_t((*p)[6]) << 8) | (*p)[7];
        hLength ^= uint16_t(p->size() - RtpPacket::FIXED_HEADER_SIZE);
    }
    // Offsets 0 to 15 use mask bits 47 to 32, so a set bit in the low 32 means an offset of 16 or
    // more.
    const bool bLongMask = (lMask & 0xffffffffull) != 0;
    vOut.reserve(FEC_HEADER_SIZE + (bLongMask ? 8 : 4) + uProtection);
    vOut.push_back(uint8_t((bLongMask ? 0x40 : 0) | (aBits[0] & 0x3f)));
    vOut.push_back(aBits[1]);
    vOut.push_back(uint8_t(hBase >> 8));
    vOut.push_back(uint8_t(hBase));
    vOut.push_back(uint8_t(uTimeStamp >> 24));
    vOut.push_back(uint8_t(uTimeStamp >> 16));
    vOut.push_back(uint8_t(uTimeStamp >> 8));
    vOut.push_back(uint8_t(uTimeStamp));
    vOut.push_back(uint8_t(hLength >> 8));
    vOut.push_back(uint8_t(hLength));
    vOut.push_back(uint8_t(uProtection >> 8));
    vOut.push_back(uint8_t(uProtection));
    const int iMaskBytes = bLongMask ? 6 : 2;
    for (int i = 0; i < iMaskBytes; ++i)
        vOut.push_back(uint8_t(lMask >> (40 - 8 * i)));
    const size_t uPayloadStart = vOut.size();
    vOut.resize(uPayloadStart + uProtection, 0);
    uint8_t* pXor = vOut.data() + uPayloadStart;
    for (const auto* p : vMedia) {
        const uint8_t* pMedia = p->data() + RtpPacket::FIXED_HEADER_SIZE;
        const size_t uSize = p->size() - RtpPacket::FIXED_HEADER_SIZE;
        for (size_t i = 0; i < uSize; ++i)
            pXor[i] ^= pMedia[i];
    }
    return true;
}
