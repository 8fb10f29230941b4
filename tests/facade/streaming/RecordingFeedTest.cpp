/*
 * Pushes sound, screen and camera items into a RecordingFeed and takes them out again. One test
 * follows sound pieces across a chunk boundary; the other leads a feed from inactive through
 * discarding to normal use and leaves items queued for its destructor. g_bDiscardRecordingData is
 * global, so the test sets it back to false before it goes on.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "facade/GUIRecoderProprietary.h"
#include "facade/streaming/RecordingFeed.h"

namespace {

TEST(RecordingFeedTest, SeventhPieceCompletesTheFirstChunkWithItsTimeStamp) {
    RecordingFeed uFeed;
    uFeed.Prepare(1024, 1);  // 2,048-byte chunks
    uFeed.m_bActive = true;
    uint8_t aPiece[320];
    AudioPiece uPiece;
    uPiece.m_pData = aPiece;
    uPiece.m_uLength = sizeof(aPiece);
    uPiece.m_uWord2 = 77;
    for (int i = 1; i <= 6; ++i) {
        std::memset(aPiece, i, sizeof(aPiece));
        uPiece.m_uTimeStamp = 10 * i;
        EXPECT_TRUE(uFeed.PushAudio(uPiece));
    }
    EXPECT_TRUE(uFeed.TakeAudio().empty()) << "1,920 bytes make no chunk yet";
    std::memset(aPiece, 7, sizeof(aPiece));
    uPiece.m_uTimeStamp = 70;
    EXPECT_TRUE(uFeed.PushAudio(uPiece));
    auto lChunks = uFeed.TakeAudio();
    ASSERT_EQ(lChunks.size(), 1u);
    EXPECT_EQ(lChunks[0]->m_uLength, 2048u);
    EXPECT_EQ(lChunks[0]->m_uTimeStamp, 70u);
    EXPECT_EQ(lChunks[0]->m_uWord2, 77u);
    EXPECT_EQ(lChunks[0]->m_pData[0], 1);
    EXPECT_EQ(lChunks[0]->m_pData[2047], 7);
    // The seventh piece lifts the total to 7 x 320 = 2,240 bytes. The chunk takes 2,048 of them,
    // the last 128 from that piece, and 192 wait for the next chunk.
    EXPECT_EQ(uFeed.m_iAudioBufferedBytes, 192u);
    RecordingFeed::FreeAudioChunk(lChunks[0]);
}

TEST(RecordingFeedTest, InactiveFeedRefusesAudioAndDiscardingFreesEverything) {
    RecordingFeed uFeed;
    uFeed.Prepare(160, 1);
    uint8_t aPiece[320] = {};
    AudioPiece uPiece;
    uPiece.m_pData = aPiece;
    uPiece.m_uLength = sizeof(aPiece);
    EXPECT_FALSE(uFeed.PushAudio(uPiece));
    uFeed.m_bActive = true;
    // A discarding feed still answers true, so the return value does not tell a dropped item from
    // a kept one. The raw pointers are given up in both cases, which is why the test deletes none.
    g_bDiscardRecordingData = true;
    EXPECT_TRUE(uFeed.PushAudio(uPiece));
    auto* pDelta = new RecordingItem;
    pDelta->m_iPacketType = RecordingItem::SCREEN_DELTA;
    pDelta->m_oScreenUpdateDelta = new ScreenUpdateDelta;
    EXPECT_TRUE(uFeed.PushScreenDelta(pDelta));
    auto* pVideo = new RecordingItem;
    pVideo->m_iPacketType = RecordingItem::WEBCAM_VIDEO;
    pVideo->m_sData = new uint8_t[16];
    EXPECT_TRUE(uFeed.PushVideoPacket(pVideo));
    g_bDiscardRecordingData = false;
    EXPECT_TRUE(uFeed.TakeAudio().empty());
    EXPECT_TRUE(uFeed.TakeScreen().empty());
    EXPECT_TRUE(uFeed.TakeVideo().empty());
    // Kept items are freed with the feed.
    auto* pKept = new RecordingItem;
    pKept->m_iPacketType = RecordingItem::WEBCAM_VIDEO;
    pKept->m_sData = new uint8_t[4];
    EXPECT_TRUE(uFeed.PushVideoPacket(pKept));
    EXPECT_TRUE(uFeed.PushAudio(uPiece));  // 320 bytes: one 320-byte chunk stays queued
}

}  // namespace
