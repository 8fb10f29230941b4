/*
 * Pins the byte layout of the sharing records and how the readers treat bad input. Valid values
 * are encoded, compared with literal bytes or sizes, parsed and encoded again; the second encoding
 * must equal the first, which also covers fields that are not compared one by one. Further tests
 * fix the key=value texts and the cutting of data into elements under the configured packet size.
 * The last part hands broken records to each parser and expects a refusal with the offset of the
 * fault.
 */
#include "sharing/wire/SharingWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "sharing/wire/InteractiveElement.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t uSeed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(uSeed + i * 7);
    return v;
}

// An item as a presenter would hand it to the writer (the data stays with the test).
struct ItemSpec {
    int16_t x, y;
    uint16_t w, h;
    int iType;
    int iOperation;
    uint16_t hIndex;
    int32_t lLength;  // for a cache hit: the cached item's length (no data follows)
};

// One row of the delta table. bType is the raw flags byte that goes on the wire, and sName appears
// in failure messages.
struct DeltaSpec {
    const char* sName;
    int16_t hFrameId;
    uint8_t bType;
    bool bBrowser;
    std::vector<ItemSpec> vItems;
};

// Builds the delta with its items' data in vData (one buffer per item).
void Fill(const DeltaSpec& c, ScreenUpdateDelta& d, std::vector<Bytes>& vData) {
    d.m_hFrameId = c.hFrameId;
    d.m_hDeltaType = c.bType;
    d.m_bSupportBrowser = c.bBrowser;
    // 513 is 0x0201, so its two bytes differ and a swapped byte order would show.
    d.m_hDeltaIdReceivedByPresenter = 513;
    // Derived from the flags, so that a row cannot ask for a still frame in one place and deny it
    // in the other.
    d.m_bRequestedStill = (c.bType & ScreenUpdateDelta::STILL_FIRST) != 0;
    d.m_lSizeWithoutCache = 123456;
    d.m_hNumberOfImage = uint16_t(c.vItems.size());
    d.m_oScreenUpdateItem = c.vItems.empty() ? nullptr : new ScreenUpdateItem[c.vItems.size()];
    vData.clear();
    for (size_t i = 0; i < c.vItems.size(); ++i) {
        const ItemSpec& s = c.vItems[i];
        ScreenUpdateItem& u = d.m_oScreenUpdateItem[i];
        u.m_hX = s.x;
        u.m_hY = s.y;
        u.m_hWidth = s.w;
        u.m_hHeight = s.h;
        u.m_iType = s.iType;
        u.m_iImageCacheOperation = s.iOperation;
        u.m_hCacheIndex = s.hIndex;
        u.m_lLength = s.lLength;
        // A cache hit gets an empty buffer but keeps its length in m_lLength. Other items get
        // lLength bytes, seeded with the item's index so that data mixed up between items shows.
        // Growing vData moves the inner vectors without moving their heap buffers, so the pointers
        // given to earlier items stay valid.
        vData.push_back(s.iOperation == ScreenUpdateItem::IMAGE_CACHE_EXISTED ? Bytes() : Pattern(size_t(s.lLength), uint8_t(i)));
        // Items without data get a null pointer, whatever data() of an empty vector would return.
        u.m_sData = vData.back().empty() ? nullptr : vData.back().data();
        u.m_bOwnData = false;
    }
}

TEST(SharingWireTest, DeltasRoundTripByteForByte) {
    const Bytes vCopy = SharingWire::EncodeCopyRect(-3, 40);
    // The rows cover the edges: an item of length 0, negative coordinates, the highest frame id
    // 1023, a missing frame id, each cache operation, an item of 20,000 bytes and a delta with no
    // items.
    const std::vector<DeltaSpec> vCases = {
        {"a still frame in one piece", 0, 0x05, false,
         {{0, 0, 16, 16, ScreenUpdateItem::JPEG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, 700},
          {1, 0, 0, 0, ScreenUpdateItem::SHARING_SCOPE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, 0}}},
        {"an incremental frame with every cache operation", 1023, 0x28 | 0x40, false,
         {{-5, -7, 64, 32, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NEW, 3, 300},
          {16, 32, 64, 32, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_EXISTED, 3, 300},
          {0, 0, 0, 0, ScreenUpdateItem::IMAGE_CACHE_CONTROL, ScreenUpdateItem::IMAGE_CACHE_DELETE, 9, 0},
          {0, 0, 0, 0, ScreenUpdateItem::IMAGE_CACHE_CONTROL, ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL, 0xFFFF, 0},
          {2, 2, 30, 30, ScreenUpdateItem::COPY_RECT, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, 8}}},
        {"a keep-alive frame without a frame id", SharingWire::NO_FRAME_ID, 0x28, true,
         {{0, 0, 1, 1, ScreenUpdateItem::GIF_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, 43}}},
        {"screen video in a middle sub-delta", 77, 0x10, false,
         {{0, 0, 1920, 1080, ScreenUpdateItem::SCREEN_VIDEO2, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, 20000}}},
        {"no items", 5, 0x28, false, {}},
    };
    for (const DeltaSpec& c : vCases) {
        ScreenUpdateDelta d;
        std::vector<Bytes> vData;
        Fill(c, d, vData);
        const Bytes vWire = SharingWire::EncodeDelta(d);

        ScreenUpdateDelta oRead;
        ASSERT_TRUE(SharingWire::ParseDelta(vWire.data(), vWire.size(), oRead, {})) << c.sName;
        // Stands in for comparing width, height, cache operation and frame id. The frame id could
        // not be compared directly: NO_FRAME_ID is written as 0x00 0xFF and read back as 255,
        // which encodes to the same two bytes.
        EXPECT_EQ(SharingWire::EncodeDelta(oRead), vWire) << c.sName;
        // The total counts the 18-byte head too, so it equals the size of the whole record.
        EXPECT_EQ(size_t(oRead.m_lTotalSize), vWire.size()) << c.sName;
        EXPECT_EQ(oRead.m_hNumberOfImage, c.vItems.size()) << c.sName;
        EXPECT_EQ(oRead.m_hDeltaType, c.bType) << c.sName;
        EXPECT_EQ(oRead.m_bIsStill, (c.bType & 0x01) != 0) << c.sName;
        EXPECT_EQ(oRead.m_hDeltaIdReceivedByPresenter, 513) << c.sName;
        EXPECT_EQ(oRead.m_lSizeWithoutCache, 123456) << c.sName;
        for (size_t i = 0; i < c.vItems.size(); ++i) {
            const ScreenUpdateItem& u = oRead.m_oScreenUpdateItem[i];
            EXPECT_EQ(u.m_hX, c.vItems[i].x) << c.sName << " item " << i;
            EXPECT_EQ(u.m_hY, c.vItems[i].y) << c.sName << " item " << i;
            EXPECT_EQ(u.m_iType, c.vItems[i].iType) << c.sName << " item " << i;
            EXPECT_EQ(u.m_hCacheIndex, c.vItems[i].hIndex) << c.sName << " item " << i;
            // The length alone cannot give the end of the data: a cache hit reads back with length
            // 300 and a null pointer, and must compare as an empty range.
            EXPECT_EQ(Bytes(u.m_sData, u.m_sData + (u.m_sData ? u.m_lLength : 0)), vData[i]) << c.sName << " item " << i;
        }
    }
}

TEST(SharingWireTest, DeltaBytesFollowTheLayout) {
    ScreenUpdateDelta d;
    std::vector<Bytes> vData;
    // The values have unequal bytes, such as width 0x0102 and height 0x0304, so swapped bytes or
    // swapped fields change the result. The second item is a cache hit with length 5000 and no
    // data.
    Fill({"", SharingWire::NO_FRAME_ID, 0x05, true,
          {{-2, 3, 0x0102, 0x0304, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NEW, 0x0A0B, 2},
           {0, 0, 8, 8, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_EXISTED, 7, 5000}}},
         d, vData);
    const Bytes vWire = SharingWire::EncodeDelta(d);
    const Bytes vExpected = {
        0x00, 0xFF,              // no frame id
        0x00, 0x02,              // items
        0x01, 0x05,              // browser support, flags
        0x00, 0x00, 0x00, 0x34,  // total: 18 + 2 x 16 + 2 data bytes (the cache hit carries none)
        0x02, 0x01,              // delta id 513
        0x01, 0x00,              // requested still, by browser agent
        0x00, 0x01, 0xE2, 0x40,  // size without the cache
        0xFF, 0xFE, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0A, 0x0B,
        vData[0][0], vData[0][1],
        0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x02, 0x00, 0x00, 0x13, 0x88, 0x02, 0x00, 0x07,
    };
    EXPECT_EQ(vWire, vExpected);

    // The cache hit is read as 16 bytes whatever its length says.
    ScreenUpdateDelta oRead;
    ASSERT_TRUE(SharingWire::ParseDelta(vWire.data(), vWire.size(), oRead, {}));
    EXPECT_EQ(oRead.m_oScreenUpdateItem[1].m_sData, nullptr);
    // 5000 is the cached item's length and is kept as read, although the whole record has only 52
    // bytes. The check of an item's length against the bytes left must therefore not apply to
    // cache hits.
    EXPECT_EQ(oRead.m_oScreenUpdateItem[1].m_lLength, 5000);
    EXPECT_EQ(oRead.m_oScreenUpdateItem[1].m_hCacheIndex, 7);
    EXPECT_EQ(oRead.m_hFrameId, 255) << "0x00 0xFF reads back as the number it is";
}

// Ids run from 0 to 1023 and start over at 0; a presenter without an id yet also goes on to 0.
TEST(SharingWireTest, FrameIdsWrapAfter1023) {
    const struct {
        int16_t hNow, hNext;
    } vCases[] = {{0, 1}, {1022, 1023}, {1023, 0}, {SharingWire::NO_FRAME_ID, 0}};
    for (const auto& c : vCases)
        EXPECT_EQ(SharingWire::NextFrameId(c.hNow), c.hNext) << c.hNow;
    ScreenUpdateDelta d;
    // 1023 is 0x03FF. Its low byte equals that of a missing id (0x00 0xFF), so only the high byte
    // tells the two apart.
    d.m_hFrameId = 1023;
    const Bytes v = SharingWire::EncodeDelta(d);
    EXPECT_EQ(v[0], 0x03);
    EXPECT_EQ(v[1], 0xFF);
}

TEST(SharingWireTest, SmallRecordsRoundTripByteForByte) {
    // Cursor records.
    struct CursorCase {
        const char* sName;
        int16_t x, y;
        int iType;
        size_t iPixels;
        bool bOnly;
    } vCursors[] = {
        {"PNG shape", 100, -4, ScreenUpdateItem::CURSOR_SHAPE, 900, false},
        {"GIF shape, cursor only", 0, 0, ScreenUpdateItem::CURSOR_SHAPE2, 70, true},
        {"position only", 1919, 1079, ScreenUpdateItem::CURSOR_POSITION, 0, true},
    };
    for (const CursorCase& c : vCursors) {
        CursorState u;
        u.m_hX = c.x;
        u.m_hY = c.y;
        // Hot spot and size get four different values, so a reader that mixed up two of these
        // bytes would fail the second encoding.
        u.m_bHotSpotX = 3;
        u.m_bHotSpotY = 9;
        u.m_bWidth = 32;
        u.m_bHeight = 31;
        u.m_iType = c.iType;
        u.m_sData = Pattern(c.iPixels, 5);
        const Bytes v = SharingWire::EncodeCursor(u, c.bOnly);
        // The head is 14 bytes: the kind sits at offset 8, the pixel count at 9 to 12 and the
        // cursor-only flag at 13, with the pixels behind it.
        ASSERT_EQ(v.size(), SharingWire::CURSOR_HEAD_SIZE + c.iPixels) << c.sName;
        EXPECT_EQ(v[8], c.iType) << c.sName;
        EXPECT_EQ(v[13], c.bOnly ? 1 : 0) << c.sName;
        CursorState uRead;
        // Starts as the opposite of the expected value, so the check below passes only if the
        // parser really sets it.
        bool bOnly = !c.bOnly;
        ASSERT_TRUE(SharingWire::ParseCursor(v.data(), v.size(), uRead, bOnly)) << c.sName;
        EXPECT_EQ(bOnly, c.bOnly) << c.sName;
        EXPECT_EQ(uRead.m_hX, c.x) << c.sName;
        EXPECT_EQ(uRead.m_sData, u.m_sData) << c.sName;
        EXPECT_EQ(SharingWire::EncodeCursor(uRead, bOnly), v) << c.sName;
    }

    // Clipboard records.
    struct ClipboardCase {
        const char* sName;
        int iFormat;
        Bytes vData;
    } vClipboards[] = {
        {"text with its zero", ClipboardRecord::TEXT, {'h', 'i', 0}},
        {"picture", ClipboardRecord::PICTURE, Pattern(20000, 1)},
        {"nothing", ClipboardRecord::TEXT, {}},
    };
    for (const ClipboardCase& c : vClipboards) {
        const ClipboardRecord u{c.iFormat, c.vData};
        const Bytes v = SharingWire::EncodeClipboard(u);
        ClipboardRecord uRead;
        // The record without data must be accepted as well: its 5 head bytes are a complete
        // clipboard record.
        ASSERT_TRUE(SharingWire::ParseClipboard(v.data(), v.size(), SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE, uRead))
            << c.sName;
        EXPECT_EQ(uRead.m_iFormat, c.iFormat) << c.sName;
        EXPECT_EQ(uRead.m_pData, c.vData) << c.sName;
        EXPECT_EQ(SharingWire::EncodeClipboard(uRead), v) << c.sName;
    }

    // Cursor pushing records.
    const std::vector<std::vector<SharingWire::CursorPosition>> vPushes = {
        {}, {{10, 20}}, {{-1, -2}, {300, 400}, {32767, -32768}}};
    for (const auto& vPositions : vPushes) {
        const SharingWire::CursorPushRecord u{4, 7, vPositions};
        const Bytes v = SharingWire::EncodeCursorPush(u);
        // The head takes 6 bytes and each position 4, so the three rows give 6, 10 and 18 bytes.
        ASSERT_EQ(v.size(), 6 + 4 * vPositions.size());
        // Reads only the low byte of the 4-byte length, which is enough while the records here
        // stay below 256 bytes.
        EXPECT_EQ(v[3], v.size()) << "the length counts the head";
        SharingWire::CursorPushRecord uRead;
        ASSERT_TRUE(SharingWire::ParseCursorPush(v.data(), v.size(), uRead));
        EXPECT_EQ(uRead.m_vPositions.size(), vPositions.size());
        EXPECT_EQ(SharingWire::EncodeCursorPush(uRead), v);
    }
    // 6 + 4 x 16383 is 65538, above 65535, and the encoder answers with an empty vector. 16382
    // positions would give 65534 and still fit.
    EXPECT_TRUE(SharingWire::EncodeCursorPush({0, 0, std::vector<SharingWire::CursorPosition>(16383)}).empty())
        << "more positions than a 16-bit length can count";

    // Remote input and COPY_RECT.
    const SharingWire::KeyboardInput uKey{0x0000A0B1, 1};
    const Bytes vKey = SharingWire::EncodeKeyboard(uKey);
    EXPECT_EQ(vKey, (Bytes{0x00, 0x00, 0xA0, 0xB1, 0x01}));
    SharingWire::KeyboardInput uKeyRead;
    ASSERT_TRUE(SharingWire::ParseKeyboard(vKey.data(), vKey.size(), uKeyRead));
    EXPECT_EQ(SharingWire::EncodeKeyboard(uKeyRead), vKey);
    // 640 is 0x0280 and -1 is 0xFFFF: both coordinates are signed 16-bit values, highest byte
    // first.
    const SharingWire::MouseInput uMouse{640, -1, 2};
    const Bytes vMouse = SharingWire::EncodeMouse(uMouse);
    EXPECT_EQ(vMouse, (Bytes{0x02, 0x80, 0xFF, 0xFF, 0x02}));
    SharingWire::MouseInput uMouseRead;
    ASSERT_TRUE(SharingWire::ParseMouse(vMouse.data(), vMouse.size(), uMouseRead));
    EXPECT_EQ(SharingWire::EncodeMouse(uMouseRead), vMouse);
    // Each distance is a 16-bit sign (1 for negative) and a 16-bit magnitude, not two's
    // complement: -3 becomes 0, 1, 0, 3. Zero has sign 0. This is why distances reach from -65535
    // to 65535.
    const struct {
        int32_t dx, dy;
        Bytes v;
    } vMoves[] = {{-3, 40, {0, 1, 0, 3, 0, 0, 0, 40}}, {65535, -65535, {0, 0, 0xFF, 0xFF, 0, 1, 0xFF, 0xFF}}, {0, 0, Bytes(8)}};
    for (const auto& c : vMoves) {
        EXPECT_EQ(SharingWire::EncodeCopyRect(c.dx, c.dy), c.v);
        // Both start at 1, so the row with no movement proves that the parser writes zeros.
        int32_t dx = 1, dy = 1;
        ASSERT_TRUE(SharingWire::ParseCopyRect(c.v.data(), c.v.size(), dx, dy));
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
    }
    // 65536 does not fit the 16-bit magnitude, so no bytes are produced.
    EXPECT_TRUE(SharingWire::EncodeCopyRect(65536, 0).empty());
}

// Compares whole strings because the order of the keys and the spelling of flags belong to the
// format: a flag is 1 or 0 in the update request, "false" in the presenter setup and Y in the
// delta header. Fields are separated by a carriage return, with none after the last.
TEST(SharingWireTest, TextsCountTheirZero) {
    EXPECT_EQ(SharingWire::DeltaHeaderText(17), "RequestId=17\rDeltaHeader=Y");
    EXPECT_EQ(SharingWire::UpdateRequestText(true, -1, false, 4, -1),
              "RequestedStill=1\rCurrentDeltaId=-1\rRequestedStillByBrowserAgent=0\rRequestId=4\rFrameId=-1");
    EXPECT_EQ(SharingWire::PresenterSetupText(2, 3840, 1080, 1920, 1080, 1, false),
              "ColorLevel=2\rScreenWidth=3840\rScreenHeight=1080\rViewportWidth=1920\rViewportHeight=1080\r"
              "MachineType=1\rRemoteControl=false");
    EXPECT_EQ(SharingWire::ResolutionText(1280, 1024), "Width=1280\rHeight=1024");
    EXPECT_EQ(SharingWire::PresenterReadyText(3, true), "ColorLevel=3\rIsPushPresenter=Y");
    const Bytes v = SharingWire::TextWithNul(SharingWire::ViewerSetupText(1));
    // 13 characters plus the closing zero make 14 bytes; the zero is part of the element's data,
    // and ElementText() leaves it out again.
    EXPECT_EQ(v.size(), std::strlen("MachineType=1") + 1);
    EXPECT_EQ(v.back(), 0);
    EXPECT_EQ(SharingWire::ElementText(v.data(), v.size()), "MachineType=1");
    EXPECT_EQ(SharingWire::ElementText(v.data(), 5), "Machi") << "no zero: up to the end";
}

TEST(SharingWireTest, ElementsAreCutAtTheMaximumPacketSize) {
    const Bytes vDelta = Pattern(20000, 3);
    // With a limit of 16384 or 20000 a piece of 256 bytes goes first and full pieces follow: 256 +
    // 16384 + 3360 = 20000. With 10240 or less there is no such first piece. The sizes count data
    // only, without the element header.
    const struct {
        int iConfigured;  // ClientBase::m_iMaxPackSize; 0 means the default
        std::vector<size_t> vPieces;
    } vCases[] = {
        {0, {8192, 8192, 3616}},
        {8192, {8192, 8192, 3616}},
        {16384, {256, 16384, 3360}},
        {20000, {256, 19744}},
        {10240, {10240, 9760}},
    };
    // The limit is static and shared by the whole process, so the value found here is put back
    // after the loop.
    const int iSaved = ClientBase::m_iMaxPackSize.load();
    for (const auto& c : vCases) {
        ClientBase::m_iMaxPackSize = c.iConfigured;
        const auto vElements = InteractiveElement::Cut(PRESENTER_CHANGE_IMAGE_VIEWER, vDelta.data(), vDelta.size());
        ASSERT_EQ(vElements.size(), c.vPieces.size()) << c.iConfigured;
        Bytes vJoined;
        for (size_t i = 0; i < vElements.size(); ++i) {
            InteractiveElement e;
            // Each piece is an element of its own with a full header that repeats the command, so
            // it can be read without the others.
            ASSERT_TRUE(e.Read(vElements[i].data(), vElements[i].size())) << c.iConfigured;
            EXPECT_EQ(e.m_hCommand, PRESENTER_CHANGE_IMAGE_VIEWER);
            EXPECT_EQ(e.m_lDataLength, c.vPieces[i]) << c.iConfigured << " piece " << i;
            // m_pData points into vElements[i], which is still alive here; the copies joined in
            // order must give back the original data.
            vJoined.insert(vJoined.end(), e.m_pData, e.m_pData + e.m_lDataLength);
        }
        EXPECT_EQ(vJoined, vDelta) << c.iConfigured;
    }
    ClientBase::m_iMaxPackSize = iSaved;

    // Without the long-piece rule (relay packets, cursor pushing) pieces are plain.
    EXPECT_EQ(InteractiveElement::PieceSizes(20000, 16384, false), (std::vector<size_t>{16384, 3616}));
    // An element without data is still one element, whose reader gives no data pointer.
    const auto vEmpty = InteractiveElement::Cut(VIEWER_CTL_ALT_DEL_PRESENTER, nullptr, 0, 8192);
    // Without this one element a command that has no data could not be sent at all.
    ASSERT_EQ(vEmpty.size(), 1u);
    InteractiveElement e;
    ASSERT_TRUE(e.Read(vEmpty[0].data(), vEmpty[0].size()));
    EXPECT_EQ(e.m_lDataLength, 0u);
    EXPECT_EQ(e.m_pData, nullptr);
    // The reader points at the caller's buffer instead of copying it, so that buffer must outlive
    // the element.
    EXPECT_EQ(e.m_pElement, vEmpty[0].data());
}

// ---- Malformed input ------------------------------------------------------------------------

Bytes Concat(std::initializer_list<Bytes> l) {
    Bytes v;
    for (const Bytes& b : l)
        v.insert(v.end(), b.begin(), b.end());
    return v;
}

// An 18-byte delta head with frame id 1. Item count and total are written as given, at offsets 2
// and 6, without checking that they match what follows, so a case can announce a wrong size.
Bytes DeltaHead(uint16_t hItems, uint32_t lTotal) {
    return {0, 1, uint8_t(hItems >> 8), uint8_t(hItems), 0, 0x28, uint8_t(lTotal >> 24), uint8_t(lTotal >> 16),
            uint8_t(lTotal >> 8), uint8_t(lTotal), 0, 0, 0, 0, 0, 0, 0, 0};
}

// A 16-byte item header for a PNG tile of 8 x 8. The length sits at offset 9, which is byte 27 of
// a delta for its first item (18 + 9). The operations passed in the table are 0 and 1, not the 2
// of a cache hit, so the length counts as data.
Bytes ItemHead(uint32_t lLength, uint8_t bOperation) {
    return {0, 0, 0, 0, 0, 8, 0, 8, 2, uint8_t(lLength >> 24), uint8_t(lLength >> 16), uint8_t(lLength >> 8),
            uint8_t(lLength), bOperation, 0xFF, 0xFF};
}

TEST(SharingWireTest, MalformedInputIsRefusedWithItsOffset) {
    // Selects the parser that the switch below runs for a case.
    enum Parser { ELEMENT, DELTA, COPY_RECT, CURSOR, CLIPBOARD, PUSH, KEYBOARD, MOUSE };
    struct Case {
        const char* sName;
        Parser e;
        Bytes v;
        // Where the fault must be reported. A wrong value points at its field, such as 6 for a
        // delta's total or 27 for the first item's length. Cut input points either at the start of
        // the field that is cut (an element header of 4 bytes gives 2) or at the end of the bytes
        // present (a delta of 17 bytes gives 17).
        size_t iOffset;
    };
    // Lengths near 4 GiB guard against 32-bit wrap-around: 34 + 0xFFFFFFF0 would wrap to 18 and
    // seem to fit a total of 40. Two items need 18 + 32 = 50 bytes, so a total of 34 is refused
    // from the head alone. A cursor pushing length of 0x00010006 is 6 plus a multiple of 4, so the
    // whole-position rule would let it through and the 16-bit limit has to catch it.
    const std::vector<Case> vCases = {
        {"packet without data", ELEMENT, {}, 0},
        {"element header cut at 4", ELEMENT, {0x08, 0x9B, 0, 0}, 2},
        {"element longer than the packet", ELEMENT, {0x08, 0x9B, 0, 0, 0, 9, 1, 2}, 2},
        {"element length near 4 GiB", ELEMENT, {0x08, 0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 2},
        {"delta header cut at 17", DELTA, Bytes(17), 17},
        {"delta total above the cap", DELTA, DeltaHead(0, 603979776), 6},
        {"delta total above 64 MiB", DELTA, DeltaHead(0, (64u << 20) + 1), 6},
        {"delta total below its item headers", DELTA, DeltaHead(2, 18 + 16), 6},
        {"delta shorter than its total", DELTA, Concat({DeltaHead(1, 40), ItemHead(6, 1)}), 34},
        {"bytes past the delta's total", DELTA, Concat({DeltaHead(1, 34), ItemHead(0, 1), Bytes(1)}), 34},
        {"item data past the total", DELTA, Concat({DeltaHead(1, 40), ItemHead(7, 1), Bytes(6)}), 27},
        {"item data length near 4 GiB", DELTA, Concat({DeltaHead(1, 40), ItemHead(0xFFFFFFF0, 0), Bytes(6)}), 27},
        {"bytes after the last item", DELTA, Concat({DeltaHead(1, 40), ItemHead(2, 1), Bytes(6)}), 36},
        {"COPY_RECT cut at 7", COPY_RECT, Bytes(7), 6},
        {"cursor head cut at 13", CURSOR, Bytes(13), 13},
        {"cursor of unknown kind", CURSOR, {0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}, 8},
        {"cursor pixels above 1 MiB", CURSOR, {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x10, 0, 1, 0}, 9},
        {"position-only cursor with pixels", CURSOR, {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 7}, 9},
        {"cursor pixels past the record", CURSOR, {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 7}, 15},
        {"clipboard head cut at 4", CLIPBOARD, {0, 0, 0, 1}, 4},
        {"clipboard above 16 MiB", CLIPBOARD, {0x01, 0, 0, 1, 0}, 0},
        {"clipboard of unknown format", CLIPBOARD, {0, 0, 0, 1, 7, 0}, 4},
        {"clipboard bytes past the record", CLIPBOARD, {0, 0, 0, 1, 0, 'a', 'b'}, 6},
        {"cursor pushing head cut at 5", PUSH, {0, 0, 0, 6, 1}, 4},
        {"cursor pushing length 5", PUSH, {0, 0, 0, 5, 1, 1}, 0},
        {"cursor pushing length above 16 bits", PUSH, {0, 1, 0, 6, 1, 1}, 0},
        {"cursor pushing half a position", PUSH, {0, 0, 0, 8, 1, 1, 0, 0}, 0},
        {"cursor pushing shorter than its length", PUSH, {0, 0, 0, 10, 1, 1, 0, 0}, 8},
        {"keyboard cut at 4", KEYBOARD, {0, 0, 0, 65}, 4},
        {"mouse cut at 3", MOUSE, {0, 1, 0}, 2},
    };
    for (const Case& c : vCases) {
        WireFault uFault;
        bool bOk = true;
        // Empty input is passed as a null pointer with size 0, so the readers must check the size
        // before they touch the pointer.
        const uint8_t* p = c.v.empty() ? nullptr : c.v.data();
        switch (c.e) {
        case ELEMENT: {
            InteractiveElement e;
            bOk = e.Read(p, c.v.size(), &uFault);
            // A refused element must not leave a pointer into the packet behind.
            EXPECT_EQ(e.m_pElement, nullptr) << c.sName;
            break;
        }
        case DELTA: {
            ScreenUpdateDelta d;
            bOk = SharingWire::ParseDelta(p, c.v.size(), d, {}, &uFault);
            // A refused delta must not hold a buffer, even when the fault is found only in an item
            // after a valid head, as in the rows with offset 27 or 36.
            EXPECT_EQ(d.m_sBuffer, nullptr) << c.sName;
            break;
        }
        case COPY_RECT: {
            // Left unset because the outputs are not read after a refusal.
            int32_t dx, dy;
            bOk = SharingWire::ParseCopyRect(p, c.v.size(), dx, dy, &uFault);
            break;
        }
        case CURSOR: {
            CursorState u;
            bool b;
            bOk = SharingWire::ParseCursor(p, c.v.size(), u, b, &uFault);
            break;
        }
        case CLIPBOARD: {
            ClipboardRecord u;
            bOk = SharingWire::ParseClipboard(p, c.v.size(), SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE, u, &uFault);
            break;
        }
        case PUSH: {
            SharingWire::CursorPushRecord u;
            bOk = SharingWire::ParseCursorPush(p, c.v.size(), u, &uFault);
            break;
        }
        case KEYBOARD: {
            SharingWire::KeyboardInput u;
            bOk = SharingWire::ParseKeyboard(p, c.v.size(), u, &uFault);
            break;
        }
        case MOUSE: {
            SharingWire::MouseInput u;
            bOk = SharingWire::ParseMouse(p, c.v.size(), u, &uFault);
            break;
        }
        }
        EXPECT_FALSE(bOk) << c.sName;
        // Stops here if no fault was recorded, since the offset below would mean nothing.
        ASSERT_TRUE(uFault) << c.sName;
        EXPECT_EQ(uFault.iOffset, c.iOffset) << c.sName << ": " << uFault.sWhat;
    }
}

}  // namespace
