/*
 * Feeds the video client with packets, through its dispatcher or its inbound queue, and checks
 * what comes out at its edges: GUI commands, sent packets, the shared camera list and the global
 * settings. The fixture puts recording hooks in place of the GUI and the sender, so a test writes
 * a 'V' packet, parses and dispatches it, and then reads the recordings. Later tests hand over
 * whole VMediaPacket items (recorded, tunnelled, local or datagram) and check who may send what.
 * Much of this state is static, so SetUp restores it before a test and loops over cases restore
 * what their rows change.
 */
#include "media/video/VideoClientController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <libyuv/convert_argb.h>

#include "common/WebcamTestSupport.h"
#include "media/CameraFrame.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoEngineWrapper.h"
#include "media/video/VideoSenderTable.h"
#include "support/CameraParticipant.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MonitorInfo.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

using VC = VideoClientController;
using webcamtest::EncodeClip;
using webcamtest::EncodedPicture;
using webcamtest::PsnrAgainstSource;
using webcamtest::RecordingCallback;

// The front end as the video client sees it: the GUI layer's command entry, participant-list
// update and message posting, all through the hooks of ClientBase.
struct FakeFrontEnd {
    // The hooks are static functions and have no object of their own, so the two that record per
    // test find the fixture's object here. They use the pointer without a check: it has to be set
    // for as long as those hooks are installed.
    static inline FakeFrontEnd* s_pCurrent = nullptr;
    // Owns the frames: command 63 passes a raw pointer, and the unique_ptr is what frees it. There
    // is no lock, so a test that lets the client thread add frames reads the vector only after
    // Stop has returned.
    static inline std::vector<std::unique_ptr<CameraFrame>> s_vFrames;
    // Frames handed over so far, readable from the test thread while the client thread runs.
    static inline std::atomic<int> s_iFrameCount{0};
    static inline std::vector<int> s_vCommands;
    static inline std::vector<std::string> s_vAlerts;
    // Owns the name lists that arrive with command 53, in the same way as the frames above.
    static inline std::vector<std::unique_ptr<std::vector<std::string>>> s_vNames;
    // What pArgument points to depends on the command: 63 brings a CameraFrame to take over, 8 a
    // text to copy, 53 a list of names to take over. Other commands are recorded by number alone,
    // so a further command that hands over ownership needs its own branch here, or its argument is
    // leaked.
    static void Execute(int iCommand, intptr_t pArgument)
    {
        s_vCommands.push_back(iCommand);
        if (iCommand == 63)
        {
            s_vFrames.emplace_back(reinterpret_cast<CameraFrame*>(pArgument));
            // Raised after the frame is stored, so a test thread that sees the higher count knows
            // the frame is already in the vector.
            ++s_iFrameCount;
        }
        if (iCommand == 8)
            s_vAlerts.emplace_back(reinterpret_cast<const char*>(pArgument));
        // A zero argument means that no list came along. Storing it would add an entry that a size
        // check takes for a delivered list.
        if (iCommand == 53 && pArgument != 0)
            s_vNames.emplace_back(reinterpret_cast<std::vector<std::string>*>(pArgument));
    }
    static void UpdateParticipantList() { ++s_pCurrent->m_iParticipantListUpdates; }
    // The receiver frees pData, so it has to come from new char[]. A message without data may pass
    // null, as delete[] does nothing then.
    static void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData)
    {
        s_pCurrent->m_vMessages.push_back(iMessageId);
        delete[] pData;
    }
    // Counts over the static list, so the result is a running total since the last clear and not
    // the effect of the latest dispatch. A test that expects 1 and later 2 has seen one new call
    // in between.
    int Count(int iCommand) const { return int(std::count(s_vCommands.begin(), s_vCommands.end(), iCommand)); }

    int m_iParticipantListUpdates = 0;
    std::vector<int> m_vMessages;
};

// Keeps a copy of the bytes of each packet the client sends, so that a test can parse it back with
// ParseVideoPacket after the sender's buffer is gone.
struct SentPackets {
    static inline std::vector<std::vector<uint8_t>> s_vPackets;
    static void Send(const uint8_t* sPacket, int iLength) { s_vPackets.emplace_back(sPacket, sPacket + iLength); }
};

class VideoClientControllerTest : public ::testing::Test {
protected:
    // The recordings are static and survive the fixture object, so they are emptied here.
    // ProtectedGlobal is reset before it is initialised, and g_oProtectedGlobal is fetched after
    // both, so that it points to the new instance. s_iFrameCount is not reset; the test that uses
    // it compares with a value read beforehand.
    void SetUp() override
    {
        FakeFrontEnd::s_vFrames.clear();
        FakeFrontEnd::s_vCommands.clear();
        FakeFrontEnd::s_vAlerts.clear();
        FakeFrontEnd::s_vNames.clear();
        SentPackets::s_vPackets.clear();
        ClientBase::m_pExecuteGUI = &FakeFrontEnd::Execute;
        FakeFrontEnd::s_pCurrent = &m_oFrontEnd;
        ClientBase::m_pPostToGUI = &FakeFrontEnd::PostGUIMessage;
        ClientBase::m_pUpdateGUIParticipantList = &FakeFrontEnd::UpdateParticipantList;
        VC::m_pSendTunnelledPacket = &SentPackets::Send;
        VC::ResetForTesting();
        ProtectedGlobal::ResetForTesting();
        ProtectedGlobal::Initialize();
        g_oProtectedGlobal = ProtectedGlobal::GetInstance();
        // True selects the player road, on which a picture is drawn before the dispatcher returns.
        // The streaming test switches it off, because a send channel is set up on the live road.
        g_bRecordPlay = true;
        // From here on user 1 is the local user. In the rows below user type 1 stands for the
        // host, 2 for an attendee and 4 for the presenter, and the values combine as bits, as in 1
        // | 4. A test that depends on another role or layout sets it itself.
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = 4;
        ClientBase::m_hPresenterUserId = 0;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_iNumberOfCamera = 30;
        ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing = 11;
        ClientBase::m_bUseMaxResolutionVideo = true;
        ClientBase::m_iCameraDisplayFormat = 2;
        ClientBase::m_iMyCameraDisplayFormat = 1;
        ClientBase::m_iMyCameraStatus = 0;
        ClientBase::m_iCameraViewerPlatform = 0;
        ClientBase::m_iMaxCameraResolution = 9;
        ClientBase::m_bIAmSpotLight = false;
        ClientBase::m_bMyEnableTelepresence = false;
        ClientBase::m_iNumberOfMonitor = 1;
        ClientBase::m_iTraceLevel = 0;
    }
    // The hooks are removed while m_oFrontEnd still exists, so no late call can reach a destroyed
    // object. A client held as a local of the test body is already gone by now, because the body
    // ends before TearDown runs.
    void TearDown() override
    {
        ClientBase::m_pExecuteGUI = nullptr;
        ClientBase::m_pPostToGUI = nullptr;
        ClientBase::m_pUpdateGUIParticipantList = nullptr;
        FakeFrontEnd::s_pCurrent = nullptr;
        VC::m_pSendTunnelledPacket = nullptr;
        ProtectedGlobal::ResetForTesting();
        g_bRecordPlay = false;
    }

    // Builds a 'V' packet the way the wire carries it and hands it to the dispatcher, as the
    // conversion core does; false when the packet check refuses it.
    static bool Dispatch(VC& oClient, int iFromUserId, int iCommand, int iFeed, const char* sExtra,
                         const std::vector<uint8_t>& vPayload = {}, int iArgument = 0)
    {
        // An empty payload is passed as null with length 0, since data() of an empty vector need
        // not be null.
        const std::vector<uint8_t> vPacket = VC::WriteVideoPacket(
            iFromUserId, iCommand, iFeed, sExtra, vPayload.empty() ? nullptr : vPayload.data(), int(vPayload.size()));
        VC::VideoCommand uCommand;
        if (!VC::ParseVideoPacket(vPacket.data(), int64_t(vPacket.size()), uCommand))
            return false;
        // The argument is not part of the packet bytes. Local commands carry it beside them, so it
        // can be set only after parsing, which fills the command.
        uCommand.m_iArgument = iArgument;
        oClient.ProcessVideoCommand(uCommand);
        return true;
    }

    static void AddParticipant(int iUserId)
    {
        Participant uParticipant;
        uParticipant.m_iUserId = iUserId;
        g_oProtectedGlobal->AddParticipant(uParticipant);
    }
    // False means either that the camera is off or that the participant is unknown. A test that
    // expects false should therefore add the participant first, as the camera list test does with
    // user 7.
    static bool CameraFlag(int iUserId)
    {
        Participant uParticipant;
        return g_oProtectedGlobal->GetParticipant(iUserId, uParticipant) && uParticipant.m_bCameraOn;
    }
    // Fields not set here keep the defaults of CameraParticipant, and some expectations rest on
    // them: in the display list message an untouched camera 7 comes out as 7,18,N. The id is
    // narrowed to 16 bits, so it has to lie between 0 and 65535.
    static CameraParticipant Camera(int iUserId, bool bIsMe = false, bool bSpotLight = false)
    {
        CameraParticipant uCamera;
        uCamera.m_hUserId = uint16_t(iUserId);
        uCamera.m_bIsMe = bIsMe;
        uCamera.m_bIsSpotLight = bSpotLight;
        return uCamera;
    }
    // Returns a copy, so a list fetched before a dispatch does not show its effect; tests call
    // this again after each step.
    static std::vector<CameraParticipant> Cameras() { return g_oProtectedGlobal->GetCameraParticipantList(); }

    FakeFrontEnd m_oFrontEnd;
};


// ---- The player road -------------------------------------------------------------------------

TEST_F(VideoClientControllerTest, RecordedWebcamPacketsReachTheFrontEndSynchronously)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // Eight pictures of 320 by 180 are followed by four of 176 by 144 in one stream, so the
    // decoder has to cope with a change of picture size while the sender stays the same.
    auto vClip = EncodeClip(320, 180, 8);
    const auto vSecond = EncodeClip(176, 144, 4, 8);
    vClip.insert(vClip.end(), vSecond.begin(), vSecond.end());
    for (const EncodedPicture& uPicture : vClip) {
        const size_t uBefore = FakeFrontEnd::s_vFrames.size();
        // In a picture packet the feed field carries the key frame flag, 1 or 0, instead of a
        // camera feed number.
        ASSERT_TRUE(Dispatch(oClient, 21, VC::VPRESENTER_SEND_IMAGE_VVIEWER, uPicture.m_bKeyFrame ? 1 : 0, nullptr,
                             uPicture.m_vData));
        // The frame is drawn before the dispatcher returns.
        EXPECT_EQ(FakeFrontEnd::s_vFrames.size(), uBefore + 1);
    }
    ASSERT_EQ(FakeFrontEnd::s_vFrames.size(), vClip.size());
    for (size_t i = 0; i < vClip.size(); ++i) {
        const CameraFrame& uFrame = *FakeFrontEnd::s_vFrames[i];
        EXPECT_EQ(uFrame.m_hUserId, 21);
        EXPECT_EQ(uFrame.m_hWidth, vClip[i].m_iWidth) << "frame " << i;
        EXPECT_EQ(uFrame.m_hHeight, vClip[i].m_iHeight) << "frame " << i;
        // Encoding loses detail, so a frame is compared with its source picture by PSNR, with 28
        // dB as the floor, and not byte by byte. m_iIndex names the source picture, which ties
        // frame i to picture i and lets a swapped or repeated frame show up.
        EXPECT_GT(PsnrAgainstSource(uFrame, vClip[i].m_iIndex), 28.0) << "frame " << i;
    }
    oClient.Stop();
}

TEST_F(VideoClientControllerTest, DeltaBeforeTheFirstKeyFrameShowsNothingUntilAKeyFrame)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // Pictures 2 and 3 go in first as deltas, with nothing to build on, and draw nothing. Then 0
    // as key frame and 1 as delta give two frames. The total of 2 also shows that the early deltas
    // are not kept and drawn later.
    const auto vClip = EncodeClip(160, 120, 4);
    Dispatch(oClient, 3, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 0, nullptr, vClip[2].m_vData);
    Dispatch(oClient, 3, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 0, nullptr, vClip[3].m_vData);
    EXPECT_TRUE(FakeFrontEnd::s_vFrames.empty());
    Dispatch(oClient, 3, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, vClip[0].m_vData);
    Dispatch(oClient, 3, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 0, nullptr, vClip[1].m_vData);
    EXPECT_EQ(FakeFrontEnd::s_vFrames.size(), 2u);
    oClient.Stop();
}

TEST_F(VideoClientControllerTest, MalformedPacketsAreRefusedByThePacketCheck)
{
    const std::vector<uint8_t> vGood = VC::WriteVideoPacket(7, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, "A=1", nullptr, 0);
    // Each change works on a fresh copy of the good packet, so a row differs from it in one
    // respect and the refusal can be put down to that.
    auto Modified = [&](auto fChange) {
        std::vector<uint8_t> v = vGood;
        fChange(v);
        return v;
    };
    struct Case {
        const char* m_sName;
        std::vector<uint8_t> m_vPacket;
        bool m_bOk;
    };
    // The header takes 12 bytes, as the heart beat row shows, and the lengths in it have to add up
    // to the packet size exactly. Senders go up to 3071. Bytes 6 to 9 hold the payload length:
    // filled with 0xFF they give 4294967295, and adding the 12 header bytes in 32 bits would wrap
    // round to 11. The sum therefore has to be made in a wider type for the packet to be refused.
    const std::vector<Case> vCases = {
        {"well formed", vGood, true},
        {"heart beat of 12 bytes", VC::WriteVideoPacket(0, VC::VIDEO_CLIENT_HEART_BEAT, 0, nullptr, nullptr, 0), true},
        {"one byte more than the lengths say", Modified([](auto& v) { v.push_back(0); }), false},
        {"one byte less", Modified([](auto& v) { v.pop_back(); }), false},
        {"shorter than the header", std::vector<uint8_t>(vGood.begin(), vGood.begin() + 11), false},
        {"empty", {}, false},
        {"sender 3072", VC::WriteVideoPacket(3072, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, nullptr, 0), false},
        {"sender 65535", VC::WriteVideoPacket(65535, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, nullptr, 0), false},
        {"sender 3071", VC::WriteVideoPacket(3071, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, nullptr, 0), true},
        {"payload length overflowing past 4 GB", Modified([](auto& v) { v[6] = v[7] = v[8] = v[9] = 0xFF; }), false},
        {"not a 'V' packet", Modified([](auto& v) { v[0] = 'M'; }), false},
    };
    for (const Case& uCase : vCases) {
        VC::VideoCommand uCommand;
        // Null is passed explicitly for the empty row, so that row also checks that a null pointer
        // with size 0 is refused without being read.
        EXPECT_EQ(VC::ParseVideoPacket(uCase.m_vPacket.empty() ? nullptr : uCase.m_vPacket.data(),
                                       int64_t(uCase.m_vPacket.size()), uCommand),
                  uCase.m_bOk)
            << uCase.m_sName;
    }
}

TEST_F(VideoClientControllerTest, RTCPAndUnknownCommandsChangeNothing)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // The one camera belongs to the user whom each packet names in its text. A number wrongly
    // handled as a removal would empty the list and be noticed.
    g_oProtectedGlobal->SetCameraParticipantList({Camera(4)});
    for (int iCommand : {VC::VVIEWER_SEND_RTCP_VPRESENTER, 0, 254, 262, 263, 270, 999, 2420, 65535}) {
        // The packet check has to accept these packets, even with command 999 or 65535: it judges
        // the form, and ignoring a command is left to the dispatcher. Without this assertion a
        // refused packet would pass the checks below for the wrong reason.
        ASSERT_TRUE(Dispatch(oClient, 4, iCommand, 0, "CameraUserId=4", {1, 2, 3})) << iCommand;
        EXPECT_TRUE(FakeFrontEnd::s_vCommands.empty()) << iCommand;
        EXPECT_EQ(Cameras().size(), 1u) << iCommand;
    }
    EXPECT_TRUE(SentPackets::s_vPackets.empty());
    oClient.Stop();
}

// ---- Router commands ------------------------------------------------------------------------

TEST_F(VideoClientControllerTest, CameraListTextBuildsTheList)
{
    VC oClient;
    // The participants have to be known before the list arrives, because the packet turns on the
    // camera flag of existing entries. User 7 is not in the text and so must keep the flag off.
    for (int iUser : {5, 6, 7, 8})
        AddParticipant(iUser);
    // With room for one camera, the first line is displayed and the second is not, although both
    // enter the list.
    ClientBase::m_iNumberOfCamera = 1;
    ClientBase::m_iCameraDisplayFormat = 2;
    Dispatch(oClient, 0, VC::VROUTER_SEND_CAMERA_LIST_VVIEWER, 0,
             "CameraParticipantList=5,uid5,Ann,0,N,Y\n6,uid6,Bob,0,Y,N");
    // The fields of a line are separated by commas: user id, uid, name, a fourth field, then Y or
    // N for the maximum resolution and Y or N for the spotlight. Ann's line ends in N,Y, so she
    // has the spotlight without the maximum resolution. Lines are separated by a newline.
    const auto vList = Cameras();
    ASSERT_EQ(vList.size(), 2u);
    EXPECT_EQ(vList[0].m_hUserId, 5);
    EXPECT_TRUE(vList[0].m_bIsDisplaying);
    EXPECT_TRUE(vList[0].m_bIsSpotLight);
    EXPECT_FALSE(vList[0].m_bUseMaxResolutionVideo);
    EXPECT_STREQ(vList[0].m_sName, "Ann");
    EXPECT_STREQ(vList[0].m_sUserUid, "uid5");
    EXPECT_EQ(vList[1].m_hUserId, 6);
    EXPECT_FALSE(vList[1].m_bIsDisplaying);
    EXPECT_TRUE(vList[1].m_bUseMaxResolutionVideo);
    EXPECT_TRUE(CameraFlag(5));
    EXPECT_TRUE(CameraFlag(6));
    EXPECT_FALSE(CameraFlag(7));
    // Two lines in one packet still give one participant list update and one command 62: the GUI
    // is told once for the packet, not once for each camera.
    EXPECT_EQ(m_oFrontEnd.m_iParticipantListUpdates, 1);
    EXPECT_EQ(m_oFrontEnd.Count(62), 1);
}

TEST_F(VideoClientControllerTest, CameraListLineCasesAndDisplayFormat)
{
    struct Case {
        const char* m_sName;
        const char* m_sExtra;
        int m_iNumberOfCamera;
        std::vector<int> m_vUsers;
        std::vector<bool> m_vDisplaying;
        int m_iFormatAfter;
    };
    // In the first row the limit is 2 and the first line is bad. By line index, user 6 at index 1
    // would be shown and user 7 at index 2 would not. In the finished list they stand at positions
    // 0 and 1, so after the recount both are shown. The last row has no list key: the format is
    // still taken, but the old list goes.
    const std::vector<Case> vCases = {
        // The line index decides the first flag; the display list then recounts by position.
        {"a line of three fields is skipped", "CameraParticipantList=5,a,b\n6,u,n,0,Y,N\n7,u,n,0,Y,N", 2, {6, 7},
         {true, true}, 2},
        {"the limit holds after the recount", "CameraParticipantList=5,u,n,0,Y,N\n6,u,n,0,Y,N\n7,u,n,0,Y,N", 2,
         {5, 6, 7}, {true, true, false}, 2},
        {"user id 3072 is skipped", "CameraParticipantList=3072,u,n,0,Y,N\n6,u,n,0,Y,N", 30, {6}, {true}, 2},
        {"negative user id is skipped", "CameraParticipantList=-4,u,n,0,Y,N", 30, {}, {}, 2},
        {"display format taken, sharing limit applies",
         "CameraParticipantList=5,u,n,0,Y,N\n6,u,n,0,Y,N\rCameraDisplayFormat=0", 30, {5, 6}, {true, true}, 0},
        {"no list key: the list is emptied", "CameraDisplayFormat=5", 30, {}, {}, 5},
    };
    for (const Case& uCase : vCases) {
        // The client is not started: these commands are handled on the calling thread and work on
        // the shared list, so they need neither the client thread nor the engine wrapper.
        VC oClient;
        // Earlier rows leave their own format and limit behind in static fields, so both are set
        // again before the packet is sent.
        ClientBase::m_iCameraDisplayFormat = 2;
        ClientBase::m_iNumberOfCamera = uCase.m_iNumberOfCamera;
        // Camera 40 appears in none of the rows. If the packet added to the old list instead of
        // replacing it, the size check below would fail.
        g_oProtectedGlobal->SetCameraParticipantList({Camera(40)});
        Dispatch(oClient, 0, VC::VROUTER_SEND_CAMERA_LIST_VVIEWER, 0, uCase.m_sExtra);
        const auto vList = Cameras();
        ASSERT_EQ(vList.size(), uCase.m_vUsers.size()) << uCase.m_sName;
        for (size_t i = 0; i < vList.size(); ++i) {
            EXPECT_EQ(vList[i].m_hUserId, uCase.m_vUsers[i]) << uCase.m_sName;
            EXPECT_EQ(vList[i].m_bIsDisplaying, uCase.m_vDisplaying[i]) << uCase.m_sName;
        }
        EXPECT_EQ(ClientBase::m_iCameraDisplayFormat, uCase.m_iFormatAfter) << uCase.m_sName;
    }
}

TEST_F(VideoClientControllerTest, StartStreamingTakesTheDefaultsOfMissingKeys)
{
    g_bRecordPlay = false;  // the live client's road: the wrapper sets up a send channel
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    VideoEngineWrapper* oWrapper = oClient.GetVideoEngineWrapper();
    ASSERT_NE(oWrapper, nullptr);
    Dispatch(oClient, 0, VC::VROUTER_START_STREAMING_VPRESENTER, 0, "CameraFeedId=2");
    // GetSendChannel returns -1 for a feed without a channel, so a value of 0 or more means that
    // the command has created one.
    const int iChannel = oWrapper->GetSendChannel(2);
    ASSERT_GE(iChannel, 0);
    // The packet named only the feed, so the remaining values are defaults: 0 for the SSRC, the
    // picture size and the frame rate, and 200, 500 and 200 kilobits for the start, maximum and
    // minimum rates, which the channel reports times 1000.
    MyVideoEngine::ChannelState uState;
    ASSERT_TRUE(oWrapper->GetVideoEngine()->GetChannelState(iChannel, uState));
    EXPECT_EQ(uState.m_iSSRC, 0);
    EXPECT_EQ(uState.m_uSendCodec.m_iWidth, 0);  // resolution type 0
    EXPECT_EQ(uState.m_uSendCodec.m_iFrameRate, 0);
    EXPECT_EQ(uState.m_iStartBitRate, 200000);
    EXPECT_EQ(uState.m_iMaxBitRate, 500000);
    EXPECT_EQ(uState.m_iMinBitRate, 200000);

    // Feed 0 is started while feed 2 is running, and each keeps a channel of its own. Resolution
    // type 13 becomes 640 by 360, and TargetBitRate=900 ends up as the channel's maximum of
    // 900000.
    Dispatch(oClient, 0, VC::VROUTER_START_STREAMING_VPRESENTER, 0,
             "CameraFeedId=0\rSSRC=77\rCameraResolutionType=13\rStartBitRate=300\rTargetBitRate=900\rMinBitRate=100\rFrameRate=25");
    ASSERT_TRUE(oWrapper->GetVideoEngine()->GetChannelState(oWrapper->GetSendChannel(0), uState));
    EXPECT_EQ(uState.m_iSSRC, 77);
    EXPECT_EQ(uState.m_uSendCodec.m_iWidth, 640);
    EXPECT_EQ(uState.m_uSendCodec.m_iHeight, 360);
    EXPECT_EQ(uState.m_iMaxBitRate, 900000);

    // 258 without a feed id stops feed 0; feed 2 keeps its channel.
    Dispatch(oClient, 0, VC::VROUTER_STOP_STREAMING_VPRESENTER, 0, nullptr);
    EXPECT_EQ(oWrapper->GetSendChannel(0), -1);
    EXPECT_EQ(oWrapper->GetSendChannel(2), iChannel);
    oClient.Stop();
}

TEST_F(VideoClientControllerTest, NewCameraForAHostRequestsEqualSizeOnce)
{
    VC oClient;
    // The local user is host and presenter at once, and the layout is format 2, not the 5 that the
    // request asks for.
    ClientBase::m_iUserType = 1 | 4;
    ClientBase::m_iCameraDisplayFormat = 2;
    g_oProtectedGlobal->SetCameraParticipantList({Camera(1, true)});
    Dispatch(oClient, 0, VC::VROUTER_NEW_CAMERA_VVIEWER, 0, "CameraUserId=9\rUserName=Zed\rUseMaxResolutionVideo=N");
    // Goes through the packets sent since SetUp, so the result is a total. It stays at 1 after
    // camera 10 arrives, which shows that the request made for camera 9 is not repeated. The text
    // of each request found is checked along the way.
    auto Count268 = [] {
        int n = 0;
        for (const auto& v : SentPackets::s_vPackets) {
            VC::VideoCommand u;
            if (VC::ParseVideoPacket(v.data(), int64_t(v.size()), u) && u.m_iCommand == VC::PRESENTER_CHANGE_FORMAT_VVIEWER) {
                EXPECT_STREQ(u.m_sExtraCommand, "CameraDisplayFormat=5");
                ++n;
            }
        }
        return n;
    };
    ASSERT_EQ(Cameras().size(), 2u);
    EXPECT_EQ(Count268(), 1);
    Dispatch(oClient, 0, VC::VROUTER_NEW_CAMERA_VVIEWER, 0, "CameraUserId=10\rUseMaxResolutionVideo=N");
    EXPECT_EQ(Count268(), 1);
    // A camera user id outside the tables is no camera.
    Dispatch(oClient, 0, VC::VROUTER_NEW_CAMERA_VVIEWER, 0, "CameraUserId=3072");
    // The list holds 1, 9 and 10. The last packet came from sender 0 and passed the packet check;
    // it is the id 3072 in its text that keeps the camera out.
    EXPECT_EQ(Cameras().size(), 3u);
}

TEST_F(VideoClientControllerTest, SpotlightChangeAndRemoval)
{
    VC oClient;
    // The own camera starts with the spotlight, so a change has to clear one mark as well as set
    // another.
    g_oProtectedGlobal->SetCameraParticipantList({Camera(1, true, true), Camera(5), Camera(6)});
    // An id that is not in the list: list and GUI untouched.
    Dispatch(oClient, 0, VC::PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, 0, "SpotlightCameraUserId=99");
    EXPECT_TRUE(FakeFrontEnd::s_vCommands.empty());
    EXPECT_TRUE(Cameras()[0].m_bIsSpotLight);
    Dispatch(oClient, 0, VC::PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, 0, "SpotlightCameraUserId=6");
    // The list is fetched again because the earlier copy does not change. One mark has moved from
    // entry 0 to entry 2, and the GUI has been told once.
    auto vList = Cameras();
    EXPECT_FALSE(vList[0].m_bIsSpotLight);
    EXPECT_FALSE(vList[1].m_bIsSpotLight);
    EXPECT_TRUE(vList[2].m_bIsSpotLight);
    EXPECT_EQ(m_oFrontEnd.Count(62), 1);
    // 260 removes a camera; an unknown one only logs.
    Dispatch(oClient, 0, VC::VROUTER_REMOVE_CAMERA_VVIEWER, 0, "CameraUserId=5");
    EXPECT_EQ(Cameras().size(), 2u);
    Dispatch(oClient, 0, VC::VROUTER_REMOVE_CAMERA_VVIEWER, 0, "CameraUserId=123");
    EXPECT_EQ(Cameras().size(), 2u);
    // The total goes from 1 to 2: removing camera 5 told the GUI, while the unknown 123 did not.
    EXPECT_EQ(m_oFrontEnd.Count(62), 2);
}

TEST_F(VideoClientControllerTest, FormatChangeOnlyWhenItDiffers)
{
    VC oClient;
    ClientBase::m_iCameraDisplayFormat = 2;
    struct Case {
        const char* m_sExtra;
        int m_iFormatAfter;
        int m_iGuiCalls;
    };
    // The rows share one client and one format, so their order matters. Format 2 is already in
    // place and causes no call; 5 differs and causes one; a text without the key leaves the format
    // at 5 and the total at 1.
    const Case vCases[] = {{"CameraDisplayFormat=2", 2, 0}, {"CameraDisplayFormat=5", 5, 1}, {"Other=1", 5, 1}};
    for (const Case& uCase : vCases) {
        Dispatch(oClient, 0, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, 0, uCase.m_sExtra);
        EXPECT_EQ(ClientBase::m_iCameraDisplayFormat, uCase.m_iFormatAfter) << uCase.m_sExtra;
        EXPECT_EQ(m_oFrontEnd.Count(62), uCase.m_iGuiCalls) << uCase.m_sExtra;
    }
}

TEST_F(VideoClientControllerTest, LocalItems)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // The steps below share this list. The swap takes one id from the sender field and the other
    // from the argument, turning 1, 5, 6 into 1, 6, 5. Removing camera 6 later leaves two entries.
    g_oProtectedGlobal->SetCameraParticipantList({Camera(1, true), Camera(5), Camera(6)});
    // 2421 swaps two cameras.
    Dispatch(oClient, 5, GUI_REPLACE_CAMERA_PARTICIPANT, 0, nullptr, {}, 6);
    EXPECT_EQ(Cameras()[1].m_hUserId, 6);
    EXPECT_EQ(Cameras()[2].m_hUserId, 5);
    // 2422 takes the local format.
    Dispatch(oClient, 0, GUI_CHANGE_LOCAL_FORMAT_VCLIENT, 0, nullptr, {}, 5);
    EXPECT_EQ(ClientBase::m_iMyCameraDisplayFormat, 5);
    // 2403 removes the participant's camera.
    Dispatch(oClient, 0, VC::LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER, 0, nullptr, {}, 6);
    EXPECT_EQ(Cameras().size(), 2u);
    // 2417 with a text matching no device: nothing but the log line.
    FakeFrontEnd::s_vCommands.clear();
    // The device name travels as payload without a closing zero, so its end is known from the
    // payload length alone.
    const std::string sDevice = "no-such-camera";
    Dispatch(oClient, 0, GUI_START_VPRESENTER_WEBCAM, 0, nullptr, std::vector<uint8_t>(sDevice.begin(), sDevice.end()));
    EXPECT_TRUE(FakeFrontEnd::s_vCommands.empty());
    EXPECT_TRUE(SentPackets::s_vPackets.empty());
    // 2414: no camera here, so status 6 and an empty name list.
    Dispatch(oClient, 0, GUI_GET_WEBCAM_NAMES, 0, nullptr);
    // Command 52 reports the status and 53 brings the list. An empty list is still handed over, so
    // one entry is expected and its content is checked. The result holds on a machine without a
    // camera.
    EXPECT_EQ(m_oFrontEnd.Count(52), 1);
    ASSERT_EQ(FakeFrontEnd::s_vNames.size(), 1u);
    EXPECT_TRUE(FakeFrontEnd::s_vNames[0]->empty());
    oClient.Stop();
}

TEST_F(VideoClientControllerTest, PresenterStopsTheCamera)
{
    // The order comes from sender 0, but the packet that goes out carries the local user's id, 1
    // from SetUp, and no text. The GUI gets command 34 and an alert through command 8. None of
    // this needs a started client.
    VC oClient;
    Dispatch(oClient, 0, VC::PRESENTER_STOP_CAMERA_VPRESENTER, 0, nullptr);
    EXPECT_EQ(m_oFrontEnd.Count(34), 1);
    EXPECT_EQ(m_oFrontEnd.Count(8), 1);
    ASSERT_EQ(SentPackets::s_vPackets.size(), 1u);
    VC::VideoCommand uSent;
    ASSERT_TRUE(VC::ParseVideoPacket(SentPackets::s_vPackets[0].data(), int64_t(SentPackets::s_vPackets[0].size()), uSent));
    EXPECT_EQ(uSent.m_iCommand, VC::VPRESENTER_DELETE_CAMERA_VROUTER);
    EXPECT_EQ(uSent.m_iFromUserId, 1);
    EXPECT_EQ(uSent.m_iExtraLength, 0);
}

TEST_F(VideoClientControllerTest, StartAndStopTwice)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // The pointer is kept for comparison: a second Start has to return true and leave the wrapper
    // in place, as callers may still hold it.
    VideoEngineWrapper* oWrapper = oClient.GetVideoEngineWrapper();
    EXPECT_TRUE(oClient.Start());
    EXPECT_EQ(oClient.GetVideoEngineWrapper(), oWrapper);
    oClient.Stop();
    // The wrapper is read after Stop, so Stop has to shut it down without deleting it. The second
    // Stop then finds nothing left to end and has to return all the same.
    EXPECT_FALSE(oWrapper->IsInitialized());
    oClient.Stop();
}

// ---- The camera display list ----------------------------------------------------------------

TEST_F(VideoClientControllerTest, DisplayListCases)
{
    struct Case {
        const char* m_sName;
        int m_iFormat;
        int m_iUserType;
        int m_iMeetingType;
        std::vector<CameraParticipant> m_vIn;
        std::vector<bool> m_vDisplaying;
        std::vector<bool> m_vSpotLight;
    };
    // Twelve cameras with ids 100 to 111 come first and the own camera is last, at index 12. The
    // first ten and the own one are expected to be shown, while indexes 10 and 11 are hidden. That
    // makes eleven, the number SetUp gives for desktop sharing, and not the 20 that the loop
    // allows as the general limit.
    std::vector<CameraParticipant> vThirteen;
    for (int i = 0; i < 12; ++i)
        vThirteen.push_back(Camera(100 + i));
    vThirteen.push_back(Camera(1, true));
    std::vector<bool> vExpected13(13, false);
    for (int i = 0; i < 10; ++i)
        vExpected13[size_t(i)] = true;
    vExpected13[12] = true;
    // A lone own camera gets the spotlight without having asked for it. When another user holds
    // the spotlight, the own mark is dropped so that one remains. The last two rows differ only in
    // the user type: in meeting type 1 an attendee displays nothing, while a presenter displays
    // both cameras.
    const std::vector<Case> vCases = {
        {"format 0, twelve others and the own camera: the 11th is undisplayed", 0, 4, 0, vThirteen, vExpected13,
         std::vector<bool>(13, false)},
        {"a single own camera becomes spotlight", 2, 4, 0, {Camera(1, true)}, {true}, {true}},
        {"another user's spotlight clears the own mark", 2, 4, 0, {Camera(5, false, true), Camera(1, true, true)},
         {true, true}, {true, false}},
        {"attendee in meeting type 1 displays nothing", 2, 2, 1, {Camera(5), Camera(6)}, {false, false}, {false, false}},
        {"presenter in meeting type 1 displays", 2, 4, 1, {Camera(5), Camera(6)}, {true, true}, {false, false}},
    };
    for (const Case& uCase : vCases) {
        VC oClient;
        ClientBase::m_iCameraDisplayFormat = uCase.m_iFormat;
        ClientBase::m_iUserType = uCase.m_iUserType;
        ClientBase::m_iMeetingType = uCase.m_iMeetingType;
        ClientBase::m_iNumberOfCamera = 20;
        g_oProtectedGlobal->SetCameraParticipantList(uCase.m_vIn);
        // Works on the shared list in place and keeps its order, which is why the results can be
        // compared by position.
        oClient.UpdateDisplayListAtClient();
        const auto vList = Cameras();
        ASSERT_EQ(vList.size(), uCase.m_vIn.size()) << uCase.m_sName;
        for (size_t i = 0; i < vList.size(); ++i) {
            EXPECT_EQ(vList[i].m_bIsDisplaying, uCase.m_vDisplaying[i]) << uCase.m_sName << " entry " << i;
            EXPECT_EQ(vList[i].m_bIsSpotLight, uCase.m_vSpotLight[i]) << uCase.m_sName << " entry " << i;
        }
    }
}

TEST_F(VideoClientControllerTest, DisplayListGivesResolutionsAndTellsTheWrapper)
{
    VC oClient;
    // The client has to be started here, because the wrapper that is asked about its user channels
    // comes from it.
    ASSERT_TRUE(oClient.Start());
    ClientBase::m_iCameraDisplayFormat = 2;
    ClientBase::m_iMaxCameraResolution = 9;
    // Two cameras may be shown, so 5 and 6 fill the places and 7 is hidden. The wrapper has to
    // hear of both outcomes, which is why 5 and 7 are the ones looked up.
    ClientBase::m_iNumberOfCamera = 2;
    CameraParticipant uSpot = Camera(5, false, true);
    g_oProtectedGlobal->SetCameraParticipantList({uSpot, Camera(6), Camera(7), Camera(1, true)});
    oClient.UpdateDisplayListAtClient();
    const auto vList = Cameras();
    // Format 2, the spotlight camera, maximum 9, use-max: 9/9.
    EXPECT_EQ(vList[0].m_iCameraResolutionType, 9);
    EXPECT_EQ(vList[0].m_iViewerResolutionType, 9);
    EXPECT_TRUE(oClient.GetVideoEngineWrapper()->GetUserChannel(5).m_bIsDisplaying);
    EXPECT_FALSE(oClient.GetVideoEngineWrapper()->GetUserChannel(7).m_bIsDisplaying);
    // The own camera is the fourth entry. Its viewer resolution is also copied into a global
    // field, and the two have to agree.
    EXPECT_EQ(ClientBase::m_iMyCameraViewerResolution, vList[3].m_iViewerResolutionType);
    oClient.Stop();
}

TEST_F(VideoClientControllerTest, TelepresenceSpreadsCamerasOverMonitors)
{
    // Supplies three monitors with handles 1000, 1001 and 1002, the middle one primary. Their
    // display type starts as uncertain, so any other type found later was given by the client.
    static const auto MakeMonitors = [](std::vector<MonitorInfo>& vMonitors) {
        vMonitors.assign(3, MonitorInfo());
        for (int i = 0; i < 3; ++i) {
            vMonitors[size_t(i)].m_vMonitorHandle = 1000 + i;
            vMonitors[size_t(i)].m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_UNCERTAIN;
        }
        vMonitors[1].m_bIsPrimary = true;
    };
    ProtectedGlobal::m_pGetMonitorList = MakeMonitors;
    g_oProtectedGlobal->RefreshMonitorList();
    // IsTelepresenceEnabled depends on this set of switches together with the monitors. Asserting
    // it first separates a setup that no longer enables the feature from a wrong spread of the
    // cameras.
    ClientBase::m_bEnableTelepresenceByServer = true;
    ClientBase::m_bMyEnableTelepresence = true;
    ClientBase::m_bEnableVideoConference = true;
    ClientBase::m_bMeetingPrivilege = true;
    ClientBase::m_iNumberOfMonitor = 3;
    ClientBase::m_iMeetingType = 0;
    ClientBase::m_iCameraDisplayFormat = 0;
    ClientBase::m_iMyCameraDisplayFormat = 5;
    ASSERT_TRUE(VC::IsTelepresenceEnabled());

    VC oClient;
    std::vector<CameraParticipant> vCameras;
    for (int i = 0; i < 5; ++i)
        vCameras.push_back(Camera(10 + i));
    // The primary monitor is kept for the desktop, so five cameras are spread over the other two:
    // three on handle 1000 and two on 1002, the odd one going to the first. The second argument is
    // the number of displayed cameras.
    ASSERT_TRUE(oClient.SetTelepresenceCameraResolution(vCameras, 5));
    std::vector<MonitorInfo> vMonitors;
    g_oProtectedGlobal->GetMonitorList(vMonitors);
    EXPECT_EQ(vMonitors[1].m_iMonitorDisplayType, MonitorInfo::MONITOR_DISPLAY_DESKTOP);
    EXPECT_EQ(vMonitors[0].m_iMonitorDisplayType, MonitorInfo::MONITOR_DISPLAY_EQUAL_VIDEO);
    EXPECT_EQ(vMonitors[2].m_iMonitorDisplayType, MonitorInfo::MONITOR_DISPLAY_EQUAL_VIDEO);
    int iOnFirst = 0, iOnThird = 0;
    for (const auto& uCamera : vCameras) {
        iOnFirst += uCamera.m_vMonitorHandle == 1000;
        iOnThird += uCamera.m_vMonitorHandle == 1002;
    }
    EXPECT_EQ(iOnFirst, 3);
    EXPECT_EQ(iOnThird, 2);

    // Two candidates and one displayed camera that is not spotlight, format 2: counts 1 and 0.
    ClientBase::m_iCameraDisplayFormat = 2;
    // One ordinary camera for two free monitors. Which of them it gets is left open; the check
    // asks only for a handle other than 0.
    std::vector<CameraParticipant> vOne = {Camera(20)};
    ASSERT_TRUE(oClient.SetTelepresenceCameraResolution(vOne, 1));
    EXPECT_NE(vOne[0].m_vMonitorHandle, 0);
    // Nothing displayed: refused.
    EXPECT_FALSE(oClient.SetTelepresenceCameraResolution(vOne, 0));
    // The monitor hook is static, so it is taken out again to keep the three made-up monitors away
    // from later tests.
    ProtectedGlobal::m_pGetMonitorList = nullptr;
    ClientBase::m_bMyEnableTelepresence = false;
    ClientBase::m_iNumberOfMonitor = 1;
}

TEST_F(VideoClientControllerTest, DisplayListMessage)
{
    ClientBase::m_iUserId = 1;
    ClientBase::m_iCameraDisplayFormat = 2;
    ClientBase::m_iCameraViewerPlatform = 0;
    struct Case {
        const char* m_sName;
        int m_iUserType;
        std::vector<CameraParticipant> m_vCameras;
        std::string m_sExpected;
    };
    CameraParticipant uShown = Camera(5, false, true);
    uShown.m_iCameraResolutionType = 9;
    CameraParticipant uHidden = Camera(6);
    uHidden.m_bIsDisplaying = false;
    // An entry is the user id, the camera resolution type and Y or N for the spotlight. Camera 5
    // with type 9 and the spotlight gives 5,9,Y. The hidden camera 6 and the own camera 1 are left
    // out, so an attendee with nothing but the own camera sends an empty list. Entries are joined
    // by a newline and keys by a carriage return. The host and the presenter report themselves as
    // format controller, an attendee does not.
    const std::vector<Case> vCases = {
        {"attendee with only the own camera", 2, {Camera(1, true)},
         "VPresenterList=\rCameraDisplayFormat=2\rIsDisplayFormatController=N\rCameraViewerPlatform=0"},
        {"host with one shown and one hidden camera", 1, {uShown, uHidden, Camera(1, true)},
         "VPresenterList=5,9,Y\rCameraDisplayFormat=2\rIsDisplayFormatController=Y\rCameraViewerPlatform=0"},
        {"two shown cameras", 4, {uShown, Camera(7)},
         "VPresenterList=5,9,Y\n7,18,N\rCameraDisplayFormat=2\rIsDisplayFormatController=Y\rCameraViewerPlatform=0"},
    };
    for (const Case& uCase : vCases) {
        ClientBase::m_iUserType = uCase.m_iUserType;
        EXPECT_EQ(VC::MakeDisplayListMessage(uCase.m_vCameras), uCase.m_sExpected) << uCase.m_sName;
    }
}

// A recorded packet as the conversion core hands it over: a new VMediaPacket whose buffer
// holds the whole 'V' packet.
VMediaPacket* RecordedPacket(const std::vector<uint8_t>& vBytes)
{
    // The packet owns its buffer, and whoever receives the packet owns both: ProcessVMediaPacket
    // frees them, and so does the OwnedVMediaPacket used for the queue. A test must not touch the
    // pointer after passing it on.
    VMediaPacket* oPacket = new VMediaPacket();
    oPacket->m_sBuffer = new char[vBytes.size() ? vBytes.size() : 1];
    std::memcpy(oPacket->m_sBuffer, vBytes.data(), vBytes.size());
    oPacket->m_hTotalLength = int(vBytes.size());
    return oPacket;
}

TEST_F(VideoClientControllerTest, ProcessVMediaPacketTakesOverEveryKindOfItem)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    const auto vClip = EncodeClip(160, 120, 2);
    // Whole recorded packets; the owned buffers are freed (ASan would report a leak).
    oClient.ProcessVMediaPacket(RecordedPacket(VC::WriteVideoPacket(12, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr,
                                                                    vClip[0].m_vData.data(), int(vClip[0].m_vData.size()))));
    EXPECT_EQ(FakeFrontEnd::s_vFrames.size(), 1u);
    // A length that does not add up, and a sender of 3072: dropped, nothing drawn.
    std::vector<uint8_t> vLonger = VC::WriteVideoPacket(12, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 0, nullptr,
                                                        vClip[1].m_vData.data(), int(vClip[1].m_vData.size()));
    // One byte beyond what the header's lengths add up to, on an otherwise good packet.
    vLonger.push_back(0);
    oClient.ProcessVMediaPacket(RecordedPacket(vLonger));
    std::vector<uint8_t> vStranger = VC::WriteVideoPacket(12, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr,
                                                          vClip[0].m_vData.data(), int(vClip[0].m_vData.size()));
    // The sender stands in bytes 1 and 2, high byte first, so 0x0C and 0x00 make 3072. It is
    // written into a finished packet, and the rest of the packet stays valid.
    vStranger[1] = 0x0C;  // 3072
    vStranger[2] = 0x00;
    oClient.ProcessVMediaPacket(RecordedPacket(vStranger));
    // Seven bytes are fewer than the 12 of the header, so the length fields cannot be read at all.
    // Together with the two packets above, this has to leave the frame count at 1.
    oClient.ProcessVMediaPacket(RecordedPacket(std::vector<uint8_t>(vLonger.begin(), vLonger.begin() + 7)));
    EXPECT_EQ(FakeFrontEnd::s_vFrames.size(), 1u);

    // A local item with its argument: 2403 removes that user's camera.
    g_oProtectedGlobal->SetCameraParticipantList({Camera(1, true), Camera(5)});
    // A local item has no 'V' bytes; its command and argument stand directly in the packet's
    // fields.
    VMediaPacket* oLeave = new VMediaPacket();
    oLeave->m_iVCommand = VC::LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER;
    oLeave->m_iArgument = 5;
    oClient.ProcessVMediaPacket(oLeave);
    EXPECT_EQ(Cameras().size(), 1u);

    // A tunnelled item: the 'V' bytes are its payload; the router passes on the presenter's
    // format change.
    ClientBase::m_hPresenterUserId = 9;
    // Sender 9 was made the presenter just above, because a format change is taken only from the
    // presenter or the host, even when the router passes it on.
    const std::vector<uint8_t> vInner = VC::WriteVideoPacket(9, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, 0, "CameraDisplayFormat=5",
                                                             nullptr, 0);
    VMediaPacket* oTunnelled = new VMediaPacket();
    oTunnelled->m_bTunnelled = true;
    oTunnelled->m_sPayload = new char[vInner.size()];
    std::memcpy(oTunnelled->m_sPayload, vInner.data(), vInner.size());
    oTunnelled->m_iPayloadLength = int(vInner.size());
    oClient.ProcessVMediaPacket(oTunnelled);
    EXPECT_EQ(ClientBase::m_iCameraDisplayFormat, 5);
    // A null item has to be accepted and ignored. There is no result to look at; the check is that
    // the call returns.
    oClient.ProcessVMediaPacket(nullptr);
    oClient.Stop();
}

TEST_F(VideoClientControllerTest, QueuedPacketsAreHandledOnTheVideoClientThread)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    const auto vClip = EncodeClip(160, 120, 1);
    // The queue is static and atomic, hence the load. OwnedVMediaPacket takes over the raw packet,
    // so its memory is freed whether or not the item is handled.
    VC::m_oVideoClientInboundQueue.load()->Push(OwnedVMediaPacket(RecordedPacket(VC::WriteVideoPacket(
        14, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, vClip[0].m_vData.data(), int(vClip[0].m_vData.size())))));
    // One byte too many makes the second item malformed. It must draw nothing, and the thread has
    // to get past it.
    std::vector<uint8_t> vBad = VC::WriteVideoPacket(14, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, nullptr, 0);
    vBad.push_back(1);
    VC::m_oVideoClientInboundQueue.load()->Push(OwnedVMediaPacket(RecordedPacket(vBad)));
    // Stop queues the exit item behind them; the thread handles the batch in order.
    oClient.Stop();
    // The vector is read after Stop, when the client thread no longer writes to it. One frame
    // means that the good packet was drawn and the bad one was not.
    EXPECT_EQ(FakeFrontEnd::s_vFrames.size(), 1u);
}

// Command 64 ends the client's thread only when Stop queued it. However else it arrives (a
// recorded packet given to the dispatcher, a datagram, a tunnelled packet, a stray local
// item), the thread goes on handling its queue, and Stop and the destructor still end and
// join it instead of waiting for a thread that was never told to end.
TEST_F(VideoClientControllerTest, ClientExitFromAnyoneButStopLeavesTheThreadRunning)
{
    const std::vector<uint8_t> vExit = VC::WriteVideoPacket(5, VC::VIDEO_CLIENT_EXIT, 0, nullptr, nullptr, 0);
    // Builds a new item on each call, because each delivery gives its item away and the receiver
    // frees it. The same holds for the local item below.
    auto tunnelled = [&vExit] {
        VMediaPacket* oItem = new VMediaPacket();
        oItem->m_bTunnelled = true;
        oItem->m_sPayload = new char[vExit.size()];
        std::memcpy(oItem->m_sPayload, vExit.data(), vExit.size());
        oItem->m_iPayloadLength = int(vExit.size());
        return oItem;
    };
    auto local = [] {
        VMediaPacket* oItem = new VMediaPacket();
        oItem->m_iVCommand = VC::VIDEO_CLIENT_EXIT;
        return oItem;
    };
    struct Case {
        const char* sName;
        std::function<void(VC&)> fDeliver;
    };
    // The first three rows are handled on the test thread inside the call. The last three go
    // through the static queue to the client thread and so ignore the client they are given.
    const Case vCases[] = {
        {"recorded packet to the dispatcher", [&](VC& c) { c.ProcessVMediaPacket(RecordedPacket(vExit)); }},
        {"parsed command to the dispatcher", [](VC& c) { Dispatch(c, 5, VC::VIDEO_CLIENT_EXIT, 0, nullptr); }},
        {"tunnelled packet to the dispatcher", [&](VC& c) { c.ProcessVMediaPacket(tunnelled()); }},
        {"datagram on the queue", [&](VC&) { VC::m_oVideoClientInboundQueue.load()->Push(OwnedVMediaPacket(RecordedPacket(vExit))); }},
        {"tunnelled packet on the queue", [&](VC&) { VC::m_oVideoClientInboundQueue.load()->Push(OwnedVMediaPacket(tunnelled())); }},
        {"local item on the queue", [&](VC&) { VC::m_oVideoClientInboundQueue.load()->Push(OwnedVMediaPacket(local())); }},
    };
    const auto vClip = EncodeClip(160, 120, 1);
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        FakeFrontEnd::s_vFrames.clear();
        // The counter keeps growing over the rows, so the wait further down looks for a change
        // from this value and not for a fixed number.
        const int iFramesBefore = FakeFrontEnd::s_iFrameCount.load();
        auto oClient = std::make_unique<VC>();
        ASSERT_TRUE(oClient->Start());
        c.fDeliver(*oClient);
        // Once the thread has taken the item, a camera frame queued behind it must still be
        // handled: the thread did not take the 64 for its end.
        for (int i = 0; i < 500 && VC::m_oVideoClientInboundQueue.load()->HasItems(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // An empty queue shows that the item was taken, not that its handling is finished. The
        // frame queued next is the stronger proof: it can be drawn only if the thread went on
        // after the 64.
        EXPECT_TRUE(oClient->IsRunning());
        VC::m_oVideoClientInboundQueue.load()->Push(OwnedVMediaPacket(RecordedPacket(VC::WriteVideoPacket(
            14, VC::VPRESENTER_SEND_IMAGE_VVIEWER, 1, nullptr, vClip[0].m_vData.data(), int(vClip[0].m_vData.size())))));
        // Stop drops what is still queued, so let the thread reach the frame first.
        for (int i = 0; i < 500 && FakeFrontEnd::s_iFrameCount.load() == iFramesBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        // Stop and the destructor return, on a helper thread so that a hang fails the row.
        VC* pClient = oClient.release();
        // The client was released from its unique_ptr, so the helper thread deletes it. The
        // promise carries the answer back and lets this thread wait with a time limit, which a
        // plain join could not do.
        std::promise<bool> uStopped;
        std::future<bool> uResult = uStopped.get_future();
        std::thread uStopper([pClient, &uStopped] {
            pClient->Stop();
            // Has to be read between Stop and the delete: before Stop the thread is meant to run,
            // and after the delete there is no client left to ask.
            const bool bEnded = !pClient->IsRunning();
            delete pClient;
            uStopped.set_value(bEnded);
        });
        // Destroying a std::thread that is still joinable ends the whole process, so the helper is
        // detached before the early return. The failure is then reported for this row.
        if (uResult.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "Stop or the destructor did not return";
            uStopper.detach();
            return;
        }
        uStopper.join();
        EXPECT_TRUE(uResult.get()) << "Stop returned with the thread still running";
        // The row began with an empty vector, so the single frame is the one queued after the exit
        // command, and the exit command itself drew nothing.
        EXPECT_EQ(FakeFrontEnd::s_vFrames.size(), 1u);
    }
}

// The webcam names of 2414 go to the GUI only when a GUI hook takes them; otherwise nothing is
// handed out and nothing is left behind (the leak check would see a lost list).
TEST_F(VideoClientControllerTest, WebcamNamesWithoutAGUIHookAreNotLeft)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // Taken out after Start, so the client is running normally and lacks just the receiver for the
    // names. SetUp installs the hook again for the next test.
    ClientBase::m_pExecuteGUI = nullptr;
    Dispatch(oClient, 0, GUI_GET_WEBCAM_NAMES, 0, nullptr);
    EXPECT_TRUE(FakeFrontEnd::s_vNames.empty());
    oClient.Stop();
}

// ---- Who may send a video command from the network -----------------------------------------

// The rows of the video sender list and the inner/outer rule, one case a line: the road (the
// router's, or a participant's tunnel with its outer id), the id inside, what the meeting
// says of that id, and the verdict.
TEST(VideoSenderTableTest, RowsAndTheInnerSender)
{
    using T = VideoSenderTable;
    using V = T::Verdict;
    namespace C = VideoMediaCommand;
    // iInner is the sender written inside the 'V' packet and iOuter the one stamped on the tunnel.
    // bPresenter and bHost describe the inner id. That is how a row can have an attendee name the
    // presenter: inner 9 with bPresenter true, outer 7.
    struct Case {
        const char* sName;
        int iCommand;
        int iInner;
        bool bRouterRoad;
        int iOuter;
        bool bPresenter;
        bool bHost;
        V eVerdict;
    };
    // INNER_NOT_OUTER means that a tunnel sender named another id, and it wins even if the named
    // id could give the command. NOT_IN_ROW means the id is genuine but has no right to the
    // command. LOCAL_ONLY covers commands that no network sender may give, and numbers without a
    // row. On the router's road the ids may differ, so a picture with inner 5 and outer 0 is
    // taken, yet the row still counts: an attendee's 268 passed on by the router is refused.
    const Case vCases[] = {
        {"router's camera list", C::VROUTER_SEND_CAMERA_LIST_VVIEWER, 0, true, 0, false, false, V::TAKEN},
        {"router's stop under an attendee's id", C::VROUTER_STOP_STREAMING_VPRESENTER, 7, true, 0, false, false, V::TAKEN},
        {"attendee's own 258", C::VROUTER_STOP_STREAMING_VPRESENTER, 7, false, 7, false, false, V::NOT_IN_ROW},
        {"attendee's 258 naming the router", C::VROUTER_STOP_STREAMING_VPRESENTER, 0, false, 7, false, false, V::INNER_NOT_OUTER},
        {"attendee's 258 naming another", C::VROUTER_STOP_STREAMING_VPRESENTER, 5, false, 7, false, false, V::INNER_NOT_OUTER},
        {"host's own 260", C::VROUTER_REMOVE_CAMERA_VVIEWER, 3, false, 3, false, true, V::NOT_IN_ROW},
        {"router's 255", C::VROUTER_REJECT_CREATE_VPRESENTER, 0, true, 0, false, false, V::TAKEN},
        {"router's 256", C::VROUTER_ALLOW_CREATE_VPRESENTER, 0, true, 0, false, false, V::TAKEN},
        {"router's 257", C::VROUTER_NEW_CAMERA_VVIEWER, 0, true, 0, false, false, V::TAKEN},
        {"router's 259", C::VROUTER_START_STREAMING_VPRESENTER, 0, true, 0, false, false, V::TAKEN},
        {"router's heartbeat", C::VIDEO_CLIENT_HEART_BEAT, 0, true, -1, false, false, V::TAKEN},
        {"attendee's heartbeat", C::VIDEO_CLIENT_HEART_BEAT, 7, false, 7, false, false, V::NOT_IN_ROW},
        {"owner's picture", C::VPRESENTER_SEND_IMAGE_VVIEWER, 7, false, 7, false, false, V::TAKEN},
        {"picture passed on by the router", C::VPRESENTER_SEND_IMAGE_VVIEWER, 5, true, 0, false, false, V::TAKEN},
        {"picture naming another", C::VPRESENTER_SEND_IMAGE_VVIEWER, 5, false, 7, false, false, V::INNER_NOT_OUTER},
        {"owner's pause", C::VPRESENTER_PAUSE_CAMERA_VVIEWER, 7, false, 7, false, false, V::TAKEN},
        {"pause naming another", C::VPRESENTER_PAUSE_CAMERA_VVIEWER, 5, false, 7, false, false, V::INNER_NOT_OUTER},
        {"owner's resume", C::VPRESENTER_RESUME_CAMERA_VVIEWER, 7, false, 7, false, false, V::TAKEN},
        {"viewer's report", C::VVIEWER_SEND_RTCP_VPRESENTER, 7, true, 0, false, false, V::TAKEN},
        {"report naming another", C::VVIEWER_SEND_RTCP_VPRESENTER, 5, false, 7, false, false, V::INNER_NOT_OUTER},
        {"presenter's 266", C::PRESENTER_STOP_CAMERA_VPRESENTER, 9, false, 9, true, false, V::TAKEN},
        {"attendee's 266", C::PRESENTER_STOP_CAMERA_VPRESENTER, 7, false, 7, false, false, V::NOT_IN_ROW},
        {"attendee's 266 naming the presenter", C::PRESENTER_STOP_CAMERA_VPRESENTER, 9, false, 7, true, false, V::INNER_NOT_OUTER},
        {"host's 267", C::PRESENTER_STOP_ALL_CAMERA_VPRESENTER, 3, false, 3, false, true, V::NOT_IN_ROW},
        {"presenter's 267 passed on", C::PRESENTER_STOP_ALL_CAMERA_VPRESENTER, 9, true, 0, true, false, V::TAKEN},
        {"host's 268", C::PRESENTER_CHANGE_FORMAT_VVIEWER, 3, false, 3, false, true, V::TAKEN},
        {"attendee's 268 passed on", C::PRESENTER_CHANGE_FORMAT_VVIEWER, 7, true, 0, false, false, V::NOT_IN_ROW},
        {"268 under the router's id", C::PRESENTER_CHANGE_FORMAT_VVIEWER, 0, true, 0, false, false, V::NOT_IN_ROW},
        {"presenter's 269", C::PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, 9, false, 9, true, false, V::TAKEN},
        {"router's 269", C::PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, 0, true, 0, false, false, V::TAKEN},
        {"attendee's 269", C::PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, 7, false, 7, false, false, V::NOT_IN_ROW},
        {"11 from the router", C::LOCAL_UPDATE_CAMERA_DISPLAY_LIST, 0, true, 0, false, false, V::LOCAL_ONLY},
        {"64 from the host", C::VIDEO_CLIENT_EXIT, 3, false, 3, false, true, V::LOCAL_ONLY},
        {"275 from the router", C::VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER, 0, true, -1, false, false, V::LOCAL_ONLY},
        {"307 from an attendee", C::VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER, 7, false, 7, false, false, V::LOCAL_ONLY},
        {"2403 from the router", C::LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER, 0, true, 0, false, false, V::LOCAL_ONLY},
        {"2403 from the presenter", C::LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER, 9, false, 9, true, true, V::LOCAL_ONLY},
        {"248 echoed", C::VVIEWER_UDP_CHECK_VROUTER, 0, true, -1, false, false, V::LOCAL_ONLY},
        {"249 from an attendee", C::VPRESENTER_CREATE_CAMERA_VROUTER, 7, false, 7, false, false, V::LOCAL_ONLY},
        {"253 from the router", C::VPRESENTER_DELETE_CAMERA_VROUTER, 0, true, 0, false, false, V::LOCAL_ONLY},
        {"264 from the router", C::VVIEWER_CHANGE_DISPLAY_LIST_VROUTER, 0, true, 0, false, false, V::LOCAL_ONLY},
        {"GUI's 2417 from the router", GUI_START_VPRESENTER_WEBCAM, 0, true, 0, false, false, V::LOCAL_ONLY},
        {"GUI's 2418 from the presenter", GUI_STOP_VPRESENTER_WEBCAM, 9, false, 9, true, false, V::LOCAL_ONLY},
        {"a number without a row", 9999, 0, true, 0, false, false, V::LOCAL_ONLY},
    };
    for (const Case& c : vCases) {
        T::Facts u;
        u.bRouterRoad = c.bRouterRoad;
        u.iOuterSender = c.iOuter;
        u.bPresenter = c.bPresenter;
        u.bHost = c.bHost;
        // Both verdicts are cast to int, so a failing row prints two numbers that can be looked up
        // in the enum.
        EXPECT_EQ(int(T::Judge(c.iCommand, c.iInner, u)), int(c.eVerdict)) << c.sName;
    }
    // Every number of the vocabulary has its row, under its own name.
#define QL_VIDEO_ROW_NAMED(sName, iNumber) EXPECT_STREQ(T::Name(iNumber), #sName);
    // The list macro applies the macro it is given to each of its commands, which yields one check
    // per command. #sName turns the command's identifier into the expected text, so a command
    // added to the list is covered without a change here.
    QL_VIDEO_COMMAND_LIST(QL_VIDEO_ROW_NAMED)
#undef QL_VIDEO_ROW_NAMED
    EXPECT_EQ(T::SendersText(T::SendersOf(C::PRESENTER_CHANGE_FORMAT_VVIEWER)), "the presenter or the host");
}

// A tunnelled item as the meeting connection hands it over: the outer sender the router
// stamped, the 'V' bytes as payload.
VMediaPacket* TunnelledPacket(int iOuter, const std::vector<uint8_t>& vInner)
{
    VMediaPacket* oItem = new VMediaPacket();
    oItem->m_bTunnelled = true;
    // The outer sender sits in the item and not in the payload, so a test can let it differ from
    // the id inside vInner. An id of 0 stands for the router.
    oItem->m_hFromUserId = uint16_t(iOuter);
    oItem->m_sPayload = new char[vInner.size()];
    std::memcpy(oItem->m_sPayload, vInner.data(), vInner.size());
    oItem->m_iPayloadLength = int(vInner.size());
    return oItem;
}

// Through the tunnel, an attendee acts only under its own id and only with what its rows give
// it: its pictures under another's id draw nothing, its 260 or 268 change no camera or layout;
// the router's and the presenter's do.
TEST_F(VideoClientControllerTest, TunnelledPacketsSpeakOnlyForTheirSender)
{
    constexpr int OWNER = 5, ATTENDEE = 7, PRESENTER = 9;
    AddParticipant(OWNER);
    AddParticipant(ATTENDEE);
    // Number 9 counts as the presenter through the user type in the participant list, as SetUp
    // leaves m_hPresenterUserId at 0. The participant therefore has to be added before the first
    // packet.
    Participant uPresenter;
    uPresenter.m_iUserId = PRESENTER;
    uPresenter.m_iUserType = USER_TYPE_PRESENTER;
    g_oProtectedGlobal->AddParticipant(uPresenter);
    // The local user has no role here, so a command that takes effect does so because of its
    // sender and not because of this client's own rights.
    ClientBase::m_iUserType = 0;
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    const auto vClip = EncodeClip(160, 120, 1);
    struct Case {
        const char* sName;
        int iOuter;
        int iInner;
        int iCommand;
        bool bTaken;
    };
    // The rows come in groups by command: a sender that may not give it, or names another id,
    // beside one that may. 268 shows that the router's road does not lend its rights: passed on
    // for the attendee it is refused, passed on for the presenter it is taken.
    const Case vCases[] = {
        {"attendee's picture under the owner's id", ATTENDEE, OWNER, VC::VPRESENTER_SEND_IMAGE_VVIEWER, false},
        {"attendee's own picture", ATTENDEE, ATTENDEE, VC::VPRESENTER_SEND_IMAGE_VVIEWER, true},
        {"owner's picture passed on by the router", 0, OWNER, VC::VPRESENTER_SEND_IMAGE_VVIEWER, true},
        {"attendee's 260 under the router's id", ATTENDEE, 0, VC::VROUTER_REMOVE_CAMERA_VVIEWER, false},
        {"attendee's own 260", ATTENDEE, ATTENDEE, VC::VROUTER_REMOVE_CAMERA_VVIEWER, false},
        {"router's 260", 0, 0, VC::VROUTER_REMOVE_CAMERA_VVIEWER, true},
        {"attendee's 268 under the presenter's id", ATTENDEE, PRESENTER, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, false},
        {"attendee's own 268", ATTENDEE, ATTENDEE, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, false},
        {"attendee's 268 passed on by the router", 0, ATTENDEE, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, false},
        {"presenter's own 268", PRESENTER, PRESENTER, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, true},
        {"presenter's 268 passed on by the router", 0, PRESENTER, VC::PRESENTER_CHANGE_FORMAT_VVIEWER, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        // A row that is taken draws a frame, changes the format or removes a camera, so all three
        // are put back before the next one. Otherwise a refused packet could seem to have acted.
        FakeFrontEnd::s_vFrames.clear();
        ClientBase::m_iCameraDisplayFormat = 2;
        g_oProtectedGlobal->SetCameraParticipantList({Camera(1, true), Camera(OWNER)});
        // The inner sender comes from the row, and the text aims at something that can be
        // observed: camera 5 is in the list, and format 5 differs from the 2 just set.
        std::vector<uint8_t> vInner;
        if (c.iCommand == VC::VPRESENTER_SEND_IMAGE_VVIEWER)
            vInner = VC::WriteVideoPacket(c.iInner, c.iCommand, 1, nullptr, vClip[0].m_vData.data(), int(vClip[0].m_vData.size()));
        else if (c.iCommand == VC::VROUTER_REMOVE_CAMERA_VVIEWER)
            vInner = VC::WriteVideoPacket(c.iInner, c.iCommand, 0, "CameraUserId=5", nullptr, 0);
        else
            vInner = VC::WriteVideoPacket(c.iInner, c.iCommand, 0, "CameraDisplayFormat=5", nullptr, 0);
        oClient.ProcessVMediaPacket(TunnelledPacket(c.iOuter, vInner));
        // Each command is judged by its own effect: a picture by a drawn frame, 260 by the list
        // shrinking from two cameras to one, 268 by the format going from 2 to 5.
        bool bActed = false;
        if (c.iCommand == VC::VPRESENTER_SEND_IMAGE_VVIEWER)
            bActed = !FakeFrontEnd::s_vFrames.empty();
        else if (c.iCommand == VC::VROUTER_REMOVE_CAMERA_VVIEWER)
            bActed = Cameras().size() == 1u;
        else
            bActed = ClientBase::m_iCameraDisplayFormat == 5;
        EXPECT_EQ(bActed, c.bTaken);
    }
    oClient.Stop();
}

// A datagram is the video router's only when it comes from the router's address and port;
// from anywhere else it is dropped before it acts.
TEST_F(VideoClientControllerTest, DatagramsAreTakenOnlyFromTheVideoRouter)
{
    VC oClient;
    ASSERT_TRUE(oClient.Start());
    // inet_addr already returns network byte order, the form that sin_addr holds, so the addresses
    // can be compared without conversion.
    const uint32_t uRouter = inet_addr("127.0.0.1");
    VC::m_uVideoServerAddress = uRouter;
    // MapPort turns the nominal server port into the one in use, and htons brings it into the byte
    // order of sin_port.
    const uint16_t hPort = htons(uint16_t(HostLookup::MapPort(VC::VIDEO_SERVER_UDP_PORT)));
    struct Case {
        const char* sName;
        uint32_t uAddress;
        uint16_t hPort;
        int iCommand;
        bool bTaken;
    };
    // Each refused row differs from the first in one thing, the address or the port. The port is
    // in network order, so adding 1 need not give the next port number, but it does give a
    // different one, which is enough.
    const Case vCases[] = {
        {"router's 260", uRouter, hPort, VC::VROUTER_REMOVE_CAMERA_VVIEWER, true},
        {"260 from another address", inet_addr("127.0.0.2"), hPort, VC::VROUTER_REMOVE_CAMERA_VVIEWER, false},
        {"260 from another port", uRouter, uint16_t(hPort + 1), VC::VROUTER_REMOVE_CAMERA_VVIEWER, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        g_oProtectedGlobal->SetCameraParticipantList({Camera(1, true), Camera(5)});
        VMediaPacket* oItem = RecordedPacket(VC::WriteVideoPacket(0, c.iCommand, 0, "CameraUserId=5", nullptr, 0));
        // The flag marks the item as having come from the network directly, which makes its
        // address count. The recorded packets of the other tests leave it unset and carry no
        // address.
        oItem->m_bDatagram = true;
        oItem->m_uFromAddress.sin_family = AF_INET;
        oItem->m_uFromAddress.sin_addr.s_addr = c.uAddress;
        oItem->m_uFromAddress.sin_port = c.hPort;
        oClient.ProcessVMediaPacket(oItem);
        // Two cameras go in and 260 names camera 5, so one is left if the datagram was taken and
        // two if it was dropped.
        EXPECT_EQ(Cameras().size() == 1u, c.bTaken);
    }
    // The address is a static member that outlives this client, so it is cleared by hand.
    VC::m_uVideoServerAddress = 0;
    oClient.Stop();
}

} // namespace
