/*
 * Checks what HeartBeat sends by calling Tick() directly, so the cases count ticks instead of
 * waiting for time; only the thread case lets it run by itself. A tick can leave packets on the
 * controller queue, on the network side recorded by OutboundCapture, or on the media client's
 * queue. Its inputs are process-wide fields of ClientBase and ClientState. A case therefore
 * creates its Clock first, which writes the defaults, and then sets the fields it needs.
 */
#include "client/connection/HeartBeat.h"

#include <gtest/gtest.h>

#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/MediaClientHook.h"
#include "media/MediaPacket.h"
#include "support/ClientBase.h"
#include "support/Participant.h"

namespace {

struct Clock {
    Clock() : oHeartBeat(&oQueue, 0, 0) {
        ClientBase::m_iUserId = 21;
        ClientBase::m_iSocketIndex = 1;
        ClientBase::m_iAudioMode = 3;  // telephone: no level reports unless a case says so
    }
    // The queue holds raw pointers that TakeItems() hands over to the caller, so packets a case
    // left behind are deleted here.
    ~Clock() {
        for (TCPPacket* p : TakeItems(oQueue))
            delete p;
    }
    TCPPacketQueue oQueue;
    OutboundCapture uCapture;
    // Declared after the queue whose address it is given, so it is also destroyed before that
    // queue.
    HeartBeat oHeartBeat;
};

TEST(HeartBeatTest, EveryFifthTickQueuesAControllerHeartbeat) {
    Clock c;
    std::vector<int> vTicksWithItem;
    for (int i = 1; i <= 15; ++i) {
        c.oHeartBeat.Tick();
        // Emptying the queue after each tick ties a packet to the tick that made it.
        std::vector<TCPPacket*> v = TakeItems(c.oQueue);
        if (!v.empty())
            vTicksWithItem.push_back(i);
        for (TCPPacket* p : v) {
            EXPECT_EQ(p->m_iPacketType, TCPPacket::HEART_BEAT_PACKET);
            delete p;
        }
    }
    EXPECT_EQ(vTicksWithItem, (std::vector<int>{5, 10, 15}));
}

TEST(HeartBeatTest, APBXCallThatDoesNotConnectTimesOut) {
    Clock c;
    ClientBase::m_iPBXConnectionTimeout = 3;
    ClientState::m_bPBXNumberPending = true;
    ClientBase::m_iPBXCallState = 1;
    std::string sText;
    int iTimedOutAt = 0;
    // With a limit of 3, the counts 1, 2 and 3 do not exceed it and the fourth tick does. The loop
    // ends at the first time-out; without one, iTimedOutAt stays 0 and the check below fails.
    for (int i = 1; i <= 4 && !iTimedOutAt; ++i) {
        c.oHeartBeat.Tick();
        for (TCPPacket* p : TakeItems(c.oQueue)) {
            if (p->m_iPacketType == TCPPacket::GUI_MESSAGE_PACKET) {
                sText = p->m_sGUIMessage.get();
                iTimedOutAt = i;
            }
            delete p;
        }
    }
    EXPECT_EQ(iTimedOutAt, 4) << "the count must exceed the time-out";
    EXPECT_NE(sText.find("<MESSAGE_ID>5126</MESSAGE_ID>"), std::string::npos) << sText;
    EXPECT_FALSE(ClientState::m_bPBXNumberPending);
    EXPECT_EQ(ClientBase::m_iPBXCallState.load(), 0);
}

TEST(HeartBeatTest, OneReportOfZerosFollowsTheLastLevelReport) {
    Clock c;
    g_bMicExisted = true;
    ClientBase::m_iAudioMode = 0;
    ClientBase::m_iAudioStatus = 1;
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
    ClientBase::m_hMicEnergy = 0x0102;
    ClientState::m_hMicLevel2 = 0x0304;
    c.oHeartBeat.Tick();
    c.oHeartBeat.Tick();
    // Two ticks have reported levels by now. The third tick sends the zeros and the last two send
    // nothing, hence three packets from five ticks.
    ClientBase::m_iAudioStatus = 1 | 0x8;  // muted in the audio conference
    ClientBase::m_bMutedByRouter = true;
    c.oHeartBeat.Tick();
    c.oHeartBeat.Tick();
    c.oHeartBeat.Tick();
    std::vector<W2Packet> v = OutboundCapture::Taken();
    ASSERT_EQ(v.size(), 3u);
    for (const W2Packet& u : v) {
        EXPECT_EQ(u.hCommand, 199);
        EXPECT_EQ(u.hFrom, 21);
        EXPECT_EQ(u.sExtra, "");
    }
    // Each level travels high byte first: 0x0102 and 0x0304 become 01 02 03 04. The explicit
    // length matters for the zeros, where a plain literal would end at its first NUL.
    EXPECT_EQ(v[0].sData, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(v[2].sData, std::string(4, '\0'));
    EXPECT_FALSE(ClientBase::m_bMutedByRouter);
}

TEST(HeartBeatTest, TheMuteCheckGoesOutOnTheSixthTick) {
    Clock c;
    ClientState::m_bMuteCheckRequested = true;
    int iSentAt = 0;
    for (int i = 1; i <= 8; ++i) {
        c.oHeartBeat.Tick();
        // Taken() leaves the record in place, so the guard keeps the first tick. The two ticks
        // after the sixth show that the request is served once.
        if (!iSentAt && !OutboundCapture::Taken().empty())
            iSentAt = i;
    }
    EXPECT_EQ(iSentAt, 6);
    EXPECT_EQ(OutboundCapture::Commands(), (std::vector<uint16_t>{205}));
    EXPECT_FALSE(ClientState::m_bMuteCheckRequested);
}

TEST(HeartBeatTest, TheThreadKeepsTheSecondsClockAndStopsAtOnce) {
    ClientTiming::Get().m_iTickMs = 5;
    Clock c;
    ClientState::m_lSecondsClock = 0;
    ASSERT_TRUE(c.oHeartBeat.StartThreadAndWait());
    for (int i = 0; i < 1000 && c.oHeartBeat.GetTicks() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The tick becomes a minute long before the stop, so a thread that slept through RequestStop()
    // could hold up Join() for that long.
    ClientTiming::Get().m_iTickMs = 60000;
    c.oHeartBeat.RequestStop();
    c.oHeartBeat.Join();
    EXPECT_GE(c.oHeartBeat.GetTicks(), 5);
    EXPECT_GT(ClientState::m_lSecondsClock.load(), 1700000000);
}

TEST(HeartBeatTest, TheMediaHeartbeatGoesToTheMediaClientOnlyWhileItIsReady) {
    Clock c;
    MediaPacketQueue uMedia;
    MediaClientHook::m_oQueue = &uMedia;
    std::vector<int> vTicksWithMedia;
    for (int i = 1; i <= 20; ++i) {
        // Ready holds for ticks 8 to 15. Of the multiples of five, 10 and 15 fall inside, while 5
        // and 20 fall outside and must produce nothing.
        MediaClientHook::m_bReady = i > 7 && i <= 15;
        c.oHeartBeat.Tick();
        for (TCPPacket* p : TakeItems(c.oQueue))
            delete p;
        auto oList = uMedia.TakeAll();
        if (!oList || oList->empty())
            continue;
        vTicksWithMedia.push_back(i);
        for (const OwnedMediaPacket& o : *oList) {
            EXPECT_EQ(o->m_iCommand, HeartBeat::MEDIA_HEART_BEAT);
            EXPECT_EQ(o->m_hFromUserId, 21);
            EXPECT_EQ(o->m_sBuffer, nullptr);
        }
    }
    // The hook points at a local queue, so it is cleared before that queue goes out of scope.
    MediaClientHook::m_bReady = false;
    MediaClientHook::m_oQueue = nullptr;
    EXPECT_EQ(vTicksWithMedia, (std::vector<int>{10, 15}));
}

}  // namespace
