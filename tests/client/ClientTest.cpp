/*
 * Checks that constructing a Client resets the static meeting state and publishes the GUI queue,
 * and that destroying it withdraws the queue, with the temporary folder redirected to a private
 * one.
 */
#include "client/Client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "support/InboundQueue.h"
#include "support/PrivateTestFolder.h"

namespace fs = std::filesystem;

namespace {

TEST(ClientTest, ConstructionResetsTheMeetingStateAndIsNeverStarted) {
    PrivateTestFolder uFolder("client-test");
    const fs::path uFixture = uFolder.Path();
    ASSERT_FALSE(uFixture.empty());
    // Must come before the Client is built, which takes its folders from PlatformPaths; the reset
    // makes the new TMPDIR count.
    setenv("TMPDIR", uFixture.c_str(), 1);
    PlatformPaths::ResetForTesting();

    // Stale values, so the 0, 0 and 1 found below can only come from the constructor.
    ClientBase::m_iUserId = 77;
    ClientBase::m_iMeetingId = 5;
    ClientBase::m_hConnectionState = 3;
    {
        Client uClient;
        EXPECT_NE(g_oInboundGUIMessageQueue, nullptr);
        EXPECT_EQ(ClientBase::m_iUserId.load(), 0);
        EXPECT_EQ(ClientBase::m_iMeetingId.load(), 0);
        EXPECT_EQ(ClientBase::m_hConnectionState.load(), 1);
        EXPECT_TRUE(uClient.m_bAcceptPayloadKey.load());
        EXPECT_TRUE(uClient.m_bHostStopsMeeting.load());
        EXPECT_FALSE(uClient.m_bUseSSLOnly.load());
        EXPECT_EQ(uClient.m_oInboundQueue, nullptr);
        EXPECT_FALSE(uClient.IsStarted());
        EXPECT_EQ(ClientBase::m_sCurrentDirectory.Get() + "/", PlatformPaths::GetProgramFolder());
        EXPECT_EQ(ClientBase::m_sTempDirectory.Get(), PlatformPaths::GetTempFolder());
        // rfind with position 0 is a prefix test.
        EXPECT_EQ(ClientBase::m_sTempDirectory.Get().rfind(uFixture.string(), 0), 0u);
    }
    EXPECT_EQ(g_oInboundGUIMessageQueue, nullptr);
    unsetenv("TMPDIR");
    PlatformPaths::ResetForTesting();
}

}  // namespace
