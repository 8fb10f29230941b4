// The facade's chat call and the client status, in one process with a client object that is
// not started: the command the GUI intake would turn into a chat packet is taken off the GUI
// command queue and deciphered with the meeting's chat key, as a receiver does.
#include "facade/interface/ClientInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "facade/dialogs/VAttendeeControlDialog.h"
#include "gui/GUIMessage.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"
#include "support/Utility.h"


namespace {

// Sends chat through the facade and reads the results back from process-wide queues, the log and
// the label text. The fixture fills a translator with known texts, so expected strings can be
// written out in full. A test that wants a chat to succeed calls StartClientObject first, because
// without g_oClient the send returns false. TakeCommands then empties the command queue, and
// Between cuts one field out of a command, giving an empty string when either marker is missing.
std::string Between(const std::string& s, const std::string& sOpen, const std::string& sClose) {
    const size_t a = s.find(sOpen);
    if (a == std::string::npos)
        return "";
    const size_t b = s.find(sClose, a + sOpen.size());
    return b == std::string::npos ? "" : s.substr(a + sOpen.size(), b - a - sOpen.size());
}

// Drains the queue, so a call returns just what was queued since the last one. A missing queue or
// list gives an empty vector. The texts are copied into strings before the list frees its buffers.
std::vector<std::string> TakeCommands() {
    std::vector<std::string> v;
    if (GUICommandTextQueue* o = g_oInboundGUIMessageQueue)
        if (auto oList = o->TakeAll())
            for (const std::unique_ptr<char[]>& p : *oList)
                v.emplace_back(p.get());
    return v;
}

std::vector<int> TakePostedIds() {
    std::vector<int> v;
    if (auto oList = g_oGUIMessageQueue.TakeAll())
        for (auto& pTaken : *oList) {
            GUIMessage* o = pTaken.release();
            v.push_back(o->m_iMessageId);
            // The payload goes first, since the id, value and data pointer that describe it are
            // read from the message itself.
            ReleaseGUIMessagePayload(o->m_iMessageId, o->m_iValue, o->m_pData);
            delete o;
        }
    return v;
}

class ClientInterfaceChatTest : public ::testing::Test {
protected:
    ClientInterfaceChatTest() {
        ProtectedGlobal::Initialize();
        m_uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.To"].m_sText =
            "%s to %s";
        m_uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.ToAll"].m_sText =
            "%s to all";
        m_uTranslator.m_oEnglishDictionary["VORIZ.PHostControlDialog::OnClickedChatUserlist.Staff"].m_sText = "staff";
        m_uTranslator.m_oEnglishDictionary["Client.ClientInterface::ClientNotInit"].m_sText = "no client";
        m_uTranslator.m_oEnglishDictionary["VORIZ.CChatDialog::OnBnClickedSend.ChatFailed"].m_sText = "Chat failed";
        g_oTranslator = &m_uTranslator;
        ClientBase::m_sUserName.Set("Ada");
        HandlerSupport::DeriveSessionKeys("chat-test-session");
        // Messages left by an earlier test in this process would upset the tests that compare
        // posted ids exactly.
        TakePostedIds();
    }
    ~ClientInterfaceChatTest() override {
        m_oClient.reset();
        // g_oClient is a plain alias of the object just destroyed, so it must not keep its old
        // value.
        g_oClient = nullptr;
        g_oTranslator = nullptr;
        // The trace level is a static that the log test changes, so it is put back for the tests
        // that follow.
        ClientBase::m_iTraceLevel = 0;
        TakePostedIds();
    }
    // Builds the client and publishes it without starting it; m_oClient stays the owner.
    void StartClientObject() {
        m_oClient = std::make_unique<Client>();
        g_oClient = m_oClient.get();
    }
    void AddParticipant(int iUserId, const char* sName) {
        Participant u;
        u.m_iUserId = iUserId;
        u.SetUserName(sName);
        ProtectedGlobal::GetInstance()->AddParticipant(u);
    }

    Translator m_uTranslator;
    std::unique_ptr<Client> m_oClient;
};

// Ids 0 and -1 are recipients of their own, not participants: 0 uses the one-name text, -1 puts
// the translated "staff" into the two-name text. An id that is not in the participant list yields
// an empty label.
TEST_F(ClientInterfaceChatTest, HistoryLabelsByRecipient) {
    AddParticipant(7, "Bea");
    struct Row {
        const char* sWhat;
        int iUserId;
        const char* sLabel;
    } aRows[] = {
        {"everybody", 0, "Ada to all"},
        {"the host's staff", -1, "Ada to staff"},
        {"a participant in the meeting", 7, "Ada to Bea"},
        {"a participant that is not in the meeting", 99, ""},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(ClientInterface::ChatHistoryLabel(r.iUserId), r.sLabel) << r.sWhat;
}

TEST_F(ClientInterfaceChatTest, DictionaryTextIsNeverAFormat) {
    // A translator's stray conversions stay text; names holding "%s" are not expanded again.
    m_uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.To"].m_sText =
        "%n%d %s -> %s %x%%";
    ClientBase::m_sUserName.Set("A%s%n");
    AddParticipant(8, "B%d");
    // The two %s take the names and %% becomes one percent sign, while %n, %d and %x stay as
    // written. The %s inside "A%s%n" is not counted as a slot, or "B%d" would land there.
    EXPECT_EQ(ClientInterface::ChatHistoryLabel(8), "%n%d A%s%n -> B%d %x%");
    // The label is held to 511 characters.
    ClientBase::m_sUserName.Set(std::string(600, 'x'));
    // Uncut, the label would have 600 + 7 = 607 characters.
    EXPECT_EQ(ClientInterface::ChatHistoryLabel(0).size(), 511u);
}

TEST_F(ClientInterfaceChatTest, ChatReachesTheCommandQueueScrambledWithTheChatKey) {
    StartClientObject();
    AddParticipant(7, "Bea");
    struct Row {
        const char* sWhat;
        int iUserId;
        std::string sText;
    } aRows[] = {
        {"to everybody", 0, "hello all"},
        {"to the staff", -1, "staff only <b>&amp;</b>"},
        {"to a participant", 7, "psst"},
        {"to a user id no participant has: still sent", 99, "anyone there?"},
        {"an empty message", 0, ""},
    };
    for (const Row& r : aRows) {
        char* sError = nullptr;
        ASSERT_TRUE(ClientInterface::SendChatMessage(r.iUserId, r.sText.c_str(), &sError)) << r.sWhat;
        EXPECT_EQ(sError, nullptr);
        const std::vector<std::string> v = TakeCommands();
        ASSERT_EQ(v.size(), 1u) << r.sWhat;
        // With start position 0, rfind can match only at the front, which makes this a prefix
        // test.
        EXPECT_EQ(v[0].rfind("<__Message__><__Chat__><__ChatToUser__>", 0), 0u) << v[0];
        EXPECT_EQ(Between(v[0], "<__ChatToUser__>", "</__ChatToUser__>"), std::to_string(r.iUserId)) << r.sWhat;
        std::string sScrambled = Between(v[0], "<__ChatMessage__>", "</__ChatMessage__>");
        if (!r.sText.empty()) {
            EXPECT_NE(sScrambled, r.sText) << "the chat text travels scrambled";
        }
        // DecryptString works in place, so it gets a writable copy with its own terminating NUL.
        std::vector<char> vText(sScrambled.begin(), sScrambled.end());
        vText.push_back('\0');
        Utility::DecryptString(vText.data(), HandlerSupport::ChatKey().c_str(), false);
        EXPECT_EQ(std::string(vText.data()), r.sText) << r.sWhat;
    }
}

TEST_F(ClientInterfaceChatTest, ChatTextIsLoggedOnlyUnderTheChatTraceBitAndTheKeyNever) {
    StartClientObject();
    LogFixture uLog("chattrace");
    ASSERT_TRUE(uLog.Start("Chat.txt"));
    g_iLogLevel = 5;
    // 0x7F sets the seven lower bits and leaves 0x80 clear; the second send has only 0x80 set. The
    // log level is the same for both, so the trace bit alone makes the difference.
    ClientBase::m_iTraceLevel = 0x7F;
    ASSERT_TRUE(ClientInterface::SendChatMessage(0, "first-secret-words", nullptr));
    ClientBase::m_iTraceLevel = 0x80;
    ASSERT_TRUE(ClientInterface::SendChatMessage(0, "second-open-words", nullptr));
    // Commands left here would be counted by a later test that expects exactly one.
    TakeCommands();
    const std::string sLog = uLog.LogText();
    EXPECT_EQ(sLog.find("first-secret-words"), std::string::npos);
    // Finding the second text also shows that the log was being written, which gives the two
    // absence checks their meaning.
    EXPECT_NE(sLog.find("second-open-words"), std::string::npos);
    EXPECT_EQ(sLog.find(HandlerSupport::ChatKey()), std::string::npos) << "the chat key was logged";
}

TEST_F(ClientInterfaceChatTest, WithoutAClientTheChatFailsWithATextAndTheDialogKeepsIt) {
    char* sError = nullptr;
    EXPECT_FALSE(ClientInterface::SendChatMessage(0, "lost", &sError));
    ASSERT_NE(sError, nullptr);
    EXPECT_STREQ(sError, "no client");
    // The error text belongs to the caller and is released as an array.
    delete[] sError;

    // The dialog: a failure leaves its text and posts 5124; a later success posts 5124 again
    // and leaves the failure's text as it was.
    VAttendeeControlDialog uDialog;
    // The dialog returns true even though the chat failed; the failure shows only in m_sResult.
    EXPECT_TRUE(uDialog.SendChatMessage(0, "lost"));
    const std::string sFailure =
        "<__Subject__>Chat failed</__Subject__><__ErrorMessage__>no client</__ErrorMessage__><__ErrorMessageID__></__ErrorMessageID__>";
    EXPECT_EQ(std::string(uDialog.m_sResult), sFailure);
    EXPECT_EQ(TakePostedIds(), std::vector<int>{VAttendeeControlDialog_CHAT_SENT_PhysicalGUI});
    StartClientObject();
    EXPECT_TRUE(uDialog.SendChatMessage(0, "found"));
    EXPECT_EQ(std::string(uDialog.m_sResult), sFailure);
    EXPECT_EQ(TakePostedIds(), std::vector<int>{VAttendeeControlDialog_CHAT_SENT_PhysicalGUI});
    // One command for three sends: neither "lost" message was queued.
    EXPECT_EQ(TakeCommands().size(), 1u);
}

TEST_F(ClientInterfaceChatTest, ClientStatusIsFalseWithoutARunningController) {
    EXPECT_FALSE(ClientInterface::CheckClientStatus()) << "no client object";
    StartClientObject();
    // The controller comes with the client's thread: a client object alone, even exiting or
    // marked in its meeting, is not a running client.
    ClientBase::m_bInMeeting = true;
    ClientState::m_bClientExiting = true;
    EXPECT_FALSE(ClientInterface::CheckClientStatus());
    // These statics outlive the fixture and its destructor does not touch them. EXPECT does not
    // end the test, so the reset runs after a failed check too.
    ClientBase::m_bInMeeting = false;
    ClientState::m_bClientExiting = false;
}

}  // namespace
