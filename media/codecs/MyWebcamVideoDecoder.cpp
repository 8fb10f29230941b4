#include "media/codecs/MyWebcamVideoDecoder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <libyuv/planar_functions.h>
#include <vpx/vp8dx.h>

#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "support/MyLog.h"

MyWebcamVideoDecoder::MyWebcamVideoDecoder(int iUserId, MyVideoEngineCallback* oCallback, int iVideoCodec,
                                           int iThreads)
    : m_iVideoCodec(iVideoCodec == CODEC_VP8 ? CODEC_VP8 : CODEC_VP9), m_iUserId(iUserId), m_oCallback(oCallback)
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
    // VP9 may change the picture size in an inter or intra-only frame, and a superframe may
    // carry frames of any size after a small first one; the header peek sees neither.
    if (m_iVideoCodec == CODEC_VP9 &&
        !m_oFrameBuffers.InstallOn(oDecoder.get())) {
        LOG_WRITE("MyWebcamVideoDecoder::MyWebcamVideoDecoder", 2, "the picture buffers cannot be bounded");
        return;
    }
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
                ++m_iLastPictures;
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

namespace {

// Reads bits from the top of each byte; past the end every read fails.
class HeaderBits {
public:
    HeaderBits(const uint8_t* sData, size_t iLength) : m_sData(sData), m_iBits(iLength * 8) {}
    bool Read(int n, uint32_t& u) {
        u = 0;
        if (m_iBit + size_t(n) > m_iBits)
            return false;
        for (; n > 0; --n, ++m_iBit)
            u = (u << 1) | ((m_sData[m_iBit / 8] >> (7 - m_iBit % 8)) & 1u);
        return true;
    }

private:
    const uint8_t* m_sData;
    size_t m_iBits;
    size_t m_iBit = 0;
};

// The picture size a VP9 frame's uncompressed header states itself: a key frame's, an
// intra-only frame's, or an inter frame's that takes none of its references' sizes. False when
// the frame states none (a shown-existing frame, an inter frame of a reference's size) or the
// header cannot be read (libvpx judges it).
bool StatedSize(const uint8_t* sData, size_t iLength, uint32_t& w, uint32_t& h) {
    HeaderBits b(sData, iLength);
    uint32_t u = 0, uLow = 0, uHigh = 0;
    if (!b.Read(2, u) || u != 2 || !b.Read(1, uLow) || !b.Read(1, uHigh))
        return false;
    const uint32_t uProfile = (uHigh << 1) | uLow;
    if (uProfile == 3 && !b.Read(1, u))
        return false;
    uint32_t uShowExisting = 0, uType = 0, uShown = 0, uResilient = 0;
    if (!b.Read(1, uShowExisting) || uShowExisting || !b.Read(1, uType) || !b.Read(1, uShown) ||
        !b.Read(1, uResilient))
        return false;
    auto colour = [&] {
        uint32_t uSpace = 0;
        if (uProfile >= 2 && !b.Read(1, u))
            return false;
        if (!b.Read(3, uSpace))
            return false;
        if (uSpace != 7)  // not RGB: the range, and the subsampling in profiles 1 and 3
            return b.Read(1, u) && (uProfile % 2 == 0 || b.Read(3, u));
        return uProfile % 2 == 0 || b.Read(1, u);
    };
    if (uType == 0) {  // a key frame
        if (!b.Read(24, u) || !colour())
            return false;
    } else {
        uint32_t uIntraOnly = 0;
        if ((!uShown && !b.Read(1, uIntraOnly)) || (!uResilient && !b.Read(2, u)))
            return false;
        if (uIntraOnly) {
            if (!b.Read(24, u) || (uProfile > 0 && !colour()) || !b.Read(8, u))
                return false;
        } else {
            if (!b.Read(8 + 3 * 4, u))
                return false;
            for (int i = 0; i < 3; ++i)
                if (!b.Read(1, u) || u)
                    return false;  // a reference's size, accepted when that one was
        }
    }
    if (!b.Read(16, w) || !b.Read(16, h))
        return false;
    ++w;
    ++h;
    return true;
}

}  // namespace

bool MyWebcamVideoDecoder::CheckAnnouncedSize(const uint8_t* sData, int iLength) const
{
    // The size a frame states is read from its header before anything is decoded: libvpx
    // would size its block tables for the picture (hundreds of megabytes at 16384 x 16384)
    // before it asks for the picture's buffer, which the buffer pool refuses. Every frame of a
    // superframe is read, not only the first.
    if (m_iVideoCodec == CODEC_VP9) {
        const size_t n = size_t(iLength);
        std::vector<std::pair<size_t, size_t>> vFrames {{0, n}};
        // The superframe index: a marker byte at both ends, between them each frame's size in
        // 1 to 4 little-endian bytes.
        const uint8_t cMarker = sData[n - 1];
        if ((cMarker & 0xE0) == 0xC0) {
            const size_t iFrames = (cMarker & 7) + 1, iBytes = ((cMarker >> 3) & 3) + 1;
            const size_t iIndex = 2 + iBytes * iFrames;
            if (n >= iIndex && sData[n - iIndex] == cMarker) {
                vFrames.clear();
                size_t iAt = 0;
                for (size_t f = 0; f < iFrames; ++f) {
                    size_t iSize = 0;
                    for (size_t k = 0; k < iBytes; ++k)
                        iSize |= size_t(sData[n - iIndex + 1 + f * iBytes + k]) << (8 * k);
                    if (iSize > n - iIndex - iAt)
                        break;  // libvpx refuses the index
                    vFrames.emplace_back(iAt, iSize);
                    iAt += iSize;
                }
            }
        }
        for (const auto& [iAt, iSize] : vFrames) {
            uint32_t w = 0, h = 0;
            if (StatedSize(sData + iAt, iSize, w, h) &&
                (w > unsigned(MAX_FRAME_WIDTH) || h > unsigned(MAX_FRAME_HEIGHT))) {
                LOG_WRITE("MyWebcamVideoDecoder::Decode", 2,
                          "user %d: a frame announcing %u x %u, more than %d x %d, refused before decoding", m_iUserId,
                          w, h, MAX_FRAME_WIDTH, MAX_FRAME_HEIGHT);
                return false;
            }
        }
        return true;
    }
    vpx_codec_stream_info_t uInfo {};
    uInfo.sz = sizeof(uInfo);
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), sData, static_cast<unsigned int>(iLength), &uInfo) !=
        VPX_CODEC_OK)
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
