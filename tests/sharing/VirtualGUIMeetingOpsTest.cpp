// The GUI layer's meeting operations that go through the facade: a remote-access request
// (command 32) asks the local user and only a yes makes this computer a host; the audio
// mode's push to talk (command 37) starts muted; the annotation controller's picture is saved
// where the front end's save dialog says (under a private Xvfb server).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "client/ClientState.h"
#include "common/XvfbServer.h"
#include "facade/gui/AnnotationWindowThread.h"
#include "facade/gui/FacadeGUIServices.h"
#include "facade/gui/GUIAnnotation.h"
#include "sharing/FakeFrontEnd.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUITestFolder.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/VirtualGUI.h"
#include "media/codecs/CxImage.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"

namespace {

// The packet hook below is a free function with no fixture behind it, so its count lives at file
// scope. SetUp and each row of the remote-access test set it back to 0.
std::atomic<int> g_iRemoteAccessPackets{0};

// Takes the place of the outbound queue: the packet is owned here and destroyed on return, and
// true is reported whatever its command. Packets shorter than the header are not looked at,
// because bytes 12 and 13 might not exist.
bool CountRemoteAccessPackets(std::unique_ptr<OutboundPacket> oPacket) {
    // The command sits in the header's bytes 12 and 13, big-endian.
    if (oPacket->m_iLength >= MeetingPacket::HEADER_SIZE) {
        const auto* p = reinterpret_cast<const uint8_t*>(oPacket->m_sBuffer);
        // For command 138 byte 12 is 0 and byte 13 is 138, so (0 << 8) | 138 = 138. The cast to
        // uint8_t matters: as a signed char, byte 13 would be negative.
        if (((p[12] << 8) | p[13]) == 138)
            ++g_iRemoteAccessPackets;
    }
    return true;
}

// A fake front end whose answers a test sets in the public fields before it runs a command. It
// also keeps what it was asked, so the test can check the question itself.
class AnsweringFrontEnd : public FakeFrontEnd {
public:
    int ShowMessageBox(const char* sCaption, const char* sText, int iKind) override {
        ++m_iQuestions;
        return m_iAnswer ? m_iAnswer : FakeFrontEnd::ShowMessageBox(sCaption, sText, iKind);
    }
    bool ChooseSaveFileName(const char* sFilter, std::string& sPath) override {
        // Noted before the cancel check, so a cancelled dialog leaves its filter to be checked as
        // well. On cancel sPath stays as the caller passed it.
        m_sFilter = sFilter ? sFilter : "";
        if (m_sChosenPath.empty())
            return false;
        sPath = m_sChosenPath;
        return true;
    }
    int m_iAnswer = 0;  // 0: the default answer
    int m_iQuestions = 0;
    std::string m_sChosenPath;  // empty: cancel
    std::string m_sFilter;
};

// A window thread that opens nothing: the picture is of the screen, not of the window.
class SilentWindowThread : public AnnotationWindowThread {
public:
    // Start, PostWindowMessage and WaitForEnd report success, so the annotation controller carries
    // on as if its window were there.
    bool Start(int, GUIAnnotation*) override { return true; }
    bool PostWindowMessage(int) override { return true; }
    void Close() override {}
    bool WaitForEnd(int) override { return true; }
    static std::shared_ptr<AnnotationWindowThread> Make() { return std::make_shared<SilentWindowThread>(); }
};

// Builds a layer in converter mode for each test, with the packet hook in place of the real queue.
class VirtualGUIMeetingOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bRecordPlay = true;
        g_bRecordConverter = true;
        // The services go in before the layer is built, because its constructor makes the facade
        // and sharing objects only when they are installed.
        FacadeGUIServices::Install();
        SharingGUIServices::Install();
        GUIEnvironment::ResetForTesting();
        // A failure here leaves SetUp before m_pGUI is made, which is why TearDown tests the
        // pointer.
        ASSERT_FALSE(m_uFolder.Path().empty());
        GUIEnvironment::ClientValues v;
        v.m_sCurrentDirectory = m_uFolder.Path();
        GUIEnvironment::SetClientValues(v);
        m_pGUI = std::make_unique<VirtualGUI>();
        m_pGUI->RegisterFrontEnd(&m_uFrontEnd);
        m_uFrontEnd.Flush();
        g_iRemoteAccessPackets = 0;
        MeetingPacket::m_pQueueOutboundPacket = &CountRemoteAccessPackets;
    }
    void TearDown() override {
        // The hook and the window factory are static and outlive the fixture; left set, they would
        // reach into later tests.
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        AnnotationWindowThread::m_pFactory = nullptr;
        if (m_pGUI)
            m_pGUI->Shutdown();
        m_pGUI.reset();
        GUIEnvironment::ResetForTesting();
    }

    GUITestFolder m_uFolder;
    AnsweringFrontEnd m_uFrontEnd;
    // Declared after the front end and so destroyed before it: the layer holds a pointer to
    // m_uFrontEnd.
    std::unique_ptr<VirtualGUI> m_pGUI;
};

TEST_F(VirtualGUIMeetingOpsTest, OnlyTheLocalUsersYesMakesThisComputerARemoteAccessHost) {
    struct Row {
        const char* sWhat;
        bool bFrontEnd;
        int iAnswer;
        bool bHost;
    } aRows[] = {
        {"no front end to ask", false, 0, false},
        {"the front end's default answer", true, 0, false},
        {"the user says no", true, VGUIInterface::MESSAGE_BOX_NO, false},
        {"the user says yes", true, VGUIInterface::MESSAGE_BOX_YES, true},
    };
    // One request serves all four rows. On a yes its computer name becomes the meeting topic, its
    // password the meeting password and its supporter id the employee uid.
    char sRequest[] = "<__ComputerName__>desk-7</__ComputerName__><__MeetingPassword__>pw-7</__MeetingPassword__>"
                      "<__SupporterUID__>sup-7</__SupporterUID__>";
    for (const Row& r : aRows) {
        // A marker value: a refused request must leave it standing, which shows that nothing of
        // the request was taken over.
        ClientState::m_sMeetingTopic.Set("before");
        g_iRemoteAccessPackets = 0;
        // With a null front end nobody can be asked, and that has to count as a no; the row's
        // answer is then not used.
        m_pGUI->RegisterFrontEnd(r.bFrontEnd ? &m_uFrontEnd : nullptr);
        m_uFrontEnd.m_iAnswer = r.iAnswer;
        m_pGUI->Execute(GUICommand::REMOTE_ACCESS_REQUEST, sRequest);
        EXPECT_EQ(g_iRemoteAccessPackets.load(), r.bHost ? 1 : 0) << r.sWhat;
        EXPECT_EQ(ClientState::m_sMeetingTopic.Get(), r.bHost ? "desk-7" : "before") << r.sWhat;
        if (r.bHost) {
            EXPECT_EQ(ClientState::m_sMeetingPassword.Get(), "pw-7");
            EXPECT_EQ(ClientState::m_sEmployeeUid.Get(), "sup-7");
        }
    }
}

TEST_F(VirtualGUIMeetingOpsTest, PushToTalkModeStartsMuted) {
    struct Row {
        int iAudioMode;
        // Of the three modes tried, 2 alone sets the mute flag.
        bool bMutedAfter;
    } aRows[] = {{2, true}, {0, false}, {3, false}};
    for (const Row& r : aRows) {
        ClientBase::m_iAudioMode = r.iAudioMode;
        // Cleared for each row, so the true left by mode 2 cannot carry over into the rows for 0
        // and 3.
        ClientBase::m_bPushToTalkMuted = false;
        char sText[] = "<__Message__></__Message__>";
        m_pGUI->Execute(GUICommand::SET_AUDIO_MODE, sText);
        EXPECT_EQ(ClientBase::m_bPushToTalkMuted.load(), r.bMutedAfter) << "audio mode " << r.iAudioMode;
    }
    ClientBase::m_iAudioMode = 3;
}

TEST_F(VirtualGUIMeetingOpsTest, ThePictureIsSavedWhereTheSaveDialogSays) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    // The size of this screen is the size the saved picture must have, 160 x 120.
    ASSERT_TRUE(uServer.Start(160, 120));
    // Xlib takes its default server from DISPLAY, so the variable must name the private server
    // before the annotation starts.
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    AnnotationWindowThread::m_pFactory = &SilentWindowThread::Make;
    GUIAnnotation* oAnnotation = m_pGUI->m_oGUIAnnotation;
    ASSERT_NE(oAnnotation, nullptr);
    ASSERT_TRUE(oAnnotation->DoCommand(1));
    ASSERT_TRUE(oAnnotation->IsActive());

    const std::string sBase = m_uFolder.Path() + "/pictures";
    std::filesystem::create_directories(sBase);
    struct Row {
        const char* sWhat;
        std::string sChosen;  // empty: cancel
        bool bResult;
        std::string sSaved;   // empty: no file
    } aRows[] = {
        {"cancelled", "", false, ""},
        {"a name without the ending", sBase + "/one", true, sBase + "/one.jpg"},
        {"a name with the ending", sBase + "/two.jpg", true, sBase + "/two.jpg"},
        {"a folder that does not exist", sBase + "/missing/three", false, ""},
    };
    for (const Row& r : aRows) {
        m_uFrontEnd.m_sChosenPath = r.sChosen;
        // Command 8 asks for a file name and saves. A cancelled dialog and a missing folder both
        // give false; in the other two rows the file must end in exactly one .jpg.
        EXPECT_EQ(oAnnotation->DoCommand(8), r.bResult) << r.sWhat;
        EXPECT_EQ(m_uFrontEnd.m_sFilter, "*.jpg|*.jpg||");
        if (r.sSaved.empty())
            continue;
        std::ifstream in(r.sSaved, std::ios::binary);
        const std::string sBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CxImage oImage;
        // Decoding the file shows that it holds a whole JPEG of the screen, which its mere
        // existence would not.
        ASSERT_TRUE(oImage.Decode(reinterpret_cast<const uint8_t*>(sBytes.data()), uint32_t(sBytes.size()),
                                  CXIMAGE_FORMAT_JPG))
            << r.sWhat;
        EXPECT_EQ(oImage.GetWidth(), 160u);
        EXPECT_EQ(oImage.GetHeight(), 120u);
    }
    EXPECT_FALSE(std::filesystem::exists(sBase + "/two.jpg.jpg")) << "the ending was added twice";
    EXPECT_TRUE(oAnnotation->DoCommand(0));
}

}  // namespace
