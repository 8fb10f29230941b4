#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <vpx/vpx_encoder.h>

#include "media/HandleDeleters.h"

class MyVideoEngineCallback;
struct RawVideoFrame;

// Encodes the user's own camera frames to VP9 (or VP8, when its owner asks for it: a send
// channel set up with the VP8 codec) outside the engine's send channels. Runs synchronously: each encoded frame reaches the callback's EncodedFrame from inside Encode,
// still under the lock (the callback may call RequestKeyFrame on the same thread).
class MyWebcamVideoEncoder {
public:
    // The codec numbers of the send codec index.
    enum { CODEC_VP8 = 0, CODEC_VP9 = 1 };

    // The codec settings the encoder was last initialised with (bit rates in kbit/s).
    struct CodecSettings {
        int m_iWidth = 0;
        int m_iHeight = 0;
        int m_iMaxFramerate = 0;
        unsigned int m_uStartBitrate = 0;
        unsigned int m_uMaxBitrate = 0;
        bool m_bRealtimeVideo = true;
        // The default settings of the codec, unchanged.
        int m_iResilience = 1;
        int m_iNumberOfTemporalLayers = 1;
        int m_iNumberOfSpatialLayers = 1;
        bool m_bDenoisingOn = false;
        bool m_bFrameDroppingOn = true;
        int m_iKeyFrameInterval = 3000;
        bool m_bAdaptiveQpMode = true;
        bool m_bAutomaticResizeOn = true;
        bool m_bFlexibleMode = false;
    };

    // Used by the first Encode of an uninitialised encoder.
    static constexpr int DEFAULT_FRAME_RATE = 25;
    static constexpr unsigned int DEFAULT_BIT_RATE = 1500;
    static constexpr unsigned int DEFAULT_MAX_PAYLOAD_SIZE = 1024000;

    // Any codec number other than CODEC_VP8 encodes VP9.
    MyWebcamVideoEncoder(bool bKeyFrame, int iUserId, MyVideoEngineCallback* oCallback, int iVideoCodec = CODEC_VP9);
    virtual ~MyWebcamVideoEncoder();
    MyWebcamVideoEncoder(const MyWebcamVideoEncoder&) = delete;
    MyWebcamVideoEncoder& operator=(const MyWebcamVideoEncoder&) = delete;

    bool InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate, uint32_t uBitRate, size_t uMaxPayloadSize);
    // uRawVideoFrame carries the user id and an I420VideoFrame (which may carry a rotation);
    // the caller keeps both.
    bool Encode(const RawVideoFrame* uRawVideoFrame);
    bool RequestKeyFrame();
    // A new target bit rate (kbit/s) for the running encoder, without a new key frame.
    bool SetRates(uint32_t uBitRate);
    // One encoded frame, passed to the callback; 0.
    virtual int Encoded(const uint8_t* sData, int iLength, bool bKeyFrame);

    bool IsInitialized();
    CodecSettings GetCodecSettings();
    int GetVideoCodec() const { return m_iVideoCodec; }

private:
    void ReleaseEncoder();

    const int m_iVideoCodec;
    bool m_bKeyFrame;
    int m_iUserId;
    MyVideoEngineCallback* m_oCallback;
    VpxCodecPtr m_oEncoder;  // null until InitEncode set it up
    VpxImagePtr m_pImage;
    CodecSettings m_uCodecSettings;
    size_t m_uMaxPayloadSize = 0;
    bool m_bInitialized = false;
    int64_t m_lFrameCount = 0;
    std::vector<uint8_t> m_vEncoded;
    // Guards the encoder and everything above it that Encode and the settings calls share.
    std::mutex m_uLock;
};
