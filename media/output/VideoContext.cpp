/*
 * Encodes BGRA pictures to H.264 with OpenH264 and returns them as FFmpeg packets. Init checks the
 * sizes, fills a codec context that only carries settings, creates the encoder and allocates one
 * I420 frame that all later pictures reuse. A picture reaches that frame either whole through
 * Encode, which scales and converts it, or in bands through ConvertRows and SetPictureRows,
 * followed by EncodePicture. Both ways end in EncodeFrame and ISVEncode. The parameter sets are
 * stored once in the codec context's extradata and left out of the packets.
 */
#include "media/output/VideoContext.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include "support/MyLog.h"

// Read once in the constructor: a later change affects only contexts created after it.
int g_iVideoFrameRate = 25;

namespace {
// The longest distance between key frames, in pictures: at 25 pictures a second, 1800 / 25 = 72
// seconds. Earlier key frames come from the keyFrame argument.
constexpr int GROUP_OF_PICTURES = 1800;
// Used as both the lowest and the highest quantiser, so quality stays constant and the size of the
// pictures varies with their content.
constexpr int QUANTISER = 20;
constexpr int SAMPLE_RATE = 48000;

// OpenH264's messages go to FFmpeg's log under the codec context. Its warnings are, with these
// parameters, notes on settings it adjusts at every set-up (slice count, background detection
// off for screen content), and its "info" level is a dump of the parameters: both go one
// level lower in FFmpeg, so that a default log shows only real errors.
void EncoderTrace(void* ctx, int level, const char* sText) {
    // OpenH264's level numbers grow with detail, so the tests run from the most serious level down
    // and whatever is left becomes trace output.
    int iLevel = AV_LOG_TRACE;
    if (level <= WELS_LOG_ERROR)
        iLevel = AV_LOG_ERROR;
    else if (level <= WELS_LOG_WARNING)
        iLevel = AV_LOG_VERBOSE;
    else if (level <= WELS_LOG_INFO)
        iLevel = AV_LOG_DEBUG;
    // With FFmpeg's default level AV_LOG_INFO (32), an error (16) passes, while a warning, mapped
    // to verbose (40), stops here.
    if (iLevel > av_log_get_level())
        return;
    // The message goes through "%s" so that a percent sign in it is not taken as a format.
    av_log(ctx, iLevel, "%s\n", sText);
}
}  // namespace

VideoContext::VideoContext(int iWidth, int iHeight, int iBitRate)
    : m_iWidth(iWidth), m_iHeight(iHeight), m_iBitRate(iBitRate), m_iFrameRate(g_iVideoFrameRate) {}

VideoContext::~VideoContext() { Release(); }

void VideoContext::DestroyEncoder() { m_oISVCEncoder.reset(); }

void VideoContext::Release() {
    // The encoder goes first: its trace callback holds a pointer to the codec context and may
    // still log while it is being destroyed.
    DestroyEncoder();
    m_uAVCodecContext.reset();
    m_uEncoderFrame.reset();
    // An empty buffer also means that no scaling is needed, so it must not survive into the next
    // Init. Clearing alone would keep the memory, hence the shrink.
    m_sScaledBuffer.clear();
    m_sScaledBuffer.shrink_to_fit();
}

// Writes sReason only when it refuses. The minimum is tested first, so the later arithmetic sees
// positive sizes only.
bool VideoContext::CheckPictureSize(int iWidth, int iHeight, std::string& sReason) {
    char sText[160];
    if (iWidth < MIN_PICTURE_SIZE || iHeight < MIN_PICTURE_SIZE) {
        std::snprintf(sText, sizeof(sText), "%d x %d is below the encoder's smallest picture of %d x %d",
                      iWidth, iHeight, MIN_PICTURE_SIZE, MIN_PICTURE_SIZE);
        sReason = sText;
        return false;
    }
    // 4:2:0 chroma halves both dimensions: an odd size cannot be coded exactly.
    if ((iWidth & 1) || (iHeight & 1)) {
        std::snprintf(sText, sizeof(sText), "%d x %d: width and height must be even", iWidth, iHeight);
        sReason = sText;
        return false;
    }
    // Partly filled macroblocks count as whole ones: 1920 x 1080 gives 120 x 68 = 8160, the 68
    // rows covering 1088 lines.
    const int64_t iWidthInMacroblocks = (iWidth + 15) / 16, iHeightInMacroblocks = (iHeight + 15) / 16;
    if (std::max(iWidthInMacroblocks, iHeightInMacroblocks) > MAX_SIDE_MACROBLOCKS) {
        std::snprintf(sText, sizeof(sText),
                      "%d x %d has a side longer than %d pixels, which no H.264 level the encoder writes allows",
                      iWidth, iHeight, MAX_SIDE_MACROBLOCKS * 16);
        sReason = sText;
        return false;
    }
    const int64_t iMacroblocks = iWidthInMacroblocks * iHeightInMacroblocks;
    if (iMacroblocks > MAX_MACROBLOCKS) {
        std::snprintf(sText, sizeof(sText),
                      "%d x %d needs %lld macroblocks, more than the encoder's largest picture (%d)",
                      iWidth, iHeight, static_cast<long long>(iMacroblocks), MAX_MACROBLOCKS);
        sReason = sText;
        return false;
    }
    return true;
}

bool VideoContext::Init(int sourceWidth, int sourceHeight) {
    static const char* FN = "VideoContext::Init";
    LOG_WRITE(FN, 0, "enter");
    // Starting from nothing allows Init to be called again. The failures after the codec context
    // exists release everything too, so a half-built object never encodes.
    Release();

    std::string sReason;
    if (!CheckPictureSize(m_iWidth, m_iHeight, sReason)) {
        LOG_WRITE(FN, 2, "picture size refused: %s", sReason.c_str());
        return false;
    }
    if (sourceWidth <= 0 || sourceHeight <= 0 || sourceWidth > MAX_SOURCE_SIZE || sourceHeight > MAX_SOURCE_SIZE) {
        LOG_WRITE(FN, 2, "source size refused: %d x %d (1 to %d each)", sourceWidth, sourceHeight, MAX_SOURCE_SIZE);
        return false;
    }
    if (m_iFrameRate <= 0) {
        LOG_WRITE(FN, 2, "frame rate refused: %d", m_iFrameRate);
        return false;
    }

    // No FFmpeg codec is opened on this context. It holds the settings that CreateEncoder and
    // ISVEncode read, and receives the extradata.
    m_uAVCodecContext.reset(avcodec_alloc_context3(nullptr));
    if (!m_uAVCodecContext) {
        LOG_WRITE(FN, 2, "avcodec_alloc_context3() return NULL");
        return false;
    }
    AVCodecContext* c = m_uAVCodecContext.get();
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = AV_CODEC_ID_H264;
    c->width = m_iWidth;
    c->height = m_iHeight;
    c->bit_rate = m_iBitRate;
    // One tick is one frame period, so packet times from Encode count pictures, not samples.
    c->time_base = AVRational{1, m_iFrameRate};
    c->framerate = AVRational{m_iFrameRate, 1};
    c->gop_size = GROUP_OF_PICTURES;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // This flag makes Init_ISVEncoder store the parameter sets in the extradata and makes
    // ISVEncode drop them from the packets; the two must agree.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (!Init_ISVEncoder(c)) {
        LOG_WRITE(FN, 2, "Init_ISVEncoder() failed.");
        Release();
        return false;
    }

    m_uEncoderFrame.reset(av_frame_alloc());
    if (!m_uEncoderFrame) {
        LOG_WRITE(FN, 2, "av_frame_alloc() return NULL");
        Release();
        return false;
    }
    m_uEncoderFrame->format = c->pix_fmt;
    m_uEncoderFrame->width = m_iWidth;
    m_uEncoderFrame->height = m_iHeight;
    // The alignment can make a row longer than the picture is wide, so code that touches the
    // planes must step by linesize.
    int ret = av_frame_get_buffer(m_uEncoderFrame.get(), 32);
    if (ret < 0) {
        LOG_WRITE(FN, 2, "av_frame_get_buffer() return %d", ret);
        Release();
        return false;
    }
    m_iSourceWidth = sourceWidth;
    m_iSourceHeight = sourceHeight;
    // Four bytes per BGRA pixel at the output size; 1280 x 720 takes 3,686,400 bytes. Equal sizes
    // leave the buffer empty, which ConvertPicture and SetPictureRows read as "no scaling".
    if (sourceWidth != m_iWidth || sourceHeight != m_iHeight)
        m_sScaledBuffer.resize(static_cast<size_t>(m_iWidth) * m_iHeight * 4);
    LOG_WRITE(FN, 0, "leave");
    return true;
}

void VideoContext::FillEncoderParams(ISVCEncoder* pEncoder, const EncoderShape& u, SEncParamExt& param) {
    std::memset(&param, 0, sizeof(param));
    // The defaults overwrite the whole structure, so they must come before the settings below.
    pEncoder->GetDefaultParams(&param);
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = u.m_iWidth;
    param.iPicHeight = u.m_iHeight;
    param.iTargetBitrate = u.m_iBitRate;
    param.iRCMode = RC_QUALITY_MODE;
    param.fMaxFrameRate = static_cast<float>(u.m_iFrameRate);
    // One temporal and one spatial layer make a plain H.264 stream, so only sSpatialLayers[0] is
    // filled, with the same size and rates as the whole picture.
    param.iTemporalLayerNum = 1;
    param.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = u.m_iWidth;
    layer.iVideoHeight = u.m_iHeight;
    layer.fFrameRate = static_cast<float>(u.m_iFrameRate);
    layer.iSpatialBitrate = u.m_iBitRate;
    layer.iMaxSpatialBitrate = u.m_iMaxBitRate;
    layer.sSliceArgument.uiSliceMode = static_cast<SliceModeEnum>(u.m_iSliceMode);
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(u.m_iSliceCount);
    param.uiIntraPeriod = u.m_iIntraPeriod;
    // The parameter sets keep their ids at every IDR picture. Changing ids would no longer match
    // the single copy in the extradata.
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    param.bPrefixNalAddingCtrl = false;
    // Zero selects CAVLC entropy coding instead of CABAC.
    param.iEntropyCodingModeFlag = 0;
    param.bEnableFrameSkip = false;
    param.iMaxBitrate = u.m_iMaxBitRate;
    param.iMaxQp = QUANTISER;
    param.iMinQp = QUANTISER;
    param.bEnableLongTermReference = false;
    param.iLtrMarkPeriod = 30;
    param.iMultipleThreadIdc = u.m_iThreads;
    // The field disables the filter, so zero leaves deblocking on.
    param.iLoopFilterDisableIdc = 0;
    param.bEnableDenoise = false;
    param.bEnableBackgroundDetection = true;
    param.bEnableAdaptiveQuant = false;
}

// Returns 0 on success, otherwise InitializeExt's error or -1. After a refused InitializeExt the
// encoder object still exists, while a failed creation leaves none on a first call;
// Init_ISVEncoder tells the two apart by that.
int VideoContext::CreateEncoder(AVCodecContext* uAVCodecContext, int iSliceMode) {
    static const char* FN = "VideoContext::Init_ISVEncoder";
    ISVCEncoder* pEncoder = nullptr;
    if (WelsCreateSVCEncoder(&pEncoder) != 0 || !pEncoder) {
        LOG_WRITE(FN, 2, "WelsCreateSVCEncoder() failed.");
        return -1;
    }
    m_oISVCEncoder.reset(pEncoder);
    // OpenH264 is asked for everything and EncoderTrace does the filtering, so a change of
    // FFmpeg's log level takes effect at once. The options are set before InitializeExt so that
    // its own messages take this route too.
    int iTraceLevel = WELS_LOG_DETAIL;
    m_oISVCEncoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &iTraceLevel);
    WelsTraceCallback pCallback = EncoderTrace;
    m_oISVCEncoder->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &pCallback);
    // SetOption expects the address of the value, here a pointer to the context pointer.
    void* pContext = uAVCodecContext;
    m_oISVCEncoder->SetOption(ENCODER_OPTION_TRACE_CALLBACK_CONTEXT, &pContext);

    EncoderShape uShape;
    uShape.m_iWidth = m_iWidth;
    uShape.m_iHeight = m_iHeight;
    uShape.m_iBitRate = m_iBitRate;
    // Init leaves rc_max_rate at 0, so the maximum equals the target bit rate unless a larger
    // limit is set in the context.
    uShape.m_iMaxBitRate = std::max(static_cast<int>(uAVCodecContext->rc_max_rate), m_iBitRate);
    uShape.m_iFrameRate = m_iFrameRate;
    uShape.m_iSliceMode = iSliceMode;
    uShape.m_iSliceCount = std::max(uAVCodecContext->slices, 0);
    uShape.m_iIntraPeriod = static_cast<unsigned int>(uAVCodecContext->gop_size);
    // Zero is FFmpeg's request for an automatic thread count; here it becomes one thread.
    uShape.m_iThreads = uAVCodecContext->thread_count > 0 ? uAVCodecContext->thread_count : 1;
    SEncParamExt param;
    FillEncoderParams(m_oISVCEncoder.get(), uShape, param);
    return m_oISVCEncoder->InitializeExt(&param);
}

bool VideoContext::Init_ISVEncoder(AVCodecContext* uAVCodecContext) {
    static const char* FN = "VideoContext::Init_ISVEncoder";
    int ret = CreateEncoder(uAVCodecContext, SM_FIXEDSLCNUM_SLICE);
    if (ret != 0 && m_oISVCEncoder) {
        // With its rate control on, OpenH264 refuses a fixed slice count when the picture has
        // too few macroblock rows per slice group (wide, short pictures): such a picture is
        // coded as one slice instead of being refused.
        LOG_WRITE(FN, 2, "InitializeExt() return %d for %d x %d with a fixed slice count; trying one slice", ret,
                  m_iWidth, m_iHeight);
        // The second try starts with a new encoder object, since the first one was refused in the
        // middle of its set-up.
        DestroyEncoder();
        ret = CreateEncoder(uAVCodecContext, SM_SINGLE_SLICE);
    }
    if (!m_oISVCEncoder)
        return false;
    if (ret != 0) {
        LOG_WRITE(FN, 2, "InitializeExt() failed: return %d, the encoder refused %d x %d", ret, m_iWidth, m_iHeight);
        DestroyEncoder();
        return false;
    }

    if (uAVCodecContext->flags & AV_CODEC_FLAG_GLOBAL_HEADER) {
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof(info));
        // Asks for the SPS and PPS without encoding a picture. They arrive in the first layer with
        // their start codes, and the sum of the NAL lengths is the number of bytes to copy: 15 and
        // 8 would give 23.
        ret = m_oISVCEncoder->EncodeParameterSets(&info);
        int iSize = 0;
        if (ret == 0 && info.iLayerNum > 0)
            for (int i = 0; i < info.sLayerInfo[0].iNalCount; ++i)
                iSize += info.sLayerInfo[0].pNalLengthInByte[i];
        if (iSize <= 0) {
            LOG_WRITE(FN, 2, "EncodeParameterSets() return %d", ret);
            DestroyEncoder();
            return false;
        }
        // Pointer and size are reset together, so a failed allocation leaves no size without data.
        av_freep(&uAVCodecContext->extradata);
        uAVCodecContext->extradata_size = 0;
        // FFmpeg frees the extradata with the codec context, so it must come from FFmpeg's
        // allocator, with zeroed padding after the data.
        uAVCodecContext->extradata =
            static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(iSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!uAVCodecContext->extradata) {
            LOG_WRITE(FN, 2, "uAVCodecContext->extradata == NULL");
            DestroyEncoder();
            return false;
        }
        // A copy is needed because pBsBuf is the encoder's own memory, which later calls reuse.
        std::memcpy(uAVCodecContext->extradata, info.sLayerInfo[0].pBsBuf, static_cast<size_t>(iSize));
        uAVCodecContext->extradata_size = iSize;
    }
    return true;
}

bool VideoContext::ConvertPicture(const uint8_t* bgra) {
    if (!m_uEncoderFrame || !bgra)
        return false;
    // Either way pSource ends up with rows of m_iWidth * 4 bytes: the scaled copy has the output
    // size, and without scaling the source already has it.
    const uint8_t* pSource = bgra;
    if (!m_sScaledBuffer.empty()) {
        // libyuv has no bicubic filter; the box filter is its best for shrinking.
        if (libyuv::ARGBScale(bgra, m_iSourceWidth * 4, m_iSourceWidth, m_iSourceHeight, m_sScaledBuffer.data(),
                              m_iWidth * 4, m_iWidth, m_iHeight, libyuv::kFilterBox) != 0)
            return false;
        pSource = m_sScaledBuffer.data();
    }
    // Read row by row with the caller's own row length (width * 4): any width works.
    // ARGBToI420 is BT.601 with limited range, the colours of swscale's default matrix.
    AVFrame* f = m_uEncoderFrame.get();
    return libyuv::ARGBToI420(pSource, m_iWidth * 4, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                              f->data[2], f->linesize[2], m_iWidth, m_iHeight) == 0;
}

// Takes the source size given to Init, not the output size. A true result with a null *out means
// the encoder produced nothing for this picture.
bool VideoContext::Encode(int width, int height, const uint8_t* bgra, int64_t timestamp, bool keyFrame,
                          AVPacket** out) {
    static const char* FN = "VideoContext::Encode";
    *out = nullptr;
    if (!m_oISVCEncoder || !m_uEncoderFrame)
        return false;
    if (width != m_iSourceWidth || height != m_iSourceHeight || !bgra) {
        LOG_WRITE(FN, 2, "picture of %d x %d refused: the encoder was set up for %d x %d", width, height,
                  m_iSourceWidth, m_iSourceHeight);
        return false;
    }
    // If another reference to the frame's buffer exists, this makes a private copy, so the
    // conversion cannot change a picture that is still in use elsewhere.
    int ret = av_frame_make_writable(m_uEncoderFrame.get());
    if (ret < 0) {
        LOG_WRITE(FN, 2, "av_frame_make_writable() return %d", ret);
        return false;
    }
    if (!ConvertPicture(bgra)) {
        LOG_WRITE(FN, 2, "colour conversion of %d x %d failed", width, height);
        return false;
    }
    // Converts samples to the nearest frame number. At 25 pictures a second a frame lasts 1920
    // samples, so time stamp 3072 is 1.6 frames and becomes 2.
    const int64_t pts =
        av_rescale_q_rnd(timestamp, AVRational{1, SAMPLE_RATE}, AVRational{1, m_iFrameRate}, AV_ROUND_NEAR_INF);
    return EncodeFrame(pts, keyFrame, out);
}

bool VideoContext::EncodeFrame(int64_t pts, bool keyFrame, AVPacket** out) {
    static const char* FN = "VideoContext::Encode";
    m_uEncoderFrame->pts = pts;
    // Carries the key-frame request to ISVEncode, which reads it from the frame.
    m_uEncoderFrame->key_frame = keyFrame ? 1 : 0;

    // The smart pointer frees the packet on failure and when no data came out; only a filled
    // packet is passed on.
    AVPacketPtr pPacket(av_packet_alloc());
    if (!pPacket) {
        LOG_WRITE(FN, 2, "av_packet_alloc() return NULL");
        return false;
    }
    int iGotPacket = 0;
    if (!ISVEncode(m_uAVCodecContext.get(), pPacket.get(), m_uEncoderFrame.get(), &iGotPacket)) {
        LOG_WRITE(FN, 2, "ISVEncode() failed");
        return false;
    }
    if (iGotPacket)
        *out = pPacket.release();  // the caller's from here
    return true;
}

// Converts the rows from iFirstRow up to, not including, iEndRow. bgra points to the whole
// picture, but y, u and v point to the start of the band's own packed planes. It uses only its
// arguments, so bands can be converted independently of each other.
bool VideoContext::ConvertRows(const uint8_t* bgra, int width, int iFirstRow, int iEndRow, uint8_t* y, uint8_t* u,
                               uint8_t* v) {
    // The first row must be even because one chroma row covers two picture rows; an odd start
    // would pair the wrong ones.
    if (!bgra || !y || !u || !v || width <= 0 || (width & 1) || iFirstRow < 0 || (iFirstRow & 1) ||
        iEndRow < iFirstRow)
        return false;
    if (iEndRow == iFirstRow)
        return true;
    const int iChromaWidth = width / 2;
    // For width 1280 and rows 16 to 32, reading starts at byte 16 * 1280 * 4 = 81,920. The band
    // fills 20,480 bytes of y and 5,120 each of u and v.
    return libyuv::ARGBToI420(bgra + static_cast<size_t>(iFirstRow) * width * 4, width * 4, y, width, u, iChromaWidth,
                              v, iChromaWidth, width, iEndRow - iFirstRow) == 0;
}

// Copies a band in the layout ConvertRows produces into the encoder's frame.
bool VideoContext::SetPictureRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, int iFirstRow, int iEndRow) {
    static const char* FN = "VideoContext::SetPictureRows";
    // Bands are already in output size, so they are refused when Init set up scaling. An empty
    // band may come with null planes.
    if (!m_uEncoderFrame || !m_sScaledBuffer.empty() || iFirstRow < 0 || (iFirstRow & 1) || iEndRow < iFirstRow ||
        iEndRow > m_iHeight || ((iEndRow & 1) && iEndRow != m_iHeight) || (iEndRow > iFirstRow && (!y || !u || !v))) {
        LOG_WRITE(FN, 2, "rows %d to %d refused for %d x %d", iFirstRow, iEndRow, m_iWidth, m_iHeight);
        return false;
    }
    const int ret = av_frame_make_writable(m_uEncoderFrame.get());
    if (ret < 0) {
        LOG_WRITE(FN, 2, "av_frame_make_writable() return %d", ret);
        return false;
    }
    AVFrame* f = m_uEncoderFrame.get();
    const int iChromaWidth = m_iWidth / 2;
    // Packed rows go in one at a time because the frame's rows may be longer than the picture's.
    for (int r = iFirstRow; r < iEndRow; ++r)
        std::memcpy(f->data[0] + static_cast<size_t>(r) * f->linesize[0], y + static_cast<size_t>(r - iFirstRow) * m_iWidth,
                    static_cast<size_t>(m_iWidth));
    // Chroma rows are numbered at half the picture's: rows 16 to 32 fill chroma rows 8 to 16, and
    // iFrom counts from the band's start.
    for (int r = iFirstRow / 2; r < (iEndRow + 1) / 2; ++r) {
        const size_t iFrom = static_cast<size_t>(r - iFirstRow / 2) * iChromaWidth;
        std::memcpy(f->data[1] + static_cast<size_t>(r) * f->linesize[1], u + iFrom, static_cast<size_t>(iChromaWidth));
        std::memcpy(f->data[2] + static_cast<size_t>(r) * f->linesize[2], v + iFrom, static_cast<size_t>(iChromaWidth));
    }
    return true;
}

// Encodes whatever the frame holds: rows not set since the last picture keep their earlier
// content, so all must be set before the first one. The packet's time is 0, and the caller has to
// stamp it.
bool VideoContext::EncodePicture(bool keyFrame, AVPacket** out) {
    *out = nullptr;
    if (!m_oISVCEncoder || !m_uEncoderFrame)
        return false;
    return EncodeFrame(0, keyFrame, out);
}

bool VideoContext::ISVEncode(AVCodecContext* context, AVPacket* packet, AVFrame* frame, int* gotPacket) {
    static const char* FN = "VideoContext::ISVEncode";
    *gotPacket = 0;
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    for (int i = 0; i < 3; ++i) {
        picture.iStride[i] = frame->linesize[i];
        picture.pData[i] = frame->data[i];
    }
    picture.iPicWidth = context->width;
    picture.iPicHeight = context->height;
    picture.uiTimeStamp = 0;

    // Requests an IDR picture for this call; without it the encoder follows its intra period.
    if (frame->key_frame)
        m_oISVCEncoder->ForceIntraFrame(true);

    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    int ret = m_oISVCEncoder->EncodeFrame(&picture, &info);
    if (ret != 0) {
        LOG_WRITE(FN, 2, "m_oISVCEncoder->EncodeFrame() failed");
        return false;
    }
    // A skipped picture is a success without a packet, so gotPacket stays 0.
    if (info.eFrameType == videoFrameTypeSkip)
        return true;

    // The parameter sets that OpenH264 puts before an IDR picture are in the extradata
    // already: with a global header only the picture's own (VCL) layers go into the packet.
    const bool bGlobalHeader = (context->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0;
    // The first pass only adds up sizes, as the packet needs its full length before anything is
    // copied. The sum is 64 bits wide so that the limit test below sees the true total.
    int64_t iSize = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        if (bGlobalHeader && layer.uiLayerType != VIDEO_CODING_LAYER)
            continue;
        for (int n = 0; n < layer.iNalCount; ++n)
            iSize += layer.pNalLengthInByte[n];
    }
    if (iSize <= 0)
        return true;
    // The padding is subtracted from the limit because av_new_packet adds it to the size, and the
    // total must still fit an int.
    if (iSize > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(packet, static_cast<int>(iSize)) < 0) {
        LOG_WRITE(FN, 2, "av_new_packet() failed");
        return false;
    }
    uint8_t* pOut = packet->data;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        // Must skip exactly the layers skipped in the first pass; a different choice would write
        // past the packet or leave part of it unfilled.
        if (bGlobalHeader && layer.uiLayerType != VIDEO_CODING_LAYER)
            continue;
        int iLayerSize = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            iLayerSize += layer.pNalLengthInByte[n];
        // A layer's NAL units lie one after another in pBsBuf, so a single copy moves them all,
        // start codes included.
        std::memcpy(pOut, layer.pBsBuf, static_cast<size_t>(iLayerSize));
        pOut += iLayerSize;
    }
    // Both times are equal because pictures leave in the order they came in.
    packet->pts = frame->pts;
    packet->dts = frame->pts;
    // Only an IDR picture is marked: after it no picture refers to an earlier one, so decoding can
    // start there, which a plain intra picture does not promise.
    if (info.eFrameType == videoFrameTypeIDR)
        packet->flags |= AV_PKT_FLAG_KEY;
    *gotPacket = 1;
    return true;
}
