/*
 * Tests the page transform on plain buffers, then the database layer on real files. Each
 * DatabaseTest case gets a path in its own folder and sets up tables through the raw SQLite handle
 * where it needs them. Results are checked from two sides: through the data classes, and from
 * outside with the sqlite3 program, the raw file bytes and a decoder written separately from the
 * codec. The tests therefore need sqlite3 on the PATH and a system with fork.
 */
#include "DataObject/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataObject/ChatMessage.h"
#include "DataObject/ClientSetting.h"
#include "DataObject/CodecVfs.h"
#include "DataObject/PageCodec.h"
#include "support/LogFixture.h"
#include "common/PrivateTestFolder.h"

namespace fs = std::filesystem;

namespace {
// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so
// callers check the size or expect a certain content.
std::string ReadAll(const fs::path& uPath) {
    std::ifstream in(uPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the real sqlite3 program on sFile with one SQL text; its exit status and its output
// (standard output and error together).
struct CliResult {
    // Stays -1 when the pipe could not be made, and is -1 too when the program did not exit
    // normally.
    int m_iStatus = -1;
    std::string m_sOutput;
};

CliResult RunSqlite3(const std::string& sFile, const std::string& sSql) {
    CliResult uResult;
    int aPipe[2];
    if (pipe(aPipe) != 0)
        return uResult;
    pid_t iPid = fork();
    // The child sends both output streams into the one pipe. No shell is involved, so the SQL text
    // needs no quoting; "-bail" makes the program stop at the first error.
    if (iPid == 0) {
        dup2(aPipe[1], 1);
        dup2(aPipe[1], 2);
        close(aPipe[0]);
        close(aPipe[1]);
        execlp("sqlite3", "sqlite3", "-batch", "-bail", sFile.c_str(), sSql.c_str(), static_cast<char*>(nullptr));
        // Reached only when the program could not be started. _exit leaves without running the
        // test process's exit handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    // The parent must close its write end, or the read loop below would never see the end of the
    // output.
    close(aPipe[1]);
    char aBuffer[4096];
    ssize_t n;
    // The output is drained before waitpid, because a child that fills the pipe would block and
    // never exit.
    while ((n = read(aPipe[0], aBuffer, sizeof(aBuffer))) > 0)
        uResult.m_sOutput.append(aBuffer, static_cast<size_t>(n));
    close(aPipe[0]);
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    uResult.m_iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return uResult;
}

// Turns a transformed database file back into plain SQLite, written here from the file
// format alone (not with the codec's own functions): every byte XOR the transform byte,
// then page 1's first 16 bytes are the fixed header text.
std::string DecodeFile(const std::string& sFile) {
    std::string s = ReadAll(sFile);
    const unsigned char c = PageCodec::GetTransformByte();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_GE(s.size(), 100u);
    // Bytes 16 to 23 are stored plain, so they are saved here before the loop below XORs them
    // along with the rest.
    std::string sPlainHeader = s.substr(16, 8);
    for (char& b : s)
        b = static_cast<char>(static_cast<unsigned char>(b) ^ c);
    // Copies 15 characters and the terminating null. The stored file uses bytes 8 to 15 for the
    // encoded copy of the header bytes, so this text cannot be got back by XOR and is put in
    // again.
    memcpy(s.data(), "SQLite format 3", 16);
    // The stored plain bytes 16 to 23 equal the decoded form of stored bytes 8 to 15.
    std::string sEncoded = ReadAll(sFile).substr(8, 8);
    for (char& b : sEncoded)
        b = static_cast<char>(static_cast<unsigned char>(b) ^ c);
    EXPECT_EQ(sEncoded, sPlainHeader);
    s.replace(16, 8, sPlainHeader);
    return s;
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void Exec(sqlite3* pDb, const char* sSql) {
    char* sError = nullptr;
    ASSERT_EQ(sqlite3_exec(pDb, sSql, nullptr, nullptr, &sError), SQLITE_OK) << (sError ? sError : "") << " in " << sSql;
}

// The INTEGER PRIMARY KEY columns let SQLite assign the id when an insert leaves it out, as
// several tests do.
void CreateTables(sqlite3* pDb) {
    Exec(pDb,
         "CREATE TABLE client_setting (client_setting_id INTEGER PRIMARY KEY, installation_id INTEGER, "
         "client_version TEXT);"
         "CREATE TABLE chat_message (chat_message_id INTEGER PRIMARY KEY, chat_peer_contact_uid TEXT, body TEXT);");
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a path
        // outside its folder.
        ASSERT_FALSE(m_uDir.Path().empty());
        m_sFile = (m_uDir.Path() / "ClientDatabase").string();
    }
    PrivateTestFolder m_uDir {"database"};
    // Only a path: the file comes into being when a test opens a database there.
    std::string m_sFile;
};
}  // namespace

// Covers SQLite's smallest and largest page sizes and one between. Page 1 is tested apart because
// it carries the file header; 2 and 77 stand for ordinary pages.
TEST(PageCodec, EncodeDecodeRestoresEveryPage) {
    for (int iSize : {512, 4096, 65536}) {
        for (uint32_t iPage : {1u, 2u, 77u}) {
            SCOPED_TRACE(std::to_string(iSize) + " bytes, page " + std::to_string(iPage));
            std::vector<unsigned char> vPlain(iSize);
            // 31 is odd, so any 256 bytes in a row take every byte value once.
            for (int i = 0; i < iSize; ++i)
                vPlain[i] = static_cast<unsigned char>(i * 31 + 7);
            if (iPage == 1) {
                memcpy(vPlain.data(), "SQLite format 3", 16);
                // SQLite's page size field is big-endian, with 1 standing for 65536: 4096 is
                // stored as 0x10 0x00 and 65536 as 0x00 0x01. The shifts give both forms without a
                // special case.
                vPlain[16] = static_cast<unsigned char>((iSize >> 8) & 0xFF);
                vPlain[17] = static_cast<unsigned char>(iSize >> 16);
                unsigned char aRest[6] = {1, 1, 0, 0x40, 0x20, 0x20};
                memcpy(vPlain.data() + 18, aRest, 6);
            }
            // The codec works in place, so it gets a copy and vPlain stays for the comparisons.
            std::vector<unsigned char> vPage = vPlain;
            PageCodec::EncodePage(iPage, vPage.data(), iSize);
            EXPECT_NE(vPage, vPlain);
            if (iPage == 1) {
                EXPECT_EQ(memcmp(vPage.data() + 16, vPlain.data() + 16, 8), 0) << "header bytes stay plain";
            }
            PageCodec::DecodePage(iPage, vPage.data(), iSize);
            EXPECT_EQ(vPage, vPlain);
        }
    }
}

TEST(PageCodec, PlainPageOneIsDecodedWholeAndRejected) {
    // A plain file's page 1: its bytes 16..23 count as a header, but "decoding" the text at
    // 8..15 does not give them back, so the check fails and bytes 16..23 are garbled; the
    // engine then refuses the page (shown end to end by PlainFileOpenedWithTheKeyIsRefused).
    std::vector<unsigned char> vPage(4096, 0);
    memcpy(vPage.data(), "SQLite format 3", 16);
    unsigned char aHeader[8] = {0x10, 0x00, 1, 1, 0, 0x40, 0x20, 0x20};
    memcpy(vPage.data() + 16, aHeader, 8);
    PageCodec::DecodePage(1, vPage.data(), 4096);
    EXPECT_EQ(memcmp(vPage.data(), "SQLite format 3", 16), 0) << "first 16 bytes kept as stored";
    EXPECT_NE(memcmp(vPage.data() + 16, aHeader, 8), 0);
    // A page whose bytes 16..23 are no header at all is XORed whole.
    std::vector<unsigned char> vOther(512, 0x11);
    PageCodec::DecodePage(1, vOther.data(), 512);
    EXPECT_EQ(vOther, std::vector<unsigned char>(512, 0x11 ^ PageCodec::GetTransformByte()));
}

// For each page size the test writes through the database layer, inspects the raw file, shows that
// sqlite3 refuses it, and then has sqlite3 check the decoded copy.
TEST_F(DatabaseTest, FileIsRefusedBySqlite3AndItsDecodedCopyIsSound) {
    for (int iPageSize : {512, 4096, 65536}) {
        SCOPED_TRACE(iPageSize);
        fs::remove(m_sFile);
        {
            Database oDb;
            oDb.OpenDatabase(m_sFile.c_str());
            Exec(oDb.GetHandle(), ("PRAGMA page_size=" + std::to_string(iPageSize)).c_str());
            CreateTables(oDb.GetHandle());
            Exec(oDb.GetHandle(), "INSERT INTO client_setting VALUES (1, 0, '');"
                                  "INSERT INTO chat_message (chat_peer_contact_uid, body) VALUES ('peer', 'hello');");
            // Enough rows for several pages and an overflow chain.
            Exec(oDb.GetHandle(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                                  "INSERT INTO chat_message (chat_peer_contact_uid, body) SELECT 'bulk', "
                                  "printf('%.*c', 200 + i, 'x') FROM n;");
            // The bulk rows have bodies of 201 to 500 characters. Update changes the settings row
            // inserted above, so the values found later were written by the class and not by the
            // raw SQL.
            ClientSetting oSetting(oDb);
            oSetting.installation_id = 4711;
            oSetting.client_version = "5.2.1";
            oSetting.Update();
            // The connection must be closed before the file is read, so that all pages are in it
            // and no journal is pending.
            EXPECT_EQ(oDb.CloseDatabase(), SQLITE_OK);
        }
        struct stat uStat {};
        ASSERT_EQ(stat(m_sFile.c_str(), &uStat), 0);
        // Only the owner may read or write the file.
        EXPECT_EQ(uStat.st_mode & 0777, 0600u);
        std::string sRaw = ReadAll(m_sFile);
        ASSERT_EQ(sRaw.size() % iPageSize, 0u);
        EXPECT_NE(sRaw.compare(0, 15, "SQLite format 3"), 0);
        EXPECT_EQ(sRaw.find("hello"), std::string::npos);
        // Reverses the page size field: 0x02 0x00 gives 512, and 0x00 0x01 gives 65536. It works
        // on the raw bytes because the transform leaves them plain.
        EXPECT_EQ((static_cast<unsigned char>(sRaw[16]) << 8 | static_cast<unsigned char>(sRaw[17]) << 16), iPageSize);

        CliResult uRefused = RunSqlite3(m_sFile, "PRAGMA integrity_check;");
        EXPECT_NE(uRefused.m_iStatus, 0);
        EXPECT_NE(uRefused.m_sOutput.find("not a database"), std::string::npos) << uRefused.m_sOutput;

        std::string sCopy = (m_uDir.Path() / "decoded.db").string();
        // The temporary stream closes at the end of the statement, so the copy is complete on disk
        // before sqlite3 opens it. Opening it also truncates the copy of the previous round.
        std::ofstream(sCopy, std::ios::binary) << DecodeFile(m_sFile);
        CliResult uCheck = RunSqlite3(sCopy, "PRAGMA integrity_check; SELECT installation_id, client_version FROM client_setting; "
                                             "SELECT count(*) FROM chat_message;");
        EXPECT_EQ(uCheck.m_iStatus, 0) << uCheck.m_sOutput;
        // 301 is the single 'peer' row plus the 300 bulk rows.
        EXPECT_EQ(uCheck.m_sOutput, "ok\n4711|5.2.1\n301\n");

        // And it reads back through our layer.
        Database oDb;
        oDb.OpenDatabase(m_sFile.c_str());
        ClientSetting oSetting(oDb);
        ASSERT_TRUE(oSetting.Load());
        EXPECT_EQ(oSetting.installation_id, 4711);
        EXPECT_EQ(oSetting.client_version, "5.2.1");
        ChatMessage oChat(oDb);
        // The 'peer' row is not counted here, hence 300 and not 301.
        EXPECT_EQ(oChat.GetNumberOfUnreadMessage("bulk"), 300);
    }
}

// No tables are created, so the first statement of each call fails with "no such table".
TEST_F(DatabaseTest, RejectedStatementThrowsAndClosesOnce) {
    struct Case {
        const char* sWhat;
        // Lambdas without captures convert to plain function pointers, so the table needs no
        // std::function.
        void (*pCall)(Database&);
    };
    const Case aCases[] = {
        {"ClientSetting::Load", [](Database& oDb) { ClientSetting(oDb).Load(); }},
        {"ClientSetting::Update", [](Database& oDb) { ClientSetting(oDb).Update(); }},
        {"ChatMessage::GetNumberOfUnreadMessage",
         [](Database& oDb) { ChatMessage(oDb).GetNumberOfUnreadMessage("secret-peer-uid"); }},
    };
    // Started before the first case, so the log text checked at the end covers all three failures.
    LogFixture uLog("database");
    ASSERT_TRUE(uLog.Start());
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        fs::remove(m_sFile);
        // Each case needs a new connection, because the failed statement closes the one it ran on.
        Database oDb;
        oDb.OpenDatabase(m_sFile.c_str());
        try {
            c.pCall(oDb);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
        }
        EXPECT_EQ(oDb.GetHandle(), nullptr) << "the failed statement closes the connection";
        EXPECT_EQ(oDb.CloseDatabase(), 0) << "and it is not closed twice";
    }
    std::string sLog = uLog.LogText();
    // The log shows the statement's text, while the uid handed to the call must not appear
    // anywhere in it.
    EXPECT_NE(sLog.find("SQL Error: no such table: chat_message, SELECT COUNT(*)"), std::string::npos) << sLog;
    EXPECT_EQ(sLog.find("secret-peer-uid"), std::string::npos) << "a value reached the log";
}

// A statement still held when the connection is closed: the close reports busy and keeps the
// connection, and the end of the object leaves it to go with its last statement instead of
// leaking it (the leak checker of the sanitizer build sees the difference).
TEST_F(DatabaseTest, BusyConnectionGoesWithItsLastStatement) {
    // Declared outside the block so that the statement outlives oDb.
    sqlite3_stmt* pStatement = nullptr;
    {
        Database oDb;
        oDb.OpenDatabase(m_sFile.c_str());
        ASSERT_EQ(sqlite3_prepare_v2(oDb.GetHandle(), "SELECT 1", -1, &pStatement, nullptr), SQLITE_OK);
        // SQLite's plain close refuses while a prepared statement is not finalized.
        EXPECT_EQ(oDb.CloseDatabase(), SQLITE_BUSY);
        EXPECT_NE(oDb.GetHandle(), nullptr) << "a busy connection stays open and owned";
    }
    ASSERT_EQ(sqlite3_step(pStatement), SQLITE_ROW) << "the statement still works after its owner went";
    EXPECT_EQ(sqlite3_finalize(pStatement), SQLITE_OK);
}

// Covers an empty table, an update that reaches every row, and a load of the first row.
TEST_F(DatabaseTest, SettingsRowLoadAndUpdate) {
    Database oDb;
    oDb.OpenDatabase(m_sFile.c_str());
    CreateTables(oDb.GetHandle());
    ClientSetting oEmpty(oDb);
    // Without a row, Load reports false and the fields hold their empty values.
    EXPECT_FALSE(oEmpty.Load());
    EXPECT_EQ(oEmpty.installation_id, 0);
    EXPECT_EQ(oEmpty.client_version, "");

    // The row with NULLs shows that Update reaches rows without earlier values too.
    Exec(oDb.GetHandle(), "INSERT INTO client_setting VALUES (3, 1, 'a'), (9, 2, 'b'), (12, NULL, NULL);");
    ClientSetting oSetting(oDb);
    oSetting.installation_id = -77;
    // Quotes and SQL inside the value must be stored as text; pasted into the statement, they
    // would end the literal early.
    oSetting.client_version = "it's 1.0'; DROP TABLE client_setting; --";
    oSetting.Update();
    sqlite3_stmt* pStatement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(oDb.GetHandle(), "SELECT count(*) FROM client_setting WHERE installation_id = -77 AND client_version = ?",
                                 -1, &pStatement, nullptr), SQLITE_OK);
    // SQLITE_STATIC makes SQLite use the string without copying it, which holds because oSetting
    // is unchanged until the statement is finalized.
    sqlite3_bind_text(pStatement, 1, oSetting.client_version.c_str(), -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(pStatement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(pStatement, 0), 3) << "every row is changed";
    sqlite3_finalize(pStatement);

    ClientSetting oLoaded(oDb);
    // A value that Load must overwrite, so an untouched field would be noticed.
    oLoaded.client_version = "before";
    ASSERT_TRUE(oLoaded.Load());
    // Three rows match equally by now; the one with id 3 is expected.
    EXPECT_EQ(oLoaded.client_setting_id, 3);
    EXPECT_EQ(oLoaded.installation_id, -77);
    EXPECT_EQ(oLoaded.client_version, oSetting.client_version);
}

TEST_F(DatabaseTest, MessagesAreCountedPerPeer) {
    Database oDb;
    oDb.OpenDatabase(m_sFile.c_str());
    CreateTables(oDb.GetHandle());
    // In SQL, '' inside a literal is one quote, so the stored uid is o'brien.
    Exec(oDb.GetHandle(), "INSERT INTO chat_message VALUES (5, 'ann', ''), (70, 'ann', ''), (8, 'o''brien', ''), "
                          "(9, 'o''brien', ''), (10, 'o''brien', '');");
    struct Case {
        const char* sUid;
        int iCount;
    };
    const Case aCases[] = {
        {"ann", 2},                  // two rows, whatever their ids add up to
        {"o'brien", 3},              // a quote in the uid still matches
        {"nobody", 0},               // no messages
        {"x' OR '1'='1", 0},         // text, never SQL
        {"", 0},
    };
    ChatMessage oChat(oDb);
    for (const Case& c : aCases)
        EXPECT_EQ(oChat.GetNumberOfUnreadMessage(c.sUid), c.iCount) << c.sUid;
}

// Switches one open connection from plain to transformed and back, checking after each step what
// the key state says and what an outside reader sees.
TEST_F(DatabaseTest, RekeyOnAndOff) {
    // The VFS must be registered before sqlite3_open_v2 can find it by name.
    ASSERT_TRUE(CodecVfs::Register());
    sqlite3* pDb = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_sFile.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, CodecVfs::NAME), SQLITE_OK);
    // Closes the connection even when a fatal assertion leaves the test early.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> uClose(pDb, sqlite3_close);
    // Starts at -1 so that the 0 expected below must have been written by GetKeyState.
    int iKeyLength = -1;
    PageCodec::GetKeyState(pDb, 0, nullptr, &iKeyLength);
    EXPECT_EQ(iKeyLength, 0) << "opened without a key: plain";
    CreateTables(pDb);
    Exec(pDb, "INSERT INTO chat_message (chat_peer_contact_uid, body) VALUES ('peer', 'visible text');");
    EXPECT_EQ(RunSqlite3(m_sFile, "SELECT body FROM chat_message;").m_sOutput, "visible text\n");

    ASSERT_EQ(PageCodec::Rekey(pDb, "main", "k", 1), SQLITE_OK);
    PageCodec::GetKeyState(pDb, 0, nullptr, &iKeyLength);
    EXPECT_EQ(iKeyLength, 1);
    // Rekey must rewrite the pages already stored, not just transform later writes.
    EXPECT_EQ(ReadAll(m_sFile).find("visible text"), std::string::npos);
    EXPECT_NE(RunSqlite3(m_sFile, "SELECT body FROM chat_message;").m_iStatus, 0);
    Exec(pDb, "INSERT INTO chat_message (chat_peer_contact_uid, body) VALUES ('peer', 'second');");
    {
        // The inner block ends this second connection before the next Rekey rewrites the file.
        Database oDb;
        oDb.OpenDatabase(m_sFile.c_str());
        EXPECT_EQ(ChatMessage(oDb).GetNumberOfUnreadMessage("peer"), 2) << "a keyed open reads it";
    }

    ASSERT_EQ(PageCodec::Rekey(pDb, "main", "", 0), SQLITE_OK);
    PageCodec::GetKeyState(pDb, 0, nullptr, &iKeyLength);
    EXPECT_EQ(iKeyLength, 0);
    // Sorting by the body makes the output order fixed: "second" comes before "visible text".
    CliResult uPlain = RunSqlite3(m_sFile, "PRAGMA integrity_check; SELECT body FROM chat_message ORDER BY 1;");
    EXPECT_EQ(uPlain.m_sOutput, "ok\nsecond\nvisible text\n");
    EXPECT_EQ(PageCodec::Rekey(pDb, "main", nullptr, 0), SQLITE_OK) << "plain and no key: nothing to do";
}

TEST_F(DatabaseTest, PlainFileOpenedWithTheKeyIsRefused) {
    sqlite3* pDb = nullptr;
    // The default VFS writes an ordinary SQLite file.
    ASSERT_EQ(sqlite3_open(m_sFile.c_str(), &pDb), SQLITE_OK);
    CreateTables(pDb);
    sqlite3_close(pDb);
    Database oDb;
    // Opening succeeds, because SQLite does not read the file's header until the first statement;
    // the refusal therefore shows up in Load.
    oDb.OpenDatabase(m_sFile.c_str());
    try {
        ClientSetting(oDb).Load();
        ADD_FAILURE() << "a plain file was read through the transform";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
    }
}

TEST_F(DatabaseTest, WalIsRefusedAndTheJournalIsTransformed) {
    Database oDb;
    oDb.OpenDatabase(m_sFile.c_str());
    sqlite3* pDb = oDb.GetHandle();
    CreateTables(pDb);
    sqlite3_stmt* pStatement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(pDb, "PRAGMA journal_mode=WAL", -1, &pStatement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pStatement), SQLITE_ROW);
    EXPECT_STRNE(reinterpret_cast<const char*>(sqlite3_column_text(pStatement, 0)), "wal");
    sqlite3_finalize(pStatement);
    EXPECT_FALSE(fs::exists(m_sFile + "-wal"));

    // Inside a transaction the rollback journal holds the old pages: whole-file XORed.
    Exec(pDb, "INSERT INTO chat_message (chat_peer_contact_uid, body) VALUES ('p', 'journal probe');");
    // The transaction is left open on purpose: the journal holds the old page content only until
    // it ends.
    Exec(pDb, "BEGIN; UPDATE chat_message SET body = 'changed';");
    std::string sJournal = ReadAll(m_sFile + "-journal");
    ASSERT_GE(sJournal.size(), 512u);
    EXPECT_EQ(sJournal.find("journal probe"), std::string::npos);
    for (char& b : sJournal)
        b = static_cast<char>(static_cast<unsigned char>(b) ^ PageCodec::GetTransformByte());
    // The probe text appears after the XOR, which shows that the journal did hold the old row and
    // that the search above did not pass on an empty journal.
    EXPECT_NE(sJournal.find("journal probe"), std::string::npos);
    Exec(pDb, "ROLLBACK;");
    // After the rollback the row is still counted, so SQLite could read its own transformed
    // journal.
    EXPECT_EQ(ChatMessage(oDb).GetNumberOfUnreadMessage("p"), 1);
}

TEST_F(DatabaseTest, OpenFailureThrows) {
    Database oDb;
    // SQLite creates a missing file but not a missing folder.
    std::string sMissing = (m_uDir.Path() / "no-such-folder" / "ClientDatabase").string();
    EXPECT_THROW(oDb.OpenDatabase(sMissing.c_str()), std::runtime_error);
    EXPECT_EQ(oDb.GetHandle(), nullptr);
    // Closing after a failed open has nothing to do and reports 0.
    EXPECT_EQ(oDb.CloseDatabase(), 0);
}

TEST_F(DatabaseTest, HotJournalLeftByACrashIsRolledBack) {
    {
        // This connection ends with its block, before the fork, because an SQLite connection must
        // not be carried into a child process.
        Database oDb;
        oDb.OpenDatabase(m_sFile.c_str());
        CreateTables(oDb.GetHandle());
        Exec(oDb.GetHandle(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                              "INSERT INTO chat_message (chat_peer_contact_uid, body) SELECT 'p', "
                              "printf('%.*c', 1500, 'x') FROM n;");
    }
    // A process that dies mid-transaction, after its small cache made it write changed pages
    // into the database file: the journal it leaves is hot.
    pid_t iPid = fork();
    ASSERT_GE(iPid, 0);
    if (iPid == 0) {
        // The child opens its own connection for the same reason.
        Database oDb;
        oDb.OpenDatabase(m_sFile.c_str());
        // With a cache of 2 pages, an update of about 300000 bytes cannot stay in memory, so
        // SQLite must write changed pages to the file before any commit.
        sqlite3_exec(oDb.GetHandle(), "PRAGMA cache_size=2; BEGIN; UPDATE chat_message SET body = printf('%.*c', 1500, 'y');",
                     nullptr, nullptr, nullptr);
        // Skips the destructor of oDb, which would close the connection and undo the transaction
        // in an orderly way.
        _exit(0);
    }
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    // These three checks prove that the crash left what the test needs: a journal with content,
    // and changed rows already in the database file. Without them the final count could pass with
    // nothing to roll back.
    ASSERT_TRUE(fs::exists(m_sFile + "-journal"));
    ASSERT_GT(fs::file_size(m_sFile + "-journal"), 0u);
    ASSERT_NE(DecodeFile(m_sFile).find(std::string(100, 'y')), std::string::npos) << "nothing was spilled";

    Database oDb;
    // The first read through the new connection finds the journal of a writer that is gone and
    // restores the old pages before it answers.
    oDb.OpenDatabase(m_sFile.c_str());
    sqlite3_stmt* pStatement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(oDb.GetHandle(), "SELECT count(*) FROM chat_message WHERE body LIKE 'x%'", -1, &pStatement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pStatement), SQLITE_ROW);
    // All 200 rows must have their old bodies again; one that still begins with 'y' would lower
    // the count.
    EXPECT_EQ(sqlite3_column_int(pStatement, 0), 200) << "the crashed transaction was not rolled back";
    sqlite3_finalize(pStatement);
    ASSERT_EQ(sqlite3_prepare_v2(oDb.GetHandle(), "PRAGMA integrity_check", -1, &pStatement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pStatement), SQLITE_ROW);
    // integrity_check gives the single row "ok" when it finds no damage.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(pStatement, 0)), "ok");
    sqlite3_finalize(pStatement);
}
