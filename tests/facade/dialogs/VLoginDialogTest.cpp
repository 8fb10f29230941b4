/*
 * Checks that the login and join dialogs take their start values from the stored configuration,
 * and that a failed login still posts its message and stores the entry point. The configuration is
 * shared by the whole process, so each case resets the GUI environment first and last.
 */
#include <gtest/gtest.h>

#include "facade/dialogs/VJoinMeetingDialog.h"
#include "facade/dialogs/VLoginDialog.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/InboundQueue.h"
#include "support/Scrambler.h"

namespace {

// Deletes the message objects but nothing their values might point to, so it suits messages with
// plain values.
std::vector<int> TakePostedIds() {
    std::vector<int> v;
    if (auto pList = g_oGUIMessageQueue.TakeAll()) {
        for (OwnedGUIMessage& p : *pList) {
            v.push_back(p->m_iMessageId);
            delete p.release();
        }
    }
    return v;
}

TEST(VLoginDialogTest, ConstructorReadsTheStoredValuesAndUnscramblesThePassword) {
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::WriteConfigure("GUI_SERVER_ADDRESS", "meet.example.com");
    GUIEnvironment::WriteConfigure("GUI_EMAIL_ADDRESS", "a@example.com");
    // The key "A" has to match the one the dialog unscrambles with, or "s3cret" would not come
    // back.
    GUIEnvironment::WriteConfigure("GUI_PASSWORD", Scrambler::EncodeString(std::string("s3cret"), std::string("A")));
    GUIEnvironment::WriteConfigure("GUI_REMEMBER_PASSWORD", "true");
    VLoginDialog uDialog;
    EXPECT_STREQ(uDialog.m_sServerAddress, "meet.example.com");
    EXPECT_STREQ(uDialog.m_sEmail, "a@example.com");
    EXPECT_STREQ(uDialog.m_sPassword, "s3cret");
    EXPECT_TRUE(uDialog.m_bRememberPassword);
    EXPECT_EQ(uDialog.m_iLoginNextAction, 5);
    EXPECT_FALSE(uDialog.m_bLoggedIn);
    GUIEnvironment::ResetForTesting();
}

TEST(VLoginDialogTest, LoginWithoutTheLiveClientFailsAndRecordsTheEntryPoint) {
    GUIEnvironment::ResetForTesting();
    TakePostedIds();
    VLoginDialog uDialog;
    uDialog.m_bTimeCritical = false;
    uDialog.StartThread();
    // Waits for the thread to end, so the queue and the stored entry point are final when read.
    uDialog.Join();
    EXPECT_EQ(TakePostedIds(), (std::vector<int> {VLoginDialog_LOGIN_FAILED_PhysicalGUI}));
    std::string sEntry;
    EXPECT_TRUE(GUIEnvironment::ReadConfigure("PREVIOUS_ENTRY_POINT", sEntry));
    EXPECT_EQ(sEntry, "PREVIOUS_ENTRY_POINT_HOST");
    GUIEnvironment::ResetForTesting();
}

TEST(VLoginDialogTest, JoinDialogKeepsItsServerAddressUnlessGivenOne) {
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::WriteConfigure("GUI_NAME", "Ann");
    VJoinMeetingDialog uJoin;
    EXPECT_STREQ(uJoin.m_sName, "Ann");
    uJoin.SetServerAddress("first.example.com");
    uJoin.SetServerAddress("");
    // Null and the empty string both count as no address.
    uJoin.SetServerAddress(nullptr);
    EXPECT_STREQ(uJoin.m_sServerAddress, "first.example.com");
    GUIEnvironment::ResetForTesting();
}

}  // namespace
