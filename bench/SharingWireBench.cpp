// Figures for the screen-sharing wire code: reading screen deltas (whole, and joined from
// 8,192-byte pieces first) and the region arithmetic of a full-screen change (every 16 x 16
// tile of a 1080p screen). Run by hand from a Release build. Targets: delta reading at
// 500 MB/s or more; the union of all 8,160 tiles within 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "sharing/MyRegion.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/RecordAssembler.h"
#include "sharing/wire/SharingWire.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A still frame as a fast presenter sends it: 64 JPEG tiles of 16 KiB and a few cache hits.
std::vector<uint8_t> BigDelta() {
    constexpr int kTiles = 64;
    // All 64 picture tiles point into this one buffer, so it has to outlive the EncodeDelta call.
    // It is declared before d, which means d is destroyed first and never holds pointers into
    // freed memory.
    std::vector<uint8_t> vData(16384, 0x5A);
    ScreenUpdateDelta d;
    d.m_hFrameId = 1;
    d.m_hDeltaType = ScreenUpdateDelta::STILL_FIRST | ScreenUpdateDelta::STILL_LAST;
    d.m_hNumberOfImage = kTiles + 16;
    d.m_oScreenUpdateItem = new ScreenUpdateItem[kTiles + 16];
    for (int i = 0; i < kTiles + 16; ++i) {
        ScreenUpdateItem& u = d.m_oScreenUpdateItem[i];
        // The items fill a grid of 64-pixel cells, 30 to a row, since 30 x 64 = 1920. Item 31
        // lands at (64, 64) and the last one, item 79, at (1216, 128).
        u.m_hX = int16_t((i % 30) * 64);
        u.m_hY = int16_t((i / 30) * 64);
        u.m_hWidth = 64;
        u.m_hHeight = 64;
        // The pixels belong to vData, so the item is marked as not owning them.
        u.m_bOwnData = false;
        if (i < kTiles) {
            u.m_sData = vData.data();
            u.m_lLength = int32_t(vData.size());
        } else {
            // Items 64 to 79 name a cache slot and a length but are given no data pointer here.
            u.m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_EXISTED;
            u.m_hCacheIndex = uint16_t(i);
            u.m_lLength = 4000;
        }
    }
    return SharingWire::EncodeDelta(d);
}

// Both loops parse the same encoded bytes 2,000 times, so the gap between the two rates is the
// price of joining the pieces. Rates are in units of 1e6 bytes, and making and destroying the
// parsed delta is part of the time.
void DeltaFigures() {
    const std::vector<uint8_t> v = BigDelta();
    const SharingWire::Limits uLimits;
    constexpr int kRounds = 2000;
    auto t0 = Clock::now();
    size_t iItems = 0;
    for (int i = 0; i < kRounds; ++i) {
        ScreenUpdateDelta d;
        if (!SharingWire::ParseDelta(v.data(), v.size(), d, uLimits))
            std::printf("parse failed\n");
        // The sum is printed, which keeps the parse result in use; 80 items a round over 2,000
        // rounds give 160,000.
        iItems += d.m_hNumberOfImage;
    }
    const double dWhole = Seconds(t0);
    std::printf("delta read whole:          %8.0f MB/s (%zu bytes x %d, %zu items)\n",
                double(v.size()) * kRounds / dWhole / 1e6, v.size(), kRounds, iItems);

    RecordAssembler oAssembler(RecordAssembler::Kind::DELTA, uLimits.m_lMaxDeltaSize);
    // The sizes are worked out before the clock starts. The inner loop uses them to step through
    // v, so they must add up to no more than v.size().
    const std::vector<size_t> vPieces = InteractiveElement::PieceSizes(v.size(), 8192, true);
    t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        size_t iAt = 0;
        for (size_t k = 0; k < vPieces.size(); ++k) {
            oAssembler.Add(v.data() + iAt, vPieces[k],
                           k == 0 ? RecordAssembler::Piece::HEAD : RecordAssembler::Piece::CONTINUATION);
            iAt += vPieces[k];
        }
        // The record is taken after the last piece of the round, and the next round opens with a
        // HEAD piece on the same assembler.
        const std::vector<uint8_t> vRecord = oAssembler.Take();
        ScreenUpdateDelta d;
        if (!SharingWire::ParseDelta(vRecord.data(), vRecord.size(), d, uLimits))
            std::printf("parse failed\n");
    }
    const double dJoined = Seconds(t0);
    std::printf("delta joined from pieces:  %8.0f MB/s (%zu pieces each)\n",
                double(v.size()) * kRounds / dJoined / 1e6, vPieces.size());
}

// A row has 1920 / 16 = 120 tiles. 1080 / 16 is 67.5, so there are 68 rows, and the last, starting
// at y = 1072, is cut to 8 pixels high. That makes 8,160 tiles, or 4,080 for the checkerboard,
// which keeps 60 in every row.
std::vector<RECT> Tiles1080p(bool bCheckerboard) {
    std::vector<RECT> v;
    for (int y = 0; y < 1080; y += 16)
        for (int x = 0; x < 1920; x += 16)
            if (!bCheckerboard || ((x / 16 + y / 16) % 2 == 0))
                v.push_back({x, y, x + 16, std::min(y + 16, 1080)});
    return v;
}

// Returns the shortest of the runs, because other load on the machine can lengthen a run but not
// shorten it. With zero rounds the starting value 1e9 comes back.
template <typename F>
double BestMilliseconds(int iRounds, F f) {
    double dBest = 1e9;
    for (int i = 0; i < iRounds; ++i) {
        const auto t0 = Clock::now();
        f();
        dBest = std::min(dBest, Seconds(t0) * 1e3);
    }
    return dBest;
}

void RegionFigures() {
    const std::vector<RECT> vAll = Tiles1080p(false);
    const std::vector<RECT> vChecker = Tiles1080p(true);
    int iCount = 0;
    const double dList = BestMilliseconds(50, [&] {
        MyRegion u;
        u.SetRectList(vAll);
        iCount = u.GetRectCount();
    });
    std::printf("union of %zu tiles (SetRectList):       %7.3f ms, %d box(es)\n", vAll.size(), dList, iCount);
    // The same tiles again, but with a one-tile region built and merged 8,160 times a round, where
    // the figure above makes a single call.
    const double dOneByOne = BestMilliseconds(50, [&] {
        MyRegion u;
        for (const RECT& r : vAll)
            u.Union(MyRegion(r));
        iCount = u.GetRectCount();
    });
    std::printf("union of %zu tiles (Union one by one):  %7.3f ms, %d box(es)\n", vAll.size(), dOneByOne, iCount);
    // Checkerboard tiles touch only at their corners, so no two of them can merge into a larger
    // rectangle.
    const double dChecker = BestMilliseconds(5, [&] {
        MyRegion u;
        u.SetRectList(vChecker);
        iCount = u.GetRectCount();
    });
    std::printf("union of %zu checkerboard tiles:         %7.3f ms, %d boxes\n", vChecker.size(), dChecker, iCount);
    MyRegion uChecker;
    uChecker.SetRectList(vChecker);
    // Both operands are built outside the timed work, so the figure covers just the difference and
    // its count.
    const MyRegion uScreen(RECT{0, 0, 1920, 1080});
    const double dSubtract = BestMilliseconds(50, [&] { iCount = uScreen.GetDifference(uChecker).GetRectCount(); });
    std::printf("screen minus the checkerboard:          %7.3f ms, %d boxes\n", dSubtract, iCount);
}
}  // namespace

int main() {
    DeltaFigures();
    RegionFigures();
    return 0;
}
