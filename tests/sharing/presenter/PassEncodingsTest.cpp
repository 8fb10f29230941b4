// The tiles of one screen pass shared by viewers that ask alike: one encoding per distinct
// request while the pass is open, each viewer with its own copy of the bytes.

#include "sharing/presenter/PassEncodings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"

namespace {

// A malloc()-owned tile as the encoders make it, its bytes numbered from iSeed.
std::unique_ptr<ScreenUpdateItem> Tile(const RECT& rc, int iSeed) {
    // The position and size come from rc but the 100 bytes depend on the seed alone, so two tiles
    // with different seeds differ even for the same rectangle. Seed 14 gives the bytes 14 to 113.
    auto o = std::make_unique<ScreenUpdateItem>();
    o->m_hX = int16_t(rc.left);
    o->m_hY = int16_t(rc.top);
    o->m_hWidth = uint16_t(rc.right - rc.left);
    o->m_hHeight = uint16_t(rc.bottom - rc.top);
    o->m_iType = ScreenUpdateItem::WEBP_IMAGE;
    o->m_lLength = 100;
    o->m_sData = static_cast<uint8_t*>(std::malloc(100));
    for (int i = 0; i < 100; ++i)
        o->m_sData[i] = uint8_t(iSeed + i);
    o->m_bDeleteData = false;
    return o;
}

// Built with the explicit length, so zero bytes in the tile do not cut the comparison short.
std::string Bytes(const ScreenUpdateItem& o) {
    return std::string(reinterpret_cast<const char*>(o.m_sData), size_t(o.m_lLength));
}

TEST(PassEncodingsTest, ViewersAskingAlikeInOnePassShareOneEncodingEachWithItsOwnBytes) {
    ScreenBuffer uBuffer, uOtherBuffer;
    // The base request. Each row below repeats it or changes a single field, so a second encoding
    // can be put down to that field.
    const PassEncodings::Request uFirst{&uBuffer, 5, RECT{0, 0, 64, 32}, 75, false, true};
    struct Row {
        const char* sWhat;
        // A plain function pointer, so the rows' lambdas cannot capture; the other buffer is
        // therefore passed in as an argument.
        void (*fChange)(PassEncodings::Request&, const ScreenBuffer*);
        bool bOpen;
        int iEncodings;
    };
    const Row aRows[] = {
        {"the same tile", [](PassEncodings::Request&, const ScreenBuffer*) {}, true, 1},
        {"another colour level", [](PassEncodings::Request& u, const ScreenBuffer*) { u.iColorLevel = 4; }, true, 2},
        {"another rectangle", [](PassEncodings::Request& u, const ScreenBuffer*) { u.rc.bottom = 33; }, true, 2},
        {"another quality", [](PassEncodings::Request& u, const ScreenBuffer*) { u.iJpegQuality = 50; }, true, 2},
        {"a viewer without WebP", [](PassEncodings::Request& u, const ScreenBuffer*) { u.bViewerWithoutWebP = true; },
         true, 2},
        {"a poor connection", [](PassEncodings::Request& u, const ScreenBuffer*) { u.bGoodConnection = false; }, true,
         2},
        {"another buffer", [](PassEncodings::Request& u, const ScreenBuffer* p) { u.pBuffer = p; }, true, 2},
        {"the same tile outside a pass", [](PassEncodings::Request&, const ScreenBuffer*) {}, false, 2},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        PassEncodings oPass;
        int iEncodings = 0;
        // Returns the encoder to hand to Get(). The counter goes up when Get() really calls it,
        // and seeds the tile: the first encoding starts at byte 7, the second at 14, so the bytes
        // tell which encoding a tile came from.
        auto Encode = [&](const RECT& rc) {
            return [&iEncodings, rc] { return Tile(rc, 7 * ++iEncodings); };
        };
        if (r.bOpen)
            oPass.Open();
        PassEncodings::Request uSecond = uFirst;
        r.fChange(uSecond, &uOtherBuffer);
        std::unique_ptr<ScreenUpdateItem> a = oPass.Get(uFirst, Encode(uFirst.rc));
        std::unique_ptr<ScreenUpdateItem> b = oPass.Get(uSecond, Encode(uSecond.rc));
        oPass.Close();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(iEncodings, r.iEncodings);
        // Two tiles are asked for in each row, so those not encoded were shared: one encoding
        // leaves one shared tile, two leave none. The count is read after Close(), which must keep
        // it.
        EXPECT_EQ(oPass.SharedTiles(), 2 - r.iEncodings);
        EXPECT_NE(a->m_sData, b->m_sData) << "each viewer owns its bytes";
        EXPECT_FALSE(b->m_bDeleteData) << "freed as the encoders' blocks are";
        if (r.iEncodings == 1) {
            EXPECT_EQ(Bytes(*a), Bytes(*b));
            EXPECT_EQ(std::make_tuple(a->m_hX, a->m_hY, a->m_hWidth, a->m_hHeight, a->m_iType),
                      std::make_tuple(b->m_hX, b->m_hY, b->m_hWidth, b->m_hHeight, b->m_iType));
        } else {
            EXPECT_NE(Bytes(*a), Bytes(*b));
        }
        // One viewer's delta changing or freeing its tile leaves the other's as it was.
        const std::string sOther = Bytes(*b);
        // Overwrites the first tile and then frees it; had b pointed into the same block, the
        // comparison after this would read changed or freed memory.
        std::memset(a->m_sData, 0xEE, size_t(a->m_lLength));
        a.reset();
        EXPECT_EQ(Bytes(*b), sOther);
    }
}

TEST(PassEncodingsTest, AFailedEncodingIsNotRetriedInThePassAndANewPassEncodesAgain) {
    ScreenBuffer uBuffer;
    const PassEncodings::Request u{&uBuffer, 5, RECT{0, 0, 16, 16}, 75, false, true};
    PassEncodings oPass;
    int iEncodings = 0;
    oPass.Open();
    EXPECT_EQ(oPass.Get(u, [&] { ++iEncodings; return std::unique_ptr<ScreenUpdateItem>(); }), nullptr);
    // This encoder would succeed, but the null result of the first call is kept for the pass, so
    // it is not run and the counter stays at 1.
    EXPECT_EQ(oPass.Get(u, [&] { ++iEncodings; return Tile(u.rc, 1); }), nullptr);
    EXPECT_EQ(iEncodings, 1);
    oPass.Close();
    // The next pass's buffer holds another picture: nothing of the last pass is handed out.
    oPass.Open();
    std::unique_ptr<ScreenUpdateItem> o = oPass.Get(u, [&] { ++iEncodings; return Tile(u.rc, 9); });
    oPass.Close();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(iEncodings, 2);
    // Seed 9 belongs to the encoder given in the second pass; a tile from the encoder refused
    // earlier would start with 1.
    EXPECT_EQ(o->m_sData[0], 9);
}

}  // namespace
