// Start values of the client-wide settings and the microphone status word.
#include <gtest/gtest.h>

#include "support/ClientBase.h"

namespace {
struct ClientThread : ClientBase {};
}  // namespace

TEST(ClientBaseTest, StartValues) {
    EXPECT_EQ(1, ClientBase::m_iMyCameraDisplayFormat.load());
    EXPECT_EQ(11, ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing.load());
    EXPECT_EQ(30, ClientBase::m_iNumberOfCamera.load());
    EXPECT_EQ(9, ClientBase::m_iMaxCameraResolution.load());
    EXPECT_EQ(21, ClientBase::m_iMyCameraViewerResolution.load());
    EXPECT_EQ(40, ClientBase::m_iScreenUpdateInterval.load());
    EXPECT_EQ(45, ClientBase::m_iMaxProcessCPUUsage.load());
    EXPECT_EQ(90, ClientBase::m_iMaxComputerCPUUsage.load());
    EXPECT_EQ(3072, ClientBase::m_iNextTelephoneJoinSequenceId.load());
    EXPECT_EQ(15, ClientBase::m_iParticipantInShortList.load());
    EXPECT_EQ(-1, ClientBase::m_iOwnPBXParticipantId.load());
    EXPECT_EQ(8, ClientBase::m_iMaxPushViewerDelay.load());
    EXPECT_EQ("rfc2833", ClientBase::m_sPBXDtmfMode.Get());
    EXPECT_EQ("DataObject.ServiceCompany.login_title.email_address", ClientBase::m_sLoginTitle.Get());
    EXPECT_EQ(-1, ClientBase::m_uAudioController.m_iMediaRoomId.load());
}

TEST(ClientBaseTest, ConstructionResetsTheMachineType) {
    ClientBase::m_iMachineType = 7;
    ClientThread uThread;
    EXPECT_EQ(0, ClientBase::m_iMachineType.load());
}

TEST(ClientBaseTest, MicStatus) {
    struct Case {
        const char* sName;
        bool bMic;
        bool bSystemMuted;
        int iAudioStatus;
        int iExpected;
    } aCases[] = {
        {"no microphone", false, false, 0x01, 0x02},
        {"no microphone, muted by host", false, false, 0x05, 0x06},
        {"microphone, muted by host", true, false, 0x04, 0x04},
        {"microphone, muted in the conference", true, false, 0x08, 0x08},
        {"microphone, system mute", true, true, 0x00, 0x10},
        {"microphone available", true, false, 0x00, 0x01},
        {"stale bits are recomputed", true, false, 0x12, 0x01},
        {"other bits are kept", true, false, 0x100, 0x101},
    };
    for (const Case& c : aCases) {
        g_bMicExisted = c.bMic;
        ClientBase::m_bMicSystemMuted = c.bSystemMuted;
        ClientBase::m_iAudioStatus = c.iAudioStatus;
        EXPECT_EQ(c.iExpected, ClientBase::GetMicStatus()) << c.sName;
    }
    g_bMicExisted = true;
    ClientBase::m_bMicSystemMuted = false;
    ClientBase::m_iAudioStatus = 1;
}

TEST(ClientBaseTest, AudioControllerReset) {
    ClientBase::m_uAudioController.m_iAccessCode = 5;
    ClientBase::m_uAudioController.m_iControllerUserId = 9;
    ClientBase::m_uAudioController.m_sText.Set("x");
    ClientBase::ResetAudioController();
    EXPECT_EQ(0, ClientBase::m_uAudioController.m_iAccessCode.load());
    EXPECT_EQ(-1, ClientBase::m_uAudioController.m_iControllerUserId.load());
    EXPECT_TRUE(ClientBase::m_uAudioController.m_sText.IsEmpty());
}
