/*
 * Turns camera pictures into VP8 or VP9 frames with libvpx, one call at a time under m_uLock.
 * Encode rotates the picture upright, has InitEncode build or rebuild the encoder when there is
 * none or the size changed, copies the planes into m_pImage, and passes the joined output to
 * Encoded, which calls the callback. InitEncode takes m_uLock itself, so Encode must let go of it
 * around that call and check m_bInitialized again afterwards. Key frame requests and rate changes
 * act on the running encoder.
 */
#include "media/codecs/MyWebcamVideoEncoder.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <vpx/vp8cx.h>

#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Translator.h"

namespace {

// The RTP clock of video.
constexpr int VIDEO_CLOCK_RATE = 90000;

// A camera picture larger than this is not a camera picture.
constexpr int MAX_CAMERA_SIDE = 4096;

int EncoderThreads(int iWidth, int iHeight, int iCores)
{
    // On 8 cores 1280 x 720 gets 4 threads; on 4 cores it fails this test, passes the next and
    // gets 2. A core count of 0, meaning unknown, ends at 1. InitEncode limits both sides to
    // MAX_CAMERA_SIDE first, so the product fits an int.
    if (iWidth * iHeight >= 1280 * 720 && iCores > 4)
        return 4;
    if (iWidth * iHeight >= 640 * 480 && iCores > 2)
        return 2;
    return 1;
}

// Faster settings for larger pictures keep a real-time camera within one core.
int CpuSpeed(int iWidth, int iHeight)
{
    return iWidth * iHeight <= 352 * 288 ? 5 : 7;
}

void WriteConfigure(const char* sOpenTag, const char* sCloseTag, const char* sValue)
{
    // Without a configuration object the write is skipped, and the encoder is set up without the
    // crash guard.
    if (g_oMyConfigure != nullptr)
        g_oMyConfigure->WriteConfigure(sOpenTag, sCloseTag, sValue);
}

} // namespace

// No libvpx object is made here: the first InitEncode, called directly or from Encode, does that.
MyWebcamVideoEncoder::MyWebcamVideoEncoder(bool bKeyFrame, int iUserId, MyVideoEngineCallback* oCallback,
                                           int iVideoCodec)
    : m_iVideoCodec(iVideoCodec == CODEC_VP8 ? CODEC_VP8 : CODEC_VP9), m_bKeyFrame(bKeyFrame), m_iUserId(iUserId),
      m_oCallback(oCallback)
{
}

MyWebcamVideoEncoder::~MyWebcamVideoEncoder()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    ReleaseEncoder();
}

// The caller must hold m_uLock; locking here would deadlock, since the mutex is not recursive.
// Settings, frame count and key frame flag survive, and a second call does no harm.
void MyWebcamVideoEncoder::ReleaseEncoder()
{
    m_oEncoder.reset();
    m_pImage.reset();
    m_bInitialized = false;
}

bool MyWebcamVideoEncoder::IsInitialized()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_bInitialized;
}

MyWebcamVideoEncoder::CodecSettings MyWebcamVideoEncoder::GetCodecSettings()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_uCodecSettings;
}

bool MyWebcamVideoEncoder::InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate, uint32_t uBitRate,
                                      size_t uMaxPayloadSize)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);

    CodecSettings uSettings;
    uSettings.m_iMaxFramerate = uMaxFramerate;
    uSettings.m_uStartBitrate = uBitRate;
    uSettings.m_uMaxBitrate = uBitRate;
    uSettings.m_iWidth = iWidth;
    uSettings.m_iHeight = iHeight;
    uSettings.m_bRealtimeVideo = true;
    // Stored before the arguments are checked, so after a failed setup GetCodecSettings still
    // reports the values last asked for.
    m_uCodecSettings = uSettings;

    ReleaseEncoder();
    m_uMaxPayloadSize = uMaxPayloadSize;

    // Crash guard: if the camera driver takes the process down inside the initialisation, the
    // next start finds "N" and keeps the camera off.
    WriteConfigure("<__ENABLE_CAMERA_DEVICE__>", "</__ENABLE_CAMERA_DEVICE__>", "N");
    // Failure codes, seen only in the log: -4 for arguments out of range, -1 when libvpx gives no
    // configuration or encoder, -3 when the input image can't be allocated.
    int iReturn = 0;
    const int iCores = static_cast<int>(std::thread::hardware_concurrency());
    const bool bVP8 = m_iVideoCodec == CODEC_VP8;
    vpx_codec_iface_t* pInterface = bVP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
    vpx_codec_enc_cfg_t uConfig {};
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_CAMERA_SIDE || iHeight > MAX_CAMERA_SIDE ||
        uMaxFramerate == 0 || uBitRate == 0) {
        iReturn = -4;
    } else if (vpx_codec_enc_config_default(pInterface, &uConfig, 0) != VPX_CODEC_OK) {
        iReturn = -1;
    } else {
        uConfig.g_w = static_cast<unsigned>(iWidth);
        uConfig.g_h = static_cast<unsigned>(iHeight);
        uConfig.rc_target_bitrate = uBitRate;
        uConfig.g_error_resilient = uSettings.m_iResilience ? VPX_ERROR_RESILIENT_DEFAULT : 0;
        // One tick is 1/90000 second, the unit in which Encode counts time stamps and durations.
        uConfig.g_timebase.num = 1;
        uConfig.g_timebase.den = VIDEO_CLOCK_RATE;
        // With no look-ahead, libvpx holds no pictures back, so a picture's output can be
        // collected right after its own vpx_codec_encode call.
        uConfig.g_lag_in_frames = 0;
        uConfig.rc_dropframe_thresh = uSettings.m_bFrameDroppingOn ? 30 : 0;
        uConfig.rc_end_usage = VPX_CBR;
        uConfig.g_pass = VPX_RC_ONE_PASS;
        uConfig.rc_min_quantizer = 2;
        // VP8's quantiser scale is coarser at the top: 56 there gives about VP9's 52.
        uConfig.rc_max_quantizer = bVP8 ? 56 : 52;
        uConfig.rc_undershoot_pct = 50;
        uConfig.rc_overshoot_pct = 50;
        // The three buffer sizes are in milliseconds of data at the target bit rate: at 1500
        // kbit/s, 1000 ms is 1500 kbit.
        uConfig.rc_buf_initial_sz = 500;
        uConfig.rc_buf_optimal_sz = 600;
        uConfig.rc_buf_sz = 1000;
        uConfig.rc_resize_allowed = uSettings.m_bAutomaticResizeOn ? 1 : 0;
        uConfig.kf_mode = VPX_KF_AUTO;
        uConfig.kf_max_dist = static_cast<unsigned>(uSettings.m_iKeyFrameInterval);
        uConfig.g_threads = static_cast<unsigned>(EncoderThreads(iWidth, iHeight, iCores));
        VpxCodecPtr oEncoder = NewVpxCodec();
        if (!oEncoder || vpx_codec_enc_init(oEncoder.get(), pInterface, &uConfig, 0) != VPX_CODEC_OK) {
            iReturn = -1;
        } else {
            // Handed over only after libvpx accepted the configuration; the controls below need an
            // initialised context.
            m_oEncoder = std::move(oEncoder);
            vpx_codec_control(m_oEncoder.get(), VP8E_SET_CPUUSED, CpuSpeed(iWidth, iHeight));
            if (bVP8) {
                // The VP9 controls below are refused by the VP8 encoder; these are its own.
                vpx_codec_control(m_oEncoder.get(), VP8E_SET_NOISE_SENSITIVITY, uSettings.m_bDenoisingOn ? 1 : 0);
            } else {
                vpx_codec_control(m_oEncoder.get(), VP9E_SET_AQ_MODE, uSettings.m_bAdaptiveQpMode ? 3 : 0);
                vpx_codec_control(m_oEncoder.get(), VP9E_SET_NOISE_SENSITIVITY, uSettings.m_bDenoisingOn ? 1 : 0);
                // This control takes the base-2 logarithm of the column count: 4 threads give 2,
                // so 4 columns; 2 give 1, so 2 columns; 1 gives 0, a single column.
                vpx_codec_control(m_oEncoder.get(), VP9E_SET_TILE_COLUMNS, static_cast<int>(uConfig.g_threads >> 1));
            }
            // Caps a key frame at 300 percent of the average frame: 1500 kbit/s at 25 frames a
            // second averages 60 kbit, so a key frame may take about 180.
            vpx_codec_control(m_oEncoder.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
            m_pImage.reset(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned>(iWidth),
                                         static_cast<unsigned>(iHeight), 16));
            if (m_pImage == nullptr)
                iReturn = -3;
        }
    }

    if (iReturn < 0) {
        const int iErrorCode = errno;
        LOG_WRITE("MyWebcamVideoEncoder::InitEncode", 2,
                  "can't initialize encoder, iReturn = %d, iErrorCode = %d, sError = %s", iReturn, iErrorCode,
                  std::strerror(iErrorCode));
        // Drops whatever was built, for instance an encoder whose image allocation failed, so that
        // no half-made state stays behind.
        ReleaseEncoder();
        const std::string sAlert = "<HEADER></HEADER><CONTENT>" +
                                   (g_oTranslator != nullptr ? g_oTranslator->Translate("MyVideoEngine::InitEncode.failed").m_sText
                                                             : std::string()) +
                                   "</CONTENT>";
        ClientBase::ExecuteGUI(GUICommand::SHOW_ALERT, reinterpret_cast<intptr_t>(sAlert.c_str()));
        ClientBase::PostToGUI(VideoClientController_WEBCAM_ENCODER_FAILED_PhysicalGUI, 0, nullptr);
        // Getting here means the process survived the setup, so the camera stays enabled for the
        // next start even though this attempt failed.
        WriteConfigure("<__ENABLE_CAMERA_DEVICE__>", "</__ENABLE_CAMERA_DEVICE__>", "Y");
        return false;
    }
    WriteConfigure("<__ENABLE_CAMERA_DEVICE__>", "</__ENABLE_CAMERA_DEVICE__>", "Y");
    // Overrides the constructor's bKeyFrame: a new encoder has no earlier picture to predict from,
    // so its first one is requested as a key frame.
    m_bKeyFrame = true;
    // Set last: true means that both m_oEncoder and m_pImage exist, and Encode uses them without
    // further null checks.
    m_bInitialized = true;
    return true;
}

bool MyWebcamVideoEncoder::SetRates(uint32_t uBitRate)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    if (!m_bInitialized || !m_oEncoder || uBitRate == 0 || m_oEncoder->config.enc == nullptr)
        return false;
    // Works on a copy of the running configuration, so size, quantiser range and buffers stay as
    // InitEncode set them.
    vpx_codec_enc_cfg_t uConfig = *m_oEncoder->config.enc;
    uConfig.rc_target_bitrate = uBitRate;
    const vpx_codec_err_t eResult = vpx_codec_enc_config_set(m_oEncoder.get(), &uConfig);
    if (eResult != VPX_CODEC_OK) {
        LOG_WRITE("MyWebcamVideoEncoder::SetRates", 2, "vpx_codec_enc_config_set return %d", int(eResult));
        return false;
    }
    // Kept so that a rebuild after a size change, which passes m_uMaxBitrate to InitEncode,
    // continues at this rate.
    m_uCodecSettings.m_uMaxBitrate = uBitRate;
    return true;
}

// Only sets a flag, which the next successful Encode uses up; several requests before that give
// one key frame.
bool MyWebcamVideoEncoder::RequestKeyFrame()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_bKeyFrame = true;
    return true;
}

bool MyWebcamVideoEncoder::Encode(const RawVideoFrame* uRawVideoFrame)
{
    if (uRawVideoFrame == nullptr || uRawVideoFrame->m_sImage == nullptr)
        return false;
    const I420VideoFrame* oSource = static_cast<const I420VideoFrame*>(uRawVideoFrame->m_sImage);
    if (oSource->IsEmpty())
        return false;

    // A unique_lock, because the lock has to be released and retaken around InitEncode below.
    std::unique_lock<std::mutex> uGuard(m_uLock);

    // The upright picture: a camera held sideways still sends a picture that stands.
    const int iRotation = oSource->m_iRotation;
    // A quarter turn exchanges the sides: 640 x 480 at 90 degrees becomes 480 x 640. Values other
    // than 90, 180 and 270 count as no rotation.
    const bool bSwap = iRotation == 90 || iRotation == 270;
    I420VideoFrame oUpright;
    oUpright.Allocate(bSwap ? oSource->Height() : oSource->Width(), bSwap ? oSource->Width() : oSource->Height());
    const libyuv::RotationMode eMode = iRotation == 90    ? libyuv::kRotate90
                                       : iRotation == 180 ? libyuv::kRotate180
                                       : iRotation == 270 ? libyuv::kRotate270
                                                          : libyuv::kRotate0;
    libyuv::I420Rotate(oSource->DataY(), oSource->StrideY(), oSource->DataU(), oSource->StrideU(), oSource->DataV(),
                       oSource->StrideV(), oUpright.DataY(), oUpright.StrideY(), oUpright.DataU(), oUpright.StrideU(),
                       oUpright.DataV(), oUpright.StrideV(), oSource->Width(), oSource->Height(), eMode);
    oUpright.m_lTimeStamp = oSource->m_lTimeStamp;

    if (!m_bInitialized) {
        LOG_WRITE("MyWebcamVideoEncoder::Encode", 2, "m_bInitialized is false");
        uGuard.unlock();
        if (!InitEncode(oUpright.Width(), oUpright.Height(), DEFAULT_FRAME_RATE, DEFAULT_BIT_RATE,
                        DEFAULT_MAX_PAYLOAD_SIZE)) {
            LOG_WRITE("MyWebcamVideoEncoder::Encode", 2, "InitEncode() failed.");
            return false;
        }
        // Another thread may have run InitEncode while the lock was free, and failed, hence the
        // second check.
        uGuard.lock();
        if (!m_bInitialized) {
            LOG_WRITE("MyWebcamVideoEncoder::Encode", 2, "m_bInitialized is false");
            return false;
        }
    }

    m_iUserId = uRawVideoFrame->m_hUserId;

    // Compares the upright size, so turning the camera by 90 degrees also rebuilds the encoder,
    // with the frame rate, bit rate and payload limit in use so far.
    if (oUpright.Width() != m_uCodecSettings.m_iWidth || oUpright.Height() != m_uCodecSettings.m_iHeight) {
        const CodecSettings uOld = m_uCodecSettings;
        const size_t uMaxPayload = m_uMaxPayloadSize;
        uGuard.unlock();
        if (!InitEncode(oUpright.Width(), oUpright.Height(), static_cast<uint8_t>(uOld.m_iMaxFramerate),
                        uOld.m_uMaxBitrate, uMaxPayload))
            return false;
        uGuard.lock();
        if (!m_bInitialized)
            return false;
    }

    libyuv::I420Copy(oUpright.DataY(), oUpright.StrideY(), oUpright.DataU(), oUpright.StrideU(), oUpright.DataV(),
                     oUpright.StrideV(), m_pImage->planes[VPX_PLANE_Y], m_pImage->stride[VPX_PLANE_Y],
                     m_pImage->planes[VPX_PLANE_U], m_pImage->stride[VPX_PLANE_U], m_pImage->planes[VPX_PLANE_V],
                     m_pImage->stride[VPX_PLANE_V], oUpright.Width(), oUpright.Height());

    const int iFrameRate = m_uCodecSettings.m_iMaxFramerate > 0 ? m_uCodecSettings.m_iMaxFramerate : DEFAULT_FRAME_RATE;
    // At 25 frames a second a picture lasts 90000 / 25 = 3600 ticks, so picture 10 is stamped
    // 36000. Stamps follow the count of accepted pictures, not the capture time.
    const unsigned long uDuration = static_cast<unsigned long>(VIDEO_CLOCK_RATE / iFrameRate);
    const vpx_codec_pts_t lPts = static_cast<vpx_codec_pts_t>(m_lFrameCount) * static_cast<vpx_codec_pts_t>(uDuration);
    const bool bWantKey = m_bKeyFrame;
    const vpx_codec_err_t iResult =
        vpx_codec_encode(m_oEncoder.get(), m_pImage.get(), lPts, uDuration, bWantKey ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
    // On failure neither the count nor m_bKeyFrame changes, so a wanted key frame is tried again
    // with the next picture.
    if (iResult != VPX_CODEC_OK)
        return false;
    ++m_lFrameCount;
    if (bWantKey)
        m_bKeyFrame = false;

    // One camera picture is one encoded frame, whatever number of pieces libvpx hands out.
    m_vEncoded.clear();
    bool bKeyFrame = false;
    vpx_codec_iter_t pIterator = nullptr;
    while (const vpx_codec_cx_pkt_t* pPacket = vpx_codec_get_cx_data(m_oEncoder.get(), &pIterator)) {
        if (pPacket->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const uint8_t* pBytes = static_cast<const uint8_t*>(pPacket->data.frame.buf);
        // Copied because libvpx owns the packet's memory and may reuse it at the next call on the
        // encoder.
        m_vEncoded.insert(m_vEncoded.end(), pBytes, pBytes + pPacket->data.frame.sz);
        if (pPacket->data.frame.flags & VPX_FRAME_IS_KEY)
            bKeyFrame = true;
    }
    // Empty when rate control dropped the picture. That case and a frame above the payload limit
    // skip the callback, yet Encode returns true.
    if (!m_vEncoded.empty() && m_vEncoded.size() <= m_uMaxPayloadSize)
        Encoded(m_vEncoded.data(), static_cast<int>(m_vEncoded.size()), bKeyFrame);
    return true;
}

// sData points into m_vEncoded, which the next Encode overwrites, so a receiver that needs the
// bytes later must copy them. Encode ignores the return value.
int MyWebcamVideoEncoder::Encoded(const uint8_t* sData, int iLength, bool bKeyFrame)
{
    if (m_oCallback != nullptr)
        m_oCallback->EncodedFrame(m_iUserId, sData, iLength, bKeyFrame, false, -1);
    return 0;
}
