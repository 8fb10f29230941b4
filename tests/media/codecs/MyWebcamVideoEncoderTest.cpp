/*
 * Feeds generated pictures to the webcam encoder and checks the settings it arrives at, the frames
 * that reach a recording sink and the alerts raised when initialisation fails. Most tests go
 * through EncodePicture, which leaves it to Encode to set the encoder up from the picture's size
 * and rotation; the others call InitEncode directly. The sink is read straight after each call, so
 * frames must have been delivered by the time Encode returns. The rotation test also passes the
 * encoded output through the decoder to confirm the picture sizes.
 */
#include "media/codecs/MyWebcamVideoEncoder.h"

#include <gtest/gtest.h>

#include "common/WebcamTestSupport.h"
#include "media/codecs/MyWebcamVideoDecoder.h"
#include "support/ClientBase.h"

namespace {

using webcamtest::RecordingCallback;

// Returns what Encode returns, so callers can expect failure as well as success. The user id is
// narrowed to 16 bits, so a value above 65535 would wrap.
bool EncodePicture(MyWebcamVideoEncoder& oEncoder, int iWidth, int iHeight, int iIndex, int iRotation = 0,
                   int iUserId = 9)
{
    I420VideoFrame oPicture;
    oPicture.Allocate(iWidth, iHeight);
    webcamtest::FillPicture(oPicture, iIndex);
    oPicture.m_iRotation = iRotation;
    RawVideoFrame uFrame;
    uFrame.m_hUserId = static_cast<uint16_t>(iUserId);
    // Points at a local picture, valid only until this function returns.
    uFrame.m_sImage = &oPicture;
    return oEncoder.Encode(&uFrame);
}

TEST(MyWebcamVideoEncoder, FirstEncodeInitialisesAt25FpsAnd1500KbitAndGivesAKeyFrame)
{
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    EXPECT_FALSE(oEncoder.IsInitialized());
    ASSERT_TRUE(EncodePicture(oEncoder, 320, 240, 0, 0, 12));
    EXPECT_TRUE(oEncoder.IsInitialized());
    const auto uSettings = oEncoder.GetCodecSettings();
    EXPECT_EQ(uSettings.m_iMaxFramerate, 25);
    EXPECT_EQ(uSettings.m_uMaxBitrate, 1500u);
    EXPECT_EQ(uSettings.m_uStartBitrate, 1500u);
    EXPECT_EQ(uSettings.m_iKeyFrameInterval, 3000);
    ASSERT_EQ(oSink.m_vEncoded.size(), 1u);
    EXPECT_TRUE(oSink.m_vEncoded[0].m_bKeyFrame);
    EXPECT_EQ(oSink.m_vEncoded[0].m_iUserId, 12);

    // Same size and rotation as before, so the running encoder is kept and the frame is a delta.
    ASSERT_TRUE(EncodePicture(oEncoder, 320, 240, 1, 0, 12));
    ASSERT_EQ(oSink.m_vEncoded.size(), 2u);
    EXPECT_FALSE(oSink.m_vEncoded[1].m_bKeyFrame);
}

TEST(MyWebcamVideoEncoder, RotatedCameraIsEncodedUprightAndAnOrientationChangeReinitialises)
{
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    // A quarter turn swaps the sides: 320 x 240 in, 240 x 320 encoded.
    ASSERT_TRUE(EncodePicture(oEncoder, 320, 240, 0, 90));
    EXPECT_EQ(oEncoder.GetCodecSettings().m_iWidth, 240);
    EXPECT_EQ(oEncoder.GetCodecSettings().m_iHeight, 320);
    // The raw size is unchanged; the rotation alone turns the encoded size back to 320 x 240.
    ASSERT_TRUE(EncodePicture(oEncoder, 320, 240, 1, 0));
    EXPECT_EQ(oEncoder.GetCodecSettings().m_iWidth, 320);
    EXPECT_EQ(oEncoder.GetCodecSettings().m_iHeight, 240);
    // The new encoder starts with a key frame; decoding both pieces gives both sizes.
    ASSERT_EQ(oSink.m_vEncoded.size(), 2u);
    EXPECT_TRUE(oSink.m_vEncoded[1].m_bKeyFrame);

    RecordingCallback oDecoded;
    MyWebcamVideoDecoder oDecoder(3, &oDecoded);
    // One decoder takes both frames in order, so it has to follow the size change in mid-stream.
    for (const auto& uFrame : oSink.m_vEncoded)
        ASSERT_TRUE(oDecoder.Decode(uFrame.m_vData.data(), int(uFrame.m_vData.size()), uFrame.m_bKeyFrame));
    ASSERT_EQ(oDecoded.m_vDecoded.size(), 2u);
    EXPECT_EQ(oDecoded.m_vDecoded[0].m_iWidth, 240);
    EXPECT_EQ(oDecoded.m_vDecoded[0].m_iHeight, 320);
    EXPECT_EQ(oDecoded.m_vDecoded[1].m_iWidth, 320);
    EXPECT_EQ(oDecoded.m_vDecoded[1].m_iHeight, 240);
}

TEST(MyWebcamVideoEncoder, KeyFrameRequestSurvivesAFailingEncode)
{
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    ASSERT_TRUE(EncodePicture(oEncoder, 160, 120, 0));
    // Gets past the key frame that any new encoder starts with before one is requested.
    ASSERT_TRUE(EncodePicture(oEncoder, 160, 120, 1));
    EXPECT_TRUE(oEncoder.RequestKeyFrame());
    // A picture no camera makes: the re-initialisation fails and nothing is encoded.
    EXPECT_FALSE(EncodePicture(oEncoder, 5000, 16, 2));
    ASSERT_TRUE(EncodePicture(oEncoder, 160, 120, 3));
    // Three frames from four calls: the refused picture adds none, so the picture with index 3 is
    // entry 2.
    ASSERT_EQ(oSink.m_vEncoded.size(), 3u);
    EXPECT_TRUE(oSink.m_vEncoded[2].m_bKeyFrame);
}

TEST(MyWebcamVideoEncoder, InitEncodeRefusesImpossibleSettings)
{
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    struct Case {
        const char* m_sName;
        int m_iWidth, m_iHeight, m_iFrameRate;
        unsigned m_uBitRate;
        bool m_bOk;
    };
    // Each failing row changes one value of the first, valid row, so the refusal can be pinned on
    // that value.
    const Case vCases[] = {
        {"camera size", 640, 360, 25, 500, true},
        {"zero width", 0, 360, 25, 500, false},
        {"negative height", 640, -2, 25, 500, false},
        {"zero frame rate", 640, 360, 0, 500, false},
        {"zero bit rate", 640, 360, 25, 0, false},
        {"far too wide", 100000, 360, 25, 500, false},
    };
    // All rows share one encoder, so the order matters: the valid row comes first and leaves it
    // initialised for the next.
    for (const Case& uCase : vCases) {
        EXPECT_EQ(oEncoder.InitEncode(uCase.m_iWidth, uCase.m_iHeight, uint8_t(uCase.m_iFrameRate), uCase.m_uBitRate,
                                      1024000),
                  uCase.m_bOk)
            << uCase.m_sName;
        // A refused InitEncode must also drop the earlier initialised state; the zero width row
        // shows this right after the success.
        EXPECT_EQ(oEncoder.IsInitialized(), uCase.m_bOk) << uCase.m_sName;
    }
}

// The GUI layer as the encoder reaches it: through the hooks of ClientBase.
struct AlertRecorder {
    // Static because the hooks are plain function pointers with no object to carry; the contents
    // outlive a test, so a user clears them first.
    static inline std::vector<int> s_vCommands;
    static inline std::vector<int> s_vMessages;
    static void Execute(int iCommand, intptr_t) { s_vCommands.push_back(iCommand); }
    static void PostGUIMessage(int iMessageId, intptr_t, char* pData)
    {
        s_vMessages.push_back(iMessageId);
        // The receiver of a posted message owns its data and must free it as an array.
        delete[] pData;
    }
};

TEST(MyWebcamVideoEncoder, AFailedInitialisationTellsTheUserOncePerAttempt)
{
    AlertRecorder::s_vCommands.clear();
    AlertRecorder::s_vMessages.clear();
    ClientBase::m_pExecuteGUI = &AlertRecorder::Execute;
    ClientBase::m_pPostToGUI = &AlertRecorder::PostGUIMessage;
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    EXPECT_FALSE(oEncoder.InitEncode(0, 0, 25, 1500, 1024000));
    EXPECT_EQ(AlertRecorder::s_vCommands, std::vector<int>({8}));
    EXPECT_EQ(AlertRecorder::s_vMessages, std::vector<int>({5170}));
    // A successful attempt raises no alert, so the command count stays at 1.
    EXPECT_TRUE(oEncoder.InitEncode(320, 240, 25, 1500, 1024000));
    EXPECT_EQ(AlertRecorder::s_vCommands.size(), 1u);
    // The hooks are global and would stay set for later tests. The checks above use EXPECT, which
    // carries on after a failure, so this reset is still reached.
    ClientBase::m_pExecuteGUI = nullptr;
    ClientBase::m_pPostToGUI = nullptr;
}

} // namespace
