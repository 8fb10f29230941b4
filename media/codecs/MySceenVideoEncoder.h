#pragma once

#include <cstdint>
#include <vector>

#include <vpx/vpx_encoder.h>

#include "media/HandleDeleters.h"

class MyScreenVideoCallback;

// Quantizer range of VP9 screen content, read from the configuration at every encoder
// initialisation (defaults 30 and 45).
extern int g_iQualityMin;
extern int g_iQualityMax;

// The encoder behind SceenVideoEncoder: libvpx VP9 (VP8 selectable) configured as the
// WebRTC wrappers configure it, except that screen sharing runs VP9 with variable bit rate
// inside g_iQualityMin .. g_iQualityMax.
class MySceenVideoEncoder {
public:
    static constexpr int MAX_SCREEN_VIDEO_ENCODE_WIDTH = 4000;

    enum { CODEC_VP8 = 0, CODEC_VP9 = 1, CODEC_H264 = 4 };
    enum { MODE_REAL_TIME = 0, MODE_SCREEN_SHARING = 1 };

    // What InitEncode fills in: the part of WebRTC's codec settings this encoder uses.
    struct CodecSettings {
        int m_iCodecType = -1;
        int m_iWidth = 0;
        int m_iHeight = 0;
        uint8_t m_uMaxFramerate = 0;
        uint32_t m_uStartBitrate = 0; // kbit/s
        uint32_t m_uMaxBitrate = 0;   // kbit/s
        int m_iMode = MODE_REAL_TIME;
        bool m_bFeedbackMode = false;
        bool m_bDenoisingOn = false;
        bool m_bAutomaticResizeOn = false;
        bool m_bFrameDroppingOn = false;
        bool m_bAdaptiveQpMode = false;
        bool m_bFlexibleMode = false;
        int m_iResilience = 1;
        int m_iNumberOfTemporalLayers = 1;
        int m_iNumberOfSpatialLayers = 1;
        int m_iKeyFrameInterval = 0;
    };

    MySceenVideoEncoder(MyScreenVideoCallback* oCallback, int iKeyFrameInterval);
    virtual ~MySceenVideoEncoder();
    MySceenVideoEncoder(const MySceenVideoEncoder&) = delete;
    MySceenVideoEncoder& operator=(const MySceenVideoEncoder&) = delete;

    bool InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate, uint32_t uBitRate,
                    uint32_t uMaxPayloadSize);
    // A width x height 32-bit frame (rows of width * 4 bytes); re-initialises on a size change.
    bool Encode(const uint8_t* sFrame, int iWidth, int iHeight, bool bKeyFrame);
    // One encoded frame is ready: handed to the sink. Always 0.
    virtual int Encoded(const uint8_t* sData, size_t uLength, bool bKeyFrame);

    const CodecSettings& GetCodecSettings() const { return m_oCodecSettings; }
    // How many times the libvpx encoder was (re)created; tests watch re-initialisation.
    int GetInitCount() const { return m_iInitCount; }
    // The libvpx configuration of the current encoder (valid after a successful InitEncode).
    const vpx_codec_enc_cfg_t& GetEncoderConfig() const { return m_oConfig; }

    int m_iVideoCodec = CODEC_VP9;

private:
    void ReleaseEncoder();

    MyScreenVideoCallback* m_oCallback;
    VpxCodecPtr m_oVideoEncoder;  // null until InitEncode succeeded
    vpx_codec_enc_cfg_t m_oConfig {};
    CodecSettings m_oCodecSettings;
    uint32_t m_uMaxPayloadSize = 0;
    int m_iKeyFrameInterval;
    int m_iInitCount = 0;
    int64_t m_lPts = 0;
    std::vector<uint8_t> m_oI420;
    std::vector<uint8_t> m_oEncodedFrame;
};
