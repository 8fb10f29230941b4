/*
 * Tests reading and rewriting the IDR picture id in H.264 slice headers, using pictures from real
 * encoders. The sequence fields are read first from an encoder's extradata, because both the
 * reader and the rewriter take them as input. Encoded pictures are copied into plain byte vectors,
 * which the tests pass to the header functions or to a strict FFmpeg decoder. Comparing decoded
 * luma shows that a rewrite changed the id and left the picture alone.
 */
#include "media/output/H264SliceHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/SyntheticMedia.h"
#include "media/HandleDeleters.h"
#include "media/output/VideoContext.h"

namespace {

constexpr int W = 96, H = 64;

// Each call advances the encoder's own state, so the order of calls decides which id a picture
// gets. The packet is owned here and freed on return, hence the copy; a failed encode gives an
// empty vector.
std::vector<uint8_t> EncodeKey(VideoContext& oEncoder, int iPicture) {
    const std::vector<uint8_t> sPicture = SyntheticMedia::Picture(W, H, iPicture);
    AVPacket* pEncoded = nullptr;
    EXPECT_TRUE(oEncoder.Encode(W, H, sPicture.data(), 0, true, &pEncoded));
    const AVPacketPtr pPacket(pEncoded);
    if (!pPacket)
        return {};
    return std::vector<uint8_t>(pPacket->data, pPacket->data + pPacket->size);
}

H264SliceHeader::SequenceFields Fields(const VideoContext& oEncoder) {
    H264SliceHeader::SequenceFields f;
    const AVCodecContext* c = oEncoder.GetCodecContext();
    EXPECT_TRUE(H264SliceHeader::ReadSequenceFields(c->extradata, c->extradata_size, f));
    return f;
}

// Decodes the pictures one after the other with FFmpeg's H.264 decoder; the luma planes of
// what came out, and the number of errors it reported.
struct Decoded {
    // One tightly packed plane of W * H = 96 * 64 = 6144 bytes per picture, in the order the
    // decoder returns them.
    std::vector<std::vector<uint8_t>> vLuma;
    int iErrors = 0;
};
Decoded Decode(const AVCodecContext* pStream, const std::vector<std::vector<uint8_t>>& vPictures) {
    Decoded d;
    const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContextPtr pDecoder(avcodec_alloc_context3(pCodec));
    // The codec context frees its extradata itself, so it needs its own copy from FFmpeg's
    // allocator. The zeroed padding is required because FFmpeg's bit readers may read past the
    // end.
    pDecoder->extradata = static_cast<uint8_t*>(av_mallocz(size_t(pStream->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(pDecoder->extradata, pStream->extradata, size_t(pStream->extradata_size));
    pDecoder->extradata_size = pStream->extradata_size;
    // Makes the decoder report damage as an error instead of quietly concealing it.
    pDecoder->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_COMPLIANT;
    if (avcodec_open2(pDecoder.get(), pCodec, nullptr) < 0) {
        ++d.iErrors;
        return d;
    }
    const AVPacketPtr pPacket(av_packet_alloc());
    const AVFramePtr pFrame(av_frame_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(pDecoder.get(), pFrame.get()) == 0) {
            std::vector<uint8_t> y;
            // Rows are copied one at a time because linesize may be larger than W.
            for (int r = 0; r < H; ++r)
                y.insert(y.end(), pFrame->data[0] + size_t(r) * pFrame->linesize[0],
                         pFrame->data[0] + size_t(r) * pFrame->linesize[0] + W);
            d.vLuma.push_back(std::move(y));
        }
    };
    for (const std::vector<uint8_t>& p : vPictures) {
        av_new_packet(pPacket.get(), static_cast<int>(p.size()));
        std::memcpy(pPacket->data, p.data(), p.size());
        d.iErrors += avcodec_send_packet(pDecoder.get(), pPacket.get()) < 0;
        av_packet_unref(pPacket.get());
        receive();
    }
    // A null packet starts draining, so pictures the decoder still holds back come out in the last
    // receive.
    avcodec_send_packet(pDecoder.get(), nullptr);
    receive();
    return d;
}

// One encoder counts its IDR pictures itself, so its own consecutive IDR pictures differ;
// two encoders' first IDR pictures do not, which is what the writer mends.
TEST(H264SliceHeader, EncodersCountTheirOwnIdrPictures) {
    VideoContext a(W, H, 2000000), b(W, H, 2000000);
    ASSERT_TRUE(a.Init(W, H));
    ASSERT_TRUE(b.Init(W, H));
    const H264SliceHeader::SequenceFields f = Fields(a);
    ASSERT_TRUE(f.bValid);
    // The initialisers run from left to right, so a0 is the first picture of its encoder and a1
    // the second.
    const std::vector<uint8_t> a0 = EncodeKey(a, 0), a1 = EncodeKey(a, 1), b0 = EncodeKey(b, 2);
    const int iA0 = H264SliceHeader::ReadIdrPicId(a0.data(), int(a0.size()), f);
    const int iA1 = H264SliceHeader::ReadIdrPicId(a1.data(), int(a1.size()), f);
    const int iB0 = H264SliceHeader::ReadIdrPicId(b0.data(), int(b0.size()), f);
    // A refused read gives -1, and two refusals would satisfy the equality below.
    ASSERT_GE(iA0, 0);
    EXPECT_NE(iA0, iA1);
    EXPECT_EQ(iA0, iB0);
}

// A rewritten IDR picture carries the new value, decodes without complaint and gives the
// very same picture as before.
TEST(H264SliceHeader, RewrittenIdrPictureDecodesToTheSamePicture) {
    VideoContext a(W, H, 2000000), b(W, H, 2000000);
    ASSERT_TRUE(a.Init(W, H));
    ASSERT_TRUE(b.Init(W, H));
    const H264SliceHeader::SequenceFields f = Fields(a);
    // Different source pictures, so a decoder that merely repeated a0 would fail the luma
    // comparison.
    const std::vector<uint8_t> a0 = EncodeKey(a, 0), b0 = EncodeKey(b, 5);
    // The id is an Exp-Golomb code, so its length varies: 1 and 2 take 3 bits, 255 takes 17 and
    // 65535, the largest allowed, takes 33. The bits after it therefore have to shift.
    for (int iNewId : {1, 2, 255, 65535}) {
        std::vector<uint8_t> b0New;
        ASSERT_TRUE(H264SliceHeader::RewriteIdrPicId(b0.data(), int(b0.size()), f, iNewId, b0New)) << iNewId;
        EXPECT_EQ(H264SliceHeader::ReadIdrPicId(b0New.data(), int(b0New.size()), f), iNewId);
        const Decoded uAlone = Decode(b.GetCodecContext(), {b0});
        // The second encoder's picture is decoded here with the first one's parameter sets, as in
        // a joined stream.
        const Decoded uPair = Decode(a.GetCodecContext(), {a0, b0New});
        EXPECT_EQ(uPair.iErrors, 0) << iNewId;
        ASSERT_EQ(uAlone.vLuma.size(), 1u);
        ASSERT_EQ(uPair.vLuma.size(), 2u) << iNewId;
        EXPECT_EQ(uPair.vLuma[1], uAlone.vLuma[0]) << iNewId;
    }
}

// Damaged or foreign input is refused, never read past.
TEST(H264SliceHeader, DamagedInputIsRefused) {
    VideoContext a(W, H, 2000000);
    ASSERT_TRUE(a.Init(W, H));
    const H264SliceHeader::SequenceFields f = Fields(a);
    const std::vector<uint8_t> a0 = EncodeKey(a, 0);
    struct Row {
        const char* sName;
        std::vector<uint8_t> sData;
    } rows[] = {
        {"empty", {}},
        {"no start code", {0x65, 0x88, 0x84}},
        {"a start code alone", {0, 0, 0, 1}},
        {"an IDR header cut after its first byte", {0, 0, 0, 1, 0x65}},
        {"an IDR slice of zero bits", {0, 0, 0, 1, 0x65, 0, 0, 0}},
        {"the picture cut to its first 6 bytes", std::vector<uint8_t>(a0.begin(), a0.begin() + 6)},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> out;
        EXPECT_EQ(H264SliceHeader::ReadIdrPicId(row.sData.data(), int(row.sData.size()), f), -1) << row.sName;
        EXPECT_FALSE(H264SliceHeader::RewriteIdrPicId(row.sData.data(), int(row.sData.size()), f, 1, out))
            << row.sName;
    }
    H264SliceHeader::SequenceFields g;
    EXPECT_FALSE(H264SliceHeader::ReadSequenceFields(a0.data(), int(a0.size()), g)) << "a picture has no SPS";
    std::vector<uint8_t> out;
    // One above 65535, which the rewrite test shows is still accepted.
    EXPECT_FALSE(H264SliceHeader::RewriteIdrPicId(a0.data(), int(a0.size()), f, 65536, out)) << "out of range";
}

}  // namespace
