/*
 * Turns 32-bit screen pictures into VP8 or VP9 frames with libvpx and passes each one to a
 * callback. InitEncode checks the size, gathers the settings, builds a libvpx context and stores
 * everything in the object only once that context is up. Encode calls InitEncode itself when there
 * is no encoder or the picture size has changed, then converts to I420, encodes, and joins the
 * packets for Encoded. It runs on the caller's thread and takes no locks, while the quantizer
 * limits and the streaming flag are shared by the whole process.
 */
#include "media/codecs/MySceenVideoEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cerrno>
#include <cstring>
#include <thread>

#include <libyuv/convert.h>
#include <vpx/vp8cx.h>

#include "media/codecs/MyScreenVideoCallback.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

// These starting values hold until an InitEncode reads the configuration, which overwrites them
// for all encoders in the process.
int g_iQualityMin = 30;
int g_iQualityMax = 45;

namespace {

// Ticks per second of the encoder's time base. InitEncode puts it in g_timebase and Encode derives
// each picture's duration from it, so both must use the same value.
constexpr int VIDEO_CLOCK_RATE = 90000;

int NumberOfCores()
{
    // The standard library may return 0 when the count is unknown, so that counts as one core.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

// As WebRTC: as many threads as VP9 can use tile columns at this size.
unsigned NumberOfThreads(int iWidth, int iHeight, int iCores)
{
    // The core count must exceed the limit, not just reach it: 1280 x 720 on 4 cores fails this
    // test and gets 2 threads from the next one.
    if (iWidth * iHeight >= 1280 * 720 && iCores > 4) return 4;
    if (iWidth * iHeight >= 640 * 480 && iCores > 2) return 2;
    return 1;
}

// WebRTC's choice: a little more effort for small pictures.
int CpuSpeed(int iWidth, int iHeight)
{
    return iWidth * iHeight <= 352 * 288 ? 5 : 7;
}

// The largest key frame relative to the per-frame bandwidth, in percent (WebRTC's rule).
unsigned MaxIntraTarget(unsigned uOptimalBufferSize, unsigned uMaxFramerate)
{
    // With the 600 ms buffer set in InitEncode, 25 frames per second give 600 * 0.5 * 25 / 10 =
    // 750 percent. At 10 frames per second or fewer the floor of 300 applies.
    const unsigned uTarget = unsigned(uOptimalBufferSize * 0.5f * uMaxFramerate / 10);
    return std::max(uTarget, 300u);
}

// An integer setting; iDefault when there is no configuration or the key is missing or empty.
int ReadIntegerKey(const char* sOpenTag, const char* sCloseTag, int iDefault)
{
    std::string sValue;
    if (!g_oMyConfigure || !g_oMyConfigure->ReadConfigure(sOpenTag, sCloseTag, sValue) || sValue.empty())
        return iDefault;
    // atoi yields 0 for text that is not a number, so such a setting becomes 0 and not iDefault.
    return std::atoi(sValue.c_str());
}

void WriteStreamingGuard(const char* sValue)
{
    if (g_oMyConfigure)
        g_oMyConfigure->WriteConfigure("<__ENABLE_DESKTOP_STREAMING__>", "</__ENABLE_DESKTOP_STREAMING__>", sValue);
}

} // namespace

// No libvpx context is made here. The frame rate and bit rate come only from InitEncode, so call
// it before the first Encode; the calls Encode makes itself reuse those stored values.
MySceenVideoEncoder::MySceenVideoEncoder(MyScreenVideoCallback* oCallback, int iKeyFrameInterval)
    : m_oCallback(oCallback), m_iKeyFrameInterval(iKeyFrameInterval)
{
}

MySceenVideoEncoder::~MySceenVideoEncoder()
{
    ReleaseEncoder();
}

void MySceenVideoEncoder::ReleaseEncoder()
{
    m_oVideoEncoder.reset();
}

bool MySceenVideoEncoder::InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate,
                                     uint32_t uBitRate, uint32_t uMaxPayloadSize)
{
    // Returns up to the codec switch leave the running encoder and its settings untouched, so
    // pictures of the old size can still be encoded.
    if (iWidth > MAX_SCREEN_VIDEO_ENCODE_WIDTH) {
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2, "iWidth = %d > MAX_SCREEN_VIDEO_ENCODE_WIDTH %d",
                  iWidth, MAX_SCREEN_VIDEO_ENCODE_WIDTH);
        return false;
    }
    // libvpx refuses these itself; saying so here keeps the log clear.
    if (iWidth <= 0 || iHeight <= 0 || iHeight > 65535) {
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2, "invalid frame size %d x %d", iWidth, iHeight);
        return false;
    }

    // Filled locally and copied to m_oCodecSettings only on success, because Encode compares
    // picture sizes against the member to decide whether the encoder fits.
    CodecSettings oSettings;
    oSettings.m_uMaxFramerate = uMaxFramerate;
    oSettings.m_uStartBitrate = uBitRate;
    oSettings.m_uMaxBitrate = uBitRate;
    oSettings.m_iWidth = iWidth;
    oSettings.m_iHeight = iHeight;
    oSettings.m_iMode = MODE_SCREEN_SHARING;

    vpx_codec_iface_t* pInterface = nullptr;
    // m_iVideoCodec is public and read here, so a change to it takes effect at the next
    // initialisation, not on the running encoder.
    switch (m_iVideoCodec) {
    case CODEC_VP8:
        oSettings.m_iCodecType = CODEC_VP8;
        oSettings.m_bFeedbackMode = false;
        oSettings.m_bDenoisingOn = false;
        oSettings.m_bAutomaticResizeOn = false;
        oSettings.m_bFrameDroppingOn = false;
        oSettings.m_iKeyFrameInterval = m_iKeyFrameInterval;
        pInterface = vpx_codec_vp8_cx();
        break;
    case CODEC_VP9:
        oSettings.m_iCodecType = CODEC_VP9;
        oSettings.m_iNumberOfTemporalLayers = 1;
        oSettings.m_iNumberOfSpatialLayers = 1;
        oSettings.m_bAutomaticResizeOn = false;
        oSettings.m_bFlexibleMode = false;
        oSettings.m_bFrameDroppingOn = false;
        oSettings.m_bAdaptiveQpMode = true;
        oSettings.m_iKeyFrameInterval = m_iKeyFrameInterval;
        pInterface = vpx_codec_vp9_cx();
        break;
    case CODEC_H264:
        // No H.264 screen encoder exists in this system.
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2, "no H.264 screen-video encoder, m_iVideoCodec = %d",
                  m_iVideoCodec);
        return false;
    default:
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2, "invalid m_iVideoCodec = %d", m_iVideoCodec);
        return false;
    }

    g_iQualityMin = ReadIntegerKey("<__DESKTOP_QUALITY_MIN1__>", "</__DESKTOP_QUALITY_MIN1__>", 30);
    g_iQualityMax = ReadIntegerKey("<__DESKTOP_QUALITY_MAX1__>", "</__DESKTOP_QUALITY_MAX1__>", 45);
    LOG_WRITE("MySceenVideoEncoder::InitEncode", 0, "m_iVideoCodec = %d, g_iQualityMin = %d, g_iQualityMax = %d",
              m_iVideoCodec, g_iQualityMin, g_iQualityMax);
    // Crash guard: "N" until the encoder is up, so a process that dies inside libvpx starts
    // the next time with screen video off.
    WriteStreamingGuard("N");
    // The stored mark and this flag go off together and come back only at the end of the method,
    // so every failed return below leaves both off.
    ClientBase::m_bEnableDesktopStreaming = false;

    const int iCores = NumberOfCores();
    vpx_codec_enc_cfg_t oConfig;
    if (vpx_codec_enc_config_default(pInterface, &oConfig, 0) != VPX_CODEC_OK) {
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2, "vpx_codec_enc_config_default return error");
        return false;
    }
    oConfig.g_w = unsigned(iWidth);
    oConfig.g_h = unsigned(iHeight);
    oConfig.rc_target_bitrate = oSettings.m_uStartBitrate;
    // m_iResilience keeps its default of 1, so error resilience is on for both codecs.
    oConfig.g_error_resilient = oSettings.m_iResilience ? 1 : 0;
    oConfig.g_timebase.num = 1;
    oConfig.g_timebase.den = VIDEO_CLOCK_RATE;
    // With no look-ahead, libvpx holds no pictures back, and Encode can collect a picture's
    // packets right after submitting it.
    oConfig.g_lag_in_frames = 0;
    oConfig.rc_dropframe_thresh = oSettings.m_bFrameDroppingOn ? 30 : 0;
    oConfig.g_pass = VPX_RC_ONE_PASS;
    oConfig.rc_undershoot_pct = 50;
    oConfig.rc_overshoot_pct = 50;
    oConfig.rc_buf_initial_sz = 500;
    oConfig.rc_buf_optimal_sz = 600;
    oConfig.rc_buf_sz = 1000;
    oConfig.rc_resize_allowed = oSettings.m_bAutomaticResizeOn ? 1 : 0;
    // An interval of 0 turns automatic key frames off: key frames come only on request.
    if (oSettings.m_iKeyFrameInterval > 0) {
        oConfig.kf_mode = VPX_KF_AUTO;
        oConfig.kf_max_dist = unsigned(oSettings.m_iKeyFrameInterval);
    } else {
        oConfig.kf_mode = VPX_KF_DISABLED;
    }
    oConfig.g_threads = NumberOfThreads(iWidth, iHeight, iCores);
    if (m_iVideoCodec == CODEC_VP9 && oSettings.m_iMode == MODE_SCREEN_SHARING) {
        // Screen content: variable bit rate inside the configured quantizer range, so a still
        // screen sharpens instead of holding a constant rate.
        oConfig.rc_end_usage = VPX_VBR;
        // libvpx takes 0..63 with min <= max; a setting outside is pulled into that range.
        const int iMin = std::clamp(g_iQualityMin, 0, 63);
        oConfig.rc_min_quantizer = unsigned(iMin);
        oConfig.rc_max_quantizer = unsigned(std::clamp(g_iQualityMax, iMin, 63));
    } else {
        oConfig.rc_end_usage = VPX_CBR;
        oConfig.rc_min_quantizer = 2;
        oConfig.rc_max_quantizer = m_iVideoCodec == CODEC_VP8 ? 56 : 52;
    }

    // From here the old encoder is gone. If a step below fails, m_oVideoEncoder stays null and the
    // next Encode tries to initialise again.
    ReleaseEncoder();
    VpxCodecPtr oEncoder = NewVpxCodec();
    if (!oEncoder) {
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2, "no memory for the encoder context");
        return false;
    }
    const vpx_codec_err_t eResult = vpx_codec_enc_init(oEncoder.get(), pInterface, &oConfig, 0);
    if (eResult != VPX_CODEC_OK) {
        const int iErrorCode = errno;
        LOG_WRITE("MySceenVideoEncoder::InitEncode", 2,
                  "m_oVideoEncoder->InitEncode() failed, iReturn = %d, iErrorCode = %d, sError = %s",
                  int(eResult), iErrorCode, Utility::GetErrorText(iErrorCode));
        return false;
    }
    m_oVideoEncoder = std::move(oEncoder);
    // The controls below need an initialised context, so they come after vpx_codec_enc_init and
    // before the first picture.
    const unsigned uMaxIntra = MaxIntraTarget(oConfig.rc_buf_optimal_sz, uMaxFramerate);
    if (m_iVideoCodec == CODEC_VP9) {
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_CPUUSED, CpuSpeed(iWidth, iHeight));
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, uMaxIntra);
        vpx_codec_control(m_oVideoEncoder.get(), VP9E_SET_AQ_MODE, oSettings.m_bAdaptiveQpMode ? 3 : 0);
        vpx_codec_control(m_oVideoEncoder.get(), VP9E_SET_NOISE_SENSITIVITY, oSettings.m_bDenoisingOn ? 1 : 0);
        // libvpx takes the base-2 logarithm of the column count: 4 threads give 2 (four columns),
        // 2 give 1 (two columns) and 1 gives 0 (one column).
        vpx_codec_control(m_oVideoEncoder.get(), VP9E_SET_TILE_COLUMNS, int(oConfig.g_threads >> 1));
    } else {
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_CPUUSED, -6);
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_NOISE_SENSITIVITY, 0);
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_STATIC_THRESHOLD, 1);
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, uMaxIntra);
        vpx_codec_control(m_oVideoEncoder.get(), VP8E_SET_SCREEN_CONTENT_MODE, 1);
    }
    m_oConfig = oConfig;
    m_oCodecSettings = oSettings;
    // Kept only so that Encode can pass it back when it re-initialises.
    m_uMaxPayloadSize = uMaxPayloadSize;
    ++m_iInitCount;
    WriteStreamingGuard("Y");
    ClientBase::m_bEnableDesktopStreaming = true;
    return true;
}

bool MySceenVideoEncoder::Encode(const uint8_t* sFrame, int iWidth, int iHeight, bool bKeyFrame)
{
    if (!sFrame) return false;
    // A new size means a whole new encoder with the stored rates. InitEncode set start and maximum
    // bit rate to the same value, so passing the maximum loses nothing.
    if (!m_oVideoEncoder || iWidth != m_oCodecSettings.m_iWidth || iHeight != m_oCodecSettings.m_iHeight) {
        if (!InitEncode(iWidth, iHeight, m_oCodecSettings.m_uMaxFramerate, m_oCodecSettings.m_uMaxBitrate,
                        m_uMaxPayloadSize)) {
            const int iErrorCode = errno;
            LOG_WRITE("MySceenVideoEncoder::Encode", 2,
                      "InitEncode() failed, iWidth = %d, iHeight = %d, iErrorCode = %d, sError = %s",
                      iWidth, iHeight, iErrorCode, Utility::GetErrorText(iErrorCode));
            return false;
        }
    }

    // The I420 picture: luma stride = width, chroma strides (width + 1) / 2.
    const int iStrideUV = (iWidth + 1) / 2;
    // The cast makes the product size_t. Halves round up so odd sizes keep their last column and
    // row: 5 x 3 needs 15 luma bytes and 3 * 2 = 6 per chroma plane, 27 in all.
    const size_t uLuma = size_t(iWidth) * iHeight;
    const size_t uChroma = size_t(iStrideUV) * ((iHeight + 1) / 2);
    m_oI420.resize(uLuma + 2 * uChroma);
    // Take the plane pointers only after the resize, which may move the storage.
    uint8_t* pY = m_oI420.data();
    uint8_t* pU = pY + uLuma;
    uint8_t* pV = pU + uChroma;
    // libyuv's ARGB means the bytes B, G, R, A in memory order.
    if (libyuv::ARGBToI420(sFrame, iWidth * 4, pY, iWidth, pU, iStrideUV, pV, iStrideUV, iWidth, iHeight) != 0)
        return false;

    vpx_image_t oImage;
    // This wraps m_oI420 without copying it. Planes and strides are then set explicitly to the
    // packed layout above, which must also hold for odd widths.
    if (!vpx_img_wrap(&oImage, VPX_IMG_FMT_I420, unsigned(iWidth), unsigned(iHeight), 1, pY)) return false;
    oImage.planes[VPX_PLANE_Y] = pY;
    oImage.planes[VPX_PLANE_U] = pU;
    oImage.planes[VPX_PLANE_V] = pV;
    oImage.stride[VPX_PLANE_Y] = iWidth;
    oImage.stride[VPX_PLANE_U] = iStrideUV;
    oImage.stride[VPX_PLANE_V] = iStrideUV;

    // A rate of 0 counts as 25, which also avoids dividing by zero: 90000 / 25 = 3600 ticks per
    // picture.
    const unsigned uFramerate = m_oCodecSettings.m_uMaxFramerate ? m_oCodecSettings.m_uMaxFramerate : 25;
    const unsigned long uDuration = VIDEO_CLOCK_RATE / uFramerate;
    if (vpx_codec_encode(m_oVideoEncoder.get(), &oImage, m_lPts, uDuration, bKeyFrame ? VPX_EFLAG_FORCE_KF : 0,
                         VPX_DL_REALTIME) != VPX_CODEC_OK)
        return false;
    // Time advances by the nominal duration, not by a clock, and only after a successful encode.
    // It isn't reset for a new encoder, so timestamps keep rising across size changes.
    m_lPts += int64_t(uDuration);

    // One picture may come out as several packets (a VP9 super frame): the sink gets them
    // as one frame.
    m_oEncodedFrame.clear();
    bool bKey = false;
    vpx_codec_iter_t pIter = nullptr;
    while (const vpx_codec_cx_pkt_t* pPacket = vpx_codec_get_cx_data(m_oVideoEncoder.get(), &pIter)) {
        if (pPacket->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const auto* p = static_cast<const uint8_t*>(pPacket->data.frame.buf);
        // Copied because libvpx's packet memory is only valid until the next call on the context.
        m_oEncodedFrame.insert(m_oEncodedFrame.end(), p, p + pPacket->data.frame.sz);
        bKey = bKey || (pPacket->data.frame.flags & VPX_FRAME_IS_KEY);
    }
    // When libvpx gives no frame data the callback isn't called, yet Encode still returns true.
    if (!m_oEncodedFrame.empty()) Encoded(m_oEncodedFrame.data(), m_oEncodedFrame.size(), bKey);
    return true;
}

int MySceenVideoEncoder::Encoded(const uint8_t* sData, size_t uLength, bool bKeyFrame)
{
    // Without a callback the frame is dropped. The bytes lie in m_oEncodedFrame, which the next
    // Encode overwrites.
    if (m_oCallback) m_oCallback->EncodedImageCallback(sData, int(uLength), bKeyFrame);
    return 0;
}
