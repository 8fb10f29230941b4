/*
 * Checks the chat history on real files: how an entry's text is built and stored, when the file
 * rotates to its backup, and what a save does if the folder is absent. MyChatHistory is a
 * singleton for the whole process, so the fixture resets and initialises it, points it at a
 * private folder and then runs DoInitialize before each test. The tests save through
 * SaveChatMessage and inspect the files directly, by decrypted lines or by size. The time stamp
 * test uses no fixture and does its own reset at both ends.
 */
#include "facade/interface/MyChatHistory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

#include "support/Scrambler.h"
#include "common/PrivateTestFolder.h"
#include "support/Translator.h"

namespace fs = std::filesystem;

namespace {

class MyChatHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pFolder = std::make_unique<PrivateTestFolder>("chat-history");
        m_uFolder = m_pFolder->Path();
        ASSERT_FALSE(m_uFolder.empty());
        MyChatHistory::ResetForTesting();
        ASSERT_TRUE(MyChatHistory::Initialize());
        m_pHistory = MyChatHistory::GetInstance();
        // The folder and names go in before DoInitialize, because the full paths are built from
        // them: m_sFilePath becomes the private folder plus ChatHistory.txt.
        m_pHistory->m_sFolder = m_uFolder.string();
        m_pHistory->m_sFileName = "ChatHistory.txt";
        m_pHistory->m_sBackupFileName = "ChatHistory.bak";
        ASSERT_TRUE(m_pHistory->DoInitialize());
    }
    void TearDown() override { MyChatHistory::ResetForTesting(); }
    std::vector<std::string> Lines(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        std::vector<std::string> v;
        std::string sAll = s.str();
        size_t i = 0, j;
        // Only text closed by CR LF counts as a line; "ab\r\ncd" gives just "ab". The line count
        // in a test therefore also shows that each entry was properly ended.
        while ((j = sAll.find("\r\n", i)) != std::string::npos) {
            v.push_back(sAll.substr(i, j - i));
            i = j + 2;
        }
        return v;
    }
    void Fill(const fs::path& p, size_t n) {
        std::ofstream f(p, std::ios::binary);
        f << std::string(n, 'x');
    }

    std::unique_ptr<PrivateTestFolder> m_pFolder;
    fs::path m_uFolder;
    MyChatHistory* m_pHistory = nullptr;
};

TEST_F(MyChatHistoryTest, SecondInitialisationIsRefused) {
    EXPECT_FALSE(MyChatHistory::Initialize());
    EXPECT_EQ(MyChatHistory::GetInstance(), m_pHistory);
    EXPECT_EQ(m_pHistory->m_sHistoryKey.size(), 27u);
    EXPECT_EQ(m_pHistory->m_sFilePath, (m_uFolder / "ChatHistory.txt").string());
    EXPECT_EQ(m_pHistory->m_sBackupFilePath, (m_uFolder / "ChatHistory.bak").string());
}

TEST_F(MyChatHistoryTest, EntriesAreScrambledLinesThatDecryptWithTheKey) {
    ASSERT_TRUE(m_pHistory->SaveChatMessage("Ann to everyone", "hello"));
    ASSERT_TRUE(m_pHistory->SaveChatMessage("Bob to Ann", "second"));
    auto v = Lines(m_uFolder / "ChatHistory.txt");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].find("hello"), std::string::npos);
    const std::string sEntry = Scrambler::DecryptString(v[0], m_pHistory->m_sHistoryKey, false);
    // What stands before the sender, the "T" of BuildEntry's "T h:" form, is left open here; from
    // the sender on the entry must match to its last character.
    const size_t iSpace = sEntry.find(" Ann to everyone:\nhello");
    ASSERT_NE(iSpace, std::string::npos) << sEntry;
    EXPECT_EQ(sEntry.substr(iSpace), " Ann to everyone:\nhello");
    EXPECT_NE(Scrambler::DecryptString(v[1], m_pHistory->m_sHistoryKey, false).find("Bob to Ann:\nsecond"),
              std::string::npos);
}

TEST_F(MyChatHistoryTest, QuestionAndAnswerMarkupIsTranslated) {
    Translator uTranslator;
    uTranslator.m_oEnglishDictionary["VORIZ.PSendQuestionAnswerDialog::OnInitDialog.Question"] = {"Question", ""};
    uTranslator.m_oEnglishDictionary["VORIZ.PSendQuestionAnswerDialog::OnInitDialog.Answer"] = {"Answer", ""};
    Translator* pOld = g_oTranslator;
    // BuildEntry takes its labels from this global. The old pointer goes back right after the
    // call, since uTranslator dies with the test.
    g_oTranslator = &uTranslator;
    const std::string s = MyChatHistory::BuildEntry(
        "T", "h", "<__Question__>Why?</__Question__><__Answer__>Because.</__Answer__>");
    g_oTranslator = pOld;
    EXPECT_EQ(s, "T h:\nQuestion:Why?\n\nAnswer:Because.");
}

TEST_F(MyChatHistoryTest, RotationTable) {
    struct Row {
        const char* sName;
        size_t iSize;
        bool bBackupExists;
        // The limit itself is still allowed: at 512000 bytes the entry is appended, at 512001 the
        // file becomes ChatHistory.bak and the entry opens a new one.
        bool bRotated;
    } aRows[] = {
        {"exactly the limit stays", 512000, false, false},
        {"one byte more rotates", 512001, false, true},
        {"rotation moves an existing backup aside", 512001, true, true},
    };
    for (const Row& r : aRows) {
        for (auto& e : fs::directory_iterator(m_uFolder))
            fs::remove(e.path());
        Fill(m_uFolder / "ChatHistory.txt", r.iSize);
        if (r.bBackupExists)
            Fill(m_uFolder / "ChatHistory.bak", 10);
        m_pHistory->SaveChatMessage("h", "m");
        const auto iNewSize = fs::file_size(m_uFolder / "ChatHistory.txt");
        int iFiles = 0, iStamped = 0;
        for (auto& e : fs::directory_iterator(m_uFolder)) {
            ++iFiles;
            const std::string sName = e.path().filename().string();
            if (sName.size() > 15 && sName.substr(sName.size() - 15) == "ChatHistory.txt" &&
                sName != "ChatHistory.txt")
                ++iStamped;
        }
        if (r.bRotated) {
            EXPECT_LT(iNewSize, 1000u) << r.sName;
            EXPECT_EQ(fs::file_size(m_uFolder / "ChatHistory.bak"), r.iSize) << r.sName;
            EXPECT_EQ(iStamped, r.bBackupExists ? 1 : 0) << r.sName;
            // With an earlier backup three files remain: the live one, the new backup and the
            // earlier backup under its stamped name.
            EXPECT_EQ(iFiles, r.bBackupExists ? 3 : 2) << r.sName;
        } else {
            EXPECT_GT(iNewSize, r.iSize) << r.sName;
            EXPECT_FALSE(fs::exists(m_uFolder / "ChatHistory.bak")) << r.sName;
        }
    }
}

TEST_F(MyChatHistoryTest, UnwritableFolderLosesTheEntryQuietly) {
    m_pHistory->m_sFolder = (m_uFolder / "missing").string();
    m_pHistory->SetFilePath();
    // The result is true although nothing was written, so a caller cannot learn from it that the
    // entry was lost.
    EXPECT_TRUE(m_pHistory->SaveChatMessage("h", "m"));
    EXPECT_FALSE(fs::exists(m_uFolder / "missing"));
}

TEST(MyChatHistoryTimeTest, FileNameStampForm) {
    MyChatHistory::ResetForTesting();
    ASSERT_TRUE(MyChatHistory::Initialize());
    const std::string s = MyChatHistory::GetInstance()->GetTimeText(true);
    ASSERT_EQ(s.size(), 17u) << s;
    EXPECT_EQ(s[4], '-');
    EXPECT_EQ(s[10], '_');
    MyChatHistory::ResetForTesting();
}

}  // namespace
