#pragma once

#include <cstdint>
#include <vector>

#include "media/HandleDeleters.h"

// Encodes 32-bit top-down pictures (blue, green, red, alpha) into VP9 frames with libvpx,
// one whole frame per picture: the form both screen video and webcam packets carry.
class Vp9FrameEncoder {
public:
    struct Frame {
        std::vector<uint8_t> m_oData;
        bool m_bKeyFrame = false;
    };

    Vp9FrameEncoder() = default;
    ~Vp9FrameEncoder() = default;
    Vp9FrameEncoder(const Vp9FrameEncoder&) = delete;
    Vp9FrameEncoder& operator=(const Vp9FrameEncoder&) = delete;

    // The pictures' format in the stream: 8-bit 4:2:0 (profile 0, what cameras and screens send)
    // or 12-bit 4:4:4 (profile 3; libvpx built for high bit depths encodes it).
    enum class Format { I420, I444_12_BIT };

    bool Init(int iWidth, int iHeight, int iFrameRate = 10, int iBitrateKbps = 1000, Format eFormat = Format::I420);
    // False when libvpx failed or produced no frame.
    bool Encode(const uint8_t* pBgra, bool bKeyFrame, Frame& oFrame);

    // Rewrites the picture size a key frame's header announces (hostile fixtures: a frame
    // claiming a picture far larger than its data). Only frames of this encoder (profile 0,
    // not RGB); false, the frame unchanged, for any other. Sides 1 .. 65,536.
    static bool AnnounceKeyFrameSize(std::vector<uint8_t>& oFrame, int iWidth, int iHeight);

    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }

    // Encodes the following pictures at iWidth x iHeight. Smaller than the size given to Init,
    // the next frame is an inter frame stating its new size itself (no reference has it).
    bool Resize(int iWidth, int iHeight);
    // Rewrites the picture size an inter or intra-only frame states itself (hostile fixtures:
    // an inter frame of Resize's kind claiming a picture far larger than its data). Only frames
    // of this encoder (profile 0) that state their size rather than take a reference's; false,
    // the frame unchanged, for any other. Sides 1 .. 65,536.
    static bool AnnounceInterFrameSize(std::vector<uint8_t>& oFrame, int iWidth, int iHeight);
    // An intra-only frame stating iWidth x iHeight, made from a key frame of this encoder (hostile
    // fixtures): the key frame's header up to its size becomes an intra-only frame's (profile 0,
    // not shown, every reference refreshed), the rest of it follows bit for bit. libvpx reads
    // it as an intra-only frame of that size up to where it sizes its tables for it, and fails
    // on it afterwards: the data after the header no longer lies where it is looked for. Empty
    // for a frame that is not one of this encoder's key frames. Sides 1 .. 65,536.
    static std::vector<uint8_t> IntraOnlyFrame(const std::vector<uint8_t>& oKeyFrame, int iWidth, int iHeight);
    // A key frame of this encoder made hidden (hostile fixtures: screen video that costs a whole
    // decode and shows nothing): its header's show-frame bit cleared, the rest bit for bit.
    // libvpx decodes it and keeps it as every reference, and gives no picture for it. False,
    // the frame unchanged, for a frame that is not one of this encoder's key frames.
    static bool HideKeyFrame(std::vector<uint8_t>& oKeyFrame);
    // A hidden intra-only frame of a key frame of this encoder in any of its formats (hostile
    // fixtures: reference pictures that cost memory and never come out): the key frame's
    // uncompressed header rewritten as an intra-only frame's refreshing the reference slots of
    // uRefresh (one bit a slot) and padded to its byte again, the compressed header and tiles
    // after it as they are. libvpx decodes it as the key frame's picture into those slots and
    // gives no picture for it. Empty for a frame that is not one of this encoder's key frames
    // (or uses segmentation, which its header would need read further).
    static std::vector<uint8_t> HiddenIntraOnlyFrame(const std::vector<uint8_t>& oKeyFrame, uint8_t uRefresh);
    // A key frame of this encoder in any of its formats made hidden (as HideKeyFrame).
    static bool HideAnyKeyFrame(std::vector<uint8_t>& oKeyFrame);
    // iBytes of cFill written over a key frame near its middle (hostile fixtures: damage libvpx
    // decodes without a word when the frame comes with an index of its own): at the first place,
    // from the middle outwards, where libvpx refuses the frame as a packet of its own (its decode
    // ends short of the frame's bytes, and what follows is no frame) yet decodes it behind a
    // one-frame index. False, the frame unchanged, when no place in its middle half is one, or
    // the frame is no key frame libvpx decodes.
    static bool OverwriteWhereOnlyTheEndShows(std::vector<uint8_t>& oKeyFrame, size_t iBytes, uint8_t cFill);
    // Joins whole frames into one superframe: the frames one after the other, then the index of
    // their sizes (4 bytes each) between two marker bytes, as the encoder writes a hidden frame
    // with the shown one. At most 8 frames.
    static std::vector<uint8_t> Superframe(const std::vector<std::vector<uint8_t>>& vFrames);
    // iCount key frames of the camera test pattern (the i-th of frame number i), every one but
    // the last made hidden: joined into a superframe they cost iCount whole decodes and give
    // the last one's picture. Empty when one could not be made.
    std::vector<std::vector<uint8_t>> HiddenKeyFramesThenShown(int iCount);

    // The packets of a stream of iFrames gradient pictures of iWidth x iHeight as libvpx writes
    // it with alternate references (two passes, good quality, 16 frames of look-ahead): among
    // them superframes of a hidden inter frame (the alternate reference, a picture ahead)
    // followed by the frame shown, and frames showing a picture decoded before. Empty when
    // libvpx failed.
    static std::vector<std::vector<uint8_t>> AlternateReferenceStream(int iWidth, int iHeight, int iFrames);

private:
    // Both null until Init succeeded.
    VpxCodecPtr m_uCodec;
    VpxImagePtr m_uImage;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int64_t m_iPts = 0;
    Format m_eFormat = Format::I420;
};
