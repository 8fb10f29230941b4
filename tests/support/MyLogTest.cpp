/*
 * Exercises a file-based log end to end, on real files in the fixture's folder. A test starts the
 * log through LogFixture, writes by macro, by direct call or through a queue, and then checks the
 * raw bytes on disk or the text that Read() hands back. Timestamps and line numbers are not fixed,
 * so small shape helpers match digits by pattern and not by value. The rotation tests first fill
 * files to chosen sizes, because size decides when the log moves a file to its backup. The log is
 * one process-wide instance, so no test keeps two fixtures alive at once.
 */
#include "support/MyLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "support/InboundQueue.h"
#include "support/PostedLogText.h"

namespace fs = std::filesystem;

namespace {
void WriteBytes(const std::string& sPath, size_t iCount, char c = 'x') {
    // Binary mode keeps the byte count exact, with no line-break translation, and trunc drops
    // earlier content, so the file ends up with exactly iCount bytes. The rotation limits are
    // tested to the byte and depend on this.
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    std::string s(iCount, c);
    out << s;
}

int64_t FileSize(const std::string& sPath) {
    // The error_code overload reports a missing file without throwing. The result is then -1,
    // which a test can tell from 0, the size of an existing empty file.
    std::error_code ec;
    auto n = fs::file_size(sPath, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

// Drains a queue of PostedLogText items into the log, as the helper thread does.
int DrainInto(InboundQueue<PostedLogText>& queue, MyLog* pLog) {
    int iCount = 0;
    // TakeAll hands over the whole batch at once and yields null when nothing is queued, so an
    // empty queue counts as 0 drained items.
    auto list = queue.TakeAll();
    if (!list)
        return 0;
    for (const auto& pPosted : *list) {
        EXPECT_EQ(pPosted->m_hCommand, 211);
        pLog->WriteText(pPosted->m_sText.c_str());
        ++iCount;
    }
    return iCount;
}

// The length of the text's start that has the given shape, std::string_view::npos when the
// start differs. In the shape '#' stands for one digit and '*' for one or more digits; every
// other character stands for itself. The log's texts never contain either sign.
size_t MatchShape(std::string_view sText, std::string_view sShape) {
    // A plain range test does not depend on the locale and also accepts negative char values,
    // which std::isdigit must not be given.
    auto IsDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    for (char c : sShape) {
        if (c == '#' || c == '*') {
            if (i >= sText.size() || !IsDigit(sText[i]))
                return std::string_view::npos;
            ++i;
            // '*' is greedy and never gives digits back. For "Line: 12345\r" the first digit is
            // taken above, this loop takes 2345, and '\r' is compared next. A shape with '#' right
            // after '*' could therefore never match.
            while (c == '*' && i < sText.size() && IsDigit(sText[i]))
                ++i;
        } else if (i >= sText.size() || sText[i++] != c) {
            return std::string_view::npos;
        }
    }
    return i;
}

// The shape must cover the whole text. "Line: 1x" matches "Line: *" for 7 characters but has 8, so
// the answer is false; npos from a failed match never equals a real size either.
bool HasShape(std::string_view sText, std::string_view sShape) {
    return MatchShape(sText, sShape) == sText.size();
}

// How many times the shape occurs, not overlapping.
int CountShape(std::string_view sText, std::string_view sShape) {
    int iCount = 0;
    for (size_t i = 0; i < sText.size();) {
        size_t n = MatchShape(sText.substr(i), sShape);
        // An empty shape matches with length 0. Without the second test the index would stand
        // still and the loop would never end.
        if (n == std::string_view::npos || n == 0) {
            ++i;
        } else {
            ++iCount;
            // Moving past the whole match keeps occurrences from overlapping, while a failed match
            // moves on by one character only.
            i += n;
        }
    }
    return iCount;
}
}  // namespace

TEST(LogShape, DigitSignsAndLiterals) {
    struct Case {
        const char* sText;
        const char* sShape;
        bool bMatches;
    } kCases[] = {
        {"2024-01-02", "####-##-##", true},
        {"2024-1-02", "####-##-##", false},
        {"Line: 12345\r", "Line: *\r", true},
        {"Line: \r", "Line: *\r", false},
        {"Line: 1x", "Line: *", false},
        {"abc", "abcd", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HasShape(c.sText, c.sShape), c.bMatches) << c.sText << " / " << c.sShape;
    // Matches of 6 and 7 characters are found at offsets 0 and 6; the third line has 'x' where a
    // digit is needed, so the count stays at 2.
    EXPECT_EQ(CountShape("t 1 e\nt 22 e\nt x e\n", "t * e\n"), 2);
}

TEST(MyLog, RecordFormatOnDiskAndReadBack) {
    LogFixture log("format");
    ASSERT_TRUE(log.Start());
    // The line break inside the message must come out as "\r\n" on disk, like the breaks that the
    // record format adds itself.
    LOG_WRITE("Class::Method", 2, "value %d\nsecond line", 7);
    const std::string sDisk = log.LogText();
    EXPECT_TRUE(HasShape(sDisk,
                         "####-##-## ##:##:##\r\nFunction: Class::Method\r\nLine: *\r\n"
                         "Message: value 7\r\nsecond line\r\n\r\n"))
        << sDisk;
    // Neither the severity nor the source file is written.
    EXPECT_EQ(sDisk.find("MyLogTest"), std::string::npos);
    // Starts with the opposite of the expected value, so the check proves that Read() really set
    // it. The next test does the same with true.
    bool bOk = false;
    std::string sRead = log.Log()->Read(&bOk);
    EXPECT_TRUE(bOk);
    EXPECT_EQ(sRead.find('\r'), std::string::npos);
    EXPECT_EQ(sRead.size() + 6, sDisk.size());  // six line breaks lost their '\r'
}

TEST(MyLog, NothingIsWrittenBeforeTheFilesAreNamed) {
    LogFixture log("early");
    // Start() is not called here, so the global pointer is set by hand; the log exists but has no
    // file names yet, and the folder must stay empty.
    g_oMyLog = log.Log();
    LOG_WRITE("A::B", 0, "early");
    bool bOk = true;
    EXPECT_EQ(log.Log()->Read(&bOk), "");
    EXPECT_FALSE(bOk);
    EXPECT_TRUE(fs::is_empty(log.Folder()));
}

TEST(MyLog, FileNamesPerMode) {
    {
        // Each fixture has its own scope, so the first is destroyed before the second starts.
        // Without a file name the log uses a default one, whose extension is replaced for the
        // backups; the log's name appears only in the memory log's file name.
        LogFixture log("names1", "Client");
        ASSERT_TRUE(log.Start());
        EXPECT_EQ(log.Log()->GetLogFile(), log.Folder() + "/qnt7731v.txt");
        EXPECT_EQ(log.Log()->GetBakFile(), log.Folder() + "/qnt7731v.bak");
        EXPECT_EQ(log.Log()->GetBakBakFile(), log.Folder() + "/qnt7731v.bak.bak");
        EXPECT_EQ(log.Log()->GetMemoryLogFile(), log.Folder() + "/ClientMemoryLog.txt");
        EXPECT_EQ(g_sLogFilePath, log.Log()->GetLogFile());
    }
    {
        LogFixture log("names2", "GDRecordConverter");
        // With a given file name the backup suffixes are appended to the full name, so ".txt"
        // stays in front of ".bak".
        ASSERT_TRUE(log.Start("GDRecordConverter.txt"));
        EXPECT_EQ(log.Log()->GetLogFile(), log.Folder() + "/GDRecordConverter.txt");
        EXPECT_EQ(log.Log()->GetBakFile(), log.Folder() + "/GDRecordConverter.txt.bak");
        EXPECT_EQ(log.Log()->GetBakBakFile(), log.Folder() + "/GDRecordConverter.txt.bak.bak");
    }
}

TEST(MyLog, StartRotationKeepsTwoEarlierRuns) {
    LogFixture log("start", "GDRecordConverter");
    const std::string sLog = log.Folder() + "/run.txt";
    // Different letters and lengths show which file went where: the old .bak has to move to
    // .bak.bak before the old log takes its place, or the three 'b' bytes would be lost.
    WriteBytes(sLog + ".bak", 3, 'b');
    WriteBytes(sLog, 5, 'a');
    ASSERT_TRUE(log.Start("run.txt"));
    EXPECT_EQ(FileSize(sLog), 0);
    EXPECT_EQ(LogFixture::ReadFile(sLog + ".bak"), "aaaaa");
    EXPECT_EQ(LogFixture::ReadFile(sLog + ".bak.bak"), "bbb");
}

TEST(MyLog, SecondInitializeIsRefusedAndLogged) {
    LogFixture log("twice");
    ASSERT_TRUE(log.Start());
    // The refused call must leave the first instance and its name as they were; the refusal itself
    // is recorded in the log that is already running.
    EXPECT_FALSE(MyLog::Initialize("Other"));
    EXPECT_EQ(MyLog::GetInstance(), log.Log());
    EXPECT_EQ(log.Log()->GetLogName(), "Test");
    EXPECT_NE(log.LogText().find("More than log instance, reported from MyLog::Initialize()"),
              std::string::npos);
}

// The size test adds the new record's header (not its message) to the file's size and
// rotates only when the sum passes 1,024,000 bytes.
TEST(MyLog, RotationExactlyAtTheBoundary) {
    struct Case {
        const char* sName;
        int64_t iOverLimit;  // file size + header - limit
        bool bRotates;
    } cases[] = {{"sum equal to the limit stays", 0, false}, {"one byte more rotates", 1, true}};
    for (const Case& c : cases) {
        LogFixture log("boundary");
        ASSERT_TRUE(log.Start("b.txt"));
        MyLog* pLog = log.Log();
        // The header's length depends on the method name and the digits of the line number, so
        // Write() below has to be given the same "A::B" and 77.
        const int64_t iHeader = static_cast<int64_t>(MyLog::RecordHeader("A::B", 77).size());
        // With iOverLimit 0 the fill and the header add up to exactly 1,024,000 and the file
        // stays; with 1 they make 1,024,001 and it rotates.
        const int64_t iFill = MyLog::MAX_LOG_SIZE - iHeader + c.iOverLimit;
        WriteBytes(pLog->GetBakFile(), 10, 'o');
        WriteBytes(pLog->GetLogFile(), static_cast<size_t>(iFill), 'f');
        pLog->Write("A::B", 0, "f.cpp", 77, "%s", "new record");
        const std::string sLog = log.LogText();
        if (c.bRotates) {
            EXPECT_EQ(FileSize(pLog->GetBakFile()), iFill) << c.sName;
            EXPECT_EQ(FileSize(pLog->GetBakBakFile()), 10) << c.sName;
            // The fill letter is a lower-case 'f', which the new record does not contain
            // ("Function" has a capital), so finding none proves that the log was started afresh.
            EXPECT_EQ(sLog.find('f'), std::string::npos) << c.sName;
            EXPECT_NE(sLog.find("Message: new record"), std::string::npos) << c.sName;
        } else {
            EXPECT_EQ(FileSize(pLog->GetBakFile()), 10) << c.sName;
            EXPECT_FALSE(fs::exists(pLog->GetBakBakFile())) << c.sName;
            EXPECT_GT(FileSize(pLog->GetLogFile()), MyLog::MAX_LOG_SIZE) << c.sName;
        }
    }
}

TEST(MyLog, LongMessageIsNotCountedButTheNextRecordRotates) {
    LogFixture log("longmsg");
    ASSERT_TRUE(log.Start());
    MyLog* pLog = log.Log();
    // This leaves 100 bytes up to the limit, enough for the short header. The 10,000-byte message
    // is not counted, so the file grows past 1,033,900 bytes, and the next record finds it too
    // large.
    WriteBytes(pLog->GetLogFile(), 1023900);
    std::string sMessage(10000, 'm');
    pLog->Write("A::B", 0, "f.cpp", 1, "%s", sMessage.c_str());
    EXPECT_FALSE(fs::exists(pLog->GetBakFile()));
    const int64_t iBefore = FileSize(pLog->GetLogFile());
    EXPECT_GT(iBefore, 1033900);
    pLog->Write("A::B", 0, "f.cpp", 2, "next");
    EXPECT_EQ(FileSize(pLog->GetBakFile()), iBefore);
    EXPECT_LT(FileSize(pLog->GetLogFile()), 200);
}

TEST(MyLog, HexDumpLayout) {
    LogFixture log("hex", "Client");
    ASSERT_TRUE(log.Start());
    unsigned char sData[20];
    const char sText[] = "Hello World";
    std::memcpy(sData, sText, 11);
    // Only 11 bytes of the text are copied, without its terminator, and these 9 make 20: one full
    // row of 16 and a short one of 4. In the text column 0x25 shows as a dot too, although '%' is
    // printable.
    const unsigned char sTail[] = {0x0a, 0x00, 0x01, 0x25, 0x80, 0x41, 0xff, 0x42, 0x43};
    std::memcpy(sData + 11, sTail, sizeof(sTail));
    LOG_BUFFER("A::Dump", "packet", 20, sData);
    bool bOk = false;
    std::string s = log.Log()->Read(&bOk);
    ASSERT_TRUE(bOk);
    EXPECT_NE(s.find("\nComment: packet\nModule: Client\nFunction: A::Dump\nFile: "), std::string::npos) << s;
    EXPECT_NE(s.find("\nLength: 20\n"), std::string::npos);
    EXPECT_NE(s.find("Buffer address: "), std::string::npos);
    EXPECT_NE(s.find("\n0000  48 65 6c 6c 6f 20 57 6f:72 6c 64 0a 00 01 25 80  Hello World....."
                     "\n"),
              std::string::npos)
        << s;
    // The short last line: 4 bytes, 36 blanks for the missing 12, one more blank, the text.
    EXPECT_NE(s.find("\n0010  41 ff 42 43 " + std::string(36, ' ') + " A.BC\n"), std::string::npos) << s;
    EXPECT_NE(log.LogText().find("Hello World.....\r\n"), std::string::npos);
}

TEST(MyLog, HexDumpOfNullAndEmptyBuffers) {
    LogFixture log("hexnull");
    ASSERT_TRUE(log.Start());
    // For a null buffer the given length is still printed, but there are no rows of bytes.
    LOG_BUFFER("A::Dump", "none", 12, nullptr);
    std::string s = log.Log()->Read();
    EXPECT_NE(s.find("Buffer address: NULL\nLength: 12\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("0000"), std::string::npos);
    const char c = 'x';
    LOG_BUFFER("A::Dump", "empty", 0, &c);
    s = log.Log()->Read();
    EXPECT_NE(s.find("Length: 0\n"), std::string::npos);
    // The two blanks matter: they follow the offset at the start of a row, whereas four zeros
    // alone might also occur in the buffer address that this dump prints.
    EXPECT_EQ(s.find("0000  "), std::string::npos);
}

TEST(MyLog, PostedRecordsReachTheFileThroughTheQueue) {
    LogFixture log("post");
    ASSERT_TRUE(log.Start());
    InboundQueue<PostedLogText> queue;
    log.Log()->PostRecord(&queue, "Presenter::Send", 0, "p.cpp", 12, "Enter %s", "....");
    log.Log()->PostText(&queue, "finished text");
    // A null text queues nothing, which is why the three posts give only two drained items.
    log.Log()->PostText(&queue, nullptr);
    EXPECT_TRUE(log.LogText().empty());  // nothing is written on the posting thread
    EXPECT_EQ(DrainInto(queue, log.Log()), 2);
    std::string s = log.Log()->Read();
    EXPECT_NE(s.find("\nFunction: Presenter::Send\nLine: 12\nMessage: Enter ....\n\n"), std::string::npos) << s;
    EXPECT_NE(s.find("finished text\n\n"), std::string::npos);
}

TEST(MyLog, PostedRecordIsCutTo2048BytesWithItsTerminator) {
    LogFixture log("postcut");
    ASSERT_TRUE(log.Start());
    InboundQueue<PostedLogText> queue;
    std::string sLong(5000, 'z');
    log.Log()->PostRecord(&queue, "A::B", 0, "f.cpp", 1, "%s", sLong.c_str());
    auto list = queue.TakeAll();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const auto& pPosted = list->front();
    // The limit applies to the whole record, header included: 2048 bytes less the terminator leave
    // 2047, so most of the 5000 letters are cut off.
    EXPECT_EQ(pPosted->m_sText.size(), 2047u);
}

namespace {
struct WrappedItem {
    int iCommand;
    std::string sText;
};
}  // namespace

// A queue of another item type gets the item its own maker builds.
template <>
struct PostedLogItem<std::unique_ptr<WrappedItem>> {
    // The returned unique_ptr is what the queue stores, so ownership goes to the queue. This
    // specialization has to be declared before PostText is first used with such a queue, or the
    // general template would be chosen.
    static std::unique_ptr<WrappedItem> Make(const std::string& sText) {
        return std::make_unique<WrappedItem>(WrappedItem {211, sText});
    }
};

TEST(MyLog, PostWrapperBuildsTheQueueItem) {
    LogFixture log("wrap");
    ASSERT_TRUE(log.Start());
    InboundQueue<WrappedItem> queue;
    log.Log()->PostText(&queue, "wrapped");
    auto list = queue.TakeAll();
    ASSERT_TRUE(list);
    const auto& pItem = list->front();
    EXPECT_EQ(pItem->iCommand, 211);
    EXPECT_EQ(pItem->sText, "wrapped");
}

TEST(MyLog, WriteTextRotatesOnItsOwnLengthWithoutShiftingBak) {
    LogFixture log("writetext");
    ASSERT_TRUE(log.Start());
    MyLog* pLog = log.Log();
    WriteBytes(pLog->GetBakFile(), 4, 'o');
    // One byte below the limit: the five letters of "short" already pass it, yet nothing rotates,
    // because WriteText looks only at the length of the text it is given.
    WriteBytes(pLog->GetLogFile(), 1023999, 'f');
    pLog->WriteText("short");  // the file's size is not consulted
    EXPECT_EQ(FileSize(pLog->GetBakFile()), 4);
    std::string sBig(MyLog::MAX_LOG_SIZE + 1, 'g');
    pLog->WriteText(sBig.c_str());
    // "short" and the two line breaks after it, "\r\n\r\n", added 5 + 4 = 9 bytes. The old 4-byte
    // .bak is overwritten and not moved on to .bak.bak.
    EXPECT_EQ(FileSize(pLog->GetBakFile()), 1023999 + 9);
    EXPECT_FALSE(fs::exists(pLog->GetBakBakFile()));
    EXPECT_EQ(FileSize(pLog->GetLogFile()), MyLog::MAX_LOG_SIZE + 1 + 4);
    pLog->WriteText(nullptr);
}

TEST(MyLog, SecretsAreMaskedInRecords) {
    LogFixture log("mask");
    ASSERT_TRUE(log.Start());
    // The values come in as arguments, so label and value stand together only in the formatted
    // text. The user name has to stay readable.
    LOG_WRITE("A::Login", 0, "sUserName = %s, sPassword = %s", "bob", "hunter2");
    LOG_WRITE("A::Join", 0, "<__AccessCode__>%s</__AccessCode__>", "123456");
    std::string s = log.LogText();
    EXPECT_EQ(s.find("hunter2"), std::string::npos);
    EXPECT_EQ(s.find("123456"), std::string::npos);
    EXPECT_NE(s.find("sUserName = bob"), std::string::npos);
}

TEST(MyLog, MemoryReportPair) {
    LogFixture log("memory");
    ASSERT_TRUE(log.Start());
    MyLog* pLog = log.Log();
    pLog->WriteMemoryLog();  // no report: an empty file
    EXPECT_EQ(FileSize(pLog->GetMemoryLogFile()), 0);
    pLog->SetMemoryReport("used 5\n");
    pLog->WriteMemoryLog();
    // The report's '\n' is written as "\r\n", as in the log itself.
    EXPECT_EQ(LogFixture::ReadFile(pLog->GetMemoryLogFile()), "used 5\r\n");
    pLog->BackupMemoryLog();
    EXPECT_EQ(LogFixture::ReadFile(pLog->GetMemoryLogBakFile()), "used 5\r\n");
    // A report file that cannot be opened leaves one record.
    fs::remove(pLog->GetMemoryLogFile());
    // A directory under the report's name makes opening it for writing fail whatever rights the
    // test runs with.
    fs::create_directory(pLog->GetMemoryLogFile());
    pLog->WriteMemoryLog();
    EXPECT_NE(log.LogText().find("Failed to open the file media_log.txt, error code: "), std::string::npos);
}

TEST(MyLog, RecordsOfSeveralThreadsNeverInterleave) {
    LogFixture log("threads");
    ASSERT_TRUE(log.Start());
    constexpr int kThreads = 4, kRecords = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i)
                LOG_WRITE("T::Run", 0, "thread %d record %d end", t, i);
        });
    }
    for (auto& th : threads)
        th.join();
    std::string s = log.Log()->Read();
    // The shape reaches to the blank line after the message, so a record broken up by another
    // thread would not count. One digit is enough for threads 0 to 3, while record numbers have
    // one or two.
    EXPECT_EQ(CountShape(s, "Message: thread # record * end\n\n"), kThreads * kRecords);
}

TEST(MyLog, Utf16Conversions) {
    char16_t sWide[8];
    EXPECT_TRUE(MyLog::ToUTF16("ab\xC3\xA9", sWide, 8));
    EXPECT_EQ(std::u16string(sWide), u"ab\u00e9");
    char sNarrow[4];
    // The text takes 4 bytes in UTF-8, as its last letter needs two, and the terminator makes 5. A
    // buffer of 4 is therefore refused and one of 5 is just enough.
    EXPECT_FALSE(MyLog::ToUTF8(u"ab\u00e9", sNarrow, 4));
    char sRoom[5];
    EXPECT_TRUE(MyLog::ToUTF8(u"ab\u00e9", sRoom, 5));
    EXPECT_STREQ(sRoom, "ab\xC3\xA9");
}
