#include "media/codecs/MyWebcamVideoDecoder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include <libyuv/planar_functions.h>
#include <vpx/vp8dx.h>

#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "support/MyLog.h"

MyWebcamVideoDecoder::MyWebcamVideoDecoder(int iUserId, MyVideoEngineCallback* oCallback, int iVideoCodec,
                                           int iThreads)
    : m_iVideoCodec(iVideoCodec == CODEC_VP8 ? CODEC_VP8 : CODEC_VP9),
      m_iUserId(iUserId),
      m_oCallback(oCallback),
      m_oFrameSizes(m_iVideoCodec == CODEC_VP8 ? VpxFrameSizeReader::CODEC_VP8 : VpxFrameSizeReader::CODEC_VP9,
                    MAX_FRAME_WIDTH, MAX_FRAME_HEIGHT, "MyWebcamVideoDecoder::Decode", "user " + std::to_string(iUserId))
{
    vpx_codec_dec_cfg_t uConfig {};
    // The size comes from the stream; only the thread count is set, as the engine gives the
    // number of processor cores to its decoders (unless the owner runs decoders side by side
    // on threads of its own).
    unsigned int uCores = std::thread::hardware_concurrency();
    uConfig.threads = iThreads > 0 ? unsigned(iThreads) : (uCores > 0 ? (uCores > 8 ? 8 : uCores) : 1);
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
    // VP9 may change the picture size in an inter or intra-only frame; every buffer is bounded
    // besides the frames' stated sizes.
    if (m_iVideoCodec == CODEC_VP9 &&
        !m_oFrameBuffers.InstallOn(oDecoder.get())) {
        LOG_WRITE("MyWebcamVideoDecoder::MyWebcamVideoDecoder", 2, "the picture buffers cannot be bounded");
        return;
    }
    // A frame whose decode ends short of its bytes is damage libvpx shows no other way.
    if (m_iVideoCodec == CODEC_VP9)
        m_oFrameSizes.WatchReads(oDecoder.get());
    m_oVideoDecoder = std::move(oDecoder);
}

MyWebcamVideoDecoder::~MyWebcamVideoDecoder()
{
    // The decoder goes before the buffers it holds.
    m_oVideoDecoder.reset();
    m_oFrameBuffers.Clear();
}

bool MyWebcamVideoDecoder::DeliverHeld()
{
    if (!m_bHeld || !m_oHeld)
        return false;
    m_bHeld = false;
    if (!m_oCallback)
        return true;
    // The storage stays for the next picture unless the callback takes the frame.
    if (HandOn(m_oHeld.get()))
        (void)m_oHeld.release();
    return true;
}

std::unique_ptr<I420VideoFrame> MyWebcamVideoDecoder::TakeHeld()
{
    if (!m_bHeld)
        return nullptr;
    m_bHeld = false;
    return std::move(m_oHeld);
}

bool MyWebcamVideoDecoder::Decode(const uint8_t* sData, int iLength, bool bKeyFrame)
{
    int iReturn = 0;
    m_iLastPictures = 0;
    m_bStoppedInLastDecode = false;
    m_bDamagedInLastDecode = false;
    if (!m_oVideoDecoder) {
        iReturn = -1;
    } else if (sData == nullptr || iLength <= 0) {
        iReturn = -4;
    } else if (m_bKeyFrameRequired && !bKeyFrame) {
        // A delta without the key frame it refers to would decode against nothing.
        iReturn = -1;
    } else if (!m_oFrameSizes.AdmitFrames(sData, static_cast<size_t>(iLength), m_uPacket)) {
        iReturn = -5;
    } else {
        m_bKeyFrameRequired = false;
        size_t iDecoded = 0;
        switch (m_oFrameSizes.DecodeFrames(m_oVideoDecoder.get(), sData, m_uPacket, m_fStopped, iDecoded)) {
        case VpxFrameSizeReader::Decoded::STOPPED:
            // Nothing after the frames decoded decodes against them, and their pictures are
            // not handed out.
            m_bStoppedInLastDecode = true;
            m_bKeyFrameRequired = true;
            return true;
        case VpxFrameSizeReader::Decoded::REFUSED:
            m_bDamagedInLastDecode = true;
            iReturn = -1;
            break;
        case VpxFrameSizeReader::Decoded::WHOLE:
            m_bDamagedInLastDecode = m_oFrameSizes.EndedShortInLastDecode();
            break;
        }
        if (iReturn == 0) {
            vpx_codec_iter_t pIterator = nullptr;
            while (const vpx_image_t* pImage = vpx_codec_get_frame(m_oVideoDecoder.get(), &pIterator)) {
                if (pImage->fmt != VPX_IMG_FMT_I420 || pImage->d_w == 0 || pImage->d_h == 0 ||
                    pImage->d_w > static_cast<unsigned>(MAX_FRAME_WIDTH) ||
                    pImage->d_h > static_cast<unsigned>(MAX_FRAME_HEIGHT)) {
                    iReturn = -1;
                    break;
                }
                ++m_iLastPictures;
                if (m_oFrameSizes.PictureCorrupt(m_oVideoDecoder.get()))
                    m_bDamagedInLastDecode = true;
                if (m_bDrop)
                    continue;  // nothing of it is wanted
                std::unique_ptr<I420VideoFrame> oFrame;
                if (m_bHold && m_oHeld && m_oHeld->Width() == static_cast<int>(pImage->d_w) &&
                    m_oHeld->Height() == static_cast<int>(pImage->d_h)) {
                    oFrame = std::move(m_oHeld);  // the held picture's storage, overwritten
                } else {
                    oFrame = std::make_unique<I420VideoFrame>();
                    oFrame->Allocate(static_cast<int>(pImage->d_w), static_cast<int>(pImage->d_h));
                }
                m_bHeld = false;
                libyuv::I420Copy(pImage->planes[VPX_PLANE_Y], pImage->stride[VPX_PLANE_Y],
                                 pImage->planes[VPX_PLANE_U], pImage->stride[VPX_PLANE_U],
                                 pImage->planes[VPX_PLANE_V], pImage->stride[VPX_PLANE_V],
                                 oFrame->DataY(), oFrame->StrideY(), oFrame->DataU(), oFrame->StrideU(),
                                 oFrame->DataV(), oFrame->StrideV(), oFrame->Width(), oFrame->Height());
                if (m_bHold) {
                    m_oHeld = std::move(oFrame);
                    m_bHeld = true;
                    continue;
                }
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

int MyWebcamVideoDecoder::Decoded(I420VideoFrame* oFrame)
{
    if (m_bDrop || m_oCallback == nullptr || !HandOn(oFrame))
        delete oFrame;
    return 0;
}

bool MyWebcamVideoDecoder::HandOn(I420VideoFrame* oFrame)
{
    RawVideoFrame uRawVideoFrame;
    uRawVideoFrame.m_hUserId = static_cast<uint16_t>(m_iUserId);
    const bool bSwap = oFrame->m_iRotation == 90 || oFrame->m_iRotation == 270;
    uRawVideoFrame.m_hWidth = static_cast<uint16_t>(bSwap ? oFrame->Height() : oFrame->Width());
    uRawVideoFrame.m_hHeight = static_cast<uint16_t>(bSwap ? oFrame->Width() : oFrame->Height());
    uRawVideoFrame.m_sImage = oFrame;
    return m_oCallback->DecodedImageCallback(&uRawVideoFrame);
}
