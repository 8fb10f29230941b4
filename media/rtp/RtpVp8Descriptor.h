#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The VP8 RTP payload descriptor of RFC 7741:
//
//   |X|R|N|S|R| PID |            always
//   |I|L|T|K| RSV   |            X
//   |M| PICTURE ID  |            I (M: a second byte, 15-bit id)
//   |   TL0PICIDX   |            L
//   |TID|Y| KEYIDX  |            T or K
//
// A key frame is the packet with S set and partition index 0 whose VP8 payload header has the
// inverse key-frame bit clear.
class RtpVp8Descriptor {
public:
    static constexpr uint16_t NO_PICTURE_ID = 0xffff;

    bool m_bNonReference = false;  // N
    bool m_bStartOfPartition = false;  // S
    uint8_t m_uPartitionIndex = 0;
    uint16_t m_hPictureId = NO_PICTURE_ID;
    bool m_bLongPictureId = true;
    bool m_bHasTl0PicIdx = false;
    uint8_t m_uTl0PicIdx = 0;
    bool m_bHasTemporalId = false;
    uint8_t m_uTemporalId = 0;
    bool m_bLayerSync = false;
    bool m_bHasKeyIndex = false;
    uint8_t m_uKeyIndex = 0;
    bool m_bKeyFrame = false; // from the VP8 payload header, on the first packet of a frame

    static bool Parse(const uint8_t* pPayload, size_t uSize, RtpVp8Descriptor& uDescriptor, size_t& uHeaderSize);
    void Write(std::vector<uint8_t>& vOut) const;

    bool IsFrameStart() const { return m_bStartOfPartition && m_uPartitionIndex == 0; }
};
