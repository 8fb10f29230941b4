// The shipped English dictionary against the keys the code asks for. A key the dictionary
// lacks shows the user an empty alert, so every key literal in the source tree must be in it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/Translator.h"

namespace {

namespace fs = std::filesystem;

bool KeyCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '*';
}

bool WordCharacters(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Dictionary keys are either scoped ("VORIZ.", "Client.", ...) or name the asking function
// ("EmailInvitation::CreateEmailMessage.TipsHeadset"); log places ("Client::Run") have no
// dot after their function and are not keys.
bool LooksLikeKey(const std::string& s) {
    for (const char* sScope : {"VORIZ.", "Client.", "GUI.", "Utility.", "Recording.", "VirtualClient."})
        if (s.rfind(sScope, 0) == 0 && s.size() > std::char_traits<char>::length(sScope))
            return true;
    const size_t iScope = s.find("::");
    if (iScope == std::string::npos || iScope == 0)
        return false;
    const size_t iDot = s.find('.', iScope + 2);
    return iDot != std::string::npos && WordCharacters(s.substr(0, iScope)) &&
           WordCharacters(s.substr(iScope + 2, iDot - iScope - 2)) && WordCharacters(s.substr(iDot + 1));
}

void AddKeys(const std::string& sText, std::set<std::string>& oKeys) {
    size_t i = sText.find('"');
    while (i != std::string::npos) {
        size_t j = i + 1;
        while (j < sText.size() && KeyCharacter(sText[j]))
            ++j;
        if (j < sText.size() && sText[j] == '"' && LooksLikeKey(sText.substr(i + 1, j - i - 1))) {
            oKeys.insert(sText.substr(i + 1, j - i - 1));
            i = sText.find('"', j + 1);
        } else {
            i = sText.find('"', i + 1);
        }
    }
}

std::set<std::string> KeysInSource(const fs::path& uRoot) {
    std::set<std::string> oKeys;
    for (const char* sFolder : {"platform", "support", "DataObject", "MediaUtility", "media", "gui", "Recording",
                                "SocketManager", "client", "facade", "sharing", "converter", "tools"}) {
        const fs::path uFolder = uRoot / sFolder;
        if (!fs::exists(uFolder))
            continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(uFolder)) {
            const std::string sExt = e.path().extension().string();
            if (!e.is_regular_file() || (sExt != ".cpp" && sExt != ".h"))
                continue;
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            AddKeys(ss.str(), oKeys);
        }
    }
    return oKeys;
}

// The text a generator makes from a key's last part ("CopyText2" gives "Copy text2.",
// "router_stop_attendee" "Router stop attendee."): a stand-in nobody translated.
std::string StandInText(const std::string& sKey) {
    std::string sLast = sKey.substr(sKey.find_last_of(".:") + 1);
    std::string s;
    for (size_t i = 0; i < sLast.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(sLast[i]);
        if (c == '_') {
            s += ' ';
            continue;
        }
        if (i > 0 && std::isupper(c))
            s += ' ';
        s += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return s + ".";
}

class DictionaryKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_uTranslator.m_sDirectory = std::string(QL_SOURCE_DIR) + "/resources";
        ASSERT_TRUE(m_uTranslator.LoadDictionary(0x0409, 0x0409, "client"));
    }
    // The entry reads as English: it has a text, and not the one made from its key.
    void ExpectWrittenOut(const char* sKey) {
        const std::string sText = m_uTranslator.Translate(sKey).m_sText;
        EXPECT_FALSE(sText.empty()) << sKey;
        EXPECT_NE(StandInText(sKey), sText) << sKey;
    }
    Translator m_uTranslator;
};

}  // namespace

TEST_F(DictionaryKeysTest, EveryKeyTheCodeAsksForIsInEnglish) {
    const std::set<std::string> oKeys = KeysInSource(QL_SOURCE_DIR);
    // The scan itself must work: these keys are known to be asked for.
    ASSERT_TRUE(oKeys.count("VORIZ.CInviteAttendee::OnBnClickedEmail1.EmailSubject"));
    ASSERT_TRUE(oKeys.count("Client.ClientController::*.change_color_alert_header"));
    ASSERT_FALSE(oKeys.count("Client::Run"));
    for (const std::string& sKey : oKeys) {
        auto it = m_uTranslator.m_oEnglishDictionary.find(sKey);
        ASSERT_NE(it, m_uTranslator.m_oEnglishDictionary.end()) << "missing from the English dictionary: " << sKey;
        EXPECT_FALSE(it->second.m_sText.empty()) << sKey;
    }
}

TEST_F(DictionaryKeysTest, InvitationTextsAreWrittenOut) {
    // Each row: an entry an invitation shows, which must read as English, not as its key.
    for (const char* sKey : {"VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText2",
                             "VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText5",
                             "VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText6",
                             "VORIZ.CInviteAttendee::OnBnClickedEmail1.EmailSubject",
                             "VORIZ.CInviteAttendee::OnBnClickedEmail1.PasswordEncrypted",
                             "VORIZ.CInviteAttendee_::OnInitDialog.AccessCode",
                             "VORIZ.CInviteAttendee_::OnInitDialog.NoPassword",
                             "VORIZ.CCalendar::MeetingOutLookCalendarFile.JoinConferenceCall",
                             "VORIZ.CEditConferenceCall::OnInitDialog.AttendeeAccessCode",
                             "VirtualClient.EmailInvitation::CreateEmailMessage.AlternativeNumber",
                             "EmailInvitation::CreateEmailMessage.OptionalNumbers",
                             "EmailInvitation::CreateEmailMessage.TipsWireless",
                             "EmailInvitation::CreateEmailMessage.TipsHeadset",
                             "EmailInvitation::CreateEmailMessage.PhoneMenu",
                             "EmailInvitation::CreateEmailMessage.RaiseHand",
                             "EmailInvitation::CreateEmailMessage.MuteOrUnmute"})
        ExpectWrittenOut(sKey);
    // The client's name takes the place of this word when the invitation is written.
    EXPECT_NE(std::string::npos,
              m_uTranslator.Translate("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText6").m_sText.find("Glimmerdock"));
}

TEST_F(DictionaryKeysTest, JoinAndMeetingEndTextsAreWrittenOut) {
    // Each row: a text a join or the end of a meeting shows the user (an alert, the reason a
    // join or log-in failed, the message the client closes with), which must read as English.
    for (const char* sKey : {"Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByMeetingNotExistHeader",
                             "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByMeetingNotExistContent",
                             "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByWrongPasswordHeader",
                             "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByWrongPasswordContent",
                             "Client.ClientController::ProcessInboundMeetingPacket.FailCreateMeetingHeader",
                             "Client.ClientController::ProcessInboundMeetingPacket.FailCreateMeetingContent",
                             "Client.ClientController::ProcessInboundMeetingPacket.AttendenceRejected",
                             "Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd",
                             "Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByAdmin",
                             "Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline",
                             "Client.ClientController::ProcessInboundMeetingPacket.router_stop_attendee",
                             "VORIZ.MainWindow::OnClose.HostCloseHeader",
                             "Client.ClientController::GetWebServerResponse.FailedToConnect",
                             "Client.Client::Run.CannotConnectMeetingServer",
                             "Client.Client::Run.CannotConnectMeetingServerByAppliance",
                             "Client::Run::FailedToConnectInservice",
                             "GUI::JoinMeetingQuery::FailedToConnectInService",
                             "Client.ClientInterface::ClientNotInit",
                             "Client.ClientInterface::ClientThreadsRunningMessage",
                             "Client.ClientInterface::DownloadMessage",
                             "Client.ClientInterface::JoinMeeting.AlertTitle",
                             "Client.ClientInterface::JoinMeeting.StartRemoteSupport",
                             "Client.ClientInterface::JoinMeetingQuery.InvalidServerFormat",
                             "Client.ClientInterface::Login.InvalidServerFormat",
                             "ClientInterface::JoinMeeting.server_out_of_sync",
                             "VORIZ.CJoinMeeting::OnBnClickedJoinMeeting.JoinFailed",
                             "Client.StreamingClient::AddEndOfMeeeting.EndofMeetingMessage"})
        ExpectWrittenOut(sKey);
}
