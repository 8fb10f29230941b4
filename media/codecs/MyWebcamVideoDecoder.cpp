#include "media/codecs/MyWebcamVideoDecoder.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <libyuv/planar_functions.h>
#include <vpx/vp8dx.h>

#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "support/MyLog.h"

MyWebcamVideoDecoder::MyWebcamVideoDecoder(int iUserId, MyVideoEngineCallback* oCallback, int iVideoCodec)
    : m_iVideoCodec(iVideoCodec == CODEC_VP8 ? CODEC_VP8 : CODEC_VP9), m_iUserId(iUserId), m_oCallback(oCallback)
{
    vpx_codec_dec_cfg_t uConfig {};
    // The size comes from the stream; only the thread count is set, as the engine gives the
    // number of processor cores to its decoders.
    unsigned int uCores = std::thread::hardware_concurrency();
    uConfig.threads = uCores > 0 ? (uCores > 8 ? 8 : uCores) : 1;
    VpxCodecPtr oDecoder = NewVpxCodec();
    if (!oDecoder) {
        LOG_WRITE("MyWebcamVideoDecoder::MyWebcamVideoDecoder", 2, "no memory for the decoder context");
        return;
    }
    const vpx_codec_err_t iReturn = vpx_codec_dec_init(
        oDecoder.get(), m_iVideoCodec == CODEC_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), &uConfig, 0);
    if (iReturn != VPX_CODEC_OK) {
        const int iErrorCode = errno;
        LOG_WRITE("MyWebcamVideoDecoder::MyWebcamVideoDecoder", 2,
                  "m_oVideoDecoder->InitDecode() failed, iReturn = %d, iErrorCode = %d, sError = %s",
                  static_cast<int>(iReturn), iErrorCode, std::strerror(iErrorCode));
        return;
    }
    m_oVideoDecoder = std::move(oDecoder);
}

MyWebcamVideoDecoder::~MyWebcamVideoDecoder() = default;

bool MyWebcamVideoDecoder::Decode(const uint8_t* sData, int iLength, bool bKeyFrame)
{
    int iReturn = 0;
    if (!m_oVideoDecoder) {
        iReturn = -1;
    } else if (sData == nullptr || iLength <= 0) {
        iReturn = -4;
    } else if (m_bKeyFrameRequired && !bKeyFrame) {
        // A delta without the key frame it refers to would decode against nothing.
        iReturn = -1;
    } else if (!CheckAnnouncedSize(sData, iLength)) {
        iReturn = -5;
    } else {
        m_bKeyFrameRequired = false;
        if (vpx_codec_decode(m_oVideoDecoder.get(), sData, static_cast<unsigned int>(iLength), nullptr, 0) != VPX_CODEC_OK) {
            iReturn = -1;
        } else {
            vpx_codec_iter_t pIterator = nullptr;
            while (const vpx_image_t* pImage = vpx_codec_get_frame(m_oVideoDecoder.get(), &pIterator)) {
                if (pImage->fmt != VPX_IMG_FMT_I420 || pImage->d_w == 0 || pImage->d_h == 0 ||
                    pImage->d_w > static_cast<unsigned>(MAX_FRAME_WIDTH) ||
                    pImage->d_h > static_cast<unsigned>(MAX_FRAME_HEIGHT)) {
                    iReturn = -1;
                    break;
                }
                auto oFrame = std::make_unique<I420VideoFrame>();
                oFrame->Allocate(static_cast<int>(pImage->d_w), static_cast<int>(pImage->d_h));
                libyuv::I420Copy(pImage->planes[VPX_PLANE_Y], pImage->stride[VPX_PLANE_Y],
                                 pImage->planes[VPX_PLANE_U], pImage->stride[VPX_PLANE_U],
                                 pImage->planes[VPX_PLANE_V], pImage->stride[VPX_PLANE_V],
                                 oFrame->DataY(), oFrame->StrideY(), oFrame->DataU(), oFrame->StrideU(),
                                 oFrame->DataV(), oFrame->StrideV(), oFrame->Width(), oFrame->Height());
                Decoded(oFrame.release());  // Decoded owns it from here
            }
        }
    }
    if (iReturn < 0) {
        const int iErrorCode = errno;
        LOG_WRITE("MyWebcamVideoDecoder::Decode", 2,
                  "m_oVideoDecoder->Decode() failed, iReturn = %d, iErrorCode = %d, sError = %s", iReturn,
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    return true;
}

bool MyWebcamVideoDecoder::CheckAnnouncedSize(const uint8_t* sData, int iLength) const
{
    // The size a key frame announces is read from its header before anything is decoded: a
    // picture beyond the largest accepted would be decoded whole only to be refused after.
    vpx_codec_stream_info_t uInfo {};
    uInfo.sz = sizeof(uInfo);
    if (vpx_codec_peek_stream_info(m_iVideoCodec == CODEC_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), sData,
                                   static_cast<unsigned int>(iLength), &uInfo) != VPX_CODEC_OK)
        return true;  // the decoder judges what the peek cannot read
    if (uInfo.w <= static_cast<unsigned>(MAX_FRAME_WIDTH) && uInfo.h <= static_cast<unsigned>(MAX_FRAME_HEIGHT))
        return true;
    LOG_WRITE("MyWebcamVideoDecoder::Decode", 2,
              "user %d: a frame announcing %u x %u, more than %d x %d, refused before decoding", m_iUserId, uInfo.w,
              uInfo.h, MAX_FRAME_WIDTH, MAX_FRAME_HEIGHT);
    return false;
}

int MyWebcamVideoDecoder::Decoded(I420VideoFrame* oFrame)
{
    if (m_bDrop || m_oCallback == nullptr) {
        delete oFrame;
        return 0;
    }
    RawVideoFrame uRawVideoFrame;
    uRawVideoFrame.m_hUserId = static_cast<uint16_t>(m_iUserId);
    const bool bSwap = oFrame->m_iRotation == 90 || oFrame->m_iRotation == 270;
    uRawVideoFrame.m_hWidth = static_cast<uint16_t>(bSwap ? oFrame->Height() : oFrame->Width());
    uRawVideoFrame.m_hHeight = static_cast<uint16_t>(bSwap ? oFrame->Width() : oFrame->Height());
    uRawVideoFrame.m_sImage = oFrame;
    if (!m_oCallback->DecodedImageCallback(&uRawVideoFrame))
        delete oFrame;
    return 0;
}
