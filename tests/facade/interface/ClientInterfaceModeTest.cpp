// The facade's start-up in converter, player and live mode. Every run happens in a fresh
// process (the services it creates are process-wide): the test copies its own executable into
// a fixture folder, so that the copy's program folder is the fixture's "bin", and runs the copy
// with the private temporary folder under the fixture's "tmp" and the current directory in its
// "cwd". The child writes what it observed as "name=value" lines for the parent to check.
#include "facade/interface/ClientInterface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "client/connection/Client.h"
#include "facade/FacadeSettings.h"
#include "facade/interface/DictionaryMissing.h"
#include "facade/interface/MyChatHistory.h"
#include "media/codecs/CodecInterface.h"
#include "platform/NamedMutex.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/CrashHandler.h"
#include "support/ErrorHandler.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "common/PrivateTestFolder.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"

namespace fs = std::filesystem;

namespace {

// Holds the case name for the child, such as "converter-twice". Its mere presence also matters: it
// makes the static initialiser below register FacadeChild.Run, and it makes the parent fixture's
// SetUp skip, so it must be set in the child's environment and not in the parent's.
constexpr const char* kChildVariable = "QL_FACADE_TEST_CHILD";
// Path of the file in which the child leaves its observations. Run passes an absolute path under
// the fixture's root, because the child's current directory is "cwd".
constexpr const char* kResultVariable = "QL_FACADE_TEST_RESULT";

// Reads in binary, so that CR LF and any odd byte arrive unchanged. A file that cannot be opened
// yields an empty string and no error, so a test that searches a log that was not written fails on
// its find, and Run gets an empty map.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds the text of a Cache.xml from key and value pairs, in the order given, with CR LF after
// the opening line and after each pair. Keys and values go in as they are, without escaping, so a
// value must not hold characters that have a meaning in the markup. An empty list gives a file
// with the outer element alone.
std::string CacheFile(const std::vector<std::pair<std::string, std::string>>& vKeys) {
    std::string s = "<__CACHE__>\r\n";
    for (const auto& [k, v] : vKeys)
        s += "<__" + k + "__>" + v + "</__" + k + "__>\r\n";
    return s + "</__CACHE__>";
}

// ---- the child side ------------------------------------------------------------------------

class Recorder {
public:
    // Mode "w" empties an existing file, so one Recorder has to serve the whole run: a second one
    // on the same path would wipe the lines already written.
    explicit Recorder(const char* sPath) : m_pFile(std::fopen(sPath, "w")) {}
    ~Recorder() {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    template <typename T>
    void Put(const char* sName, const T& v) {
        // The stream settles how values look to the parent: a bool becomes 1 or 0, since boolalpha
        // is not set, and a number its decimal digits. That is why the tests compare with "1" and
        // "0". A value has to fit on one line, as Run reads the file line by line.
        std::ostringstream s;
        s << v;
        std::fprintf(m_pFile, "%s=%s\n", sName, s.str().c_str());
        // Flushed after each line, so that what was observed before a crash later in the child is
        // still there for the parent to read.
        std::fflush(m_pFile);
    }

private:
    FILE* m_pFile;
};

// Takes a snapshot of the process-wide state after the constructor has returned or thrown. The
// names given to Put are the only link with the tables of the parent tests: a name that is missing
// here reads there as an empty string. When you rename one, change both sides.
void RecordState(Recorder& r) {
    // The service pointers are tested before use because this also runs after a failed start, when
    // some services may not have been created. A missing one is recorded as an empty string or 0
    // and does not crash the child.
    r.Put("log.file", g_oMyLog ? g_oMyLog.load()->GetLogFile() : std::string());
    r.Put("cache.file", g_oMyConfigure ? g_oMyConfigure->GetFilePath() : std::string());
    r.Put("client", g_oClient != nullptr);
    r.Put("client.started", g_oClient && g_oClient->IsStarted());
    r.Put("protected.global", g_oProtectedGlobal != nullptr);
    r.Put("translator", g_oTranslator != nullptr);
    r.Put("translator.folder", g_oTranslator ? g_oTranslator->m_sDirectory : std::string());
    r.Put("chat.file", g_oMyChatHistory ? g_oMyChatHistory->m_sFilePath : std::string());
    r.Put("log.level", g_iLogLevel);
    r.Put("dump.type", g_iMiniDumpType.load());
    r.Put("max.user", g_iMaxUser.load());
    r.Put("workstation.uid", FacadeSettings::m_sWorkstationUid.Get());
    r.Put("workstation.id", FacadeSettings::m_sWorkstationId.Get());
    r.Put("computer", FacadeSettings::m_sComputerName.Get());
    r.Put("ui.language", FacadeSettings::m_iUILanguageId.load());
    r.Put("language.code", FacadeSettings::m_sLanguageCode.Get());
    r.Put("chinese", FacadeSettings::m_bChineseLanguage.load());
    // The rows of the configuration table.
    r.Put("TRACE_LEVEL", ClientBase::m_iTraceLevel.load());
    // Recorded apart from TRACE_LEVEL because it is a second variable fed by the same key: with
    // TRACE_LEVEL set to 5, ConfigurationRowsTable expects 5 in both.
    r.Put("web.trace", FacadeSettings::m_iWebTraceLevel.load());
    r.Put("TRACE_LEVEL1", FacadeSettings::m_iTraceLevel1.load());
    r.Put("MAX_FREE_TALK_PARTICIPANT1", ClientBase::m_iMaxFreeTalkParticipant.load());
    r.Put("SORT_ATTENDEE_OPTION", ClientBase::m_iSortAttendeeOption.load());
    r.Put("OPTIMIZATION_OPTION", FacadeSettings::m_iOptimizationOption.load());
    r.Put("voip.disabled", FacadeSettings::m_bVoipDisabled.load());
    r.Put("no.default.audio.mode", FacadeSettings::m_bNoDefaultAudioMode.load());
    r.Put("default.audio.mode", ClientBase::m_iDefaultAudioMode.load());
    r.Put("audio.mode", ClientBase::m_iAudioMode.load());
    r.Put("telephone.chosen", FacadeSettings::m_bTelephoneChosen.load());
    r.Put("HTTPS_PACKET_SIZE", FacadeSettings::m_iHttpsPacketSize.load());
    r.Put("QA_TEST", FacadeSettings::m_bQATest.load());
    r.Put("SU_INTERVAL1", ClientBase::m_iScreenUpdateInterval.load());
    r.Put("ANNOTATION_COLOR", FacadeSettings::m_iAnnotationColor.load());
    r.Put("ANNOTATION_PEN_SIZE", FacadeSettings::m_iAnnotationPenSize.load());
    r.Put("CHAT_WINDOW_WIDTH", FacadeSettings::m_iChatWindowWidth.load());
    r.Put("CHAT_WINDOW_HEIGHT", FacadeSettings::m_iChatWindowHeight.load());
    r.Put("ATTENDEE_EMAIL", FacadeSettings::m_sAttendeeEmail.Get());
    r.Put("LOGIN_TITLE", ClientBase::m_sLoginTitle.Get());
    r.Put("GUI_IMAGE_QUALITY", FacadeSettings::m_iGUIImageQuality.load());
    r.Put("IS_DEBUG", ClientBase::m_bIsDebug.load());
    r.Put("REMOVE_ATTENDEE_CLIENT", ClientBase::m_bRemoveAttendeeClient.load());
    r.Put("DISPLAY_ATTENDEE_LIST", ClientBase::m_bDisplayAttendeeList.load());
    r.Put("ATTENDEE_CAN_RECORD", ClientBase::m_bAttendeeCanRecord.load());
    r.Put("DELETE_COMMAND_PARAMETER_FILE", FacadeSettings::m_bDeleteCommandParameterFile.load());
    r.Put("AUTO_START_TO_BLANK_PRESENTER_SCREEN", FacadeSettings::m_bAutoStartToBlankPresenterScreen.load());
    r.Put("HIDE_HOST_ACCESS_CODE", FacadeSettings::m_bHideHostAccessCode.load());
    r.Put("EnableSkin", FacadeSettings::m_bEnableSkin.load());
    r.Put("FSU_INTERVAL", FacadeSettings::m_iFullScreenUpdateInterval.load());
    r.Put("MaxProcessCPUUsage1", ClientBase::m_iMaxProcessCPUUsage.load());
    r.Put("MaxComputerCPUUsage", ClientBase::m_iMaxComputerCPUUsage.load());
    r.Put("SEND_BUFFER_SIZE", FacadeSettings::m_iSendBufferSize.load());
    r.Put("reports.server", ErrorHandler::IsReportServerConfigured());
    r.Put("RECEIVE_BUFFER_SIZE", FacadeSettings::m_iReceiveBufferSize.load());
    r.Put("USE_MY_BUFFER_SIZE", FacadeSettings::m_bUseMyBufferSize.load());
    // Not named after its key, GOOD_CONNECTION1, because another key has a say in it:
    // ConfigurationRowsTable sets that key to Y and still expects 0 here, since
    // ENABLE_DESKTOP_STREAMING is N.
    r.Put("good.connection", FacadeSettings::m_bGoodConnection.load());
    r.Put("DELTA_SIZE_FOR_GOOD_CONNECTION1", ClientBase::m_iDeltaSizeForGoodConnection.load());
    r.Put("DELTA_SIZE_FOR_POOR_CONNECTION1", ClientBase::m_iDeltaSizeForPoorConnection.load());
    r.Put("USE_WELL_KNOWN_DOMAIN", FacadeSettings::m_bUseWellKnownDomain.load());
    r.Put("AUDIO_API", FacadeSettings::m_iAudioApi.load());
    r.Put("CAMERA_SELECTED", FacadeSettings::m_sCameraSelected.Get());
    r.Put("AUTO_START_SHARING", ClientBase::m_bAutoStartSharing.load());
    r.Put("USE_MAX_RESOLUTION_VIDEO", ClientBase::m_bUseMaxResolutionVideo.load());
    r.Put("camera.resolution.index", FacadeSettings::m_iCameraResolutionIndex.load());
    r.Put("MY_ENABLE_TELEPRESENCE", ClientBase::m_bMyEnableTelepresence.load());
    // The high quality comes from HIGH_IMAGE_QUALITY_IN_PERCENTAGE; the low one has no key in
    // these tests and follows from the high one, 80 giving 68.
    r.Put("high.quality", g_iHighImageQuality);
    r.Put("low.quality", g_iLowImageQuality);
    r.Put("MY_CAMERA_IN_MIRROR_IMAGE", FacadeSettings::m_bMyCameraInMirrorImage.load());
    r.Put("available.memory.positive", FacadeSettings::m_lAvailableMemory.load() > 0);
    r.Put("EMAIL_CLIENT_TYPE", FacadeSettings::m_iEmailClientType.load());
    r.Put("RECORDING_QUALITY", FacadeSettings::m_iRecordingQuality.load());
    r.Put("desktop.streaming", ClientBase::m_bEnableDesktopStreaming.load());
    r.Put("ENABLE_CAMERA_DEVICE", ClientBase::m_bEnableCameraDevice.load());
    r.Put("ENABLE_AUDIO_DEVICE", g_bEnableAudioDevice.load());
    r.Put("FORCE_SUPPORTEE_TO_BE_PRESENTER", ClientBase::m_bForceSupporteeToBePresenter.load());
    r.Put("SUPPORTEE_NOT_IN_SERVICE_MODE", FacadeSettings::m_bSupporteeNotInServiceMode.load());
    r.Put("DISABLE_VIDEO_RECORDING", FacadeSettings::m_bDisableVideoRecording.load());
    r.Put("DISABLE_REMEMBER_ME", FacadeSettings::m_bDisableRememberMe.load());
    // Records the length of the key and not its text, so neither the result file nor a failed
    // comparison shows the key.
    r.Put("aes.key.length", FacadeSettings::m_sMeetingManagerKey.Get().size());
    r.Put("aes.iv", FacadeSettings::m_sMeetingManagerIV.Get());
    r.Put("USE_DPI_FOR_IMAGE_BUFFER", FacadeSettings::m_bUseDPIForImageBuffer.load());
    r.Put("RECORDING_STORAGE_FILE_PATH", FacadeSettings::m_sRecordingStorageFilePath.Get());
    r.Put("ENABLE_AUTO_RECORDING", FacadeSettings::m_bEnableAutoRecording.load());
    r.Put("IS_PUSH", FacadeSettings::m_bIsPush.load());
    r.Put("privilege", FacadeSettings::m_iMeetingPrivilege.load());
    r.Put("session.flag", FacadeSettings::m_sSessionFlag.Get());
    r.Put("connection.state", ClientBase::m_hConnectionState.load());
}

// The child's work. It is a test only in the copy that the mode tests start (registered below
// when the child's variable is set), so a plain run, and CTest's list of tests, never has it.
class FacadeChild : public ::testing::Test {
public:
    void TestBody() override;
};

// Runs one start-up case: sets the mode flags, constructs the facade, records the outcome and then
// the state, and leaves the process without returning to the test framework. Since it never
// returns, a check made with EXPECT here would have no effect on the exit status; findings must go
// through the Recorder.
void FacadeChild::TestBody() {
    const char* sCase = std::getenv(kChildVariable);
    const char* sResult = std::getenv(kResultVariable);
    if (!sCase || !sResult)
        GTEST_SKIP() << "runs only as the child of the mode tests";
    const std::string sMode = sCase;
    Recorder r(sResult);
    // These flags select the mode and must be set before the facade is constructed. The test is
    // for a prefix, so "converter-twice" counts as a converter. A converter sets both flags, a
    // player g_bRecordPlay alone, and "live" neither.
    g_bRecordPlay = sMode.rfind("converter", 0) == 0 || sMode.rfind("player", 0) == 0;
    g_bRecordConverter = sMode.rfind("converter", 0) == 0;
    // Stays null when the constructor throws, which is how "facade" comes to be 0 below. On
    // success the object is deliberately left undeleted, so that RecordState sees the services
    // while the facade is alive.
    ClientInterface* pFacade = nullptr;
    try {
        pFacade = new ClientInterface();
        r.Put("error", "");
    } catch (const DictionaryMissing& e) {
        // This handler stands before the one for runtime_error because handlers are tried in order
        // and this one alone can record the list of files. An exception of another type is not
        // caught here, so the body does not reach its _exit(0).
        r.Put("error", e.what());
        r.Put("error.files", e.Files());
    } catch (const std::runtime_error& e) {
        r.Put("error", e.what());
    }
    // Constructs a second facade in the same process and compares the addresses from before and
    // after: equal pointers mean that the existing services were kept and not replaced. The second
    // facade is destroyed at the end of this block, so RecordState below describes the state after
    // that.
    if (sMode == "converter-twice") {
        Client* pClient = g_oClient;
        Translator* pTranslator = g_oTranslator;
        ClientInterface uSecond;
        r.Put("second.same.client", pClient == g_oClient);
        r.Put("second.same.translator", pTranslator == g_oTranslator);
    }
    r.Put("facade", pFacade != nullptr);
    // Runs after a failed start too: LiveClientStopsWithoutDictionary depends on getting "facade"
    // as 0 together with the error, and not an empty result.
    RecordState(r);
    // The process ends here: the services live until its end.
    std::fflush(nullptr);
    // _exit runs no destructors and no exit handlers and does not flush stdio, hence the fflush
    // just before it. Status 0 tells the parent that the body ran to its end; whether the facade
    // started is told by the recorded "facade" and "error" lines.
    _exit(0);
}

// Runs during static initialisation, before the framework collects its tests. Without the variable
// the && stops at its left side and nothing is registered; with it, the comma operator drops the
// result of RegisterTest and yields true. The suite and test names must match the filter that Run
// passes, "FacadeChild.Run", or the child would run no test at all.
[[maybe_unused]] const bool g_bChildRegistered =
    std::getenv(kChildVariable) != nullptr &&
    (::testing::RegisterTest("FacadeChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new FacadeChild; }),
     true);

// ---- the parent side -----------------------------------------------------------------------

class ClientInterfaceModeTest : public ::testing::Test {
protected:
    // Lays out a fresh root for each test, as the framework makes a new fixture object every time.
    // Several calls of Run within one test share that root, which is what lets
    // WorkstationIdIsMadeOnceAndKept find the first run's configuration in the second.
    void SetUp() override {
        // A process with this variable is itself a child. Were the parent tests to run in it, they
        // would start children of their own; the filter already keeps them out, and this holds
        // even without the filter.
        if (std::getenv(kChildVariable))
            GTEST_SKIP();
        m_pFolder = std::make_unique<PrivateTestFolder>("facade-mode");
        m_uRoot = m_pFolder->Path();
        ASSERT_FALSE(m_uRoot.empty());
        for (const char* s : {"bin", "tmp", "cwd"})
            fs::create_directories(m_uRoot / s);
        // Sets mode 0700 outright, whatever the umask left from create_directories. The tests that
        // create the private folder in advance do the same for it.
        fs::permissions(m_uRoot / "tmp", fs::perms::owner_all);
        m_uExe = m_uRoot / "bin" / "ClientInterfaceModeTest";
        // A real copy and not a link: Linux resolves a link when it runs a program, so the child's
        // own /proc/self/exe would name the original's folder instead of the fixture's "bin".
        fs::copy_file("/proc/self/exe", m_uExe);
        // The path where the child is expected to put its private folder, for example
        // tmp/quillora-1000 for effective user id 1000. It is worked out here and not created:
        // tests that plant files in it have to make it first, and one test puts a link in its
        // place.
        m_uPrivate = m_uRoot / "tmp" / ("quillora-" + std::to_string(geteuid()));
    }

    // Runs one child; returns its observations.
    std::map<std::string, std::string> Run(const std::string& sCase) {
        const fs::path uResult = m_uRoot / "result.txt";
        // Drops the result of an earlier Run in the same test, so that a child that dies before it
        // writes anything is not credited with the old lines.
        fs::remove(uResult);
        pid_t iChild = fork();
        if (iChild == 0) {
            // Everything from here to execl happens in the forked child, so neither the directory
            // nor the variables set below change the parent. Variables that a test has set in the
            // parent, such as LANG, are inherited.
            if (chdir((m_uRoot / "cwd").c_str()) != 0)
                _exit(80);
            setenv("TMPDIR", (m_uRoot / "tmp").c_str(), 1);
            // The installed dictionaries' folder is the test's own, whatever is installed.
            setenv(Translator::INSTALLED_FOLDER_VARIABLE, (m_uRoot / "share").c_str(), 1);
            setenv(kChildVariable, sCase.c_str(), 1);
            setenv(kResultVariable, uResult.c_str(), 1);
            execl(m_uExe.c_str(), m_uExe.c_str(), "--gtest_filter=FacadeChild.Run", nullptr);
            // Reached only if execl failed. The codes 80 and 81 tell a failed chdir from a failed
            // exec; the message below prints the raw wait status, in which they appear as 80 * 256
            // = 20480 and 81 * 256 = 20736. _exit keeps the forked copy from running the parent's
            // exit handlers or writing its buffered output twice.
            _exit(81);
        }
        int iStatus = 0;
        // Waits for the child's end, so its log, configuration and result file are complete when
        // the test reads them.
        waitpid(iChild, &iStatus, 0);
        // A failed expectation does not end the function, so whatever the child managed to record
        // is still returned and checked, which helps to see how far it got.
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << sCase << " status " << iStatus;
        std::map<std::string, std::string> m;
        std::istringstream s(ReadFile(uResult));
        std::string sLine;
        while (std::getline(s, sLine)) {
            // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives
            // the name "a" and the value "b=c". A line without one is ignored, and a name recorded
            // twice keeps its last value.
            const size_t i = sLine.find('=');
            if (i != std::string::npos)
                m[sLine.substr(0, i)] = sLine.substr(i + 1);
        }
        return m;
    }

    // Writes a dictionary with a single entry, enough for a live client to start. "bin" is the
    // program's own folder; "share" is the one Run names as the installed folder. SetUp does not
    // create "share", so it is made here when needed.
    void WriteDictionary(const char* sFolder = "bin") {
        fs::create_directories(m_uRoot / sFolder);
        std::ofstream(m_uRoot / sFolder / "dictionary_client_ENG.gdd") << "Some.Key\tSome text\t\n";
    }

    std::unique_ptr<PrivateTestFolder> m_pFolder;
    // The fixture's root, the copied executable in its "bin", and the private folder expected
    // under its "tmp". All three are valid only after SetUp.
    fs::path m_uRoot, m_uExe, m_uPrivate;
};

TEST_F(ClientInterfaceModeTest, ConverterWritesLogAndConfigurationInThePrivateFolderOnly) {
    auto m = Run("converter");
    EXPECT_EQ(m["error"], "");
    // Needed beside the check of "error": looking up a name that was not recorded gives an empty
    // string, so an empty "error" alone would also fit a child that recorded nothing.
    EXPECT_EQ(m["facade"], "1");
    EXPECT_EQ(m["log.file"], (m_uPrivate / "GDRecordConverter.txt").string());
    EXPECT_EQ(m["cache.file"], (m_uPrivate / "Cache.xml").string());
    EXPECT_TRUE(fs::exists(m_uPrivate / "GDRecordConverter.txt"));
    EXPECT_TRUE(fs::exists(m_uPrivate / "Cache.xml"));
    // Nothing beside the program, nothing in the current directory, no hook folder.
    std::vector<std::string> vBin;
    for (auto& e : fs::directory_iterator(m_uRoot / "bin"))
        vBin.push_back(e.path().filename().string());
    // The copied executable is the one entry allowed, so a log, a Cache.xml or a folder created
    // beside the program would show up in this comparison by name.
    EXPECT_EQ(vBin, std::vector<std::string>{"ClientInterfaceModeTest"});
    EXPECT_TRUE(fs::is_empty(m_uRoot / "cwd"));
    // The client exists and was never started; no dictionary is no reason to stop.
    EXPECT_EQ(m["client"], "1");
    EXPECT_EQ(m["client.started"], "0");
    EXPECT_EQ(m["protected.global"], "1");
    EXPECT_EQ(m["translator"], "1");
    EXPECT_EQ(m["chat.file"], (m_uRoot / "bin" / "ChatHistory.txt").string());
    EXPECT_EQ(m["max.user"], "3072");
    EXPECT_EQ(m["log.level"], "3");
    EXPECT_EQ(m["dump.type"], "81");
    const std::string sLog = ReadFile(m_uPrivate / "GDRecordConverter.txt");
    EXPECT_NE(sLog.find("Log is initialized: OS = "), std::string::npos);
    // The missing dictionary is logged in converter mode as well, though the start goes on. The
    // same text is found in the live client's log, where the start ends with an exception.
    EXPECT_NE(sLog.find("LoadDictionary failed. Exit. m_sDirectory = "), std::string::npos);
    EXPECT_NE(sLog.find("g_uIdentity.m_sClientName = "), std::string::npos);
}

TEST_F(ClientInterfaceModeTest, PlayerModeNamesItsLog) {
    auto m = Run("player");
    EXPECT_EQ(m["log.file"], (m_uPrivate / "GDRecordPlayerCore.txt").string());
    EXPECT_EQ(m["cache.file"], (m_uPrivate / "Cache.xml").string());
    EXPECT_EQ(m["client.started"], "0");
}

TEST_F(ClientInterfaceModeTest, LiveClientKeepsItsConfigurationBesideTheProgram) {
    // Must come before Run: a live client without a dictionary throws, as the test after the next
    // one shows, and there would be no configuration to look for.
    WriteDictionary();
    auto m = Run("live");
    EXPECT_EQ(m["error"], "");
    EXPECT_EQ(m["log.file"], (m_uPrivate / "qnt7731v.txt").string());
    EXPECT_EQ(m["cache.file"], (m_uRoot / "bin" / "Cache.xml").string());
    EXPECT_TRUE(fs::exists(m_uRoot / "bin" / "Cache.xml"));
    EXPECT_EQ(m["client.started"], "0");
}

TEST_F(ClientInterfaceModeTest, LiveClientStopsWithoutDictionary) {
    auto m = Run("live");
    EXPECT_EQ(m["error"], "LoadDictionary failed");
    // The error names every file it looked for: beside the program, then the installed one.
    EXPECT_EQ(m["error.files"], (m_uRoot / "bin" / "dictionary_client_ENG.gdd").string() + ", " +
                                    (m_uRoot / "share" / "dictionary_client_ENG.gdd").string());
    // The constructor threw, so the pointer in the child was never assigned. The log below was
    // nevertheless written, which shows that it is opened before the dictionaries are loaded.
    EXPECT_EQ(m["facade"], "0");
    EXPECT_NE(ReadFile(m_uPrivate / "qnt7731v.txt").find("LoadDictionary failed. Exit. m_sDirectory = "),
              std::string::npos);
}

// A front end built against the installed library has no dictionaries beside it: it takes
// the installed ones.
TEST_F(ClientInterfaceModeTest, LiveClientTakesTheInstalledDictionariesWhenItsFolderHasNone) {
    // Puts the dictionary in "share" and leaves "bin" without one, so a start that succeeds must
    // have used the second folder; the translator's recorded folder confirms it.
    WriteDictionary("share");
    auto m = Run("live");
    EXPECT_EQ(m["error"], "");
    EXPECT_EQ(m["facade"], "1");
    EXPECT_EQ(m["translator.folder"], (m_uRoot / "share").string());
}

TEST_F(ClientInterfaceModeTest, QALogInTheCurrentDirectoryRenamesTheLog) {
    // The file is planted in the current directory and not in the private folder, where a
    // converter keeps its own configuration. Without it the log would be named
    // GDRecordConverter.txt, as in the first test.
    std::ofstream(m_uRoot / "cwd" / "Cache.xml") << CacheFile({{"QALog", "Yes"}});
    auto m = Run("converter");
    const std::string sName = fs::path(m["log.file"]).filename().string();
    // Checks the start of the name alone, since what follows the hyphen is not fixed by the test.
    // The next line checks that the renamed log still lies in the private folder.
    EXPECT_EQ(sName.rfind("qnt7731v-", 0), 0u) << sName;
    EXPECT_EQ(fs::path(m["log.file"]).parent_path(), m_uPrivate);
}

TEST_F(ClientInterfaceModeTest, SecondInitialisationIsRefusedAndLogged) {
    auto m = Run("converter-twice");
    EXPECT_EQ(m["second.same.client"], "1");
    EXPECT_EQ(m["second.same.translator"], "1");
    const std::string sLog = ReadFile(m_uPrivate / "GDRecordConverter.txt");
    // One message for each service that found itself already created. The texts, odd spelling
    // included, must match the log exactly.
    for (const char* s : {"More than log instance, reported from MyLog::Initialize()", "m_oProtectedGlobal exists",
                          "m_oMyConfigureSingleton exist", "m_oMyChatHistorySingleton exist"})
        EXPECT_NE(sLog.find(s), std::string::npos) << s;
}

TEST_F(ClientInterfaceModeTest, WorkstationIdIsMadeOnceAndKept) {
    auto m1 = Run("converter");
    const std::string sUid = m1["workstation.uid"];
    EXPECT_GT(sUid.size(), 20u);
    // The workstation id is the uid, a hyphen and the computer name: uid "abc" on "pc1" would give
    // "abc-pc1". Only the uid is looked for in the configuration file.
    EXPECT_EQ(m1["workstation.id"], sUid + "-" + m1["computer"]);
    EXPECT_NE(ReadFile(m_uPrivate / "Cache.xml").find("<__WORKSTATION_UID__>" + sUid + "</__WORKSTATION_UID__>"),
              std::string::npos);
    // The second child starts with the Cache.xml that the first one left, so an equal uid means it
    // was read back and not made anew.
    auto m2 = Run("converter");
    EXPECT_EQ(m2["workstation.uid"], sUid);
}

TEST_F(ClientInterfaceModeTest, ConfigurationRowsTable) {
    // The folder has to exist before the child starts, as the configuration is planted in it. The
    // stream below is a temporary, so the file is closed and complete by the end of its statement,
    // before Run.
    fs::create_directories(m_uPrivate);
    fs::permissions(m_uPrivate, fs::perms::owner_all);
    std::ofstream(m_uPrivate / "Cache.xml") << CacheFile({
        {"TRACE_LEVEL", "5"}, {"TRACE_LEVEL1", "7"}, {"WORKSTATION_UID", "kept-id"},
        {"MAX_FREE_TALK_PARTICIPANT1", "12"}, {"SORT_ATTENDEE_OPTION", "1"}, {"OPTIMIZATION_OPTION", "cpu"},
        {"DISABLE_VOIP", "Yes"}, {"DEFAULT_AUDIO_MODE", "2"}, {"USE_TELEPHONE", "Yes"},
        {"HTTPS_PACKET_SIZE", "8192"}, {"QA_TEST", "Y"}, {"SU_INTERVAL1", "60"}, {"ANNOTATION_COLOR", "5"},
        {"ANNOTATION_PEN_SIZE", "6"}, {"CHAT_WINDOW_WIDTH", "500"}, {"CHAT_WINDOW_HEIGHT", "300"},
        {"ATTENDEE_EMAIL", "a@example.org"}, {"LOGIN_TITLE", "Title.Key"}, {"GUI_IMAGE_QUALITY", "3"},
        {"IS_DEBUG", "Y"}, {"REMOVE_ATTENDEE_CLIENT", "Y"}, {"DISPLAY_ATTENDEE_LIST", "N"},
        {"ATTENDEE_CAN_RECORD", "y"}, {"DELETE_COMMAND_PARAMETER_FILE", "N"},
        {"AUTO_START_TO_BLANK_PRESENTER_SCREEN", "Y"}, {"HIDE_HOST_ACCESS_CODE", "Y"}, {"EnableSkin", "N"},
        {"FSU_INTERVAL", "9"}, {"MaxProcessCPUUsage1", "50"}, {"MaxComputerCPUUsage", "95"},
        {"SEND_BUFFER_SIZE", "1000"}, {"RECEIVE_BUFFER_SIZE", "2000"}, {"USE_MY_BUFFER_SIZE", "Y"},
        {"GOOD_CONNECTION1", "Y"}, {"DELTA_SIZE_FOR_GOOD_CONNECTION1", "0"},
        {"DELTA_SIZE_FOR_POOR_CONNECTION1", "300"}, {"USE_WELL_KNOWN_DOMAIN", "Y"}, {"AUDIO_API", "2"},
        {"CAMERA_SELECTED", "cam 1"}, {"AUTO_START_SHARING", "N"}, {"USE_MAX_RESOLUTION_VIDEO", "N"},
        {"MY_ENABLE_TELEPRESENCE", "Y"}, {"HIGH_IMAGE_QUALITY_IN_PERCENTAGE", "80"},
        {"MY_CAMERA_IN_MIRROR_IMAGE", "Y"}, {"EMAIL_CLIENT_TYPE", "2"}, {"RECORDING_QUALITY", "70"},
        {"ENABLE_DESKTOP_STREAMING", "N"}, {"ENABLE_CAMERA_DEVICE", "N"}, {"ENABLE_AUDIO_DEVICE", "N"},
        {"FORCE_SUPPORTEE_TO_BE_PRESENTER", "Y"}, {"SUPPORTEE_NOT_IN_SERVICE_MODE", "Y"},
        {"DISABLE_VIDEO_RECORDING", "Y"}, {"DISABLE_REMEMBER_ME", "Y"},
        {"DEFAULT_AES_IV_FOR_MEETING_MANAGER", "0123456789abcdefWXYZ"}, {"USE_DPI_FOR_IMAGE_BUFFER", "Y"},
        {"RECORDING_STORAGE_FILE_PATH", "/recordings"}, {"ENABLE_AUTO_RECORDING", "Y"}, {"IS_PUSH", "N"},
        {"LOG_LEVEL", "5"}, {"FULL_DUMP", "Y"}, {"LOCAL_LANGUAGE", "GER"},
        {"ERROR_REPORT_SERVER", "reports.example"}, {"SEND_ERROR_REPORTS", "N"},
    });
    // The values are chosen to differ from the defaults where possible, so that a row shows its
    // key was read: HTTPS_PACKET_SIZE is 8192 here against 14336 by default, SU_INTERVAL1 60
    // against 40. The "Yes" and "y" values probe how strict each key is: USE_TELEPHONE accepts
    // "Yes", DISABLE_VOIP does not, and ATTENDEE_CAN_RECORD turns off for "y".
    auto m = Run("converter");
    struct Row {
        const char* sName;
        const char* sExpected;
        const char* sWhy;
    } aRows[] = {
        {"TRACE_LEVEL", "5", "row 1"},
        {"web.trace", "5", "row 1: the web layer takes the same level"},
        {"TRACE_LEVEL1", "7", "row 2"},
        {"workstation.uid", "kept-id", "row 3: a non-empty id is kept"},
        {"MAX_FREE_TALK_PARTICIPANT1", "12", "row 4"},
        {"SORT_ATTENDEE_OPTION", "1", "row 5"},
        {"OPTIMIZATION_OPTION", "2", "row 6: lower-case cpu is another value"},
        {"voip.disabled", "0", "row 8: only Y disables VoIP"},
        {"no.default.audio.mode", "0", "row 9"},
        {"default.audio.mode", "2", "row 9"},
        {"audio.mode", "3", "row 10: only the first character of USE_TELEPHONE counts"},
        {"telephone.chosen", "1", "row 10"},
        {"HTTPS_PACKET_SIZE", "8192", "row 11"},
        {"QA_TEST", "1", "row 12"},
        {"SU_INTERVAL1", "60", "row 13"},
        {"ANNOTATION_COLOR", "5", "row 14"},
        {"ANNOTATION_PEN_SIZE", "6", "row 14"},
        {"CHAT_WINDOW_WIDTH", "500", "row 15"},
        {"CHAT_WINDOW_HEIGHT", "300", "row 15"},
        {"ATTENDEE_EMAIL", "a@example.org", "row 16"},
        {"LOGIN_TITLE", "Title.Key", "row 16"},
        {"GUI_IMAGE_QUALITY", "3", "row 17"},
        {"IS_DEBUG", "1", "row 18"},
        {"REMOVE_ATTENDEE_CLIENT", "1", "rows 19 and 22"},
        {"DISPLAY_ATTENDEE_LIST", "0", "row 20"},
        {"ATTENDEE_CAN_RECORD", "0", "row 21: a flag is on for Y only"},
        {"DELETE_COMMAND_PARAMETER_FILE", "0", "row 23"},
        {"AUTO_START_TO_BLANK_PRESENTER_SCREEN", "1", "row 24"},
        {"HIDE_HOST_ACCESS_CODE", "1", "row 25"},
        {"EnableSkin", "0", "row 28"},
        {"FSU_INTERVAL", "9", "row 30"},
        {"MaxProcessCPUUsage1", "50", "row 31"},
        {"MaxComputerCPUUsage", "95", "row 31"},
        {"SEND_BUFFER_SIZE", "1000", "row 32"},
        {"RECEIVE_BUFFER_SIZE", "2000", "row 32"},
        {"USE_MY_BUFFER_SIZE", "1", "row 33"},
        {"DELTA_SIZE_FOR_GOOD_CONNECTION1", "0", "row 35: 0 is not applied"},
        {"DELTA_SIZE_FOR_POOR_CONNECTION1", "300", "row 35"},
        {"USE_WELL_KNOWN_DOMAIN", "1", "row 36"},
        {"AUDIO_API", "2", "row 37"},
        {"CAMERA_SELECTED", "cam 1", "row 38"},
        {"AUTO_START_SHARING", "0", "row 39"},
        {"USE_MAX_RESOLUTION_VIDEO", "0", "row 40"},
        {"camera.resolution.index", "0", "row 40: index 11 only with the maximum resolution"},
        {"MY_ENABLE_TELEPRESENCE", "1", "row 41"},
        {"high.quality", "80", "row 42"},
        {"low.quality", "68", "row 42: 85 % of the high quality"},
        {"MY_CAMERA_IN_MIRROR_IMAGE", "1", "row 43"},
        {"available.memory.positive", "1", "between rows 43 and 44"},
        {"EMAIL_CLIENT_TYPE", "2", "row 44"},
        {"RECORDING_QUALITY", "70", "row 45"},
        {"desktop.streaming", "0", "row 46"},
        {"good.connection", "0", "row 46 turns the good connection off"},
        {"ENABLE_CAMERA_DEVICE", "0", "row 47"},
        {"ENABLE_AUDIO_DEVICE", "0", "row 47"},
        {"FORCE_SUPPORTEE_TO_BE_PRESENTER", "1", "row 48"},
        {"SUPPORTEE_NOT_IN_SERVICE_MODE", "1", "row 48"},
        {"DISABLE_VIDEO_RECORDING", "1", "row 48"},
        {"DISABLE_REMEMBER_ME", "1", "row 48"},
        {"aes.key.length", "19", "row 49: the built-in key when none is configured"},
        {"aes.iv", "0123456789abcdef", "row 49: a 20-character vector keeps 16 bytes"},
        {"USE_DPI_FOR_IMAGE_BUFFER", "1", "row 50"},
        {"RECORDING_STORAGE_FILE_PATH", "/recordings", "row 51"},
        {"ENABLE_AUTO_RECORDING", "1", "row 52"},
        {"IS_PUSH", "0", "row 52"},
        {"log.level", "5", "LOG_LEVEL raises the level"},
        {"dump.type", "2", "FULL_DUMP Y asks for full dumps"},
        {"reports.server", "0", "SEND_ERROR_REPORTS N keeps reports on the machine, a server named or not"},
        {"ui.language", "1031", "LOCAL_LANGUAGE GER is 0x407"},
        {"language.code", "GER", "the code is stored"},
        {"privilege", "2147483647", "session reset: every privilege"},
        {"session.flag", "N", "session reset"},
        {"connection.state", "1", "the client's construction"},
    };
    // Goes through the whole table even when a row fails, and prints the row's reason with it. A
    // name that RecordState does not write compares as an empty string.
    for (const Row& r : aRows)
        EXPECT_EQ(m[r.sName], r.sExpected) << r.sName << " (" << r.sWhy << ")";
}

// The converter's start with reports switched off, after a crash of a copy of it elsewhere
// (same name, no version): its marker is dropped, and the converter's log says the crash was
// seen and not sent, and why.
TEST_F(ClientInterfaceModeTest, ConverterSaysACrashWasSeenAndNotSentWithReportsOff) {
    fs::create_directories(m_uPrivate);
    fs::permissions(m_uPrivate, fs::perms::owner_all);
    // A report server is named on purpose, so the reason given in the log can only be the switch
    // and not the lack of a server.
    std::ofstream(m_uPrivate / "Cache.xml")
        << CacheFile({{"ERROR_REPORT_SERVER_IP", "127.0.0.1"}, {"SEND_ERROR_REPORTS", "N"}});
    // The marker names the same program with an empty version but another path. The process number
    // and the path come back in the expected log line, which shows that the text is built from
    // this marker.
    std::ofstream(m_uPrivate / "CRASH.PENDING")
        << "program=ClientInterfaceModeTest\nversion=\npath=/elsewhere/ClientInterfaceModeTest\npid=4242\ndump=none\n";
    auto m = Run("converter");
    EXPECT_EQ(m["facade"], "1");
    EXPECT_FALSE(fs::exists(m_uPrivate / "CRASH.PENDING"));
    const std::string sLog = ReadFile(m_uPrivate / "GDRecordConverter.txt");
    EXPECT_NE(sLog.find("a crash of this program, ClientInterfaceModeTest (process 4242, "
                        "/elsewhere/ClientInterfaceModeTest), was seen and not sent: error reports are switched off"),
              std::string::npos)
        << sLog;
}

TEST_F(ClientInterfaceModeTest, DefaultsWithoutAnyConfiguration) {
    // Nothing is planted, so these are the built-in values. The low quality shows the rounding: 85
    // % of 75 is 63.75 and the expected value is 63, so the fraction is cut off. The camera index
    // is 11 because the maximum resolution is on by default; ConfigurationRowsTable has the
    // opposite pair, N and 0.
    auto m = Run("converter");
    struct Row {
        const char* sName;
        const char* sExpected;
    } aRows[] = {
        {"TRACE_LEVEL", "0"}, {"OPTIMIZATION_OPTION", "0"}, {"HTTPS_PACKET_SIZE", "14336"},
        {"SU_INTERVAL1", "40"}, {"MAX_FREE_TALK_PARTICIPANT1", "9999"}, {"DISPLAY_ATTENDEE_LIST", "1"},
        {"ATTENDEE_CAN_RECORD", "1"}, {"AUTO_START_SHARING", "1"}, {"USE_MAX_RESOLUTION_VIDEO", "1"},
        {"camera.resolution.index", "11"}, {"high.quality", "75"}, {"low.quality", "63"},
        {"desktop.streaming", "1"}, {"ENABLE_CAMERA_DEVICE", "1"}, {"ENABLE_AUDIO_DEVICE", "1"},
        {"aes.key.length", "19"}, {"aes.iv", "Hc3Jf6Yd1Ug5Ke"}, {"IS_PUSH", "1"}, {"EnableSkin", "1"},
        {"no.default.audio.mode", "1"}, {"language.code", ""}, {"reports.server", "0"},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(m[r.sName], r.sExpected) << r.sName;
}

TEST_F(ClientInterfaceModeTest, LocalLanguageOutsideTheListKeepsTheSystemLanguage) {
    fs::create_directories(m_uPrivate);
    fs::permissions(m_uPrivate, fs::perms::owner_all);
    std::ofstream(m_uPrivate / "Cache.xml") << CacheFile({{"LOCAL_LANGUAGE", "KOR"}});
    // Set in the parent because Run does not touch LANG, so the child inherits it. Japanese is
    // picked so that the expected language, 0x411 or 1041, cannot be mistaken for one taken from
    // KOR.
    setenv("LANG", "ja_JP.UTF-8", 1);
    auto m = Run("converter");
    unsetenv("LANG");
    // The code is stored even though it does not select a language: the two are recorded
    // separately, and "KOR" stands beside the Japanese language id.
    EXPECT_EQ(m["language.code"], "KOR");
    EXPECT_EQ(m["ui.language"], std::to_string(0x411));
    EXPECT_EQ(m["chinese"], "0");
}

TEST_F(ClientInterfaceModeTest, RefusedTemporaryFolderWritesNothingElsewhere) {
    // The private folder is a link to somewhere else: refused.
    fs::create_directories(m_uRoot / "elsewhere");
    // The link takes the very name the child will want for its private folder, and its target
    // exists and is writable, so an implementation that followed it would leave files in
    // "elsewhere".
    fs::create_directory_symlink(m_uRoot / "elsewhere", m_uPrivate);
    auto m = Run("converter");
    EXPECT_EQ(m["facade"], "1");
    // No configuration file is in use at all, rather than one in a substitute place; the facade
    // still starts, on the built-in values, as the packet size of 14336 at the end shows.
    EXPECT_EQ(m["cache.file"], "");
    EXPECT_TRUE(fs::is_empty(m_uRoot / "cwd"));
    EXPECT_TRUE(fs::is_empty(m_uRoot / "elsewhere"));
    int iBinFiles = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(m_uRoot / "bin"))
        ++iBinFiles;
    // The one file is the copied executable.
    EXPECT_EQ(iBinFiles, 1);
    EXPECT_EQ(m["HTTPS_PACKET_SIZE"], "14336");
}

TEST_F(ClientInterfaceModeTest, DownloadFolderIsRemovedUnlessAnotherClientRuns) {
    // Sets up a download folder with a subfolder and, below, a link that leads out to "cwd".
    // Removing the folder must remove the link itself and not what it points to, which outside.txt
    // is there to prove.
    fs::create_directories(m_uPrivate / "GDDownload" / "part");
    fs::permissions(m_uPrivate, fs::perms::owner_all);
    std::ofstream(m_uRoot / "cwd" / "outside.txt") << "x";
    fs::create_directory_symlink(m_uRoot / "cwd", m_uPrivate / "GDDownload" / "link");
    // Another client holds the instance lock: nothing is deleted.
    setenv("TMPDIR", (m_uRoot / "tmp").c_str(), 1);
    // The parent takes on the children's temporary folder and makes PlatformPaths start afresh
    // before it creates the mutex, so that the lock held here and the one the child tries are the
    // same.
    PlatformPaths::ResetForTesting();
    {
        NamedMutex uOther(ClientInterface::CLIENT_INSTANCE_LOCK);
        // Has to succeed before the child starts: with the lock free, the child would be the only
        // client and would delete the folder.
        ASSERT_TRUE(uOther.Lock(0));
        Run("converter");
        EXPECT_TRUE(fs::exists(m_uPrivate / "GDDownload" / "part"));
        EXPECT_NE(ReadFile(m_uPrivate / "GDRecordConverter.txt").find("there is another instance running."),
                  std::string::npos);
        // Released before the second Run, which needs to find no other client.
        uOther.Unlock();
    }
    // Run sets TMPDIR for the child by itself, so the parent's setting is no longer needed; the
    // reset makes this process forget the folder as well.
    unsetenv("TMPDIR");
    PlatformPaths::ResetForTesting();
    // The same start with the lock free: the folder that survived the first run is now gone, while
    // the file behind the link remains.
    Run("converter");
    EXPECT_FALSE(fs::exists(m_uPrivate / "GDDownload"));
    EXPECT_TRUE(fs::exists(m_uRoot / "cwd" / "outside.txt"));
}

}  // namespace
