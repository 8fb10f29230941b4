/*
 * Checks that a participant record posted to the monitor is held by its bridge as a copy, replaced
 * by the next post and refused after Stop.
 */
#include "sharing/PCApplicationSharingMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

bool WaitReady(PCApplicationSharingMonitor& o) {
    // Gives up after 400 sleeps of 5 ms, about two seconds.
    for (int i = 0; i < 400 && !o.IsBridgeReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return o.IsBridgeReady();
}

TEST(PCApplicationSharingMonitorTest, TheOwnRecordReachesAReadyBridgeAsACopy) {
    PCApplicationSharingMonitor oMonitor;
    // Construction alone does not promise a ready bridge, so the test waits before it posts.
    ASSERT_TRUE(WaitReady(oMonitor));
    Participant uMe;
    uMe.m_bIsMe = true;
    uMe.m_iUserId = 7;
    uMe.m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
    uMe.SetUserName("Hanna");
    ASSERT_TRUE(oMonitor.PostMyParticipant(uMe));
    uMe.m_iUserId = 8;  // the bridge holds its own copy
    Participant uHeld;
    ASSERT_TRUE(oMonitor.GetBridgeParticipant(uHeld));
    EXPECT_EQ(uHeld.m_iUserId, 7);
    EXPECT_STREQ(uHeld.m_sUserName, "Hanna");
    // The latest record replaces the one before.
    ASSERT_TRUE(oMonitor.PostMyParticipant(uMe));
    ASSERT_TRUE(oMonitor.GetBridgeParticipant(uHeld));
    EXPECT_EQ(uHeld.m_iUserId, 8);

    oMonitor.Stop();
    EXPECT_FALSE(oMonitor.PostMyParticipant(uMe)) << "no bridge after the stop";
    EXPECT_FALSE(oMonitor.GetBridgeParticipant(uHeld));
}

}  // namespace
