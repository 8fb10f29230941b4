#include "media/codecs/Vp9DecoderMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_frame_buffer.h>

#include "media/HandleDeleters.h"
#include "media/codecs/MySceenVideoDecoder.h"
#include "media/codecs/MyWebcamVideoDecoder.h"
#include "tools/TestPattern.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A libvpx VP9 decoder whose picture buffers come from here: the largest one it asked for and
// the most it held at once.
class BufferCount {
public:
    BufferCount() {
        m_oDecoder = NewVpxCodec();
        vpx_codec_dec_cfg_t uConfig {};
        uConfig.threads = 1;
        m_bReady = m_oDecoder && vpx_codec_dec_init(m_oDecoder.get(), vpx_codec_vp9_dx(), &uConfig, 0) == VPX_CODEC_OK &&
                   vpx_codec_set_frame_buffer_functions(m_oDecoder.get(), Get, Release, this) == VPX_CODEC_OK;
    }
    ~BufferCount() { m_oDecoder.reset(); }
    bool Ready() const { return m_bReady; }
    bool Decode(const Bytes& v) {
        if (vpx_codec_decode(m_oDecoder.get(), v.data(), unsigned(v.size()), nullptr, 0) != VPX_CODEC_OK)
            return false;
        vpx_codec_iter_t pIter = nullptr;
        while (vpx_codec_get_frame(m_oDecoder.get(), &pIter)) {
        }
        return true;
    }
    size_t Largest() const { return m_iLargest; }
    size_t MostHeld() const { return m_iMostHeld; }

private:
    struct Buffer {
        Bytes v;
        bool bHeld = false;
    };
    static int Get(void* pPrivate, size_t iMinSize, vpx_codec_frame_buffer_t* pBuffer) {
        auto* pThis = static_cast<BufferCount*>(pPrivate);
        pThis->m_iLargest = std::max(pThis->m_iLargest, iMinSize);
        pThis->m_vBuffers.push_back({Bytes(iMinSize, 0), true});
        pBuffer->data = pThis->m_vBuffers.back().v.data();
        pBuffer->size = iMinSize;
        pBuffer->priv = &pThis->m_vBuffers.back();
        pThis->m_iMostHeld = std::max(pThis->m_iMostHeld, pThis->Held());
        return 0;
    }
    static int Release(void*, vpx_codec_frame_buffer_t* pBuffer) {
        if (pBuffer->priv)
            static_cast<Buffer*>(pBuffer->priv)->bHeld = false;
        return 0;
    }
    size_t Held() const {
        return size_t(std::count_if(m_vBuffers.begin(), m_vBuffers.end(), [](const Buffer& b) { return b.bHeld; }));
    }

    std::list<Buffer> m_vBuffers;  // kept until the decoder goes
    size_t m_iLargest = 0;
    size_t m_iMostHeld = 0;
    VpxCodecPtr m_oDecoder;
    bool m_bReady = false;
};

}  // namespace

// What the model reckons a picture at and how many it reckons are held at once is no less than
// what libvpx asks of a buffer pool: for a stream of inter frames, for one that fills every
// reference slot with a picture of its own, and for 12-bit 4:4:4 pictures.
TEST(Vp9DecoderMemory, PicturesAreReckonedAtWhatLibvpxAsksOfTheBufferPool) {
    const int W = 160, H = 120;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    std::vector<Bytes> vStream;
    for (int i = 0; i < 10; ++i) {
        Vp9FrameEncoder::Frame f;
        ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, i).data(), i == 0, f));
        vStream.push_back(f.m_oData);
    }
    // Eight hidden intra-only frames, each into a slot of its own, then a key frame shown.
    std::vector<Bytes> vSlots;
    for (int i = 0; i < 8; ++i) {
        Vp9FrameEncoder::Frame f;
        ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, 20 + i).data(), true, f));
        vSlots.push_back(Vp9FrameEncoder::HiddenIntraOnlyFrame(f.m_oData, uint8_t(1u << i)));
        ASSERT_FALSE(vSlots.back().empty());
    }
    Vp9FrameEncoder oDeep;
    ASSERT_TRUE(oDeep.Init(96, 64, 10, 1000, Vp9FrameEncoder::Format::I444_12_BIT));
    Vp9FrameEncoder::Frame uDeep;
    ASSERT_TRUE(oDeep.Encode(TestPattern::Camera(96, 64, 0, 0).data(), true, uDeep));
    struct Row {
        const char* sWhat;
        std::vector<Bytes> vPackets;
        int iWidth, iHeight;
        uint32_t uBytesPerFourPixels;
    } rows[] = {
        {"a key frame and inter frames", vStream, W, H, 6},
        {"every reference slot a picture of its own", {vStream[0], Vp9FrameEncoder::Superframe(vSlots), vStream[0]},
         W, H, 6},
        {"a 12-bit 4:4:4 key frame", {uDeep.m_oData}, 96, 64, 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        BufferCount oPool;
        ASSERT_TRUE(oPool.Ready());
        for (const Bytes& v : row.vPackets)
            ASSERT_TRUE(oPool.Decode(v));
        const size_t iPicture = Vp9DecoderMemory::PictureBytes(size_t(row.iWidth), size_t(row.iHeight),
                                                               row.uBytesPerFourPixels);
        EXPECT_GE(iPicture, oPool.Largest());
        EXPECT_GE(Vp9DecoderMemory::PICTURES, oPool.MostHeld());
    }
}

// Beside its pictures a decoder is reckoned with its tables, and on more than one thread with
// the coefficients of the whole picture (about 200 MB at 4096 x 4096, 800 MB at 8192 x 8192)
// and each thread's buffers. A picture is never reckoned at more than the pool lends for one;
// one pool lends a picture of the largest size its decoder takes, in 8-bit 4:2:0.
TEST(Vp9DecoderMemory, ADecoderIsReckonedWithItsTablesThreadsAndPoolBound) {
    const size_t iScreenPool = MySceenVideoDecoder::MAX_PICTURE_BUFFER_BYTES;
    const size_t iCameraPool = MyWebcamVideoDecoder::MAX_PICTURE_BUFFER_BYTES;
    EXPECT_GE(Vp9DecoderMemory::Reckon(4096, 4096, 6, 8, iScreenPool), size_t(200) << 20);
    EXPECT_GE(Vp9DecoderMemory::Reckon(8192, 8192, 6, 8, iScreenPool), size_t(800) << 20);
    EXPECT_LT(Vp9DecoderMemory::Reckon(8192, 8192, 6, 1, iScreenPool),
              Vp9DecoderMemory::Reckon(8192, 8192, 6, 8, iScreenPool))
        << "one thread keeps no row-threading buffers";
    // One libvpx decoder on one thread was measured at more than 230 MB at 4096 x 4096 with
    // eight references.
    EXPECT_GT(Vp9DecoderMemory::Reckon(4096, 4096, 6, 1, iCameraPool), size_t(230) << 20);
    EXPECT_EQ(iCameraPool, Vp9DecoderMemory::PictureBytes(MyWebcamVideoDecoder::MAX_FRAME_WIDTH,
                                                          MyWebcamVideoDecoder::MAX_FRAME_HEIGHT, 6));
    EXPECT_EQ(iScreenPool, Vp9DecoderMemory::PictureBytes(MySceenVideoDecoder::MAX_FRAME_WIDTH,
                                                          MySceenVideoDecoder::MAX_FRAME_HEIGHT, 6));
    // 12-bit 4:4:4 at the camera's largest size takes four times what the pool lends: it is
    // reckoned at the pool's bound, as 8-bit 4:2:0 is.
    EXPECT_EQ(Vp9DecoderMemory::Reckon(4096, 4096, 24, 1, iCameraPool),
              Vp9DecoderMemory::Reckon(4096, 4096, 6, 1, iCameraPool));
    EXPECT_GT(Vp9DecoderMemory::Reckon(1024, 1024, 24, 1, iCameraPool),
              Vp9DecoderMemory::Reckon(1024, 1024, 6, 1, iCameraPool));
    // Nothing stated, nothing reckoned.
    EXPECT_EQ(Vp9DecoderMemory::Reckon(VpxFrameSizeReader::Stated(), 8, iScreenPool), 0u);
}
