// Where an output encoder's memory goes: one OpenH264 instance at 1920 x 1080 (or --size WxH)
// in screen-content mode, set up as the conversion sets it up, then with one further setting
// changed at a time (settings the conversion leaves at the encoder's default). For each: the
// heap the instance holds after set-up and at its peak while coding a desktop-like sequence
// (a key picture, small changes, scrolling, a scene change), the stream's size and whether
// the stream is byte for byte the one the conversion's settings give.
//
// The heap is read with mallinfo2 (the allocator's in-use bytes, mmapped blocks included), so
// it counts what the encoder asked for, not pages the kernel happened to map. Run alone:
//   ./EncoderMemoryBench [--size WxH] [--frames N] [--row N]
//
// At 1920 x 1080 with the conversion's settings (OpenH264 2.3) the instance allocates 47 MB at
// set-up and 53 MB once coding (42 MB resident), flat in the number of pictures; a heap profile
// of --row 0 shows where: the screen-content block features of the two reconstructed pictures
// 16.5 MB, three source pictures of the pre-processor 10.3 MB, the two reconstructed pictures
// 6.9 MB, the pre-processor's down-sampling buffers 6.3 MB (taken at the first picture: the
// growth after set-up), two bit-stream buffers 6.3 MB, the feature search's preparation
// 4.1 MB, macroblock lists and the rest about 3 MB. The encoder already picks one reference
// picture here; each further one costs 12 MB (a picture and its block features). None of the
// settings the conversion leaves at their default cuts memory while keeping the stream.
// --row runs one row alone (0: the conversion's settings), for a heap profiler's view of it:
//   heaptrack ./EncoderMemoryBench --row 0 --frames 8

#include <malloc.h>
#include <unistd.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "converter/OutputStage.h"
#include "media/output/VideoContext.h"

namespace {

int W = 1920, H = 1080, FRAMES = 120, ONLY_ROW = -1;

// Resident bytes of the process (pages touched and kept).
size_t Resident() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long iSize = 0, iResident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &iSize, &iResident) != 2)
            iResident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(iResident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A desktop-like picture in I420: window areas, text-like strokes; iShift scrolls it, iFrame
// moves a cursor and changes a small clock; bScene swaps to another picture altogether.
void DrawPicture(std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v, int iShift, int iFrame,
                 bool bScene) {
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const int sx = c + iShift + (bScene ? 97 : 0), sy = r + iShift / 2;
            int l = 200 + ((sx / 240 + sy / 160) % 2) * 30;
            if ((sy % 18) > 4 && (sy % 18) < 14 && ((sx / 3) % 5) != 0 && ((sx / 40) % 4) != 3)
                l = 40 + (sx * 7 + sy * 3) % 50;
            if (bScene)
                l = 255 - l;
            y[static_cast<size_t>(r) * W + c] = static_cast<uint8_t>(std::min(l, 235));
        }
    for (int r = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c) {
            u[static_cast<size_t>(r) * (W / 2) + c] = static_cast<uint8_t>(128 + ((c + iShift) / 60) % 8);
            v[static_cast<size_t>(r) * (W / 2) + c] = static_cast<uint8_t>(128 - ((r + iShift) / 40) % 8);
        }
    for (int r = 20; r < std::min(H, 60); ++r)
        for (int c = std::max(0, W - 220); c < W - 20; ++c)
            y[static_cast<size_t>(r) * W + c] = ((c / 9 + iFrame) % 3 == 0 && (r / 5) % 2 == 0) ? 20 : 235;
    const int cx = 300 + (iFrame * 13) % std::max(1, W - 400), cy = std::min(H - 40, 500);
    for (int r = cy; r < cy + 32; ++r)
        for (int c = cx; c < cx + 32 - (r - cy); ++c)
            y[static_cast<size_t>(r) * W + c] = 16;
}

// The conversion's encoder settings (VideoContext's, with the output stage's bit rate, 25
// pictures a second and a key picture every 1,800); everything else stays at the encoder's
// default unless a row below changes it.
void ConversionSettings(ISVCEncoder* pEncoder, SEncParamExt& p) {
    VideoContext::EncoderShape uShape;
    uShape.m_iWidth = W;
    uShape.m_iHeight = H;
    uShape.m_iBitRate = uShape.m_iMaxBitRate = OutputStage::VIDEO_BIT_RATE;
    uShape.m_iFrameRate = 25;
    uShape.m_iSliceMode = SM_FIXEDSLCNUM_SLICE;
    uShape.m_iSliceCount = 0;
    uShape.m_iIntraPeriod = 1800;
    uShape.m_iThreads = 1;
    VideoContext::FillEncoderParams(pEncoder, uShape, p);
}

struct Result {
    bool bOk = false;
    size_t iAfterSetup = 0, iPeak = 0, iBytes = 0, iResident = 0;
    uint64_t iHash = 1469598103934665603ull;
};

Result Measure(const std::function<void(SEncParamExt&)>& fChange) {
    Result r;
    std::vector<uint8_t> y(static_cast<size_t>(W) * H), u(static_cast<size_t>(W / 2) * (H / 2)), v(u.size());
    malloc_trim(0);
    const size_t iBase = HeapInUse(), iResidentBase = Resident();
    ISVCEncoder* pEncoder = nullptr;
    if (WelsCreateSVCEncoder(&pEncoder) != 0 || !pEncoder)
        return r;
    int iQuiet = WELS_LOG_QUIET;
    pEncoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &iQuiet);
    SEncParamExt p;
    ConversionSettings(pEncoder, p);
    fChange(p);
    if (pEncoder->InitializeExt(&p) != 0) {
        WelsDestroySVCEncoder(pEncoder);
        return r;
    }
    r.iAfterSetup = r.iPeak = HeapInUse() - iBase;
    bool bOk = true;
    for (int i = 0; i < FRAMES && bOk; ++i) {
        // Small changes, then scrolling, then a different picture, then small changes again.
        const int iPhase = i * 4 / FRAMES;
        const int iShift = iPhase == 1 ? (i - FRAMES / 4) * 8 : (iPhase >= 2 ? FRAMES * 2 : 0);
        DrawPicture(y, u, v, iShift, i, iPhase >= 2);
        SSourcePicture uPicture {};
        uPicture.iColorFormat = videoFormatI420;
        uPicture.iPicWidth = W;
        uPicture.iPicHeight = H;
        uPicture.iStride[0] = W;
        uPicture.iStride[1] = uPicture.iStride[2] = W / 2;
        uPicture.pData[0] = y.data();
        uPicture.pData[1] = u.data();
        uPicture.pData[2] = v.data();
        uPicture.uiTimeStamp = static_cast<long long>(i) * 40;
        SFrameBSInfo uInfo {};
        bOk = pEncoder->EncodeFrame(&uPicture, &uInfo) == cmResultSuccess;
        for (int l = 0; bOk && l < uInfo.iLayerNum; ++l) {
            const SLayerBSInfo& rLayer = uInfo.sLayerInfo[l];
            size_t n = 0;
            for (int k = 0; k < rLayer.iNalCount; ++k)
                n += static_cast<size_t>(rLayer.pNalLengthInByte[k]);
            for (size_t k = 0; k < n; ++k)
                r.iHash = (r.iHash ^ rLayer.pBsBuf[k]) * 1099511628211ull;
            r.iBytes += n;
        }
        r.iPeak = std::max(r.iPeak, HeapInUse() - iBase);
    }
    // The pictures above were touched before the base was read: the growth is the encoder's.
    const size_t iResidentNow = Resident();
    r.iResident = iResidentNow - std::min(iResidentNow, iResidentBase);
    pEncoder->Uninitialize();
    WelsDestroySVCEncoder(pEncoder);
    r.bOk = bOk;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size" && std::sscanf(argv[i + 1], "%dx%d", &W, &H) == 2 && W >= 64 && H >= 64 && W <= 4096 &&
            H <= 4096 && W % 2 == 0 && H % 2 == 0) {
            continue;
        } else if (a == "--frames" && (FRAMES = std::atoi(argv[i + 1])) >= 4 && FRAMES <= 10000) {
            continue;
        } else if (a == "--row" && (ONLY_ROW = std::atoi(argv[i + 1])) >= 0) {
            continue;
        }
        std::fprintf(stderr, "usage: %s [--size WxH] [--frames N] [--row N]\n", argv[0]);
        return 2;
    }
    struct Row {
        const char* sName;
        std::function<void(SEncParamExt&)> fChange;
    } const rows[] = {
        {"the conversion's settings", [](SEncParamExt&) {}},
        {"reference pictures 1", [](SEncParamExt& p) { p.iNumRefFrame = 1; }},
        {"reference pictures 2", [](SEncParamExt& p) { p.iNumRefFrame = 2; }},
        {"reference pictures 4", [](SEncParamExt& p) { p.iNumRefFrame = 4; }},
        {"long-term reference count 1", [](SEncParamExt& p) { p.iLTRRefNum = 1; }},
        {"long-term references on *", [](SEncParamExt& p) { p.bEnableLongTermReference = true; }},
        {"complexity low", [](SEncParamExt& p) { p.iComplexityMode = LOW_COMPLEXITY; }},
        {"complexity high", [](SEncParamExt& p) { p.iComplexityMode = HIGH_COMPLEXITY; }},
        {"scene change detection off", [](SEncParamExt& p) { p.bEnableSceneChangeDetect = false; }},
        {"background detection off *", [](SEncParamExt& p) { p.bEnableBackgroundDetection = false; }},
        {"one slice", [](SEncParamExt& p) { p.sSpatialLayers[0].sSliceArgument.uiSliceNum = 1; }},
        {"single-slice mode *",
         [](SEncParamExt& p) { p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE; }},
        {"threads 4 *", [](SEncParamExt& p) { p.iMultipleThreadIdc = 4; }},
        {"padding off", [](SEncParamExt& p) { p.iPaddingFlag = 0; }},
    };
    std::printf("EncoderMemoryBench: %d x %d, %d pictures, screen content; * changes a setting the "
                "conversion fixes (shown for the cost only)\n",
                W, H, FRAMES);
    std::printf("%-30s %10s %10s %8s %12s %8s %s\n", "setting", "set-up MB", "peak MB", "B/pixel",
                "resident MB", "stream", "same stream");
    Result uBase;
    for (const Row& row : rows) {
        const int iRow = static_cast<int>(&row - rows);
        if (ONLY_ROW >= 0 && iRow != ONLY_ROW && iRow != 0)
            continue;
        const Result r = Measure(row.fChange);
        if (&row == &rows[0])
            uBase = r;
        if (!r.bOk) {
            std::printf("%-30s refused or failed\n", row.sName);
            continue;
        }
        std::printf("%-30s %10.1f %10.1f %8.1f %12.1f %7.1f%% %s\n", row.sName, r.iAfterSetup / 1048576.0,
                    r.iPeak / 1048576.0, double(r.iPeak) / (double(W) * H), r.iResident / 1048576.0,
                    uBase.iBytes ? 100.0 * (double(r.iBytes) - double(uBase.iBytes)) / double(uBase.iBytes) : 0.0,
                    r.iHash == uBase.iHash && r.iBytes == uBase.iBytes ? "yes" : "no");
        std::fflush(stdout);
    }
    return 0;
}
