#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts encoded frames into RTP payloads: a VP8 (codec index 0) or VP9 (codec index 1) payload
// descriptor and a share of the frame each. The shares are made as even as the payload limit
// allows, so no frame ends in a runt packet. Picture id (15 bits) and TL0PICIDX run on from
// frame to frame.
class VideoPacketizer {
public:
    static constexpr int CODEC_VP8 = 0;
    static constexpr int CODEC_VP9 = 1;

    VideoPacketizer(int iCodecIndex, size_t uMaxPayloadSize, uint16_t hFirstPictureId = 0);

    // The payloads of one frame, in sending order; the last one carries the frame's end (the
    // caller sets the RTP marker on it). False for an empty frame or a payload limit too small
    // for a descriptor.
    bool Packetize(const uint8_t* pFrame, size_t uSize, bool bKeyFrame, int iWidth, int iHeight,
                   std::vector<std::vector<uint8_t>>& vPayloads);

    int CodecIndex() const { return m_iCodecIndex; }
    uint16_t NextPictureId() const { return m_hPictureId; }

private:
    void WriteDescriptor(std::vector<uint8_t>& vOut, bool bFirst, bool bLast, bool bKeyFrame, int iWidth,
                         int iHeight) const;

    int m_iCodecIndex;
    size_t m_uMaxPayloadSize;
    uint16_t m_hPictureId;
    uint8_t m_uTl0PicIdx = 0;
};
