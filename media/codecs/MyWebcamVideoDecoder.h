#pragma once

#include <cstdint>

#include <vpx/vpx_decoder.h>

#include "media/HandleDeleters.h"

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

    // Any codec number other than CODEC_VP8 decodes VP9.
    MyWebcamVideoDecoder(int iUserId, MyVideoEngineCallback* oCallback, int iVideoCodec = CODEC_VP9);
    virtual ~MyWebcamVideoDecoder();
    MyWebcamVideoDecoder(const MyWebcamVideoDecoder&) = delete;
    MyWebcamVideoDecoder& operator=(const MyWebcamVideoDecoder&) = delete;

    // One whole encoded frame. bKeyFrame is the caller's word that it is a key frame; until
    // the first key frame has been accepted every delta frame fails.
    bool Decode(const uint8_t* sData, int iLength, bool bKeyFrame);
    // Hands one decoded frame (owned by the caller of Decoded from now on it is passed on)
    // to the callback; always 0.
    int Decoded(I420VideoFrame* oFrame);
    int GetVideoCodec() const { return m_iVideoCodec; }

    // Set by the caller before each Decode: decoded frames are then discarded.
    bool m_bDrop = false;

private:
    // False (logged) for a frame whose header announces a picture beyond the largest accepted.
    bool CheckAnnouncedSize(const uint8_t* sData, int iLength) const;

    const int m_iVideoCodec;
    int m_iUserId;
    MyVideoEngineCallback* m_oCallback;
    VpxCodecPtr m_oVideoDecoder;  // null when libvpx refused to set it up
    bool m_bKeyFrameRequired = true;
};
