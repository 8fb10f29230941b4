/*
 * Checks how the private temp folder is created, repaired or refused, and that the program folder
 * holds the running test. The fixture points TMPDIR at a base of its own, so a test can plant a
 * folder, a link or a file at the private path before asking for it. GetTempFolder answers with a
 * trailing slash on success and with an empty string on refusal, leaving the reason in
 * GetLastError. ResetForTesting follows each change of TMPDIR, so that an answer from the earlier
 * setting does not carry over.
 */
#include "platform/PlatformPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Points $TMPDIR at a fresh base folder for one test and puts everything back afterwards.
class TempBase : public ::testing::Test {
protected:
    void SetUp() override {
        // Asked before TMPDIR changes, so the base lies inside the regular private folder.
        std::string sReal = PlatformPaths::GetTempFolder();
        ASSERT_FALSE(sReal.empty());
        m_sBase = sReal + "pathtest-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A leftover from an earlier run with the same process id would spoil the tests that
        // expect nothing at the private path.
        fs::remove_all(m_sBase);
        fs::create_directories(m_sBase);
        const char* sOld = std::getenv("TMPDIR");
        // The flag tells an unset variable from an empty one. The value is copied because setenv
        // may invalidate the pointer getenv returned.
        m_bHadTmpDir = sOld != nullptr;
        if (sOld)
            m_sOldTmpDir = sOld;
        setenv("TMPDIR", m_sBase.c_str(), 1);
        PlatformPaths::ResetForTesting();
        // The path the tests expect GetTempFolder to pick: for user id 1000 it is the base
        // followed by /quillora-1000, without the trailing slash.
        m_sPrivate = m_sBase + "/quillora-" + std::to_string(geteuid());
    }
    void TearDown() override {
        if (m_bHadTmpDir)
            setenv("TMPDIR", m_sOldTmpDir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        PlatformPaths::ResetForTesting();
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_sBase, ec);
    }
    std::string m_sBase, m_sPrivate, m_sOldTmpDir;
    bool m_bHadTmpDir = false;
};
}  // namespace

TEST_F(TempBase, CreatedOnFirstUseWithMode0700) {
    std::string s = PlatformPaths::GetTempFolder();
    EXPECT_EQ(s, m_sPrivate + "/");
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(lstat(m_sPrivate.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(TempBase, FolderOpenToOthersIsClosed) {
    ASSERT_EQ(mkdir(m_sPrivate.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, while chmod sets 0777 exactly.
    ASSERT_EQ(chmod(m_sPrivate.c_str(), 0777), 0);
    EXPECT_EQ(PlatformPaths::GetTempFolder(), m_sPrivate + "/");
    struct stat st {};
    ASSERT_EQ(lstat(m_sPrivate.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempBase, SymbolicLinkIsRefused) {
    fs::create_directories(m_sBase + "/elsewhere");
    fs::create_directory_symlink(m_sBase + "/elsewhere", m_sPrivate);
    EXPECT_EQ(PlatformPaths::GetTempFolder(), "");
    EXPECT_NE(PlatformPaths::GetLastError().find("symbolic link"), std::string::npos)
        << PlatformPaths::GetLastError();
    // Refused again on the next call, never silently accepted.
    EXPECT_EQ(PlatformPaths::GetTempFolder(), "");
}

TEST_F(TempBase, PlainFileIsRefused) {
    std::ofstream(m_sPrivate) << "x";
    EXPECT_EQ(PlatformPaths::GetTempFolder(), "");
    EXPECT_NE(PlatformPaths::GetLastError().find("not a folder"), std::string::npos);
}

TEST_F(TempBase, ForeignOwnedFolderIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_EQ(mkdir(m_sPrivate.c_str(), 0700), 0);
    // The test runs as user 0 here, so a folder handed to 65534 counts as foreign.
    ASSERT_EQ(chown(m_sPrivate.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PlatformPaths::GetTempFolder(), "");
    EXPECT_NE(PlatformPaths::GetLastError().find("owned by another user"), std::string::npos);
}

TEST_F(TempBase, RelativeTmpDirFallsBackToTmp) {
    setenv("TMPDIR", "relative/dir", 1);
    PlatformPaths::ResetForTesting();
    std::string s = PlatformPaths::GetTempFolder();
    EXPECT_EQ(s.rfind("/tmp/quillora-", 0), 0u) << s;
}

TEST(PlatformPaths, ProgramFolderHoldsThisExecutable) {
    std::string s = PlatformPaths::GetProgramFolder();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '/');
    // Tied to the name of the test binary: renaming the build target breaks this check.
    EXPECT_TRUE(fs::exists(s + "PlatformPathsTest"));
}
