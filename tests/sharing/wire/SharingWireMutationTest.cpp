#include "sharing/wire/SharingWire.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/RecordAssembler.h"

// A bounded, fixed-seed mutation loop over the screen-sharing readers: valid records with
// bytes flipped, length fields rewritten, pieces cut, repeated and inserted, fed whole to the
// parsers and in random pieces through the assemblers. Under AddressSanitizer and UBSan this
// is what stands in for a fuzzer; every input must end in a clean true or false, and no
// assembler may keep more than its record's capped total.
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t uSeed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(uSeed ^ (i * 31));
    return v;
}

struct Seed {
    RecordAssembler::Kind eKind;
    Bytes v;
};

std::vector<Seed> Seeds() {
    std::vector<Seed> v;
    {
        ScreenUpdateDelta d;
        std::vector<Bytes> vData = {Pattern(900, 1), Pattern(8, 2), Pattern(40, 3)};
        d.m_hNumberOfImage = 4;
        d.m_hFrameId = 7;
        d.m_hDeltaType = 0x28;
        d.m_oScreenUpdateItem = new ScreenUpdateItem[4];
        const int aTypes[] = {ScreenUpdateItem::JPEG_IMAGE, ScreenUpdateItem::COPY_RECT, ScreenUpdateItem::PNG_IMAGE,
                              ScreenUpdateItem::PNG_IMAGE};
        for (int i = 0; i < 4; ++i) {
            ScreenUpdateItem& u = d.m_oScreenUpdateItem[i];
            u.m_iType = aTypes[i];
            u.m_bOwnData = false;
            if (i < 3) {
                u.m_sData = vData[size_t(i)].data();
                u.m_lLength = int32_t(vData[size_t(i)].size());
            } else {
                u.m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_EXISTED;
                u.m_lLength = 300;
                u.m_hCacheIndex = 2;
            }
        }
        v.push_back({RecordAssembler::Kind::DELTA, SharingWire::EncodeDelta(d)});
    }
    CursorState uCursor;
    uCursor.m_iType = ScreenUpdateItem::CURSOR_SHAPE;
    uCursor.m_sData = Pattern(600, 4);
    v.push_back({RecordAssembler::Kind::CURSOR, SharingWire::EncodeCursor(uCursor, true)});
    v.push_back({RecordAssembler::Kind::CLIPBOARD,
                 SharingWire::EncodeClipboard(ClipboardRecord{ClipboardRecord::TEXT, Pattern(500, 5)})});
    SharingWire::CursorPushRecord uPush;
    uPush.m_vPositions.resize(50, {3, -4});
    v.push_back({RecordAssembler::Kind::CURSOR_PUSH, SharingWire::EncodeCursorPush(uPush)});
    return v;
}

Bytes Mutate(const Bytes& vSeed, std::mt19937& uRandom) {
    Bytes v = vSeed;
    const int iEdits = 1 + int(uRandom() % 5);
    for (int i = 0; i < iEdits; ++i) {
        switch (uRandom() % 6) {
        case 0:  // flip a bit
            if (!v.empty())
                v[uRandom() % v.size()] ^= uint8_t(1u << (uRandom() % 8));
            break;
        case 1:  // rewrite a 4-byte field at a length-like position with a large or small value
            if (v.size() >= 4) {
                const size_t aAt[] = {0, 6, 9, 27, 43};
                size_t iAt = aAt[uRandom() % 5];
                if (iAt + 4 > v.size())
                    iAt = uRandom() % (v.size() - 3);
                const uint32_t aValues[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 603979776, uint32_t(v.size()), uint32_t(uRandom())};
                const uint32_t u = aValues[uRandom() % 7];
                for (int k = 0; k < 4; ++k)
                    v[iAt + size_t(k)] = uint8_t(u >> (24 - 8 * k));
            }
            break;
        case 2:  // cut
            if (!v.empty())
                v.resize(uRandom() % v.size());
            break;
        case 3:  // repeat a piece
            if (!v.empty()) {
                const size_t iAt = uRandom() % v.size();
                const size_t n = std::min<size_t>(1 + uRandom() % 64, v.size() - iAt);
                v.insert(v.end(), v.begin() + long(iAt), v.begin() + long(iAt + n));
            }
            break;
        case 4: {  // insert random bytes
            const size_t iAt = v.empty() ? 0 : uRandom() % v.size();
            Bytes vJunk(1 + uRandom() % 20);
            for (uint8_t& b : vJunk)
                b = uint8_t(uRandom());
            v.insert(v.begin() + long(iAt), vJunk.begin(), vJunk.end());
            break;
        }
        default:  // rewrite the item count of a delta-looking head
            if (v.size() >= 4) {
                v[2] = uint8_t(uRandom());
                v[3] = uint8_t(uRandom());
            }
            break;
        }
    }
    return v;
}

// Every reader over the bytes; true when the matching one accepted them.
bool ParseAll(const Bytes& v, RecordAssembler::Kind eKind) {
    const uint8_t* p = v.empty() ? nullptr : v.data();
    ScreenUpdateDelta d;
    const bool bDelta = SharingWire::ParseDelta(p, v.size(), d, {});
    if (bDelta) {
        // Items point inside the delta's own copy.
        for (uint16_t i = 0; i < d.m_hNumberOfImage; ++i) {
            const ScreenUpdateItem& u = d.m_oScreenUpdateItem[i];
            if (u.m_sData) {
                EXPECT_GE(u.m_sData, d.m_sBuffer);
                EXPECT_LE(u.m_sData + u.m_lLength, d.m_sBuffer + d.m_lBufferLength);
            }
        }
    }
    CursorState uCursor;
    bool bOnly = false;
    const bool bCursor = SharingWire::ParseCursor(p, v.size(), uCursor, bOnly);
    ClipboardRecord uClip;
    const bool bClip = SharingWire::ParseClipboard(p, v.size(), SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE, uClip);
    SharingWire::CursorPushRecord uPush;
    const bool bPush = SharingWire::ParseCursorPush(p, v.size(), uPush);
    int32_t dx, dy;
    (void)SharingWire::ParseCopyRect(p, v.size(), dx, dy);
    SharingWire::KeyboardInput uKey;
    (void)SharingWire::ParseKeyboard(p, v.size(), uKey);
    SharingWire::MouseInput uMouse;
    (void)SharingWire::ParseMouse(p, v.size(), uMouse);
    InteractiveElement e;
    if (e.Read(p, v.size())) {
        EXPECT_LE(size_t(e.m_lDataLength), v.size() - InteractiveElement::HEADER_SIZE);
    }
    switch (eKind) {
    case RecordAssembler::Kind::DELTA: return bDelta;
    case RecordAssembler::Kind::CURSOR: return bCursor;
    case RecordAssembler::Kind::CLIPBOARD: return bClip;
    case RecordAssembler::Kind::CURSOR_PUSH: return bPush;
    }
    return false;
}

TEST(SharingWireMutationTest, FixedSeedMutationsEndCleanly) {
    const std::vector<Seed> vSeeds = Seeds();
    std::mt19937 uRandom(0x5A11E);
    int iAccepted = 0, iRefused = 0, iAssembled = 0;
    for (int iRun = 0; iRun < 6000; ++iRun) {
        const Seed& s = vSeeds[size_t(iRun) % vSeeds.size()];
        const Bytes v = Mutate(s.v, uRandom);
        (ParseAll(v, s.eKind) ? iAccepted : iRefused)++;

        // The same bytes in random pieces, then a valid record behind them.
        const uint32_t lCap = 4096;
        RecordAssembler o(s.eKind, lCap);
        const bool bMarked = s.eKind == RecordAssembler::Kind::DELTA && uRandom() % 2;
        Bytes vStream = v;
        vStream.insert(vStream.end(), s.v.begin(), s.v.end());
        size_t iAt = 0;
        bool bFirst = true;
        while (iAt < vStream.size()) {
            // Pieces end where the valid record begins, as packets would.
            const size_t iEnd = iAt < v.size() ? v.size() : vStream.size();
            const size_t n = std::min<size_t>(1 + uRandom() % 700, iEnd - iAt);
            const auto ePiece = !bMarked ? RecordAssembler::Piece::UNMARKED
                                : bFirst || iAt == v.size() ? RecordAssembler::Piece::HEAD
                                                            : RecordAssembler::Piece::CONTINUATION;
            bFirst = false;
            const RecordAssembler::Result r = o.Add(vStream.data() + iAt, n, ePiece);
            ASSERT_LE(o.Received(), o.Total());
            ASSERT_LE(o.Received(), size_t(std::max<uint32_t>(lCap + 18, SharingWire::MAX_CURSOR_PIXELS + 14)));
            if (r == RecordAssembler::Result::COMPLETE) {
                const Bytes vRecord = o.Take();
                ParseAll(vRecord, s.eKind);
                ++iAssembled;
            }
            iAt += n;
        }
    }
    // Both outcomes must actually be exercised, or the loop proves little.
    EXPECT_GT(iAccepted, 100);
    EXPECT_GT(iRefused, 1000);
    EXPECT_GT(iAssembled, 100) << iAccepted << " accepted, " << iRefused << " refused";
}

}  // namespace
