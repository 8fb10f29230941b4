// "Cache.xml" and the service cache file: creation from defaults, completion, replacement,
// single-key reads and writes, and two writers at once (threads, then a second process).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/ConfigurationKeys.h"
#include "support/MyConfigure.h"
#include "support/LogFixture.h"

namespace {

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one uses stat instead.
std::string ReadFile(const std::string& sPath) {
    std::ifstream f(sPath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& sPath, const std::string& sText) {
    std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
    f << sText;
}

// Splits at "\r\n" and keeps what follows the last separator as a piece of its own, even when it
// is empty: "a\r\nb" gives two pieces, "a\r\n" gives "a" and "", and an empty text gives one empty
// piece. The line counts in the tests below depend on this.
std::vector<std::string> Lines(const std::string& sText) {
    std::vector<std::string> v;
    size_t iStart = 0;
    for (;;) {
        const size_t iEnd = sText.find("\r\n", iStart);
        if (iEnd == std::string::npos) {
            v.push_back(sText.substr(iStart));
            return v;
        }
        v.push_back(sText.substr(iStart, iEnd - iStart));
        iStart = iEnd + 2;
    }
}

// Gives 0 when the path cannot be examined. Comparing two results tells whether the path still
// leads to the same file or was switched to another one.
ino_t Inode(const std::string& sPath) {
    struct stat s;
    return ::stat(sPath.c_str(), &s) == 0 ? s.st_ino : 0;
}

// Gives each test a MyConfigure instance of its own that works on Cache.xml in a private folder.
// The instance is shared by the whole process, so it is reset both before and after a test.
class MyConfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test programs that run side by side apart. A folder left
        // by an earlier process with the same id is reused, which is why an old Cache.xml is
        // removed before the test starts.
        m_sFolder = PlatformPaths::GetTempFolder() + "cfgtest-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(m_sFolder.c_str(), 0700);
        ::unlink((m_sFolder + "/Cache.xml").c_str());
        // Initialize returns false while an instance exists, as FileAccessSwitchedOff shows, so
        // the reset has to come first.
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        m_pConfigure = MyConfigure::GetInstance();
        m_pConfigure->SetFolder(m_sFolder);
        m_pConfigure->SetFileName("Cache.xml");
        m_sPath = m_sFolder + "/Cache.xml";
    }
    void TearDown() override {
        ::unlink(m_sPath.c_str());
        ::unlink((m_sFolder + "/RERerodudCache.txt").c_str());
        ::rmdir(m_sFolder.c_str());
        // The rmdir before this removes an empty folder only: a test that creates other files in
        // m_sFolder must delete them itself.
        MyConfigure::ResetForTesting();
    }
    // Takes the bare key and builds both tags from it. A failed read marks the test as failed but
    // does not stop it, and the caller then gets whatever ReadConfigure left in the string.
    std::string Value(const char* sKey) {
        std::string s;
        EXPECT_TRUE(m_pConfigure->ReadConfigure(ConfigurationKeys::OpenTag(sKey).c_str(),
                                                ConfigurationKeys::CloseTag(sKey).c_str(), s))
            << sKey;
        return s;
    }
    // A complete file of list B's keys, minus the ones named.
    std::string FileWithout(std::vector<std::string> vMissing, const std::string& sGuiName = "Me") {
        ConfigurationKeys::Context c;
        std::string s = "<__CACHE__>\r\n";
        for (const auto& [k, v] : ConfigurationKeys::ListA(c)) {
            if (std::find(vMissing.begin(), vMissing.end(), k) != vMissing.end())
                continue;
            // Rows keep the order of ListA. GUI_NAME gets a value of the test's own, so that a
            // value kept from the file can be told from one filled in as a default.
            s += ConfigurationKeys::Line(k, k == "GUI_NAME" ? sGuiName : v) + "\r\n";
        }
        // No line end follows the closing tag; MissingKeysAreAppendedInOrder relies on this when
        // it cuts the tag off the end.
        return s + "</__CACHE__>";
    }

    std::string m_sFolder;
    std::string m_sPath;
    MyConfigure* m_pConfigure = nullptr;
};

}  // namespace

TEST_F(MyConfigureTest, NewFileHoldsEveryDefault) {
    ClientIdentity uIdentity;
    ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
    const std::string sText = ReadFile(m_sPath);
    const auto vLines = Lines(sText);
    // The 154 rows of ListA plus the opening and the closing tag. Row n of the list is therefore
    // vLines[n] when counting from 1, and the last one is vLines[154].
    ASSERT_EQ(156u, vLines.size());
    EXPECT_EQ("<__CACHE__>", vLines.front());
    EXPECT_EQ("<__TRACE_LEVEL__>0</__TRACE_LEVEL__>", vLines[1]);
    EXPECT_EQ("<__VIDEO_CHANNEL_DELAY2__>10</__VIDEO_CHANNEL_DELAY2__>", vLines[154]);
    EXPECT_EQ("</__CACHE__>", vLines.back());
    EXPECT_EQ('>', sText.back());
    // The tags of this key end in one underscore where the others here end in two. Values are
    // looked up by the exact tag text, so the spelling is pinned.
    EXPECT_EQ("<__MAX_FAILED_DETECTED_AUDIO_FRAME_RATIO_>0</__MAX_FAILED_DETECTED_AUDIO_FRAME_RATIO_>", vLines[88]);
    struct stat s;
    ASSERT_EQ(0, ::stat(m_sPath.c_str(), &s));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, s.st_mode & 0777);
    // The identity is filled from the file; an empty client name becomes the default one.
    EXPECT_STREQ("Orlanmere", uIdentity.m_sClientName);
    EXPECT_STREQ("VELK", uIdentity.m_sOEMId);
    EXPECT_STREQ("main_icon", uIdentity.m_sMainIcon);
    EXPECT_STREQ("VORIZ.IDD_FOOTER.IDC_POWER_BY", uIdentity.m_sPoweredByFieldName);
    EXPECT_STREQ(ConfigurationKeys::MAKER_COMPANY_NAME, uIdentity.m_sPublisherName);
    EXPECT_EQ("ENG", Value("LANGUAGE"));
    EXPECT_EQ("DataObject.ServiceCompany.login_title.email_address", Value("LOGIN_TITLE"));
}

TEST_F(MyConfigureTest, ClientNameOfTheIdentityIsKept) {
    ClientIdentity uIdentity;
    // Set before DoInitialize because the identity is input as well as output: a name already in
    // it goes into the new file, where an empty one would be replaced by the default.
    CopyFixedText(uIdentity.m_sClientName, "Acme");
    ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
    EXPECT_EQ("Acme", Value("CLIENT_NAME"));
    EXPECT_STREQ("Acme", uIdentity.m_sClientName);
}

TEST_F(MyConfigureTest, MissingKeysAreAppendedInOrder) {
    // The order of vAppended counts, that of vMissing does not: with AEC and LANGUAGE missing, the
    // LANGUAGE line is expected first.
    struct Case {
        const char* sName;
        std::vector<std::string> vMissing;
        std::vector<std::string> vAppended;  // empty: the file is left untouched
    } aCases[] = {
        {"two keys", {"AEC", "LANGUAGE"}, {"<__LANGUAGE__>ENG</__LANGUAGE__>", "<__AEC__>3</__AEC__>"}},
        {"about url gets 0", {"GUI_ABOUT_URL"}, {"<__GUI_ABOUT_URL__>0</__GUI_ABOUT_URL__>"}},
        {"mic boost restore is never added", {"RESTORE_USER_MIC_BOOST"}, {}},
        {"none missing", {}, {}},
        {"trace level checked late", {"TRACE_LEVEL", "WORKSTATION_UID"},
         {"<__TRACE_LEVEL__>0</__TRACE_LEVEL__>", "<__WORKSTATION_UID__></__WORKSTATION_UID__>"}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        const std::string sBefore = FileWithout(c.vMissing);
        WriteFile(m_sPath, sBefore);
        // Taken after WriteFile and before DoInitialize. If a complete file were rewritten with
        // the same text under the same name, comparing texts would not show it, but a changed
        // inode would.
        const ino_t iBefore = Inode(m_sPath);
        ClientIdentity uIdentity;
        ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
        const std::string sAfter = ReadFile(m_sPath);
        if (c.vAppended.empty()) {
            EXPECT_EQ(sBefore, sAfter);
            EXPECT_EQ(iBefore, Inode(m_sPath));
            continue;
        }
        // New lines belong inside the element: the closing tag, the last 12 characters, is cut
        // off, the missing lines are added where it stood, and the tag is put back behind them.
        std::string sExpected = sBefore.substr(0, sBefore.size() - std::strlen("</__CACHE__>"));
        for (const std::string& s : c.vAppended)
            sExpected += s + "\r\n";
        sExpected += "</__CACHE__>";
        EXPECT_EQ(sExpected, sAfter);
        EXPECT_EQ("Me", Value("GUI_NAME"));
    }
}

TEST_F(MyConfigureTest, FileWithoutCacheElementIsReplacedByListC) {
    WriteFile(m_sPath, "<__GUI_NAME__>Me</__GUI_NAME__>\r\n");
    ClientIdentity uIdentity;
    ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
    const auto vLines = Lines(ReadFile(m_sPath));
    // ListC has 155 rows, and the two tags make 157. The file's own text is dropped rather than
    // merged, so the "Me" written above is gone and GUI_NAME reads as empty.
    ASSERT_EQ(157u, vLines.size());
    EXPECT_EQ("", Value("GUI_NAME"));
    EXPECT_EQ("N", Value("QA_TEST"));
    // Finds the line that starts with the key's opening tag. The closing bracket is part of the
    // search, so a longer key with the same beginning does not match. A missing key gives -1,
    // which can never equal another index plus one, so the comparisons below also fail when the
    // second key is absent.
    auto Index = [&](const std::string& sKey) {
        for (size_t i = 0; i < vLines.size(); ++i)
            if (vLines[i].rfind("<__" + sKey + "__>", 0) == 0)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(Index("OUTLOOK_OK") + 1, Index("CLIENT_NAME"));
    EXPECT_EQ(Index("MAX_RECORDING") + 1, Index("QA_TEST"));
    EXPECT_EQ(Index("USER_MIC_BOOST") + 1, Index("RESTORE_USER_MIC_BOOST"));
    EXPECT_EQ(Index("QALog") + 1, Index("MIC_UID"));
}

TEST_F(MyConfigureTest, ListsHaveTheirSizes) {
    ConfigurationKeys::Context c;
    // Adding a key to a list changes more than these sizes: the counts 156 and 157 and the fixed
    // line positions used in the other tests follow from them.
    EXPECT_EQ(154u, ConfigurationKeys::ListA(c).size());
    EXPECT_EQ(153u, ConfigurationKeys::ListB(c).size());
    EXPECT_EQ(155u, ConfigurationKeys::ListC(c).size());
    const auto vB = ConfigurationKeys::ListB(c);
    EXPECT_EQ("GUI_REMEMBER_PASSWORD", vB[0].first);
    EXPECT_EQ("ABOUT_URL", vB[9].first);
    EXPECT_EQ("VIEWER_SCALE", vB[13].first);
}

TEST_F(MyConfigureTest, ReadAndWriteSingleKeys) {
    WriteFile(m_sPath, "<__CACHE__>\r\n<__A__>1</__A__>\r\n<__EMPTY__></__EMPTY__>\r\n</__CACHE__>junk");
    ClientIdentity uIdentity;
    m_pConfigure->DoInitialize(uIdentity);  // completes the file, keeps the junk
    // The preset text shows whether a read touches its output. A key with an empty value gives
    // true and "", an unknown key gives false and still clears the string, and a missing file
    // gives false and leaves the string alone.
    std::string s = "untouched";
    EXPECT_TRUE(m_pConfigure->ReadConfigure("<__EMPTY__>", "</__EMPTY__>", s));
    EXPECT_EQ("", s);
    s = "untouched";
    EXPECT_FALSE(m_pConfigure->ReadConfigure("<__NOPE__>", "</__NOPE__>", s));
    EXPECT_EQ("", s);

    // Writing replaces the value of a key that is already in the file. An unknown key is refused
    // rather than added, a null value is refused too, and neither attempt may change the file.
    const std::string sBefore = ReadFile(m_sPath);
    EXPECT_FALSE(m_pConfigure->WriteConfigure("<__NOPE__>", "</__NOPE__>", "x"));
    EXPECT_FALSE(m_pConfigure->WriteConfigure("<__A__>", "</__A__>", nullptr));
    EXPECT_EQ(sBefore, ReadFile(m_sPath));

    // The new value is five characters longer than the old "1", so the text behind it has to move
    // and not be overwritten.
    EXPECT_TRUE(m_pConfigure->WriteConfigure("<__A__>", "</__A__>", "twenty"));
    EXPECT_EQ("twenty", Value("A"));
    const std::string sAfter = ReadFile(m_sPath);
    // The last closing tag now ends the file, so the junk that followed it at the start of the
    // test is gone once a value has been written.
    EXPECT_EQ(sAfter.size() - std::strlen("</__CACHE__>"), sAfter.rfind("</__CACHE__>"));

    // Four bytes hold three characters and the terminator, so "twenty" arrives as "twe". The read
    // still reports success: a caller cannot tell from the result that a value was cut.
    char aSmall[4];
    EXPECT_TRUE(m_pConfigure->ReadConfigure("<__A__>", "</__A__>", aSmall, sizeof(aSmall)));
    EXPECT_STREQ("twe", aSmall);

    ::unlink(m_sPath.c_str());
    s = "untouched";
    EXPECT_FALSE(m_pConfigure->ReadConfigure("<__A__>", "</__A__>", s));
    EXPECT_EQ("untouched", s);
    // Writing does not create the file either; that is left to DoInitialize.
    EXPECT_FALSE(m_pConfigure->WriteConfigure("<__A__>", "</__A__>", "x"));
}

// A key written twice (a line added by hand, the old one left) reads as its first value, as
// before; the log says so once, whichever form of reading meets it.
TEST_F(MyConfigureTest, KeyFoundTwiceIsLoggedOnceAndTheFirstValueIsRead) {
    const std::string sComplete = FileWithout({});
    const std::string sEnd = "</__CACHE__>";
    const std::string sAdded = "<__FULL_DUMP__>Y</__FULL_DUMP__>\r\n";
    std::string sChanged = sComplete;
    // The 16 characters are the 15 of the opening tag and the one-letter value. This relies on N
    // being the default of FULL_DUMP: with another default the search would find nothing and
    // replace would throw.
    sChanged.replace(sChanged.find("<__FULL_DUMP__>N"), 16, "<__FULL_DUMP__>Y");
    struct Row {
        const char* sWhat;
        std::string sFile;
        const char* sValue;
        size_t iLogged;
    } aRows[] = {
        {"a line added at the end of the file's element",
         sComplete.substr(0, sComplete.rfind(sEnd)) + sAdded + sEnd, "N", 1},
        {"a line added after the file's element", sComplete + "\r\n" + sAdded, "N", 1},
        {"the value changed in place", sChanged, "Y", 0},
    };
    for (const Row& r : aRows) {
        LogFixture uLog("cfg-twice");
        ASSERT_TRUE(uLog.Start("Client.txt"));
        // Each row gets a new instance and a new log, because the second row repeats the key and
        // path of the first and still expects one log line of its own. The reset ends the instance
        // made in SetUp, so m_pConfigure has to be fetched again.
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        m_pConfigure = MyConfigure::GetInstance();
        m_pConfigure->SetFolder(m_sFolder);
        WriteFile(m_sPath, r.sFile);
        ClientIdentity uIdentity;
        ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity)) << r.sWhat;
        EXPECT_EQ(r.sValue, Value("FULL_DUMP")) << r.sWhat;
        // Read again on purpose: together with the buffer form below, the key is read three times
        // by the test, and the log may still hold just one line about it.
        EXPECT_EQ(r.sValue, Value("FULL_DUMP")) << r.sWhat;
        char aValue[8];
        EXPECT_TRUE(m_pConfigure->ReadConfigure("<__FULL_DUMP__>", "</__FULL_DUMP__>", aValue, sizeof(aValue)));
        EXPECT_STREQ(r.sValue, aValue) << r.sWhat;
        const std::string sLog = uLog.LogText();
        const std::string sLine = "<__FULL_DUMP__> is in " + m_sPath + " more than once: the first one is used";
        size_t n = 0;
        for (size_t i = sLog.find(sLine); i != std::string::npos; i = sLog.find(sLine, i + 1))
            ++n;
        EXPECT_EQ(r.iLogged, n) << r.sWhat << ":\n" << sLog;
        // LANGUAGE stands once in the file of each row, so no message may name it.
        EXPECT_EQ(sLog.find("<__LANGUAGE__> is in"), std::string::npos) << r.sWhat;
    }
}

TEST_F(MyConfigureTest, FileAccessSwitchedOff) {
    MyConfigure::ResetForTesting();
    ASSERT_TRUE(MyConfigure::Initialize(true));
    // A second call is refused while an instance exists and does not switch file access back on,
    // as the checks below show.
    EXPECT_FALSE(MyConfigure::Initialize(false));
    MyConfigure* p = MyConfigure::GetInstance();
    p->SetFolder(m_sFolder);
    ClientIdentity uIdentity;
    EXPECT_TRUE(p->DoInitialize(uIdentity));
    std::string s = "kept";
    // With file access off a read reports success without touching the string, so a caller keeps
    // the default it put there. A write reports failure, and DoInitialize succeeds without
    // creating Cache.xml.
    EXPECT_TRUE(p->ReadConfigure("<__LANGUAGE__>", "</__LANGUAGE__>", s));
    EXPECT_EQ("kept", s);
    EXPECT_FALSE(p->WriteConfigure("<__LANGUAGE__>", "</__LANGUAGE__>", "x"));
    struct stat st;
    EXPECT_NE(0, ::stat(m_sPath.c_str(), &st));
}

TEST_F(MyConfigureTest, TwoThreadsWritingKeepTheFileWhole) {
    ClientIdentity uIdentity;
    ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
    // Each thread writes one key, counting from 0 to 39. As a write changes one value within a
    // shared file, a thread working from an old copy would undo the other's last write; both keys
    // ending at 39 shows that this did not happen.
    auto Writer = [&](const char* sKey) {
        for (int i = 0; i < 40; ++i)
            m_pConfigure->WriteConfigure(ConfigurationKeys::OpenTag(sKey).c_str(),
                                         ConfigurationKeys::CloseTag(sKey).c_str(), std::to_string(i).c_str());
    };
    // A plain bool is enough: one thread sets it, and it is looked at after that thread has been
    // joined.
    bool bAlwaysWhole = true;
    std::thread a(Writer, "GUI_NAME");
    std::thread b(Writer, "GUI_PASSWORD");
    std::thread r([&] {
        for (int i = 0; i < 80; ++i) {
            std::string s;
            // The text between the cache tags starts and ends with a line end, so Lines gives an
            // empty piece, the 154 rows and another empty piece: 156. A read that met a
            // half-written file would come out different or fail.
            if (!m_pConfigure->ReadConfigure("<__CACHE__>", "</__CACHE__>", s) || Lines(s).size() != 156)
                bAlwaysWhole = false;
        }
    });
    a.join();
    b.join();
    r.join();
    EXPECT_TRUE(bAlwaysWhole);
    EXPECT_EQ("39", Value("GUI_NAME"));
    EXPECT_EQ("39", Value("GUI_PASSWORD"));
    EXPECT_EQ(156u, Lines(ReadFile(m_sPath)).size());
}

TEST_F(MyConfigureTest, SecondProcessWritingKeepsTheFileWhole) {
    ClientIdentity uIdentity;
    ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
    // The folder name was built before the fork, so parent and child work on the same file
    // although their process ids differ.
    const pid_t iChild = ::fork();
    ASSERT_GE(iChild, 0);
    if (iChild == 0) {
        bool bOk = true;
        // The call stands before "&& bOk" so that the remaining writes are still made after one
        // has failed.
        for (int i = 0; i < 30; ++i)
            bOk = m_pConfigure->WriteConfigure("<__GUI_NAME__>", "</__GUI_NAME__>", std::to_string(i).c_str()) && bOk;
        ::_exit(bOk ? 0 : 1);
    }
    bool bOk = true;
    for (int i = 0; i < 30; ++i)
        bOk = m_pConfigure->WriteConfigure("<__GUI_PASSWORD__>", "</__GUI_PASSWORD__>", std::to_string(i).c_str()) && bOk;
    int iStatus = 0;
    ASSERT_EQ(iChild, ::waitpid(iChild, &iStatus, 0));
    // The exit code means something only if the child ended normally, hence WIFEXITED first.
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    EXPECT_TRUE(bOk);
    EXPECT_EQ("29", Value("GUI_NAME"));
    EXPECT_EQ("29", Value("GUI_PASSWORD"));
    EXPECT_EQ(156u, Lines(ReadFile(m_sPath)).size());
}

TEST_F(MyConfigureTest, ServiceCacheRoundTrip) {
    ServiceCacheInfo uOut;
    uOut.m_sFilePath = m_sFolder + "/RERerodudCache.txt";
    uOut.m_iMeetingId = 1234567;
    uOut.m_iMeetingType = 2;
    uOut.m_iUserType = 0x41;
    uOut.m_sUserName = "Ann";
    uOut.m_sEmployeeUid = "e-1";
    uOut.m_bHideMeeting = true;
    uOut.m_bServiceAutoStart = true;
    ASSERT_TRUE(m_pConfigure->WriteServiceCache(uOut));
    const std::string sText = ReadFile(uOut.m_sFilePath);
    // The last line ends with "\r\n" too, so Lines adds an empty piece that is not counted. There
    // is no enclosing element as in Cache.xml: the text begins directly with the meeting id.
    EXPECT_EQ(21u, Lines(sText).size() - 1);
    EXPECT_EQ(0u, sText.find("<__MEETING_ID__>1234567</__MEETING_ID__>\r\n<__MEETING_TYPE__>2</__MEETING_TYPE__>"));
    struct stat s;
    ASSERT_EQ(0, ::stat(uOut.m_sFilePath.c_str(), &s));
    EXPECT_EQ(0600u, s.st_mode & 0777);

    // A fresh structure, so that the values checked below can only have come from the file.
    ServiceCacheInfo uIn;
    uIn.m_sFilePath = uOut.m_sFilePath;
    ASSERT_TRUE(m_pConfigure->ReadServiceCache(uIn));
    EXPECT_EQ(1234567, uIn.m_iMeetingId);
    EXPECT_EQ(0x41, uIn.m_iUserType);
    EXPECT_EQ("Ann", uIn.m_sUserName);
    EXPECT_EQ("e-1", uIn.m_sEmployeeUid);
    EXPECT_TRUE(uIn.m_bHideMeeting);
    EXPECT_FALSE(uIn.m_bHideButShowIcon);

    // Empty numbers and flags leave the fields as they were; texts become empty.
    WriteFile(uIn.m_sFilePath, "<__MEETING_ID__></__MEETING_ID__>\r\n<__HIDE_MEETING__></__HIDE_MEETING__>\r\n");
    // uIn is reused on purpose: the id and the flag it holds from the first read must survive the
    // empty elements. The user name has no element in this file at all, and is cleared from "Ann"
    // to "".
    ASSERT_TRUE(m_pConfigure->ReadServiceCache(uIn));
    EXPECT_EQ(1234567, uIn.m_iMeetingId);
    EXPECT_TRUE(uIn.m_bHideMeeting);
    EXPECT_EQ("", uIn.m_sUserName);

    uIn.m_sFilePath = m_sFolder + "/missing.txt";
    EXPECT_FALSE(m_pConfigure->ReadServiceCache(uIn));
}

// Only a service writes the service cache: its absence is the usual case and the log says
// nothing of it; a file that is there but cannot be read is said plainly.
TEST_F(MyConfigureTest, AMissingServiceCacheIsNotLoggedAnUnreadableOneIs) {
    LogFixture log("service-cache");
    ASSERT_TRUE(log.Start());
    // A folder at the path is an entry that exists but cannot be read as a file, even by root,
    // whom permission bits would not stop. It is removed at the end so that TearDown can delete
    // m_sFolder.
    const std::string sFolderCache = m_sFolder + "/folder-cache.txt";
    ASSERT_EQ(0, ::mkdir(sFolderCache.c_str(), 0700));
    const struct {
        const char* sWhat;
        std::string sPath;
        const char* sLogged;  // null: nothing
    } kCases[] = {
        {"missing", m_sFolder + "/RERerodudCache.txt", nullptr},
        {"a folder", sFolderCache, "cannot be read: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sWhat);
        const std::string sBefore = log.Log()->Read();
        ServiceCacheInfo uIn;
        uIn.m_sFilePath = c.sPath;
        EXPECT_FALSE(m_pConfigure->ReadServiceCache(uIn));
        // Cutting off the text logged before the call leaves what this one read added, so messages
        // from the start of the log or from the case before do not count.
        const std::string sAdded = log.Log()->Read().substr(sBefore.size());
        EXPECT_EQ(sAdded.find("failed to open"), std::string::npos) << sAdded;
        if (c.sLogged) {
            EXPECT_NE(sAdded.find(std::string("the service cache ") + c.sPath + " " + c.sLogged), std::string::npos)
                << sAdded;
        } else {
            EXPECT_EQ(sAdded, "");
        }
    }
    ::rmdir(sFolderCache.c_str());
}

TEST_F(MyConfigureTest, StuckMutexHolderOnlyDelaysAccess) {
    ClientIdentity uIdentity;
    ASSERT_TRUE(m_pConfigure->DoInitialize(uIdentity));
    // Two pipes set the order: through aLocked the child reports that it has the mutex, and
    // through aDone the parent lets it go.
    int aLocked[2], aDone[2];
    ASSERT_EQ(0, ::pipe(aLocked));
    ASSERT_EQ(0, ::pipe(aDone));
    const pid_t iChild = ::fork();
    ASSERT_GE(iChild, 0);
    if (iChild == 0) {
        // Another process of the product that takes the mutex and does not let go.
        NamedMutex uMutex(MyConfigure::CACHE_FILE_MUTEX);
        const char c = uMutex.Lock(-1) ? 'y' : 'n';
        (void)!::write(aLocked[1], &c, 1);
        // Blocks until the parent writes its byte, which keeps the mutex held during the parent's
        // read and write.
        char d;
        (void)!::read(aDone[0], &d, 1);
        ::_exit(0);
    }
    char c = 0;
    // Waits for the child's report; without it the parent could reach the file before the mutex
    // was taken, and the test would prove nothing.
    ASSERT_EQ(1, ::read(aLocked[0], &c, 1));
    ASSERT_EQ('y', c);
    // Shortens the wait so the test stays quick. When the time is up the access goes ahead without
    // the mutex: both calls below succeed while the child still holds it. The member is static, so
    // the normal value is put back afterwards for later tests.
    MyConfigure::m_iMutexWaitMs = 100;
    std::string s;
    EXPECT_TRUE(m_pConfigure->ReadConfigure("<__LANGUAGE__>", "</__LANGUAGE__>", s));
    EXPECT_EQ("ENG", s);
    EXPECT_TRUE(m_pConfigure->WriteConfigure("<__LANGUAGE__>", "</__LANGUAGE__>", "GER"));
    MyConfigure::m_iMutexWaitMs = MyConfigure::MUTEX_WAIT_MS;
    (void)!::write(aDone[1], "x", 1);
    int iStatus = 0;
    ::waitpid(iChild, &iStatus, 0);
    for (int f : {aLocked[0], aLocked[1], aDone[0], aDone[1]})
        ::close(f);
    // Read once the child is gone, to show that the write made without the mutex did reach the
    // file.
    EXPECT_EQ("GER", Value("LANGUAGE"));
}

// Record play mode uses the temporary folder, the normal mode the client's current directory. Both
// settings are global, so they are reset at the end, and the checks are EXPECT rather than ASSERT
// so that a failure does not skip the reset.
TEST_F(MyConfigureTest, DefaultFolderByMode) {
    ClientBase::m_sCurrentDirectory.Set("/opt/client");
    g_bRecordPlay = false;
    EXPECT_EQ("/opt/client", MyConfigure::DefaultFolder());
    g_bRecordPlay = true;
    EXPECT_EQ(PlatformPaths::GetTempFolder(), MyConfigure::DefaultFolder());
    g_bRecordPlay = false;
    ClientBase::m_sCurrentDirectory.Set("");
}
