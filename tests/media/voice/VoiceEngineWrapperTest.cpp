// The client's voice engine wrapper: the instance table, the option mapping, the send
// channel, the voice packets in and out of each instance, idle channels, the mixed-playout
// hook and the speaker ranking. Every instance runs on the idle device and is driven through
// the audio-transport calls, as the timers and the devices would.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/voice/L16Codec.h"
#include "media/MediaPacket.h"
#include "media/voice/PcmuCodec.h"
#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "media/voice/VoiceRtpHeader.h"
#include "media/voice/VoiceTestSupport.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"
#include "support/PostedLogText.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"
#include "support/ProtectedGlobal.h"

using voicetest::HookCapture;

namespace {

// Set as ClientBase::m_iUserId before each test. It differs from 77, the audio server's
// participant id, and from 3072, the speaker-capture sender, so the send tests can tell from the
// number alone which identity an instance put into a packet.
constexpr int MY_USER_ID = 21;

// These values are static or global and outlive a test, so each one starts from this baseline. The
// timer test calls it again before each case, so that only one condition differs at a time. Fields
// of VoiceEngineHooks are not covered here; TearDown resets those.
void ResetClientState()
{
    ClientBase::m_iUserId = MY_USER_ID;
    ClientBase::m_iAudioMode = 0;
    ClientBase::m_iAudioStatus = 0;
    ClientBase::m_bMicSystemMuted = false;
    ClientBase::m_bMutedByRouter = false;
    ClientBase::m_bPushToTalkMuted = false;
    // True, because with nobody else active the timer tick would treat the microphone as blocked,
    // and the "microphone live" baseline would not hold.
    ClientBase::m_bOtherParticipantAudioActive = true;
    ClientBase::m_bAudioServerJoined = false;
    ClientBase::m_bAudioParticipantOnServer = false;
    ClientBase::m_bUDPClientToServerConnected = false;
    ClientBase::m_iJoinMeetingType = 0;
    ClientBase::m_iUserType = 0;
    ClientBase::m_iCameraViewerPlatform = 0;
    ClientBase::m_iTraceLevel = 0;
    ClientBase::m_hMicEnergy = 0;
    ClientBase::m_bParticipantListChanged = false;
    ClientBase::m_iTopTelephoneSpeakerParticipantId = -1;
    // The identity instance 2 sends under instead of the user id; SendRtpByInstance expects 77
    // there.
    ClientBase::m_uAudioServerSession.m_iParticipantId = 77;
    g_bMicExisted = true;
    // Starts as blocked, so a case that expects an open microphone passes only if the tick really
    // rewrote the flag.
    g_bLocalMicBlocked = true;
}

class VoiceEngineWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookCapture::Install();
        ResetClientState();
        // The ranking state belongs to the class and not to an instance, so a new wrapper alone
        // would still compare against the last ranking of an earlier test.
        VoiceEngineWrapper::ResetRankingState();
        LevelMeasure::ResetSharedSums();
    }
    void TearDown() override
    {
        HookCapture::Get().Clear();
        // Tests change fields of VoiceEngineHooks, such as m_bStreaming or
        // m_pPushMediaClientPacket, without putting them back. This reset, and Install in the next
        // SetUp, keep the tests apart.
        VoiceEngineHooks::Reset();
    }

    // The instance number has to be set before InitVoiceEngine, which already uses it when it
    // applies the first options. A failed start is reported with EXPECT because the ASSERT macros
    // return without a value and cannot be used in a function that returns one.
    static std::unique_ptr<VoiceEngineWrapper> Make(int iInstance, int iLayer = 5)
    {
        auto p = std::make_unique<VoiceEngineWrapper>();
        p->m_iAudioCoreInstId = iInstance;
        EXPECT_TRUE(p->InitVoiceEngine(iLayer));
        return p;
    }

    // Plays one 10 ms mono block, as the playout device would: 16000 / 100 = 160 samples, or 480
    // at 48 kHz. The return value is the sample count the engine reports. Each call also counts as
    // one idle frame for an active channel without packets, which the removal tests rely on.
    static int16_t Pull(VoiceEngineWrapper& o, std::vector<int16_t>& v, int iRate = 16000)
    {
        v.assign(size_t(iRate / 100), 0);
        size_t n = 0;
        // The 2 is bytes per sample and the 1 is the channel count; the engine writes into v,
        // which must already have its full size.
        EXPECT_EQ(o.GetVoiceEngine()->NeedMorePlayData(v.size(), 2, 1, uint32_t(iRate), v.data(), n, nullptr, nullptr), 0);
        return int16_t(n);
    }
};

// A voice media packet as the media client hands it over (payload in the caller's vector).
MediaPacket VoicePacket(int iSender, int iKind, bool bPSTN, uint16_t hSeq, uint32_t uTs, std::vector<uint8_t>& vPayload)
{
    MediaPacket o;
    o.m_iCommand = 0;
    o.m_hFromUserId = uint16_t(iSender);
    o.m_cFlag = bPSTN ? 1 : 0;
    o.m_iPayloadType = iKind;
    o.m_hSequenceNumber = hSeq;
    o.m_lTimeStamp = uTs;
    // Points into the caller's vector without copying, so the vector must stay alive and unresized
    // for as long as the packet is used. The non-const reference parameter keeps a temporary from
    // being passed by mistake.
    o.m_sPayload = reinterpret_cast<char*>(vPayload.data());
    o.m_iPayloadLength = int(vPayload.size());
    return o;
}

// A block at one constant level, encoded as two bytes per sample. The default 160 samples are 10
// ms at 16 kHz and give 320 bytes.
std::vector<uint8_t> L16Payload(int iAmplitude, int iSamples = 160)
{
    std::vector<int16_t> v(static_cast<size_t>(iSamples), int16_t(iAmplitude));
    std::vector<uint8_t> b(v.size() * 2);
    L16Codec::Encode(v.data(), v.size(), b.data());
    return b;
}

std::vector<uint8_t> RtpPacket(int iPayloadType, uint16_t hSeq, uint32_t uTs, uint32_t uSSRC, const std::vector<uint8_t>& vPayload)
{
    // 12 bytes is the fixed RTP header without contributing sources or extension, so the payload
    // begins at offset 12.
    std::vector<uint8_t> v(12 + vPayload.size());
    VoiceRtpHeader h;
    h.m_uPayloadType = uint8_t(iPayloadType);
    h.m_hSequenceNumber = hSeq;
    h.m_uTimeStamp = uTs;
    h.m_uSSRC = uSSRC;
    // Set on each packet so that the send test can prove the outgoing header is rewritten: there
    // the marker must come out false.
    h.m_bMarker = true;
    h.Write(v.data());
    std::copy(vPayload.begin(), vPayload.end(), v.begin() + 12);
    return v;
}

}  // namespace

// The sizes are in samples: 160 at 16 kHz is 10 ms, iSAC's 960 is 60 ms and PCMU's 320 at 8 kHz is
// 40 ms. The uncompressed and PCMU rates follow from the sample width: 16000 x 16 = 256000 and
// 8000 x 8 = 64000 bits per second.
TEST_F(VoiceEngineWrapperTest, InstanceTableGivesCodecKindAndPSTNFlag)
{
    struct Case {
        const char* sName;
        int iInstance;
        int iLayer;
        int iKind;
        bool bPSTN;
        int iPayloadType;
        const char* sCodec;
        int iFrequency;
        int iPacketSize;
        int iRate;
    };
    const Case vCases[] = {
        {"0 inbound: L16", 0, 0, 6, false, 108, "L16", 16000, 160, 256000},
        {"3 capture speaker: L16", 3, 5, 6, false, 108, "L16", 16000, 160, 256000},
        {"1 soft phone: iSAC", 1, 5, 5, false, 103, "ISAC", 16000, 960, 24000},
        {"2 PSTN: PCMU, PSTN flag", 2, 5, 4, true, 0, "pcmu", 8000, 320, 64000},
        {"4 recording: L16", 4, 5, 6, false, 108, "L16", 16000, 160, 256000},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        auto p = Make(c.iInstance, c.iLayer);
        EXPECT_EQ(p->GetSendCodecKind(), 5);  // the constructor's iSAC entry until set up
        // The codec of the instance takes effect here and not in InitVoiceEngine, so the kind is
        // read both before and after the call.
        p->SetupSendChannel();
        EXPECT_EQ(p->GetSendCodecKind(), c.iKind);
        EXPECT_EQ(p->IsPSTN(), c.bPSTN);
        webrtc::CodecInst uCodec {};
        ASSERT_EQ(p->GetVoiceEngine()->GetSendCodec(p->GetSendChannel(), uCodec), 0);
        EXPECT_EQ(uCodec.pltype, c.iPayloadType);
        EXPECT_STREQ(uCodec.plname, c.sCodec);
        EXPECT_EQ(uCodec.plfreq, c.iFrequency);
        EXPECT_EQ(uCodec.pacsize, c.iPacketSize);
        EXPECT_EQ(uCodec.channels, 1);
        EXPECT_EQ(uCodec.rate, c.iRate);
        // The wrapper's own record must match what the engine reports for the channel, field for
        // field.
        EXPECT_EQ(p->GetSendCodecRecord(), uCodec);
        // This flag and the two below start as true, the opposite of what is expected, so a getter
        // that left them untouched would fail the test.
        bool bRtcp = true;
        ASSERT_EQ(p->GetVoiceEngine()->GetRTCPStatus(0, bRtcp), 0);
        EXPECT_FALSE(bRtcp);
        bool bDtmf = true, bDirect = true;
        p->GetVoiceEngine()->GetDtmfFeedbackStatus(bDtmf, bDirect);
        EXPECT_FALSE(bDtmf);
        EXPECT_FALSE(bDirect);
        // After Shutdown the engine pointer is null, so any engine reference taken earlier must
        // not be used past this point.
        p->Shutdown();
        EXPECT_FALSE(p->IsInitialized());
        EXPECT_EQ(p->GetVoiceEngine(), nullptr);
    }
}

// iOptions is a bit mask: 15 sets bits 0 to 3, 16 sets bit 4 and 2 sets bit 1. Gain control does
// not come from the mask: it follows the auto-adjust flag, except on instance 3, where it stays
// off. That is why options 0 with the flag on still expects it enabled.
TEST_F(VoiceEngineWrapperTest, OptionMappingPerInstance)
{
    struct Case {
        const char* sName;
        int iInstance;
        int iOptions;
        bool bAutoAdjust;
        int iViewerPlatform;
        bool bEc;
        webrtc::EcModes eEcMode;
        bool bMetrics;
        webrtc::AecmModes eAecm;
        bool bAgc;
        bool bNs;
        webrtc::NsModes eNs;
        bool bHighPass;
        bool bSwap;
    };
    const Case vCases[] = {
        {"inbound, defaults, auto-adjust on", 0, 15, true, 0, true, webrtc::kEcAec, true, webrtc::kAecmSpeakerphone, true, true,
         webrtc::kNsLowSuppression, true, false},
        {"inbound, auto-adjust off: no gain control", 0, 15, false, 0, true, webrtc::kEcAec, true, webrtc::kAecmSpeakerphone,
         false, true, webrtc::kNsLowSuppression, true, false},
        {"soft phone, options 0: echo off with the configured mode, gain from the flag, NS off", 1, 0, true, 0, false,
         webrtc::kEcAec, false, webrtc::kAecmSpeakerphone, true, false, webrtc::kNsLowSuppression, false, false},
        {"capture speaker: mobile echo control on earpiece, no gain, no NS, no filter", 3, 15, true, 0, true, webrtc::kEcAecm,
         true, webrtc::kAecmEarpiece, false, false, webrtc::kNsLowSuppression, false, false},
        {"mobile viewer: the mobile echo key (unreadable: AECM) on speakerphone", 0, 15, false, 1, true, webrtc::kEcAecm, true,
         webrtc::kAecmSpeakerphone, false, true, webrtc::kNsLowSuppression, true, false},
        {"bit 4: stereo channel swapping", 1, 16, false, 0, false, webrtc::kEcAec, false, webrtc::kAecmSpeakerphone, false,
         false, webrtc::kNsLowSuppression, false, true},
        {"bit 1 alone changes nothing", 2, 2, false, 0, false, webrtc::kEcAec, false, webrtc::kAecmSpeakerphone, false, false,
         webrtc::kNsLowSuppression, false, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        // The flag and the viewer platform must be in place before SetOptions runs, and
        // InitVoiceEngine inside Make already applies options once.
        VoiceEngineHooks::m_bAutoAdjustMicVolume = c.bAutoAdjust;
        ClientBase::m_iCameraViewerPlatform = c.iViewerPlatform;
        auto p = Make(c.iInstance);
        ASSERT_TRUE(p->SetOptions(c.iOptions));
        VoiceEngine& e = *p->GetVoiceEngine();
        // Reused as the output of four queries. Each query is asserted first, so a failed one ends
        // the test instead of leaving the previous answer to be compared.
        bool bOn = false;
        webrtc::EcModes eEc {};
        ASSERT_EQ(e.GetEcStatus(bOn, eEc), 0);
        EXPECT_EQ(bOn, c.bEc);
        EXPECT_EQ(eEc, c.eEcMode);
        ASSERT_EQ(e.GetEcMetricsStatus(bOn), 0);
        EXPECT_EQ(bOn, c.bMetrics);
        webrtc::AecmModes eAecm {};
        // Starts as true so that the check for switched-off comfort noise passes only if the
        // engine wrote false.
        bool bComfortNoise = true;
        ASSERT_EQ(e.GetAecmMode(eAecm, bComfortNoise), 0);
        EXPECT_EQ(eAecm, c.eAecm);
        // Comfort noise is switched off wherever the mobile routing is set.
        if (c.eEcMode == webrtc::kEcAecm) {
            EXPECT_FALSE(bComfortNoise);
        }
        webrtc::AgcModes eAgc {};
        ASSERT_EQ(e.GetAgcStatus(bOn, eAgc), 0);
        EXPECT_EQ(bOn, c.bAgc);
        // The mode is expected in each case, including those with gain control off, so mode and
        // on/off state are set independently.
        EXPECT_EQ(eAgc, webrtc::kAgcAdaptiveAnalog);
        webrtc::NsModes eNs {};
        ASSERT_EQ(e.GetNsStatus(bOn, eNs), 0);
        EXPECT_EQ(bOn, c.bNs);
        EXPECT_EQ(eNs, c.eNs);
        EXPECT_EQ(e.IsHighPassFilterEnabled(), c.bHighPass);
        EXPECT_EQ(e.IsStereoChannelSwappingEnabled(), c.bSwap);
        webrtc::AgcConfig uConfig {};
        ASSERT_EQ(e.GetAgcConfig(uConfig), 0);
        // 3 dB below full scale is the target when this test installs no configuration. The next
        // test shows a configured value replacing it.
        EXPECT_EQ(uConfig.targetLeveldBOv, 3);
    }
}

// With a configuration file: the target dBFS's magnitude becomes the gain target, and the
// configured echo and noise modes apply.
TEST_F(VoiceEngineWrapperTest, ConfigurationKeysReachTheEngine)
{
    // The keys are written to a folder of the test's own, so no real configuration is read or
    // changed.
    PrivateTestFolder oFolder("voiceconfig");
    MyConfigure::ResetForTesting();
    ASSERT_TRUE(MyConfigure::Initialize());
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    // Installed before Make(0), because the configured values are read while the engine is being
    // set up; the test never calls SetOptions itself.
    g_oMyConfigure = pConfigure;
    pConfigure->SetFolder(oFolder.Path().string() + "/");
    ClientIdentity uIdentity;
    ASSERT_TRUE(pConfigure->DoInitialize(uIdentity));
    // The sign is dropped on the way to the engine: -6 is kept as the wrapper's target, while the
    // engine gets 6, as it counts decibels below full scale as a positive number.
    ASSERT_TRUE(pConfigure->WriteConfigure("<__TARGET_DBFS2__>", "</__TARGET_DBFS2__>", "-6"));
    // The number is the value of the engine's echo mode enumeration: 4 is kEcAecm, the mode
    // checked below. The noise key works the same way, where 6 is kNsVeryHighSuppression.
    ASSERT_TRUE(pConfigure->WriteConfigure("<__AEC__>", "</__AEC__>", "4"));
    ASSERT_TRUE(pConfigure->WriteConfigure("<__NOISE_SUPPRESS2__>", "</__NOISE_SUPPRESS2__>", "6"));
    ASSERT_TRUE(pConfigure->WriteConfigure("<__MAX_AVERAGE_MIC_VOLUME_IN_FRAME2__>", "</__MAX_AVERAGE_MIC_VOLUME_IN_FRAME2__>", "4200"));
    {
        // The inner scope destroys the wrapper before the configuration it was built from is
        // reset.
        auto p = Make(0);
        EXPECT_EQ(p->GetTargetDBFS(), -6);
        EXPECT_EQ(p->GetMaxAverageMicVolumeInFrame(), 4200);
        webrtc::AgcConfig uConfig {};
        ASSERT_EQ(p->GetVoiceEngine()->GetAgcConfig(uConfig), 0);
        EXPECT_EQ(uConfig.targetLeveldBOv, 6);
        // Only the target level comes from the file; the compression gain has to stay at the
        // wrapper's default.
        EXPECT_EQ(uConfig.digitalCompressionGaindB, p->GetDefaultAgcConfig().digitalCompressionGaindB);
        bool bOn = false;
        webrtc::EcModes eEc {};
        p->GetVoiceEngine()->GetEcStatus(bOn, eEc);
        EXPECT_EQ(eEc, webrtc::kEcAecm);
        webrtc::AecmModes eAecm {};
        bool bComfortNoise = true;
        p->GetVoiceEngine()->GetAecmMode(eAecm, bComfortNoise);
        EXPECT_EQ(eAecm, webrtc::kAecmSpeakerphone);
        webrtc::NsModes eNs {};
        p->GetVoiceEngine()->GetNsStatus(bOn, eNs);
        EXPECT_EQ(eNs, webrtc::kNsVeryHighSuppression);
    }
    // Cleared before the singleton is reset, so that the global does not outlive it. Later tests
    // depend on finding no configuration here.
    g_oMyConfigure = nullptr;
    MyConfigure::ResetForTesting();
}

// Once the helper thread's hook is installed, engine traces are handed to it as log texts for
// that thread to write; nothing is written to the file from the engine's thread.
TEST_F(VoiceEngineWrapperTest, EngineTracesArePostedToTheHelpersQueue)
{
    LogFixture oLog("voicetrace");
    ASSERT_TRUE(oLog.Start());
    auto p = Make(1);
    // Static because the hook is a plain function pointer: a lambda converts to one only if it
    // captures nothing, and a static local can be used without a capture. It is cleared first
    // because it keeps its contents if the test runs again in the same process.
    static std::vector<std::string> vPosted;
    vPosted.clear();
    VoiceEngineHooks::m_pPostHelperText = [](const char* sText) {
        vPosted.push_back(sText);
        return true;
    };
    const char sTrace[] = "voe_base_impl.cc: an engine warning";
    // The length is passed without the terminating zero, hence sizeof minus one.
    p->Print(webrtc::kTraceWarning, sTrace, int(sizeof(sTrace) - 1));
    // Removed before the count, so no later engine trace is added to vPosted while it is being
    // searched.
    VoiceEngineHooks::m_pPostHelperText = nullptr;
    // Searches by text and does not check the size of the list, since the engine may post other
    // traces in the meantime. Exactly one match also rules out a trace being posted twice.
    ASSERT_EQ(std::count_if(vPosted.begin(), vPosted.end(),
                            [&](const std::string& s) { return s.find(sTrace) != std::string::npos; }),
              1);
    EXPECT_EQ(g_oMyLog.load()->Read().find(sTrace), std::string::npos) << "written on the engine's thread";
    p->Shutdown();
}

// All twelve channels are created at start and wait in the pool. The send channel is not taken
// from the pool but added as the thirteenth. Channels count from 0, so its number is 12, which is
// what the log line about StartSend must show.
TEST_F(VoiceEngineWrapperTest, IdleDeviceInitialisesWithoutPlayoutDeviceAndKeepsTwelveChannels)
{
    LogFixture oLog("voicewrapper");
    ASSERT_TRUE(oLog.Start());
    auto p = Make(1);
    EXPECT_TRUE(p->IsInitialized());
    EXPECT_EQ(p->GetPoolSize(), 12u);
    EXPECT_EQ(p->GetVoiceEngine()->NumberOfChannels(), 12);
    // Twice: one channel, started twice.
    p->SetupSendChannel();
    // Remembered to show that a second setup keeps the same channel; otherwise the engine would
    // hold 14 channels and not 13.
    const int iChannel = p->GetSendChannel();
    p->SetupSendChannel();
    EXPECT_EQ(p->GetSendChannel(), iChannel);
    EXPECT_EQ(p->GetVoiceEngine()->NumberOfChannels(), 13);
    // Traces of the engine's process thread: the first is kept, the rest dropped.
    const char sTrace[] = "process_thread_impl.cc: tick";
    p->Print(webrtc::kTraceWarning, sTrace, int(sizeof(sTrace) - 1));
    p->Print(webrtc::kTraceWarning, sTrace, int(sizeof(sTrace) - 1));
    const std::string sLog = g_oMyLog.load()->Read();
    EXPECT_NE(sLog.find("No valid sound playout device found."), std::string::npos);
    // Shows that InitVoiceEngine applies options itself, starting with 0 for this instance, before
    // any caller does.
    EXPECT_NE(sLog.find("before SetOptions(0), iAudioLayers = 5, m_iAudioCoreInstId = 1"), std::string::npos);
    EXPECT_NE(sLog.find("before StartSend, m_iSendChannel = 12"), std::string::npos);
    size_t iTraces = 0;
    // Counts the occurrences by restarting the search one character after each hit. The trace was
    // printed twice, so a count of 1 proves the second one was dropped.
    for (size_t i = sLog.find(sTrace); i != std::string::npos; i = sLog.find(sTrace, i + 1))
        ++iTraces;
    EXPECT_EQ(iTraces, 1u);
    p->Shutdown();
}

// Two engine codes map to each command: 8098 and 10019 give 39, 8099 and 10020 give 38. An
// unlisted code such as 9001 must leave the media queue empty.
TEST_F(VoiceEngineWrapperTest, EngineErrorsBecomeMediaCommands)
{
    struct Case {
        int iCode;
        int iCommand;  // -1: only logged
    };
    const Case vCases[] = {{8098, 39}, {10019, 39}, {8099, 38}, {10020, 38}, {9001, -1}};
    auto p = Make(0, 0);
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.iCode);
        p->CallbackOnError(-1, c.iCode);
        // TakeMedia hands the packets over to the caller, which is why each one is deleted after
        // its checks.
        auto v = HookCapture::Get().TakeMedia();
        if (c.iCommand < 0) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->m_iCommand, c.iCommand);
        EXPECT_EQ(v[0]->m_hFromUserId, MY_USER_ID);
        delete v[0];
    }
    // A playout call the idle device cannot serve reaches the observer as a playout error.
    std::vector<int16_t> v(100);
    size_t n = 0;
    // 100 samples at 16 kHz are 6.25 ms and not the 160 samples of a 10 ms block, so the engine
    // refuses the call with -1 and reports the error to the wrapper, which turns it into command
    // 39.
    EXPECT_EQ(p->GetVoiceEngine()->NeedMorePlayData(100, 2, 1, 16000, v.data(), n, nullptr, nullptr), -1);
    auto vMedia = HookCapture::Get().TakeMedia();
    ASSERT_EQ(vMedia.size(), 1u);
    EXPECT_EQ(vMedia[0]->m_iCommand, 39);
    delete vMedia[0];
    // Without the media client's queue the packet is dropped and counted.
    VoiceEngineHooks::m_pPushMediaClientPacket = nullptr;
    p->CallbackOnError(-1, 10020);
    // The count is exactly 1, so the errors above, which did reach the queue, were not counted as
    // drops.
    EXPECT_EQ(VoiceEngineHooks::m_uDroppedMediaPackets.load(), 1u);
}

// The packet's time-stamp field and PSTN flag pick the RTP clock and payload type: a
// telephone stream stamped in milliseconds plays as 8-kHz PCMU without a gap or a late packet.
TEST_F(VoiceEngineWrapperTest, ReceivedPacketsBecomeRtpOfTheirKind)
{
    struct Case {
        const char* sName;
        int iKind;
        bool bPSTN;
        // Both rows describe 40 ms of sound. PSTN: 40 ms x 8 = 320 samples, one byte each. L16:
        // 640 samples at 16 kHz, two bytes each, so 1280 bytes.
        uint32_t uStep;  // time-stamp field per 40 ms
        int iPayloadBytes;
        int iExpectedRate;
    };
    const Case vCases[] = {
        {"PSTN: stamps x 8, payload type 0", VoiceCodecTable::KIND_PCMU, true, 40, 320, 8000},
        {"L16 kind, stamps in samples", VoiceCodecTable::KIND_L16, false, 640, 1280, 16000},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        auto p = Make(0, 0);
        // The sample values do not matter in this test; only the length and the channel's
        // statistics are checked.
        std::vector<uint8_t> vPayload(size_t(c.iPayloadBytes), c.bPSTN ? 0x80 : 0x10);
        std::vector<int16_t> vOut;
        // Each 40 ms packet is followed by four 10 ms pulls, so input and playout run at the same
        // pace. A wrong clock would show up in the counters: unscaled telephone stamps, for
        // instance, would advance by 40 instead of 320 samples and the packets would overlap.
        for (int i = 0; i < 50; ++i) {
            MediaPacket o = VoicePacket(9, c.iKind, c.bPSTN, uint16_t(i), c.uStep * uint32_t(i), vPayload);
            p->ReceiveVoicePacket(o);
            for (int k = 0; k < 4; ++k)
                Pull(*p, vOut);
        }
        const int iChannel = p->GetUserChannel(9);
        // GetUserChannel gives -1 for a user without a channel, so the test stops here before
        // using it as an index.
        ASSERT_GE(iChannel, 0);
        VoiceChannel::Statistics s;
        uint64_t uSent = 0;
        ASSERT_TRUE(p->GetVoiceEngine()->GetChannelStatistics(iChannel, s, uSent));
        EXPECT_EQ(s.m_uPackets, 50u);
        EXPECT_EQ(s.m_uLate, 0u);
        EXPECT_EQ(s.m_uMalformed, 0u);
        EXPECT_EQ(s.m_uUnderruns, 0u);
        VoiceChannelRecord uRecord;
        ASSERT_TRUE(p->GetChannelRecord(iChannel, uRecord));
        EXPECT_EQ(uRecord.m_bPSTN, c.bPSTN);
        EXPECT_EQ(uRecord.m_hUserId, 9u);
    }
}

// Each kind of bad packet leaves a different trace: an unknown sender takes no channel, an
// oversized payload adds no packet to the statistics, and RTCP raises a counter of its own.
TEST_F(VoiceEngineWrapperTest, SendersOutOfRangeOversizedPayloadsAndRtcpAreDropped)
{
    auto p = Make(0, 0);
    std::vector<uint8_t> vPayload = L16Payload(100);
    // 3073 is one past 3072, the highest sender number in use. The pool still holding 12 channels
    // shows that the sender is rejected before a channel is assigned.
    MediaPacket oFar = VoicePacket(3073, 6, false, 0, 0, vPayload);
    p->ReceiveVoicePacket(oFar);
    EXPECT_EQ(p->GetPoolSize(), 12u);
    std::vector<uint8_t> vHuge(10229, 1);
    MediaPacket oHuge = VoicePacket(5, 6, false, 0, 0, vHuge);
    p->ReceiveVoicePacket(oHuge);
    // The sender's number is valid, so it does get a channel even though its payload is refused;
    // only the packet count stays at 0.
    const int iChannel = p->GetUserChannel(5);
    ASSERT_GE(iChannel, 0);
    VoiceChannel::Statistics s;
    uint64_t uSent = 0;
    p->GetVoiceEngine()->GetChannelStatistics(iChannel, s, uSent);
    EXPECT_EQ(s.m_uPackets, 0u);
    MediaPacket oRtcp = VoicePacket(5, 7, false, 0, 0, vPayload);
    p->ReceiveVoicePacket(oRtcp);
    EXPECT_EQ(p->GetVoiceEngine()->m_uDroppedRtcp, 1u);
    // A payload length without payload is refused before anything is read.
    MediaPacket oLying = VoicePacket(5, 6, false, 1, 160, vPayload);
    oLying.m_sPayload = nullptr;
    p->ReceiveVoicePacket(oLying);
    // The user id is checked as well as the channel: the channel exists, but 3073 is out of range
    // and the removal is refused.
    EXPECT_FALSE(p->RemoveChannel(iChannel, 3073));
}

// Sender 7 on instance 0: one channel; 400 played frames without a packet keep it; the 401st
// asks the controller to remove it; the removal returns it to the pool once.
TEST_F(VoiceEngineWrapperTest, IdleChannelOfTheInboundInstanceAsksForRemovalAfter400Frames)
{
    auto p = Make(0, 0);
    std::vector<uint8_t> vPayload = L16Payload(1000);
    // A single packet is enough to take a channel out of the pool, leaving 11. From then on only
    // pulls happen, so each played frame counts as idle.
    MediaPacket o = VoicePacket(7, 6, false, 0, 0, vPayload);
    p->ReceiveVoicePacket(o);
    const int iChannel = p->GetUserChannel(7);
    ASSERT_GE(iChannel, 0);
    EXPECT_EQ(p->GetPoolSize(), 11u);
    std::vector<int16_t> vOut;
    // 400 frames of 10 ms are 4 seconds. The limit itself is still allowed: the count is exactly
    // 400, no request has been posted and the channel is active.
    for (int i = 0; i < 400; ++i)
        Pull(*p, vOut);
    EXPECT_TRUE(HookCapture::Get().TakeMedia().empty());
    VoiceChannelRecord uRecord;
    ASSERT_TRUE(p->GetChannelRecord(iChannel, uRecord));
    EXPECT_EQ(uRecord.m_iIdleFrames, 400);
    EXPECT_TRUE(uRecord.m_bActive);
    Pull(*p, vOut);
    Pull(*p, vOut);
    auto v = HookCapture::Get().TakeMedia();
    ASSERT_EQ(v.size(), 2u);  // one for every further frame until removed
    EXPECT_EQ(v[0]->m_iCommand, 40);
    // The request reuses the fields of a media packet: the sender field carries the channel number
    // and the sequence number carries the user id. The receiver passes both to RemoveChannel in
    // that order.
    EXPECT_EQ(v[0]->m_hFromUserId, iChannel);
    EXPECT_EQ(v[0]->m_hSequenceNumber, 7);
    // Names the wrapper that asked, since a channel number means something only within its own
    // instance.
    EXPECT_EQ(v[0]->m_oRemovalEngine, p.get());
    for (MediaPacket* m : v)
        delete m;
    EXPECT_TRUE(p->RemoveChannel(iChannel, 7));
    // Several requests for one channel can be waiting at the same time, so a repeated removal must
    // succeed without effect. If it returned the channel again, the pool would hold 13 entries and
    // two senders could get the same channel.
    EXPECT_TRUE(p->RemoveChannel(iChannel, 7));
    EXPECT_EQ(p->GetPoolSize(), 12u);
    EXPECT_EQ(p->GetUserChannel(7), -1);
    ASSERT_TRUE(p->GetChannelRecord(iChannel, uRecord));
    EXPECT_FALSE(uRecord.m_bActive);
    // An inactive channel no longer counts idle frames, so no further request follows.
    Pull(*p, vOut);
    EXPECT_TRUE(HookCapture::Get().TakeMedia().empty());
    // The next new sender reuses the returned channel.
    MediaPacket o2 = VoicePacket(8, 6, false, 0, 0, vPayload);
    p->ReceiveVoicePacket(o2);
    EXPECT_EQ(p->GetUserChannel(8), iChannel);
}

// On an outbound instance an idle channel goes to the removal list; the next internal packet
// from another sender removes it.
TEST_F(VoiceEngineWrapperTest, IdleChannelOfAnOutboundInstanceLeavesThroughTheRemovalList)
{
    auto p = Make(1);
    // Internal voice arrives as a complete RTP packet, header included, unlike the media packets
    // given to ReceiveVoicePacket.
    const std::vector<uint8_t> vRtp = RtpPacket(108, 0, 0, 4, L16Payload(500));
    ASSERT_TRUE(p->ReceiveInternalVoice(4, vRtp.data(), int(vRtp.size())));
    const int iChannel = p->GetUserChannel(4);
    std::vector<int16_t> vOut;
    // Frame 401 is the first one past the limit and puts the user on the list. Nothing is posted
    // to the media queue here, which is the difference from instance 0.
    for (int i = 0; i < 401; ++i)
        Pull(*p, vOut);
    EXPECT_EQ(p->GetRemovalListSize(), 1u);
    EXPECT_TRUE(HookCapture::Get().TakeMedia().empty());
    // The listed user itself keeps its channel when it speaks again...
    ASSERT_TRUE(p->ReceiveInternalVoice(4, vRtp.data(), int(vRtp.size())));
    EXPECT_EQ(p->GetUserChannel(4), iChannel);
    // The packet ended the silence, so a full 401 frames are needed again before the channel is
    // due for removal.
    for (int i = 0; i < 401; ++i)
        Pull(*p, vOut);
    // ...another sender's packet removes it.
    ASSERT_TRUE(p->ReceiveInternalVoice(5, vRtp.data(), int(vRtp.size())));
    EXPECT_EQ(p->GetUserChannel(4), -1);
    EXPECT_EQ(p->GetRemovalListSize(), 0u);
    EXPECT_FALSE(p->ReceiveInternalVoice(3073, vRtp.data(), int(vRtp.size())));
}

// What each instance makes of an encoded packet.
TEST_F(VoiceEngineWrapperTest, SendRtpByInstance)
{
    // Instances 0 and 3 wrap the whole RTP packet in a media packet with command 43. Instances 1
    // and 2 send the bare payload with their own header fields, over UDP if possible and otherwise
    // as a meeting command.
    struct Case {
        const char* sName;
        int iInstance;
        bool bUdpConnected;
        bool bPSTNReplySeen;
        int iMediaCommand;     // 43 internal, 0 network
        int iSender;
        bool bUdp;
        int iMeetingCommand;   // when not UDP
        int iKind;
        uint32_t uStep;
    };
    const Case vCases[] = {
        {"0: internal voice to the media client", 0, false, false, 43, MY_USER_ID, false, 0, 0, 160},
        {"3: internal voice as sender 3072", 3, false, false, 43, 3072, false, 0, 0, 160},
        {"1: UDP to the router", 1, true, false, 0, MY_USER_ID, true, 0, 5, 960},
        {"1: no UDP: meeting command 175", 1, false, false, 0, MY_USER_ID, false, 175, 5, 960},
        {"2: UDP to the audio server once it replied", 2, false, true, 0, 77, true, 0, 4, 320},
        {"2: no reply: meeting command 4014", 2, true, false, 0, 77, false, 4014, 4, 320},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        // The two connections are independent: instance 1 looks at the router's UDP state, while
        // instance 2 looks only at whether the audio server has replied. The last case sets UDP as
        // connected and still expects the meeting command.
        ClientBase::m_bUDPClientToServerConnected = c.bUdpConnected;
        VoiceEngineHooks::m_bPSTNReplySeen = c.bPSTNReplySeen;
        auto p = Make(c.iInstance);
        p->SetupSendChannel();
        const std::vector<uint8_t> vPayload = {1, 2, 3, 4, 5};
        // The input has sequence numbers 900 to 902 and an unchanging time stamp of 5555. The
        // output must count 0, 1, 2 and advance by uStep, which shows that the wrapper numbers the
        // packets itself.
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> vRtp = RtpPacket(c.iInstance == 2 ? 0 : 108, uint16_t(900 + i), 5555, 0xABCDEF01, vPayload);
            EXPECT_TRUE(p->SendRtp(vRtp.data(), vRtp.size(), webrtc::PacketOptions {}));
        }
        if (c.iMediaCommand == 43) {
            auto v = HookCapture::Get().TakeMedia();
            ASSERT_EQ(v.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                voicetest::ParsedMediaPacket m = voicetest::ParseMediaPacket(v[size_t(i)]->m_sBuffer, v[size_t(i)]->m_hTotalLength);
                ASSERT_TRUE(m.m_bOk);
                EXPECT_EQ(m.m_iCommand, 43);
                EXPECT_EQ(m.m_hFromUserId, c.iSender);
                EXPECT_FALSE(m.m_bPSTN);
                VoiceRtpHeader h;
                // The payload of an internal packet is itself an RTP packet, so it is parsed a
                // second time to reach the inner header.
                ASSERT_TRUE(h.Parse(m.m_vPayload.data(), m.m_vPayload.size()));
                EXPECT_EQ(h.m_hSequenceNumber, i);
                EXPECT_EQ(h.m_uTimeStamp, c.uStep * uint32_t(i));
                // The source id is the one header value expected to pass through unchanged;
                // sequence, time stamp and marker are replaced.
                EXPECT_EQ(h.m_uSSRC, 0xABCDEF01u);
                EXPECT_FALSE(h.m_bMarker);
                EXPECT_EQ(h.m_uPayloadType, 108);
                // The serialized buffer and the packet are separate allocations and both belong to
                // the taker; deleting the packet alone would leak the buffer.
                delete[] v[size_t(i)]->m_sBuffer;
                delete v[size_t(i)];
            }
            continue;
        }
        auto v = HookCapture::Get().TakeDatagrams();
        ASSERT_EQ(v.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(v[size_t(i)].m_bUdp, c.bUdp);
            EXPECT_EQ(v[size_t(i)].m_iMeetingCommand, c.iMeetingCommand);
            EXPECT_EQ(v[size_t(i)].m_bPSTN, c.iInstance == 2);
            voicetest::ParsedMediaPacket m = voicetest::ParseMediaPacket(v[size_t(i)].m_vBytes.data(), int(v[size_t(i)].m_vBytes.size()));
            ASSERT_TRUE(m.m_bOk);
            EXPECT_EQ(m.m_iCommand, 0);
            EXPECT_EQ(m.m_hFromUserId, c.iSender);
            EXPECT_EQ(m.m_bPSTN, c.iInstance == 2);
            EXPECT_EQ(m.m_iType, c.iKind);
            EXPECT_EQ(m.m_hSequence, i);
            EXPECT_EQ(m.m_uTimeStamp, c.uStep * uint32_t(i));
            // Only the five payload bytes may remain: the RTP header is removed, and its
            // information travels in the fields checked above.
            EXPECT_EQ(m.m_vPayload, vPayload);
        }
    }
}

// Routing of internal voice by instance 0: the blocked-microphone rule and streaming.
TEST_F(VoiceEngineWrapperTest, InternalVoiceRouting)
{
    // The blocked flag and the mute flag act differently. A blocked microphone stops the user's
    // own voice everywhere, while muting keeps it out of the recording only. Speaker capture,
    // sender 3072, is held back by neither.
    struct Case {
        const char* sName;
        int iSender;
        bool bBlocked;
        bool bServerJoined;
        bool bStreaming;
        bool bMicMuted;
        bool bSoftPhone;
        bool bPSTN;
        bool bRecording;
    };
    const Case vCases[] = {
        {"microphone open: soft phone only", MY_USER_ID, false, false, false, false, true, false, false},
        {"server joined: soft phone and PSTN", MY_USER_ID, false, true, false, false, true, true, false},
        {"microphone blocked: nowhere", MY_USER_ID, true, true, false, false, false, false, false},
        {"speaker capture while blocked: still reaches the mixes", 3072, true, true, false, false, true, true, false},
        {"streaming, microphone live: recording too", MY_USER_ID, false, false, true, false, true, false, true},
        {"streaming, microphone muted: not recorded", MY_USER_ID, false, false, true, true, true, false, false},
        {"streaming, speaker capture while muted: recorded", 3072, false, false, true, true, true, false, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        auto p0 = Make(0, 0);
        auto p1 = Make(1);
        auto p2 = Make(2);
        auto p4 = Make(4);
        // Plain pointers without ownership: the test keeps the three outbound instances alive
        // while p0 routes to them. The fourth wrapper has the same shape, so each destination can
        // be checked separately.
        p0->m_oOutboundVoiceToSoftPhone = p1.get();
        p0->m_oOutboundVoiceToPSTN = p2.get();
        p0->m_oOutboundVoiceToRecording = p4.get();
        // Set after the wrappers are made and used directly, since no timer runs here to recompute
        // it.
        g_bLocalMicBlocked = c.bBlocked;
        ClientBase::m_bAudioServerJoined = c.bServerJoined;
        VoiceEngineHooks::m_bMeetingRecording = c.bStreaming;
        VoiceEngineHooks::m_bStreaming = c.bStreaming;
        ClientBase::m_bPushToTalkMuted = c.bMicMuted;
        const std::vector<uint8_t> vRtp = RtpPacket(108, 0, 0, 1, L16Payload(300));
        p0->RouteInternalVoice(c.iSender, vRtp.data(), int(vRtp.size()));
        // The wrappers are new in each case and hand out a channel on a sender's first packet, so
        // having a channel is the proof that the voice arrived.
        EXPECT_EQ(p1->GetUserChannel(c.iSender) != -1, c.bSoftPhone);
        EXPECT_EQ(p2->GetUserChannel(c.iSender) != -1, c.bPSTN);
        EXPECT_EQ(p4->GetUserChannel(c.iSender) != -1, c.bRecording);
    }
}

// The timer tick recomputes the blocked-microphone flag before it mixes.
TEST_F(VoiceEngineWrapperTest, TimerTickRecomputesTheBlockedMicrophone)
{
    struct Case {
        const char* sName;
        // A plain function pointer is enough, as the cases change only globals and capture
        // nothing.
        void (*fSet)();
        bool bBlocked;
    };
    const Case vCases[] = {
        {"others speak, microphone live", [] {}, false},
        {"nobody else active", [] { ClientBase::m_bOtherParticipantAudioActive = false; }, true},
        {"nobody else but the audio server", [] { ClientBase::m_bOtherParticipantAudioActive = false; ClientBase::m_bAudioServerJoined = true; }, false},
        {"audio mode 3", [] { ClientBase::m_iAudioMode = 3; }, true},
        {"no microphone", [] { g_bMicExisted = false; }, true},
        {"audio status bit 2", [] { ClientBase::m_iAudioStatus = 4; }, true},
        {"audio status bit 3", [] { ClientBase::m_iAudioStatus = 8; }, true},
        {"system mute", [] { ClientBase::m_bMicSystemMuted = true; }, true},
        {"muted by the router", [] { ClientBase::m_bMutedByRouter = true; }, true},
        {"push to talk", [] { ClientBase::m_bPushToTalkMuted = true; }, true},
    };
    // One wrapper serves all cases, so the flag has to move in both directions from tick to tick:
    // the audio-server case opens the microphone again right after a blocked one.
    auto p = Make(4);
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        // Must come before fSet, or the conditions of earlier cases would add up and hide which
        // one blocks the microphone.
        ResetClientState();
        c.fSet();
        p->OnTimer();
        EXPECT_EQ(g_bLocalMicBlocked.load(), c.bBlocked);
    }
}

// Instance 4 posts 480 samples at 48 kHz on every tick while streaming, nothing otherwise.
TEST_F(VoiceEngineWrapperTest, RecordingInstancePostsTenMillisecondsAt48kHzWhileStreaming)
{
    auto p = Make(4);
    p->SetupSendChannel();
    // Ticks before the meeting state below is set must post nothing, even though the send channel
    // exists.
    for (int i = 0; i < 5; ++i)
        p->OnTimer();
    EXPECT_TRUE(HookCapture::Get().m_vStreaming.empty());
    // These two values are all that changes between the silent ticks above and the posting ones
    // below; the hook flags for streaming are left alone.
    ClientBase::m_iJoinMeetingType = 5;
    ClientBase::m_iUserType = 1;
    const std::vector<uint8_t> vPayload = L16Payload(2000);
    for (int i = 0; i < 50; ++i) {
        // The time stamp advances by 160 samples, 10 ms at 16 kHz, and one tick follows each
        // packet, so the channel is fed exactly as fast as it is mixed.
        const std::vector<uint8_t> vRtp = RtpPacket(108, uint16_t(i), uint32_t(160 * i), 1, vPayload);
        p->ReceiveInternalVoice(9, vRtp.data(), int(vRtp.size()));
        p->OnTimer();
    }
    const auto& v = HookCapture::Get().m_vStreaming;
    ASSERT_EQ(v.size(), 50u);
    for (const auto& vBlock : v)
        EXPECT_EQ(vBlock.size(), 480u);
    // The constant the sender sent comes out once the jitter buffer has started.
    EXPECT_NEAR(v.back()[240], 2000, 60);
    // Nothing is sent: the recording instance is only mixed for streaming.
    EXPECT_TRUE(HookCapture::Get().TakeDatagrams().empty());
    // The real timer drives the same tick every 10 ms.
    HookCapture::Get().Clear();
    p->SetTimer(true);
    // Waits at most 200 x 5 ms = 1 second for three blocks that normally take about 30 ms, so a
    // slow machine has room and a dead timer still ends the test.
    for (int i = 0; i < 200 && HookCapture::Get().StreamingCount() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p->SetTimer(false);
    // The timer's thread fills the same vector, so its size is read under the lock.
    std::lock_guard<std::mutex> g(HookCapture::Get().m_uLock);
    EXPECT_GE(HookCapture::Get().m_vStreaming.size(), 3u);
}

// Audio mode 3 silences the inbound instance's speaker, but the ranking still runs.
TEST_F(VoiceEngineWrapperTest, AudioModeThreeSilencesPlayoutButRanksSpeakers)
{
    auto p = Make(0, 0);
    // Without this registration the played blocks would not be passed to Process, and there would
    // be no levels to rank.
    p->RegisterMediaProcess();
    ClientBase::m_iAudioMode = 3;
    // Set so that the last check can show the flag being consumed; the ranking has to clear it.
    ClientBase::m_bParticipantListChanged = true;
    std::vector<int16_t> vOut;
    // Loud and silent packets alternate, as in the ranking test, which leaves an average well
    // above the 100 a speaker must exceed to be ranked. Each pull must still return pure silence.
    for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> vPayload = L16Payload(i % 2 ? 5000 : 0);
        MediaPacket o = VoicePacket(6, 6, false, uint16_t(i), uint32_t(160 * i), vPayload);
        p->ReceiveVoicePacket(o);
        Pull(*p, vOut);
        for (int16_t s : vOut)
            ASSERT_EQ(s, 0);
    }
    // Brings the total to 120 pulls, which covers exactly one ranking, hence one local message and
    // one sent to everybody.
    for (int i = 30; i < 120; ++i)
        Pull(*p, vOut);
    ASSERT_EQ(HookCapture::Get().m_vMeeting.size(), 1u);
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iCommand, 193);
    ASSERT_EQ(HookCapture::Get().m_vWritten.size(), 1u);
    EXPECT_EQ(HookCapture::Get().m_vWritten[0].m_iCommand, 218);
    EXPECT_FALSE(ClientBase::m_bParticipantListChanged.load());
}

// Speaker levels reach the meeting every 200 ms of mixed playout.
TEST_F(VoiceEngineWrapperTest, MixedPlayoutReportsTheSpeakerLevel)
{
    auto p = Make(0, 0);
    p->RegisterMediaProcess();
    std::vector<int16_t> vBlock(160, 500);
    // 20 blocks of 10 ms make up the 200 ms interval, so exactly one report is due.
    for (int i = 0; i < 20; ++i)
        p->Process(-1, webrtc::kPlaybackAllChannelsMixed, vBlock.data(), vBlock.size(), 16000, false);
    ASSERT_EQ(HookCapture::Get().m_vMeeting.size(), 1u);
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iCommand, 192);
    // This field separates the two directions: 1 is the speaker here and 0 is the microphone in
    // the recording test.
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iA, 1);
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iB, 100);
    // An 8-kHz block at full scale is widened to 160 samples; its extrapolated last sample
    // would pass 16 bits and is saturated instead of wrapping.
    std::vector<int16_t> vNarrow(80, 0);
    // The last step rises by 65535, from -32768 to 32767, so continuing it by even half that
    // amount lands far above the 16-bit maximum.
    vNarrow[78] = -32768;
    vNarrow[79] = 32767;
    for (int i = 0; i < 20; ++i)
        p->Process(-1, webrtc::kPlaybackAllChannelsMixed, vNarrow.data(), vNarrow.size(), 8000, false);
    // The first report has not been cleared, so 2 means that the narrow blocks produced one more.
    EXPECT_EQ(HookCapture::Get().m_vMeeting.size(), 2u);
}

// The microphone level of instance 0 is reported every 200 ms of mixed recording.
TEST_F(VoiceEngineWrapperTest, MixedRecordingReportsTheMicrophoneLevelAndEnergy)
{
    auto p = Make(0, 0);
    p->RegisterMediaProcess();
    // The level 5500 is eleven times the one used for the speaker, yet both reports read 100.
    std::vector<int16_t> vBlock(160, 5500);
    for (int i = 0; i < 20; ++i)
        p->Process(-1, webrtc::kRecordingAllChannelsMixed, vBlock.data(), vBlock.size(), 16000, false);
    ASSERT_EQ(HookCapture::Get().m_vMeeting.size(), 1u);
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iCommand, 192);
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iA, 0);
    EXPECT_EQ(HookCapture::Get().m_vMeeting[0].m_iB, 100);
    // Audio mode 3 zeroes the energy.
    ClientBase::m_hMicEnergy = 50;
    ClientBase::m_iAudioMode = 3;
    p->Process(-1, webrtc::kRecordingAllChannelsMixed, vBlock.data(), vBlock.size(), 16000, false);
    EXPECT_EQ(ClientBase::m_hMicEnergy.load(), 0);
}

// A speaker must be above 100 to count as top. The list text shows its source: soft-phone names
// are followed by a comma and a space, while the telephone name is preceded by them.
TEST_F(VoiceEngineWrapperTest, SpeakerRanking)
{
    struct Case {
        const char* sName;
        int iEnergyA;     // user 31, soft phone
        int iEnergyB;     // user 32, soft phone
        int iPSTNEnergy;  // telephone channel
        int iMicEnergy;
        int iAudioStatus;
        int iTelephoneTop;
        bool bSendsList;
        const char* sList;
    };
    const Case vCases[] = {
        {"loudest soft-phone speaker", 400, 200, 0, 0, 0, -1, true, "Alice, "},
        {"below 101: no top, nothing changed", 50, 40, 0, 0, 0, -1, false, ""},
        {"own microphone louder than the top", 400, 0, 0, 600, 0, -1, true, "Me, "},
        {"own microphone muted by status", 400, 0, 0, 600, 4, -1, true, "Alice, "},
        {"own microphone alone above 100", 0, 0, 0, 150, 0, -1, true, "Me, "},
        {"telephone top speaker", 0, 0, 300, 0, 0, 55, true, ", Dial-in"},
        {"telephone top without telephone energy", 0, 0, 80, 0, 0, 55, false, ""},
    };
    // The participants live in a process-wide singleton, so it is emptied before and after the
    // test to keep names from leaking into other tests.
    ProtectedGlobal::ResetForTesting();
    ASSERT_TRUE(ProtectedGlobal::Initialize());
    g_oProtectedGlobal = ProtectedGlobal::GetInstance();
    for (auto [iId, sName] : {std::pair {31, "Alice"}, std::pair {32, "Bob"}, std::pair {MY_USER_ID, "Me"}}) {
        Participant u;
        u.m_iUserId = iId;
        u.SetUserName(sName);
        g_oProtectedGlobal->AddParticipant(u);
    }
    TelephoneParticipant t;
    // The telephone name is found through the top speaker id 55, not through user 60, whose
    // channel only supplies the telephone energy.
    t.m_iParticipantId = 55;
    t.SetPhoneNumber("Dial-in");
    g_oProtectedGlobal->AddTelephoneParticipant(t);

    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        HookCapture::Get().Clear();
        // Each case has to start without an earlier ranking, because lists are sent only on a
        // change and the previous case's top speaker would be the comparison.
        VoiceEngineWrapper::ResetRankingState();
        ClientBase::m_hMicEnergy = int16_t(c.iMicEnergy);
        ClientBase::m_iAudioStatus = c.iAudioStatus;
        ClientBase::m_iTopTelephoneSpeakerParticipantId = c.iTelephoneTop;
        auto p = Make(0, 0);
        // Channels, then a second of blocks alternating between loud and silent: the energy
        // is half the loud level.
        std::vector<uint8_t> vPayload = L16Payload(0);
        struct Sender {
            int iUser;
            bool bPSTN;
            int iEnergy;
        };
        for (const Sender& s : {Sender {31, false, c.iEnergyA}, Sender {32, false, c.iEnergyB}, Sender {60, true, c.iPSTNEnergy}}) {
            // The silent packet serves only to open the channel; the energy comes from the blocks
            // passed to Process below.
            MediaPacket o = VoicePacket(s.iUser, s.bPSTN ? 4 : 6, s.bPSTN, 0, 0, vPayload);
            p->ReceiveVoicePacket(o);
            const int iChannel = p->GetUserChannel(s.iUser);
            ASSERT_GE(iChannel, 0);
            // The loud level is twice the wanted energy because half the blocks are silent: for
            // 400, fifty blocks of 800 and fifty of 0 average to 400.
            std::vector<int16_t> vLoud(160, int16_t(2 * s.iEnergy)), vQuiet(160, 0);
            for (int i = 0; i < 100; ++i)
                p->Process(iChannel, webrtc::kPlaybackPerChannel, (i % 2 ? vLoud : vQuiet).data(), 160, 16000, false);
            VoiceChannelRecord r;
            ASSERT_TRUE(p->GetChannelRecord(iChannel, r));
            EXPECT_EQ(r.m_iEnergy, s.iEnergy);
        }
        // 120 calls contain one ranking. Fewer might not reach it, and a second ranking in the
        // same run would find the energies restarted and report the silence as a change.
        for (int i = 0; i < 120; ++i)
            p->RankSpeakers();
        const auto& vLocal = HookCapture::Get().m_vMeeting;
        const auto& vAll = HookCapture::Get().m_vWritten;
        ASSERT_EQ(vLocal.size(), c.bSendsList ? 1u : 0u);
        ASSERT_EQ(vAll.size(), c.bSendsList ? 1u : 0u);
        if (c.bSendsList) {
            EXPECT_EQ(vLocal[0].m_iCommand, 193);
            // The local message names the user in both number fields, while the message for
            // everybody carries 0; the text is the same in both.
            EXPECT_EQ(vLocal[0].m_iA, MY_USER_ID);
            EXPECT_EQ(vLocal[0].m_iB, MY_USER_ID);
            EXPECT_EQ(vLocal[0].m_sText, c.sList);
            EXPECT_EQ(vAll[0].m_iCommand, 218);
            EXPECT_EQ(vAll[0].m_iA, 0);
            EXPECT_EQ(vAll[0].m_sText, c.sList);
        }
        // Energies restart after a ranking; an unchanged ranking sends nothing.
        VoiceChannelRecord r;
        ASSERT_TRUE(p->GetChannelRecord(p->GetUserChannel(31), r));
        EXPECT_EQ(r.m_iEnergy, 0);
        HookCapture::Get().Clear();
        // The channel energies restart by themselves, but this one is a global set by the test and
        // has to be cleared by hand.
        ClientBase::m_hMicEnergy = 0;
        for (int i = 0; i < 120; ++i)
            p->RankSpeakers();
        // Limits the check to rankings decided by soft-phone channels alone, where the second
        // round is sure to find silence and therefore a different top.
        if (c.iMicEnergy == 0 && c.iTelephoneTop == -1 && c.bSendsList) {
            EXPECT_EQ(HookCapture::Get().m_vMeeting.size(), 1u);  // the top fell silent: a change
        }
    }
    g_oProtectedGlobal = nullptr;
    ProtectedGlobal::ResetForTesting();
}

// The engine's trace filter: 12 passes errors and critical messages, 14 warnings too; the
// sink is instance 0, and an instance going away stops being the sink.
TEST_F(VoiceEngineWrapperTest, TraceFilterAndSink)
{
    LogFixture oLog("voicetrace");
    ASSERT_TRUE(oLog.Start());
    struct Case {
        int iFilter;
        bool bWarningLogged;
    };
    // The filter is a sum of trace levels: 4 for errors plus 8 for critical messages is 12, and 2
    // for warnings makes 14. The order matters, because the log is not cleared between cases: with
    // 14 first, its warning would still be found when 12 is checked.
    for (const Case& c : {Case {12, false}, Case {14, true}}) {
        SCOPED_TRACE(c.iFilter);
        auto p = Make(0, 0);
        VoiceEngine::SetTraceFilter(c.iFilter);
        VoiceEngine::SetTraceCallback(p.get());
        webrtc::CodecInst uCodec {};
        // Channel 999 does not exist, so this call gives an error trace; the call after it gives a
        // warning. Together they cover both sides of the filter.
        EXPECT_EQ(p->GetVoiceEngine()->SetSendCodec(999, uCodec), -1);
        EXPECT_EQ(p->GetVoiceEngine()->SetTypingDetectionStatus(true), -1);
        const std::string sLog = g_oMyLog.load()->Read();
        EXPECT_NE(sLog.find("SetSendCodec() failed, channel = 999"), std::string::npos);
        EXPECT_EQ(sLog.find("typing detection is not supported") != std::string::npos, c.bWarningLogged);
    }
    // The sink was destroyed with its instance: tracing goes nowhere, without a crash.
    auto p = Make(1);
    // Channel 998 is used because the log already contains the messages about 999.
    webrtc::CodecInst uCodec {};
    EXPECT_EQ(p->GetVoiceEngine()->SetSendCodec(998, uCodec), -1);
    EXPECT_EQ(g_oMyLog.load()->Read().find("channel = 998"), std::string::npos);
    // Filter and callback are static and shared by all engines, so the filter is put back for the
    // tests that follow.
    VoiceEngine::SetTraceFilter(webrtc::kTraceError | webrtc::kTraceCritical);
}

// Seeded fuzz over whole voice packets as the media client hands them over: any sender, kind,
// flag, stamps and payload length (within what the packet says it holds). Nothing reads
// outside a payload, every pull gives a full block, and the pool and table stay consistent.
TEST_F(VoiceEngineWrapperTest, SeededFuzzOverReceivedVoicePackets)
{
    // The fixed seed makes a failure repeatable from run to run.
    std::mt19937 oRandom(37);
    auto p = Make(0, 0);
    p->RegisterMediaProcess();
    std::vector<int16_t> vOut;
    for (int i = 0; i < 4000; ++i) {
        // About a third of the payloads may reach 10999 bytes, which includes sizes over the
        // refused 10229; the rest stay below 700, so most packets get past the length check.
        std::vector<uint8_t> vPayload(oRandom() % 3 == 0 ? oRandom() % 11000 : oRandom() % 700);
        for (uint8_t& b : vPayload)
            b = uint8_t(oRandom());
        // Four of the five entries are the kinds the wrapper handles, 7 being RTCP; the fifth is
        // any value from 0 to 127. Senders run to 3199, so some lie beyond 3072 and must be
        // rejected.
        const int iKinds[] = {4, 5, 6, 7, int(oRandom() % 128)};
        MediaPacket o = VoicePacket(int(oRandom() % 3200), iKinds[oRandom() % 5], oRandom() % 2 == 0, uint16_t(oRandom()),
                                    oRandom() % 4 == 0 ? uint32_t(oRandom()) : uint32_t(i * 160), vPayload);
        p->ReceiveVoicePacket(o);
        // One pull for every four packets gives 1000 pulls in all, enough for channels to pass the
        // 400-frame idle limit and ask for removal during the run.
        if (i % 4 == 0) {
            ASSERT_EQ(Pull(*p, vOut), 160);
        }
        for (MediaPacket* m : HookCapture::Get().TakeMedia()) {
            // The test plays the controller here: it carries out each removal at once, so channels
            // keep moving between the table and the pool.
            if (m->m_iCommand == 40)
                p->RemoveChannel(m->m_hFromUserId, m->m_hSequenceNumber);
            // Removal requests and packets with a buffer come through the same queue, and deleting
            // a null buffer does nothing, so one cleanup serves both.
            delete[] m->m_sBuffer;
            delete m;
        }
    }
    // Every channel is either free in the pool or held by exactly one user.
    std::vector<int> vHeld;
    // Includes the last number, because speaker capture has a place in the table like any user.
    for (int u = 0; u <= VoiceEngineWrapper::SPEAKER_CAPTURE_SENDER; ++u)
        if (p->GetUserChannel(u) != -1)
            vHeld.push_back(p->GetUserChannel(u));
    std::sort(vHeld.begin(), vHeld.end());
    // After sorting, a channel held by two users would appear as two equal neighbours.
    EXPECT_EQ(std::adjacent_find(vHeld.begin(), vHeld.end()), vHeld.end());
    // No send channel is set up in this test, so held and pooled channels must add up to all
    // channels of the engine; a smaller sum would mean that a removal lost one.
    EXPECT_EQ(vHeld.size() + p->GetPoolSize(), size_t(p->GetVoiceEngine()->NumberOfChannels()));
}
