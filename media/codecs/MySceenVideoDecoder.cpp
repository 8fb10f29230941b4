#include "media/codecs/MySceenVideoDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <thread>

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>

#include "media/codecs/MyScreenVideoCallback.h"
#include "support/MyLog.h"
#include "support/Utility.h"

MySceenVideoDecoder::MySceenVideoDecoder(MyScreenVideoCallback* oCallback) : m_oCallback(oCallback) {}

MySceenVideoDecoder::~MySceenVideoDecoder()
{
    ReleaseDecoder();
}

void MySceenVideoDecoder::ReleaseDecoder()
{
    m_oVideoDecoder.reset();
    m_oFrameBuffers.Clear();
}

bool MySceenVideoDecoder::InitDecode(int iWidth, int iHeight)
{
    vpx_codec_iface_t* pInterface = nullptr;
    switch (m_iVideoCodec) {
    case CODEC_VP8: pInterface = vpx_codec_vp8_dx(); break;
    case CODEC_VP9: pInterface = vpx_codec_vp9_dx(); break;
    case CODEC_H264:
        ReleaseDecoder();
        return false;
    default:
        LOG_WRITE("MySceenVideoDecoder::InitDecode", 2, "Invaldi m_iVideoCodec = %d", m_iVideoCodec);
        return false;
    }
    ReleaseDecoder();
    vpx_codec_dec_cfg_t oConfig {};
    oConfig.threads = DecoderThreads(iWidth, iHeight, std::thread::hardware_concurrency());
    oConfig.w = iWidth > 0 ? unsigned(iWidth) : 0;
    oConfig.h = iHeight > 0 ? unsigned(iHeight) : 0;
    VpxCodecPtr oDecoder = NewVpxCodec();
    if (!oDecoder) {
        LOG_WRITE("MySceenVideoDecoder::InitDecode", 2, "no memory for the decoder context");
        return false;
    }
    const vpx_codec_err_t eResult = vpx_codec_dec_init(oDecoder.get(), pInterface, &oConfig, 0);
    if (eResult != VPX_CODEC_OK) {
        const int iErrorCode = errno;
        LOG_WRITE("MySceenVideoDecoder::InitDecode", 2,
                  "m_oVideoDecoder->InitDecode() failed, iReturn = %d, iErrorCode = %d, sError = %s",
                  int(eResult), iErrorCode, Utility::GetErrorText(iErrorCode));
        return false;
    }
    m_oVideoDecoder = std::move(oDecoder);
    m_uThreads = oConfig.threads;
    m_oFrameSizes = std::make_unique<VpxFrameSizeReader>(
        m_iVideoCodec == CODEC_VP8 ? VpxFrameSizeReader::CODEC_VP8 : VpxFrameSizeReader::CODEC_VP9, MAX_FRAME_WIDTH,
        MAX_FRAME_HEIGHT, "MySceenVideoDecoder::Decode", "screen video");
    // A frame whose decode ends short of its bytes is damage libvpx shows no other way.
    if (m_iVideoCodec == CODEC_VP9)
        m_oFrameSizes->WatchReads(m_oVideoDecoder.get());
    m_bKeyFrameRequired = true;
    // Without row threading a tile column is parsed and reconstructed by one thread: a stream of
    // one column (as many encoders write at screen sizes) keeps the others idle but for the loop
    // filter. With it, the rows already parsed are reconstructed and filtered by the others. The
    // pictures are the same either way. Row threading pays for itself only while each thread has
    // rows enough: beyond that the threads wait on one another (see DecoderThreads).
    if (m_iVideoCodec == CODEC_VP9 && oConfig.threads > 1 &&
        vpx_codec_control(m_oVideoDecoder.get(), VP9D_SET_ROW_MT, 1) != VPX_CODEC_OK)
        LOG_WRITE("MySceenVideoDecoder::InitDecode", 1, "row threading refused: the picture is decoded by tiles");
    // VP9 may change the picture size in a delta frame, which the header peek cannot see:
    // its frame buffers come from here, where a size beyond the maxima is refused.
    if (m_iVideoCodec == CODEC_VP9)
        m_oFrameBuffers.InstallOn(m_oVideoDecoder.get());
    return true;
}

unsigned MySceenVideoDecoder::DecoderThreads(int iWidth, int iHeight, unsigned uCores)
{
    // A 1280 x 720 screen decodes fastest on two threads: with four, each frame took longer
    // (about 5 against 4 ms on an idle machine, 6.4 against 4.5 ms beside a conversion's
    // encoders) for a third more processor time, the threads waiting on one another's rows.
    // Larger pictures have rows enough for more, up to eight (WebRTC's VP9 decoder chooses by
    // area the same way). Before the first frame the size may be unknown: two then.
    constexpr int64_t REFERENCE_AREA = 1280 * 720;
    constexpr int64_t MAX_THREADS = 8;
    const int64_t iArea = iWidth > 0 && iHeight > 0 ? int64_t(iWidth) * iHeight : REFERENCE_AREA;
    const int64_t iThreads = std::clamp<int64_t>(2 * iArea / REFERENCE_AREA, 1, MAX_THREADS);
    return unsigned(std::min<int64_t>(iThreads, std::max(1u, uCores)));
}

// What the frame header says: 1 a key frame, 0 not a key frame, -1 data libvpx cannot even
// parse. The caller's key flag alone is not trusted: a delta frame marked as key would reach
// libvpx with no reference. (The size every frame states is m_oFrameSizes's to judge.)
int MySceenVideoDecoder::PeekKeyFrame(const uint8_t* sData, int iLength)
{
    vpx_codec_stream_info_t oInfo {};
    oInfo.sz = sizeof(oInfo);
    vpx_codec_iface_t* pInterface = m_iVideoCodec == CODEC_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    if (vpx_codec_peek_stream_info(pInterface, sData, unsigned(iLength), &oInfo) != VPX_CODEC_OK) return -1;
    return oInfo.is_kf ? 1 : 0;
}

int MySceenVideoDecoder::Decode(const uint8_t* sData, int iLength, bool bKeyFrame, bool bCompleteFrame)
{
    m_bDamagedInLastDecode = false;
    if (!m_oVideoDecoder || !m_oFrameSizes || !sData || iLength <= 0) return -1;
    const int iPeek = PeekKeyFrame(sData, iLength);
    if (iPeek < 0) {
        // libvpx cannot read its header: damaged, whatever the decoder waits for.
        m_bDamagedInLastDecode = true;
        LOG_WRITE("MySceenVideoDecoder::Decode", 2, "screen video: libvpx cannot read the header of a packet of %d bytes",
                  iLength);
        return -1;
    }
    // Always start with a complete key frame.
    if (m_bKeyFrameRequired && (!bKeyFrame || !bCompleteFrame || iPeek != 1)) return -1;
    // Every frame libvpx will decode of it, of whatever kind, states a picture within the maxima.
    if (!m_oFrameSizes->AdmitFrames(sData, size_t(iLength), m_uPacket)) return -1;
    m_bKeyFrameRequired = false;
    size_t iDecoded = 0;
    switch (m_oFrameSizes->DecodeFrames(m_oVideoDecoder.get(), sData, m_uPacket, m_fStopped, iDecoded)) {
    case VpxFrameSizeReader::Decoded::STOPPED:
        // Nothing after the frames decoded decodes against them, and the picture they made is
        // not handed out.
        m_bKeyFrameRequired = true;
        return 1;
    case VpxFrameSizeReader::Decoded::REFUSED:
        m_bDamagedInLastDecode = true;
        return -1;
    case VpxFrameSizeReader::Decoded::WHOLE:
        break;
    }
    m_bDamagedInLastDecode = m_oFrameSizes->EndedShortInLastDecode();
    vpx_codec_iter_t pIter = nullptr;
    const vpx_image_t* pImage = vpx_codec_get_frame(m_oVideoDecoder.get(), &pIter);
    if (!pImage) return 1;
    if (m_oFrameSizes->PictureCorrupt(m_oVideoDecoder.get()))
        m_bDamagedInLastDecode = true;
    // A picture the sink cannot be given (empty, too large, not 4:2:0) fails the frame, so
    // the users re-create the decoder as for any other damaged stream.
    return Decoded(pImage) < 0 ? -1 : 0;
}

void MySceenVideoDecoder::ToPixels(const MyScreenVideoCallback::Planes& u, uint8_t* sPixels)
{
    libyuv::I420ToARGB(u.pY, u.iStrideY, u.pU, u.iStrideU, u.pV, u.iStrideV, sPixels, u.iWidth * 4, u.iWidth,
                       u.iHeight);
}

int MySceenVideoDecoder::Decoded(const vpx_image_t* pImage)
{
    if (!pImage || pImage->d_w == 0 || pImage->d_h == 0) {
        const int iErrorCode = errno;
        LOG_WRITE("MySceenVideoDecoder::Decoded", 2, "decodedImage.IsZeroSize(), iErrorCode = %d, sError = %s",
                  iErrorCode, Utility::GetErrorText(iErrorCode));
        return -1;
    }
    // Only 4:2:0 pictures within the maxima are converted; anything else would be read with
    // the wrong plane sizes.
    if (pImage->fmt != VPX_IMG_FMT_I420 || pImage->d_w > unsigned(MAX_FRAME_WIDTH) ||
        pImage->d_h > unsigned(MAX_FRAME_HEIGHT)) {
        LOG_WRITE("MySceenVideoDecoder::Decoded", 2, "picture format %d of %u x %u refused", int(pImage->fmt),
                  pImage->d_w, pImage->d_h);
        return -1;
    }
    MyScreenVideoCallback::Planes uPlanes;
    uPlanes.pY = pImage->planes[VPX_PLANE_Y];
    uPlanes.pU = pImage->planes[VPX_PLANE_U];
    uPlanes.pV = pImage->planes[VPX_PLANE_V];
    uPlanes.iStrideY = pImage->stride[VPX_PLANE_Y];
    uPlanes.iStrideU = pImage->stride[VPX_PLANE_U];
    uPlanes.iStrideV = pImage->stride[VPX_PLANE_V];
    uPlanes.iWidth = int(pImage->d_w);
    uPlanes.iHeight = int(pImage->d_h);
    if (m_oCallback && m_oCallback->DecodedPlanesCallback(uPlanes)) return 0;
    const int iWidth = uPlanes.iWidth;
    const int iHeight = uPlanes.iHeight;
    const int iLength = iWidth * iHeight * 4;
    uint8_t* sBuffer =
        m_oCallback ? m_oCallback->NewImageBuffer(size_t(iLength)) : new (std::nothrow) uint8_t[size_t(iLength)];
    if (!sBuffer) {
        const int iErrorCode = errno;
        LOG_WRITE("MySceenVideoDecoder::Decoded", 2, "sBuffer is NULL, iLength = %d, iErrorCode = %d, sError = %s",
                  iLength, iErrorCode, Utility::GetErrorText(iErrorCode));
        return -1;
    }
    ToPixels(uPlanes, sBuffer);
    if (m_oCallback) m_oCallback->DecodedImageCallback(sBuffer, iWidth, iHeight);
    else delete[] sBuffer;
    return 0;
}
