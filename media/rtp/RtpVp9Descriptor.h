#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The VP9 RTP payload descriptor in its late-2015 draft form, the one our peers speak:
//
//   |I|P|L|F|B|E|V|-|          always
//   |M| PICTURE ID  |          I (M: a second byte, 15-bit id)
//   |  T  |U|  S  |D|          L
//   |   TL0PICIDX   |          L, non-flexible mode
//   | P_DIFF      |N|          F and P, up to three
//   | scalability structure |  V
//
// We send non-flexible mode with a 15-bit picture id, layer indices with TL0PICIDX and the
// scalability structure on key frames; we read flexible mode too, and skip what we do not use.
class RtpVp9Descriptor {
public:
    static constexpr uint16_t NO_PICTURE_ID = 0xffff;
    static constexpr int MAX_SPATIAL_LAYERS = 8;
    static constexpr int MAX_REFERENCES = 3;

    bool m_bInterPicture = false;  // P: the picture refers to an earlier one
    bool m_bFlexibleMode = false;  // F
    bool m_bBeginning = false;     // B: first packet of a layer frame
    bool m_bEnd = false;           // E: last packet of a layer frame
    uint16_t m_hPictureId = NO_PICTURE_ID;
    bool m_bLongPictureId = true;
    bool m_bHasLayerIndices = false;
    uint8_t m_uTemporalId = 0;
    bool m_bSwitchingUp = false;
    uint8_t m_uSpatialId = 0;
    bool m_bInterLayer = false;
    uint8_t m_uTl0PicIdx = 0;
    int m_iReferenceCount = 0;
    uint8_t m_aReferenceDiffs[MAX_REFERENCES] = {};
    // Scalability structure.
    bool m_bHasScalability = false;
    int m_iSpatialLayers = 0;
    bool m_bHasResolution = false;
    uint16_t m_aWidths[MAX_SPATIAL_LAYERS] = {};
    uint16_t m_aHeights[MAX_SPATIAL_LAYERS] = {};
    bool m_bHasGroupOfFrames = false;
    int m_iGroupOfFrames = 0; // picture descriptions in the structure (read, then skipped)

    // Reads the descriptor at the start of an RTP payload; uHeaderSize says where the VP9 data
    // begins. False (with a log line) when any part runs past the payload.
    static bool Parse(const uint8_t* pPayload, size_t uSize, RtpVp9Descriptor& uDescriptor, size_t& uHeaderSize);

    void Write(std::vector<uint8_t>& vOut) const;

    bool IsKeyFrameStart() const { return m_bBeginning && !m_bInterPicture && m_uSpatialId == 0; }
};
