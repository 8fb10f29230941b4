#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <vpx/vpx_decoder.h>

#include "media/HandleDeleters.h"
#include "media/codecs/Vp9DecoderMemory.h"
#include "media/codecs/VpxFrameBufferPool.h"
#include "media/codecs/VpxFrameSizeReader.h"

class I420VideoFrame;
class MyVideoEngineCallback;

// Decodes the webcam video (VP9, or VP8 from a live sender whose send codec is VP8) of one sender. Runs synchronously: every decoded
// frame reaches the callback's DecodedImageCallback from inside Decode, on the caller's
// thread. One object per sending user; after a failed Decode its owner deletes it and makes
// a new one, which then insists on a key frame again.
class MyWebcamVideoDecoder {
public:
    // Largest picture accepted from a stream; webcams send 1920 x 1080 at most.
    static constexpr int MAX_FRAME_WIDTH = 4096;
    static constexpr int MAX_FRAME_HEIGHT = 4096;
    // The codec numbers of the send codec index.
    enum { CODEC_VP8 = 0, CODEC_VP9 = 1 };

    // Any codec number other than CODEC_VP8 decodes VP9. iThreads 0: one per processor core,
    // at most eight.
    MyWebcamVideoDecoder(int iUserId, MyVideoEngineCallback* oCallback, int iVideoCodec = CODEC_VP9,
                         int iThreads = 0);
    virtual ~MyWebcamVideoDecoder();
    MyWebcamVideoDecoder(const MyWebcamVideoDecoder&) = delete;
    MyWebcamVideoDecoder& operator=(const MyWebcamVideoDecoder&) = delete;

    // The most bytes libvpx may take for one picture buffer: a picture of the largest accepted
    // size with libvpx's borders and alignment fits.
    static constexpr size_t MAX_PICTURE_BUFFER_BYTES =
        Vp9DecoderMemory::PoolBufferBytes(MAX_FRAME_WIDTH, MAX_FRAME_HEIGHT);

    // One whole encoded frame. bKeyFrame is the caller's word that it is a key frame; until
    // the first key frame has been accepted every delta frame fails. The frames of a superframe
    // go to libvpx one at a time, the stop check (SetStopCheck) asked between them.
    bool Decode(const uint8_t* sData, int iLength, bool bKeyFrame);
    // fStopped (may be empty; called on the decoding thread): once it says true, the frames
    // of a packet not decoded yet are left, the packet gives no picture and the decoder waits
    // for a key frame (it stands between two frames of one packet).
    void SetStopCheck(std::function<bool()> fStopped) { m_fStopped = std::move(fStopped); }
    // The last Decode left frames of its packet for the stop check.
    bool StoppedInLastDecode() const { return m_bStoppedInLastDecode; }
    // libvpx said the last Decode's data was damaged: it refused a frame of it (Decode failed),
    // flagged a picture it gave corrupt, or decoded a frame of it without reading its last bytes
    // (VpxFrameSizeReader::EndedShortInLastDecode); the last two are decoded all the same. No
    // recording carries a checksum: damage libvpx decodes without noticing is not seen.
    bool DamagedInLastDecode() const { return m_bDamagedInLastDecode; }
    // Hands one decoded frame (owned by the caller of Decoded from now on it is passed on)
    // to the callback; always 0.
    int Decoded(I420VideoFrame* oFrame);
    int GetVideoCodec() const { return m_iVideoCodec; }

    // Hands the picture held back (see m_bHold) to the callback, as Decode would have; false
    // when none is held. The picture is let go either way.
    bool DeliverHeld();
    bool HasHeld() const { return m_bHeld; }
    // The picture held back, taken over by the caller (null when none is held).
    std::unique_ptr<I420VideoFrame> TakeHeld();
    // True until a key frame was accepted: every other frame is refused till then.
    bool WaitsForKeyFrame() const { return m_bKeyFrameRequired; }
    // Pictures the last Decode gave (handed on, held back or discarded).
    int PicturesOfLastDecode() const { return m_iLastPictures; }

    // Set by the caller before each Decode: decoded frames are then discarded (not even copied).
    bool m_bDrop = false;
    // Set by the caller before each Decode: the decoded picture is not handed on but held back,
    // replacing the one held before, until DeliverHeld. Of many pictures only the one wanted
    // is converted; the held copy's storage is kept from one picture to the next.
    bool m_bHold = false;

private:
    // The callback's answer for one picture: true when it took the frame.
    bool HandOn(I420VideoFrame* oFrame);

    const int m_iVideoCodec;
    int m_iUserId;
    MyVideoEngineCallback* m_oCallback;
    // Buffers lent to libvpx (a list keeps their addresses); declared before the decoder so
    // they outlive it.
    // Every VP9 picture buffer, bounded (MAX_PICTURE_BUFFER_BYTES). Behind m_oFrameSizes, which
    // refuses a frame stating a larger picture before libvpx sizes its tables for it.
    VpxFrameBufferPool m_oFrameBuffers {MAX_PICTURE_BUFFER_BYTES, "MyWebcamVideoDecoder::Decode"};
    // Every frame of a packet is read before libvpx sees it; one stating a picture beyond the
    // largest accepted is refused, whatever its kind.
    VpxFrameSizeReader m_oFrameSizes;
    VpxFrameSizeReader::Packet m_uPacket;  // the frames of the packet being decoded (storage kept)
    std::function<bool()> m_fStopped;
    bool m_bStoppedInLastDecode = false;
    bool m_bDamagedInLastDecode = false;
    VpxCodecPtr m_oVideoDecoder;  // null when libvpx refused to set it up
    bool m_bKeyFrameRequired = true;
    std::unique_ptr<I420VideoFrame> m_oHeld;  // storage of the held picture, kept for reuse
    bool m_bHeld = false;
    int m_iLastPictures = 0;
};
