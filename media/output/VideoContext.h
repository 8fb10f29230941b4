#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/HandleDeleters.h"

// OpenH264's SEncParamExt.
struct TagEncParamExt;

// Frame rate of encoded video in frames per second: the H.264 time base and the encoder's
// nominal rate. The streaming client changes it before it creates its encoders.
extern int g_iVideoFrameRate;

// One H.264 rendition: 32-bit BGRA pictures (source size) are converted to I420 at the target
// size and encoded by OpenH264 on the caller's thread. FFmpeg carries no H.264 encoder here,
// so the codec context is never opened: it only describes the stream to the muxer (size,
// pixel format, time base and the SPS/PPS extradata taken from OpenH264).
class VideoContext {
public:
    // Smallest picture OpenH264 encodes (one macroblock), and the largest (levels 5.1 and 5.2).
    static constexpr int MIN_PICTURE_SIZE = 16;
    static constexpr int MAX_MACROBLOCKS = 36864;
    // OpenH264 writes the lowest level whose limits hold the picture, and no level lets a side
    // be longer than sqrt(8 * its largest picture) macroblocks: past 543 (8,688 pixels) the
    // stream would claim a level its picture breaks, and players refuse it.
    static constexpr int MAX_SIDE_MACROBLOCKS = 543;
    static_assert(MAX_SIDE_MACROBLOCKS * MAX_SIDE_MACROBLOCKS <= 8 * MAX_MACROBLOCKS &&
                  (MAX_SIDE_MACROBLOCKS + 1) * (MAX_SIDE_MACROBLOCKS + 1) > 8 * MAX_MACROBLOCKS);
    // Source pictures arrive as one buffer of width * height * 4 bytes.
    static constexpr int MAX_SOURCE_SIZE = 16384;

    VideoContext(int iWidth, int iHeight, int iBitRate);
    virtual ~VideoContext();
    VideoContext(const VideoContext&) = delete;
    VideoContext& operator=(const VideoContext&) = delete;

    // Whether the encoder takes this target size; when not, sReason says why.
    static bool CheckPictureSize(int iWidth, int iHeight, std::string& sReason);

    // What the encoder is set up with besides its defaults: screen content, fixed quantiser,
    // one layer. The conversion's encoders take exactly these; the encoder memory bench starts
    // from them too.
    struct EncoderShape {
        int m_iWidth = 0;
        int m_iHeight = 0;
        int m_iBitRate = 0;
        int m_iMaxBitRate = 0;
        int m_iFrameRate = 0;
        int m_iSliceMode = 0;  // SliceModeEnum
        int m_iSliceCount = 0;
        unsigned m_iIntraPeriod = 0;
        int m_iThreads = 1;
    };
    // Fills p from the encoder's defaults (pEncoder) and the shape.
    static void FillEncoderParams(ISVCEncoder* pEncoder, const EncoderShape& uShape, TagEncParamExt& p);

    bool Init(int sourceWidth, int sourceHeight);
    bool Init_ISVEncoder(AVCodecContext* uAVCodecContext);
    // width and height must be the source size given to Init; timestamp is in samples at
    // 48,000 Hz. out receives the Annex-B packet (VCL units only; the parameter sets are in
    // the extradata) or null when the encoder produced nothing.
    bool Encode(int width, int height, const uint8_t* bgra, int64_t timestamp, bool keyFrame,
                AVPacket** out);
    bool ISVEncode(AVCodecContext* context, AVPacket* packet, AVFrame* frame, int* gotPacket);
    // The colour conversion alone (BT.601, limited range) into the encoder frame.
    bool ConvertPicture(const uint8_t* bgra);

    // The same conversion for rows [iFirstRow, iEndRow) of a width-wide BGRA picture (rows of
    // width * 4 bytes) into I420 planes that begin at row iFirstRow (luma rows of width bytes,
    // chroma rows of width / 2). Rows go in pairs, so the result equals the whole picture's
    // conversion on those rows: iFirstRow must be even, iEndRow even or the picture's end.
    static bool ConvertRows(const uint8_t* bgra, int width, int iFirstRow, int iEndRow, uint8_t* y, uint8_t* u,
                            uint8_t* v);
    // Sets rows [iFirstRow, iEndRow) of the encoder's own I420 picture (target size, no
    // scaling) from planes laid out as ConvertRows writes them, starting at those rows.
    // Rows outside stay as the last picture left them.
    bool SetPictureRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, int iFirstRow, int iEndRow);
    // Encodes the encoder's picture as it stands: out receives the packet as Encode gives it.
    bool EncodePicture(bool keyFrame, AVPacket** out);

    // The stream description (size, time base, SPS/PPS extradata) for the muxer, or null
    // before Init succeeded.
    const AVCodecContext* GetCodecContext() const { return m_uAVCodecContext.get(); }
    // The I420 picture the last conversion wrote, or null before Init succeeded.
    const AVFrame* GetEncoderFrame() const { return m_uEncoderFrame.get(); }

    int m_iWidth;
    int m_iHeight;
    int m_iBitRate;
    int m_iFrameRate;
    int m_iSourceWidth = 0;
    int m_iSourceHeight = 0;
    // Target-size BGRA picture, used only when the source size differs from the target.
    std::vector<uint8_t> m_sScaledBuffer;

private:
    AVCodecContextPtr m_uAVCodecContext;
    AVFramePtr m_uEncoderFrame;  // I420, target size
    ISVCEncoderPtr m_oISVCEncoder;

    void Release();
    void DestroyEncoder();
    bool EncodeFrame(int64_t pts, bool keyFrame, AVPacket** out);
    // Creates the OpenH264 encoder into m_oISVCEncoder and initialises it; InitializeExt's result.
    int CreateEncoder(AVCodecContext* uAVCodecContext, int iSliceMode);
};
