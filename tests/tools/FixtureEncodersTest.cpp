/*
 * Encodes generated pictures and a tone, decodes the results and measures how close they come
 * back. The tile decoders share one contract: the result is tightly packed BGRA of exactly w by h,
 * or an empty vector on failure or a size mismatch, so a single loop can treat the formats alike.
 * Psnr turns picture loss into one number that is held against a floor per format. The voice and
 * video tests keep one encoder and one decoder alive across packets, because later frames build on
 * the state left by earlier ones, so the order of calls matters there. The last test compares
 * packet bytes directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include <PGFimage.h>
#include <PGFstream.h>
#include <gif_lib.h>
#include <libyuv.h>
#include <png.h>
#include <speex/speex.h>
#include <turbojpeg.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <webp/decode.h>

#include "media/HandleDeleters.h"
#include "tools/FixtureBytes.h"
#include "tools/SpeexToneEncoder.h"
#include "tools/TestPattern.h"
#include "tools/TileEncoder.h"
#include "tools/Vp9FrameEncoder.h"

// The fixture writer's tiles, voice and video are checked by decoding them with the
// libraries a player uses and comparing with the pictures and tone that went in.
namespace {

using Bytes = std::vector<uint8_t>;

// PSNR of the colour bytes (alpha ignored) of two BGRA pictures.
double Psnr(const Bytes& a, const Bytes& b) {
    // Zero fails any positive floor, so a missing or wrongly sized picture counts as a mismatch.
    // The check also keeps the loop from indexing past b and the division from meeting n == 0.
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double dSum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Byte 3 of each BGRA pixel is alpha. Skipping it matters because some decoders here fill
        // in 255 themselves, which says nothing about the encoder.
        if (i % 4 == 3)
            continue;
        double d = double(a[i]) - double(b[i]);
        dSum += d * d;
        ++n;
    }
    // Identical pictures would divide by zero, so they get a fixed 99. A floor of 99.0 therefore
    // demands exact equality in the tile test: one byte off by 1 among the 48 * 32 * 3 = 4608
    // colour bytes gives 10 * log10(65025 * 4608), about 84.8, and fails.
    if (dSum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (dSum / double(n)));
}

// Read cursor over a caller's vector, handed to giflib as user data. It only borrows the bytes, so
// the vector must outlive the open GIF handle.
struct GifInput {
    const Bytes* pData;
    size_t iPos;
};

// Read callback for giflib: copies at most what is left and returns that count. Near the end it
// returns less than iCount, and 0 once the data is used up, which giflib sees as a short read
// instead of memory beyond the vector.
int GifRead(GifFileType* oGif, GifByteType* pOut, int iCount) {
    auto* p = static_cast<GifInput*>(oGif->UserData);
    int n = int(std::min(size_t(iCount), p->pData->size() - p->iPos));
    std::memcpy(pOut, p->pData->data() + p->iPos, size_t(n));
    p->iPos += size_t(n);
    return n;
}

Bytes DecodeGif(const Bytes& oData, int w, int h) {
    GifInput uInput {&oData, 0};
    int iError = 0;
    GifFileType* oGif = DGifOpen(&uInput, GifRead, &iError);
    if (!oGif)
        return {};
    Bytes oOut;
    // Requires exactly one image on a canvas of the expected size. The pixel loop below relies on
    // this, as it reads w * h indices from the first saved image.
    if (DGifSlurp(oGif) == GIF_OK && oGif->ImageCount == 1 && oGif->SWidth == w && oGif->SHeight == h) {
        // A colour map belonging to the image takes precedence over the global one, as the GIF
        // format prescribes.
        ColorMapObject* oMap = oGif->SavedImages[0].ImageDesc.ColorMap ? oGif->SavedImages[0].ImageDesc.ColorMap
                                                                         : oGif->SColorMap;
        oOut.resize(size_t(w) * h * 4);
        for (int i = 0; i < w * h; ++i) {
            GifColorType c = oMap->Colors[oGif->SavedImages[0].RasterBits[i]];
            oOut[size_t(i) * 4] = c.Blue;
            oOut[size_t(i) * 4 + 1] = c.Green;
            oOut[size_t(i) * 4 + 2] = c.Red;
            oOut[size_t(i) * 4 + 3] = 255;
        }
    }
    DGifCloseFile(oGif, &iError);
    return oOut;
}

Bytes DecodeJpeg(const Bytes& oData, int w, int h) {
    tjhandle hJpeg = tjInitDecompress();
    int iW = 0, iH = 0, iSub = 0, iSpace = 0;
    Bytes oOut;
    // The header is parsed first so that the output is allocated, and the pixels decoded, only
    // when the dimensions match the expected ones.
    if (tjDecompressHeader3(hJpeg, oData.data(), oData.size(), &iW, &iH, &iSub, &iSpace) == 0 && iW == w && iH == h) {
        oOut.resize(size_t(w) * h * 4);
        // The pitch w * 4 means rows without padding, the layout Psnr compares byte by byte. A
        // failed decode may leave partly written pixels, so the buffer is emptied to signal
        // failure.
        if (tjDecompress2(hJpeg, oData.data(), oData.size(), oOut.data(), w, w * 4, h, TJPF_BGRA, 0) != 0)
            oOut.clear();
    }
    tjDestroy(hJpeg);
    return oOut;
}

Bytes DecodePng(const Bytes& oData, int w, int h) {
    png_image uImage;
    // libpng's simplified API expects a zeroed structure with the version set before the first
    // call.
    std::memset(&uImage, 0, sizeof uImage);
    uImage.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&uImage, oData.data(), oData.size()))
        return {};
    // The output format must be chosen before PNG_IMAGE_SIZE is used, because the buffer size
    // depends on the bytes per pixel it implies.
    uImage.format = PNG_FORMAT_BGRA;
    Bytes oOut(PNG_IMAGE_SIZE(uImage));
    if (int(uImage.width) != w || int(uImage.height) != h ||
        !png_image_finish_read(&uImage, nullptr, oOut.data(), 0, nullptr)) {
        // A size mismatch leaves the read unfinished, so libpng's internal state has to be
        // released here. A completed png_image_finish_read releases it by itself.
        png_image_free(&uImage);
        return {};
    }
    return oOut;
}

Bytes DecodeWebP(const Bytes& oData, int w, int h) {
    int iW = 0, iH = 0;
    uint8_t* p = WebPDecodeBGRA(oData.data(), oData.size(), &iW, &iH);
    Bytes oOut;
    // The pixels are copied out before the library's buffer goes back through WebPFree. That
    // release also covers a picture of the wrong size, where oOut stays empty.
    if (p && iW == w && iH == h)
        oOut.assign(p, p + size_t(w) * h * 4);
    WebPFree(p);
    return oOut;
}

Bytes DecodePgf(const Bytes& oData, int w, int h) {
    Bytes oOut;
    // libpgf reports errors by throwing. The handler turns them into the empty result that the
    // other decoders use.
    try {
        // The memory stream takes a pointer to writable bytes, which the const input cannot give,
        // so it works on a copy that outlives both stream and image.
        Bytes oCopy = oData;
        CPGFMemoryStream oStream(oCopy.data(), oCopy.size());
        CPGFImage oImage;
        oImage.Open(&oStream);
        oImage.Read();
        if (int(oImage.Width()) != w || int(oImage.Height()) != h || oImage.BPP() != 24)
            return {};
        Bytes oBgr(size_t(w) * h * 3);
        // Fetches 24-bit rows at a pitch of w * 3, so pixel i starts at byte i * 3. The loop
        // widens each to four bytes with an opaque alpha, for example pixel 2 from bytes 6..8 to
        // bytes 8..11.
        oImage.GetBitmap(w * 3, oBgr.data(), 24);
        oOut.resize(size_t(w) * h * 4);
        for (int i = 0; i < w * h; ++i) {
            std::memcpy(&oOut[size_t(i) * 4], &oBgr[size_t(i) * 3], 3);
            oOut[size_t(i) * 4 + 3] = 255;
        }
    } catch (...) {
        oOut.clear();
    }
    return oOut;
}

// One row of the tile test. Encoder and decoder sit behind common signatures, so formats with
// extra parameters, such as WebP, are adapted by a lambda.
struct TileCase {
    const char* sName;
    std::function<Bytes(const uint8_t*, int, int)> fEncode;
    std::function<Bytes(const Bytes&, int, int)> fDecode;
    // Lowest accepted Psnr result. Lossy formats get a tolerance: 28 allows a mean squared error
    // of about 103, 22 about 410.
    double dMinimumPsnr;
};

}  // namespace

TEST(FixtureEncodersTest, TilesDecodeBackToTheirPictures) {
    const int W = 48, H = 32;
    const TestPattern::Picture oPicture = TestPattern::Slide(W, H, 2);
    const TileCase oCases[] = {
        {"GIF (web palette)", [](const uint8_t* p, int w, int h) { return TileEncoder::EncodeGif(p, w, h); }, DecodeGif, 22.0},  // 51-level palette steps
        {"JPEG", [](const uint8_t* p, int w, int h) { return TileEncoder::EncodeJpeg(p, w, h); }, DecodeJpeg, 28.0},
        {"PNG (lossless)", [](const uint8_t* p, int w, int h) { return TileEncoder::EncodePng(p, w, h); }, DecodePng, 99.0},
        {"WebP", [](const uint8_t* p, int w, int h) { return TileEncoder::EncodeWebP(p, w, h, 90); }, DecodeWebP, 28.0},
        {"PGF (lossless)", [](const uint8_t* p, int w, int h) { return TileEncoder::EncodePgf(p, w, h); }, DecodePgf, 99.0},
    };
    for (const TileCase& c : oCases) {
        SCOPED_TRACE(c.sName);
        Bytes oEncoded = c.fEncode(oPicture.data(), W, H);
        ASSERT_FALSE(oEncoded.empty());
        Bytes oDecoded = c.fDecode(oEncoded, W, H);
        // The size check comes before the comparison so that a failed decode, which yields an
        // empty vector, is reported as such and not as poor quality.
        ASSERT_EQ(oDecoded.size(), oPicture.size());
        EXPECT_GE(Psnr(oDecoded, oPicture), c.dMinimumPsnr);
    }
}

TEST(FixtureEncodersTest, VoicePacketsHoldFiveWidebandFramesOfTheTone) {
    SpeexToneEncoder oEncoder(440.0);
    // The wideband mode has to match the encoder's output. The decoder lives across all packets
    // because Speex carries filter state from frame to frame.
    const SpeexDecoderPtr pDecoder(speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB)));
    ASSERT_NE(pDecoder, nullptr);
    const SpeexBitsPtr pBits = NewSpeexBits();
    SpeexBits& uBits = *pBits;
    std::vector<int16_t> oPcm;
    for (int p = 0; p < 10; ++p) {
        Bytes oPacket = oEncoder.NextPacket();
        ASSERT_FALSE(oPacket.empty());
        // Replaces the previous contents of the bit buffer, so each packet has to decode on its
        // own bits.
        speex_bits_read_from(&uBits, reinterpret_cast<char*>(oPacket.data()), int(oPacket.size()));
        int16_t oFrame[SpeexToneEncoder::FRAME_SIZE];
        for (int f = 0; f < SpeexToneEncoder::FRAMES_PER_PACKET; ++f) {
            // A return of 0 means a whole frame was decoded; running out of bits gives a negative
            // value, so a packet with fewer frames fails here.
            ASSERT_EQ(speex_decode_int(pDecoder.get(), &uBits, oFrame), 0) << "packet " << p << " frame " << f;
            oPcm.insert(oPcm.end(), oFrame, oFrame + SpeexToneEncoder::FRAME_SIZE);
        }
        // Exactly five: nothing further is left in the packet.
        EXPECT_LT(speex_bits_remaining(&uBits), 8);
    }

    // The frequency from the zero crossings of the last half second (past the warm-up).
    size_t iStart = oPcm.size() - 8000;
    // A sine changes sign twice per cycle. Over 8000 samples, half a second at 16 kHz, 440 Hz
    // gives about 440 crossings, and 440 / 2 / 0.5 = 440. The tolerance of 20 Hz thus equals 20
    // crossings.
    int iCrossings = 0;
    for (size_t i = iStart + 1; i < oPcm.size(); ++i)
        if ((oPcm[i - 1] < 0) != (oPcm[i] < 0))
            ++iCrossings;
    double dFrequency = iCrossings / 2.0 / 0.5;
    EXPECT_NEAR(dFrequency, 440.0, 20.0);
}

TEST(FixtureEncodersTest, Vp9FramesDecodeWithLibvpx) {
    const int W = 96, H = 64;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    const VpxCodecPtr pDecoder = NewVpxCodec();
    ASSERT_EQ(vpx_codec_dec_init(pDecoder.get(), vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    for (int i = 0; i < 4; ++i) {
        // Frames go through one encoder and one decoder in order, since an inter frame can be
        // decoded only after the frames it refers to.
        SCOPED_TRACE(i);
        TestPattern::Picture oPicture = TestPattern::Gradient(W, H, i);
        Vp9FrameEncoder::Frame uFrame;
        ASSERT_TRUE(oEncoder.Encode(oPicture.data(), i == 2, uFrame));
        // The first frame and the requested one are key frames; the others are not.
        EXPECT_EQ(uFrame.m_bKeyFrame, i == 0 || i == 2);
        ASSERT_EQ(vpx_codec_decode(pDecoder.get(), uFrame.m_oData.data(), unsigned(uFrame.m_oData.size()), nullptr, 0),
                  VPX_CODEC_OK);
        // A null iterator asks for the first picture of the latest decode call. The image belongs
        // to the decoder and is valid only until the next decode, so it is converted within this
        // pass.
        vpx_codec_iter_t pIter = nullptr;
        vpx_image_t* pImage = vpx_codec_get_frame(pDecoder.get(), &pIter);
        ASSERT_NE(pImage, nullptr);
        ASSERT_EQ(int(pImage->d_w), W);
        ASSERT_EQ(int(pImage->d_h), H);
        Bytes oDecoded(size_t(W) * H * 4);
        // libyuv's ARGB is stored as B, G, R, A in memory, which matches the test pictures. Each
        // plane has its own stride because decoder rows may be padded beyond the visible width.
        libyuv::I420ToARGB(pImage->planes[0], pImage->stride[0], pImage->planes[1], pImage->stride[1],
                           pImage->planes[2], pImage->stride[2], oDecoded.data(), W * 4, W, H);
        EXPECT_GE(Psnr(oDecoded, oPicture), 24.0);
    }
}

// A hidden key frame decodes and gives no picture; the inter frame after it is predicted from
// it (the hidden frame became every reference) and shows the picture it was encoded from. Only
// key frames are hidden.
TEST(FixtureEncodersTest, AHiddenKeyFrameDecodesWithoutAPicture) {
    const int W = 96, H = 64;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    const TestPattern::Picture oPicture = TestPattern::Gradient(W, H, 0);
    Vp9FrameEncoder::Frame uKey, uInter;
    ASSERT_TRUE(oEncoder.Encode(oPicture.data(), true, uKey));
    ASSERT_TRUE(oEncoder.Encode(oPicture.data(), false, uInter));
    // Tries the hiding on a copy, so the real inter frame stays usable below. The refusal must
    // also leave the bytes untouched.
    std::vector<uint8_t> oNotKey = uInter.m_oData;
    EXPECT_FALSE(Vp9FrameEncoder::HideKeyFrame(oNotKey));
    EXPECT_TRUE(oNotKey == uInter.m_oData);
    // Hiding edits the encoded bytes in place. Both frames were encoded before this, so the
    // encoder's prediction is unaffected.
    ASSERT_TRUE(Vp9FrameEncoder::HideKeyFrame(uKey.m_oData));

    const VpxCodecPtr pDecoder = NewVpxCodec();
    ASSERT_EQ(vpx_codec_dec_init(pDecoder.get(), vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    ASSERT_EQ(vpx_codec_decode(pDecoder.get(), uKey.m_oData.data(), unsigned(uKey.m_oData.size()), nullptr, 0),
              VPX_CODEC_OK);
    vpx_codec_iter_t pIter = nullptr;
    EXPECT_EQ(vpx_codec_get_frame(pDecoder.get(), &pIter), nullptr);
    ASSERT_EQ(vpx_codec_decode(pDecoder.get(), uInter.m_oData.data(), unsigned(uInter.m_oData.size()), nullptr, 0),
              VPX_CODEC_OK);
    // The iterator has already been used for the hidden frame, so it is reset to start on the
    // pictures of the new decode.
    pIter = nullptr;
    vpx_image_t* pImage = vpx_codec_get_frame(pDecoder.get(), &pIter);
    ASSERT_NE(pImage, nullptr);
    Bytes oDecoded(size_t(W) * H * 4);
    libyuv::I420ToARGB(pImage->planes[0], pImage->stride[0], pImage->planes[1], pImage->stride[1], pImage->planes[2],
                       pImage->stride[2], oDecoded.data(), W * 4, W, H);
    // Both frames came from the same picture, so the inter frame's output is compared with that
    // one source.
    EXPECT_GE(Psnr(oDecoded, oPicture), 24.0);
}

TEST(FixtureEncodersTest, WebcamPacketHeader) {
    // The sender id 0x0102 has two different bytes, so a swapped byte order would show. The
    // expected size is the 12-byte header, 4 bytes of extra text and 1000 bytes of payload.
    Bytes oPacket = FixtureBytes::WebcamPacket(0x0102, 250, 1, "a=b\r", Bytes(1000, 7));
    ASSERT_EQ(oPacket.size(), 12u + 4u + 1000u);
    EXPECT_EQ(oPacket[0], 'V');
    EXPECT_EQ(oPacket[1], 0x01);
    EXPECT_EQ(oPacket[2], 0x02);
    EXPECT_EQ((oPacket[3] << 8) | oPacket[4], 250);
    EXPECT_EQ(oPacket[5], 1);
    EXPECT_EQ((uint32_t(oPacket[6]) << 24) | (oPacket[7] << 16) | (oPacket[8] << 8) | oPacket[9], 1000u);
    EXPECT_EQ((oPacket[10] << 8) | oPacket[11], 4);
    EXPECT_EQ(std::string(oPacket.begin() + 12, oPacket.begin() + 16), "a=b\r");
    EXPECT_EQ(FixtureBytes::ChatText("Ann", "Hi"), "<__NAME__>Ann</__NAME__><__CONTENT__>Hi</__CONTENT__>");
}
