// The wire-level viewer in the fake router's room, with the host playing the presenter in
// raw packets: interactively it answers the presenter's set-up with its own and a full
// request, rebuilds the screen from 2203 elements in pieces and asks again with the last
// delta's ids; view-only it takes the router's set-up, asks with 108 and rebuilds the
// screen from the relayed 111 pieces; and it asks for nothing in push mode.

#include "common/WireViewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "WireMeeting.h"
#include "common/SharingCommands.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/CxImage.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ElementCommands.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWaitMs = WireMeeting::kWaitMs;
// A raw picture is 64 * 48 * 4 = 12288 bytes. The 48 rows leave 40 to copy when the second frame
// of the interactive test moves the screen by 8.
constexpr int kWidth = 64, kHeight = 48;

// Rows run from the top with no padding, four bytes a pixel. Values wrap at 256 through the cast:
// with seed 9, x = 62 gives 62 * 4 + 9 = 257, stored as 1. The second byte, y * 5, reaches 235 at
// most and so differs in each row, which makes a picture shifted by some rows compare unequal.
Bytes Picture(int iSeed) {
    Bytes v(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &v[(size_t(y) * kWidth + size_t(x)) * 4];
            p[0] = uint8_t(x * 4 + iSeed);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x + y + iSeed) * 3);
            p[3] = 255;
        }
    return v;
}

Bytes Png(const Bytes& vPicture) {
    CxImage o;
    EXPECT_TRUE(o.CreateFromArray(vPicture.data(), kWidth, kHeight, 32, kWidth * 4, false));
    uint8_t* p = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(o.Encode(p, n, CXIMAGE_FORMAT_PNG));
    Bytes v(p, p + n);
    // Encode allocates the buffer and leaves it to the caller, so the bytes are copied into the
    // vector before it is released with free.
    std::free(p);
    return v;
}

// A delta of one item covering the screen: a PNG tile, or a COPY_RECT move.
Bytes Delta(uint8_t bFlags, int16_t hFrameId, uint16_t hDeltaId, int iType, const Bytes& vData) {
    ScreenUpdateDelta d;
    d.m_hFrameId = hFrameId;
    d.m_hDeltaType = bFlags;
    d.m_hDeltaIdReceivedByPresenter = hDeltaId;
    d.m_hNumberOfImage = 1;
    d.m_oScreenUpdateItem = new ScreenUpdateItem[1];
    ScreenUpdateItem& u = d.m_oScreenUpdateItem[0];
    u.m_hWidth = kWidth;
    // The item's rectangle is where the pixels land. For a move that is rows 8 to 47, 40 rows
    // high, so the bottom edge stays at 48 and inside the screen.
    u.m_hHeight = iType == ScreenUpdateItem::COPY_RECT ? kHeight - 8 : kHeight;
    u.m_hY = iType == ScreenUpdateItem::COPY_RECT ? 8 : 0;
    u.m_iType = iType;
    u.m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_NONE;
    // The item borrows the caller's bytes and is marked as not owning them. They have to stay
    // alive until EncodeDelta has run, which the reference parameter ensures.
    u.m_sData = const_cast<uint8_t*>(vData.data());
    u.m_lLength = int32_t(vData.size());
    u.m_bOwnData = false;
    return SharingWire::EncodeDelta(d);
}

// The sizes are compared first, so the loop cannot index past the screen's buffer. Every fourth
// byte, the one Picture sets to 255, is left out of the comparison.
bool SameScreen(const WireScreen& o, const Bytes& v) {
    if (o.Bytes().size() != v.size())
        return false;
    for (size_t i = 0; i < v.size(); ++i)
        if (i % 4 != 3 && o.Bytes()[i] != v[i])
            return false;
    return true;
}

// The element a packet of 49 carries, with its data as a string.
struct Element {
    uint16_t hCommand = 0;
    std::string sData;
};
// A packet that does not parse as an element gives command 0 and no data, so the expectations on
// the command fail instead of seeing something left over.
Element ElementOf(const W2Packet& u) {
    InteractiveElement e;
    Element r;
    if (e.Read(reinterpret_cast<const uint8_t*>(u.sData.data()), u.sData.size())) {
        r.hCommand = e.m_hCommand;
        // The explicit length keeps NUL bytes in the string; the set-up answer ends in one and is
        // compared with it.
        r.sData.assign(reinterpret_cast<const char*>(e.m_pData), e.m_lDataLength);
    }
    return r;
}

class WireViewerTest : public ::testing::Test, protected WireMeeting {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can rely on Host()
        // and Attendee(0).
        ASSERT_TRUE(Open({"Vera"}));
        for (auto& o : m_vMembers)
            Forget(*o);
    }
    // The presenter's screen packets to the viewer: each 2203 piece of at most iPiece bytes,
    // the first with the request it answers.
    void SendDelta(const Bytes& vDelta, int iRequestId, size_t iPiece) {
        bool bFirst = true;
        for (const Bytes& vElement : InteractiveElement::Cut(PRESENTER_CHANGE_IMAGE_VIEWER, vDelta.data(), vDelta.size(), iPiece)) {
            W2Packet u;
            u.hCommand = PRESENTER_SCREEN_PACKET_VIEWER;
            u.hFrom = uint16_t(Host().UserId());
            u.hTo = uint16_t(Attendee(0).UserId());
            if (bFirst)
                u.sExtra = WireMember::Extra("RequestId=" + std::to_string(iRequestId) + "\rDeltaHeader=Y");
            u.sData.assign(vElement.begin(), vElement.end());
            // ASSERT leaves this helper but not the test that called it. After a failed send the
            // test goes on to WaitForFrames, where the missing frame shows as well.
            ASSERT_TRUE(Host().Send(u));
            bFirst = false;
        }
    }
    // The next screen packet the presenter receives from the viewer, pumping the viewer.
    bool NextRequest(WireViewer& oViewer, W2Packet& u, uint16_t hCommand) {
        // Viewer and host share this thread, so they take turns: blocking on the host alone would
        // leave the viewer without a chance to read or answer. A round takes up to 10 + 40 = 50
        // ms, which is why kWaitMs / 50 rounds add up to about kWaitMs.
        for (int i = 0; i < kWaitMs / 50; ++i) {
            oViewer.Pump(10);
            if (Host().Receive(u, [&](const W2Packet& p) { return p.hCommand == hCommand; }, 40))
                return true;
        }
        return false;
    }
};

TEST_F(WireViewerTest, AnInteractiveViewerRebuildsTheScreenFromElementsAndAsksAgain) {
    WireViewer oViewer(Attendee(0), Host().UserId(), {});
    // The presenter's set-up, as its element 2207.
    const Bytes vSetup = SharingWire::TextWithNul(SharingWire::PresenterSetupText(5, 1920, 1080, kWidth, kHeight, 0, false));
    W2Packet uSetup;
    uSetup.hCommand = PRESENTER_SCREEN_PACKET_VIEWER;
    uSetup.hFrom = uint16_t(Host().UserId());
    uSetup.hTo = uint16_t(Attendee(0).UserId());
    const auto vElements = InteractiveElement::Cut(PRESENTER_SETUP_VIEWER, vSetup.data(), vSetup.size());
    // The test sends vElements[0] alone, which is the whole set-up only if Cut made a single
    // element of it.
    ASSERT_EQ(vElements.size(), 1u);
    uSetup.sData.assign(vElements[0].begin(), vElements[0].end());
    ASSERT_TRUE(Host().Send(uSetup));

    W2Packet u;
    // Both answers travel under the same packet command, so NextRequest cannot tell them apart.
    // The element inside does, and the two calls in a row also check the order: set-up first,
    // request second.
    ASSERT_TRUE(NextRequest(oViewer, u, VIEWER_SCREEN_PACKET_PRESENTER));
    EXPECT_EQ(ElementOf(u).hCommand, VIEWER_SETUP_PRESENTER);
    EXPECT_EQ(ElementOf(u).sData, std::string("MachineType=0") + '\0');
    ASSERT_TRUE(NextRequest(oViewer, u, VIEWER_SCREEN_PACKET_PRESENTER));
    EXPECT_EQ(ElementOf(u).hCommand, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    // Nothing has been received yet, so both the delta id and the frame id are -1 and a still is
    // asked for. Request ids start at 1.
    EXPECT_EQ(u.sExtra, WireMember::Extra("RequestedStill=1\rCurrentDeltaId=-1\rRequestedStillByBrowserAgent=0\rRequestId=1\rFrameId=-1"));
    EXPECT_EQ(u.hTo, Host().UserId());
    // The screen has its size from the set-up before any picture arrives, and it is the 64 by 48
    // given there, not the 1920 by 1080.
    EXPECT_EQ(oViewer.Screen().Width(), kWidth);

    // A still frame in pieces of 700 bytes.
    const Bytes vPicture = Picture(0);
    SendDelta(Delta(0x05, 0, 1, ScreenUpdateItem::PNG_IMAGE, Png(vPicture)), 1, 700);
    ASSERT_TRUE(oViewer.WaitForFrames(1, kWaitMs));
    EXPECT_TRUE(SameScreen(oViewer.Screen(), vPicture));
    ASSERT_TRUE(NextRequest(oViewer, u, VIEWER_SCREEN_PACKET_PRESENTER));
    EXPECT_EQ(ElementOf(u).hCommand, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    // The ids come from the delta just shown: Delta was given frame 0 and delta id 1. A still is
    // no longer requested, and the request id moves on to 2.
    EXPECT_EQ(u.sExtra, WireMember::Extra("RequestedStill=0\rCurrentDeltaId=1\rRequestedStillByBrowserAgent=0\rRequestId=2\rFrameId=0"));

    // An incremental frame that moves the screen down by 8 rows.
    SendDelta(Delta(0x28, 1, 2, ScreenUpdateItem::COPY_RECT, SharingWire::EncodeCopyRect(0, 8)), 2, 8192);
    ASSERT_TRUE(oViewer.WaitForFrames(1, kWaitMs));
    Bytes vMoved = vPicture;
    // Eight rows are 8 * 64 * 4 = 2048 bytes. The first 10240 bytes of the old picture land at
    // offset 2048, and the top 8 rows keep their old content, because a move does not clear the
    // place it copies from.
    const size_t iShift = size_t(8) * kWidth * 4;
    ASSERT_EQ(vPicture.size(), size_t(kHeight) * kWidth * 4);
    std::copy(vPicture.begin(), vPicture.end() - std::ptrdiff_t(iShift), vMoved.begin() + std::ptrdiff_t(iShift));
    EXPECT_TRUE(SameScreen(oViewer.Screen(), vMoved));
    ASSERT_TRUE(NextRequest(oViewer, u, VIEWER_SCREEN_PACKET_PRESENTER));
    EXPECT_EQ(u.sExtra, WireMember::Extra("RequestedStill=0\rCurrentDeltaId=2\rRequestedStillByBrowserAgent=0\rRequestId=3\rFrameId=1"));
    // The text after << is evaluated only when the expectation fails, and then the list has a
    // first entry.
    EXPECT_TRUE(oViewer.Errors().empty()) << oViewer.Errors().front();
}

TEST_F(WireViewerTest, AViewOnlyViewerRebuildsTheScreenFromTheRelay) {
    const int P = Host().UserId(), V = Attendee(0).UserId();
    ASSERT_TRUE(m_oRoom->SetViewOnly(V, true));
    WireViewer::Options uOptions;
    uOptions.eMode = WireViewer::Mode::VIEW_ONLY;
    WireViewer oViewer(Attendee(0), P, uOptions);
    // The presenter's sizes for its two relay sessions become the viewer's set-up, once.
    W2Packet uSizes;
    uSizes.hCommand = PRESENTER_VIEW_ONLY_SIZES_ROUTER;
    uSizes.hFrom = uint16_t(P);
    uSizes.sExtra = WireMember::Extra(SharingWire::ScreenSettingText(1920, 1080, kWidth, kHeight));
    ASSERT_TRUE(Host().Send(uSizes));
    ASSERT_TRUE(Host().Send(uSizes));

    W2Packet u;
    ASSERT_TRUE(NextRequest(oViewer, u, ROUTER_VOVIEWER_REQUEST_PRESENTER));
    // The host sees the request as coming from the relay session, not from the viewer's own user
    // id.
    EXPECT_EQ(u.hFrom, FakeMeetingRoom::RELAY_GOOD_CONNECTION);
    EXPECT_EQ(WireMember::Value(u.sExtra, "RequestedStill"), "1");
    EXPECT_EQ(oViewer.Screen().Width(), kWidth);

    // The relay's pieces, numbered by the session's counter.
    const Bytes vPicture = Picture(9);
    const Bytes vDelta = Delta(0x05, 0, 4, ScreenUpdateItem::PNG_IMAGE, Png(vPicture));
    uint16_t hSequence = 1;
    // Here the delta is sliced raw, without the element wrapping SendDelta uses. A delta of 2500
    // bytes would go out as 1000, 1000 and 500 with sequence numbers 1, 2 and 3; the min keeps the
    // last slice inside the vector.
    for (size_t i = 0; i < vDelta.size(); i += 1000) {
        W2Packet p;
        p.hCommand = PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER;
        p.hFrom = uint16_t(P);
        p.hSequence = hSequence++;
        p.sData.assign(vDelta.begin() + long(i), vDelta.begin() + long(std::min(vDelta.size(), i + 1000)));
        ASSERT_TRUE(Host().Send(p));
    }
    ASSERT_TRUE(oViewer.WaitForFrames(1, kWaitMs));
    EXPECT_TRUE(SameScreen(oViewer.Screen(), vPicture));
    ASSERT_TRUE(NextRequest(oViewer, u, ROUTER_VOVIEWER_REQUEST_PRESENTER));
    EXPECT_EQ(WireMember::Value(u.sExtra, "RequestedStill"), "0");
    // The delta was given id 4 although it is the first one, so the viewer has to repeat the id it
    // received and cannot pass by counting frames.
    EXPECT_EQ(WireMember::Value(u.sExtra, "CurrentDeltaId"), "4");
    // One request follows the set-up and one follows the frame. The sizes were sent twice, so a
    // count of 2 also shows that the repeat caused no further request.
    EXPECT_EQ(oViewer.RequestId(), 2);
    EXPECT_EQ(oViewer.Requests(), 2);
    EXPECT_TRUE(oViewer.Errors().empty()) << oViewer.Errors().front();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

TEST_F(WireViewerTest, APushModeViewerAsksForNothing) {
    const int P = Host().UserId(), V = Attendee(0).UserId();
    ASSERT_TRUE(m_oRoom->SetViewOnly(V, true));
    WireViewer::Options uOptions;
    uOptions.eMode = WireViewer::Mode::VIEW_ONLY;
    uOptions.bPushMode = true;
    WireViewer oViewer(Attendee(0), P, uOptions);
    // No sizes are sent through the router in this test, so the viewer is given its screen size
    // directly before the first delta.
    ASSERT_TRUE(oViewer.SetUp(kWidth, kHeight));
    const Bytes vPicture = Picture(3);
    const Bytes vDelta = Delta(0x05, 0, 1, ScreenUpdateItem::PNG_IMAGE, Png(vPicture));
    W2Packet p;
    p.hCommand = PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER;
    p.hFrom = uint16_t(P);
    p.hSequence = 1;
    p.sData.assign(vDelta.begin(), vDelta.end());
    ASSERT_TRUE(Host().Send(p));
    ASSERT_TRUE(oViewer.WaitForFrames(1, kWaitMs));
    EXPECT_TRUE(SameScreen(oViewer.Screen(), vPicture));
    EXPECT_EQ(oViewer.Requests(), 0);
    // Looking for a packet that must not be there means little while one could still be on its
    // way, so the host is synchronised before its kept packets are searched. This checks on the
    // wire what Requests() says from the viewer's side.
    ASSERT_TRUE(Sync(Host()));
    for (const W2Packet& k : Host().Kept())
        EXPECT_NE(k.hCommand, ROUTER_VOVIEWER_REQUEST_PRESENTER);
}

}  // namespace
