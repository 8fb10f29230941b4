/*
 * Turns the VP8 or VP9 packets of a shared screen into 32-bit pictures and hands them to a
 * callback. InitDecode must succeed first; it picks the libvpx decoder for m_iVideoCodec and makes
 * Decode wait for a complete key frame. Decode checks the packet, feeds libvpx and passes the
 * resulting picture to Decoded, which converts it into a new buffer. Two flags steer this:
 * m_bDecoderReady says that the libvpx context is live, and m_bKeyFrameRequired that no key frame
 * has been accepted since the last initialisation.
 */
#include "media/MySceenVideoDecoder.h"

#include <cerrno>
#include <new>
#include <thread>

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>

#include "media/MyScreenVideoCallback.h"
#include "support/MyLog.h"
#include "support/Utility.h"

MySceenVideoDecoder::MySceenVideoDecoder(MyScreenVideoCallback* oCallback) : m_oCallback(oCallback) {}

MySceenVideoDecoder::~MySceenVideoDecoder()
{
    ReleaseDecoder();
}

void MySceenVideoDecoder::ReleaseDecoder()
{
    // The context is a member that libvpx fills in, so it is destroyed only after a successful
    // initialisation. Clearing the flag makes a second release, such as the destructor's, do
    // nothing.
    if (m_bDecoderReady) vpx_codec_destroy(&m_oVideoDecoder);
    m_bDecoderReady = false;
}

bool MySceenVideoDecoder::InitDecode(int iWidth, int iHeight)
{
    vpx_codec_iface_t* pInterface = nullptr;
    switch (m_iVideoCodec) {
    case CODEC_VP8: pInterface = vpx_codec_vp8_dx(); break;
    case CODEC_VP9: pInterface = vpx_codec_vp9_dx(); break;
    case CODEC_H264:
        // H.264 is not decoded here: the old decoder is dropped, and Decode then refuses packets
        // because m_bDecoderReady is false.
        ReleaseDecoder();
        return false;
    default:
        LOG_WRITE("MySceenVideoDecoder::InitDecode", 2, "Invaldi m_iVideoCodec = %d", m_iVideoCodec);
        return false;
    }
    ReleaseDecoder();
    vpx_codec_dec_cfg_t oConfig {};
    const unsigned uCores = std::thread::hardware_concurrency();
    // Between one and four threads: an unknown core count (0) gives 1, two cores give 2, sixteen
    // give 4.
    oConfig.threads = uCores == 0 ? 1 : (uCores > 4 ? 4 : uCores);
    oConfig.w = iWidth > 0 ? unsigned(iWidth) : 0;
    oConfig.h = iHeight > 0 ? unsigned(iHeight) : 0;
    const vpx_codec_err_t eResult = vpx_codec_dec_init(&m_oVideoDecoder, pInterface, &oConfig, 0);
    if (eResult != VPX_CODEC_OK) {
        const int iErrorCode = errno;
        LOG_WRITE("MySceenVideoDecoder::InitDecode", 2,
                  "m_oVideoDecoder->InitDecode() failed, iReturn = %d, iErrorCode = %d, sError = %s",
                  int(eResult), iErrorCode, Utility::GetErrorText(iErrorCode));
        return false;
    }
    m_bDecoderReady = true;
    // A new decoder has no reference picture, so delta frames are refused until a key frame
    // arrives.
    m_bKeyFrameRequired = true;
    return true;
}

// What the frame header says: 1 a key frame of an acceptable size, 0 not a key frame, -1 a
// key frame beyond the maxima or data libvpx cannot even parse. The caller's key flag alone
// is not trusted: a delta frame marked as key would reach libvpx with no reference.
int MySceenVideoDecoder::PeekKeyFrame(const uint8_t* sData, int iLength)
{
    vpx_codec_stream_info_t oInfo {};
    // libvpx expects the caller to fill in the structure's size before the call.
    oInfo.sz = sizeof(oInfo);
    vpx_codec_iface_t* pInterface = m_iVideoCodec == CODEC_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    if (vpx_codec_peek_stream_info(pInterface, sData, unsigned(iLength), &oInfo) != VPX_CODEC_OK) return -1;
    if (!oInfo.is_kf) return 0;
    if (oInfo.w == 0 || oInfo.h == 0 || oInfo.w > unsigned(MAX_FRAME_WIDTH) || oInfo.h > unsigned(MAX_FRAME_HEIGHT)) {
        LOG_WRITE("MySceenVideoDecoder::Decode", 2, "key frame of %u x %u refused", oInfo.w, oInfo.h);
        return -1;
    }
    return 1;
}

// Returns 0 when libvpx gave a picture, 1 when it took the packet but has no picture to show, and
// -1 when the packet was refused or failed to decode.
int MySceenVideoDecoder::Decode(const uint8_t* sData, int iLength, bool bKeyFrame, bool bCompleteFrame)
{
    if (!m_bDecoderReady || !sData || iLength <= 0) return -1;
    if (m_bKeyFrameRequired) {
        // Always start with a complete key frame.
        if (!bKeyFrame || !bCompleteFrame || PeekKeyFrame(sData, iLength) != 1) return -1;
        // From here on delta frames pass without a header check; packets flagged as key are still
        // peeked at, so that an oversized one is stopped before libvpx allocates for it.
        m_bKeyFrameRequired = false;
    } else if (bKeyFrame && PeekKeyFrame(sData, iLength) < 0) {
        return -1;
    }
    if (vpx_codec_decode(&m_oVideoDecoder, sData, unsigned(iLength), nullptr, 0) != VPX_CODEC_OK) return -1;
    vpx_codec_iter_t pIter = nullptr;
    const vpx_image_t* pImage = vpx_codec_get_frame(&m_oVideoDecoder, &pIter);
    if (!pImage) return 1;
    // The picture belongs to the decoder and lasts only until the next decode call, so it is
    // converted at once.
    Decoded(pImage);
    return 0;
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
    const int iWidth = int(pImage->d_w);
    const int iHeight = int(pImage->d_h);
    // Four bytes per pixel without row padding: 640 x 480 gives 1228800 bytes and a row stride of
    // 2560.
    const int iLength = iWidth * iHeight * 4;
    uint8_t* sBuffer = new (std::nothrow) uint8_t[size_t(iLength)];
    if (!sBuffer) {
        const int iErrorCode = errno;
        LOG_WRITE("MySceenVideoDecoder::Decoded", 2, "sBuffer is NULL, iLength = %d, iErrorCode = %d, sError = %s",
                  iLength, iErrorCode, Utility::GetErrorText(iErrorCode));
        return -1;
    }
    libyuv::I420ToARGB(pImage->planes[VPX_PLANE_Y], pImage->stride[VPX_PLANE_Y], pImage->planes[VPX_PLANE_U],
                       pImage->stride[VPX_PLANE_U], pImage->planes[VPX_PLANE_V], pImage->stride[VPX_PLANE_V],
                       sBuffer, iWidth * 4, iWidth, iHeight);
    // With a callback set, nothing here frees the buffer: the callback takes it over and must
    // release it with delete[].
    if (m_oCallback) m_oCallback->DecodedImageCallback(sBuffer, iWidth, iHeight);
    else delete[] sBuffer;
    return 0;
}
