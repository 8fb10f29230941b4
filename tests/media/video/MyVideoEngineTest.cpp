/*
 * Exercises the video engine through its public calls, first without Init and then after it. The
 * first test wraps the calls in named lambdas and expects false from them; the second initialises
 * one engine and takes it through codecs, channel ids, send and receive setup and text tracing.
 * The steps of the second test build on one another: ids handed out early are configured later, so
 * adding or moving a CreateChannel call shifts the numbers expected further down.
 */
#include "media/video/MyVideoEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/WebcamTestSupport.h"
#include "media/video/VideoCodecSetting.h"

namespace {

// emplace_back builds a std::string from the pointer, so the text can still be read after the
// engine's call has ended.
struct TraceSink : public webcamtest::RecordingCallback {
    void TraceText(const char* sText) override { m_vTexts.emplace_back(sText); }
    std::vector<std::string> m_vTexts;
};

TEST(MyVideoEngine, EveryOperationRefusesBeforeInit)
{
    MyVideoEngine oEngine;
    int iId = -1, w = 0, h = 0, fr = 0;
    VideoCodecSetting uSetting;
    std::vector<MyVideoEngine::VideoDevice> vDevices;
    const uint8_t aPacket[12] = {};
    // The name beside each lambda tells which call failed. The lambdas capture the locals by
    // reference, so those variables have to outlive the loop that runs them.
    const std::vector<std::pair<const char*, std::function<bool()>>> vCases = {
        {"CreateChannel", [&] { return oEngine.CreateChannel(iId, true); }},
        {"DeleteChannel", [&] { return oEngine.DeleteChannel(0); }},
        {"SetupSendChannel", [&] { return oEngine.SetupSendChannel(0, 0, 1, 1, &uSetting, false); }},
        {"SetupReceiveChannel", [&] { return oEngine.SetupReceiveChannel(0, 0, 1, 2, false); }},
        {"GetVideoDeviceList", [&] { return oEngine.GetVideoDeviceList(vDevices); }},
        {"CreateCaptureDevice", [&] { return oEngine.CreateCaptureDevice(iId, {"cam", "id"}); }},
        {"DeleteCaptureDevice", [&] { return oEngine.DeleteCaptureDevice(0); }},
        {"StartCapture", [&] { return oEngine.StartCapture(0, 640, 360, 40000000); }},
        {"StopCapture", [&] { return oEngine.StopCapture(0); }},
        {"IsSending", [&] { return oEngine.IsSending(); }},
        {"StartSendChannel", [&] { return oEngine.StartSendChannel(0, 0); }},
        {"StopSendChannel", [&] { return oEngine.StopSendChannel(0); }},
        {"StartReceiveChannel", [&] { return oEngine.StartReceiveChannel(0); }},
        {"StopReceiveChannel", [&] { return oEngine.StopReceiveChannel(0); }},
        {"StartRenderChannel", [&] { return oEngine.StartRenderChannel(1, 0, false); }},
        {"StopRenderChannel", [&] { return oEngine.StopRenderChannel(1, 0, false); }},
        {"SendKeyFrame", [&] { return oEngine.SendKeyFrame(0); }},
        {"RequestKeyFrame", [&] { return oEngine.RequestKeyFrame(0); }},
        {"ReceivedRTPPacket", [&] { return oEngine.ReceivedRTPPacket(0, aPacket, 12); }},
        {"ReceivedRTCPPacket", [&] { return oEngine.ReceivedRTCPPacket(0, aPacket, 12); }},
        {"AdjustSendCodec", [&] { return oEngine.AdjustSendCodec(0, &w, &h, &fr, true); }},
    };
    for (const auto& uCase : vCases)
        EXPECT_FALSE(uCase.second()) << uCase.first;
}

TEST(MyVideoEngine, InitFindsTheCodecsAndChannelsGetIncreasingIds)
{
    TraceSink oSink;
    MyVideoEngine oEngine;
    ASSERT_TRUE(oEngine.Init(&oSink));
    EXPECT_TRUE(oEngine.IsSignalThreadRunning());
    EXPECT_EQ(oEngine.GetVP8Codec().m_iPayloadType, 100);
    EXPECT_EQ(oEngine.GetVP9Codec().m_iPayloadType, 101);
    int a = -1, b = -1;
    ASSERT_TRUE(oEngine.CreateChannel(a, true));
    ASSERT_TRUE(oEngine.CreateChannel(b, false));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Unknown ids: delete is true, use is false; a channel's renderer stop is always true.
    EXPECT_TRUE(oEngine.DeleteChannel(77));
    EXPECT_TRUE(oEngine.DeleteCaptureDevice(77));
    EXPECT_TRUE(oEngine.StopRenderChannel(1, 77, false));
    VideoCodecSetting uSetting;
    EXPECT_FALSE(oEngine.SetupSendChannel(77, 0, 1, 1, &uSetting, false));
    EXPECT_FALSE(oEngine.IsSending());
    // Ids are never reused.
    ASSERT_TRUE(oEngine.DeleteChannel(a));
    // Ids 0 and 1 are taken and 0 has been given back, yet the next one is 2. The rest of the test
    // configures this channel.
    int c = -1;
    ASSERT_TRUE(oEngine.CreateChannel(c, true));
    EXPECT_EQ(c, 2);

    uSetting.m_iWidth = 640;
    uSetting.m_iHeight = 360;
    uSetting.m_iFrameRate = 25;
    uSetting.m_iMaxBitRate = 800;
    uSetting.m_iStartBitRate = 300;
    uSetting.m_iMinBitRate = 100;
    struct Case {
        int m_iCodecIndex;
        int m_iPayloadType;
    };
    // The codec index picks the send codec: 0 gives payload type 100, 1 gives 101, and 2 matches
    // neither and leaves -1. Channel c is set up again on each turn, so a later setup has to
    // replace the codec of the one before.
    for (const Case& uCase : {Case {0, 100}, Case {1, 101}, Case {2, -1}}) {
        ASSERT_TRUE(oEngine.SetupSendChannel(c, 3, 42, uCase.m_iCodecIndex, &uSetting, false));
        MyVideoEngine::ChannelState uState;
        ASSERT_TRUE(oEngine.GetChannelState(c, uState));
        EXPECT_EQ(uState.m_uSendCodec.m_iPayloadType, uCase.m_iPayloadType) << uCase.m_iCodecIndex;
        // The setting says 300 and the channel holds 300000: rates go in as kilobits and are kept
        // in bits per second. The x-google-max-bitrate parameter stays in kilobits, so it reads
        // 800.
        EXPECT_EQ(uState.m_iStartBitRate, 300000);
        EXPECT_EQ(uState.m_uSendCodec.m_mParams["x-google-max-bitrate"], 800);
        ASSERT_EQ(uState.m_vCodecs.size(), 3u);
        EXPECT_EQ(uState.m_vCodecs[1].m_iPayloadType, 96);
        EXPECT_EQ(uState.m_vCodecs[2].m_iPayloadType, 97);
    }
    // A receive channel carries four codecs where a send channel has three, and it starts at the
    // same 300000 although no setting is passed in.
    ASSERT_TRUE(oEngine.SetupReceiveChannel(b, 4, 99, 12, false));
    MyVideoEngine::ChannelState uReceive;
    ASSERT_TRUE(oEngine.GetChannelState(b, uReceive));
    EXPECT_EQ(uReceive.m_iReceiveUserId, 12);
    EXPECT_EQ(uReceive.m_iStartBitRate, 300000);
    EXPECT_EQ(uReceive.m_vCodecs.size(), 4u);

    // The length 10 is that of the text itself. One entry is expected, so Print has to reach the
    // callback before it returns, and the steps above must not have sent any text to it.
    oEngine.Print(1, "trace line", 10);
    ASSERT_EQ(oSink.m_vTexts.size(), 1u);
    EXPECT_EQ(oSink.m_vTexts[0], "trace line");
}

} // namespace
