// Screen reconstruction costs: VP9 decoding of 1080p screen video and 640 x 360 webcam video
// (to 32-bit pixels), WebP and JPEG tile decoding, and cropping and box scaling of a 1080p
// frame. Prints milliseconds per operation. Run a Release build.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <algorithm>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
#include <webp/encode.h>
#include <libyuv/convert.h>

#include "media/codecs/CodecInterface.h"
#include "media/codecs/CxImage.h"
#include "media/HandleDeleters.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "media/video/MyVideoEngine.h"
#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "media/codecs/SceenVideoEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives the mean over iRuns calls, without a warm-up round, so the first call's cache misses are
// averaged in. iRuns must be above 0.
double TimeMs(int iRuns, const std::function<void()>& fWork)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < iRuns; ++i) fWork();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / iRuns;
}

// A desktop with text lines and a moving window: what screen video mostly carries.
std::vector<uint8_t> Screen(int w, int h, int iFrame)
{
    std::vector<uint8_t> o(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &o[(size_t(y) * w + x) * 4];
            // Dark text fills rows 4 to 7 of every 16 and the first 24 of every 30 columns.
            uint8_t v = ((y / 4) % 4 == 1 && (x / 6) % 5 != 4) ? 40 : 230;
            p[0] = v, p[1] = v, p[2] = v, p[3] = 255;
            // The window moves 24 pixels a frame and wraps before its right edge leaves the
            // picture. w must exceed 400, or the remainder has a zero or negative divisor; at 1920
            // the 50 frames used reach only 1,176, so it never wraps.
            const int bx = (iFrame * 24) % (w - 400);
            if (x >= bx && x < bx + 400 && y >= 200 && y < 500) p[0] = 180, p[1] = uint8_t(x), p[2] = uint8_t(y);
        }
    return o;
}

// Text scrolling up by 8 rows a frame: every frame changes nearly everywhere.
std::vector<uint8_t> ScrollingScreen(int w, int h, int iFrame)
{
    std::vector<uint8_t> o(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int yy = y + iFrame * 8;
            uint8_t* p = &o[(size_t(y) * w + x) * 4];
            // The yy / 16 term shifts the gaps from one text line to the next, so the lines differ
            // and a scroll cannot pass for a still picture.
            const bool bInk = (yy / 4) % 4 == 1 && ((x / 6) * 7 + yy / 16) % 5 != 4;
            const uint8_t v = bInk ? 30 : 240;
            p[0] = v, p[1] = v, p[2] = uint8_t(bInk ? 30 : 235), p[3] = 255;
        }
    return o;
}

// A camera-like picture: smooth shading, a moving blob and sensor noise.
std::vector<uint8_t> Camera(int w, int h, int iFrame)
{
    std::vector<uint8_t> o(size_t(w) * h * 4);
    // Seeding by frame number makes the noise differ between frames yet repeat exactly from run to
    // run.
    unsigned uSeed = 12345u + unsigned(iFrame);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uSeed = uSeed * 1103515245u + 12345u;
            // Three bits less 4 give noise from -4 to 3.
            const int n = int((uSeed >> 16) & 7) - 4;
            // The centre swings 60 pixels to either side, with a full cycle in about 63 frames.
            const double d = std::hypot(x - (w / 2 + 60 * std::sin(iFrame * 0.1)), y - h / 2.0);
            const int v = int(200 - d / 2) + n;
            uint8_t* p = &o[(size_t(y) * w + x) * 4];
            // The clamp matters in the dark corners: at 640 x 360 the distance can reach about
            // 420, so v falls to about -14 before 30 is taken off for blue. A plain cast would
            // wrap that to a bright value.
            p[0] = uint8_t(std::clamp(v - 30, 0, 255)), p[1] = uint8_t(std::clamp(v, 0, 255));
            p[2] = uint8_t(std::clamp(v + 20, 0, 255)), p[3] = 255;
        }
    return o;
}

// Keeps a copy of each encoded frame with its key flag, in callback order, so that the clip can be
// decoded repeatedly without relying on the encoder's buffer.
struct Collect : MyScreenVideoCallback {
    void EncodedImageCallback(const uint8_t* s, int n, bool bKey) override { oFrames.push_back({{s, s + n}, bKey}); }
    std::vector<std::pair<std::vector<uint8_t>, bool>> oFrames;
};

// The receiver of a decoded picture owns it and must release it with delete[]. The count lets
// TimeDecoding notice frames that produced no picture.
struct CountFrames : MyScreenVideoCallback {
    void DecodedImageCallback(uint8_t* p, int, int) override { delete[] p; ++iFrames; }
    int iFrames = 0;
};

using EncodedClip = std::vector<std::pair<std::vector<uint8_t>, bool>>;

// Decodes the clip three times with a fresh decoder each round and prints the best round's
// milliseconds per frame.
void TimeDecoding(const char* sWhat, int w, int h, const EncodedClip& oClip)
{
    size_t uBytes = 0;
    for (auto& f : oClip) uBytes += f.first.size();
    double fBest = 1e9;
    // The fastest round is the one least disturbed by other work on the machine. A new decoder
    // each time means no round starts with reference pictures left by the previous one.
    for (int iRound = 0; iRound < 3; ++iRound) {
        // Declared before the decoder so that it is destroyed after it; the decoder holds a
        // pointer to this sink.
        CountFrames oSink;
        SceenVideoDecoder oDecoder(&oSink);
        oDecoder.InitDecode(w, h);
        // Decoder set-up stays outside the timing, while the sink's delete[] for each picture is
        // inside it.
        const auto t0 = Clock::now();
        for (auto& f : oClip) oDecoder.Decode(f.first.data(), int(f.first.size()), f.second);
        fBest = std::min(fBest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / oClip.size());
        // A mismatch means the time above was not spent on a full set of pictures, so the figure
        // should not be compared with others.
        if (oSink.iFrames != int(oClip.size())) std::printf("  (decoded %d of %zu)\n", oSink.iFrames, oClip.size());
    }
    std::printf("%-44s %8.3f ms/frame  (%zu frames, %.1f KiB/frame)\n", sWhat, fBest, oClip.size(),
                uBytes / 1024.0 / oClip.size());
}

void BenchVp9(const char* sWhat, int w, int h, uint32_t uKbps, std::vector<uint8_t> (*fPicture)(int, int, int))
{
    const int iFrames = 50;
    Collect oEncoded;
    SceenVideoEncoder oEncoder(&oEncoded, 0);
    oEncoder.InitEncode(w, h, 25, uKbps, 65535);
    // Only the first frame is requested as a key frame, so the clip mostly measures decoding of
    // predicted frames. Drawing and encoding are not timed.
    for (int i = 0; i < iFrames; ++i) {
        auto f = fPicture(w, h, i);
        oEncoder.Encode(f.data(), w, h, i == 0);
    }
    TimeDecoding(sWhat, w, h, oEncoded.oFrames);
}

// Webcam video is encoded in real-time mode (constant bit rate, quantizers 2..52), not with
// the screen-content settings: encode it with libvpx directly.
void BenchWebcam(int w, int h, unsigned uKbps)
{
    vpx_codec_enc_cfg_t c;
    // The defaults fill the whole structure, so they have to come before the settings below, which
    // they would otherwise overwrite.
    vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &c, 0);
    c.g_w = unsigned(w), c.g_h = unsigned(h), c.rc_target_bitrate = uKbps, c.g_timebase = {1, 90000};
    // With no look-ahead the encoder does not hold frames back, which is why the loop below needs
    // no final flush.
    c.g_lag_in_frames = 0, c.rc_end_usage = VPX_CBR, c.rc_min_quantizer = 2, c.rc_max_quantizer = 52;
    c.g_error_resilient = 1, c.kf_mode = VPX_KF_AUTO, c.kf_max_dist = 3000, c.g_threads = 1;
    const VpxCodecPtr e = NewVpxCodec();
    vpx_codec_enc_init(e.get(), vpx_codec_vp9_cx(), &c, 0);
    vpx_codec_control(e.get(), VP8E_SET_CPUUSED, 7);
    EncodedClip oFrames;
    // I420 takes 1.5 bytes per pixel: a full Y plane, then U and V at half width and height. At
    // 640 x 360 that is 230,400 + 57,600 + 57,600 bytes. w and h must be even for the planes to
    // fit this layout.
    std::vector<uint8_t> oI420(size_t(w) * h * 3 / 2);
    for (int i = 0; i < 50; ++i) {
        auto f = Camera(w, h, i);
        uint8_t* y = oI420.data();
        uint8_t* u = y + size_t(w) * h;
        uint8_t* v = u + size_t(w / 2) * (h / 2);
        // libyuv's ARGB means B, G, R, A in memory, the order in which Camera writes its bytes.
        libyuv::ARGBToI420(f.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h);
        vpx_image_t img;
        // Wrapping copies nothing, so oI420 must outlive img. Alignment 1 means no padding between
        // rows, matching the planes laid out above.
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1, oI420.data());
        // 3,600 ticks of 1/90000 s are 40 ms, so the clip runs at 25 frames a second.
        vpx_codec_encode(e.get(), &img, i * 3600, 3600, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(e.get(), &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT) {
                auto* b = static_cast<const uint8_t*>(p->data.frame.buf);
                // The packet's memory belongs to the codec and is valid only until the next encode
                // call, hence the copy.
                oFrames.push_back({{b, b + p->data.frame.sz}, (p->data.frame.flags & VPX_FRAME_IS_KEY) != 0});
            }
    }
    TimeDecoding("VP9 decode 640x360 webcam -> 32-bit", w, h, oFrames);
}

} // namespace

int main()
{
    std::printf("ImageBench: milliseconds per operation (best of 3 rounds for video)\n");
    BenchVp9("VP9 decode 1920x1080 screen -> 32-bit", 1920, 1080, 2000, Screen);
    BenchVp9("VP9 decode 1920x1080 scrolling text -> 32-bit", 1920, 1080, 2000, ScrollingScreen);
    BenchWebcam(640, 360, 600);

    // Tiles of 256 x 256 from the screen picture, drawn into a 1080p buffer.
    const int T = 256;
    auto oScreen = Screen(1920, 1080, 3);
    std::vector<uint8_t> oTile(size_t(T) * T * 4);
    // The tile starts at column 100, row 180. In frame 3 the window covers columns 72 to 471 from
    // row 200, so the tile holds 20 rows with text above 236 rows of window.
    for (int y = 0; y < T; ++y) std::memcpy(&oTile[size_t(y) * T * 4], &oScreen[(size_t(180 + y) * 1920 + 100) * 4], T * 4);
    std::vector<uint8_t> oTarget(size_t(1920) * 1080 * 4, 0);
    ScreenBuffer oBuffer{1920, 1080, 32, 1920 * 4, oTarget.data()};

    uint8_t* pWebP = nullptr;
    const size_t uWebP = WebPEncodeBGRA(oTile.data(), T, T, T * 4, 75, &pWebP);
    ScreenUpdateItem oItem;
    oItem.m_iType = ScreenUpdateItem::WEBP_IMAGE;
    oItem.m_hX = 640;
    oItem.m_hY = 320;
    oItem.m_hWidth = T;
    oItem.m_hHeight = T;
    oItem.m_sData = pWebP;
    oItem.m_lLength = int32_t(uWebP);
    // The bytes were allocated by libwebp and are released with WebPFree below, so the item must
    // not free them itself. Clearing m_sData afterwards leaves it no dangling pointer.
    oItem.m_bOwnData = false;
    std::printf("%-44s %8.3f ms/tile   (%zu bytes)\n", "WebP tile decode 256x256 (lossy q75)",
                TimeMs(200, [&] { CodecInterface::WebPDecoding(&oItem, &oBuffer); }), uWebP);
    WebPFree(pWebP);
    oItem.m_sData = nullptr;

    CxImage oSource;
    oSource.CreateFromArray(oTile.data(), T, T, 32, T * 4, false);
    oSource.SetJpegQuality(75);
    uint8_t* pJpeg = nullptr;
    int32_t iJpeg = 0;
    oSource.Encode(pJpeg, iJpeg, CXIMAGE_FORMAT_JPG);
    // Each run builds a new CxImage, so the figure covers its construction and release as well as
    // decoding and drawing.
    std::printf("%-44s %8.3f ms/tile   (%d bytes)\n", "JPEG tile decode + draw 256x256 (q75)", TimeMs(200, [&] {
                    CxImage oImage;
                    if (oImage.Decode(pJpeg, uint32_t(iJpeg), CXIMAGE_FORMAT_JPG)) oImage.Draw(&oBuffer, 640, 320, T, T);
                }), iJpeg);
    std::free(pJpeg);

    std::vector<uint8_t> oCrop(size_t(1920) * 1080 * 4);
    // The offset 160, 90 centres the cut: (1920 - 1600) / 2 and (1080 - 900) / 2.
    std::printf("%-44s %8.3f ms/frame\n", "Crop 1600x900 out of 1920x1080", TimeMs(100, [&] {
                    MyVideoEngine::CropImage(oScreen.data(), 0, oCrop.data(), 1600 * 4, 160, 90, 1920, 1080, 1600, 900);
                }));
    std::vector<uint8_t> oScaled(size_t(1280) * 720 * 4);
    // The ratio is 1.5 in both directions, so box edges fall inside source pixels, unlike with a
    // whole-number ratio.
    std::printf("%-44s %8.3f ms/frame\n", "Box scale 1920x1080 -> 1280x720", TimeMs(100, [&] {
                    MyVideoEngine::ScaleImage(oScreen.data(), 1920 * 4, 1920, 1080, oScaled.data(), 1280 * 4, 1280, 720);
                }));
    // Equal sizes show what the scaler costs when there is nothing to scale. oCrop can be the
    // target because it was allocated for a full 1080p frame.
    std::printf("%-44s %8.3f ms/frame\n", "Box scale 1920x1080 -> 1920x1080 (copy)", TimeMs(100, [&] {
                    MyVideoEngine::ScaleImage(oScreen.data(), 1920 * 4, 1920, 1080, oCrop.data(), 1920 * 4, 1920, 1080);
                }));
    return 0;
}
