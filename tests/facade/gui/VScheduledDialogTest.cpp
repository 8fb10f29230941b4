/*
 * Tests the scheduled meeting dialog and related GUI commands with a real VirtualGUI layer, a
 * recording front end and a local TLS web server acting as the account server. A call on the
 * dialog or on Execute turns into a web request; the server notes its target and answers by path,
 * and the outcome comes back as a result text, a message box or a posted message. Much of the
 * state involved is static, so SetUp and TearDown reset it. Messages reach the front end
 * asynchronously, so a test must wait before judging them.
 */
#include "facade/dialogs/VScheduledDialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "client/web/HLib.h"
#include "common/FakeWebServer.h"
#include "common/TestCertificateAuthority.h"
#include "SocketManager/SocketSettings.h"
#include "facade/AccountServerAccess.h"
#include "facade/gui/FacadeGUIServices.h"
#include "facade/FacadeSettings.h"
#include "facade/presence/ScheduledMeetingService.h"
#include "facade/GUIMeeting.h"
#include "facade/gui/GUIPresence.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/HostLookup.h"
#include "common/PrivateTestFolder.h"

namespace {

// Records message boxes and message ids, then hands them on to the base class, whose default
// handling frees what a message carries. Recording takes a lock because messages are not delivered
// on the test's thread, and the getters return copies for the same reason.
class BoxFrontEnd : public VGUIInterface {
public:
    int ShowMessageBox(const char* sCaption, const char* sText, int iKind) override {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vBoxes.push_back(sText);
        return VGUIInterface::ShowMessageBox(sCaption, sText, iKind);
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vBoxes;
    }
    void OnGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            m_vMessages.push_back(iMessageId);
        }
        VGUIInterface::OnGUIMessage(iMessageId, iValue, pData);
    }
    std::vector<int> Messages() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vMessages;
    }

private:
    std::mutex m_uLock;
    std::vector<std::string> m_vBoxes;
    std::vector<int> m_vMessages;
};

// The GUI layer of the conversion, with the dialog it holds, against a fake account server
// that refuses edits and lists and answers contact lists.
class VScheduledDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bRecordPlay = true;
        g_bRecordConverter = true;
        // The message relay lives in the facade, so this has to happen before the VirtualGUI is
        // created.
        FacadeGUIServices::Install();
        GUIEnvironment::ResetForTesting();
        GUIEnvironment::ClientValues v;
        v.m_sCurrentDirectory = m_uFolder.Path().string() + "/";
        GUIEnvironment::SetClientValues(v);
        m_pGUI = std::make_unique<VirtualGUI>();
        // Registered right after creation, so that what the layer posts from here on is recorded.
        m_pGUI->RegisterFrontEnd(&m_uFrontEnd);
        // The web settings after the GUI layer's start-up, which reads its own (the log the
        // layer started stays: its threads write to it).
        m_pCA = std::make_unique<TestCertificateAuthority>(m_uFolder.Path().string(), "web");
        // The certificate is issued for "localhost", the same name set as the account server
        // below; with another name the TLS host check would refuse the connection.
        ASSERT_TRUE(m_pCA->Create() && m_pCA->IssueLeaf("good", {"localhost"}, {}, -1, 30, m_uGood));
        SocketSettings uSettings;
        // The client must trust the authority created just above, or it would reject the fake
        // server's certificate.
        uSettings.m_sTLSCAFile = m_pCA->RootFile();
        SocketSettings::Set(uSettings);
        // Proxy variables in the environment could send the requests to a proxy instead of the
        // local server.
        for (const char* s : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(s);

        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(5000, 10);
        AccountServerAccess::ResetForTesting();
        AccountServerAccess::m_sServerName.Set("localhost");
        FacadeSettings::m_bScheduledMeetingListFetched = false;
        GUIPresence::ResetForTesting();
        auto fHandler = [this](const FakeWebServer::Request& u) {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            m_vTargets.push_back(u.sTarget);
            // The checks run in this order: contact lists always succeed, scheduling requests
            // succeed only while m_bAcceptScheduling is set, and everything else is refused with a
            // reason that the tests look for later.
            if (u.sTarget.find("get_contact_list") != std::string::npos)
                return FakeWebServer::Page("<__Status__>SUCCEED</__Status__><__ContactList__></__ContactList__>");
            if (m_bAcceptScheduling && u.sTarget.find("scheduled_meeting") != std::string::npos)
                return FakeWebServer::Page("<__Status__>SUCCEED</__Status__>");
            return FakeWebServer::Page("<__Status__>FAILED</__Status__><__Reason__>Meeting is locked</__Reason__>");
        };
        ASSERT_TRUE(m_uServer.Start(fHandler, m_uGood.sCertificateFile,
                                    m_uGood.sKeyFile));
        HostLookup::SetPortMapForTesting(443, m_uServer.Port());
    }
    void TearDown() override {
        // Comes first, because the handler uses members of this fixture that are destroyed before
        // the server.
        m_uServer.Stop();
        // TearDown also runs when SetUp stopped at a failed assertion, so the layer may not exist
        // yet.
        if (m_pGUI) {
            // The layer holds a plain pointer to the front end, which is taken back before the
            // layer shuts down.
            m_pGUI->RegisterFrontEnd(nullptr);
            m_pGUI->Shutdown();
        }
        m_pGUI.reset();
        HostLookup::ClearPortMapForTesting();
        SocketSettings::Set(SocketSettings());
        GUIEnvironment::ResetForTesting();
        FacadeSettings::m_bScheduledMeetingListFetched = false;
        GUIPresence::ResetForTesting();
        AccountServerAccess::ResetForTesting();
        HLib::ResetForTesting();
    }
    std::vector<std::string> Targets() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vTargets;
    }

    std::unique_ptr<TestCertificateAuthority> m_pCA;
    TestCertificateAuthority::Leaf m_uGood;
    PrivateTestFolder m_uFolder{"scheddialog"};
    BoxFrontEnd m_uFrontEnd;
    std::unique_ptr<VirtualGUI> m_pGUI;
    FakeWebServer m_uServer;
    std::mutex m_uLock;
    std::vector<std::string> m_vTargets;
    // Atomic because the test changes it while the server's handler may be reading it.
    std::atomic<bool> m_bAcceptScheduling{false};
};

TEST_F(VScheduledDialogTest, FailuresReachTheResultTextAndTheMessageBox) {
    VScheduledDialog* pDialog = m_pGUI->m_oScheduledDialog;
    ASSERT_NE(pDialog, nullptr);
    std::vector<ScheduledMeeting> vList;
    EXPECT_FALSE(pDialog->GetScheduledMeetingList(vList));
    // The dialog keeps its last outcome in this buffer, with the server's reason placed inside the
    // error element. A failed list shows no message box, whereas a failed edit below does.
    EXPECT_STREQ(pDialog->m_sResult,
                 "<__Subject__>Failed to get the scheduled meetings</__Subject__><__ErrorMessage__>Meeting is locked"
                 "</__ErrorMessage__><__ErrorMessageID__></__ErrorMessageID__>");
    EXPECT_TRUE(m_uFrontEnd.Boxes().empty());

    ScheduledMeeting uMeeting;
    std::strcpy(uMeeting.m_sMeetingId, "1234-5");
    EXPECT_FALSE(pDialog->EditMeeting(uMeeting));
    const auto vBoxes = m_uFrontEnd.Boxes();
    ASSERT_EQ(vBoxes.size(), 1u);
    EXPECT_EQ(vBoxes[0], "Meeting is locked");
}

TEST_F(VScheduledDialogTest, CommandSeventyFetchesTheContactListOnce) {
    EXPECT_TRUE(m_pGUI->Execute(70, nullptr));
    // The server returned an empty list the first time. That still counts as fetched, so an empty
    // result must not be taken for "not loaded yet".
    EXPECT_TRUE(m_pGUI->Execute(70, nullptr));
    size_t iContactRequests = 0;
    // Adds 1 for a target that begins with the contact list path and 0 for others, so unrelated
    // requests do not disturb the count.
    for (const std::string& s : Targets())
        iContactRequests += s.rfind("/as/wapi/get_contact_list?client=", 0) == 0;
    EXPECT_EQ(iContactRequests, 1u);
}

// Commands 30 and 31 save the current meeting as a scheduled meeting (type 2) when asked to
// ({a set, b clear}); the front end hears 5093 only when the account server took it.
TEST_F(VScheduledDialogTest, SavingTheCurrentMeetingSendsItAsAScheduledMeeting) {
    struct Row {
        const char* sCase;
        int iCommand;
        uint8_t aRecord[2];
        bool bServerAccepts;
        bool bEditSent;
        bool bSavedMessage;
    };
    const Row vRows[] = {
        {"save", GUICommand::SAVE_SCHEDULED_MEETING, {1, 0}, true, true, true},
        {"save again", GUICommand::SAVE_SCHEDULED_MEETING_AGAIN, {1, 0}, true, true, true},
        {"refused", GUICommand::SAVE_SCHEDULED_MEETING, {1, 0}, false, true, false},
        {"nothing asked", GUICommand::SAVE_SCHEDULED_MEETING, {0, 0}, true, false, false},
    };
    // Starts from the current values so that the directory chosen in SetUp is kept.
    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    v.m_iMeetingId = 4711;
    // The current meeting has type 0, which lets the check for type 2 further down show that the
    // save sets the type itself.
    v.m_iMeetingType = 0;
    GUIEnvironment::SetClientValues(v);
    ASSERT_NE(m_pGUI->m_oGUIMeeting, nullptr);
    m_pGUI->m_oGUIMeeting->m_sMeetingTopic = "Weekly review";
    // The trailing "&" ends the id, so a target for meeting 47110 would not match.
    const std::string sEdit = std::string(ScheduledMeetingService::EDIT_PATH) + "?meeting_id=4711&";
    for (const Row& r : vRows) {
        m_bAcceptScheduling = r.bServerAccepts;
        // Set again for each row, because a successful save clears it.
        m_pGUI->m_oGUIMeeting->SetScheduleEditFlag(true);
        // Both recordings keep growing from row to row. The sizes taken here mark where this row's
        // entries begin.
        const size_t iTargetsBefore = Targets().size();
        const size_t iMessagesBefore = m_uFrontEnd.Messages().size();
        // Execute takes a pointer to writable memory, while the table is const, so the row's bytes
        // are copied.
        uint8_t aRecord[2] = {r.aRecord[0], r.aRecord[1]};
        EXPECT_TRUE(m_pGUI->Execute(r.iCommand, aRecord)) << r.sCase;
        // A marker message: once the front end has it, everything posted before it arrived.
        ::PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
        std::vector<int> vMessages;
        // The deadline keeps a lost marker from hanging the test.
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < uEnd) {
            vMessages = m_uFrontEnd.Messages();
            // Cuts off what earlier rows left behind: with 3 messages before and 5 now, the last 2
            // remain. The front end never removes entries, so the range cannot run past the end.
            vMessages.erase(vMessages.begin(), vMessages.begin() + static_cast<std::ptrdiff_t>(iMessagesBefore));
            if (!vMessages.empty() && vMessages.back() == VirtualGUI_SILENT_CLOSE_PhysicalGUI)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(vMessages.empty()) << r.sCase;
        // Takes the marker off, leaving the messages that came before it.
        vMessages.pop_back();
        const bool bSavedMessage =
            std::find(vMessages.begin(), vMessages.end(), VirtualGUI_EDIT_SCHEDULE_PhysicalGUI) != vMessages.end();
        EXPECT_EQ(bSavedMessage, r.bSavedMessage) << r.sCase;
        // The flag is cleared only when the server accepted the save. After a refusal, or when
        // nothing was asked, it stays set.
        EXPECT_EQ(m_pGUI->m_oGUIMeeting->m_bScheduleEditFlag, !r.bSavedMessage) << r.sCase;
        std::vector<std::string> vEdits;
        const auto vTargets = Targets();
        for (size_t i = iTargetsBefore; i < vTargets.size(); ++i)
            if (vTargets[i].rfind(sEdit, 0) == 0)
                vEdits.push_back(vTargets[i]);
        // An assertion that ends the test, because vEdits[0] is read just below.
        ASSERT_EQ(vEdits.size(), r.bEditSent ? 1u : 0u) << r.sCase;
        if (r.bEditSent) {
            // The space in "Weekly review" is sent as "+", as usual in a query string.
            EXPECT_NE(vEdits[0].find("&meeting_topic=Weekly+review&"), std::string::npos) << vEdits[0];
            EXPECT_NE(vEdits[0].find("&meeting_type=2&"), std::string::npos) << vEdits[0];
        }
    }
}

}  // namespace
