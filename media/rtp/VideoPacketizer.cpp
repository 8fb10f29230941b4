/*
 * Splits an encoded frame into payloads of nearly equal size, each led by a VP8 or VP9 descriptor.
 * Packetize measures the descriptors by writing them to a scratch buffer, works out the shares,
 * then writes descriptor and data for each packet. The picture id and the TL0 index are shared by
 * the packets of a frame and move on once it is done.
 */
#include "media/rtp/VideoPacketizer.h"

#include <algorithm>

#include "media/rtp/RtpVp8Descriptor.h"
#include "media/rtp/RtpVp9Descriptor.h"

VideoPacketizer::VideoPacketizer(int iCodecIndex, size_t uMaxPayloadSize, uint16_t hFirstPictureId)
    : m_iCodecIndex(iCodecIndex), m_uMaxPayloadSize(uMaxPayloadSize), m_hPictureId(hFirstPictureId & 0x7fff)
{
}

void VideoPacketizer::WriteDescriptor(std::vector<uint8_t>& vOut, bool bFirst, bool bLast, bool bKeyFrame,
                                      int iWidth, int iHeight) const
{
    if (m_iCodecIndex == CODEC_VP8) {
        RtpVp8Descriptor u;
        u.m_bStartOfPartition = bFirst;
        u.m_hPictureId = m_hPictureId;
        u.m_bHasTl0PicIdx = true;
        u.m_uTl0PicIdx = m_uTl0PicIdx;
        u.Write(vOut);
        return;
    }
    RtpVp9Descriptor u;
    u.m_bInterPicture = !bKeyFrame;
    u.m_bBeginning = bFirst;
    u.m_bEnd = bLast;
    u.m_hPictureId = m_hPictureId;
    u.m_bHasLayerIndices = true;
    u.m_uTl0PicIdx = m_uTl0PicIdx;
    // Only the first packet of a key frame carries the layer structure and resolution, which is
    // why its descriptor may be longer.
    if (bFirst && bKeyFrame) {
        u.m_bHasScalability = true;
        u.m_iSpatialLayers = 1;
        u.m_bHasResolution = iWidth > 0 && iHeight > 0 && iWidth <= 0xffff && iHeight <= 0xffff;
        u.m_aWidths[0] = uint16_t(iWidth);
        u.m_aHeights[0] = uint16_t(iHeight);
        u.m_bHasGroupOfFrames = true;
    }
    u.Write(vOut);
}

bool VideoPacketizer::Packetize(const uint8_t* pFrame, size_t uSize, bool bKeyFrame, int iWidth, int iHeight,
                                std::vector<std::vector<uint8_t>>& vPayloads)
{
    vPayloads.clear();
    if (pFrame == nullptr || uSize == 0)
        return false;
    std::vector<uint8_t> vProbe;
    WriteDescriptor(vProbe, true, false, bKeyFrame, iWidth, iHeight);
    const size_t uFirstHeader = vProbe.size();
    vProbe.clear();
    WriteDescriptor(vProbe, false, false, bKeyFrame, iWidth, iHeight);
    const size_t uHeader = vProbe.size();
    // Keeps the capacity below above zero, so neither the subtraction wraps nor the division
    // fails.
    if (m_uMaxPayloadSize <= uFirstHeader || m_uMaxPayloadSize <= uHeader)
        return false;
    const size_t uCapacity = m_uMaxPayloadSize - uHeader;
    const size_t uExtra = uFirstHeader - uHeader; // the first packet's larger descriptor
    // With a limit of 1000, descriptors of 20 and 10 bytes and a 2000-byte frame, the capacity is
    // 990, giving 3 packets and an even share of 670. The payloads take 660, 670 and 670 bytes.
    const size_t uPackets = (uSize + uExtra + uCapacity - 1) / uCapacity;
    const size_t uEven = (uSize + uExtra + uPackets - 1) / uPackets;

    vPayloads.resize(uPackets);
    size_t uOffset = 0;
    for (size_t i = 0; i < uPackets; ++i) {
        size_t uShare = i == 0 ? (uEven > uExtra ? uEven - uExtra : 1) : uEven;
        // Shares are rounded up, so this stops the offset from running past the frame; the last
        // packet takes the rest.
        uShare = std::min(uShare, uSize - uOffset);
        if (i + 1 == uPackets)
            uShare = uSize - uOffset;
        auto& v = vPayloads[i];
        v.clear();
        v.reserve(uFirstHeader + uShare);
        WriteDescriptor(v, i == 0, i + 1 == uPackets, bKeyFrame, iWidth, iHeight);
        v.insert(v.end(), pFrame + uOffset, pFrame + uOffset + uShare);
        uOffset += uShare;
    }
    // Reached on success alone, so a refused frame leaves no gap in the ids; 32767 wraps to 0.
    m_hPictureId = uint16_t((m_hPictureId + 1) & 0x7fff);
    ++m_uTl0PicIdx;
    return true;
}
