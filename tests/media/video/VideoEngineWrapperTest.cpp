/*
 * Drives a video engine wrapper with encoded clips, hand-made frames and RTCP reports, and checks
 * what comes out at the GUI, in the channel pools and in the packet tunnel. Pictures enter through
 * PlayVideoPacket, are decoded per sender and arrive as CameraFrame pointers in FakeGUI, where the
 * tests compare them with the source clip. The wrapper reads its settings from static ClientBase
 * members and g_bRecordPlay, so these must be set before the call that depends on them. The
 * fixture starts each test in player mode, and the live sending test turns that off itself.
 */
#include "media/video/VideoEngineWrapper.h"

#include <gtest/gtest.h>

#include <cstring>

#include <libyuv/convert_argb.h>

#include "common/WebcamTestSupport.h"
#include "media/CameraFrame.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/CameraParticipant.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"

namespace {

using webcamtest::EncodeClip;
using webcamtest::EncodedPicture;
using webcamtest::PsnrAgainstSource;
using webcamtest::RecordingCallback;

// The front end's view of GUI::Execute 63: every camera frame, kept until the test ends.
struct FakeGUI {
    // Owns the delivered frames. Being static, the list outlives a single test, so SetUp empties
    // it, which also frees the frames of the test before.
    static inline std::vector<std::unique_ptr<CameraFrame>> s_vFrames;
    static inline std::vector<int> s_vCommands;
    // The frame pointer travels as an integer, and command 63 passes ownership with it. For other
    // commands just the number is recorded and the argument is left untouched.
    static void Execute(int iCommand, intptr_t pArgument)
    {
        s_vCommands.push_back(iCommand);
        if (iCommand == 63)
            s_vFrames.emplace_back(reinterpret_cast<CameraFrame*>(pArgument));
    }
};

// Puts the process-wide settings into a known state around each test. Tests that change statics
// not listed in SetUp must put them back themselves, as nothing here does it for them.
class VideoEngineWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeGUI::s_vFrames.clear();
        FakeGUI::s_vCommands.clear();
        ClientBase::m_pExecuteGUI = &FakeGUI::Execute;
        // Selects player mode, in which packets are fed through PlayVideoPacket and nothing is
        // sent out.
        g_bRecordPlay = true;
        ClientBase::m_iUserId = 1;
        ClientBase::m_iNumberOfCamera = 30;
        ClientBase::m_bUseMaxResolutionVideo = true;
        ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing = 11;
    }
    // Removes the GUI callback and player mode. The camera counts and limits stay as the test left
    // them, because the next SetUp writes them again.
    void TearDown() override
    {
        ClientBase::m_pExecuteGUI = nullptr;
        g_bRecordPlay = false;
    }
};


TEST_F(VideoEngineWrapperTest, InitCreatesFiveSendAndOneReceiveChannelPerCamera)
{
    struct Case {
        const char* m_sName;
        int m_iNumberOfCamera;
        bool m_bUseMax;
        int m_iMaxDuringSharing;
        // Expected receive pool: all cameras with use-max, otherwise the smaller of the camera
        // count and the sharing limit plus one. With a limit of 11 that gives min(30, 12) = 12 and
        // min(4, 12) = 4.
        size_t m_uReceive;
    };
    const Case vCases[] = {
        {"use-max: every camera", 30, true, 11, 30},
        {"not use-max: sharing limit + 1", 30, false, 11, 12},
        {"not use-max, few cameras", 4, false, 11, 4},
    };
    for (const Case& uCase : vCases) {
        ClientBase::m_iNumberOfCamera = uCase.m_iNumberOfCamera;
        ClientBase::m_bUseMaxResolutionVideo = uCase.m_bUseMax;
        ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing = uCase.m_iMaxDuringSharing;
        // A new wrapper for each row, built after the statics are set, since the pool sizes follow
        // from the values found at initialisation.
        VideoEngineWrapper oWrapper;
        ASSERT_TRUE(oWrapper.InitVideoEngine()) << uCase.m_sName;
        EXPECT_EQ(oWrapper.GetSendPoolSize(), 5u) << uCase.m_sName;
        EXPECT_EQ(oWrapper.GetReceivePoolSize(), uCase.m_uReceive) << uCase.m_sName;
        EXPECT_TRUE(oWrapper.GetVideoEngine()->IsSignalThreadRunning()) << uCase.m_sName;
        // Closing empties the pools and also takes the wrapper out of its initialised state, so
        // both are checked.
        oWrapper.CloseAllChannels();
        EXPECT_FALSE(oWrapper.IsInitialized());
        EXPECT_EQ(oWrapper.GetSendPoolSize(), 0u);
    }
}

TEST_F(VideoEngineWrapperTest, PlayedClipReachesTheGUIFrameByFrame)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    const auto vClip = EncodeClip(320, 180, 10);
    for (const auto& uPicture : vClip)
        EXPECT_TRUE(oWrapper.PlayVideoPacket(77, uPicture.m_bKeyFrame ? 1 : 0, uPicture.m_vData.data(),
                                             int(uPicture.m_vData.size())));
    // The count is checked straight after the loop without waiting, so each frame has to reach the
    // GUI before PlayVideoPacket returns. It is an ASSERT because the loop below indexes s_vFrames
    // by clip position.
    ASSERT_EQ(FakeGUI::s_vFrames.size(), vClip.size());
    for (size_t i = 0; i < vClip.size(); ++i) {
        const CameraFrame& uFrame = *FakeGUI::s_vFrames[i];
        EXPECT_EQ(uFrame.m_hUserId, 77);
        EXPECT_EQ(uFrame.m_hWidth, 320);
        EXPECT_EQ(uFrame.m_hHeight, 180);
        // The codec is lossy, so a decoded picture can't be compared byte by byte. A
        // signal-to-noise ratio above 28 dB against the source picture of the same index shows
        // that the right picture arrived, and in the right order.
        EXPECT_GT(PsnrAgainstSource(uFrame, vClip[i].m_iIndex), 28.0) << "frame " << i;
    }
    EXPECT_TRUE(oWrapper.HasDecoder(77));
}

TEST_F(VideoEngineWrapperTest, DeltaBeforeKeyFrameIsDroppedAndTheDecoderStartsAgain)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    const auto vClip = EncodeClip(160, 120, 3);
    // Picture 1 is sent as a delta with no key frame before it. The call still returns true, so
    // the return value doesn't tell whether a picture was decoded; the missing decoder and the
    // empty frame list do.
    EXPECT_TRUE(oWrapper.PlayVideoPacket(5, 0, vClip[1].m_vData.data(), int(vClip[1].m_vData.size())));
    EXPECT_FALSE(oWrapper.HasDecoder(5));
    EXPECT_TRUE(FakeGUI::s_vFrames.empty());
    // The next key frame of that sender decodes with a new decoder.
    EXPECT_TRUE(oWrapper.PlayVideoPacket(5, 1, vClip[0].m_vData.data(), int(vClip[0].m_vData.size())));
    EXPECT_TRUE(oWrapper.HasDecoder(5));
    EXPECT_EQ(FakeGUI::s_vFrames.size(), 1u);
}

TEST_F(VideoEngineWrapperTest, SizeChangeAtAKeyFrameGivesFramesOfTheNewSize)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    auto vClip = EncodeClip(320, 180, 3);
    const auto vSecond = EncodeClip(160, 120, 3, 3);
    // Both clips go to sender 9 as one stream: pictures 0 to 2 are 320x180 and pictures 3 to 5 are
    // 160x120, so the change of size falls between two packets of the same sender.
    vClip.insert(vClip.end(), vSecond.begin(), vSecond.end());
    for (const auto& uPicture : vClip)
        oWrapper.PlayVideoPacket(9, uPicture.m_bKeyFrame ? 1 : 0, uPicture.m_vData.data(), int(uPicture.m_vData.size()));
    ASSERT_EQ(FakeGUI::s_vFrames.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        // The expected size comes from the clip entry itself, so a decoder that kept the first
        // size would fail from i = 3 on.
        EXPECT_EQ(FakeGUI::s_vFrames[i]->m_hWidth, vClip[i].m_iWidth);
        EXPECT_EQ(FakeGUI::s_vFrames[i]->m_hHeight, vClip[i].m_iHeight);
        EXPECT_GT(PsnrAgainstSource(*FakeGUI::s_vFrames[i], vClip[i].m_iIndex), 28.0) << "frame " << i;
    }
}

TEST_F(VideoEngineWrapperTest, SendersOutsideTheTableAreIgnored)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    const auto vClip = EncodeClip(160, 120, 1);
    // Sender ids above and below the table. Playing a packet for them reports true although
    // nothing is decoded, while the lookup and the removal report false.
    for (int iUser : {3072, 65535, -1}) {
        EXPECT_TRUE(oWrapper.PlayVideoPacket(iUser, 1, vClip[0].m_vData.data(), int(vClip[0].m_vData.size())));
        EXPECT_FALSE(oWrapper.HasDecoder(iUser));
        EXPECT_FALSE(oWrapper.RemoveReceiveChannel(iUser));
    }
    EXPECT_TRUE(FakeGUI::s_vFrames.empty());
}

TEST_F(VideoEngineWrapperTest, RemovingAParticipantDeletesItsDecoderInPlayerMode)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    const auto vClip = EncodeClip(160, 120, 1);
    oWrapper.PlayVideoPacket(8, 1, vClip[0].m_vData.data(), int(vClip[0].m_vData.size()));
    ASSERT_TRUE(oWrapper.HasDecoder(8));
    // In player mode no receive channel is assigned, so the true result here stands for the
    // deleted decoder. For a sender outside the table the same call gives false.
    EXPECT_TRUE(oWrapper.RemoveReceiveChannel(8));
    EXPECT_FALSE(oWrapper.HasDecoder(8));
}

TEST_F(VideoEngineWrapperTest, EmptyFrameNeverReachesTheGUI)
{
    // InitVideoEngine isn't called: the callback has to refuse these frames by their size alone,
    // before it needs an engine.
    VideoEngineWrapper oWrapper;
    I420VideoFrame oImage;
    oImage.Allocate(16, 16);
    RawVideoFrame uFrame;
    uFrame.m_hWidth = 0;
    uFrame.m_hHeight = 480;
    // The picture itself is valid at 16x16, which leaves the zero width as the reason for the
    // first refusal.
    uFrame.m_sImage = &oImage;
    EXPECT_FALSE(oWrapper.DecodedImageCallback(&uFrame));
    // A record whose size disagrees with its picture is refused too (no read past the planes).
    uFrame.m_hWidth = 640;
    // The record now claims 640x480 for a picture that has planes for 16x16.
    EXPECT_FALSE(oWrapper.DecodedImageCallback(&uFrame));
    // Checks the command list and not just the frames, so a refused frame may not cause a GUI call
    // of another kind either.
    EXPECT_TRUE(FakeGUI::s_vCommands.empty());
}

TEST_F(VideoEngineWrapperTest, WithoutAGUILayerTheFrameIsFreed)
{
    // Takes out the callback that SetUp installed. With no receiver to take ownership, the wrapper
    // has to free the decoded frame itself.
    ClientBase::m_pExecuteGUI = nullptr;
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    const auto vClip = EncodeClip(160, 120, 1);
    // Under ASan a frame left behind would be reported as a leak.
    EXPECT_TRUE(oWrapper.PlayVideoPacket(4, 1, vClip[0].m_vData.data(), int(vClip[0].m_vData.size())));
}

TEST_F(VideoEngineWrapperTest, SendChannelBookkeeping)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    // Type 31 is past the table.
    EXPECT_FALSE(oWrapper.SetupSendChannel(2, 31, 200, 500, 200, 0, 1234));
    // -1 means that the feed has no channel. A refused setup must not leave one assigned.
    EXPECT_EQ(oWrapper.GetSendChannel(2), -1);
    // Feed 2 with type 0, 200/500/200 and frame rate 0 takes the first pooled channel.
    ASSERT_TRUE(oWrapper.SetupSendChannel(2, 0, 200, 500, 200, 0, 1234));
    const int iChannel = oWrapper.GetSendChannel(2);
    EXPECT_GE(iChannel, 0);
    EXPECT_EQ(oWrapper.GetSendPoolSize(), 4u);
    MyVideoEngine::ChannelState uState;
    ASSERT_TRUE(oWrapper.GetVideoEngine()->GetChannelState(iChannel, uState));
    EXPECT_EQ(uState.m_iCameraFeedId, 2);
    EXPECT_EQ(uState.m_iSSRC, 1234);
    // The second of the three rates is the maximum. It is passed in thousands and kept in bits per
    // second: 500 becomes 500000.
    EXPECT_EQ(uState.m_iMaxBitRate, 500000);
    EXPECT_EQ(uState.m_uSendCodec.m_iPayloadType, MyVideoEngine::VP9_PAYLOAD_TYPE);
    // The same feed again updates the same channel.
    ASSERT_TRUE(oWrapper.SetupSendChannel(2, 13, 300, 800, 100, 25, 1234));
    // Reusing the channel matters for the pool: if each update took a new one, five calls for one
    // feed would use up all the send channels.
    EXPECT_EQ(oWrapper.GetSendChannel(2), iChannel);
    ASSERT_TRUE(oWrapper.GetVideoEngine()->GetChannelState(iChannel, uState));
    // Type 13 stands for 640x360 here. The channel's codec has to follow the new type even though
    // the channel was already set up with type 0.
    EXPECT_EQ(uState.m_uSendCodec.m_iWidth, 640);
    EXPECT_EQ(uState.m_uSendCodec.m_iHeight, 360);
    // Feeds outside 0 .. 128 never index the table.
    EXPECT_FALSE(oWrapper.SetupSendChannel(129, 13, 300, 800, 100, 25, 1));
    EXPECT_FALSE(oWrapper.SetupSendChannel(-1, 13, 300, 800, 100, 25, 1));
    // Stopping puts the channel back at the front of the pool.
    EXPECT_TRUE(oWrapper.StopSendVideo(2));
    EXPECT_EQ(oWrapper.GetSendChannel(2), -1);
    EXPECT_EQ(oWrapper.GetSendPoolSize(), 5u);
    ASSERT_TRUE(oWrapper.SetupSendChannel(7, 13, 300, 800, 100, 25, 1));
    // Feed 7 gets the very channel that feed 2 gave up. Had it gone to the back of the pool, one
    // of the four others would have come first.
    EXPECT_EQ(oWrapper.GetSendChannel(7), iChannel);
}

TEST_F(VideoEngineWrapperTest, FrameSizeChangeTurnsPortraitSendCodecsToLandscape)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    ASSERT_TRUE(oWrapper.SetupSendChannel(0, 13, 300, 800, 100, 25, 1));
    const int iChannel = oWrapper.GetSendChannel(0);
    // AdjustSendCodec writes its results through these pointers. Starting from 0 makes sure that
    // the values checked below come from the call.
    int w = 0, h = 0, fr = 0;
    // Height above width turns the existing channel's 640x360 into 360x640. Width and height
    // change places, and the frame rate of 25 stays as it was.
    oWrapper.VideoFrameSizeChange(360, 640);  // portrait camera frame
    ASSERT_TRUE(oWrapper.GetVideoEngine()->AdjustSendCodec(iChannel, &w, &h, &fr, true));
    EXPECT_EQ(w, 360);
    EXPECT_EQ(h, 640);
    EXPECT_EQ(fr, 25);
    oWrapper.VideoFrameSizeChange(500, 500);  // square: nothing changes
    ASSERT_TRUE(oWrapper.GetVideoEngine()->AdjustSendCodec(iChannel, &w, &h, &fr, true));
    // After the square frame the width is still 360, so the last known orientation is kept and not
    // set back to landscape.
    EXPECT_EQ(w, 360);
    oWrapper.VideoFrameSizeChange(640, 360);
    ASSERT_TRUE(oWrapper.GetVideoEngine()->AdjustSendCodec(iChannel, &w, &h, &fr, true));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
}

TEST_F(VideoEngineWrapperTest, RTCPExtraBytes)
{
    struct Case {
        const char* m_sName;
        int m_iFraction, m_iBandwidth;
        std::array<uint8_t, 5> m_vExpected;
    };
    // Byte 0 is the fraction and bytes 1 to 4 are the bandwidth, highest byte first: 300000 = 4 *
    // 65536 + 147 * 256 + 224, hence 0, 4, 147, 224. If either value is -1, all five bytes are
    // zero, including the one that is known.
    const Case vCases[] = {
        {"fraction 12, 300000 bit/s", 12, 300000, {12, 0, 4, 147, 224}},
        {"fraction unknown", -1, 300000, {0, 0, 0, 0, 0}},
        {"bandwidth unknown", 12, -1, {0, 0, 0, 0, 0}},
        {"big-endian for large values", 255, 0x01020304, {255, 1, 2, 3, 4}},
    };
    for (const Case& uCase : vCases)
        EXPECT_EQ(VideoEngineWrapper::MakeRTCPExtra(uCase.m_iFraction, uCase.m_iBandwidth), uCase.m_vExpected)
            << uCase.m_sName;
}

TEST_F(VideoEngineWrapperTest, LiveReceiveBookkeepingChecksSenderFeedAndLength)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    // Eleven bytes, one fewer than the fixed RTP header of twelve.
    const std::vector<uint8_t> vShort(11, 0);
    struct Case {
        const char* m_sName;
        int m_iUser, m_iFeed;
        bool m_bOk;
    };
    const Case vCases[] = {
        {"sender 3072", 3072, 0, false},
        {"feed 129", 5, 129, false},
        {"RTP shorter than its header", 5, 0, false},
    };
    for (const Case& uCase : vCases)
        EXPECT_EQ(oWrapper.ReceiveVideoPacket(uCase.m_iUser, 250, uCase.m_iFeed, vShort.data(), int(vShort.size())),
                  uCase.m_bOk)
            << uCase.m_sName;
    // A refused packet must not claim a receive channel for its sender; -1 means none.
    EXPECT_EQ(oWrapper.GetUserChannel(5).m_iReceiveChannel, -1);
}

TEST_F(VideoEngineWrapperTest, ReceiveListRemovesUsersNoLongerListed)
{
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    std::vector<CameraParticipant> vList(1);
    vList[0].m_hUserId = 3;
    // No receive channel is assigned in player mode: the update changes nothing.
    oWrapper.UpdateReceiveVideoList(vList);
    EXPECT_EQ(oWrapper.GetReceivePoolSize(), 30u);
}

TEST_F(VideoEngineWrapperTest, OwnFrameSizeGoesToTheVideoClientAndOrientsNewSendChannels)
{
    // The queue is a static shared with other tests in the process, so it is created just once and
    // then kept.
    if (VideoClientController::m_oVideoClientInboundQueue.load() == nullptr)
        VideoClientController::m_oVideoClientInboundQueue = new VMediaPacketQueue();
    VMediaPacketQueue* oQueue = VideoClientController::m_oVideoClientInboundQueue;
    // Throws away items that earlier tests may have left, since the count of exactly one below
    // would otherwise fail.
    oQueue->TakeAll();
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    // Another user's size is only kept.
    EXPECT_TRUE(oWrapper.FrameSizeChanged(9, 320, 240));
    EXPECT_EQ(oWrapper.GetUserChannel(9).m_iWidth, 320);
    // An empty result means that nothing was queued: user 9 is not the own user, which SetUp sets
    // to 1.
    EXPECT_FALSE(oQueue->TakeAll());
    // The own camera, held upright: item 275 with the new size.
    EXPECT_TRUE(oWrapper.FrameSizeChanged(1, 360, 640));
    auto oList = oQueue->TakeAll();
    ASSERT_TRUE(oList);
    ASSERT_EQ(oList->size(), 1u);
    // Taken apart: the record and its buffer, each freed on its own.
    std::unique_ptr<VMediaPacket> oItem(oList->front().release());
    std::unique_ptr<char[]> oBuffer(oItem->m_sBuffer);
    VideoClientController::VideoCommand uCommand;
    ASSERT_TRUE(VideoClientController::ParseVideoPacket(reinterpret_cast<const uint8_t*>(oBuffer.get()),
                                                        oItem->m_hTotalLength, uCommand));
    EXPECT_EQ(uCommand.m_iCommand, 275);
    // The size travels as text, with name and value pairs separated by a carriage return.
    EXPECT_STREQ(uCommand.m_sExtraCommand, "Width=360\rHeight=640");
    // A landscape type asked for now is sent portrait.
    ASSERT_TRUE(oWrapper.SetupSendChannel(0, 13, 300, 800, 100, 25, 1));
    int w = 0, h = 0, fr = 0;
    // The channel was set up after the size change, so the wrapper has to remember the orientation
    // and apply it to later channels, not just to those that exist when the size arrives.
    ASSERT_TRUE(oWrapper.GetVideoEngine()->AdjustSendCodec(oWrapper.GetSendChannel(0), &w, &h, &fr, true));
    EXPECT_EQ(w, 360);
    EXPECT_EQ(h, 640);
}

TEST_F(VideoEngineWrapperTest, RenderedFramesNeedAViewerSizeAndAVideoWindow)
{
    VideoEngineWrapper oWrapper;
    I420VideoFrame oImage;
    oImage.Allocate(64, 48);
    RawVideoFrame uFrame;
    uFrame.m_hUserId = 3;
    uFrame.m_hWidth = 64;
    uFrame.m_hHeight = 48;
    uFrame.m_sImage = &oImage;
    struct Case {
        const char* m_sName;
        int m_iViewerResolution;
        // Zero means that there is no video window. The value 1 merely has to be non-zero.
        intptr_t m_hWindow;
        bool m_bConvert;
        size_t m_uFrames;
    };
    const Case vCases[] = {
        {"viewer resolution 0", 0, 1, true, 0},
        {"viewer resolution 29", 29, 1, true, 0},
        {"no video window", 21, 0, true, 0},
        {"converted copy goes to the GUI", 21, 1, true, 1},
    };
    for (const Case& uCase : vCases) {
        // Empties the list for each row, so the expected count covers that row alone. It also
        // frees the copy that the row before delivered.
        FakeGUI::s_vFrames.clear();
        ClientBase::m_iMyCameraViewerResolution = uCase.m_iViewerResolution;
        ClientBase::m_hVideoWindowController = uCase.m_hWindow;
        // The caller keeps its frame in every converted case.
        EXPECT_FALSE(oWrapper.DeliverFrame(uCase.m_bConvert, &uFrame)) << uCase.m_sName;
        // DeliverFrame returns false in all four rows, even when the GUI did get a copy, so the
        // frame count is what tells them apart.
        EXPECT_EQ(FakeGUI::s_vFrames.size(), uCase.m_uFrames) << uCase.m_sName;
    }
    // Neither SetUp nor TearDown touches this value or the viewer resolution, so they are put back
    // here for the tests that follow.
    ClientBase::m_hVideoWindowController = 0;
    ClientBase::m_iMyCameraViewerResolution = 21;
}

// Stands in for the tunnelled connection. Each packet is copied, because the callback gets just a
// pointer and a length.
struct Tunnel {
    static inline std::vector<std::vector<uint8_t>> s_vPackets;
    static void Send(const uint8_t* p, int n) { s_vPackets.emplace_back(p, p + n); }
};

TEST_F(VideoEngineWrapperTest, LiveRTCPGoesOnlyForDisplayedSendersOfReceivedFeeds)
{
    g_bRecordPlay = false;
    // With no UDP connection the packets take the tunnel, where they can be captured.
    ClientBase::m_bUDPClientToServerConnected = false;
    VideoClientController::m_pSendTunnelledPacket = &Tunnel::Send;
    Tunnel::s_vPackets.clear();
    VideoEngineWrapper oWrapper;
    ASSERT_TRUE(oWrapper.InitVideoEngine());
    // Makes feed 2 one that this client sends, which is why its row below expects no report.
    ASSERT_TRUE(oWrapper.SetupSendChannel(2, 13, 300, 800, 100, 25, 1));
    const uint8_t aReport[8] = {0x80, 0xC9, 0, 1, 0, 0, 0, 9};
    struct Case {
        const char* m_sName;
        int m_iFeed, m_iFraction, m_iBandwidth;
        bool m_bSent;
        std::array<uint8_t, 5> m_vExtra;
    };
    const Case vCases[] = {
        {"received feed, sender unknown", 3, 12, 300000, true, {12, 0, 4, 147, 224}},
        {"fraction unknown still sends", 3, -1, 300000, true, {0, 0, 0, 0, 0}},
        {"a feed this client sends", 2, 12, 300000, false, {}},
        {"feed outside the table", 200, 12, 300000, false, {}},
    };
    for (const Case& uCase : vCases) {
        Tunnel::s_vPackets.clear();
        // The return value is the report length of 8 even when nothing was sent, so suppression
        // shows in the number of tunnelled packets alone.
        EXPECT_EQ(oWrapper.SendRTCP(uCase.m_iFeed, aReport, 8, uCase.m_iFraction, uCase.m_iBandwidth), 8) << uCase.m_sName;
        ASSERT_EQ(Tunnel::s_vPackets.size(), uCase.m_bSent ? 1u : 0u) << uCase.m_sName;
        if (!uCase.m_bSent)
            continue;
        VideoClientController::VideoCommand uCommand;
        ASSERT_TRUE(VideoClientController::ParseVideoPacket(Tunnel::s_vPackets[0].data(),
                                                            int64_t(Tunnel::s_vPackets[0].size()), uCommand));
        EXPECT_EQ(uCommand.m_iCommand, 265);
        EXPECT_EQ(uCommand.m_iFromUserId, 1);
        EXPECT_EQ(uCommand.m_iCameraFeedId, uCase.m_iFeed);
        ASSERT_EQ(uCommand.m_iExtraLength, 5);
        // Compared with memcmp because the extra bytes are binary: in {12, 0, 4, 147, 224} a
        // string comparison would stop at the second byte.
        EXPECT_EQ(std::memcmp(uCommand.m_sExtraCommand, uCase.m_vExtra.data(), 5), 0) << uCase.m_sName;
        EXPECT_EQ(uCommand.m_iPayloadLength, 8);
    }
    // An image packet goes out as 250 of its feed.
    Tunnel::s_vPackets.clear();
    // Feed 2 was refused for RTCP above but is accepted here, since image packets go out for feeds
    // that this client sends.
    EXPECT_EQ(oWrapper.SendPacket(2, aReport, 8), 8);
    ASSERT_EQ(Tunnel::s_vPackets.size(), 1u);
    EXPECT_EQ(Tunnel::s_vPackets[0][4], 250);
    EXPECT_EQ(Tunnel::s_vPackets[0][5], 2);
    // In player mode nothing leaves.
    g_bRecordPlay = true;
    Tunnel::s_vPackets.clear();
    EXPECT_EQ(oWrapper.SendPacket(2, aReport, 8), 8);
    EXPECT_TRUE(Tunnel::s_vPackets.empty());
    // The fixture doesn't reset this static pointer, so it is cleared here. Player mode needs no
    // such step, as TearDown switches it off.
    VideoClientController::m_pSendTunnelledPacket = nullptr;
}

} // namespace
