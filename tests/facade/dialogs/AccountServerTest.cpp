// The facade's log-in against a fake account server over TLS (test certificate authority):
// the request's query, the reply's settings, the failures, the presence start, the updater's
// command file and the sibling programs' argument vectors, and no secret in the log or on a
// plain connection. Each test case runs in a process of its own (CTest): the client's state
// is process-wide.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "SocketManager/ClientSocketManager.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "client/web/ClientUtility.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"
#include "facade/interface/AccessoryInstaller.h"
#include "facade/interface/AccountReply.h"
#include "facade/AccountServerAccess.h"
#include "facade/presence/PresenceClient.h"
#include "facade/interface/AccountSettings.h"
#include "facade/interface/ClientInterface.h"
#include "facade/interface/FacadeFiles.h"
#include "facade/FacadeSettings.h"
#include "facade/interface/LoginAccountInfo.h"
#include "facade/dialogs/DialogClock.h"
#include "facade/presence/ScheduledMeeting.h"
#include "facade/presence/ScheduledMeetingService.h"
#include "facade/dialogs/VJoinMeetingDialog.h"
#include "facade/dialogs/VLoginDialog.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/InboundQueue.h"
#include "SocketManager/SocketSettings.h"
#include "gui/GUI.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/CZLib.h"
#include "support/ErrorHandler.h"
#include "support/LoopbackListener.h"
#include "support/MyConfigure.h"
#include "support/Scrambler.h"
#include "support/Utility.h"

namespace fs = std::filesystem;

namespace {

// The values are unusual enough not to turn up in a log by chance, which lets TearDown search the
// whole log for them.
const std::string kPassword = "Pw-Secret-7713";
const std::string kSessionId = "SID-9a8b7c6d5e";
const std::string kEmployeeUid = "EUID-4455-6677";
const std::string kCompanyUid = "CUID-1122-3344";
const std::string kServiceCompanyUid = "SCUID-8899-0011";
const std::string kAccessCode = "8812734";
const std::string kAttendeeCode = "5566123";
const std::string kMyPBXCode = "7788990";

// Polls every 5 ms. The condition is tested before the clock, so one that already holds succeeds
// even with a timeout of 0. The steady clock keeps the wait independent of changes to the system
// time.
bool WaitFor(const std::function<bool()>& f, int iTimeoutMs) {
    auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Tag("Status", "SUCCESS") gives <__Status__>SUCCESS</__Status__>. Nothing is escaped, so a value
// holding a tag goes in as it stands.
std::string Tag(const std::string& sName, const std::string& sValue) {
    return "<__" + sName + "__>" + sValue + "</__" + sName + "__>";
}

// A file that can't be opened reads as empty text. A check that some text is absent therefore
// needs another one beside it that shows the file was there.
std::string ReadFile(const std::string& sPath) {
    std::ifstream f(sPath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A successful log-in reply carrying every kind of secret.
std::string LoginReply(const std::string& sExtra = "") {
    // The host's access code goes out scrambled while the other two codes are plain; the settings
    // test expects the plain text back after the log-in. sExtra follows the standard rows.
    return Tag("Status", "SUCCESS") + Tag("SessionId", kSessionId) + Tag("EmployeeUid", kEmployeeUid) +
           Tag("CompanyUid", kCompanyUid) + Tag("ServiceCompanyUid", kServiceCompanyUid) +
           Tag("AccessCode", Scrambler::EncryptString(kAccessCode, "", true)) + Tag("AttendeeAccessCode", kAttendeeCode) +
           Tag("MyPBXHostAccessCode", kMyPBXCode) + Tag("FirstName", "Ada") + Tag("LastName", "Lovelace") +
           Tag("ClientName", "Quill") + Tag("ReportURL", "https://r.example/report") + sExtra;
}

const std::string kMeetingPassword = "Meet-Pw-5521";

// The router address is written with $ in place of the dots, so 127$0$0$1 leads to the fake router
// on 127.0.0.1. sMaxImage is a parameter because a reply with 0 has to be refused.
std::string JoinReply(const std::string& sExtra = "", const std::string& sMaxImage = "100") {
    return Tag("Status", "SUCCESS") + Tag("Authenticated", "true") + Tag("MeetingId", "4711") + Tag("RouterServerIP", "127$0$0$1") +
           Tag("MaxImage", sMaxImage) + Tag("DeployMode", "HOST") + Tag("ClientName", "Quill") +
           Tag("AttendeeAccessCode", kAttendeeCode) + sExtra;
}

// Empties the queue and returns the message ids in the order they were taken. Tests also call it
// just before a dialog runs, to throw away what set-up posted. TakeAll may hand back a null list,
// which gives an empty vector.
std::vector<int> TakePostedIds() {
    std::vector<int> v;
    if (auto pList = g_oGUIMessageQueue.TakeAll()) {
        for (OwnedGUIMessage& p : *pList) {
            v.push_back(p->m_iMessageId);
            // release() takes the message from its owner, so it has to be deleted here or it would
            // leak.
            delete p.release();
        }
    }
    return v;
}

// Records the GUI calls the facade makes; Execute 21 answers m_iChoice.
class TestGUI : public GUI {
public:
    // Each command is recorded before it is answered. Command 21 gets its answer through
    // pArgument, which has to point to an int. Command 12, the request to start the service, is
    // refused, and all others succeed.
    bool Execute(int iCommand, void* pArgument) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vCommands.push_back(iCommand);
        if (iCommand == 21 && pArgument)
            *static_cast<int*>(pArgument) = m_iChoice;
        return iCommand == 12 ? false : true;
    }
    void Exit(const char* sMessage, bool) override {
        std::lock_guard<std::mutex> g(m_uLock);
        // A null message is kept as "(null)", since a std::string can't be built from a null
        // pointer. It also lets a test tell a silent exit from one with an empty text.
        m_vExits.push_back(sMessage ? sMessage : "(null)");
    }
    std::vector<int> Commands() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vCommands;
    }
    std::vector<std::string> Exits() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vExits;
    }
    // A test sets it before the call that leads to command 21; 0 declines, and a higher number is
    // the control level the user grants.
    int m_iChoice = 1;

private:
    std::mutex m_uLock;
    std::vector<int> m_vCommands;
    std::vector<std::string> m_vExits;
};

// Joins a ClientInterface, built without its own initialization, to a recording GUI and a TLS
// server. A test calls StartServer itself, because the pages differ, and then Login, which leaves
// the message and its id in members. TearDown adds a check of its own to each test: the log must
// hold none of the secret values.
class AccountServerTest : public ::testing::Test {
protected:
    AccountServerTest() : m_uEnv("account") {}

    void SetUp() override {
        ASSERT_TRUE(m_uEnv.m_bCertificates);
        m_sRoot = m_uEnv.m_uFolder.Path().string();
        // The client's private files land below this folder, in data/<client name>/private, where
        // the tests look for them.
        setenv("XDG_DATA_HOME", (m_sRoot + "/data").c_str(), 1);
        fs::create_directories(m_sRoot + "/data");
        fs::create_directories(m_sRoot + "/bin");
        g_oMyConfigure = MyConfigure::GetInstance();
        // The client is a global that the fixture owns; TearDown deletes it and clears the
        // pointer.
        g_oClient = new Client();
        // The program folder of the test: the updater lies in its parent, the accessory
        // downloader beside it.
        ClientBase::m_sCurrentDirectory.Set(m_sRoot + "/bin");
        // Version and client type show up in what the client sends and writes: the log-in query
        // and the updater's command file carry 5.2.1234, and type 0 is sent as client=pc.
        ClientBase::m_sClientVersion.Set("5.2.1234");
        ClientBase::m_iClientType = 0;
        m_pFacade = std::make_unique<ClientInterface>(ClientInterface::WithoutInitialize{});
        m_pFacade->m_oGUI = &m_uGUI;
        g_oClientInterface = m_pFacade.get();
        // Stands in for ending the process, which would take the test program with it. The codes
        // are kept so that a test can check that an exit was asked for, and how often.
        AccountSettings::m_pExitProcess = [this](int iCode) { m_vExitCodes.push_back(iCode); };
        // Status "Y": no accessory downloader unless a test asks for it.
        std::ofstream(m_sRoot + "/bin/accessory_status.txt")
            << "<__ACCESSORY_INSTALLED__>Y</__ACCESSORY_INSTALLED__>\n<__SERVER_ACCESS_SETTING1__></__SERVER_ACCESS_SETTING1__>";
    }

    void TearDown() override {
        // The tests' clock functions may refer to local variables of the test body, which are gone
        // by now, so both hooks are cleared first.
        DialogClock::m_pNow = nullptr;
        DialogClock::m_pSleep = nullptr;
        // Frees the messages the test left in the queue.
        TakePostedIds();
        g_oClientInterface = nullptr;
        delete g_oClient;
        g_oClient = nullptr;
        m_uServer.Stop();
        // After every scenario: no secret value in the log.
        const std::string sLog = m_uEnv.LogText();
        // The last entry is the password as the log-in query carries it, scrambled and
        // URL-encoded: that form must stay out of the log as well. The log was read after the
        // client was deleted and the server stopped, so their closing lines are searched too.
        for (const std::string& s : {kPassword, kMeetingPassword, kSessionId, kEmployeeUid, kCompanyUid, kServiceCompanyUid, kAccessCode,
                                     kAttendeeCode, kMyPBXCode, Utility::URLEncode(Scrambler::EncryptString(kPassword, "A", true))})
            EXPECT_EQ(sLog.find(s), std::string::npos) << "the log holds " << s;
        unsetenv("XDG_DATA_HOME");
    }

    // The fake account server over TLS on the logical port 443, answering by path.
    void StartServer(std::function<std::string(const std::string& sTarget)> fPage) {
        // The page is asked for anew at each request, so a test can change a captured variable
        // between two log-ins and get another answer.
        ASSERT_TRUE(m_uServer.Start(
            [fPage](const FakeWebServer::Request& r) { return FakeWebServer::Page(fPage(r.sTarget)); },
            m_uEnv.m_uGood.sCertificateFile, m_uEnv.m_uGood.sKeyFile));
        // Clients go on using port 443 and are led to the port the server was given, which is
        // known only after it has started.
        HostLookup::SetPortMapForTesting(443, m_uServer.Port());
    }

    // The default next action 5 is the one that asks for the contact list and, with presence on,
    // starts the client.
    bool Login(const std::string& sAddress, int iNextAction = 5) {
        // Emptied so that an id left by an earlier call can't satisfy a check on this one.
        m_sMessageId[0] = '\0';
        char* sMessage = nullptr;
        const bool b = m_pFacade->Login(sAddress.c_str(), "ada@example.com", kPassword.c_str(), "", "", iNextAction,
                                        m_uAccount, m_sMessageId, &sMessage);
        m_sMessage = sMessage ? sMessage : "";
        // The message buffer belongs to the caller and is freed as an array. Deleting the null
        // pointer of a call without a message does nothing.
        delete[] sMessage;
        return b;
    }

    // A program standing in for a sibling program: writes its arguments, one a line.
    void WriteRecorder(const std::string& sPath, const std::string& sOut) {
        // The script writes under a name ending in its process id and then renames the file. A
        // test waiting for the file to exist therefore finds it complete, and two runs don't write
        // into each other's output.
        std::ofstream(sPath) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << sOut << ".'$$\nmv '" << sOut << ".'$$ '" << sOut
                             << "'\n";
        // Without the execute permission the client couldn't start the script as a program.
        fs::permissions(sPath, fs::perms::owner_all);
    }

    WebTestEnvironment m_uEnv;
    std::string m_sRoot;
    FakeWebServer m_uServer;
    // Declared before m_pFacade, which holds a plain pointer to it, so the GUI is destroyed after
    // the interface.
    TestGUI m_uGUI;
    std::unique_ptr<ClientInterface> m_pFacade;
    LoginAccountInfo m_uAccount;
    char m_sMessageId[512] = {};
    std::string m_sMessage;
    std::vector<int> m_vExitCodes;
};

// The whole query is compared as one string, so a missing, added or moved key fails the test. Type
// 0 is named pc and type 1 mac; 7 has no name here and is sent as the number.
TEST_F(AccountServerTest, TheLogInQueryHasItsKeysInOrderForEveryClientKind) {
    struct Row {
        int iClientType;
        const char* sKind;
    };
    const Row vRows[] = {{0, "&client=pc&client_type=0"}, {1, "&client=mac&client_type=1"}, {7, "&client=7&client_type=7"}};
    std::vector<std::string> vTargets;
    std::mutex uLock;
    StartServer([&](const std::string& s) {
        std::lock_guard<std::mutex> g(uLock);
        vTargets.push_back(s);
        return LoginReply();
    });
    // The space shows the encoding: "pt 1" has to arrive as pt+1.
    m_uEnv.SetSetting("PASS_THROUGH", "pt 1");
    FacadeSettings::m_sOSVersion.Set("6.1S");
    FacadeSettings::m_sOSProductName.Set("Debian GNU/Linux 12");
    // Empty for the first log-in, when the client has no uid yet. Later rows expect the uid that
    // the first reply gave.
    std::string sEmployeeUid;
    for (const Row& r : vRows) {
        ClientBase::m_iClientType = r.iClientType;
        ASSERT_TRUE(Login("https://localhost")) << m_sMessage;
        // Taken only after Login has returned and released at the end of the round. Held across a
        // log-in, it would block the handler, which needs the same lock to answer.
        std::lock_guard<std::mutex> g(uLock);
        ASSERT_FALSE(vTargets.empty());
        std::string sTarget = vTargets.back();
        // The web layer adds its own keys (session id, a cache breaker) after ours.
        for (const char* sKey : {"&sid=", "&rdm="}) {
            // Cuts from the key's & up to the next & or the end. For a tail of &sid=a&rdm=5 the
            // first pass leaves &rdm=5, and the second removes the rest.
            const size_t iAt = sTarget.find(sKey);
            if (iAt != std::string::npos)
                sTarget.erase(iAt, sTarget.find('&', iAt + 1) == std::string::npos ? std::string::npos
                                                                                  : sTarget.find('&', iAt + 1) - iAt);
        }
        const std::string sExpected = "/as/wapi/login?XMLHTTPRequest=Y&Email=ada%40example.com&Password=" +
                                      Utility::URLEncode(Scrambler::EncryptString(kPassword, "A", true)) +
                                      "&RememberMe=Y&Version=5.2.1234&pass_through=pt+1&employee_uid=" +
                                      Utility::URLEncode(sEmployeeUid) + "&run_service=N&os_version=6.1S&os_description=Debian+GNU%2FLinux+12&encrypted=Y" +
                                      r.sKind;
        EXPECT_EQ(sTarget, sExpected) << r.iClientType;
        EXPECT_EQ(ClientUtility::GetLoginPath().rfind("/as/wapi/login?", 0), 0u);
        // The reply's uid is kept and sent with the next log-in.
        sEmployeeUid = kEmployeeUid;
    }
    for (const FakeWebServer::Request& r : m_uServer.Requests())
        EXPECT_TRUE(r.bTLS) << "every log-in request goes over TLS";
}

TEST_F(AccountServerTest, ReplyRowsBecomeClientSettingsAndCacheKeys) {
    // The rows are chosen to collide: voice over IP is off although a default audio mode is given,
    // two telephone numbers compete, and the additional codes come in two lines.
    const std::string sExtra =
        Tag("MeetingPrivilege", "128") + Tag("AudioVersion", "3") + Tag("MaxUser", "250") + Tag("EnablePresence", "N") +
        Tag("CompanyDisableVoIP", "Y") + Tag("DefaultAudioMode", "1") + Tag("MaxFreeTalkParticipant", "10") +
        Tag("PBXServerAddress", "pbx.example") + Tag("PBXPhoneNumber", "+1 555 0100") +
        Tag("PBXAccessCodeRequired", "Y") + Tag("PBXUseMeetingIdAsAccessCode", "Y") +
        Tag("PBXAdditionalCode", "a\tb\tY\tx\t4\nc\td\tN\tx\t5") + Tag("MyPBXPhoneNumber", "+1 555 0199") +
        Tag("EmailSubject", "Join us") + Tag("UseSystemEmailTemplate", "Y") + Tag("DisableRememberMe", "Y") +
        Tag("CompanyAllowAttendeeToRecord", "N") + Tag("ForceToUseSlowConnection", "Y") + Tag("Language", "ENG");
    StartServer([&](const std::string&) { return LoginReply(sExtra); });
    // The starting values make the effect visible. The own limit of 6 has to survive the 10 sent
    // by the server, which goes to the system limit, and telepresence begins as true so that its
    // clearing can be seen.
    ClientBase::m_iMaxFreeTalkParticipant = 6;
    ClientBase::m_bEnablePresence = false;
    ClientBase::m_bEnableTelepresenceByServer = true;
    ASSERT_TRUE(Login("localhost:443")) << m_sMessage;

    struct Setting {
        const char* sName;
        std::string sActual;
        std::string sExpected;
    };
    // Some results are derived. Privilege 128 is 1 << 7, so the flag for bit 7 is set.
    // CompanyDisableVoIP forces audio mode 3 over the default of 1. The report address gets the
    // session id appended. The table copies the actual values while it is built, so it has to
    // stand after the log-in.
    const Setting vSettings[] = {
        {"privilege", std::to_string(FacadeSettings::m_iMeetingPrivilege.load()), "128"},
        {"bit 7 flag", std::to_string(AccountSettings::m_bTelepresencePermitted.load()), "1"},
        {"audio version", std::to_string(ClientBase::m_iAudioVersion.load()), "3"},
        {"max user", std::to_string(g_iMaxUser.load()), "250"},
        {"VoIP off: telephone mode", std::to_string(ClientBase::m_iAudioMode.load()), "3"},
        {"free talk stays", std::to_string(ClientBase::m_iMaxFreeTalkParticipant.load()), "6"},
        {"system free talk", std::to_string(ClientBase::m_iSystemMaxFreeTalkParticipant.load()), "10"},
        {"access code unscrambled", ClientBase::m_sAccessCode.Get(), kAccessCode},
        {"PBX phone: mine wins", ClientBase::m_uPBXIntegration.m_sPhoneNumber.Get(), "+1 555 0199"},
        {"SIP number copied", AccountSettings::m_uPBX.m_sPhoneNumberForSIPCall.Get(), "+1 555 0199"},
        {"meeting id as access code", ClientBase::m_uPBXIntegration.m_sAccessCode.Get(), "USE_MEETING_ID_AS_ACCESS_CODE"},
        {"two lines of codes: none", AccountSettings::m_uPBX.m_uAdditionalCode[0].m_sName.Get(), ""},
        {"e-mail subject", AccountSettings::m_sEmailSubject.Get(), "Join us"},
        {"system template", AccountSettings::m_sUseSystemEmailTemplate.Get(), "Y"},
        {"telepresence cleared", std::to_string(ClientBase::m_bEnableTelepresenceByServer.load()), "0"},
        {"presence as given", std::to_string(ClientBase::m_bEnablePresence.load()), "0"},
        {"slow connection", std::to_string(FacadeSettings::m_bGoodConnection.load()), "0"},
        {"recording refused", std::to_string(ClientBase::m_bAttendeeCanRecord.load()), "0"},
        {"report address", m_uAccount.m_sReportURL, "https://r.example/report?sid=" + kSessionId},
        {"first name", m_uAccount.m_sFirstName, "Ada"},
        {"employee uid", ClientState::m_sEmployeeUid.Get(), kEmployeeUid},
        {"client name", g_uIdentity.m_sClientName, "Quill"},
    };
    for (const Setting& u : vSettings)
        EXPECT_EQ(u.sActual, u.sExpected) << u.sName;

    // The same reply also has to reach the stored settings. With DisableRememberMe at Y the stored
    // password ends up empty and remembering is off.
    const std::map<std::string, std::string> vKeys = {
        {"CLIENT_NAME", "Quill"},       {"PUBLISHER_URL", ""},      {"MEETING_PRIVILEGE", "128"},
        {"DISABLE_VOIP", "Y"},          {"USE_TELEPHONE", "Y"},     {"EMPLOYEE_UID", kEmployeeUid},
        {"DISABLE_REMEMBER_ME", "Y"},   {"GUI_PASSWORD", ""},       {"GUI_REMEMBER_PASSWORD", "false"},
        {"ATTENDEE_CAN_RECORD", "N"},
    };
    for (const auto& [sKey, sValue] : vKeys)
        EXPECT_EQ(m_uEnv.Setting(sKey), sValue) << sKey;
    EXPECT_TRUE(m_uGUI.Commands().empty()) << "presence off starts nothing";
    EXPECT_FALSE(g_oClient->IsStarted());
}

TEST_F(AccountServerTest, FailuresReportTheirKeysAndSendNothingWhenTheAddressIsBad) {
    std::atomic<int> iRequests{0};
    std::string sPage;
    // The page is captured by reference, so each row below sets its own before it logs in.
    StartServer([&](const std::string&) {
        ++iRequests;
        return sPage;
    });
    struct Row {
        const char* sCase;
        std::string sAddress;
        std::string sPage;
        std::string sMessageId;
        bool bRequest;
    };
    // The first row fails on the client's side, because "http" is not a port number, and its page
    // is never served. The second shows that a SUCCESS without a session id still counts as a
    // failed log-in. The third passes the server's reason through as the message id.
    const Row vRows[] = {
        {"non-numeric port", "localhost:http", "", "Client.ClientInterface::Login.InvalidServerFormat", false},
        {"no session id", "localhost", Tag("Status", "SUCCESS") + Tag("FirstName", "Ada"),
         "Client.ClientInterface::Login.InvalidLogin", true},
        {"server refuses", "localhost",
         Tag("Status", "FAILED") + Tag("Reason", "UserObject.Login.invalid_password") +
             Tag("PasswordAssistanceURL", "https://help.example"),
         "UserObject.Login.invalid_password", true},
    };
    for (const Row& r : vRows) {
        sPage = r.sPage;
        // The comparison asks only whether the number of requests grew, so a log-in may send more
        // than one.
        const int iBefore = iRequests;
        EXPECT_FALSE(Login(r.sAddress)) << r.sCase;
        EXPECT_STREQ(m_sMessageId, r.sMessageId.c_str()) << r.sCase;
        EXPECT_FALSE(m_sMessage.empty()) << r.sCase;
        EXPECT_EQ(iRequests > iBefore, r.bRequest) << r.sCase;
    }
    // Left by the last row: a refused log-in still stores the address for password help.
    EXPECT_EQ(m_uEnv.Setting("PASSWORD_ASSISTANCE_URL"), "https://help.example");
}

// Names under .invalid are reserved never to resolve, so the result doesn't depend on the network.
// The server runs all the same, which gives meaning to the check that it received no request.
TEST_F(AccountServerTest, AnUnresolvableHostIsTriedByNameAndFailsCleanly) {
    StartServer([](const std::string&) { return LoginReply(); });
    EXPECT_FALSE(Login("no-such-host.invalid"));
    EXPECT_NE(m_uEnv.LogText().find("DNS failed to resolve IP = no-such-host.invalid"), std::string::npos);
    EXPECT_EQ(AccountSettings::m_sAccountServerAddress.Get(), "no-such-host.invalid") << "the host text stands in";
    EXPECT_TRUE(m_uServer.Requests().empty());
    EXPECT_FALSE(AccountSettings::m_bLoggedIn);
}

// Follows one mismatch from the server's reply through the updater's arguments and command file to
// a second log-in that is turned away locally.
TEST_F(AccountServerTest, VersionMismatchStartsTheUpdaterOnceAndLaterAttemptsAskNothing) {
    std::atomic<int> iRequests{0};
    StartServer([&](const std::string&) {
        ++iRequests;
        // Error code 2000 in a failed reply is what sets off the update.
        return Tag("Status", "FAILED") + Tag("ErrorCode", "2000") + Tag("Publisher", "Pub") + Tag("AboutURL", "https://a.example");
    });
    const std::string sArgs = m_sRoot + "/updater-args.txt";
    // The recorder takes the place of the updater, in the parent of the program folder.
    WriteRecorder(m_sRoot + "/Quendal.exe", sArgs);
    // A shell would split this name at the spaces and the semicolon. The recorder writes one
    // argument a line, so the name has to come out whole on a single line.
    std::strcpy(g_uIdentity.m_sClientName, "Quill; rm -rf ~");
    EXPECT_FALSE(Login("localhost"));
    EXPECT_EQ(m_uGUI.Exits(), (std::vector<std::string> {"(null)"})) << "the front end closes silently";
    EXPECT_TRUE(m_pFacade->IsDownloadStarted());
    EXPECT_EQ(ClientBase::m_iUserType.load(), 1);
    // The updater is a process of its own, and its output appears some time after Login has
    // returned.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(sArgs); }, 20000));
    EXPECT_EQ(ReadFile(sArgs), "--called_by_client_to_sync\n--client_name\nQuill; rm -rf ~\n")
        << "the server's client name stays one argument";
    // The command file: private folder, mode 0600, one tag a line, Host for a logged-out
    // user without a meeting id is Attendee... the user type is 1 here: Host.
    const std::string sFile = m_sRoot + "/data/Quill; rm -rf ~/private/qnt7731vcmd.txt";
    ASSERT_TRUE(fs::exists(sFile)) << sFile;
    struct stat st {};
    ASSERT_EQ(stat(sFile.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_sRoot + "/data/Quill; rm -rf ~/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string sText = ReadFile(sFile);
    EXPECT_NE(sText.find("<__Role__>Host</__Role__>\n"), std::string::npos);
    EXPECT_NE(sText.find("<__Version__>5.2.1234</__Version__>\n"), std::string::npos);
    // rfind at position 0 makes this a check of the first line. The address there is the resolved
    // one, not the "localhost" that was typed.
    EXPECT_EQ(sText.rfind("<__AccountServerIP__>127.0.0.1</__AccountServerIP__>\n", 0), 0u);

    // The second attempt has to end before the network: the count stays the same, the message id
    // tells of the download, and the last GUI command is 23.
    const int iBefore = iRequests;
    EXPECT_FALSE(Login("localhost"));
    EXPECT_STREQ(m_sMessageId, "Client.ClientInterface::DownloadMessage");
    EXPECT_EQ(iRequests.load(), iBefore) << "no request once the update is under way";
    EXPECT_EQ(m_uGUI.Commands().back(), 23);
}

TEST_F(AccountServerTest, AServerReachableOnlyInPlainHTTPReceivesNoByte) {
    FakeWebServer uPlain;
    // This server would accept the log-in if it were ever asked, so only the client's refusal to
    // use plain HTTP can make the attempts fail.
    ASSERT_TRUE(uPlain.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(LoginReply()); }));
    HostLookup::SetPortMapForTesting(80, uPlain.Port());
    HostLookup::SetPortMapForTesting(8889, uPlain.Port());
    // Nothing listens on the TLS port, which leaves the plain server as the only one that could
    // answer.
    HostLookup::SetPortMapForTesting(443, FakeMeetingRouter::UnusedPort());
    // The stored setting names the plain port as well, so a client that fell back on it would be
    // noticed.
    m_uEnv.SetSetting("ACCESSIBLE_SERVER", "localhost:80");
    for (const char* sAddress : {"http://localhost", "localhost:80", "https://localhost"})
        EXPECT_FALSE(Login(sAddress)) << sAddress;
    // Counts connections rather than requests: opening one without sending anything would already
    // fail.
    EXPECT_EQ(uPlain.AcceptedConnections(), 0) << "the password never travels in the clear";
    uPlain.Stop();
}

TEST_F(AccountServerTest, PresenceOnWithTheContactListStartsTheClientInPresenceMode) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    // Starts from a copy of the current settings, so that only the router's port changes and the
    // trust in the test certificates stays.
    SocketSettings uSettings = SocketSettings::Get();
    uSettings.m_iRouterPort = uRouter.Port();
    SocketSettings::Set(uSettings);
    // The log-in causes a second request, for the installation id, which needs a page of its own.
    StartServer([](const std::string& s) {
        if (s.rfind("/as/wapi/get_installation_id", 0) == 0)
            return Tag("Status", "SUCCESS") + Tag("InstallationId", "77");
        return LoginReply(Tag("EnablePresence", "Y") + Tag("RouterServerIP", "127$0$0$1") + Tag("MeetingId", "0"));
    });
    ASSERT_TRUE(Login("localhost", 5)) << m_sMessage;
    EXPECT_EQ(ClientBase::m_iInstallationId.load(), 77) << "a database without the id asks the server";
    EXPECT_TRUE(g_oClient->IsStarted());
    EXPECT_TRUE(m_pFacade->AreClientThreadsStarted());
    const auto vCommands = m_uGUI.Commands();
    EXPECT_NE(std::find(vCommands.begin(), vCommands.end(), 70), vCommands.end()) << "the contact list is asked for";
    // The socket manager appears after the log-in has returned. The assertion also keeps the next
    // line from using a null pointer.
    ASSERT_TRUE(WaitFor([] { return g_oClient->GetSocketManager() != nullptr; }, 20000));
    EXPECT_TRUE(g_oClient->GetSocketManager()->m_bPresenceMode.load());
    EXPECT_TRUE(uRouter.WaitForConnections(1, 20000)) << "the presence connection reaches the router";
    EXPECT_TRUE(PresenceClient::IsProcessClientRunning()) << "the presence thread runs";
    EXPECT_EQ(AccountServerAccess::m_sSessionId.Get(), kSessionId) << "later requests use the session";
    // The router is local to the test and is gone before TearDown, so everything that talks to it
    // stops here: first the presence thread, then the client, then the router.
    PresenceClient::StopProcessClient();
    g_oClient->Stop();
    uRouter.Stop();
}

// The reply turns presence on, as in the test before, but the next actions 0 and 1 don't ask for
// the contact list, and so the client stays stopped.
TEST_F(AccountServerTest, PresenceOnButNoListActionStartsNothing) {
    StartServer([](const std::string& s) {
        if (s.rfind("/as/wapi/get_installation_id", 0) == 0)
            return Tag("Status", "SUCCESS") + Tag("InstallationId", "5");
        return LoginReply(Tag("EnablePresence", "Y"));
    });
    for (int iAction : {0, 1}) {
        ASSERT_TRUE(Login("localhost", iAction)) << m_sMessage;
        EXPECT_FALSE(g_oClient->IsStarted()) << iAction;
    }
}

TEST_F(AccountServerTest, TheAccessoryDownloaderStartsOnlyForStatusN) {
    StartServer([](const std::string&) { return LoginReply(); });
    const std::string sArgs = m_sRoot + "/accessory-args.txt";
    // The recorder takes the place of the accessory downloader, which lies in the program folder
    // itself and not in its parent like the updater.
    WriteRecorder(m_sRoot + "/bin/ZUDedovavuze.exe", sArgs);
    for (const char* sStatus : {"n", "No", ""}) {
        std::ofstream(m_sRoot + "/bin/accessory_status.txt")
            << "<__ACCESSORY_INSTALLED__>" << sStatus << "</__ACCESSORY_INSTALLED__>\n<__SERVER_ACCESS_SETTING1__></__SERVER_ACCESS_SETTING1__>";
        ASSERT_TRUE(Login("localhost"));
    }
    // With the file gone, the status read further down has to come from one the client has written
    // again.
    fs::remove(m_sRoot + "/bin/accessory_status.txt");
    ASSERT_TRUE(Login("localhost"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(sArgs); }, 20000)) << "a missing status file reads as N";
    EXPECT_EQ(ReadFile(sArgs), "localhost\n80\n");
    AccessoryInstaller uStatus;
    uStatus.m_sCurrentDirectory = m_sRoot + "/bin";
    std::string sValue;
    ASSERT_TRUE(uStatus.ReadStatus("<__SERVER_ACCESS_SETTING1__>", "</__SERVER_ACCESS_SETTING1__>", sValue));
    EXPECT_EQ(sValue, m_uEnv.Setting("SERVER_ACCESS_SETTING1")) << "the way to the server is recorded for it";
}

TEST_F(AccountServerTest, TheAccessoryThreadFetchesOverTLSCapsTheSizeAndUnpacks) {
    // A package of one file, made with the client's own archive writer.
    fs::create_directories(m_sRoot + "/pkg/tools");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is packed.
    std::ofstream(m_sRoot + "/pkg/tools/readme.txt") << "accessory";
    CZLib uWriter;
    const std::string sZip = uWriter.CreateNewZip();
    ASSERT_FALSE(sZip.empty());
    // The second argument is the length of the path up to pkg. That part is cut from the entry
    // names, and the file unpacks as tools/readme.txt below the target folder.
    ASSERT_TRUE(uWriter.AddFolderToArchive((m_sRoot + "/pkg/tools").c_str(), static_cast<int>((m_sRoot + "/pkg").size())));
    ASSERT_TRUE(uWriter.FinalizeZip());
    // Read only after FinalizeZip, because the archive isn't complete before.
    const std::string sPackage = ReadFile(sZip);
    std::string sSize = std::to_string(sPackage.size());
    StartServer([&](const std::string& s) {
        // The tag is spelled AccessroySize on the wire. Correcting the spelling here alone would
        // leave the client without a size.
        if (s.rfind("/as/wapi/get_client_accessory_size", 0) == 0)
            return Tag("AccessroySize", sSize);
        return sPackage;
    });
    // Zero, no number and one byte over the limit have to be refused; only the true size is
    // accepted. It comes last because the unpacked file stays on disk and would spoil the check
    // that a refused round unpacked nothing.
    for (const std::string& sAnnounced : {std::string("0"), std::string("x"), std::to_string(AccessoryInstaller::MAX_PACKAGE_SIZE + 1),
                                          std::to_string(sPackage.size())}) {
        sSize = sAnnounced;
        AccessoryInstaller uInstaller;
        uInstaller.m_bTimeCritical = false;
        uInstaller.m_sCurrentDirectory = m_sRoot + "/bin";
        uInstaller.m_sAccountServerDomainName = "localhost";
        uInstaller.m_sTargetFolder = m_sRoot + "/Accessory";
        // Each round starts from the default status, so a Y can't be left over from another one.
        std::ofstream(m_sRoot + "/bin/accessory_status.txt") << uInstaller.m_sDefaultStatus;
        ASSERT_TRUE(uInstaller.StartThread());
        uInstaller.Join();
        std::string sStatus;
        ASSERT_TRUE(uInstaller.ReadStatus("<__ACCESSORY_INSTALLED__>", "</__ACCESSORY_INSTALLED__>", sStatus));
        const bool bGood = sAnnounced == std::to_string(sPackage.size());
        EXPECT_EQ(sStatus, bGood ? "Y" : "N") << sAnnounced;
        EXPECT_EQ(fs::exists(m_sRoot + "/Accessory/tools/readme.txt"), bGood) << sAnnounced;
    }
    for (const FakeWebServer::Request& r : m_uServer.Requests())
        EXPECT_TRUE(r.bTLS);
}

TEST_F(AccountServerTest, ATagBreakingValueRefusesTheCommandFile) {
    // Written as it stands, this password would close its own tag and add a second role to the
    // file. The client refuses the whole file, not just the one value.
    ClientState::m_sMeetingPassword.Set("pw</__MeetingPassword__><__Role__>Host");
    std::strcpy(g_uIdentity.m_sClientName, "Quill");
    WriteRecorder(m_sRoot + "/Quendal.exe", m_sRoot + "/args.txt");
    m_pFacade->CallDownloader("123456789");
    EXPECT_FALSE(fs::exists(m_sRoot + "/data/Quill/private/qnt7731vcmd.txt"));
    ClientState::m_sMeetingPassword.Set("plain");
    // User type 2 is written as the role Attendee, where type 1 in the updater test gives Host.
    ClientBase::m_iUserType = 2;
    // Without a readable configuration there is no log-in title to write.
    g_oMyConfigure = nullptr;
    m_pFacade->CallDownloader("123456789");
    g_oMyConfigure = MyConfigure::GetInstance();
    const std::string sText = ReadFile(m_sRoot + "/data/Quill/private/qnt7731vcmd.txt");
    EXPECT_NE(sText.find("<__MeetingId__>123456789</__MeetingId__>\n<__Role__>Attendee</__Role__>\n"), std::string::npos);
    EXPECT_EQ(sText.find("LoginTitle"), std::string::npos) << "no LOGIN_TITLE, no line";
}

// Damaged replies never crash the log-in's reply handling, and what would be logged of them
// holds no secret value wherever the damage put it.
TEST_F(AccountServerTest, DamagedRepliesApplyWithoutCrashAndLogNoSecret) {
    // The fixed seed repeats the same damage on each run of a build, so the case number in a
    // failure message is enough to find it again.
    std::mt19937 uRandom(29);
    const std::string sGood = LoginReply(Tag("PBXAdditionalCode", "a\tb\tY\tx\t4\nc\td\tN\tx\t5\ne\tf\tY\tx\t6") +
                                         Tag("MeetingRegistrationServer", "https://reg.example:8443/x") +
                                         Tag("AudioRootServer", "audio.example:5060"));
    for (int i = 0; i < 400; ++i) {
        std::string s = sGood;
        const int iEdits = 1 + static_cast<int>(uRandom() % 6);
        // An edit may cut the page down to nothing. The loop has to end then, since the next
        // position is taken modulo the page's size.
        for (int e = 0; e < iEdits && !s.empty(); ++e) {
            const size_t iAt = uRandom() % s.size();
            // Four kinds of damage: cut off everything from iAt, overwrite one byte with any value
            // including zero, remove 1 to 12 bytes, or insert a copy of 1 to 20 bytes from
            // elsewhere in the page. The last can double a tag or put a piece of a secret in a
            // strange place.
            switch (uRandom() % 4) {
            case 0: s.resize(iAt); break;
            case 1: s[iAt] = static_cast<char>(uRandom() % 256); break;
            case 2: s.erase(iAt, 1 + uRandom() % 12); break;
            default: s.insert(iAt, s.substr(uRandom() % s.size(), 1 + uRandom() % 20)); break;
            }
        }
        LoginAccountInfo uAccount;
        AccountReply::ApplyLoginReply(s, kSessionId, "", "", uAccount);
        // The session id and password are handed over separately, because the damaged page may
        // hold a value whose tags no longer name it.
        const std::string sLogged = AccountReply::ForLog(s, {kSessionId, kPassword});
        EXPECT_EQ(sLogged.find(kSessionId), std::string::npos) << "case " << i;
        EXPECT_EQ(sLogged.find(kPassword), std::string::npos) << "case " << i;
        // Every secret the damaged page still names, wherever else its value turns up.
        for (const char* sName : {"SessionId", "EmployeeUid", "CompanyUid", "ServiceCompanyUid", "AccessCode",
                                  "AttendeeAccessCode", "MyPBXHostAccessCode", "PBXAdditionalCode"}) {
            bool bPresent = false;
            const std::string sValue = AccountReply::Tag(s, sName, &bPresent);
            // A value of one or two characters could occur in the logged text by chance, so only
            // those of three or more are searched for.
            if (bPresent && sValue.size() >= 3) {
                EXPECT_EQ(sLogged.find(sValue), std::string::npos) << "case " << i << ": " << sName;
            }
        }
    }
}


// ---- Joining ---------------------------------------------------------------------------------

class JoinTest : public AccountServerTest {
protected:
    // With an empty sReply, JoinMeeting asks the account server for the page; otherwise sReply
    // stands for the server's answer. The buffer and the message are handled as in Login.
    bool Join(const std::string& sReply, ScheduledMeeting& uMeeting) {
        m_sMessageId[0] = '\0';
        char* sMessage = nullptr;
        const bool b = m_pFacade->JoinMeeting(sReply, "localhost", "4711", kMeetingPassword.c_str(), "Ada", "",
                                              uMeeting, m_sMessageId, &sMessage);
        m_sMessage = sMessage ? sMessage : "";
        delete[] sMessage;
        return b;
    }
    // A router that answers meeting 4711 as a router does; the client connects to it.
    void StartMeetingRouter(FakeMeetingRouter& uRouter) {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(4711);
        // An assertion ends only this function and not the test that called it, so the callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(uRouter.Start(uOptions));
        SocketSettings uSettings = SocketSettings::Get();
        uSettings.m_iRouterPort = uRouter.Port();
        SocketSettings::Set(uSettings);
    }
};

TEST_F(JoinTest, TheJoinDialogJoinsConnectsAndTheRouterAdmitsTheAttendee) {
    FakeMeetingRouter uRouter;
    FakeMeetingRouter::Options uOptions;
    auto fBase = FakeMeetingRouter::MeetingAnswerer(4711);
    uOptions.fAnswer = [fBase](const W2Packet& u, std::vector<std::string>& vErrors) {
        // Only the join request, command 2, is answered here; the standard answerer takes the
        // rest. What is wrong with a request goes into vErrors, which the test reads at the end
        // through Errors().
        if (u.hCommand != 2)
            return fBase(u, vErrors);
        // The attendee's join request: this meeting, with its password.
        if (u.sExtra.find("MeetingId=4711") == std::string::npos)
            vErrors.push_back("join request for another meeting");
        if (u.sExtra.find("Password=" + kMeetingPassword) == std::string::npos)
            vErrors.push_back("join request without the meeting password");
        W2Packet a;
        a.hCommand = 31;
        a.hTo = 2;
        // The fields are separated by carriage returns and closed by a zero byte. The byte is
        // added by hand, because a string literal's own terminator doesn't become part of a
        // std::string.
        a.sExtra = "UserUid=uid-2-Ada\rPin=1002\rJoinSequenceId=0\rpsd=room-key\rMeetingType=0" + std::string(1, '\0');
        return std::vector<W2Packet> {a};
    };
    ASSERT_TRUE(uRouter.Start(uOptions));
    SocketSettings uSettings = SocketSettings::Get();
    uSettings.m_iRouterPort = uRouter.Port();
    SocketSettings::Set(uSettings);
    std::vector<std::string> vTargets;
    std::mutex uLock;
    StartServer([&](const std::string& s) {
        std::lock_guard<std::mutex> g(uLock);
        vTargets.push_back(s);
        return JoinReply();
    });
    // Drops what set-up has posted, so that the list below holds the dialog's messages alone and
    // in their order.
    TakePostedIds();
    VJoinMeetingDialog uDialog;
    uDialog.m_bTimeCritical = false;
    CopyFixedText(uDialog.m_sServerAddress, "localhost");
    CopyFixedText(uDialog.m_sMeetingId, "4711");
    CopyFixedText(uDialog.m_sMeetingPassword, kMeetingPassword.c_str());
    CopyFixedText(uDialog.m_sName, "Ada");
    ASSERT_TRUE(uDialog.StartThread());
    uDialog.Join();
    EXPECT_EQ(TakePostedIds(), (std::vector<int> {5072, 5052})) << uDialog.m_sResult;
    EXPECT_TRUE(uDialog.m_bJoined);
    EXPECT_TRUE(m_pFacade->AreClientThreadsStarted());
    // 51 became the join request (2) and the router's 31 made the client a member.
    const bool bAdmitted = WaitFor([] { return ClientBase::m_sUserUid.Get() == "uid-2-Ada"; }, 30000);
    const auto vCommands = uRouter.Commands();
    // Gathered before the assertion, so that a join that never completes shows how far the
    // exchange got.
    std::string sCommands;
    for (uint16_t h : vCommands)
        sCommands += std::to_string(h) + " ";
    ASSERT_TRUE(bAdmitted) << "router saw: " << sCommands;
    EXPECT_NE(std::find(vCommands.begin(), vCommands.end(), 2), vCommands.end());
    EXPECT_TRUE(uRouter.Errors().empty()) << uRouter.Errors().front();
    {
        std::lock_guard<std::mutex> g(uLock);
        // One join sends exactly one request. The assertion also guards the access to the first
        // element.
        ASSERT_EQ(vTargets.size(), 1u);
        EXPECT_EQ(vTargets[0].rfind("/as/wapi/join_meeting?XMLHTTPRequest=Y&MeetingId=4711&MeetingPassword=" +
                                        Utility::URLEncode(kMeetingPassword) + "&Name=Ada&Email=&AccountServerName=localhost&Version=",
                                    0),
                  0u);
        EXPECT_NE(vTargets[0].find("&client=pc&client_type=0"), std::string::npos);
    }
    // The logged reply shows the meeting id with its first three digits hidden.
    EXPECT_NE(m_uEnv.LogText().find("<__MeetingId__>XXX1</__MeetingId__>"), std::string::npos);
    g_oClient->Stop();
    uRouter.Stop();
}

TEST_F(JoinTest, RepliesThatCannotStartAJoinFailBeforeTheClientStarts) {
    StartServer([](const std::string&) { return JoinReply(); });
    struct Row {
        const char* sCase;
        std::string sReply;
        bool bGUI;
        int iChoice;
        std::string sMessage;
        std::string sMessageId;
    };
    // Each row stops the join at another point: an image limit of 0, no GUI to ask, and a user who
    // answers 0 to the support question. Only the last one carries a message id.
    const Row vRows[] = {
        {"MaxImage 0", JoinReply("", "0"), true, 1, "Invalid max cached image", ""},
        {"no GUI", JoinReply(), false, 1, "m_oGUI does not exist", ""},
        {"BeforeSignIn declined", JoinReply(Tag("MeetingType", "1")), true, 0,
         "Client.ClientInterface::JoinMeeting.StartRemoteSupport", "Client.ClientInterface::JoinMeeting.StartRemoteSupport"},
    };
    for (const Row& r : vRows) {
        m_pFacade->m_oGUI = r.bGUI ? &m_uGUI : nullptr;
        m_uGUI.m_iChoice = r.iChoice;
        // These values are process-wide, so each row clears what the row before may have stored.
        ClientBase::m_iMaxCachedImage = 0;
        ClientBase::m_iMeetingType = 0;
        auto uMeeting = std::make_unique<ScheduledMeeting>();
        CopyFixedText(uMeeting->m_sSignInStage, "BeforeSignIn");
        EXPECT_FALSE(Join(r.sReply, *uMeeting)) << r.sCase;
        EXPECT_EQ(m_sMessage, r.sMessage) << r.sCase;
        EXPECT_STREQ(m_sMessageId, r.sMessageId.c_str()) << r.sCase;
        EXPECT_FALSE(g_oClient->IsStarted()) << r.sCase;
    }
    m_pFacade->m_oGUI = &m_uGUI;
}

// A support session the user accepted is no refusal: when the client then cannot start, the
// caller gets that failure alone, not the id of the question the user answered.
TEST_F(JoinTest, AnAcceptedSupportSessionThatCannotStartReportsOnlyTheStartFailure) {
    // The answer 2 becomes the supporter's control level, which is checked further down.
    m_uGUI.m_iChoice = 2;
    ClientBase::m_iMaxCachedImage = 0;
    ClientBase::m_iMeetingType = 0;
    // Makes the client's start fail after the question has been answered. The flag is taken back
    // right after the join, before the checks.
    ClientState::m_bClientExiting = true;
    auto uMeeting = std::make_unique<ScheduledMeeting>();
    CopyFixedText(uMeeting->m_sSignInStage, "BeforeSignIn");
    const bool bJoined = Join(JoinReply(Tag("MeetingType", "1")), *uMeeting);
    ClientState::m_bClientExiting = false;
    EXPECT_FALSE(bJoined);
    EXPECT_EQ(ClientBase::m_iSupporterControlLevel.load(), 2) << "the user's answer was taken";
    EXPECT_EQ(m_sMessage, "the client did not start");
    EXPECT_STREQ(m_sMessageId, "");
    EXPECT_FALSE(g_oClient->IsStarted());
    m_uGUI.m_iChoice = 1;
}

TEST_F(JoinTest, ASupporteesServiceHandOverIsRecordedPrivatelyReportedAsFailedAndTheJoinGoesOn) {
    FakeMeetingRouter uRouter;
    ASSERT_NO_FATAL_FAILURE(StartMeetingRouter(uRouter));
    StartServer([](const std::string&) { return JoinReply(); });
    // The client's name is also the name of the data folder in which the cache file is looked for
    // below.
    std::strcpy(g_uIdentity.m_sClientName, "Quill");
    // After sign-in the front end's choice (command 7) grants control level 1: a supportee.
    auto uMeeting = std::make_unique<ScheduledMeeting>();
    CopyFixedText(uMeeting->m_sSignInStage, "AfterSignIn");
    ASSERT_TRUE(Join(JoinReply(Tag("MeetingType", "1")), *uMeeting)) << m_sMessage;
    EXPECT_TRUE(ClientBase::m_iUserType & 0x40);
    const auto vCommands = m_uGUI.Commands();
    // TestGUI refuses command 12, which is why the log has to hold the failure that is looked for
    // next.
    EXPECT_NE(std::find(vCommands.begin(), vCommands.end(), 12), vCommands.end()) << "the service was asked";
    EXPECT_NE(m_uEnv.LogText().find("start service mode call m_oGUI->Execute(START_GD_SERVICE,NULL) failed."),
              std::string::npos);
    EXPECT_TRUE(g_oClient->IsStarted()) << "the join goes on without the service";
    const std::string sCache = m_sRoot + "/data/Quill/private/RERerodudCache.txt";
    struct stat st {};
    ASSERT_EQ(stat(sCache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string sText = ReadFile(sCache);
    EXPECT_NE(sText.find("<__MEETING_PASSWORD__>" + kMeetingPassword + "</__MEETING_PASSWORD__>"), std::string::npos);
    // The file holds the user type with the bits 0x24 added, in decimal. A type of 0x42 would be
    // written as 102, which is 0x66.
    EXPECT_NE(sText.find("<__USER_TYPE__>" + std::to_string(ClientBase::m_iUserType.load() | 0x24) + "</__USER_TYPE__>"),
              std::string::npos);
    // The literal is a single backslash, the separator between host and user.
    EXPECT_NE(sText.find("\\"), std::string::npos) << "machine user name in host\\user form";
    g_oClient->Stop();
    uRouter.Stop();
}

TEST_F(JoinTest, QueryFailuresCarryTheServersKeyAndVersionMismatchEndsTheProcessAfterTheUpdater) {
    std::string sPage;
    StartServer([&](const std::string&) { return sPage; });
    // An ordinary refusal that still carries settings: USE_VELK_NUMBER is replaced by the cached
    // number from the same reply, and that happens although the join fails.
    sPage = Tag("Status", "FAILED") + Tag("ErrorCode", "3000") + Tag("Reason", "UserObject.Meeting.server_busy") +
            Tag("ConferenceNumber", "USE_VELK_NUMBER") + Tag("CachedVELKCallNumber", "+1 555 0142");
    auto uMeeting = std::make_unique<ScheduledMeeting>();
    EXPECT_FALSE(Join("", *uMeeting));
    EXPECT_STREQ(m_sMessageId, "UserObject.Meeting.server_busy");
    EXPECT_EQ(m_sMessage, "UserObject.Meeting.server_busy") << "without a dictionary entry the key itself";
    EXPECT_EQ(ClientBase::m_sConferenceNumber.Get(), "+1 555 0142");
    // Only the version mismatch further down may end the process.
    EXPECT_TRUE(m_vExitCodes.empty());

    sPage = Tag("Status", "FAILED") + Tag("ErrorCode", "2000") + Tag("Publisher", "Pub");
    std::strcpy(g_uIdentity.m_sClientName, "Quill");
    const std::string sArgs = m_sRoot + "/updater-args.txt";
    WriteRecorder(m_sRoot + "/Quendal.exe", sArgs);
    EXPECT_FALSE(Join("", *uMeeting));
    // The hook was called once, with code 0. In the real program nothing after that call would
    // run; here it returns, and the rest can be checked.
    EXPECT_EQ(m_vExitCodes, (std::vector<int> {0})) << "the process ends through the exit hook";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(sArgs); }, 20000));
    const std::string sText = ReadFile(m_sRoot + "/data/Quill/private/qnt7731vcmd.txt");
    EXPECT_NE(sText.find("<__MeetingPassword__>" + kMeetingPassword + "</__MeetingPassword__>\n"), std::string::npos);
    EXPECT_NE(sText.find("<__MeetingId__>4711</__MeetingId__>\n<__Role__>Attendee</__Role__>\n"), std::string::npos);
    EXPECT_TRUE(m_pFacade->IsDownloadStarted());
}

TEST_F(JoinTest, TheJoinDialogWaitsTenSecondsForAMeetingAndACancelEndsIt) {
    std::atomic<int> iReason{0};
    // The first reason makes the dialog wait and ask again. The second, used once iReason is 1,
    // ends the attempt at once.
    StartServer([&](const std::string&) {
        return Tag("Status", "FAILED") +
               Tag("Reason", iReason == 0 ? "UserObject.Meeting.meeting_not_started" : "UserObject.Meeting.attendee_email_required");
    });
    VJoinMeetingDialog uDialog;
    uDialog.m_bTimeCritical = false;
    CopyFixedText(uDialog.m_sServerAddress, "localhost");
    CopyFixedText(uDialog.m_sMeetingId, "4711");
    std::vector<int> vSleeps;
    // Takes the place of the real sleep, so no time passes. Both requests fail with 5074 and are
    // followed by a wait of 10000 ms; the cancel during the second wait ends the dialog with 5073.
    // The list is read only after Join, when the dialog's thread has ended.
    DialogClock::m_pSleep = [&](int iMs) {
        vSleeps.push_back(iMs);
        if (vSleeps.size() == 2)
            uDialog.Cancel();
    };
    TakePostedIds();
    ASSERT_TRUE(uDialog.StartThread());
    uDialog.Join();
    EXPECT_EQ(TakePostedIds(), (std::vector<int> {5074, 5074, 5073}));
    EXPECT_EQ(vSleeps, (std::vector<int> {10000, 10000}));
    // The next join starts uncancelled.
    iReason = 1;
    VJoinMeetingDialog* pDialog = &uDialog;
    (void)pDialog;
    VJoinMeetingDialog uSecond;
    uSecond.m_bTimeCritical = false;
    // The flag is set as if left over from an earlier cancel. Starting has to clear it, or the
    // dialog would end as cancelled instead of with the 5075 expected below.
    uSecond.m_bCanceled = true;
    CopyFixedText(uSecond.m_sServerAddress, "localhost");
    ASSERT_TRUE(uSecond.StartThread());
    uSecond.Join();
    EXPECT_EQ(TakePostedIds(), (std::vector<int> {5075}));
}

TEST_F(JoinTest, TheLogInDialogTakesAtLeastTwoSecondsAndIgnoresAnUnknownNextAction) {
    StartServer([](const std::string&) { return LoginReply(); });
    // The clock stands still, so the log-in seems to take no time and the whole two seconds remain
    // to be slept.
    DialogClock::m_pNow = [] { return int64_t {1000}; };
    std::vector<int> vSleeps;
    DialogClock::m_pSleep = [&](int iMs) { vSleeps.push_back(iMs); };
    VLoginDialog uDialog;
    uDialog.m_bTimeCritical = false;
    CopyFixedText(uDialog.m_sServerAddress, "localhost");
    CopyFixedText(uDialog.m_sEmail, "ada@example.com");
    CopyFixedText(uDialog.m_sPassword, kPassword.c_str());
    // An action the dialog doesn't know. It is noted in the log, and the log-in still counts as
    // successful.
    uDialog.m_iLoginNextAction = 7;
    TakePostedIds();
    ASSERT_TRUE(uDialog.StartThread());
    uDialog.Join();
    EXPECT_EQ(vSleeps, (std::vector<int> {2000}));
    EXPECT_EQ(TakePostedIds(), (std::vector<int> {5064}));
    EXPECT_TRUE(uDialog.m_bLoggedIn);
    EXPECT_NE(m_uEnv.LogText().find("invalid m_iLoginNextAction"), std::string::npos);
}

// The scheduling dialog answers from the list a log-in fetched: a successful log-in asks the
// account server for it once.
TEST_F(JoinTest, ASuccessfulLogInFetchesTheScheduledMeetingList) {
    std::vector<std::string> vTargets;
    std::mutex uLock;
    StartServer([&](const std::string& s) {
        std::lock_guard<std::mutex> g(uLock);
        vTargets.push_back(s);
        // A bare SUCCESS without any meeting is enough for the list to count as fetched.
        if (s.rfind(ScheduledMeetingService::LIST_PATH, 0) == 0)
            return Tag("Status", "SUCCESS");
        return LoginReply();
    });
    // Skips the dialog's minimum duration of two seconds.
    DialogClock::m_pSleep = [](int) {};
    // The flag is process-wide; cleared here, it can only be set again by this log-in.
    FacadeSettings::m_bScheduledMeetingListFetched = false;
    VLoginDialog uDialog;
    uDialog.m_bTimeCritical = false;
    CopyFixedText(uDialog.m_sServerAddress, "localhost");
    CopyFixedText(uDialog.m_sEmail, "ada@example.com");
    CopyFixedText(uDialog.m_sPassword, kPassword.c_str());
    TakePostedIds();
    ASSERT_TRUE(uDialog.StartThread());
    uDialog.Join();
    EXPECT_TRUE(uDialog.m_bLoggedIn);
    std::lock_guard<std::mutex> g(uLock);
    // Counts only the targets that begin with the list's path, since the log-in request is
    // recorded as well.
    size_t iListRequests = 0;
    for (const std::string& s : vTargets)
        iListRequests += s.rfind(ScheduledMeetingService::LIST_PATH, 0) == 0;
    EXPECT_EQ(iListRequests, 1u);
    EXPECT_TRUE(FacadeSettings::m_bScheduledMeetingListFetched);
}

// A failure during the meeting is reported to the account server that admitted it.
TEST_F(JoinTest, TheJoinPointsTheErrorReportAtTheAccountServer) {
    FakeMeetingRouter uRouter;
    ASSERT_NO_FATAL_FAILURE(StartMeetingRouter(uRouter));
    StartServer([](const std::string&) { return JoinReply(); });
    LoopbackListener uSink;
    // Cleared first, so that the report server found after the join can only come from the join's
    // reply.
    ErrorHandler::SetReportServer("", "");
    auto uMeeting = std::make_unique<ScheduledMeeting>();
    ASSERT_TRUE(Join(JoinReply(Tag("AccountServerExternalIP", "127.0.0.1")), *uMeeting)) << m_sMessage;
    ASSERT_TRUE(ErrorHandler::IsReportServerConfigured());
    g_oClient->Stop();
    uRouter.Stop();
    // The account server's address with the report page's port, here the sink's.
    ErrorHandler::SetReportPortForTesting(uSink.m_iPort);
    std::string sReceived;
    // The sink receives on a thread of its own while this one posts. sReceived is read only after
    // the join of that thread, so it needs no lock.
    std::thread t([&] { sReceived = uSink.ReceiveAll(); });
    const bool bPosted = ErrorHandler::PostReport("joined");
    t.join();
    // The report server is process-wide, so it is cleared again before the results are checked.
    ErrorHandler::SetReportServer("", "");
    EXPECT_TRUE(bPosted);
    EXPECT_EQ(sReceived.rfind(std::string("POST ") + ErrorHandler::REPORT_PAGE, 0), 0u) << sReceived;
}

}  // namespace
