// Figures for the viewer: a 1080p still frame of WebP tiles from its 8,192-byte pieces to the
// screen buffer (joined, parsed, cache resolved, every tile drawn with the shared painter),
// and 1080p screen video decoded and copied into the viewer's back buffer. Run by hand from
// a Release build. Targets: the still within 60 ms; screen video at 25 frames a second or
// more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/CodecInterface.h"
#include "media/codecs/SceenVideoEncoder.h"
#include "media/codecs/ScreenItemPainter.h"
#include "sharing/viewer/ViewerDeltaReassembler.h"
#include "sharing/viewer/ViewerKernel.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "tools/TestPattern.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;
// The presenter's tiles are squares of this side (the last row and column shorter).
constexpr int TILE = 256;

double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The result only points into v, which must hold W x H x 4 bytes, outlive the ScreenBuffer and not
// be resized while it is in use.
ScreenBuffer Describe(std::vector<uint8_t>& v) {
    ScreenBuffer u;
    u.m_hWidth = W;
    u.m_hHeight = H;
    u.m_hBitsPerPixel = 32;
    u.m_hBytesPerLine = W * 4;
    u.m_pBits = v.data();
    return u;
}

// A still frame as the presenter sends it: WebP tiles in one delta, cut into
// element pieces.
std::vector<std::vector<uint8_t>> StillPieces(size_t& iDeltaBytes, int& iTiles) {
    // A slide with grain on every pixel (a photograph's worth of detail): far harder to
    // compress and decode than a clean slide.
    TestPattern::Picture vSlide = TestPattern::Slide(W, H, 3);
    // A fixed seed gives the same grain, and so the same work for the codec, on every run. The
    // multiplication wraps at 32 bits on purpose.
    uint32_t uSeed = 12345;
    for (size_t i = 0; i < vSlide.size(); i += 4) {
        uSeed = uSeed * 1664525u + 1013904223u;
        // Each colour channel takes its own byte of the seed, cut to six bits, so a value moves by
        // 63 at most. The fourth byte of the pixel is left alone.
        for (int c = 0; c < 3; ++c)
            vSlide[i + size_t(c)] = uint8_t(vSlide[i + size_t(c)] ^ ((uSeed >> (8 * c)) & 0x3F));
    }
    ScreenBuffer uScreen = Describe(vSlide);
    std::vector<std::unique_ptr<ScreenUpdateItem>> vTiles;
    for (int y = 0; y < H; y += TILE)
        for (int x = 0; x < W; x += TILE) {
            // Right and bottom are exclusive and clipped to the picture. 1920 / 256 gives 8
            // columns, the last 128 wide, and 1080 / 256 gives 5 rows, the last 56 high: 40 tiles.
            CodecRect r{x, y, std::min(x + TILE, W), std::min(y + TILE, H)};
            std::unique_ptr<ScreenUpdateItem> u(CodecInterface::WebPEncoding(&r, &uScreen, 80, 0, 0, true));
            // A tile that failed to encode is left out here and so also out of iTiles, the number
            // StillFigures expects to see drawn.
            if (u && u->m_lLength > 0)
                vTiles.push_back(std::move(u));
        }
    ScreenUpdateDelta d;
    d.m_hFrameId = 1;
    // Both flags are set because this one delta is the whole still, its first and its last part.
    d.m_hDeltaType = ScreenUpdateDelta::STILL_FIRST | ScreenUpdateDelta::STILL_LAST;
    d.m_hNumberOfImage = uint16_t(vTiles.size());
    d.m_oScreenUpdateItem = new ScreenUpdateItem[vTiles.size()];
    for (size_t i = 0; i < vTiles.size(); ++i) {
        ScreenUpdateItem& u = d.m_oScreenUpdateItem[i];
        u.m_hX = vTiles[i]->m_hX;
        u.m_hY = vTiles[i]->m_hY;
        u.m_hWidth = vTiles[i]->m_hWidth;
        u.m_hHeight = vTiles[i]->m_hHeight;
        u.m_iType = ScreenUpdateItem::WEBP_IMAGE;
        // The bytes still belong to vTiles. Owning them here as well would free them twice, and
        // vTiles has to live until the delta is encoded.
        u.m_bOwnData = false;
        u.m_sData = vTiles[i]->m_sData;
        u.m_lLength = vTiles[i]->m_lLength;
    }
    const std::vector<uint8_t> vDelta = SharingWire::EncodeDelta(d);
    iDeltaBytes = vDelta.size();
    iTiles = int(vTiles.size());
    std::vector<std::vector<uint8_t>> vPieces;
    size_t iAt = 0;
    // The pieces are consecutive slices: iAt is where the last one ended, so joining them in order
    // gives the delta back byte for byte.
    for (size_t n : InteractiveElement::PieceSizes(vDelta.size(), 8192, false)) {
        vPieces.emplace_back(vDelta.begin() + long(iAt), vDelta.begin() + long(iAt + n));
        iAt += n;
    }
    return vPieces;
}

void StillFigures() {
    size_t iDeltaBytes = 0;
    int iTiles = 0;
    // Encoding and cutting happen once, outside the clock; only the viewer's work is timed below.
    const auto vPieces = StillPieces(iDeltaBytes, iTiles);
    std::vector<uint8_t> vBuffer(size_t(W) * H * 4, 0xFF);
    ScreenBuffer uBuffer = Describe(vBuffer);
    constexpr int kRounds = 20;
    std::vector<double> vMs;
    for (int r = 0; r < kRounds; ++r) {
        // A new reassembler with a new cache each round, so that no round profits from tiles an
        // earlier one stored. It is made before the clock starts.
        ViewerDeltaReassembler o;
        o.CreateCache(0);
        auto t0 = Clock::now();
        ScreenUpdateList vItems;
        // Only the first piece is announced as the head. The result of Add is not looked at,
        // because a piece that went wrong shows up as missing tiles in the count after painting.
        for (size_t i = 0; i < vPieces.size(); ++i) {
            bool bHead = false;
            (void)o.Add(vPieces[i].data(), vPieces[i].size(),
                        i == 0 ? ViewerDeltaReassembler::Piece::HEAD : ViewerDeltaReassembler::Piece::CONTINUATION,
                        vItems, bHead);
        }
        int iDrawn = 0;
        for (auto& u : vItems)
            iDrawn += ScreenItemPainter::Paint(*u, uBuffer) == ScreenItemPainter::Result::DRAWN;
        vMs.push_back(Ms(t0));
        // A round that drew fewer tiles did less work, so its time would flatter the figure; the
        // bench gives up on the still instead of reporting it.
        if (iDrawn != iTiles) {
            std::printf("ViewerBench: only %d of %d tiles drawn\n", iDrawn, iTiles);
            return;
        }
    }
    std::sort(vMs.begin(), vMs.end());
    std::printf("1080p WebP still: %d tiles, %zu bytes in %zu pieces: median %.1f ms, worst %.1f ms (target <= 60 ms)\n",
                iTiles, iDeltaBytes, vPieces.size(), vMs[vMs.size() / 2], vMs.back());
}

// A window that paints as soon as it is posted to, so every frame may swap.
class PaintingWindow : public ViewerWindowSink {
public:
    // Keeps only a pointer: the buffers belong to the caller and must outlive this window or at
    // least its last Post.
    bool Create(const Setup& u) override {
        m_pBuffers = u.pBuffers;
        return true;
    }
    bool HasHandle() const override { return true; }
    // Takes the same mutex that PaintLock hands out. It is not recursive, so a caller that holds
    // the paint lock while posting would block itself.
    void Post(ViewerWindowMessage) override {
        std::lock_guard<std::mutex> g(m_uLock);
        if (m_pBuffers)
            m_pBuffers->SetFrontPainted();
    }
    void BecomeController(bool) override {}
    void PointerPosition(int& x, int& y) const override { x = y = 0; }
    std::mutex& PaintLock() override { return m_uLock; }

private:
    std::mutex m_uLock;
    ViewerScreenBuffers* m_pBuffers = nullptr;
};

void VideoFigures() {
    constexpr int kFrames = 75;
    struct Sink : MyScreenVideoCallback {
        // The encoded bytes are copied, so they outlast the call. vFrames and vKeys grow together,
        // and the decode loop relies on equal indexes.
        void EncodedImageCallback(const uint8_t* s, int n, bool bKey) override {
            vFrames.emplace_back(s, s + n);
            vKeys.push_back(bKey);
        }
        std::vector<std::vector<uint8_t>> vFrames;
        std::vector<bool> vKeys;
    } oEncoded;
    {
        // The inner block destroys the encoder before decoding is timed. The sink is declared
        // outside it because the encoder holds a pointer to it and the frames are needed later.
        SceenVideoEncoder oEncoder(&oEncoded, 0);
        if (!oEncoder.InitEncode(W, H, 25, 4000, 65535)) {
            std::printf("ViewerBench: the screen-video encoder did not start\n");
            return;
        }
        for (int i = 0; i < kFrames; ++i) {
            TestPattern::Picture v = TestPattern::Gradient(W, H, i * 4);
            // Only the first picture is requested as a key frame. Which frames really are keys is
            // taken from the callback, not from this argument.
            oEncoder.Encode(v.data(), W, H, i == 0);
        }
    }
    // A static hook shared by the whole process: it has to be in place before the viewer is set
    // up, and it is cleared at the end.
    ViewerWindowSink::m_pFactory = [] { return std::unique_ptr<ViewerWindowSink>(new PaintingWindow); };
    ViewerKernel oKernel([](std::unique_ptr<ClipboardRecord>) {});
    if (!oKernel.PresenterSetupViewer(W, H, W, H)) {
        std::printf("ViewerBench: the viewer could not be set up\n");
        return;
    }
    // The counter runs for the whole process, so the frames of this run are the difference from
    // its value here.
    const int64_t iBefore = ClientBase::m_iDecodedScreenVideoFrames.load();
    auto t0 = Clock::now();
    for (size_t i = 0; i < oEncoded.vFrames.size(); ++i) {
        ScreenUpdateList v;
        auto u = std::make_unique<ScreenUpdateItem>();
        u->m_iType = ScreenUpdateItem::SCREEN_VIDEO2;
        u->m_lLength = int32_t(oEncoded.vFrames[i].size());
        // Each item gets its own heap copy of the compressed frame. The allocation and the copy
        // fall inside the timed span.
        u->m_sData = new uint8_t[oEncoded.vFrames[i].size()];
        std::copy(oEncoded.vFrames[i].begin(), oEncoded.vFrames[i].end(), u->m_sData);
        v.push_back(std::move(u));
        if (!oKernel.ScreenUpdate(v, oEncoded.vKeys[i]))
            std::printf("ViewerBench: frame %zu did not decode\n", i);
    }
    // The rate counts frames that were decoded, not frames handed in: 75 in 1,500 ms would print
    // 50 fps, and a frame that failed lowers it.
    const double dMs = Ms(t0);
    const int64_t iDecoded = ClientBase::m_iDecodedScreenVideoFrames.load() - iBefore;
    std::printf("1080p screen video decode + copy: %lld frames in %.0f ms: %.1f fps (target >= 25 fps)\n",
                static_cast<long long>(iDecoded), dMs, dMs > 0 ? iDecoded * 1000.0 / dMs : 0.0);
    ViewerWindowSink::m_pFactory = nullptr;
}

}  // namespace

int main() {
    StillFigures();
    VideoFigures();
    return 0;
}
