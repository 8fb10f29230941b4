#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <vpx/vpx_decoder.h>

#include "media/HandleDeleters.h"
#include "media/codecs/Vp9DecoderMemory.h"
#include "media/codecs/VpxFrameBufferPool.h"
#include "media/codecs/VpxFrameSizeReader.h"
#include "media/codecs/MyScreenVideoCallback.h"

// The decoder behind SceenVideoDecoder: libvpx VP9 (VP8 selectable). After it is created it
// accepts nothing but a complete key frame; a delta frame first is a failure, which its users
// answer by making a new decoder.
class MySceenVideoDecoder {
public:
    // Largest decoded picture accepted; frames announcing more (of any kind, anywhere in a
    // packet) are refused before libvpx allocates for them.
    static constexpr int MAX_FRAME_WIDTH = 8192;
    static constexpr int MAX_FRAME_HEIGHT = 8192;
    // The most bytes libvpx may take for one VP9 picture buffer: a picture of the largest size
    // with libvpx's borders and alignment fits.
    static constexpr size_t MAX_PICTURE_BUFFER_BYTES =
        Vp9DecoderMemory::PoolBufferBytes(MAX_FRAME_WIDTH, MAX_FRAME_HEIGHT);

    enum { CODEC_VP8 = 0, CODEC_VP9 = 1, CODEC_H264 = 4 };

    explicit MySceenVideoDecoder(MyScreenVideoCallback* oCallback);
    virtual ~MySceenVideoDecoder();
    MySceenVideoDecoder(const MySceenVideoDecoder&) = delete;
    MySceenVideoDecoder& operator=(const MySceenVideoDecoder&) = delete;

    bool InitDecode(int iWidth, int iHeight);
    // Threads of a decoder for pictures of iWidth x iHeight on uCores processors: two for
    // 1280 x 720 and in proportion to the picture's area, at least one, at most eight and
    // uCores.
    static unsigned DecoderThreads(int iWidth, int iHeight, unsigned uCores);
    // What this decoder holds once its stream stated uStated (Vp9DecoderMemory, on the threads
    // InitDecode gave it).
    size_t Memory(const VpxFrameSizeReader::Stated& uStated) const {
        return Vp9DecoderMemory::Reckon(uStated, m_uThreads, MAX_PICTURE_BUFFER_BYTES);
    }
    // One whole encoded frame. Negative on failure, 0 when a frame was decoded, 1 when the
    // data gave no picture to show. The frames of a superframe go to libvpx one at a time, the
    // stop check asked between them.
    int Decode(const uint8_t* sData, int iLength, bool bKeyFrame, bool bCompleteFrame);
    // fStopped (may be empty; called on the decoding thread): once it says true, the frames of
    // a packet not decoded yet are left, the packet gives no picture (1) and the decoder waits
    // for a key frame (it stands between two frames of one packet).
    void SetStopCheck(std::function<bool()> fStopped) { m_fStopped = std::move(fStopped); }
    // Converts one decoded I420 picture into a new 32-bit buffer for the sink; -1 when the
    // picture is empty or memory is short.
    virtual int Decoded(const vpx_image_t* pImage);
    // A picture's 32-bit pixels (SceenVideoDecoder::ToPixels).
    static void ToPixels(const MyScreenVideoCallback::Planes& uPlanes, uint8_t* sPixels);
    virtual int ReceivedDecodedReferenceFrame(uint64_t lPictureId) { return -1; }
    virtual int ReceivedDecodedFrame(uint64_t lPictureId) { return -1; }

    bool HasDecoder() const { return m_oVideoDecoder != nullptr; }
    // libvpx said the last Decode's data was damaged: it refused a frame of it (Decode failed),
    // flagged the picture it gave corrupt, or decoded a frame of it without reading its last
    // bytes (VpxFrameSizeReader::EndedShortInLastDecode); the last two are decoded all the same.
    // No recording carries a checksum: damage libvpx decodes without noticing is not seen.
    bool DamagedInLastDecode() const { return m_bDamagedInLastDecode; }

    int m_iVideoCodec = CODEC_VP9;

private:
    void ReleaseDecoder();
    int PeekKeyFrame(const uint8_t* sData, int iLength);

    MyScreenVideoCallback* m_oCallback;
    // Frame buffers lent to libvpx (a list keeps their addresses fixed); freed only after
    // the decoder context that uses them is destroyed, hence declared before it.
    // Every VP9 picture buffer, bounded. Behind m_oFrameSizes, which refuses a frame stating more
    // before libvpx sizes its tables for it.
    VpxFrameBufferPool m_oFrameBuffers {MAX_PICTURE_BUFFER_BYTES, "MySceenVideoDecoder::Decode"};
    VpxCodecPtr m_oVideoDecoder;  // null until InitDecode succeeded
    // Every frame of a packet is read before libvpx sees it (made with the decoder, for its codec).
    std::unique_ptr<VpxFrameSizeReader> m_oFrameSizes;
    VpxFrameSizeReader::Packet m_uPacket;  // the frames of the packet being decoded (storage kept)
    std::function<bool()> m_fStopped;
    unsigned m_uThreads = 1;  // what InitDecode gave the decoder
    bool m_bKeyFrameRequired = true;
    bool m_bDamagedInLastDecode = false;
};
