// The screen-video encoder: initialisation rules, re-initialisation on a size change, key
// frames on request and the VP9 screen-content rate control.

#include <gtest/gtest.h>

#include <vector>

#include "common/ScreenFrames.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "media/codecs/MySceenVideoEncoder.h"
#include "media/codecs/SceenVideoEncoder.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/MyConfigure.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each callback appends to both vectors, so index i in oFrames and oKeys belongs to the same
// encoded frame.
struct EncodedSink : MyScreenVideoCallback {
    void EncodedImageCallback(const uint8_t* sData, int iLength, bool bKeyFrame) override
    {
        // The bytes are copied, so a recorded frame stays valid whatever the encoder does with
        // sData after the callback returns.
        oFrames.emplace_back(sData, sData + iLength);
        oKeys.push_back(bKeyFrame);
    }
    std::vector<std::vector<uint8_t>> oFrames;
    std::vector<bool> oKeys;
};

} // namespace

// Pins both sides of the limit, 4000 accepted and 4001 refused, and shows that a refused
// InitEncode leaves a working encoder behind. A height of 16 keeps the picture small.
TEST(SceenVideoEncoderTest, WidthLimitIs4000)
{
    EncodedSink oSink;
    SceenVideoEncoder oEncoder(&oSink, 0);
    ASSERT_TRUE(oEncoder.InitEncode(4000, 16, 25, 2000, 65535));
    EXPECT_TRUE(ClientBase::m_bEnableDesktopStreaming);
    MySceenVideoEncoder* pInner = oEncoder.GetEncoder();
    EXPECT_EQ(pInner->GetInitCount(), 1);

    EXPECT_FALSE(oEncoder.InitEncode(4001, 16, 25, 2000, 65535));
    // The previous encoder is left as it was.
    EXPECT_EQ(pInner->GetInitCount(), 1);
    EXPECT_EQ(pInner->GetCodecSettings().m_iWidth, 4000);
    // Encoding at the old size must not raise the count. Had the refused 4001 been remembered as
    // the current size, this frame would have looked like a size change and initialised again.
    auto oFrame = screenframes::MakeScreen(4000, 16, 0);
    EXPECT_TRUE(oEncoder.Encode(oFrame.data(), 4000, 16, true));
    EXPECT_EQ(pInner->GetInitCount(), 1);
    ASSERT_EQ(oSink.oFrames.size(), 1u);
}

// Encode itself notices that a picture differs in size from the initialised one. Two pictures of
// 320 x 192 keep the count at 1, and the first of 256 x 160 makes it 2.
TEST(SceenVideoEncoderTest, SizeChangeReinitialisesOnce)
{
    EncodedSink oSink;
    SceenVideoEncoder oEncoder(&oSink, 0);
    ASSERT_TRUE(oEncoder.InitEncode(320, 192, 25, 2000, 65535));
    auto a = screenframes::MakeScreen(320, 192, 0);
    auto b = screenframes::MakeScreen(320, 192, 1);
    auto c = screenframes::MakeScreen(256, 160, 2);
    ASSERT_TRUE(oEncoder.Encode(a.data(), 320, 192, true));
    ASSERT_TRUE(oEncoder.Encode(b.data(), 320, 192, false));
    EXPECT_EQ(oEncoder.GetEncoder()->GetInitCount(), 1);
    ASSERT_TRUE(oEncoder.Encode(c.data(), 256, 160, true));
    EXPECT_EQ(oEncoder.GetEncoder()->GetInitCount(), 2);
    EXPECT_EQ(oEncoder.GetEncoder()->GetCodecSettings().m_iWidth, 256);
    // Encode takes neither a frame rate nor a bitrate, so the second initialisation has to reuse
    // the 25 and 2000 given to InitEncode.
    EXPECT_EQ(oEncoder.GetEncoder()->GetCodecSettings().m_uMaxFramerate, 25);
    EXPECT_EQ(oEncoder.GetEncoder()->GetCodecSettings().m_uMaxBitrate, 2000u);
}

TEST(SceenVideoEncoderTest, KeyFramesOnlyOnRequestWithIntervalZero)
{
    EncodedSink oSink;
    SceenVideoEncoder oEncoder(&oSink, 0);
    ASSERT_TRUE(oEncoder.InitEncode(160, 96, 25, 500, 65535));
    // Key frames are asked for at 0 and 5 of eight pictures. The sink must then report exactly
    // those two, which rules out key frames the codec places by itself.
    for (int i = 0; i < 8; ++i) {
        auto f = screenframes::MakeScreen(160, 96, i);
        ASSERT_TRUE(oEncoder.Encode(f.data(), 160, 96, i == 0 || i == 5));
    }
    // One callback per Encode has arrived by now. The assertion also guards the indexing in the
    // loop below.
    ASSERT_EQ(oSink.oKeys.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(oSink.oKeys[i], i == 0 || i == 5) << "frame " << i;
}

TEST(SceenVideoEncoderTest, ScreenContentRunsVariableBitRateInTheQualityRange)
{
    EncodedSink oSink;
    SceenVideoEncoder oEncoder(&oSink, 0);
    ASSERT_TRUE(oEncoder.InitEncode(320, 192, 25, 2000, 1200));
    // This refers to the configuration held by the inner encoder, so it is usable while oEncoder
    // lives.
    const vpx_codec_enc_cfg_t& c = oEncoder.GetEncoder()->GetEncoderConfig();
    EXPECT_EQ(c.rc_end_usage, VPX_VBR);
    EXPECT_EQ(c.rc_min_quantizer, 30u);
    EXPECT_EQ(c.rc_max_quantizer, 45u);
    EXPECT_EQ(c.rc_target_bitrate, 2000u);
    // With libvpx's automatic placement disabled, a later key frame has to be requested through
    // Encode's last argument.
    EXPECT_EQ(c.kf_mode, VPX_KF_DISABLED);
    EXPECT_EQ(g_iQualityMin, 30);
    EXPECT_EQ(g_iQualityMax, 45);
}

// Uses the inner encoder directly, because the selector has to be set on it before InitEncode.
TEST(SceenVideoEncoderTest, CodecSelectorsWithoutAnEncoderFail)
{
    for (int iCodec : {4, 2, -1}) {
        EncodedSink oSink;
        MySceenVideoEncoder oEncoder(&oSink, 0);
        oEncoder.m_iVideoCodec = iCodec;
        EXPECT_FALSE(oEncoder.InitEncode(320, 192, 25, 2000, 65535)) << iCodec;
    }
    // The counter-case: the same class and call order succeed with CODEC_VP8, so the failures
    // above come from the selector values.
    EncodedSink oSink;
    MySceenVideoEncoder oVp8(&oSink, 0);
    oVp8.m_iVideoCodec = MySceenVideoEncoder::CODEC_VP8;
    ASSERT_TRUE(oVp8.InitEncode(160, 96, 25, 500, 65535));
    auto f = screenframes::MakeScreen(160, 96, 0);
    ASSERT_TRUE(oVp8.Encode(f.data(), 160, 96, true));
    ASSERT_EQ(oSink.oKeys.size(), 1u);
    EXPECT_TRUE(oSink.oKeys[0]);
}

// No InitEncode succeeds here, so both Encode calls meet an encoder that was never set up, and the
// sink must stay empty.
TEST(SceenVideoEncoderTest, BadSizesFailWithoutTouchingTheEncoder)
{
    EncodedSink oSink;
    SceenVideoEncoder oEncoder(&oSink, 0);
    EXPECT_FALSE(oEncoder.InitEncode(0, 100, 25, 2000, 65535));
    EXPECT_FALSE(oEncoder.InitEncode(100, -1, 25, 2000, 65535));
    auto f = screenframes::MakeScreen(64, 64, 0);
    EXPECT_FALSE(oEncoder.Encode(nullptr, 64, 64, true));
    // The buffer was made for 64 x 64, while the stated width is over the 4000 limit. The call has
    // to fail on the size.
    EXPECT_FALSE(oEncoder.Encode(f.data(), 5000, 1, true));
    EXPECT_TRUE(oSink.oFrames.empty());
}

// With a configuration file: the quantizer range comes from its two keys, and a successful
// initialisation leaves the crash guard at "Y".
TEST(SceenVideoEncoderTest, QualityKeysAndCrashGuardGoThroughTheConfiguration)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string sFolder = PlatformPaths::GetTempFolder() + "screenvideo-" + std::to_string(::getpid());
    ::mkdir(sFolder.c_str(), 0700);
    MyConfigure::ResetForTesting();
    ASSERT_TRUE(MyConfigure::Initialize());
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    g_oMyConfigure = pConfigure; // as the facade's initialisation publishes it
    pConfigure->SetFolder(sFolder);
    pConfigure->SetFileName("Cache.xml");
    ClientIdentity uIdentity;
    ASSERT_TRUE(pConfigure->DoInitialize(uIdentity));
    // The keys are written before the encoder exists, since its initialisation is what picks them
    // up. 22 and 38 differ from the 30 and 45 expected in the rate control test, so a value that
    // was not read shows.
    ASSERT_TRUE(pConfigure->WriteConfigure("<__DESKTOP_QUALITY_MIN1__>", "</__DESKTOP_QUALITY_MIN1__>", "22"));
    ASSERT_TRUE(pConfigure->WriteConfigure("<__DESKTOP_QUALITY_MAX1__>", "</__DESKTOP_QUALITY_MAX1__>", "38"));
    // Starting from "N" makes the check below meaningful: the "Y" read back can only have been
    // written during InitEncode.
    ASSERT_TRUE(pConfigure->WriteConfigure("<__ENABLE_DESKTOP_STREAMING__>", "</__ENABLE_DESKTOP_STREAMING__>", "N"));

    {
        // The inner scope destroys the encoder before the configuration is taken down.
        EncodedSink oSink;
        SceenVideoEncoder oEncoder(&oSink, 0);
        ASSERT_TRUE(oEncoder.InitEncode(320, 192, 25, 2000, 65535));
        const vpx_codec_enc_cfg_t& c = oEncoder.GetEncoder()->GetEncoderConfig();
        EXPECT_EQ(c.rc_min_quantizer, 22u);
        EXPECT_EQ(c.rc_max_quantizer, 38u);
        std::string sGuard;
        ASSERT_TRUE(pConfigure->ReadConfigure("<__ENABLE_DESKTOP_STREAMING__>", "</__ENABLE_DESKTOP_STREAMING__>", sGuard));
        EXPECT_EQ(sGuard, "Y");
    }
    ::unlink((sFolder + "/Cache.xml").c_str());
    ::unlink((sFolder + "/RERerodudCache.txt").c_str());
    ::rmdir(sFolder.c_str());
    // Cleared before the reset, so that later tests do not reach this configuration through the
    // global.
    g_oMyConfigure = nullptr;
    MyConfigure::ResetForTesting();
}
