/*
 * Checks how EmailInvitation finds the user's mail program and how its worker starts and stops,
 * without sending anything. The constructor gets a list of mimeapps.list paths and turns the
 * mailto handler found there into a program name; it also loads the stored OUTLOOK_OK state. The
 * settings, the invitation queue and the stop flag are global, so the tests reset them around
 * their own use.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "facade/invitation/EmailInvitation.h"
#include "facade/invitation/InvitationInfo.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUITestFolder.h"
#include "support/InboundQueue.h"

namespace {

TEST(EmailInvitationTest, MailProgramFollowsTheDesktopsMailtoHandler) {
    // Known handlers are matched in any letter case and get a full name. Otherwise the first
    // non-empty entry is used in lower case: ";Evolution.desktop;other.desktop" gives
    // "evolution.desktop". Without a handler in the default section the name is "ERROR".
    struct Row {
        const char* sName;
        const char* sContent;  // null: no file
        const char* sExpected;
    } aRows[] = {
        {"Thunderbird", "[Default Applications]\nx-scheme-handler/mailto=org.mozilla.Thunderbird.desktop\n",
         "Mozilla Thunderbird"},
        {"Outlook in any case", "[Default Applications]\nx-scheme-handler/mailto=MS-OUTLOOK.desktop;\n",
         "Microsoft Outlook"},
        {"Notes", "[Default Applications]\nx-scheme-handler/mailto=lotus-notes.desktop\n", "Lotus Notes"},
        {"another program keeps its lower-cased name",
         "[Default Applications]\nx-scheme-handler/mailto=;Evolution.desktop;other.desktop\n",
         "evolution.desktop"},
        {"only the default section counts",
         "[Added Associations]\nx-scheme-handler/mailto=thunderbird.desktop\n", "ERROR"},
        {"no file", nullptr, "ERROR"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUITestFolder uFolder;
        std::string sFile = uFolder.Path() + "mimeapps.list";
        if (r.sContent)
            std::ofstream(sFile) << "# comment\n" << r.sContent;
        GUIEnvironment::ResetForTesting();
        EmailInvitation uInvitation({sFile});
        EXPECT_EQ(uInvitation.m_sDefaultEmailClient, r.sExpected);
        EXPECT_EQ(uInvitation.m_sOutlookOK, "N");
    }
}

TEST(EmailInvitationTest, EarlierFilesWinAndTheStoredOutlookStateIsRead) {
    GUITestFolder uFolder;
    std::string sUser = uFolder.Path() + "user.list";
    std::string sSystem = uFolder.Path() + "system.list";
    std::ofstream(sUser) << "[Default Applications]\ntext/plain=gedit.desktop\n";
    std::ofstream(sSystem) << "[Default Applications]\nx-scheme-handler/mailto=thunderbird.desktop\n";
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::WriteConfigure("OUTLOOK_OK", "Y");
    // A file that does not exist, and one without a mailto line, are passed over until the third
    // names a handler.
    EmailInvitation uInvitation({uFolder.Path() + "missing.list", sUser, sSystem});
    EXPECT_EQ(uInvitation.m_sDefaultEmailClient, "Mozilla Thunderbird");
    EXPECT_EQ(uInvitation.m_sOutlookOK, "Y");
    GUIEnvironment::ResetForTesting();
}

TEST(EmailInvitationTest, WorkerTakesQueuedInvitationsAndStops) {
    EmailInvitation uInvitation(std::vector<std::string> {});
    EXPECT_TRUE(uInvitation.Start());
    g_oInvitationQueue.Push(std::make_unique<InvitationInfo>());
    g_oInvitationQueue.Push(std::make_unique<InvitationInfo>());
    uInvitation.Stop();
    // A second Stop, with the worker already gone, must return without harm.
    uInvitation.Stop();
    // Whatever the worker did not reach is still queued; it belongs to the next worker.
    g_oInvitationQueue.Clear();
    // The flag is global; put back so that a stop requested here does not carry over to a later
    // worker in this process.
    g_bStopEmailInvitation = false;
}

}  // namespace
