/*
 * Encodes rectangles of synthetic screens, decodes the tiles again and compares them with pixels
 * read straight from the source buffer. Expected supplies that reference and Decode the result,
 * both as opaque 32-bit pixels, so one comparison serves 16-bit and 32-bit screens and the
 * different image formats. Lossless tiles must match byte for byte, while others are held to a
 * colour count or a PSNR bound. The snapshot tests do the same with a file on disk, after their
 * fixture has pointed XDG_DATA_HOME at a private folder.
 */
#include "sharing/presenter/TileEncoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/PrivateTestFolder.h"
#include "common/ScreenFrames.h"
#include "common/TestScreen.h"
#include "gui/GUIEnvironment.h"
#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/ChatTextRenderer.h"
#include "media/codecs/CodecInterface.h"
#include "media/codecs/CxImage.h"
#include "sharing/MeetingInfoPage.h"
#include "sharing/MeetingInfoText.h"
#include "support/ClientBase.h"

namespace {

// Global environments are torn down after the last test has run, so the font configuration stays
// available to each test that draws text and is released once.
class ReleaseFontsAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ChatTextRenderer::ReleaseFontConfiguration(); }
};
// Initialising this variable registers the environment before the tests start. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_pReleaseFontsAtEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontsAtEnd);

constexpr int W = 320, H = 240;

// A presenter's screen: smooth colour ramps (many colours, as photos and shaded windows
// have), flat areas and dark text stripes. The fourth byte is left 0, as some writers of the
// screen leave it: a tile must come out opaque all the same.
TestScreen MakeScreen() {
    TestScreen s(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &s.oPixels[(size_t(y) * W + x) * 4];
            // Blue climbs with x from 40 to 199, green with y from 60 to 209, and red falls along
            // both from 200 to 81. At x = 319 the blue sum is 40 + 319 * 160 / 320, where integer
            // division gives 159.
            p[0] = uint8_t(40 + x * 160 / W);
            p[1] = uint8_t(60 + y * 150 / H);
            p[2] = uint8_t(200 - (x + y) * 120 / (W + H));
            // The flat panel covers x = 201 to 319 and y = 0 to 99. The tests pick their text
            // rectangles inside it and their ramp rectangles outside it.
            if (x > 200 && y < 100) p[0] = 235, p[1] = 230, p[2] = 225;
            // Stripes fill rows 4 to 7 of each 16 and leave a gap 6 columns wide in each 30. They
            // have to be painted after the panel colour, which would cover them otherwise.
            if (x > 200 && y < 100 && (y / 4) % 4 == 1 && (x / 6) % 5 != 4) p[0] = p[1] = p[2] = 40;
            p[3] = 0;
        }
    return s;
}

// The same screen as 16-bit RGB555 words.
struct TestScreen16 {
    explicit TestScreen16(const TestScreen& s) : vPixels(size_t(W) * H * 2) {
        for (size_t i = 0; i < size_t(W) * H; ++i) {
            const uint8_t* p = &s.oPixels[i * 4];
            // Blue, green, red 235, 230, 225 shrink to 29, 28, 28 and pack into 0x739D. The low
            // three bits of each channel are lost here, so Expected has to start from these words
            // and not from the 32-bit screen.
            const uint16_t v = uint16_t((p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3));
            // The low byte goes first, the order in which Expected puts the word together again.
            vPixels[i * 2] = uint8_t(v);
            vPixels[i * 2 + 1] = uint8_t(v >> 8);
        }
        oBuffer.m_hWidth = W;
        oBuffer.m_hHeight = H;
        oBuffer.m_hBitsPerPixel = 16;
        oBuffer.m_hBytesPerLine = W * 2;
        // The buffer merely points into vPixels, so it is usable as long as this object lives.
        oBuffer.m_pBits = vPixels.data();
    }
    std::vector<uint8_t> vPixels;
    ScreenBuffer oBuffer;
};

// The area of a screen as opaque 32-bit pixels (16-bit ones widened as the encoders do).
std::vector<uint8_t> Expected(const ScreenBuffer& b, const RECT& rc) {
    // The area must lie inside the buffer: coordinates are turned into addresses without a check,
    // so callers pass rectangles that are already clipped.
    std::vector<uint8_t> v;
    for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x) {
            const uint8_t* p = b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(x) * (b.m_hBitsPerPixel / 8);
            if (b.m_hBitsPerPixel == 32) {
                // The source's fourth byte is ignored and 255 put in its place, because a tile has
                // to be opaque even where the screen holds 0.
                v.insert(v.end(), {p[0], p[1], p[2], 255});
            } else {
                const uint16_t w = uint16_t(p[0] | p[1] << 8);
                // Each five-bit channel moves to the top of its byte and the low three bits stay
                // 0. The word 0x739D comes out as 232, 224, 224.
                v.insert(v.end(), {uint8_t(w << 3), uint8_t((w >> 2) & 0xF8), uint8_t((w >> 7) & 0xF8), 255});
            }
        }
    return v;
}

// Decodes an item of any tile type into opaque 32-bit pixels of the item's size.
std::vector<uint8_t> Decode(ScreenUpdateItem& rItem) {
    // An empty result means the item could not be decoded. The compared areas are not empty, so a
    // failure shows up as a mismatch in the caller.
    if (rItem.m_iType == ScreenUpdateItem::WEBP_IMAGE) {
        TestScreen oTarget(rItem.m_hWidth, rItem.m_hHeight, 0);
        // The target is just as large as the tile, so the item is decoded through a record that
        // leaves out the tile's position on the screen.
        ScreenUpdateItem oAtOrigin;
        oAtOrigin.m_iType = rItem.m_iType;
        oAtOrigin.m_hWidth = rItem.m_hWidth;
        oAtOrigin.m_hHeight = rItem.m_hHeight;
        oAtOrigin.m_sData = rItem.m_sData;
        oAtOrigin.m_lLength = rItem.m_lLength;
        // The bytes still belong to rItem. The borrowed record must not release them as well.
        oAtOrigin.m_bOwnData = false;
        if (!CodecInterface::WebPDecoding(&oAtOrigin, &oTarget.oBuffer)) return {};
        // The fourth byte is set to 255 as in Expected, so the comparison rests on the three
        // colour bytes.
        for (size_t i = 3; i < oTarget.oPixels.size(); i += 4) oTarget.oPixels[i] = 255;
        return oTarget.oPixels;
    }
    CxImage oImage;
    // The dimensions are compared before the pixels are copied, since the copy takes its length
    // from the image and the caller expects the item's size.
    if (!oImage.Decode(rItem.m_sData, uint32_t(rItem.m_lLength), CXIMAGE_FORMAT_UNKNOWN) ||
        oImage.GetWidth() != rItem.m_hWidth || oImage.GetHeight() != rItem.m_hHeight)
        return {};
    return std::vector<uint8_t>(oImage.GetBits(), oImage.GetBits() + size_t(oImage.GetWidth()) * oImage.GetHeight() * 4);
}

// Counts distinct colours by their first three bytes; the fourth is left out, so two pixels
// differing in opacity alone count as one.
size_t Colours(const std::vector<uint8_t>& v) {
    std::set<uint32_t> s;
    for (size_t i = 0; i < v.size(); i += 4) s.insert(uint32_t(v[i]) | v[i + 1] << 8 | v[i + 2] << 16);
    return s.size();
}

// Error diffusion shows as one source colour coming out as several: a quantiser without it
// maps every pixel of a colour to the same palette entry.
bool EachColourMapsToOne(const std::vector<uint8_t>& vSource, const std::vector<uint8_t>& vDecoded) {
    // Remembers the first result seen for each source colour. If a colour came out as A at one
    // pixel and as B at a later one, the function returns false there. Both vectors must have the
    // same length, which the caller asserts beforehand.
    std::map<uint32_t, uint32_t> m;
    for (size_t i = 0; i < vSource.size(); i += 4) {
        const uint32_t uFrom = uint32_t(vSource[i]) | vSource[i + 1] << 8 | vSource[i + 2] << 16;
        const uint32_t uTo = uint32_t(vDecoded[i]) | vDecoded[i + 1] << 8 | vDecoded[i + 2] << 16;
        // When the colour is already known, emplace leaves the stored result alone and reports
        // false, and the two results are then compared.
        if (!m.emplace(uFrom, uTo).second && m[uFrom] != uTo) return false;
    }
    return true;
}

// "annotation-" year (4 digits), month (2), day (1 or 2, not padded), hour, minute, second (2
// each), ".png".
bool IsSnapshotName(const std::string& sName) {
    const std::string sPrefix = "annotation-", sSuffix = ".png";
    // The length test has to come first: for a shorter name the subtraction in the suffix test
    // would wrap around. It also turns away a name with nothing between prefix and suffix.
    if (sName.size() <= sPrefix.size() + sSuffix.size() || sName.compare(0, sPrefix.size(), sPrefix) != 0 ||
        sName.compare(sName.size() - sSuffix.size(), sSuffix.size(), sSuffix) != 0)
        return false;
    const std::string sStamp = sName.substr(sPrefix.size(), sName.size() - sPrefix.size() - sSuffix.size());
    // Starts with one empty field for the year, and each dash opens the next. Two dashes in a row
    // leave an empty field, which the length checks refuse.
    std::vector<std::string> vFields(1);
    for (char c : sStamp) {
        if (c == '-')
            vFields.emplace_back();
        else if (c >= '0' && c <= '9')
            vFields.back().push_back(c);
        else
            return false;
    }
    // The 0 is a placeholder for the day, whose length varies. The loop skips it and the last line
    // checks it: 7 and 17 pass, 07 and 123 do not.
    const size_t aLengths[] = {4, 2, 0, 2, 2, 2};
    if (vFields.size() != 6) return false;
    for (size_t i = 0; i < 6; ++i)
        if (i != 2 && vFields[i].size() != aLengths[i]) return false;
    return !vFields[2].empty() && vFields[2].size() <= 2 && vFields[2][0] != '0';
}

}  // namespace

TEST(TileEncoderTest, EachLevelAndViewerGetsItsFormat) {
    TestScreen oScreen = MakeScreen();
    TestScreen16 oScreen16(oScreen);
    // Starts at y = 104, below the flat panel, so no panel pixel gets in.
    const RECT rcRamp{16, 104, 176, 224};   // colour ramps: far more than 256 colours
    const RECT rcText{208, 8, 304, 88};     // two colours and stripes
    // EXACT asks for equal pixels, PALETTE for at most 256 undithered colours close to the source,
    // and LOSSY for closeness alone.
    enum Check { EXACT, PALETTE, LOSSY };
    struct Row {
        const char* sWhat;
        int iLevel;
        bool bBrowser;
        bool bGood;
        bool b16Bit;
        RECT rc;
        int iType;
        Check eCheck;
    } rows[] = {
        {"level 2, browser: GIF of the nearest palette colours", 2, true, true, false, rcRamp,
         ScreenUpdateItem::GIF_IMAGE, PALETTE},
        {"level 2, browser, few colours: GIF keeps them exactly", 2, true, true, false, rcText,
         ScreenUpdateItem::GIF_IMAGE, EXACT},
        {"level 3, browser: JPEG", 3, true, true, false, rcRamp, ScreenUpdateItem::JPEG_IMAGE, LOSSY},
        {"level 4, browser: JPEG", 4, true, false, false, rcRamp, ScreenUpdateItem::JPEG_IMAGE, LOSSY},
        {"level 4, browser, 16-bit screen: JPEG", 4, true, false, true, rcRamp, ScreenUpdateItem::JPEG_IMAGE, LOSSY},
        {"level 5, browser: PNG", 5, true, true, false, rcRamp, ScreenUpdateItem::PNG_IMAGE, EXACT},
        {"level 5, browser, 16-bit screen: PNG", 5, true, true, true, rcText, ScreenUpdateItem::PNG_IMAGE, EXACT},
        {"level 2, WebP viewer: lossy WebP", 2, false, true, false, rcRamp, ScreenUpdateItem::WEBP_IMAGE, LOSSY},
        {"level 3, WebP viewer, slow connection", 3, false, false, false, rcRamp, ScreenUpdateItem::WEBP_IMAGE, LOSSY},
        {"level 3, WebP viewer, good connection", 3, false, true, false, rcRamp, ScreenUpdateItem::WEBP_IMAGE, LOSSY},
        {"level 4, WebP viewer", 4, false, true, false, rcRamp, ScreenUpdateItem::WEBP_IMAGE, LOSSY},
        {"level 5, WebP viewer: lossless", 5, false, false, false, rcRamp, ScreenUpdateItem::WEBP_IMAGE, EXACT},
        {"level 5, WebP viewer, 16-bit screen", 5, false, true, true, rcText, ScreenUpdateItem::WEBP_IMAGE, EXACT},
    };
    for (const Row& r : rows) {
        const ScreenBuffer& b = r.b16Bit ? oScreen16.oBuffer : oScreen.oBuffer;
        std::unique_ptr<ScreenUpdateItem> pItem = TileEncoder::EncodeUpdatedRect(&b, r.iLevel, r.rc, 75, r.bBrowser, r.bGood);
        ASSERT_NE(pItem, nullptr) << r.sWhat;
        EXPECT_EQ(pItem->m_iType, r.iType) << r.sWhat;
        EXPECT_EQ(pItem->m_hX, r.rc.left) << r.sWhat;
        EXPECT_EQ(pItem->m_hY, r.rc.top) << r.sWhat;
        EXPECT_EQ(pItem->m_hWidth, r.rc.right - r.rc.left) << r.sWhat;
        EXPECT_EQ(pItem->m_hHeight, r.rc.bottom - r.rc.top) << r.sWhat;
        EXPECT_TRUE(pItem->m_bOwnData && !pItem->m_bDeleteData) << r.sWhat << ": encoder memory, released with free()";
        EXPECT_EQ(pItem->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NONE) << r.sWhat;
        EXPECT_EQ(pItem->m_hCacheIndex, 0xFFFF) << r.sWhat;

        const std::vector<uint8_t> vExpected = Expected(b, r.rc);
        const std::vector<uint8_t> vDecoded = Decode(*pItem);
        // Psnr and EachColourMapsToOne are given a pixel count taken from the expected data, so a
        // shorter decoded vector must stop the test here.
        ASSERT_EQ(vDecoded.size(), vExpected.size()) << r.sWhat << ": the tile does not decode to its size";
        const double fPsnr = screenframes::Psnr(vDecoded.data(), vExpected.data(), vExpected.size() / 4);
        switch (r.eCheck) {
        case EXACT:
            EXPECT_EQ(vDecoded, vExpected) << r.sWhat;
            break;
        case PALETTE:
            // Guards the test's own input: with 256 colours or fewer a palette could hold them
            // all, and the checks below would say nothing about reduction.
            ASSERT_GT(Colours(vExpected), 256u) << r.sWhat << ": the area must need reducing";
            EXPECT_LE(Colours(vDecoded), 256u) << r.sWhat;
            EXPECT_TRUE(EachColourMapsToOne(vExpected, vDecoded)) << r.sWhat << ": colours were dithered";
            // The bound is lower than for the lossy formats, because 256 palette entries stand in
            // for a much larger number of ramp colours.
            EXPECT_GE(fPsnr, 28.0) << r.sWhat;
            break;
        case LOSSY:
            EXPECT_GE(fPsnr, 35.0) << r.sWhat;
            break;
        }
    }
}

TEST(TileEncoderTest, TheWebPMethodFollowsTheContentAndLosslessTilesDecodeEqual) {
    TestScreen oScreen = MakeScreen();
    const ScreenBuffer& b = oScreen.oBuffer;
    struct Row {
        const char* sWhat;
        int iLevel;
        RECT rc;
        int iMethod;
        // Rows that give no motion count as still, so for them level and content decide the
        // method.
        TileEncoder::Motion eMotion = TileEncoder::Motion::STILL;
    };
    // The area from x = 210 lies wholly in the two-colour panel. Starting at x = 120 instead adds
    // 81 columns of ramp, enough to turn the choice to the fast method. The last row, once
    // clipped, is the same area as the first and gets the same answer.
    const Row aRows[] = {
        {"text on a flat page, lossless", 5, {210, 0, 320, 100}, TileEncoder::DENSE_WEBP_METHOD},
        {"text on a flat page that keeps changing, lossless", 5, {210, 0, 320, 100}, TileEncoder::FAST_WEBP_METHOD,
         TileEncoder::Motion::KEEPS_CHANGING},
        {"a colour ramp, lossless", 5, {0, 100, 200, 240}, TileEncoder::FAST_WEBP_METHOD},
        {"text beside a ramp, lossless", 5, {120, 0, 320, 100}, TileEncoder::FAST_WEBP_METHOD},
        {"text on a flat page, lossy level 2", 2, {210, 0, 320, 100}, TileEncoder::FAST_WEBP_METHOD},
        {"text on a flat page, lossy level 3", 3, {210, 0, 320, 100}, TileEncoder::FAST_WEBP_METHOD},
        {"text on a flat page, lossy level 4", 4, {210, 0, 320, 100}, TileEncoder::FAST_WEBP_METHOD},
        {"text reaching past the screen, lossless", 5, {210, -50, 400, 100}, TileEncoder::DENSE_WEBP_METHOD},
    };
    for (const Row& r : aRows) {
        EXPECT_EQ(TileEncoder::WebPMethod(b, r.iLevel, r.rc, r.eMotion), r.iMethod) << r.sWhat;
        // The lossy rows check the choice of method alone, as their pixels need not match the
        // source.
        if (r.iLevel != 5)
            continue;
        auto pItem = TileEncoder::EncodeUpdatedRect(&b, 5, r.rc, 75, false, true, r.eMotion);
        ASSERT_TRUE(pItem) << r.sWhat;
        // Taken from the item, not from the row: one rectangle reaches past the screen, and
        // Expected would read outside the buffer with it.
        const RECT rcShown{pItem->m_hX, pItem->m_hY, pItem->m_hX + pItem->m_hWidth, pItem->m_hY + pItem->m_hHeight};
        EXPECT_EQ(Decode(*pItem), Expected(b, rcShown)) << r.sWhat << ": lossless at any method";
        // The denser method is the one used: the tile is smaller than the fast method's.
        CodecRect uArea{r.rc.left, r.rc.top, r.rc.right, r.rc.bottom};
        // The yardstick comes straight from the codec, without TileEncoder's choice of method. A
        // dense tile must be smaller than it, and a tile given the fast method must have the same
        // length.
        std::unique_ptr<ScreenUpdateItem> pFast(CodecInterface::WebPEncoding(&uArea, &oScreen.oBuffer, 75, 5, 0, true));
        ASSERT_TRUE(pFast && pFast->m_lLength > 0) << r.sWhat;
        if (r.iMethod == TileEncoder::DENSE_WEBP_METHOD)
            EXPECT_LT(pItem->m_lLength, pFast->m_lLength) << r.sWhat;
        else
            EXPECT_EQ(pItem->m_lLength, pFast->m_lLength) << r.sWhat;
    }
}

TEST(TileEncoderTest, JpegQualityIsFixedAtLevel3AndTheCallersAtLevel4) {
    TestScreen oScreen = MakeScreen();
    const RECT rc{0, 0, 256, 240};
    auto Encode = [&](int iLevel, int iQuality) {
        std::unique_ptr<ScreenUpdateItem> p = TileEncoder::EncodeUpdatedRect(&oScreen.oBuffer, iLevel, rc, iQuality, true, true);
        // GoogleTest's ASSERT macros return without a value and cannot be used in a lambda that
        // returns one, so a missing item is reported here and yields an empty vector.
        EXPECT_NE(p, nullptr);
        return p ? std::vector<uint8_t>(p->m_sData, p->m_sData + p->m_lLength) : std::vector<uint8_t>();
    };
    // Level 3 is quality 50 whatever the caller passes; level 4 follows the caller.
    EXPECT_EQ(Encode(3, 5), Encode(3, 95));
    // Ties the fixed quality to a number: level 3 called with 10 must produce the very bytes of
    // level 4 at 50.
    EXPECT_EQ(Encode(3, 10), Encode(4, 50));
    EXPECT_LT(Encode(4, 20).size(), Encode(4, 95).size());
    // Qualities beyond the scale are held to its ends, not wrapped around.
    EXPECT_EQ(Encode(4, 300), Encode(4, 100));
    // The lower end of the scale is 1, so a negative quality gives the same file as 1.
    EXPECT_EQ(Encode(4, -7), Encode(4, 1));
}

TEST(TileEncoderTest, RectanglesAreClippedToTheScreenAndEmptyOnesGiveNothing) {
    TestScreen oScreen = MakeScreen();
    struct Row {
        const char* sWhat;
        RECT rc;
        bool bItem;
        // Read just for rows that expect an item; the others leave it empty.
        RECT rcClipped;
    } rows[] = {
        {"zero wide", {50, 50, 50, 90}, false, {}},
        {"zero high", {50, 50, 90, 50}, false, {}},
        {"inverted", {90, 90, 50, 50}, false, {}},
        {"wholly right of the screen", {W, 0, W + 40, 40}, false, {}},
        {"wholly above the screen", {0, -60, 40, -1}, false, {}},
        {"over the right and bottom edges", {W - 30, H - 20, W + 50, H + 70}, true, {W - 30, H - 20, W, H}},
        {"over the left and top edges", {-25, -10, 40, 30}, true, {0, 0, 40, 30}},
        {"edges at the ends of int", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, true, {0, 0, W, H}},
    };
    // Eight rectangles, four levels and two kinds of viewer make 64 cases, since clipping must not
    // depend on the format. In the last row right minus left does not fit an int, so the edges
    // have to be clipped before a width is taken from them.
    for (const Row& r : rows)
        for (int iLevel = 2; iLevel <= 5; ++iLevel)
            for (bool bBrowser : {true, false}) {
                const std::string sWhat = std::string(r.sWhat) + ", level " + std::to_string(iLevel) +
                                          (bBrowser ? ", browser" : ", WebP");
                std::unique_ptr<ScreenUpdateItem> pItem =
                    TileEncoder::EncodeUpdatedRect(&oScreen.oBuffer, iLevel, r.rc, 75, bBrowser, true);
                if (!r.bItem) {
                    EXPECT_EQ(pItem, nullptr) << sWhat;
                    continue;
                }
                ASSERT_NE(pItem, nullptr) << sWhat;
                EXPECT_EQ(pItem->m_hX, r.rcClipped.left) << sWhat;
                EXPECT_EQ(pItem->m_hY, r.rcClipped.top) << sWhat;
                EXPECT_EQ(pItem->m_hWidth, r.rcClipped.right - r.rcClipped.left) << sWhat;
                EXPECT_EQ(pItem->m_hHeight, r.rcClipped.bottom - r.rcClipped.top) << sWhat;
                const std::vector<uint8_t> vExpected = Expected(oScreen.oBuffer, r.rcClipped);
                const std::vector<uint8_t> vDecoded = Decode(*pItem);
                ASSERT_EQ(vDecoded.size(), vExpected.size()) << sWhat;
                // Level 5 is lossless for both kinds of viewer. For the lower levels the position
                // and size checked above are enough here.
                if (iLevel == 5) {
                    EXPECT_EQ(vDecoded, vExpected) << sWhat;
                }
            }
}

TEST(TileEncoderTest, UnusableBuffersAndLevelsGiveNothing) {
    TestScreen oScreen = MakeScreen();
    const RECT rc{0, 0, 64, 64};
    struct Row {
        const char* sWhat;
        // Damages a copy of the screen's description. The two level rows leave it intact, so there
        // the level alone must cause the refusal.
        void (*fBreak)(ScreenBuffer&);
        int iLevel;
    } rows[] = {
        {"8-bit screen", [](ScreenBuffer& b) { b.m_hBitsPerPixel = 8; }, 4},
        {"no pixels", [](ScreenBuffer& b) { b.m_pBits = nullptr; }, 4},
        {"rows shorter than the width", [](ScreenBuffer& b) { b.m_hBytesPerLine = 100; }, 5},
        {"level below 2", [](ScreenBuffer&) {}, 1},
        {"level above 5", [](ScreenBuffer&) {}, 6},
    };
    for (const Row& r : rows) {
        // A new copy for each row keeps one kind of damage from hiding another.
        ScreenBuffer uBroken = oScreen.oBuffer;
        r.fBreak(uBroken);
        for (bool bBrowser : {true, false})
            EXPECT_EQ(TileEncoder::EncodeUpdatedRect(&uBroken, r.iLevel, rc, 75, bBrowser, true), nullptr) << r.sWhat;
    }
    EXPECT_EQ(TileEncoder::EncodeUpdatedRect(nullptr, 4, rc, 75, true, true), nullptr);
}

TEST(TileEncoderTest, MeetingInfoImageIsThePageAsPng) {
    // The client values are global, so they are reset before the test and again at its end.
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    v.m_sClientName = "Quillora";
    // The topic carries printf conversion sequences and the conference number below has three
    // lines, so the page is drawn from more than plain one-line text.
    v.m_sCurrentMeetingTopic = "%s%n weekly";
    v.m_sConferenceNumber = "US 0100\r\nUK 0200\r\nDE 0300";
    v.m_sAttendeeAccessCode = "4321";
    GUIEnvironment::SetClientValues(v);
    ClientBase::m_sHostFirstName.Set("Ana");
    ClientBase::m_sHostLastName.Set("Lima");

    const int iWidth = 640, iHeight = 400;
    std::unique_ptr<ScreenUpdateItem> pItem = TileEncoder::DrawMeetingInfoImage(iWidth, iHeight);
    ASSERT_NE(pItem, nullptr);
    EXPECT_EQ(pItem->m_iType, ScreenUpdateItem::PNG_IMAGE);
    EXPECT_EQ(pItem->m_hX, 0);
    EXPECT_EQ(pItem->m_hY, 0);
    EXPECT_EQ(pItem->m_hWidth, iWidth);
    EXPECT_EQ(pItem->m_hHeight, iHeight);
    EXPECT_FALSE(pItem->m_bDeleteData);

    // The picture is the page drawn from the client's texts, pixel for pixel.
    TestScreen oPage(iWidth, iHeight);
    MeetingInfoText::Texts uTexts;
    // Collects the texts from the global values set above, the same source the image under test
    // depends on, so it must run before they are reset.
    GetMeetingInfoText(uTexts.m_sWelcome, uTexts.m_sHost, uTexts.m_sSubject, uTexts.m_sConferenceNumber,
                       uTexts.m_sAccessCode);
    MeetingInfoPage oRenderer;
    ASSERT_TRUE(oRenderer.Draw(oPage.oBuffer, uTexts, MeetingInfoPage::CurrentLabels()));
    // Comparing the pictures cannot show a text that both of them lack, so the number of placed
    // pieces is checked as well.
    EXPECT_EQ(oRenderer.GetPlacements().size(), 10u);
    EXPECT_EQ(Decode(*pItem), oPage.oPixels);

    // Zero, negative and very large sizes give no image. The type named in the first element is
    // what lets the remaining braces become pairs.
    for (auto [iW, iH] : {std::pair{0, 10}, {10, 0}, {-5, 10}, {16384, 10}, {10, 20000}})
        EXPECT_EQ(TileEncoder::DrawMeetingInfoImage(iW, iH), nullptr) << iW << " x " << iH;

    // The host's names are held by ClientBase, not among the client values, and are cleared on
    // their own so that later tests do not see them.
    ClientBase::m_sHostFirstName.Set("");
    ClientBase::m_sHostLastName.Set("");
    GUIEnvironment::ResetForTesting();
}

// Sends snapshots to a private folder by way of XDG_DATA_HOME and puts the variable back
// afterwards. GoogleTest builds a new fixture object for each test, so each one gets its own
// folder member and its own saved value.
class TileEncoderSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_oFolder.Path().empty());
        // The text is copied before setenv runs, because the pointer from getenv may not outlive a
        // change to the variable. The flag tells a variable that was empty from one that was not
        // set.
        if (const char* s = std::getenv("XDG_DATA_HOME")) m_sOldDataHome = s, m_bHadDataHome = true;
        setenv("XDG_DATA_HOME", m_oFolder.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_bHadDataHome)
            setenv("XDG_DATA_HOME", m_sOldDataHome.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    // Lists whatever is in the folder, not just PNG files, so a stray file would also upset the
    // counts the tests make.
    std::vector<std::filesystem::path> Snapshots() const {
        std::vector<std::filesystem::path> v;
        for (const auto& e : std::filesystem::directory_iterator(m_oFolder.Path())) v.push_back(e.path());
        return v;
    }
    PrivateTestFolder m_oFolder{"snapshot"};
    std::string m_sOldDataHome;
    bool m_bHadDataHome = false;
};

TEST_F(TileEncoderSnapshotTest, TheFileDecodesToTheSharedArea) {
    TestScreen oScreen = MakeScreen();
    // The buffer holds a virtual screen whose left monitor starts at x = -1280.
    const RECT rcFull{-1280, 0, -1280 + W, H};
    struct Row {
        const char* sWhat;
        RECT rcViewport;
        RECT rcArea;  // in the buffer
    } rows[] = {
        {"inside", {-1280 + 40, 20, -1280 + 200, 140}, {40, 20, 200, 140}},
        {"hanging over the buffer's edge", {-1280 + 250, 200, -1280 + 400, 300}, {250, 200, W, H}},
    };
    for (const Row& r : rows) {
        // Clears the previous row's file, so the single file found below is the one this row
        // saved. The names go down to seconds, and two quick saves could share one.
        for (const auto& p : Snapshots()) std::filesystem::remove(p);
        ASSERT_TRUE(TileEncoder::SaveAnnotation(&oScreen.oBuffer, rcFull, r.rcViewport)) << r.sWhat;
        const std::vector<std::filesystem::path> v = Snapshots();
        ASSERT_EQ(v.size(), 1u) << r.sWhat;
        // annotation-YEAR-MM-D-hh-mm-ss.png: only the day is not zero-padded.
        EXPECT_TRUE(IsSnapshotName(v[0].filename().string())) << v[0];
        std::ifstream oFile(v[0], std::ios::binary);
        // The extra parentheses around the first argument keep the line from being parsed as a
        // function declaration.
        const std::vector<uint8_t> vPng((std::istreambuf_iterator<char>(oFile)), std::istreambuf_iterator<char>());
        CxImage oImage;
        ASSERT_TRUE(oImage.Decode(vPng.data(), uint32_t(vPng.size()), CXIMAGE_FORMAT_PNG)) << r.sWhat;
        ASSERT_EQ(oImage.GetWidth(), uint32_t(r.rcArea.right - r.rcArea.left)) << r.sWhat;
        ASSERT_EQ(oImage.GetHeight(), uint32_t(r.rcArea.bottom - r.rcArea.top)) << r.sWhat;
        const std::vector<uint8_t> vDecoded(oImage.GetBits(),
                                            oImage.GetBits() + size_t(oImage.GetWidth()) * oImage.GetHeight() * 4);
        // Expected puts 255 in the fourth byte, so the saved picture must be opaque although the
        // screen holds 0 there.
        EXPECT_EQ(vDecoded, Expected(oScreen.oBuffer, r.rcArea)) << r.sWhat;
    }
}

TEST_F(TileEncoderSnapshotTest, NothingToSaveOrNowhereToSaveIsAFailure) {
    TestScreen oScreen = MakeScreen();
    const RECT rcFull{0, 0, W, H};
    EXPECT_FALSE(TileEncoder::SaveAnnotation(nullptr, rcFull, rcFull));
    EXPECT_FALSE(TileEncoder::SaveAnnotation(&oScreen.oBuffer, rcFull, RECT{10, 10, 10, 50})) << "empty viewport";
    EXPECT_FALSE(TileEncoder::SaveAnnotation(&oScreen.oBuffer, rcFull, RECT{W, 0, W + 100, H})) << "beside the screen";
    // Looked at before the variable is changed below, while the listed folder is still the save
    // target: a refused save leaves no file behind.
    EXPECT_TRUE(Snapshots().empty());
    // TearDown restores the variable, so it can be redirected again here without cleaning up.
    setenv("XDG_DATA_HOME", (m_oFolder.Path() / "missing").c_str(), 1);
    EXPECT_FALSE(TileEncoder::SaveAnnotation(&oScreen.oBuffer, rcFull, rcFull)) << "a folder that does not exist";
}
