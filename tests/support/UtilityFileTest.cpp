/*
 * Runs the path, file, recycle bin and process helpers of Utility against the real file system and
 * real child processes. Tests that write to disk share a fixture that gives each one an empty
 * folder named after the process and the test, and deletes it afterwards. Failure tests that look
 * for a log message start a LogFixture before the failing call, then search the collected text.
 * The two recycle bin tests point XDG_DATA_HOME into the fixture folder and restore it at the end.
 * Several checks expect the running program to be called UtilityFileTest.
 */
#include "support/Utility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "LogFixture.h"

namespace fs = std::filesystem;

namespace {
class UtilityFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
        // No slash is added after the temp folder because GetTempFolder already ends with one.
        m_sRoot = PlatformPaths::GetTempFolder() + "utilfile-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an aborted run with the same process id may have left; a folder that does
        // not exist is no error here.
        fs::remove_all(m_sRoot);
        fs::create_directories(m_sRoot);
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failed clean-up there instead of throwing out
        // of TearDown.
        std::error_code ec;
        fs::remove_all(m_sRoot, ec);
    }
    static void WriteFile(const std::string& sPath, const std::string& sData) {
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the caller goes on. Being written from a std::string, data with
        // embedded NUL bytes arrives whole.
        std::ofstream(sPath, std::ios::binary) << sData;
    }
    std::string m_sRoot;
};
}  // namespace

TEST(UtilityPath, SplitPathTable) {
    std::string a, b;
    // The cut is made at the last separator, which ends up in neither part.
    EXPECT_TRUE(Utility::SplitPath("C:\\a\\b.txt", a, b, '\\'));
    EXPECT_EQ(a, "C:\\a");
    EXPECT_EQ(b, "b.txt");
    // A name without a separator still counts as success: the folder comes back empty and the
    // whole text is the file name.
    EXPECT_TRUE(Utility::SplitPath("b.txt", a, b, '/'));
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "b.txt");
    // A trailing separator leaves the file part empty, so callers cannot take a true result as
    // proof of a file name.
    EXPECT_TRUE(Utility::SplitPath("/x/y/", a, b));
    EXPECT_EQ(a, "/x/y");
    EXPECT_EQ(b, "");
    EXPECT_FALSE(Utility::SplitPath(nullptr, a, b));
}

TEST(UtilityPath, Folders) {
    std::string s;
    Utility::GetExecutableDirectory(s);
    EXPECT_FALSE(s.empty());
    // The two folders follow different conventions: the executable folder comes without a final
    // slash and the temp folder with one. Code that appends a name has to add the slash for the
    // first only.
    EXPECT_NE(s.back(), '/');
    EXPECT_TRUE(fs::exists(s + "/UtilityFileTest"));
    Utility::GetTempDirectory(s);
    EXPECT_EQ(s, PlatformPaths::GetTempFolder());
    EXPECT_EQ(s.back(), '/');
}

TEST(UtilityPath, GetUserDirectoryForAnOrdinaryAccount) {
    std::string sCurrentDirectory, sCurrentFile, sApp, sTemp, sStart, sDesktop, sDocuments;
    // Both flags start at the opposite of the expected value, so the checks below also prove that
    // the call wrote them.
    bool bAccessible = false, bSystem = true;
    Utility::GetUserDirectory("", sCurrentDirectory, sCurrentFile, sApp, sTemp, sStart, sDesktop,
                              bAccessible, bSystem, sDocuments);
    EXPECT_EQ(sCurrentFile, "UtilityFileTest");
    EXPECT_FALSE(bSystem);
    EXPECT_TRUE(bAccessible);
    // ASSERT rather than EXPECT, because back() on an empty string is undefined.
    ASSERT_FALSE(sApp.empty());
    EXPECT_NE(sApp.back(), '/');
    ASSERT_FALSE(sTemp.empty());
    EXPECT_NE(sTemp.back(), '/');
    EXPECT_NE(sStart.find("/Glimmerdock"), std::string::npos);
}

TEST_F(UtilityFileTest, GetFileDataReturnsEveryByte) {
    // The explicit length is needed because of the NUL in the middle: 8 + 8 + 1 + 4 = 21 bytes.
    // Built from the literal alone, the string would end after 16.
    const std::string sData("line 1\r\nline 2\r\n\0tail", 21);
    WriteFile(m_sRoot + "/f.txt", sData);
    int64_t iSize = -1;
    std::string sRead;
    ASSERT_TRUE(Utility::GetFileData((m_sRoot + "/f.txt").c_str(), iSize, sRead));
    EXPECT_EQ(iSize, 21);
    EXPECT_EQ(sRead, sData);
    EXPECT_EQ(sRead.c_str()[iSize], '\0');
}

TEST_F(UtilityFileTest, GetFileDataOfMissingFileLogs) {
    LogFixture log("filedata");
    ASSERT_TRUE(log.Start());
    int64_t iSize = 5;
    std::string sRead = "untouched";
    // A failed open resets the size to 0 but leaves the text alone, so a caller that reuses its
    // string must check the result before reading it.
    EXPECT_FALSE(Utility::GetFileData((m_sRoot + "/missing").c_str(), iSize, sRead));
    EXPECT_EQ(iSize, 0);
    EXPECT_EQ(sRead, "untouched");
    EXPECT_NE(log.LogText().find("Failed to open sFileName"), std::string::npos);
    EXPECT_FALSE(Utility::GetFileData("", iSize, sRead));
}

TEST_F(UtilityFileTest, MakeDirectory) {
    LogFixture log("mkdir");
    ASSERT_TRUE(log.Start());
    std::string sDir = m_sRoot + "/d";
    EXPECT_TRUE(Utility::MakeDirectory(sDir.c_str(), false));
    WriteFile(sDir + "/keep.txt", "x");
    EXPECT_TRUE(Utility::MakeDirectory(sDir.c_str(), false));  // exists: unchanged
    EXPECT_TRUE(fs::exists(sDir + "/keep.txt"));
    EXPECT_TRUE(Utility::MakeDirectory(sDir.c_str(), true));  // recreated empty
    EXPECT_TRUE(fs::is_directory(sDir));
    EXPECT_FALSE(fs::exists(sDir + "/keep.txt"));
    // Only the last folder of a path is created. Here the parent "no" does not exist, so the call
    // fails and logs the attempt.
    EXPECT_FALSE(Utility::MakeDirectory((m_sRoot + "/no/parent").c_str(), false));
    EXPECT_NE(log.LogText().find("CreateDirectory("), std::string::npos);
}

TEST_F(UtilityFileTest, RemoveAllFileKeepsMatchingFilesAndTheirFolders) {
    std::string sDir = m_sRoot + "/tree";
    fs::create_directories(sDir + "/a/b");
    fs::create_directories(sDir + "/c");
    WriteFile(sDir + "/x.txt", "1");
    WriteFile(sDir + "/a/b/keep.dat", "2");
    WriteFile(sDir + "/a/gone.txt", "3");
    WriteFile(sDir + "/c/gone.txt", "4");
    // A link to a folder outside: removed as a link, its target untouched.
    fs::create_directories(m_sRoot + "/outside");
    WriteFile(m_sRoot + "/outside/precious", "5");
    fs::create_directory_symlink(m_sRoot + "/outside", sDir + "/link");
    // The result is true although something stays behind. keep.dat survives, and with it a/b and
    // a, since they still hold it; c loses its only file and is removed as well.
    EXPECT_TRUE(Utility::RemoveAllFile(sDir.c_str(), "keep"));
    EXPECT_TRUE(fs::exists(sDir + "/a/b/keep.dat"));
    EXPECT_FALSE(fs::exists(sDir + "/x.txt"));
    EXPECT_FALSE(fs::exists(sDir + "/a/gone.txt"));
    EXPECT_FALSE(fs::exists(sDir + "/c"));
    // symlink_status looks at the link itself. A plain exists on the path would follow the link
    // and report on the outside folder instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sDir + "/link")));
    EXPECT_TRUE(fs::exists(m_sRoot + "/outside/precious"));
    // Nothing is kept this time, so the top folder goes too, which makes the same call fail when
    // it is repeated.
    EXPECT_TRUE(Utility::RemoveAllFile(sDir.c_str(), ""));
    EXPECT_FALSE(fs::exists(sDir));
    EXPECT_FALSE(Utility::RemoveAllFile(sDir.c_str(), ""));
    EXPECT_FALSE(Utility::RemoveAllFile("", ""));
}

TEST_F(UtilityFileTest, RenameFileWithinItsFolder) {
    fs::create_directories(m_sRoot + "/old");
    // The new name is taken relative to the folder that holds the item, and a trailing slash on
    // the old path is accepted: old/ becomes new beside it.
    EXPECT_TRUE(Utility::RenameFile((m_sRoot + "/old/").c_str(), "new"));
    EXPECT_TRUE(fs::is_directory(m_sRoot + "/new"));
    EXPECT_FALSE(Utility::RenameFile((m_sRoot + "/missing").c_str(), "x"));
    EXPECT_FALSE(Utility::RenameFile(nullptr, "x"));
}

TEST_F(UtilityFileTest, RecycleBinTakesExistingItemsOnly) {
    const char* sOld = std::getenv("XDG_DATA_HOME");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // sOld only tells whether the variable was set.
    std::string sOldValue = sOld ? sOld : "";
    // Redirects the trash into the fixture folder, so the bin of the account running the tests is
    // not touched and TearDown removes everything.
    setenv("XDG_DATA_HOME", (m_sRoot + "/data").c_str(), 1);
    WriteFile(m_sRoot + "/doomed.txt", "x");
    EXPECT_TRUE(Utility::MoveLocalFileAndDirectoryToRecycleBin((m_sRoot + "/doomed.txt").c_str(), ""));
    EXPECT_FALSE(fs::exists(m_sRoot + "/doomed.txt"));
    // Each trashed item is a pair: the item itself under files and a record of the same name plus
    // .trashinfo under info.
    EXPECT_TRUE(fs::exists(m_sRoot + "/data/Trash/files/doomed.txt"));
    EXPECT_TRUE(fs::exists(m_sRoot + "/data/Trash/info/doomed.txt.trashinfo"));
    // A second item of the same name gets a name of its own.
    WriteFile(m_sRoot + "/doomed.txt", "y");
    EXPECT_TRUE(Utility::MoveLocalFileAndDirectoryToRecycleBin((m_sRoot + "/doomed.txt").c_str(), ""));
    // The number goes behind the whole name, extension included: doomed.txt becomes doomed.txt.1.
    EXPECT_TRUE(fs::exists(m_sRoot + "/data/Trash/files/doomed.txt.1"));
    EXPECT_FALSE(Utility::MoveLocalFileAndDirectoryToRecycleBin((m_sRoot + "/missing").c_str(), ""));
    EXPECT_FALSE(Utility::MoveLocalFileAndDirectoryToRecycleBin((m_sRoot + "/x").c_str(), nullptr));
    // A variable that was not set has to be unset again, not set to empty text. The checks above
    // are EXPECT, not ASSERT, so a failed one still reaches this restore.
    if (sOld)
        setenv("XDG_DATA_HOME", sOldValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(UtilityFileTest, RenameFileRefusesNamesThatLeaveTheFolder) {
    fs::create_directories(m_sRoot + "/inner/item");
    // A name with a slash or one that stands for a folder itself is refused. "../escaped" would
    // otherwise land beside inner, in the fixture root. After each refusal the item must still be
    // in its place.
    for (const char* sName : {"../escaped", "sub/x", ".", ".."}) {
        EXPECT_FALSE(Utility::RenameFile((m_sRoot + "/inner/item").c_str(), sName)) << sName;
        EXPECT_TRUE(fs::is_directory(m_sRoot + "/inner/item")) << sName;
    }
    EXPECT_FALSE(fs::exists(m_sRoot + "/escaped"));
}

TEST_F(UtilityFileTest, RecycleBinMovesALinkNotItsTarget) {
    const char* sOld = std::getenv("XDG_DATA_HOME");
    std::string sOldValue = sOld ? sOld : "";
    setenv("XDG_DATA_HOME", (m_sRoot + "/data").c_str(), 1);
    WriteFile(m_sRoot + "/target.txt", "keep");
    fs::create_symlink(m_sRoot + "/target.txt", m_sRoot + "/link");
    EXPECT_TRUE(Utility::MoveLocalFileAndDirectoryToRecycleBin((m_sRoot + "/link").c_str(), ""));
    EXPECT_TRUE(fs::exists(m_sRoot + "/target.txt"));
    // Checking for a link proves that the entry itself was moved, not a copy of the file it points
    // to.
    EXPECT_TRUE(fs::is_symlink(m_sRoot + "/data/Trash/files/link"));
    if (sOld)
        setenv("XDG_DATA_HOME", sOldValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(UtilityProcess, SplitCommandLineTable) {
    // Blanks before the program and between it and the parameters are dropped, while those inside
    // the parameters stay: "  run   -a  -b" gives "run" and "-a  -b". A quoted program may contain
    // blanks, and without a closing quote it takes the rest of the line.
    struct Case {
        const char* sLine;
        const char* sExe;
        const char* sParams;
    } cases[] = {
        {"\"/opt/my app/run\" -a -b", "/opt/my app/run", "-a -b"},
        {"  run   -a  -b", "run", "-a  -b"},
        {"run", "run", ""},
        {"\"unterminated", "unterminated", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string sExe, sParams;
        Utility::SplitCommandLine(c.sLine, sExe, sParams);
        EXPECT_EQ(sExe, c.sExe) << c.sLine;
        EXPECT_EQ(sParams, c.sParams) << c.sLine;
    }
}

TEST_F(UtilityFileTest, StartProcessPassesQuotedArgumentsWithoutAShell) {
    // A shell would expand the '$' and split at the blank; an argument vector does neither.
    std::string sTarget = m_sRoot + "/a b $HOME";
    std::string sLine = "touch \"" + sTarget + "\"";
    ProcessResult uResult;
    // With true as the third argument the call waits for the program to end, so the exit code and
    // the new file can be checked at once.
    ASSERT_TRUE(Utility::StartProcess(sLine.c_str(), nullptr, true, uResult));
    EXPECT_GT(uResult.m_iProcessId, 0);
    EXPECT_EQ(uResult.m_iExitCode, 0);
    EXPECT_TRUE(fs::exists(sTarget));
}

TEST_F(UtilityFileTest, StartProcessInAWorkingDirectory) {
    ProcessResult uResult;
    ASSERT_TRUE(Utility::StartProcess("touch here", m_sRoot.c_str(), true, uResult));
    EXPECT_TRUE(fs::exists(m_sRoot + "/here"));
    // When waiting, a program that starts but ends with a non-zero code also makes the call return
    // false. The exit code, here 1, then holds the program's own result.
    EXPECT_FALSE(Utility::StartProcess("false", nullptr, true, uResult));
    EXPECT_EQ(uResult.m_iExitCode, 1);
    int iPid = 0;
    EXPECT_TRUE(Utility::StartProcess("true", nullptr, &iPid));
    EXPECT_GT(iPid, 0);
}

TEST(UtilityProcess, StartProcessFailureIsLogged) {
    LogFixture log("spawn");
    ASSERT_TRUE(log.Start());
    int iPid = 0;
    EXPECT_FALSE(Utility::StartProcess("/nonexistent/program -x", nullptr, &iPid));
    EXPECT_EQ(iPid, 0);
    std::string sLog = log.LogText();
    EXPECT_NE(sLog.find("sCommandLine = /nonexistent/program -x"), std::string::npos);
    // Error 2 is ENOENT: the program file does not exist. The failure is reported by the call
    // itself and leaves the process id at 0.
    EXPECT_NE(sLog.find("iErrorCode = 2, Error = "), std::string::npos) << sLog;
    EXPECT_FALSE(Utility::StartProcess("", nullptr, &iPid));
}

TEST(UtilityProcess, IsProcessRunningIgnoresCase) {
    // The test looks for its own process, the one program certain to be running.
    EXPECT_TRUE(Utility::IsProcessRunning("UtilityFileTest"));
    EXPECT_TRUE(Utility::IsProcessRunning("utilityfiletest"));
    EXPECT_FALSE(Utility::IsProcessRunning("no-such-program-here"));
    EXPECT_FALSE(Utility::IsProcessRunning(""));
}
