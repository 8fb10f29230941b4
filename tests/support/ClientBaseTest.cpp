// Start values of the client-wide settings, the microphone status word and the hooks to the
// GUI layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ClientBase.h"
#include "support/GUICommands.h"

namespace {
// Adds nothing; creating one runs the ClientBase constructor.
struct ClientThread : ClientBase {};
}  // namespace

// These are static and shared by the whole process, so a test that changes one of them and may run
// earlier has to restore it.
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
    // A value other than 0 goes in first, so the 0 below can only come from the constructor. Each
    // new ClientBase object therefore resets this shared setting for everyone.
    ClientBase::m_iMachineType = 7;
    ClientThread uThread;
    EXPECT_EQ(0, ClientBase::m_iMachineType.load());
}

TEST(ClientBaseTest, MicStatus) {
    // GetMicStatus recomputes the bits 0x01, 0x02 and 0x10 from the microphone and system mute
    // flags and keeps the others. With a microphone and no mute, 0x12 loses both stale bits and
    // becomes 0x01. The mute bits 0x04 and 0x08 are input: they stay set and keep 0x01 from being
    // set, so 0x04 gives 0x04.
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
    // The three inputs are shared state; later tests find a microphone that is present, not muted
    // and available.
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
    // The user id goes back to -1, not to 0 like the access code.
    EXPECT_EQ(-1, ClientBase::m_uAudioController.m_iControllerUserId.load());
    EXPECT_TRUE(ClientBase::m_uAudioController.m_sText.IsEmpty());
}

namespace {
// What reached the GUI layer's hooks.
struct GUIHookLog {
    // Static because the hooks are plain function pointers and carry no object to log into.
    static inline std::vector<std::string> s_vCalls;
    static void Execute(int iCommand, intptr_t) { s_vCalls.push_back("execute " + std::to_string(iCommand)); }
    // The hook owns pData and must free it with delete[]. The text is copied into the log first,
    // and null is logged as empty text.
    static void Post(int iMessageId, intptr_t iValue, char* pData) {
        s_vCalls.push_back("post " + std::to_string(iMessageId) + " " + std::to_string(iValue) + " " +
                           (pData ? pData : ""));
        delete[] pData;
    }
    static void Update() { s_vCalls.push_back("update"); }
};

// Allocated with new[] to match the delete[] at the receiving end. PostToGUI takes the buffer
// over, so the caller must not free it.
char* HeapText(const char* sText) {
    char* pCopy = new char[std::strlen(sText) + 1];
    std::strcpy(pCopy, sText);
    return pCopy;
}
}  // namespace

// Layers below the GUI layer reach it only through these hooks; without a GUI layer the calls
// go nowhere and a message's data is freed, never leaked.
TEST(ClientBaseTest, GUIHooksForwardWhileInstalledAndDropOtherwise) {
    GUIHookLog::s_vCalls.clear();
    // This first round relies on the hooks still being null.
    ClientBase::ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED, 0);
    ClientBase::PostToGUI(VirtualGUI_ALERT_PhysicalGUI, 0, HeapText("dropped"));
    ClientBase::UpdateGUIParticipantList();
    EXPECT_TRUE(GUIHookLog::s_vCalls.empty());

    ClientBase::m_pExecuteGUI = &GUIHookLog::Execute;
    ClientBase::m_pPostToGUI = &GUIHookLog::Post;
    ClientBase::m_pUpdateGUIParticipantList = &GUIHookLog::Update;
    ClientBase::ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED, 0);
    ClientBase::PostToGUI(VirtualGUI_ALERT_PhysicalGUI, 7, HeapText("kept"));
    ClientBase::UpdateGUIParticipantList();
    // Cleared again so that later tests do not call into this log.
    ClientBase::m_pExecuteGUI = nullptr;
    ClientBase::m_pPostToGUI = nullptr;
    ClientBase::m_pUpdateGUIParticipantList = nullptr;
    // One line per call, in call order. 62 and 5077 are the numeric values of the command and
    // message constants, so renumbering either breaks this check.
    EXPECT_EQ(GUIHookLog::s_vCalls,
              (std::vector<std::string> {"execute 62", "post 5077 7 kept", "update"}));
}
