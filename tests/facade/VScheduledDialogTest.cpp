/*
 * Drives a VirtualGUI and the dialog it holds against a TLS web server on this machine, to check
 * where a refusal by the account server ends up. The fixture maps logical port 443 to the fake
 * server, whose handler records each request target and picks the page by path. A front end
 * registered with the GUI keeps the text of each message box. Both records sit behind mutexes, and
 * the tests read copies of them. Much of the state is process-wide, so set-up and tear-down both
 * reset it.
 */
#include "facade/VScheduledDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "client/HLib.h"
#include "common/FakeWebServer.h"
#include "common/TestCertificateAuthority.h"
#include "SocketManager/SocketSettings.h"
#include "facade/AccountServerAccess.h"
#include "facade/FacadeGUIServices.h"
#include "facade/FacadeSettings.h"
#include "facade/GUIPresence.h"
#include "gui/GUIEnvironment.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "support/ClientBase.h"
#include "support/HostLookup.h"
#include "common/PrivateTestFolder.h"

namespace {

class BoxFrontEnd : public VGUIInterface {
public:
    int ShowMessageBox(const char* sCaption, const char* sText, int iKind) override {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vBoxes.push_back(sText);
        // The base class still gives the answer, so recording a box doesn't change what the caller
        // gets back.
        return VGUIInterface::ShowMessageBox(sCaption, sText, iKind);
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vBoxes;
    }

private:
    std::mutex m_uLock;
    std::vector<std::string> m_vBoxes;
};

// The GUI layer of the conversion, with the dialog it holds, against a fake account server
// that refuses edits and lists and answers contact lists.
class VScheduledDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bRecordPlay = true;
        g_bRecordConverter = true;
        FacadeGUIServices::Install();
        GUIEnvironment::ResetForTesting();
        GUIEnvironment::ClientValues v;
        v.m_sCurrentDirectory = m_uFolder.Path().string() + "/";
        GUIEnvironment::SetClientValues(v);
        m_pGUI = std::make_unique<VirtualGUI>();
        // The GUI gets a plain pointer to a fixture member; TearDown takes it back with nullptr
        // before the GUI shuts down.
        m_pGUI->RegisterFrontEnd(&m_uFrontEnd);
        // The web settings after the GUI layer's start-up, which reads its own (the log the
        // layer started stays: its threads write to it).
        m_pCA = std::make_unique<TestCertificateAuthority>(m_uFolder.Path().string(), "web");
        // The leaf is issued for localhost, the server name set below, so the two have to change
        // together. A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_pCA->Create() && m_pCA->IssueLeaf("good", {"localhost"}, {}, -1, 30, m_uGood));
        SocketSettings uSettings;
        uSettings.m_sTLSCAFile = m_pCA->RootFile();
        SocketSettings::Set(uSettings);
        // A proxy named in the developer's environment could otherwise draw the requests away from
        // the local server.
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
            // Only the contact list succeeds. Every other path gets the refusal whose reason the
            // tests look for.
            if (u.sTarget.find("get_contact_list") != std::string::npos)
                return FakeWebServer::Page("<__Status__>SUCCEED</__Status__><__ContactList__></__ContactList__>");
            return FakeWebServer::Page("<__Status__>FAILED</__Status__><__Reason__>Meeting is locked</__Reason__>");
        };
        ASSERT_TRUE(m_uServer.Start(fHandler, m_uGood.sCertificateFile,
                                    m_uGood.sKeyFile));
        // The port is known only once the server has started, so the mapping comes last.
        HostLookup::SetPortMapForTesting(443, m_uServer.Port());
    }
    void TearDown() override {
        // The handler uses members of the fixture, so the server ends before anything else is
        // taken down.
        m_uServer.Stop();
        if (m_pGUI) {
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
    // m_uLock and m_vTargets are declared below and so are destroyed before the server; the Stop
    // in TearDown has to end the handler first.
    FakeWebServer m_uServer;
    std::mutex m_uLock;
    std::vector<std::string> m_vTargets;
};

// The two calls report the same refusal differently: a failed list only fills m_sResult, a failed
// edit raises a message box.
TEST_F(VScheduledDialogTest, FailuresReachTheResultTextAndTheMessageBox) {
    VScheduledDialog* pDialog = m_pGUI->m_oScheduledDialog;
    ASSERT_NE(pDialog, nullptr);
    std::vector<ScheduledMeeting> vList;
    EXPECT_FALSE(pDialog->GetScheduledMeetingList(vList));
    EXPECT_STREQ(pDialog->m_sResult,
                 "<__Subject__>Failed to get the scheduled meetings</__Subject__><__ErrorMessage__>Meeting is locked"
                 "</__ErrorMessage__><__ErrorMessageID__></__ErrorMessageID__>");
    // Checked before the edit, because the edit adds a box of its own.
    EXPECT_TRUE(m_uFrontEnd.Boxes().empty());

    ScheduledMeeting uMeeting;
    std::strcpy(uMeeting.m_sMeetingId, "1234-5");
    EXPECT_FALSE(pDialog->EditMeeting(uMeeting));
    const auto vBoxes = m_uFrontEnd.Boxes();
    ASSERT_EQ(vBoxes.size(), 1u);
    EXPECT_EQ(vBoxes[0], "Meeting is locked");
}

// Both calls return true, but the second is answered without another request.
TEST_F(VScheduledDialogTest, CommandSeventyFetchesTheContactListOnce) {
    EXPECT_TRUE(m_pGUI->Execute(70, nullptr));
    EXPECT_TRUE(m_pGUI->Execute(70, nullptr));
    // rfind with position 0 is a prefix test, so a matching target adds 1 and any other request
    // adds 0.
    size_t iContactRequests = 0;
    for (const std::string& s : Targets())
        iContactRequests += s.rfind("/as/wapi/get_contact_list?client=", 0) == 0;
    EXPECT_EQ(iContactRequests, 1u);
}

}  // namespace
