// The media client's hookup to the live client: the client core's start hook makes one media
// client (only while the audio device is enabled), publishes its queue to the core, the
// media heartbeat and the voice engines' packets reach its loop, and the stop ends every
// thread it started.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "client/ClientState.h"
#include "client/MediaClientHook.h"
#include "client/SharingProcessor.h"
#include "facade/FacadeSettings.h"
#include "facade/MediaClientServices.h"
#include "media/voice/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"

namespace {

class MediaClientServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No sound server: the engines run without devices.
        VoiceEngine::SetDeviceModuleFactory([] { return std::unique_ptr<AudioDeviceModule>(); });
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        g_oMyConfigure = MyConfigure::GetInstance();
        g_oMyConfigure->SetFolder(m_oFolder.Path().string() + "/");
        ClientIdentity uIdentity;
        ASSERT_TRUE(g_oMyConfigure->DoInitialize(uIdentity));
        ClientBase::m_iUserId = 3;
        ClientBase::m_hConnectionStatus = 2;
        UDPQueues::m_oUDPOutboundQueue = &m_uUdp;
        MediaClientController::ResetForTesting();
        MediaClientServices::Install();
    }
    void TearDown() override
    {
        MediaClientServices::Stop();
        UDPQueues::m_oUDPOutboundQueue = nullptr;
        m_uUdp.Clear();
        MediaClientHook::m_pStart = nullptr;
        SharingProcessor::m_pPresenterStopped = nullptr;
        VoiceEngineHooks::Reset();
        VoiceEngine::SetDeviceModuleFactory(nullptr);
        g_bEnableAudioDevice = true;
        g_oMyConfigure = nullptr;
        MyConfigure::ResetForTesting();
    }
    static bool WaitFor(const std::function<bool()>& f)
    {
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!f()) {
            if (std::chrono::steady_clock::now() >= uEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    PrivateTestFolder m_oFolder{"mediaservices"};
    UDPPacketQueue m_uUdp;
};

TEST_F(MediaClientServicesTest, NoMediaClientWhileTheAudioDeviceIsDisabled)
{
    g_bEnableAudioDevice = false;
    auto pStart = MediaClientHook::m_pStart.load();
    ASSERT_NE(pStart, nullptr);
    pStart("127.0.0.1");
    EXPECT_FALSE(MediaClientServices::IsRunning());
    EXPECT_FALSE(MediaClientHook::m_bReady);
    EXPECT_EQ(g_oMediaClientController.load(), nullptr);
}

// Once the client is exiting, the voice its controller still hands on starts no media client
// after the stop: one started then would outlive the shutdown.
TEST_F(MediaClientServicesTest, NoMediaClientStartsOnceTheClientIsExiting)
{
    auto pStart = MediaClientHook::m_pStart.load();
    ASSERT_NE(pStart, nullptr);
    ClientState::m_bClientExiting = true;
    pStart("127.0.0.1");
    const bool bRunning = MediaClientServices::IsRunning();
    ClientState::m_bClientExiting = false;
    EXPECT_FALSE(bRunning);
    EXPECT_FALSE(MediaClientHook::m_bReady);
    EXPECT_EQ(g_oMediaClientController.load(), nullptr);
}

TEST_F(MediaClientServicesTest, TheEndOfPresentingStopsTheSpeakerCaptureOfARunningMediaClient)
{
    auto pStopped = SharingProcessor::m_pPresenterStopped.load();
    ASSERT_NE(pStopped, nullptr) << "the install fills the presenter's stop notice";
    ASSERT_EQ(g_oMediaClientQueue.load(), nullptr);
    pStopped();  // no media client: nothing to tell

    MediaPacketQueue uQueue;
    g_oMediaClientQueue = &uQueue;
    pStopped();
    g_oMediaClientQueue = nullptr;
    auto oList = uQueue.TakeAll();
    ASSERT_TRUE(oList);
    ASSERT_EQ(oList->size(), 1u);
    const MediaPacket& u = *oList->front();
    EXPECT_EQ(u.m_iCommand, MediaClientController::MEDIA_CAPTURE_SPEAKER);
    EXPECT_EQ(u.m_hFromUserId, 1) << "sender 1 stops the capture";
}

TEST_F(MediaClientServicesTest, TheStartHookRunsOneMediaClientUntilTheStop)
{
    auto pStart = MediaClientHook::m_pStart.load();
    ASSERT_NE(pStart, nullptr);
    pStart("127.0.0.1");
    pStart("127.0.0.1");
    ASSERT_TRUE(MediaClientServices::IsRunning());
    EXPECT_TRUE(MediaClientHook::m_bReady);
    ASSERT_NE(MediaClientHook::m_oQueue.load(), nullptr);
    EXPECT_EQ(MediaClientHook::m_oQueue.load(), g_oMediaClientQueue.load());
    EXPECT_EQ(UDPQueues::m_oMediaUDPInboundQueue.load(), g_oMediaClientQueue.load());
    MediaClientController* oController = g_oMediaClientController.load();
    ASSERT_NE(oController, nullptr);
    ASSERT_TRUE(WaitFor([&] { return oController->EnginesReady(); }));
    EXPECT_TRUE(g_bEnableAudioDevice);
    EXPECT_EQ(ntohs(g_uRouterUDPAddress.sin_port), 8889);
    EXPECT_EQ(g_uRouterUDPAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // A heartbeat through the core's queue reaches the loop: the router gets its UDP probe.
    OwnedMediaPacket o(new MediaPacket);
    o->m_iCommand = MediaClientController::MEDIA_HEART_BEAT;
    MediaClientHook::m_oQueue.load()->Push(std::move(o));
    ASSERT_TRUE(WaitFor([&] { return m_uUdp.HasItems(); }));

    MediaClientServices::Stop();
    EXPECT_FALSE(MediaClientServices::IsRunning());
    EXPECT_FALSE(MediaClientHook::m_bReady);
    EXPECT_EQ(MediaClientHook::m_oQueue.load(), nullptr);
    EXPECT_EQ(g_oMediaClientController.load(), nullptr);
    EXPECT_EQ(UDPQueues::m_oMediaUDPInboundQueue.load(), nullptr);
    EXPECT_FALSE(g_bMediaClientReady);
    // A second meeting starts a new one.
    pStart("127.0.0.1");
    EXPECT_TRUE(MediaClientServices::IsRunning());
}

}  // namespace
