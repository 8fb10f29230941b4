// The presenter's per-viewer session: every delta and notice is caught where packets leave
// (MeetingPacket::m_pQueueOutboundPacket), joined with the sharing record assembler and read
// back with the sharing wire codec. The presenter is a small fake that makes crafted tiles.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/connection/Client.h"
#include "platform/PlatformPaths.h"
#include "facade/streaming/StreamingClient.h"
#include "facade/streaming/StreamingFrameSink.h"
#include "facade/streaming/StreamingEvent.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/presenter/PushRequester.h"
#include "sharing/wire/RecordAssembler.h"
#include "sharing/wire/SharingWire.h"
#include "sharing/presenter/ViewerSession.h"
#include "sharing/presenter/ViewerSessionHost.h"
#include "sharing/presenter/ViewerSessionTestPeer.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/TraceBits.h"

namespace {

// A tile of iLength bytes whose bytes depend on iSeed; the three bytes the cache key samples
// depend on iSampleSeed alone, so that two seeds with one sample seed make a key conflict.
std::unique_ptr<ScreenUpdateItem> Tile(int iType, int x, int y, int w, int h, int iLength, int iSeed,
                                       int iSampleSeed = -1) {
    // Different seeds give different byte patterns as long as they do not differ by a multiple of
    // 256, because the arithmetic is cut to one byte. Tests that need two distinct tiles rely on
    // this, and tests that need a repeat build the tile again from the same arguments.
    auto o = std::make_unique<ScreenUpdateItem>();
    o->m_iType = iType;
    o->m_hX = int16_t(x);
    o->m_hY = int16_t(y);
    o->m_hWidth = uint16_t(w);
    o->m_hHeight = uint16_t(h);
    if (iLength > 0) {
        o->m_sData = new uint8_t[size_t(iLength)];
        for (int i = 0; i < iLength; ++i)
            o->m_sData[i] = uint8_t(iSeed * 31 + i * 7);
        // The sampled offsets lie at a quarter, a half and three quarters, in integer arithmetic:
        // 100 bytes give 25, 50 and 75, and 12 bytes give 3, 6 and 9.
        const int iHalf = iLength / 2, iQuarter = iHalf / 2;
        // A negative sample seed leaves the pattern of iSeed in place. Tiles of five bytes or
        // fewer are left alone as well, whatever the sample seed.
        if (iSampleSeed >= 0 && iLength > 5)
            for (int at : {iQuarter, iHalf, iHalf + iQuarter})
                o->m_sData[at] = uint8_t(iSampleSeed);
        o->m_lLength = iLength;
    }
    return o;
}

// Stands in for the presenter. What the session reads (geometry, cursor, buffer, tiles) is set
// through public fields before the call, and what the session hands back (encode requests, keys,
// mouse events, clipboards) is appended to vectors that the tests inspect afterwards.
class FakeHost : public ViewerSessionHost {
public:
    RECT m_rcFull{0, 0, 1600, 1200};
    RECT m_rcViewport{0, 0, 1600, 1200};
    bool m_bOneWindow = false;
    std::optional<CursorState> m_oCursor;
    // Backing store of m_uBuffer, whose m_pBits points straight into this vector. Resizing it
    // without setting m_pBits again would leave the buffer pointing at freed memory, so change it
    // through MakeBuffer.
    std::vector<uint8_t> m_vPixels;
    ScreenBuffer m_uBuffer;
    bool m_bHasBuffer = false;
    // What a rectangle encodes to; by default a PNG tile (never cached) of one byte per pixel.
    std::function<std::unique_ptr<ScreenUpdateItem>(const RECT&)> m_fTile;
    std::vector<RECT> m_vAsked;
    std::function<std::unique_ptr<ScreenUpdateItem>(int, int)> m_fMeetingInfo;
    std::vector<std::pair<uint32_t, bool>> m_vKeys;
    struct Mouse {
        RECT rc;
        int x, y;
        uint8_t mask;
    };
    std::vector<Mouse> m_vMice;
    std::vector<std::unique_ptr<ClipboardRecord>> m_vClipboards;

    // Builds a 32-bit picture with a repeating byte pattern. The bytes per line are stored in 16
    // bits, so the width has to stay below 16,384 pixels or the stride wraps. Until this has been
    // called, both buffer getters return null.
    void MakeBuffer(int w, int h) {
        m_vPixels.assign(size_t(w) * size_t(h) * 4, 0);
        for (size_t i = 0; i < m_vPixels.size(); ++i)
            m_vPixels[i] = uint8_t(i * 13);
        m_uBuffer.m_hWidth = uint16_t(w);
        m_uBuffer.m_hHeight = uint16_t(h);
        m_uBuffer.m_hBitsPerPixel = 32;
        m_uBuffer.m_hBytesPerLine = uint16_t(w * 4);
        m_uBuffer.m_pBits = m_vPixels.data();
        m_bHasBuffer = true;
    }

    std::unique_ptr<ScreenUpdateItem> EncodeUpdatedRect(const ScreenBuffer*, int, const RECT& rc, int, bool,
                                                        bool) override {
        // The request is recorded before the tile is made, so m_vAsked also holds rectangles for
        // which m_fTile returns no tile. The tests read it as the exact order in which the session
        // cut and encoded.
        m_vAsked.push_back(rc);
        if (m_fTile)
            return m_fTile(rc);
        const int w = rc.right - rc.left, h = rc.bottom - rc.top;
        // Without m_fTile, the length is one byte per 100 pixels and at least one: 8 x 8 gives 1
        // byte, 1,024 x 100 gives 1,024. The number of requests so far is the seed, so successive
        // tiles differ in their bytes.
        return Tile(ScreenUpdateItem::PNG_IMAGE, rc.left, rc.top, w, h, std::max(1, w * h / 100),
                    int(m_vAsked.size()));
    }
    std::unique_ptr<ScreenUpdateItem> DrawMeetingInfoImage(int w, int h) override {
        return m_fMeetingInfo ? m_fMeetingInfo(w, h) : nullptr;
    }
    const ScreenBuffer* GetFullScreenBuffer() override { return m_bHasBuffer ? &m_uBuffer : nullptr; }
    const ScreenBuffer* GetCurrentScreenBuffer() override { return m_bHasBuffer ? &m_uBuffer : nullptr; }
    int GetColorLevel() override { return 4; }
    RECT GetFullResolution() override { return m_rcFull; }
    RECT GetViewportRect() override { return m_rcViewport; }
    bool IsSharingOneWindowOrMonitor() override { return m_bOneWindow; }
    // Null means that there is no cursor. Otherwise the pointer refers to the value inside the
    // optional, so it follows later assignments to m_oCursor.
    const CursorState* GetCursorRecord() override { return m_oCursor ? &*m_oCursor : nullptr; }
    void ViewerKeyboardEvent(uint32_t uKey, bool bDown) override { m_vKeys.push_back({uKey, bDown}); }
    void ViewerMouseEvent(const RECT& rc, int x, int y, uint8_t mask) override { m_vMice.push_back({rc, x, y, mask}); }
    void SetClipboard(std::unique_ptr<ClipboardRecord> p) override { m_vClipboards.push_back(std::move(p)); }
    PushRequester& GetPushRequester() override { return m_oPushRequester; }
    // Declared before m_oPushRequester because members are initialized in declaration order and
    // the requester's initializer uses this flag. The requester's callback ignores its argument,
    // so a push request has no effect of its own in these tests.
    std::atomic<bool> m_bShowing{true};
    PushRequester m_oPushRequester{[](const PushRequester::Request&) {}, m_bShowing};
};

// One image record of a parsed delta, copied out so that it outlives the ScreenUpdateDelta it came
// from. For a cache hit, length still tells the size of the cached image while data stays empty.
struct Item {
    int x, y, w, h, type;
    uint32_t length;
    int op, index;
    std::string data;
};

// A parsed delta in plain values. The type is a set of bits: 0x08, 0x10 and 0x20 mark the first,
// middle and last part of an incremental frame, and 0x01, 0x02 and 0x04 the same for a still
// frame. A frame that fits one delta carries first and last together, 0x28 or 0x05.
struct Delta {
    int command = 0;  // the meeting packet that carried it: 110, 238 or 21
    int frameId = 0, count = 0, type = 0, deltaId = 0;
    bool browser = false, still = false, stillByBrowser = false;
    // The total counts the bytes of the delta as sent. withoutCache adds the lengths of the images
    // replaced by a cache index, so the two are equal when the delta has no hit.
    uint32_t total = 0, withoutCache = 0;
    std::vector<Item> items;
};

struct Element {
    uint16_t command = 0;
    std::string data;
    std::string extra;
};

// Everything caught so far, read back with the codec the viewers use.
struct Caught {
    std::vector<Delta> deltas;
    std::vector<Element> elements;  // every element of command 21 other than the delta's
    std::vector<W2Packet> packets;
};

// Parses with the default limits and copies the result. A parse failure is reported without ending
// the test, and the fields then show whatever the parser left in the record.
Delta ToDelta(const std::vector<uint8_t>& v, int iCommand) {
    ScreenUpdateDelta o;
    SharingWire::Limits uLimits;
    EXPECT_TRUE(SharingWire::ParseDelta(v.data(), v.size(), o, uLimits));
    Delta d;
    d.command = iCommand;
    d.frameId = o.m_hFrameId;
    d.count = o.m_hNumberOfImage;
    d.type = o.m_hDeltaType;
    d.deltaId = o.m_hDeltaIdReceivedByPresenter;
    d.browser = o.m_bSupportBrowser;
    d.still = o.m_bRequestedStill;
    d.stillByBrowser = o.m_bRequestedStillByBrowserAgent;
    d.total = uint32_t(o.m_lTotalSize);
    d.withoutCache = uint32_t(o.m_lSizeWithoutCache);
    for (int i = 0; i < o.m_hNumberOfImage; ++i) {
        const ScreenUpdateItem& u = o.m_oScreenUpdateItem[i];
        Item t{u.m_hX, u.m_hY, u.m_hWidth, u.m_hHeight, u.m_iType, uint32_t(u.m_lLength), u.m_iImageCacheOperation,
               u.m_hCacheIndex, std::string()};
        // A hit has a length but no bytes in the delta. Copying by length alone would invent data
        // for it, and the tests check that a hit carries none.
        if (u.m_sData && u.m_iImageCacheOperation != ScreenUpdateItem::IMAGE_CACHE_EXISTED)
            t.data.assign(reinterpret_cast<const char*>(u.m_sData), size_t(u.m_lLength));
        d.items.push_back(t);
    }
    return d;
}

// Replays the captured packets in sending order and rebuilds the deltas from their pieces. Packets
// with other commands are kept in packets only, so a test that expects them has to look there.
Caught Catch() {
    Caught c;
    c.packets = OutboundCapture::Taken();
    // View-only deltas and interactive deltas travel under different commands and are joined by
    // separate assemblers, so pieces of one kind cannot be appended to an unfinished delta of the
    // other.
    RecordAssembler oRouter(RecordAssembler::Kind::DELTA, SharingWire::DEFAULT_MAX_DELTA_SIZE);
    RecordAssembler oViewer(RecordAssembler::Kind::DELTA, SharingWire::DEFAULT_MAX_DELTA_SIZE);
    for (const W2Packet& p : c.packets) {
        const auto* pData = reinterpret_cast<const uint8_t*>(p.sData.data());
        if (p.hCommand == MeetingCommand::PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER ||
            p.hCommand == MeetingCommand::PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER) {
            // View-only deltas are addressed to 0, not to a single viewer. Their pieces are given
            // to the assembler as they are, without a hint about which one is the head.
            EXPECT_EQ(p.hTo, 0);
            if (oRouter.Add(pData, p.sData.size()) == RecordAssembler::Result::COMPLETE)
                c.deltas.push_back(ToDelta(oRouter.Take(), p.hCommand));
        } else if (p.hCommand == MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER) {
            InteractiveElement e;
            EXPECT_TRUE(e.Read(pData, p.sData.size()));
            if (e.m_hCommand == PRESENTER_CHANGE_IMAGE_VIEWER) {
                // In the interactive stream the first piece is marked in the packet's extra text,
                // not in the element. The marker decides whether the assembler starts a new delta
                // or continues the current one.
                const bool bHead = p.sExtra.find("DeltaHeader=Y") != std::string::npos;
                if (oViewer.Add(e.m_pData, e.m_lDataLength,
                                bHead ? RecordAssembler::Piece::HEAD : RecordAssembler::Piece::CONTINUATION) ==
                    RecordAssembler::Result::COMPLETE)
                    c.deltas.push_back(ToDelta(oViewer.Take(), p.hCommand));
            } else {
                c.elements.push_back(
                    {e.m_hCommand, std::string(reinterpret_cast<const char*>(e.m_pData), e.m_lDataLength), p.sExtra});
            }
        }
    }
    // A delta whose last piece is missing would otherwise vanish without a trace, since only
    // complete ones reach the list. These two checks turn that into a failure of the calling test.
    EXPECT_FALSE(oRouter.InProgress()) << "a view-only delta was left incomplete";
    EXPECT_FALSE(oViewer.InProgress()) << "an interactive delta was left incomplete";
    return c;
}

using Peer = ViewerSessionTestPeer;

class ViewerSessionTest : public ::testing::Test {
protected:
    // The settings are static members shared by all tests in the process, and several tests change
    // them. Each test starts from the values here. One test also calls this in its middle, so it
    // has to stay repeatable.
    void SetUp() override {
        ClientBase::m_iMaxCachedImage = 3000;
        ClientBase::m_iDeltaSizeForGoodConnection = 0;
        // Zero leaves the packet size to the session's default: a view-only delta of 81,920 bytes
        // then leaves in ten packets of 8,192.
        ClientBase::m_iMaxPackSize = 0;
        // The presenter's own user id, which the packet tests expect as the sender. The viewer's
        // id is the separate argument of Make, 42 by default.
        ClientBase::m_iUserId = 7;
        ClientBase::m_iSocketIndex = 0;
        ClientBase::m_hConnectionState = 2;
        ClientBase::m_bEnhancedEncrypt = false;
        ClientBase::m_iCameraDisplayFormat = 0;
        ClientBase::m_iJoinMeetingType = 0;
        ClientBase::m_iUserType = 0;
        ClientBase::m_bHasClientType8 = false;
        ClientBase::m_iMaxPushViewerDelay = 8;
        ClientState::m_lSecondsClock = 1000;
        OutboundCapture::Clear();
    }
    void TearDown() override { OutboundCapture::Clear(); }

    // The session gets a pointer to the fixture's host. Tests keep the session in a local
    // variable, so it is destroyed before the host.
    std::unique_ptr<ViewerSession> Make(int iType, int iUserId = 42) {
        return std::make_unique<ViewerSession>(&m_oHost, iUserId, iType);
    }

    OutboundCapture m_oCapture;
    FakeHost m_oHost;
};

// ---- The image cache ----------------------------------------------------------------------------

TEST_F(ViewerSessionTest, SameTileTwiceGoesOnceThenAsItsIndex) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 10, 20, 16, 16, 100, 1));
    // Passing true starts a new frame. The call returns whether a delta went out, so the two sends
    // here make two deltas, and the hit in the second depends on what the session kept from the
    // first.
    ASSERT_TRUE(s->SendInteractiveImage(true));
    s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 10, 20, 16, 16, 100, 1));
    ASSERT_TRUE(s->SendInteractiveImage(true));

    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 2u);
    const Item& uNew = c.deltas[0].items.at(0);
    EXPECT_EQ(uNew.op, ScreenUpdateItem::IMAGE_CACHE_NEW);
    EXPECT_EQ(uNew.index, 0);
    EXPECT_EQ(uNew.data.size(), 100u);
    EXPECT_EQ(c.deltas[0].withoutCache, c.deltas[0].total);

    const Item& uHit = c.deltas[1].items.at(0);
    EXPECT_EQ(uHit.op, ScreenUpdateItem::IMAGE_CACHE_EXISTED);
    EXPECT_EQ(uHit.index, 0);
    EXPECT_EQ(uHit.length, 100u) << "a hit keeps its length in the record";
    EXPECT_TRUE(uHit.data.empty());
    // The delta header takes 18 bytes and each image record 16, so a delta with one hit is 34
    // bytes long. Its size without the cache is 34 + 100 = 134.
    EXPECT_EQ(c.deltas[1].total, 18u + 16u) << "no data travels for a hit";
    EXPECT_EQ(c.deltas[1].withoutCache, c.deltas[1].total + 100u);
}

TEST_F(ViewerSessionTest, KeyConflictGoesUncachedWithItsData) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    // Same length, size, type and sampled bytes; different bytes elsewhere.
    s->AddImageToDelta(Tile(ScreenUpdateItem::JPEG_IMAGE, 0, 0, 16, 16, 100, 1, 9));
    // The position differs too, yet it does not keep the keys apart: had it been part of the key,
    // this tile would have been cached as a new one. Naming the first tile's index instead would
    // show the viewer the wrong picture, so the bytes have to go along.
    s->AddImageToDelta(Tile(ScreenUpdateItem::JPEG_IMAGE, 16, 0, 16, 16, 100, 2, 9));
    ASSERT_TRUE(s->SendInteractiveImage(true));
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 1u);
    ASSERT_EQ(c.deltas[0].items.size(), 2u);
    EXPECT_EQ(c.deltas[0].items[0].op, ScreenUpdateItem::IMAGE_CACHE_NEW);
    EXPECT_EQ(c.deltas[0].items[1].op, ScreenUpdateItem::IMAGE_CACHE_NONE);
    EXPECT_EQ(c.deltas[0].items[1].data.size(), 100u);
    EXPECT_NE(c.deltas[0].items[1].data, c.deltas[0].items[0].data);
}

TEST_F(ViewerSessionTest, OnlyTilesOfViewersOtherThanTheRecorderAreCached) {
    struct Row {
        const char* what;
        int viewer;
        int type;
        int op;
    } rows[] = {
        {"JPEG tile", ViewerSession::INTERACTIVE_VIEWER, ScreenUpdateItem::JPEG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NEW},
        {"WebP tile", ViewerSession::INTERACTIVE_VIEWER, ScreenUpdateItem::WEBP_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NEW},
        {"PNG tile", ViewerSession::INTERACTIVE_VIEWER, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE},
        {"PGF tile", ViewerSession::INTERACTIVE_VIEWER, ScreenUpdateItem::PGF_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE},
        {"cursor shape", ViewerSession::INTERACTIVE_VIEWER, ScreenUpdateItem::CURSOR_SHAPE2,
         ScreenUpdateItem::IMAGE_CACHE_NONE},
        {"screen video", ViewerSession::INTERACTIVE_VIEWER, ScreenUpdateItem::SCREEN_VIDEO2,
         ScreenUpdateItem::IMAGE_CACHE_NONE},
        {"recorder's WebP tile", ViewerSession::RECORDER_VIEWER, ScreenUpdateItem::WEBP_IMAGE,
         ScreenUpdateItem::IMAGE_CACHE_NONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutboundCapture::Clear();
        // The recorder needs its own user id as well as its own type. A fresh session per row also
        // starts with an empty cache, so the count below depends on this row alone.
        auto s = Make(r.viewer, r.viewer == ViewerSession::RECORDER_VIEWER ? RECORDER_VIEWER_USER_ID : 42);
        s->AddImageToDelta(Tile(r.type, 0, 0, 8, 8, 64, 3));
        // The same tile again, before anything was sent. Caching is decided by content as tiles
        // are added, so a cacheable type gives a new entry followed by a hit within one delta, and
        // the cache holds one image instead of two.
        s->AddImageToDelta(Tile(r.type, 0, 0, 8, 8, 64, 3));
        EXPECT_EQ(s->CachedImageCount(), r.op == ScreenUpdateItem::IMAGE_CACHE_NEW ? 1 : 0);
        ASSERT_TRUE(s->SendInteractiveImage(true));
        const Caught c = Catch();
        if (r.viewer == ViewerSession::RECORDER_VIEWER) {
            EXPECT_TRUE(c.packets.empty()) << "the recorder's deltas never reach the socket";
            // Sending still reports success for the recorder although no packet leaves, so there
            // is no delta to inspect for this row.
            continue;
        }
        ASSERT_EQ(c.deltas.size(), 1u);
        ASSERT_EQ(c.deltas[0].items.size(), 2u);
        EXPECT_EQ(c.deltas[0].items[0].op, r.op);
        EXPECT_EQ(c.deltas[0].items[1].op,
                  r.op == ScreenUpdateItem::IMAGE_CACHE_NEW ? ScreenUpdateItem::IMAGE_CACHE_EXISTED
                                                            : ScreenUpdateItem::IMAGE_CACHE_NONE);
    }
}

TEST_F(ViewerSessionTest, FullCacheSendsUncachedAndResetsOnlyAtTheNextDeltaStart) {
    // 260 slots: the reset threshold is 4, the slots run out at 260.
    ClientBase::m_iMaxCachedImage = 260;
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    // The width keeps the keys apart where the one-byte samples repeat.
    for (int i = 0; i < 261; ++i)
        s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 4 + i / 128, 4, 12, i, i));
    // All 261 tiles are small enough to leave in one delta. That matters because the cache may
    // only be reset at the start of a delta, so the 261st tile finds no slot and no reset can help
    // it.
    ASSERT_TRUE(s->SendInteractiveImage(true));
    // These two tiles share size, length and samples with tiles 100 and 101 of the first delta but
    // have other bytes. With the old keys still present they would be conflicts and go uncached.
    // Getting indices 0 and 1 shows that the reset emptied the keys and restarted the numbering.
    for (int i = 0; i < 2; ++i) {
        s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 4, 4, 12, 1000 + i, 100 + i));
        ASSERT_TRUE(s->SendInteractiveImage(true));
    }
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 3u);

    const Delta& d0 = c.deltas[0];
    ASSERT_EQ(d0.items.size(), 261u);
    EXPECT_EQ(d0.type, 0x28) << "no reset inside the delta that filled the cache";
    for (int i = 0; i < 260; ++i) {
        EXPECT_EQ(d0.items[size_t(i)].op, ScreenUpdateItem::IMAGE_CACHE_NEW);
        EXPECT_EQ(d0.items[size_t(i)].index, i);
    }
    EXPECT_EQ(d0.items[260].op, ScreenUpdateItem::IMAGE_CACHE_NONE);

    const Delta& d1 = c.deltas[1];
    // The reset travels as an image record of its own ahead of the tile. The viewer has to drop
    // its cache before it stores the new image at index 0, so the order of the two records
    // matters.
    ASSERT_EQ(d1.items.size(), 2u);
    EXPECT_EQ(d1.items[0].op, ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL);
    EXPECT_EQ(d1.items[1].op, ScreenUpdateItem::IMAGE_CACHE_NEW);
    EXPECT_EQ(d1.items[1].index, 0);
    // Bit 0x40 announces the reset in addition to the first and last bits of a frame that fits one
    // delta.
    EXPECT_EQ(d1.type, 0x28 | 0x40);

    const Delta& d2 = c.deltas[2];
    ASSERT_EQ(d2.items.size(), 1u);
    EXPECT_EQ(d2.items[0].index, 1);
    EXPECT_EQ(d2.type, 0x28) << "the reset is announced once";
}

TEST_F(ViewerSessionTest, WithoutCacheSlotsNothingIsCachedOrReset) {
    // Zero slots means no caching at all. It must not be taken for a cache that is already full,
    // which would put a reset in front of each tile.
    ClientBase::m_iMaxCachedImage = 0;
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    for (int i = 0; i < 2; ++i) {
        // The tile is the same in both rounds, so with any cache the second round would be a hit.
        s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 4, 4, 12, 1, 1));
        ASSERT_TRUE(s->SendInteractiveImage(true));
    }
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 2u);
    for (const Delta& d : c.deltas) {
        EXPECT_EQ(d.type, 0x28);
        ASSERT_EQ(d.items.size(), 1u);
        EXPECT_EQ(d.items[0].op, ScreenUpdateItem::IMAGE_CACHE_NONE);
    }
}

// Ten images totalling 10,240,001 bytes, the first (lowest score) of iFirst bytes, the others
// filling up the rest; all sent in one delta.
void FillCacheOverTheLimit(ViewerSession& s, int iFirst) {
    // 16,777,216 bytes, so that more than 10 MB of tiles fit a single delta. Otherwise the images
    // would be spread over several deltas, and the cache could be trimmed before the caller's own
    // tile starts the next one.
    s.SetMaxDeltaSize(16 << 20);
    const int iRest = 10240001 - iFirst;
    s.AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 64, 64, iFirst, 1, 1));
    for (int i = 0; i < 9; ++i) {
        // The last image takes up the difference. With a first image of 1,024,000 bytes the rest
        // is 9,216,001, so the ninth gets 9,216,001 - 8,192,000 = 1,024,001 bytes. With a first
        // image of 1,024,001 the ninth gets 1,024,000.
        const int iLength = i < 8 ? 1024000 : iRest - 8 * 1024000;
        s.AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 64, 64, iLength, 10 + i, 10 + i));
    }
    // One byte over the limit of 10,240,000 and still complete: adding images does not trim the
    // cache inside the delta that fills it.
    ASSERT_EQ(s.CachedImageTotalSize(), 10240001);
    ASSERT_TRUE(s.SendInteractiveImage(true));
}

TEST_F(ViewerSessionTest, EvictionStopsBeforeTheTotalFallsBelowTheFloor) {
    struct Row {
        const char* what;
        int first;
        bool evicted;
    } rows[] = {
        {"removal leaves exactly 9,216,001", 1024000, true},
        {"removal would leave 9,216,000", 1024001, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutboundCapture::Clear();
        auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
        FillCacheOverTheLimit(*s, r.first);
        // The first tile of the next delta is what triggers trimming. Its own 50 bytes are added
        // after that, so they play no part in whether the first image may go.
        s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 4, 4, 50, 99, 99));
        ASSERT_TRUE(s->SendInteractiveImage(true));
        const Caught c = Catch();
        ASSERT_EQ(c.deltas.size(), 2u);
        const Delta& d = c.deltas[1];
        // An eviction adds a delete record before the tile. The floor is strict: 10,240,001 -
        // 1,024,000 = 9,216,001 is allowed, while one byte less stops the eviction and the cache
        // stays over its limit.
        ASSERT_EQ(d.items.size(), r.evicted ? 2u : 1u);
        if (r.evicted) {
            EXPECT_EQ(d.items[0].op, ScreenUpdateItem::IMAGE_CACHE_DELETE);
            EXPECT_EQ(d.items[0].index, 0);
        }
        EXPECT_EQ(d.items.back().op, ScreenUpdateItem::IMAGE_CACHE_NEW);
        // The ten images hold indices 0 to 9, so the next is 10 in both rows, even when index 0
        // has just been freed.
        EXPECT_EQ(d.items.back().index, 10) << "an evicted index is not handed out again before a reset";
        // With the eviction the total is 10,240,051 - 1,024,000 = 9,216,051 bytes. Without it the
        // total stays at 10,240,051.
        EXPECT_EQ(s->CachedImageTotalSize(), 10240001 + 50 - (r.evicted ? r.first : 0));
    }
}

TEST_F(ViewerSessionTest, HeavilyUsedTileIsNotEvictedFirstWhenItsWeightWouldWrap) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->SetMaxDeltaSize(16 << 20);
    // Two hits of 0x8000 reach 0x10000: a 16-bit weight that wraps reads 0 and would put the
    // most-used image first in line for eviction.
    Peer(*s).m_oImageCache().SetWeightPerCacheReference(0x8000);
    // The index serves as both seed and sample seed, so different numbers give different keys and
    // the same number gives the same tile again. Ten of the large images make exactly 10,240,000
    // bytes.
    auto Image = [](int i) { return Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 64, 64, 1024000, i, i); };
    auto Small = [](int i) { return Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 4, 4, 50, i, i); };
    // Exactly 10,240,000 bytes: full, but not over the limit yet.
    for (int i = 0; i < 10; ++i)
        s->AddImageToDelta(Image(i));
    ASSERT_TRUE(s->SendInteractiveImage(true));
    // Every image is used; image 0 twice. A small tile takes the cache over the limit.
    for (int i = 1; i < 10; ++i)
        s->AddImageToDelta(Image(i));
    s->AddImageToDelta(Image(0));
    s->AddImageToDelta(Image(0));
    s->AddImageToDelta(Small(50));
    // The second copy gives the small tile a hit of its own. Without it, the small tile would have
    // the lowest weight and be removed first, and a wrapped weight of image 0 would go unnoticed.
    s->AddImageToDelta(Small(50));
    ASSERT_TRUE(s->SendInteractiveImage(true));
    ASSERT_EQ(s->CachedImageTotalSize(), 10240050);
    // The next delta's first tile trims the cache by one image.
    s->AddImageToDelta(Small(60));
    ASSERT_TRUE(s->SendInteractiveImage(true));

    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 3u);
    // Nine hits for images 1 to 9, two for image 0, then the small tile as new and as a hit: 13
    // records. Record 10 is therefore the second hit of image 0 and record 11 the small tile's
    // first appearance.
    ASSERT_EQ(c.deltas[1].items.size(), 13u);
    EXPECT_EQ(c.deltas[1].items[10].op, ScreenUpdateItem::IMAGE_CACHE_EXISTED);
    EXPECT_EQ(c.deltas[1].items[11].op, ScreenUpdateItem::IMAGE_CACHE_NEW);
    const Delta& d = c.deltas[2];
    // One delete and one new tile. After one removal 10,240,050 - 1,024,000 = 9,216,050 bytes are
    // left, and removing another large image would go below the floor.
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].op, ScreenUpdateItem::IMAGE_CACHE_DELETE);
    EXPECT_NE(d.items[0].index, 0) << "the most-used image was evicted first";
}

// ---- Sub-deltas, frames and packets ---------------------------------------------------------------

TEST_F(ViewerSessionTest, FrameLargerThanTheDeltaGoesOverThreeRequestsUnderOneFrameId) {
    // With a limit of 1,000 bytes, two tiles of 600 do not fit together, so each of the three
    // needs a delta of its own. The rows show the first, middle and last bit for both kinds of
    // frame.
    struct Row {
        const char* what;
        bool still;
        std::vector<int> types;
    } rows[] = {
        {"incremental frame", false, {0x08, 0x10, 0x20}},
        {"still frame", true, {0x01, 0x02, 0x04}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutboundCapture::Clear();
        auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
        s->SetMaxDeltaSize(1000);
        // Forcing a full update is what turns the frame into a still one. It is set before the
        // first send, where the frame's kind and its scope record are decided.
        Peer(*s).m_bForceFullUpdate() = r.still;
        for (int i = 0; i < 3; ++i)
            s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 600, i));
        EXPECT_TRUE(s->SendInteractiveImage(true));
        // False continues the current frame: the delta id goes on counting 0, 1, 2 while the frame
        // id stays the same, which lets the viewer put the parts together.
        EXPECT_TRUE(s->SendInteractiveImage(false));
        EXPECT_TRUE(s->SendInteractiveImage(false));
        EXPECT_FALSE(s->SendInteractiveImage(false)) << "nothing is left";
        const Caught c = Catch();
        ASSERT_EQ(c.deltas.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(c.deltas[i].type, r.types[i]);
            EXPECT_EQ(c.deltas[i].frameId, 0);
            EXPECT_EQ(c.deltas[i].deltaId, int(i));
        }
        if (r.still) {
            // The scope record is added to the first part only as an extra record, so this delta
            // holds two records although just one tile fitted.
            ASSERT_EQ(c.deltas[0].items.size(), 2u);
            EXPECT_EQ(c.deltas[0].items[0].type, ScreenUpdateItem::SHARING_SCOPE) << "a still frame starts with its scope";
        }
    }
}

TEST_F(ViewerSessionTest, CacheHitsAreTakenWhileTheBytesSentStayWithinTheLimit) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->SetMaxDeltaSize(1000);
    s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 8, 8, 500, 1, 1));
    ASSERT_TRUE(s->SendInteractiveImage(true));
    // 1,000 bytes exactly, then a hit (counted 0), then a tile that no longer fits.
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 1000, 2));
    s->AddImageToDelta(Tile(ScreenUpdateItem::WEBP_IMAGE, 0, 0, 8, 8, 500, 1, 1));
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 1, 3));
    // The limit counts image bytes sent, not headers or records. The first tile uses exactly
    // 1,000, the hit adds 0, and the one-byte tile would make 1,001, so it waits for the next
    // delta.
    ASSERT_TRUE(s->SendInteractiveImage(true));
    ASSERT_TRUE(s->SendInteractiveImage(false));
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 3u);
    ASSERT_EQ(c.deltas[1].items.size(), 2u);
    EXPECT_EQ(c.deltas[1].items[1].op, ScreenUpdateItem::IMAGE_CACHE_EXISTED);
    // Only the first bit is set because a tile is still waiting. The delta after it closes the
    // frame with 0x20.
    EXPECT_EQ(c.deltas[1].type, 0x08);
    ASSERT_EQ(c.deltas[2].items.size(), 1u);
    EXPECT_EQ(c.deltas[2].type, 0x20);
}

TEST_F(ViewerSessionTest, OversizeItemAtTheHeadGoesAloneInsteadOfBlockingTheSession) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->SetMaxDeltaSize(1000);
    // Five times the limit, so it can never fit. If the session waited for room, the tiles behind
    // it would not get out either. It therefore goes alone, and the two tiles of 300 bytes share
    // the next delta.
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 5000, 1));
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 300, 2));
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 300, 3));
    ASSERT_TRUE(s->SendInteractiveImage(true));
    ASSERT_TRUE(s->SendInteractiveImage(false));
    EXPECT_EQ(s->PendingItemCount(), 0u);
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 2u);
    ASSERT_EQ(c.deltas[0].items.size(), 1u);
    EXPECT_EQ(c.deltas[0].items[0].length, 5000u);
    EXPECT_EQ(c.deltas[0].type, 0x08);
    EXPECT_EQ(c.deltas[1].items.size(), 2u);
    EXPECT_EQ(c.deltas[1].type, 0x20);
}

TEST_F(ViewerSessionTest, FrameIdAdvancesPerNewFrameEvenWhenNothingGoesAndWraps) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    Peer(*s).m_hFrameId() = 1022;
    // With nothing pending the call returns false and sends no packet, yet asking for a new frame
    // has already moved the frame id. The id runs from 0 to 1023 and then starts again, while the
    // delta id moves only when a delta goes out.
    EXPECT_FALSE(s->SendInteractiveImage(true));
    EXPECT_EQ(Peer(*s).m_hFrameId(), 1023);
    EXPECT_FALSE(s->SendInteractiveImage(true));
    EXPECT_EQ(Peer(*s).m_hFrameId(), 0);
    EXPECT_EQ(Peer(*s).m_iCurrentDeltaId(), 0);
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST_F(ViewerSessionTest, TilesTurnViewportRelativeAtANewFrame) {
    // The full area starts at x = -200, so screen x 0 is column 200 of the buffer. A tile at (250,
    // 80) in the buffer therefore ends up at (250 - 200, 80 - 50) = (50, 30) in the viewport.
    m_oHost.m_rcFull = {-200, 0, 1400, 1200};
    m_oHost.m_rcViewport = {0, 50, 800, 650};
    m_oHost.m_bOneWindow = true;
    auto s = Make(ViewerSession::VIEW_ONLY_VIEWER);
    Peer(*s).m_bForceFullUpdate() = true;
    Peer(*s).m_bSupportBrowser() = true;
    // Screen-buffer coordinates: the viewport starts at (200, 50) in the buffer.
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 250, 80, 16, 16, 40, 1));
    ASSERT_TRUE(s->SendHTImage(true));
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 1u);
    const Delta& d = c.deltas[0];
    // A new session uses the command for fast connections. SetConnection(false) switches to the
    // slow one, as the packet test below shows.
    EXPECT_EQ(d.command, MeetingCommand::PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER);
    EXPECT_EQ(d.type, 0x05);
    EXPECT_TRUE(d.browser);
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].type, ScreenUpdateItem::SHARING_SCOPE);
    // In the scope record x is no position: it holds 1 here, where the host reports that one
    // window or monitor is shared.
    EXPECT_EQ(d.items[0].x, 1);
    EXPECT_EQ(d.items[1].x, 50);
    EXPECT_EQ(d.items[1].y, 30);
}

TEST_F(ViewerSessionTest, PacketsAreCutAndThePushPacingRaised) {
    // An element of 20,000 bytes with 16,384-byte packets: the long first piece is cut short.
    ClientBase::m_iMaxPackSize = 16384;
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->SetRequestId(9);
    // The sequence number is raised before it is used, so the three packets carry 101, 102 and
    // 103.
    Peer(*s).m_iPacketSequence() = 100;
    std::vector<uint8_t> v(20000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t(i);
    ASSERT_TRUE(s->WriteInteractiveMeetingPacket(PRESENTER_CHANGE_IMAGE_VIEWER, v.data(), v.size()));
    std::vector<W2Packet> vPackets = OutboundCapture::Taken();
    ASSERT_EQ(vPackets.size(), 3u);
    // The pieces add up to the element: 256 + 16,384 + 3,360 = 20,000. Each packet wraps its piece
    // in an element header of its own, so each can be read on its own.
    const size_t aPieces[] = {256, 16384, 3360};
    std::string sJoined;
    for (size_t i = 0; i < 3; ++i) {
        InteractiveElement e;
        ASSERT_TRUE(e.Read(reinterpret_cast<const uint8_t*>(vPackets[i].sData.data()), vPackets[i].sData.size()));
        EXPECT_EQ(e.m_hCommand, PRESENTER_CHANGE_IMAGE_VIEWER);
        EXPECT_EQ(e.m_lDataLength, aPieces[i]);
        sJoined.append(reinterpret_cast<const char*>(e.m_pData), e.m_lDataLength);
        EXPECT_EQ(vPackets[i].hCommand, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER);
        EXPECT_EQ(vPackets[i].hTo, 42);
        EXPECT_EQ(vPackets[i].hFrom, 7);
        EXPECT_EQ(vPackets[i].hSequence, 101 + i);
        // Only the first packet carries the request id and the head marker, with a closing zero
        // byte that is part of the text. A marker on a later piece would make the receiving side
        // start a new delta there.
        EXPECT_EQ(vPackets[i].sExtra, i == 0 ? std::string("RequestId=9\rDeltaHeader=Y") + '\0' : std::string());
    }
    EXPECT_EQ(sJoined, std::string(v.begin(), v.end()));

    // Ten packets of a view-only delta raise the busy threshold to 12 and the delay to 22;
    // a smaller delta later lowers neither.
    OutboundCapture::Clear();
    ClientBase::m_iMaxPackSize = 0;
    auto o = Make(ViewerSession::VIEW_ONLY_VIEWER);
    o->SetConnection(false);
    // Ten times the default packet size, so exactly ten packets. The 100 bytes sent afterwards add
    // one more, and as a one-packet delta they would ask for lower pacing values if these could
    // fall.
    std::vector<uint8_t> vDelta(10 * 8192);
    ASSERT_TRUE(o->WriteHTMeetingPacket(vDelta.data(), vDelta.size()));
    ASSERT_TRUE(o->WriteHTMeetingPacket(vDelta.data(), 100));
    vPackets = OutboundCapture::Taken();
    ASSERT_EQ(vPackets.size(), 11u);
    for (const W2Packet& p : vPackets) {
        EXPECT_EQ(p.hCommand, MeetingCommand::PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER);
        EXPECT_EQ(p.hTo, 0);
    }
    // The threshold belongs to this host's requester, so it starts afresh in each test. The delay
    // checked next is a process-wide setting, which SetUp puts back to 8.
    EXPECT_EQ(m_oHost.m_oPushRequester.GetBusyQueueSize(), 12) << "the threshold of this presenter's requester";
    EXPECT_EQ(ClientBase::m_iMaxPushViewerDelay.load(), 22);
}

// The answer depends on the user id as well as on the type: a view-only session under the
// recorder's id is refused by both writers. An ordinary view-only session may use both, because it
// can also be sent elements addressed to it alone.
TEST_F(ViewerSessionTest, WritersRefuseViewersTheyDoNotServe) {
    struct Row {
        const char* what;
        int type;
        int user;
        bool ht;
        bool interactive;
    } rows[] = {
        {"view-only", ViewerSession::VIEW_ONLY_VIEWER, 42, true, true},
        {"interactive", ViewerSession::INTERACTIVE_VIEWER, 42, false, true},
        {"recorder", ViewerSession::RECORDER_VIEWER, RECORDER_VIEWER_USER_ID, false, false},
        {"view-only under the recorder's id", ViewerSession::VIEW_ONLY_VIEWER, RECORDER_VIEWER_USER_ID,
         false, false},
        {"streaming", ViewerSession::STREAMING_VIEWER, STREAMING_VIEWER_USER_ID, false, false},
    };
    const uint8_t a[4] = {1, 2, 3, 4};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutboundCapture::Clear();
        auto s = Make(r.type, r.user);
        EXPECT_EQ(s->WriteHTMeetingPacket(a, sizeof(a)), r.ht);
        EXPECT_EQ(s->WriteInteractiveMeetingPacket(PRESENTER_SETUP_VIEWER, a, sizeof(a)), r.interactive);
        // Four bytes fit one packet, so an accepted write leaves one packet and a refused one
        // leaves none. The two flags add up to the expected number.
        EXPECT_EQ(OutboundCapture::Taken().size(), size_t(r.ht) + size_t(r.interactive));
    }
}

TEST_F(ViewerSessionTest, ItemDumpsGoToThePrivateTemporaryFolderOnlyWhenTraced) {
    namespace fs = std::filesystem;
    Client oClient;
    // The global points at a local object, so it has to be cleared again before the test returns.
    g_oClient = &oClient;
    // The client's constructor resets the meeting state.
    SetUp();
    // The name contains the viewer's id and the tile's position and size, which is why the session
    // and the tile below use 4242, (3, 4) and 8 x 8. Changing one of them means changing the name
    // too.
    const fs::path uDump = fs::path(PlatformPaths::GetTempFolder()) / "4242-0-1-3X4-8X8.jpg";
    fs::remove(uDump);
    const fs::path uHere = fs::current_path() / uDump.filename();
    // The untraced pass has to come first, because the traced one leaves the file behind. Together
    // with the removal above this makes the absence of the file in the first pass meaningful.
    for (int iFlags : {0, int(TraceBit::PRESENTER_ITEMS)}) {
        SCOPED_TRACE(iFlags);
        oClient.m_iTraceFlags = iFlags;
        // A fresh session in each pass starts its counters again, so both passes would write to
        // the same file name.
        auto s = Make(ViewerSession::INTERACTIVE_VIEWER, 4242);
        s->AddImageToDelta(Tile(ScreenUpdateItem::JPEG_IMAGE, 3, 4, 8, 8, 20, 1));
        ASSERT_TRUE(s->SendInteractiveImage(true));
        EXPECT_EQ(fs::exists(uDump), iFlags != 0);
        EXPECT_FALSE(fs::exists(uHere)) << "nothing is written into the current directory";
    }
    std::ifstream f(uDump, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string sDumped((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto oTile = Tile(ScreenUpdateItem::JPEG_IMAGE, 3, 4, 8, 8, 20, 1);
    EXPECT_EQ(sDumped, std::string(reinterpret_cast<const char*>(oTile->m_sData), 20));
    fs::remove(uDump);
    g_oClient = nullptr;
}

// ---- Keep-alive, cursor, notices ------------------------------------------------------------------

TEST_F(ViewerSessionTest, KeepAliveIsByteExactAndTouchesNoIdOrCache) {
    const uint8_t aExpected[77] = {
        0x00, 0xFF, 0x00, 0x01, 0x01, 0x28, 0x00, 0x00, 0x00, 0x4D, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4D,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x01, 0xFF, 0xFF,
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xDB, 0xDF, 0xEF, 0x00,
        0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    // Both kinds of viewer have to get the same 77 bytes. The interactive one gets them inside an
    // element, whose wrapping is removed before the comparison.
    for (int iType : {int(ViewerSession::VIEW_ONLY_VIEWER), int(ViewerSession::INTERACTIVE_VIEWER)}) {
        SCOPED_TRACE(iType);
        OutboundCapture::Clear();
        auto s = Make(iType);
        // Values other than the starting ones, so that either a change or a reset of an id would
        // show up below. A keep-alive lies outside the numbering of frames and deltas.
        Peer(*s).m_iCurrentDeltaId() = 5;
        Peer(*s).m_hFrameId() = 17;
        ClientState::m_lSecondsClock = 2000;
        ASSERT_TRUE(s->SendKeepAliveUpdate());
        // The time of the last keep-alive is taken from the client's seconds clock, which was just
        // moved from 1000 to 2000.
        EXPECT_EQ(Peer(*s).m_tLastKeepAlive(), 2000);
        const std::vector<W2Packet> v = OutboundCapture::Taken();
        ASSERT_EQ(v.size(), 1u);
        std::string sDelta = v[0].sData;
        if (iType == ViewerSession::INTERACTIVE_VIEWER) {
            InteractiveElement e;
            ASSERT_TRUE(e.Read(reinterpret_cast<const uint8_t*>(sDelta.data()), sDelta.size()));
            EXPECT_EQ(e.m_hCommand, PRESENTER_CHANGE_IMAGE_VIEWER);
            sDelta.assign(reinterpret_cast<const char*>(e.m_pData), e.m_lDataLength);
        }
        EXPECT_EQ(sDelta, std::string(reinterpret_cast<const char*>(aExpected), sizeof(aExpected)));
        EXPECT_EQ(Peer(*s).m_iCurrentDeltaId(), 5);
        EXPECT_EQ(Peer(*s).m_hFrameId(), 17);
        EXPECT_EQ(s->CachedImageCount(), 0);
    }
}

TEST_F(ViewerSessionTest, KeepAliveIsRefusedWithAStillPendingOrWithinSubDeltas) {
    auto s = Make(ViewerSession::VIEW_ONLY_VIEWER);
    // Each condition is set alone and cleared before the next one, so a refusal can only come from
    // the condition under test. A waiting tile is the last, since it stays in the queue.
    Peer(*s).m_bRequestedStill() = true;
    EXPECT_FALSE(s->SendKeepAliveUpdate());
    Peer(*s).m_bRequestedStill() = false;
    Peer(*s).m_bRequestedStillByBrowserAgent() = true;
    EXPECT_FALSE(s->SendKeepAliveUpdate());
    Peer(*s).m_bRequestedStillByBrowserAgent() = false;
    s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, 10, 1));
    EXPECT_FALSE(s->SendKeepAliveUpdate());
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST_F(ViewerSessionTest, CursorIsPlacedByViewerKindAndNotSentOutsideTheViewport) {
    // Viewport positions are the cursor minus (100, 50). For a view-only viewer the hot spot is
    // subtracted as well and the result is kept at 0 or above: 103 - 100 - 10 = -7 becomes 0, and
    // y is 60 - 50 - 2 = 8. An interactive viewer gets 3 and 10.
    m_oHost.m_rcViewport = {100, 50, 900, 650};
    struct Row {
        const char* what;
        int type;
        int x;
        bool sent;
        int expectX;
    } rows[] = {
        {"view-only: hot spot pulls it left of the edge", ViewerSession::VIEW_ONLY_VIEWER, 103, true, 0},
        {"interactive: no hot-spot correction", ViewerSession::INTERACTIVE_VIEWER, 103, true, 3},
        {"view-only on the right edge", ViewerSession::VIEW_ONLY_VIEWER, 900, false, 0},
        {"interactive on the right edge", ViewerSession::INTERACTIVE_VIEWER, 900, false, 0},
        {"interactive just inside the right edge", ViewerSession::INTERACTIVE_VIEWER, 899, true, 799},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutboundCapture::Clear();
        CursorState u;
        u.m_hX = int16_t(r.x);
        u.m_hY = 60;
        u.m_bHotSpotX = 10;
        u.m_bHotSpotY = 2;
        u.m_bWidth = 32;
        u.m_bHeight = 32;
        u.m_iType = ScreenUpdateItem::CURSOR_SHAPE;
        u.m_sData.assign(30, 0x5A);
        m_oHost.m_oCursor = u;
        auto s = Make(r.type);
        Peer(*s).m_bCursorMoved() = true;
        // Whether the cursor is inside is decided by its uncorrected position, and the right edge
        // is outside. At x = 900 the hot spot would pull a view-only cursor back to 790, yet
        // nothing is sent. At 899 the cursor still goes, as 799.
        EXPECT_EQ(s->SendCursorOnly(false), r.sent);
        const Caught c = Catch();
        if (!r.sent) {
            EXPECT_TRUE(c.packets.empty());
            continue;
        }
        if (r.type == ViewerSession::VIEW_ONLY_VIEWER) {
            ASSERT_EQ(c.deltas.size(), 1u);
            EXPECT_EQ(c.deltas[0].type, 0x28);
            EXPECT_EQ(c.deltas[0].frameId, 0x00FF) << "frame-less deltas carry 0x00 0xFF";
            ASSERT_EQ(c.deltas[0].items.size(), 1u);
            EXPECT_EQ(c.deltas[0].items[0].type, ScreenUpdateItem::CURSOR_POSITION) << "no shape unless it changed";
            EXPECT_EQ(c.deltas[0].items[0].x, r.expectX);
            EXPECT_EQ(c.deltas[0].items[0].y, 8);
        } else {
            ASSERT_EQ(c.elements.size(), 1u);
            EXPECT_EQ(c.elements[0].command, PRESENTER_CHANGE_CURSOR_VIEWER);
            CursorState uRead;
            // Starts as true so that the false expected below has to come from the parser.
            bool bCursorOnly = true;
            ASSERT_TRUE(SharingWire::ParseCursor(reinterpret_cast<const uint8_t*>(c.elements[0].data.data()),
                                                 c.elements[0].data.size(), uRead, bCursorOnly));
            EXPECT_EQ(uRead.m_hX, r.expectX);
            EXPECT_EQ(uRead.m_hY, 10);
            // The interactive viewer receives the hot spot itself along with the uncorrected
            // position, so the correction is left to its side.
            EXPECT_EQ(uRead.m_bHotSpotX, 10);
            EXPECT_EQ(uRead.m_iType, ScreenUpdateItem::CURSOR_POSITION);
            EXPECT_FALSE(bCursorOnly);
        }
    }
}

TEST_F(ViewerSessionTest, ViewOnlyDeltaEndsWithTheCursorWhileItIsInsideTheViewport) {
    m_oHost.m_rcViewport = {100, 50, 900, 650};
    CursorState u;
    u.m_hY = 60;
    u.m_bWidth = 16;
    u.m_bHeight = 16;
    u.m_iType = ScreenUpdateItem::CURSOR_SHAPE;
    u.m_sData.assign(30, 0x5A);
    for (int x : {120, 950}) {
        SCOPED_TRACE(x);
        OutboundCapture::Clear();
        u.m_hX = int16_t(x);
        m_oHost.m_oCursor = u;
        auto s = Make(ViewerSession::VIEW_ONLY_VIEWER);
        // A changed shape makes the session send the picture as well as the place. The cursor
        // record therefore has the shape type and carries its 30 bytes.
        Peer(*s).m_bCursorShapeChanged() = true;
        s->AddImageToDelta(Tile(ScreenUpdateItem::PNG_IMAGE, 100, 50, 8, 8, 40, 1));
        ASSERT_TRUE(s->SendHTImage(true));
        const Caught c = Catch();
        ASSERT_EQ(c.deltas.size(), 1u);
        const Delta& d = c.deltas[0];
        const bool bInside = x < 900;
        ASSERT_EQ(d.items.size(), bInside ? 2u : 1u);
        // Inside the viewport that is 18 + 2 x 16 + 40 + 30 = 120 bytes, and outside it 18 + 16 +
        // 40 = 74.
        EXPECT_EQ(d.total, 18u + 16u * d.items.size() + 40u + (bInside ? 30u : 0u));
        EXPECT_EQ(s->CursorDue(), !bInside) << "a cursor that was not sent stays due";
        if (bInside) {
            EXPECT_EQ(d.items[1].type, ScreenUpdateItem::CURSOR_SHAPE);
            EXPECT_EQ(d.items[1].x, 20);
            EXPECT_EQ(d.items[1].data, std::string(30, 0x5A));
        }
    }
}

TEST_F(ViewerSessionTest, ViewerClipboardCompletesOnItsLastPieceAndBadPiecesDropIt) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    ClipboardRecord uRecord;
    uRecord.m_iFormat = ClipboardRecord::TEXT;
    for (int i = 0; i < 20000; ++i)
        uRecord.m_pData.push_back(uint8_t('a' + i % 26));
    // The encoded form is a head of five bytes, four for the length with the high byte first and
    // one for the format, followed by the data: 20,005 bytes in all.
    const std::vector<uint8_t> v = SharingWire::EncodeClipboard(uRecord);
    // 8,192-byte elements: the head and 8,187 bytes, 8,192 bytes, then the last 3,621.
    size_t iAt = 0;
    for (int iPiece = 0; iPiece < 3; ++iPiece) {
        const size_t n = std::min<size_t>(8192, v.size() - iAt);
        // Checked before each piece, so the clipboard may reach the host only once the last byte
        // has arrived.
        EXPECT_TRUE(m_oHost.m_vClipboards.empty()) << "complete too early, before piece " << iPiece;
        s->UpdateClipboard(v.data() + iAt, n);
        iAt += n;
    }
    ASSERT_EQ(m_oHost.m_vClipboards.size(), 1u);
    EXPECT_EQ(m_oHost.m_vClipboards[0]->m_pData, uRecord.m_pData);
    EXPECT_FALSE(s->ClipboardInProgress());

    struct Row {
        const char* what;
        std::vector<uint8_t> piece;
    } rows[] = {
        {"head shorter than five bytes", {0, 0, 1}},
        {"length above the cap", {0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"piece past the announced length", {0, 0, 0, 2, 0, 'x', 'y', 'z'}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto o = Make(ViewerSession::INTERACTIVE_VIEWER);
        m_oHost.m_vClipboards.clear();
        // One call has to be enough to drop the transfer. In the last row two bytes are announced
        // and three arrive; passing on a shortened text or keeping the transfer open would both
        // fail here.
        o->UpdateClipboard(r.piece.data(), r.piece.size());
        EXPECT_TRUE(m_oHost.m_vClipboards.empty());
        EXPECT_FALSE(o->ClipboardInProgress());
    }
    // After a transfer dropped mid-way, the next one is read from its own head.
    auto o = Make(ViewerSession::INTERACTIVE_VIEWER);
    m_oHost.m_vClipboards.clear();
    // Announces four bytes and brings two. The next piece brings three, which makes five, so the
    // whole transfer is dropped. If its state survived, the head of the following transfer would
    // be taken for data.
    const uint8_t aHead[] = {0, 0, 0, 4, 0, 'a', 'b'};
    const uint8_t aPast[] = {'c', 'd', 'e'};
    o->UpdateClipboard(aHead, sizeof(aHead));
    o->UpdateClipboard(aPast, sizeof(aPast));
    EXPECT_FALSE(o->ClipboardInProgress());
    const uint8_t aNext[] = {0, 0, 0, 2, 0, 'o', 'k'};
    o->UpdateClipboard(aNext, sizeof(aNext));
    ASSERT_EQ(m_oHost.m_vClipboards.size(), 1u);
    EXPECT_EQ(m_oHost.m_vClipboards[0]->m_pData, (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(ViewerSessionTest, ViewerInputReachesThePresenterOnlyWhenWhole) {
    m_oHost.m_rcViewport = {100, 50, 900, 650};
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    // Four bytes of key code, high byte first, then one byte that tells whether the key went down.
    // The mouse message has two bytes for x, two for y and one for the buttons, so both are five
    // bytes long.
    const uint8_t aKey[] = {0, 0, 0xFF, 0x0D, 1};
    const uint8_t aMouse[] = {0x01, 0x02, 0x00, 0x30, 0x04};
    // A message that is one byte short returns true as well, so the result does not tell whether
    // the host was called. Only the recorded events do.
    EXPECT_TRUE(s->ViewerKeyboardEvent(aKey, 4));
    EXPECT_TRUE(s->ViewerMouseEvent(aMouse, 4));
    EXPECT_TRUE(m_oHost.m_vKeys.empty());
    EXPECT_TRUE(m_oHost.m_vMice.empty());
    EXPECT_TRUE(s->ViewerKeyboardEvent(aKey, sizeof(aKey)));
    EXPECT_TRUE(s->ViewerMouseEvent(aMouse, sizeof(aMouse)));
    ASSERT_EQ(m_oHost.m_vKeys.size(), 1u);
    EXPECT_EQ(m_oHost.m_vKeys[0], std::make_pair(uint32_t(0xFF0D), true));
    ASSERT_EQ(m_oHost.m_vMice.size(), 1u);
    // The coordinates reach the host as the viewer sent them, 258 and 48, without adding the
    // viewport's corner. The viewport is passed next to them so that the host can place them.
    EXPECT_EQ(m_oHost.m_vMice[0].x, 0x0102);
    EXPECT_EQ(m_oHost.m_vMice[0].y, 0x30);
    EXPECT_EQ(m_oHost.m_vMice[0].mask, 4);
    EXPECT_EQ(m_oHost.m_vMice[0].rc, m_oHost.m_rcViewport);
}

TEST_F(ViewerSessionTest, NoticesToAnInteractiveViewer) {
    ClientBase::m_iColorLevel = 4;
    ClientBase::m_iMachineType = 2;
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    Peer(*s).m_bRemoteControl() = true;
    ASSERT_TRUE(s->SendSetup(1920, 1080, 800, 600));
    // The notice carries a size, not edges: 1820 - (-100) = 1920 wide and 1080 high.
    ASSERT_TRUE(s->SendResolution(RECT{-100, 0, 1820, 1080}));
    ClipboardRecord uRecord;
    uRecord.m_iFormat = ClipboardRecord::PICTURE;
    uRecord.m_pData = {1, 2, 3};
    ASSERT_TRUE(s->SendClipboard(&uRecord));
    // A null clipboard is refused without a packet, which is why four packets are expected for the
    // five calls.
    EXPECT_FALSE(s->SendClipboard(nullptr));
    // A static call without a session: the notice is addressed to 0, and its values travel in the
    // extra text with no data. Catch keeps it among the packets but not among the elements.
    ViewerSession::SendScreenSetting(1920, 1080, 800, 600);
    const Caught c = Catch();
    ASSERT_EQ(c.packets.size(), 4u);
    EXPECT_EQ(c.packets[3].hCommand, MeetingCommand::PRESENTER_VIEW_ONLY_SIZES_ROUTER);
    EXPECT_EQ(c.packets[3].hFrom, 7);
    EXPECT_EQ(c.packets[3].hTo, 0);
    EXPECT_EQ(c.packets[3].sExtra,
              std::string("ScreenWidth=1920\rScreenHeight=1080\rViewportWidth=800\rViewportHeight=600") + '\0');
    EXPECT_TRUE(c.packets[3].sData.empty());
    ASSERT_EQ(c.elements.size(), 3u);
    EXPECT_EQ(c.elements[0].command, PRESENTER_SETUP_VIEWER);
    EXPECT_EQ(c.elements[0].data, std::string("ColorLevel=4\rScreenWidth=1920\rScreenHeight=1080\rViewportWidth=800\r"
                                              "ViewportHeight=600\rMachineType=2\rRemoteControl=true") +
                                      '\0');
    EXPECT_EQ(c.elements[1].command, PRESENTER_CHANGE_RESOLUTION_VIEWER);
    EXPECT_EQ(c.elements[1].data, std::string("Width=1920\rHeight=1080") + '\0');
    EXPECT_EQ(c.elements[2].command, PRESENTER_CHANGE_CLIPBOARD_VIEWER);
    // The length is given because the literal begins with zero bytes and would otherwise be cut at
    // the first. It reads as length 3, format 1 for a picture, then the data 1, 2, 3.
    EXPECT_EQ(c.elements[2].data, std::string("\0\0\0\3\1\1\2\3", 8));
    // SetUp does not reset these two settings, so the test has to put them back itself.
    ClientBase::m_iColorLevel = 0;
    ClientBase::m_iMachineType = 0;
}

TEST_F(ViewerSessionTest, MeetingInfoPictureGoesAsAFramelessDelta) {
    struct Row {
        const char* what;
        bool picture;
        int cameraFormat;
        bool still;
        bool result;
        int type;
        std::vector<int> items;
    } rows[] = {
        {"picture", true, 0, false, true, 0x28, {ScreenUpdateItem::PNG_IMAGE}},
        {"picture on a still frame", true, 0, true, true, 0x05,
         {ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::SHARING_SCOPE}},
        {"no picture", false, 0, false, false, 0, {}},
        {"no picture with cameras shown", false, 2, false, true, 0x28, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutboundCapture::Clear();
        ClientBase::m_iCameraDisplayFormat = r.cameraFormat;
        // The lambda refers to the current row and is replaced in the next pass, so it must not be
        // called once the loop has ended.
        m_oHost.m_fMeetingInfo = [&r](int w, int h) {
            return r.picture ? Tile(ScreenUpdateItem::PNG_IMAGE, 0, 0, w, h, 200, 5) : nullptr;
        };
        auto s = Make(ViewerSession::VIEW_ONLY_VIEWER);
        Peer(*s).m_bForceFullUpdate() = r.still;
        // Without a picture nothing is sent, unless a camera display is set: then a delta without
        // any image still goes out. On a still frame the scope record follows the picture here,
        // while in frames built from tiles it comes first.
        EXPECT_EQ(s->SendMeetingInfoImage(), r.result);
        const Caught c = Catch();
        if (!r.result) {
            EXPECT_TRUE(c.packets.empty());
            continue;
        }
        ASSERT_EQ(c.deltas.size(), 1u);
        EXPECT_EQ(c.deltas[0].frameId, 0x00FF) << "frame-less deltas carry 0x00 0xFF";
        EXPECT_EQ(c.deltas[0].type, r.type);
        std::vector<int> vTypes;
        for (const Item& u : c.deltas[0].items)
            vTypes.push_back(u.type);
        EXPECT_EQ(vTypes, r.items);
        EXPECT_EQ(c.deltas[0].withoutCache, c.deltas[0].total);
    }
    ClientBase::m_iCameraDisplayFormat = 0;
}

// ---- Screen video ---------------------------------------------------------------------------------

TEST_F(ViewerSessionTest, EncodedFrameIsCutIntoPiecesAtTheViewport) {
    // The viewport's corner in the buffer is (100 + 100, 50 - 0) = (200, 50). The pieces keep that
    // place and the full viewport size even after a new frame has started.
    m_oHost.m_rcFull = {-100, 0, 1500, 1200};
    m_oHost.m_rcViewport = {100, 50, 900, 650};
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->SetMaxDeltaSize(30720);
    Peer(*s).m_bUseScreenVideo() = true;
    // The largest image is the delta limit less a fixed overhead, here 30,720 - 128. Pieces cut to
    // this size fit one delta each, but not two together.
    ASSERT_EQ(s->MaxImageSize(), 30592);
    std::vector<uint8_t> vFrame(70000);
    for (size_t i = 0; i < vFrame.size(); ++i)
        vFrame[i] = uint8_t(i * 3);
    s->EncodedImageCallback(vFrame.data(), int(vFrame.size()), false);
    // An empty frame from the encoder must not queue a piece, so the count stays at three.
    s->EncodedImageCallback(nullptr, 0, false);
    ASSERT_EQ(s->PendingItemCount(), 3u);
    ASSERT_TRUE(s->SendInteractiveImage(true));
    ASSERT_TRUE(s->SendInteractiveImage(false));
    ASSERT_TRUE(s->SendInteractiveImage(false));
    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 3u);
    // Two full pieces take 61,184 of the 70,000 bytes, which leaves 8,816. The pieces are joined
    // in sending order below to show that no byte is lost or repeated at a cut.
    const uint32_t aLengths[] = {30592, 30592, 8816};
    std::string sJoined;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(c.deltas[i].items.size(), 1u);
        const Item& u = c.deltas[i].items[0];
        EXPECT_EQ(u.type, ScreenUpdateItem::SCREEN_VIDEO2);
        EXPECT_EQ(u.op, ScreenUpdateItem::IMAGE_CACHE_NONE);
        EXPECT_EQ(u.length, aLengths[i]);
        EXPECT_EQ(u.x, 200);
        EXPECT_EQ(u.y, 50);
        EXPECT_EQ(u.w, 800);
        EXPECT_EQ(u.h, 600);
        sJoined += u.data;
    }
    EXPECT_EQ(sJoined, std::string(vFrame.begin(), vFrame.end()));
    EXPECT_EQ(s->CachedImageCount(), 0);
}

TEST_F(ViewerSessionTest, ScreenVideoEncodesTheCurrentBufferOrFallsBackToTiles) {
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    Peer(*s).m_bUseScreenVideo() = true;
    // A missing buffer is only a passing failure: the same session encodes as soon as the host has
    // one.
    EXPECT_FALSE(s->InitScreenVideoEncode()) << "no screen buffer yet";
    EXPECT_FALSE(s->ScreenVideoEncode(true));

    m_oHost.MakeBuffer(64, 48);
    m_oHost.m_rcFull = {0, 0, 64, 48};
    m_oHost.m_rcViewport = {0, 0, 64, 48};
    ASSERT_TRUE(s->ScreenVideoEncode(true));
    EXPECT_TRUE(s->HasScreenVideoEncoder());
    // The encoded pieces are queued before the call returns, so they can be sent right away. Their
    // number depends on the encoder's output and is therefore not fixed here.
    EXPECT_GT(s->PendingItemCount(), 0u);
    ASSERT_TRUE(s->SendInteractiveImage(true));
    const Caught c = Catch();
    ASSERT_FALSE(c.deltas.empty());
    EXPECT_EQ(c.deltas[0].items.at(0).type, ScreenUpdateItem::SCREEN_VIDEO2);

    // A buffer the encoder cannot take turns screen video off for this viewer.
    m_oHost.m_uBuffer.m_hBitsPerPixel = 16;
    // Unlike the missing buffer, an unsupported format changes the session: the encoder is
    // released and the viewer goes back to tiles.
    EXPECT_FALSE(s->ScreenVideoEncode(false));
    EXPECT_FALSE(s->UsesScreenVideo());
    EXPECT_FALSE(s->HasScreenVideoEncoder());
}

// ---- Cutting rectangles into tiles, grouping, answering requests -----------------------------------

TEST_F(ViewerSessionTest, EncodeRectCutsTooLargeTilesAndAlwaysEnds) {
    // Halves made by height share two rows: 100 rows of 10 pixels are over 510 bytes, while 51
    // rows weigh exactly 510 and fit. Halves made by width share nothing: 400 x 3 weighs 1,200,
    // 200 x 3 weighs 600 and 100 x 3 fits at 300. The left or upper half is finished before the
    // other begins.
    struct Row {
        const char* what;
        RECT rc;
        int maxImage;
        std::function<int(const RECT&)> length;
        std::vector<RECT> asked;
        size_t added;
    } rows[] = {
        {"rows 0 to 99 into 0 to 50 and 49 to 99",
         {0, 0, 10, 100},
         510,
         [](const RECT& r) { return (r.right - r.left) * (r.bottom - r.top); },
         {{0, 0, 10, 100}, {0, 0, 10, 51}, {0, 49, 10, 100}},
         2},
        {"three wide rows split by width",
         {0, 0, 400, 3},
         300,
         [](const RECT& r) { return (r.right - r.left) * (r.bottom - r.top); },
         {{0, 0, 400, 3}, {0, 0, 200, 3}, {0, 0, 100, 3}, {100, 0, 200, 3}, {200, 0, 400, 3}, {200, 0, 300, 3},
          {300, 0, 400, 3}},
         4},
        {"a 1 x 1 tile still too big goes as it is",
         {0, 0, 2, 2},
         300,
         [](const RECT&) { return 1000; },
         {{0, 0, 2, 2}, {0, 0, 1, 2}, {0, 0, 1, 1}, {0, 1, 1, 2}, {1, 0, 2, 2}, {1, 0, 2, 1}, {1, 1, 2, 2}},
         4},
        {"no tile: the rectangle is dropped", {0, 0, 10, 10}, 300, [](const RECT&) { return -1; }, {{0, 0, 10, 10}}, 0},
        {"empty rectangle", {5, 5, 5, 10}, 300, [](const RECT&) { return 1; }, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        m_oHost.m_vAsked.clear();
        m_oHost.m_fTile = [&r](const RECT& rc) -> std::unique_ptr<ScreenUpdateItem> {
            const int n = r.length(rc);
            if (n < 0)
                return nullptr;
            return Tile(ScreenUpdateItem::PNG_IMAGE, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, n, 1);
        };
        auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
        // The session subtracts the overhead again, so its largest image is exactly the row's
        // maxImage and the lengths that just fit can be tested.
        s->SetMaxDeltaSize(r.maxImage + ViewerSession::DELTA_OVERHEAD);
        s->EncodeRect(r.rc, 75);
        // The complete list of requests is compared, including the rectangles that turned out too
        // large. An empty rectangle must not reach the encoder at all.
        EXPECT_EQ(m_oHost.m_vAsked, r.asked);
        EXPECT_EQ(s->PendingItemCount(), r.added);
    }
    m_oHost.m_fTile = nullptr;
}

// Once a large rectangle was encoded, the next one is cut by what its tiles weighed before it
// is encoded: each pixel goes to the encoder about once instead of once per halving.
TEST_F(ViewerSessionTest, ALargeRectangleIsCutByTheLastTilesWeightBeforeItIsEncoded) {
    // Four pixels per byte: the whole square of 256 x 256 weighs 16,384 bytes against a limit of
    // 4,096, so it has to be cut several times.
    m_oHost.m_fTile = [](const RECT& rc) {
        const int w = rc.right - rc.left, h = rc.bottom - rc.top;
        return Tile(ScreenUpdateItem::PNG_IMAGE, rc.left, rc.top, w, h, w * h / 4, 1);
    };
    // Counts the pixels given to the encoder since the last call and empties the list, so each
    // EncodeRect is measured on its own.
    auto AskedPixels = [this] {
        int64_t n = 0;
        for (const RECT& r : m_oHost.m_vAsked)
            n += int64_t(r.right - r.left) * (r.bottom - r.top);
        m_oHost.m_vAsked.clear();
        return n;
    };
    const RECT rc{0, 0, 256, 256};
    const int64_t lArea = 256 * 256;
    auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
    s->SetMaxDeltaSize(4096 + ViewerSession::DELTA_OVERHEAD);
    m_oHost.m_vAsked.clear();
    s->EncodeRect(rc, 75);
    // Each level of halving encodes the whole area once more. The square and its halves are too
    // large, so at least the quarters follow, which already makes three times the area.
    EXPECT_GE(AskedPixels(), 3 * lArea) << "nothing known yet: halved until the tiles fit";
    const int iSplits = s->TileSplits();
    EXPECT_GT(iSplits, 0);

    s->EncodeRect(rc, 75);
    EXPECT_EQ(s->TileSplits(), iSplits) << "no tile came out too large";
    // The allowance of a tenth is 6,553 pixels, about 25 rows of 256. That leaves room for the
    // shared rows but not for a second pass over the area.
    EXPECT_LE(AskedPixels(), lArea * 11 / 10) << "each row once, but the two each band shares with the next";
    m_oHost.m_fTile = nullptr;
}

// A large rectangle is encoded in bands of at most MAX_BAND_PIXELS (and the rows two bands
// share), even when its tiles are expected to fit the delta.
TEST_F(ViewerSessionTest, ALargeRectangleIsEncodedInBandsOfBoundedSize) {
    constexpr int64_t lMax = ViewerSession::MAX_BAND_PIXELS;
    struct Row {
        const char* what;
        RECT rc;
        size_t bands;
    } rows[] = {
        {"a full 1080p screen", {0, 0, 1920, 1080}, size_t((1920 * 1080 + lMax - 1) / lMax)},
        {"exactly the largest band", {0, 0, 1024, int(lMax / 1024)}, 1},
        {"a 256 x 256 clock", {100, 100, 356, 356}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new session knows no tile weights yet, and the host's default tiles are tiny, so only
        // the limit on pixels can cause a cut here. The expected number is the area divided by
        // that limit, rounded up.
        auto s = Make(ViewerSession::INTERACTIVE_VIEWER);
        m_oHost.m_vAsked.clear();
        s->EncodeRect(r.rc, 75);
        EXPECT_EQ(m_oHost.m_vAsked.size(), r.bands);
        int iBottom = r.rc.top;
        for (const RECT& b : m_oHost.m_vAsked) {
            // A band may exceed the limit by the two rows it shares with its neighbour, and by
            // nothing else.
            EXPECT_LE(int64_t(b.right - b.left) * (b.bottom - b.top), lMax + int64_t(r.rc.right - r.rc.left) * 2);
            // The bands come from top to bottom. Each has to begin at or above the end of the
            // previous one, and the last has to end at the rectangle's bottom, so together they
            // cover all rows.
            EXPECT_LE(b.top, iBottom) << "no row left out";
            iBottom = b.bottom;
        }
        EXPECT_EQ(iBottom, r.rc.bottom);
    }
}

TEST_F(ViewerSessionTest, GroupingJoinsNearbyChangesForBrowserViewers) {
    // 1,600 x 1,200: the first pass's seed margins are 100 and 37 pixels.
    struct Row {
        // Gaps are measured from the exclusive right or bottom edge: from 10 to 100 are 90 pixels
        // and within the margin of 100, while from 10 to 120 are 110. Downwards, 30 is within 37
        // and 40 is not.
        const char* what;
        std::vector<RECT> changes;
        std::vector<RECT> grouped;
    } rows[] = {
        {"90 pixels apart across: one box", {{0, 0, 10, 10}, {100, 0, 110, 10}}, {{0, 0, 110, 10}}},
        {"110 pixels apart across: two boxes", {{0, 0, 10, 10}, {120, 0, 130, 10}}, {{0, 0, 10, 10}, {120, 0, 130, 10}}},
        {"30 pixels apart down: one box", {{0, 0, 10, 10}, {0, 40, 10, 47}}, {{0, 0, 10, 47}}},
        {"40 pixels apart down: two boxes", {{0, 0, 10, 10}, {0, 50, 10, 60}}, {{0, 0, 10, 10}, {0, 50, 10, 60}}},
        {"outside the viewport is cut off", {{1590, 1190, 1700, 1300}}, {{1590, 1190, 1600, 1200}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto s = Make(ViewerSession::VIEW_ONLY_VIEWER);
        MyRegion o;
        o.SetRectList(r.changes);
        s->AddChangedRegion(o);
        s->GroupChangedRects();
        std::vector<RECT> v;
        // The grouped boxes replace the region's own rectangles, so they are read back from the
        // session and not from the region that was passed in.
        s->ChangedRegion().GetRectList(v, true, true);
        EXPECT_EQ(v, r.grouped);
    }
}

TEST_F(ViewerSessionTest, StillRequestSendsTheViewportThenTheChangesOnTheNextRequest) {
    m_oHost.m_rcViewport = {0, 0, 320, 240};
    // 64 bytes whatever the size, so the viewport goes as one tile and the weight never causes a
    // cut.
    m_oHost.m_fTile = [](const RECT& rc) {
        return Tile(ScreenUpdateItem::PNG_IMAGE, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 64,
                    rc.left + rc.top);
    };
    auto s = Make(ViewerSession::VIEW_ONLY_VIEWER);
    // The change is reported before the still request is answered. It must not get lost behind the
    // still picture, nor be mixed into it.
    s->AddChangedRegion(MyRegion(RECT{10, 20, 30, 40}));
    Peer(*s).m_bRequestedStill() = true;
    s->RequestUpdate();
    ASSERT_TRUE(s->ResponseUpdateRequest());
    EXPECT_FALSE(s->IsUpdateRequested());
    // The change waits as a held item while the still frame goes out, and the second request then
    // sends it as an incremental frame.
    EXPECT_EQ(s->HeldItemCount(), 1u);
    s->RequestUpdate();
    ASSERT_TRUE(s->ResponseUpdateRequest());
    EXPECT_FALSE(s->IsUpdateRequested());

    // Nothing changed and the cursor did not move: nothing goes, the request stays.
    s->RequestUpdate();
    // True here does not mean that something was sent. The request stays open so that the next
    // change can answer it without the viewer asking again.
    ASSERT_TRUE(s->ResponseUpdateRequest());
    EXPECT_TRUE(s->IsUpdateRequested());

    const Caught c = Catch();
    ASSERT_EQ(c.deltas.size(), 2u);
    const Delta& uStill = c.deltas[0];
    EXPECT_EQ(uStill.type, 0x05);
    EXPECT_TRUE(uStill.still);
    ASSERT_EQ(uStill.items.size(), 2u);
    EXPECT_EQ(uStill.items[0].type, ScreenUpdateItem::SHARING_SCOPE);
    EXPECT_EQ(uStill.items[1].w, 320);
    EXPECT_EQ(uStill.items[1].h, 240);
    const Delta& uChanges = c.deltas[1];
    EXPECT_EQ(uChanges.type, 0x28);
    EXPECT_FALSE(uChanges.still);
    // The change belongs to a new frame. It must follow the still one directly, and its tile keeps
    // the place and width of the changed rectangle, 10 and 20.
    EXPECT_EQ(uChanges.frameId, uStill.frameId + 1);
    ASSERT_EQ(uChanges.items.size(), 1u);
    EXPECT_EQ(uChanges.items[0].x, 10);
    EXPECT_EQ(uChanges.items[0].w, 20);
    m_oHost.m_fTile = nullptr;
}

TEST_F(ViewerSessionTest, StreamingViewerFeedsTheStreamingClient) {
    StreamingFrameSink::Install();
    // The streaming path is set up through process-wide state: the join type, the user type and
    // the running flag. The first two are put back by the next SetUp, the running flag at the end
    // of this test.
    ClientBase::m_iJoinMeetingType = 5;
    ClientBase::m_iUserType = USER_TYPE_HOST;
    StreamingClient::m_bRunning = true;
    StreamingClient::EventQueue().Clear();
    m_oHost.MakeBuffer(64, 48);
    m_oHost.m_rcFull = {-64, 0, 64, 48};
    m_oHost.m_rcViewport = {0, 8, 64, 40};
    CursorState u;
    u.m_hX = 10;
    u.m_hY = 20;
    u.m_iType = ScreenUpdateItem::CURSOR_SHAPE;
    u.m_sData = {1, 2, 3};
    m_oHost.m_oCursor = u;

    auto s = Make(ViewerSession::STREAMING_VIEWER, STREAMING_VIEWER_USER_ID);
    for (bool bShape : {false, true}) {
        SCOPED_TRACE(bShape ? "shape changed" : "moved only");
        s->RequestUpdate();
        // Exactly one of the two flags is set in each pass, to tell a cursor that only moved from
        // one with a new picture. Both must be cleared by the response, otherwise the cursor would
        // stay due.
        Peer(*s).m_bCursorMoved() = !bShape;
        Peer(*s).m_bCursorShapeChanged() = bShape;
        ASSERT_TRUE(s->ResponseUpdateRequest());
        EXPECT_FALSE(s->IsUpdateRequested());
        EXPECT_FALSE(s->CursorDue());
        auto vEvents = StreamingClient::EventQueue().TakeAll();
        ASSERT_TRUE(vEvents);
        // The order is fixed: the shared rectangle, then the screen, then the cursor.
        ASSERT_EQ(vEvents->size(), 3u);
        auto it = vEvents->begin();
        ASSERT_EQ((*it)->m_iType, STREAMING_EVENT_SHARED_RECT);
        const int* pRect = (*it)->Rect();
        // The full area starts at -64, so buffer columns are screen columns plus 64: the viewport
        // from 0 to 64 becomes 64 to 128, and the cursor at 10 becomes 74.
        EXPECT_EQ(std::vector<int>(pRect, pRect + 4), (std::vector<int>{64, 8, 128, 40})) << "left, top, right, bottom";
        ++it;
        ASSERT_EQ((*it)->m_iType, STREAMING_EVENT_SCREEN_BUFFER);
        EXPECT_EQ((*it)->Screen()->m_uImage.m_hWidth, 64);
        ++it;
        ASSERT_EQ((*it)->m_iType, STREAMING_EVENT_CURSOR);
        EXPECT_EQ((*it)->Cursor()->m_hX, 74);
        // The picture's bytes are handed over only when the shape changed. A mere move comes with
        // an empty picture, which stands for no change of shape.
        EXPECT_EQ((*it)->Cursor()->m_sData, bShape ? u.m_sData : std::vector<uint8_t>());
    }
    // The streaming viewer is served inside the process, so no packet may leave towards the
    // meeting.
    EXPECT_TRUE(OutboundCapture::Taken().empty());
    StreamingClient::m_bRunning = false;
    StreamingClient::EventQueue().Clear();
}

}  // namespace
