// Two real clients with their file-transfer dialogs, each in a process of its own, in one
// meeting through the fake router's meeting room: files and folder trees travel from one to
// the other as archives served block by block, requests to send need the asked side's yes,
// overwrite answers decide what is replaced, and a sender that leaves or goes silent ends the
// transfer on both sides. Every file-transfer packet the room relays is checked against the
// formats both sides speak.

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "platform/PlatformPaths.h"
#include "support/CZLib.h"

namespace {

// Steers two driver processes with text lines and judges them by the lines they print and the
// files they leave on disk. StartMeeting comes first in each test: it starts the router, then the
// host, then the attendee, and fills in the user ids A and B. OfferAndAccept takes a transfer from
// A's offer to B's acceptance, after which tests wait for a line or poll with WaitState. Where a
// line can occur more than once, the code counts it before sending and waits for one more, so an
// old line is not taken for the new answer.
constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-files";
// Limit for a single wait. WaitState applies it to its whole poll and again to each reply, so a
// failing poll can take nearly twice this long.
constexpr int kWaitMs = 60000;

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& sPath, const std::string& s) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a driver is told about the file. The parent folder must already exist.
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << s;
}

// The content depends only on the generator's state, so a fixed seed gives the same file on every
// run.
std::string RandomBytes(std::mt19937& r, size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = char(r() & 0xff);
    return s;
}

// Maps relative paths to contents, so trees under different roots can be compared directly.
// Folders leave no entry of their own, and a root that cannot be read gives an empty map.
std::map<std::string, std::string> Tree(const std::string& sRoot) {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(sRoot, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            m[std::filesystem::relative(it->path(), sRoot).string()] = ReadFile(it->path().string());
    return m;
}

// lstat does not follow links, so a dangling link still exists here. An empty path is false, which
// covers a key that Field did not find.
bool Exists(const std::string& sPath) {
    struct stat st {};
    return !sPath.empty() && lstat(sPath.c_str(), &st) == 0;
}

// The value after "key=" in a line of words.
std::string Field(const std::string& sLine, const std::string& sKey) {
    // The leading space keeps a key from matching the tail of a longer one; it also means the
    // first word of a line is never found as a key.
    size_t i = sLine.find(" " + sKey + "=");
    if (i == std::string::npos)
        return {};
    // Skips the space, the key and the equals sign. For "RECEIVING 7 received=5 temp=/x" and
    // "received" the match is at 11, the value starts at 11 + 8 + 2 = 21 and ends at the space at
    // 22, giving "5".
    i += sKey.size() + 2;
    size_t j = sLine.find(' ', i);
    return sLine.substr(i, j == std::string::npos ? std::string::npos : j - i);
}

class FileTransferLiveTest : public ::testing::Test {
protected:
    FileTransferLiveTest() {
        // Process id and test name keep test processes that run side by side out of each other's
        // folders.
        m_sFolder = PlatformPaths::GetTempFolder() + "filetransferlive-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~FileTransferLiveTest() override {
        // Both drivers go before the router they are connected to. The router is stopped here
        // because its routing callback uses this fixture, and m_oRoom would otherwise be destroyed
        // before m_uRouter.
        m_pA.reset();
        m_pB.reset();
        m_uRouter.Stop();
        std::error_code ec;
        // After a failure the folder stays on disk, with the files the drivers worked on.
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }

    // The room, with a filter in front of it that can hold back the sender's blocks.
    void StartMeeting() {
        FakeMeetingRoom::Settings u;
        u.iMeetingId = kMeetingId;
        u.sPassword = kPassword;
        m_oRoom = std::make_unique<FakeMeetingRoom>(u);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        // Copied after Install has filled the options and before the member is replaced; the
        // wrapper below passes packets on through this copy.
        auto fRoute = uOptions.fRoute;
        uOptions.fRoute = [this, fRoute](int iConnection, const W2Packet& p, FakeMeetingRouter::Options::Routed& vOut,
                                         std::vector<std::string>& vErrors) {
            // The check comes before the filter, so blocks that are held back are checked as well.
            CheckFileTransferPacket(p, vErrors);
            // Only 73 packets are counted, as the increment is not reached for other commands.
            // With a limit of 5, blocks one to five pass, and the sixth and later ones vanish
            // without an error.
            if (p.hCommand == 73 && ++m_iBlocksSeen > m_iBlocksLetThrough.load())
                return;
            fRoute(iConnection, p, vOut, vErrors);
        };
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        m_pA = StartDriver("HOST", "Ada");
        m_pA->Send("<__Message__><__HostMeeting__><__Subject__>Files</__Subject__></__HostMeeting__></__Message__>");
        // The attendee is started only after the host's driver has reported this line.
        ASSERT_TRUE(m_pA->WaitForPrefix("EXEC 47 0", kWaitMs)) << Dumps();
        m_pB = StartDriver("ATTENDEE", "Bob");
        // The meeting id is written out inside this text and must stay equal to kMeetingId.
        m_pB->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" +
                   std::string(kPassword) + "</__Password__><__Name__>Bob</__Name__></__JoinMeeting__></__Message__>");
        ASSERT_TRUE(m_pB->WaitForPrefix("EXEC 48 0", kWaitMs)) << Dumps();
        A = m_oRoom->UserIdOf("Ada");
        B = m_oRoom->UserIdOf("Bob");
        ASSERT_TRUE(A > 0 && B > 0);
        ASSERT_TRUE(m_pB->WaitForPrefix("LIST 2", kWaitMs)) << Dumps();
    }

    std::unique_ptr<DriverProcess> StartDriver(const char* sRole, const char* sName) {
        auto o = std::make_unique<DriverProcess>(QL_FILE_TRANSFER_DRIVER, sRole, sName, m_uRouter.Port(), kMeetingId,
                                                 kPassword, false, m_sFolder + "/" + sName);
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        // A driver that is not ready is still returned, and the caller's next wait fails.
        EXPECT_TRUE(o->WaitForPrefix("READY", kWaitMs)) << sName;
        return o;
    }

    // The formats as the receiving side reads them: 73's record and the texts' keys.
    static void CheckFileTransferPacket(const W2Packet& p, std::vector<std::string>& vErrors) {
        // Looks for the key anywhere in the extra text; the values are not checked.
        auto Has = [&](const char* sKey) { return p.sExtra.find(sKey) != std::string::npos; };
        switch (p.hCommand) {
        case 69:
            if (!Has("__FileId__=") || !Has("__OriginalSize__=") || !Has("__ZipFileSize__=") || !Has("__FileName__="))
                vErrors.push_back("69 without its keys: " + p.sExtra);
            break;
        case 70:
            if (!Has("__FileId__="))
                vErrors.push_back("70 without a file id");
            break;
        case 71:
            if (!Has("__FileLength__=") || !Has("__NumberOfBlock__="))
                vErrors.push_back("71 without its keys: " + p.sExtra);
            break;
        case 72:
            if (!Has("__iBlockId__="))
                vErrors.push_back("72 without a block id");
            break;
        case 73: {
            // Must come before the length is read, since bytes 6 and 7 may not be there in a short
            // packet.
            if (p.sData.size() < 24) {
                vErrors.push_back("73 shorter than its record");
                break;
            }
            // A 16-bit length, high byte first: 0x04 0x00 is 1024, so the whole data must be 1048
            // bytes. The casts keep bytes above 0x7F from turning negative where char is signed.
            size_t iLength = size_t(uint8_t(p.sData[6])) << 8 | uint8_t(p.sData[7]);
            if (iLength + 24 != p.sData.size())
                vErrors.push_back("73 whose length field is not its data");
            break;
        }
        case 125:
            if (!Has("SaveDirectory=") || !Has("Accept="))
                vErrors.push_back("125 without its keys");
            break;
        case 130:
            if (!Has("CompletedWithoutDamage="))
                vErrors.push_back("130 without its key");
            break;
        default:
            break;
        }
    }

    // Offers a file from A to B and accepts it into sTarget; the file id, or -1.
    int OfferAndAccept(const std::vector<std::string>& vPaths, const std::string& sTarget) {
        const int iOffers = m_pB->CountPrefix("OFFER ");
        std::string sLine = "SEND " + std::to_string(B);
        // The paths are separated by single spaces, so test paths must not contain any.
        for (const std::string& s : vPaths)
            sLine += " " + s;
        m_pA->Send(sLine);
        if (!m_pB->WaitForPrefixCount("OFFER ", iOffers + 1, kWaitMs))
            return -1;
        std::string sOffer = LastLine(*m_pB, "OFFER ");
        // Skips the six characters of "OFFER "; the sender's id and the file id come next.
        std::istringstream in(sOffer.substr(6));
        int iFrom = 0, iFileId = -1;
        in >> iFrom >> iFileId;
        if (iFrom != A)
            return -1;
        // Counted just before accepting, so the acceptance of an earlier round does not end the
        // wait below.
        const int iAccepted = m_pB->CountPrefix("ACCEPTED Y");
        m_pB->Send("ACCEPT " + std::to_string(iFileId) + " " + sTarget);
        if (!m_pB->WaitForPrefixCount("ACCEPTED Y", iAccepted + 1, kWaitMs))
            return -1;
        return iFileId;
    }

    // Sends a driver command and waits until it took effect.
    static bool Command(DriverProcess& o, const std::string& sLine) {
        // Only the first word is echoed: "BLOCKSIZE 1024" waits for "DONE BLOCKSIZE". A command
        // without arguments is used whole.
        const std::string sDone = "DONE " + sLine.substr(0, sLine.find(' '));
        const int n = o.CountPrefix(sDone);
        o.Send(sLine);
        return o.WaitForPrefixCount(sDone, n + 1, kWaitMs);
    }

    static std::string LastLine(DriverProcess& o, const std::string& sPrefix) {
        std::string sLast;
        // Count serves as a visitor here: the callback returns false for each line and overwrites
        // sLast, so the last match remains.
        o.Count([&](const std::string& s) {
            if (s.rfind(sPrefix, 0) == 0)
                sLast = s;
            return false;
        });
        return sLast;
    }

    // Asks a driver for its transfers until f holds for one of its lines; that line.
    std::string WaitState(DriverProcess& o, const std::string& sPrefix, const std::function<bool(const std::string&)>& f) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            // "STATE END" closes a reply, so once one more has arrived the whole answer to this
            // request can be searched.
            const int n = o.CountPrefix("STATE END");
            o.Send("STATE");
            if (!o.WaitForPrefixCount("STATE END", n + 1, kWaitMs))
                break;
            std::string sFound;
            o.Count([&](const std::string& s) {
                if (s.rfind(sPrefix, 0) == 0 && f(s))
                    sFound = s;
                return false;
            });
            if (!sFound.empty())
                return sFound;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An empty string means that no line matched in time or that the driver stopped answering;
        // callers test for it.
        return {};
    }

    std::string Dumps() {
        std::string s;
        // Either driver may still be null, as StartMeeting calls this before Bob's driver exists.
        for (auto* o : {m_pA.get(), m_pB.get()})
            if (o)
                s += o->Dump();
        for (const std::string& e : m_uRouter.Errors())
            s += "router> " + e + "\n";
        return s;
    }

    std::string m_sFolder;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    std::unique_ptr<DriverProcess> m_pA;
    std::unique_ptr<DriverProcess> m_pB;
    // Atomic because a test sets the limit while the router is running and its callback reads it.
    // The default is high enough to hold nothing back.
    std::atomic<int> m_iBlocksLetThrough {1 << 30};
    // Counts 73 packets over the whole meeting and is not reset, so the limit applies to the
    // meeting's total, not to one file.
    int m_iBlocksSeen = 0;
    // The ids the room gave Ada and Bob, zero until StartMeeting has run.
    int A = 0;
    int B = 0;
};

// The archive size the sender will make of these paths (the same packing calls).
int64_t ArchiveSize(const std::vector<std::string>& vPaths) {
    CZLib uZip;
    std::string sArchive = uZip.CreateNewZip();
    for (const std::string& sPath : vPaths) {
        // Index of the last slash, which is the length of the parent folder's path: 6 for
        // "/t/src/tree".
        int iPrefix = int(sPath.find_last_of('/'));
        if (std::filesystem::is_directory(sPath))
            uZip.AddFolderToArchive(sPath.c_str(), iPrefix);
        else
            uZip.AddFileToArchive(sPath.c_str(), iPrefix);
    }
    uZip.FinalizeZip();
    // Measured only after FinalizeZip, when the archive is complete; the file itself is then
    // deleted.
    int64_t n = int64_t(std::filesystem::file_size(sArchive));
    std::filesystem::remove(sArchive);
    return n;
}

TEST_F(FileTransferLiveTest, FolderTreesArriveByteForByteAtBlockBoundaries) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    for (int iExtra : {0, 1}) {
        // A tree whose archive is n blocks exactly, or n blocks and one byte.
        std::string sSource, sTop;
        int iBlockSize = 0;
        // Each attempt makes a.bin one byte longer, which changes the archive size until a usable
        // divisor turns up. Zero in iBlockSize means that none has been found yet.
        for (int iPadding = 0; iPadding < 400 && iBlockSize == 0; ++iPadding) {
            sSource = m_sFolder + "/source-" + std::to_string(iExtra);
            std::filesystem::remove_all(sSource);
            sTop = sSource + "/tree";
            std::filesystem::create_directories(sTop + "/sub/deeper");
            // Seeded anew for each attempt, so the tree depends on the padding alone.
            std::mt19937 r(99);
            WriteFile(sTop + "/a.bin", RandomBytes(r, 30000 + size_t(iPadding)));
            WriteFile(sTop + "/sub/b.txt", std::string(50000, 'b'));
            WriteFile(sTop + "/sub/deeper/c.bin", RandomBytes(r, 9000));
            WriteFile(sTop + "/empty", "");
            int64_t iSize = ArchiveSize({sTop}) - iExtra;
            // Searches downwards for the largest divisor that gives at least four full blocks and
            // fits the 16-bit length field. Suppose the archive has 90001 bytes and iExtra is 1:
            // iSize is 90000, the search starts at 22500, which divides it, and the transfer is
            // four blocks and one byte.
            for (int64_t d = std::min<int64_t>(iSize / 4, 65535); d >= 512 && iBlockSize == 0; --d)
                if (iSize % d == 0)
                    iBlockSize = int(d);
        }
        ASSERT_GT(iBlockSize, 0);
        ASSERT_TRUE(Command(*m_pA, "BLOCKSIZE " + std::to_string(iBlockSize)));
        const std::string sTarget = m_sFolder + "/target-" + std::to_string(iExtra);
        std::filesystem::create_directories(sTarget);
        const int iDone = m_pA->CountPrefix("EXEC 27 Y");
        ASSERT_GE(OfferAndAccept({sTop}, sTarget), 0) << Dumps();
        ASSERT_TRUE(m_pA->WaitForPrefixCount("EXEC 27 Y", iDone + 1, kWaitMs)) << Dumps();
        // The source root is the parent of "tree", so the received files must lie below a "tree"
        // folder too, the empty file included.
        EXPECT_EQ(Tree(sTarget), Tree(sSource)) << "block size " << iBlockSize;
    }
    EXPECT_TRUE(m_uRouter.Errors().empty()) << Dumps();
}

TEST_F(FileTransferLiveTest, ARequestToSendIsServedOnlyWithTheAskedUsersYes) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    const std::string sWanted = m_sFolder + "/Ada-files/wanted.txt";
    std::filesystem::create_directories(m_sFolder + "/Ada-files");
    WriteFile(sWanted, "the wanted bytes");
    // No front end on A: nobody can say yes.
    ASSERT_TRUE(Command(*m_pA, "FRONTEND N"));
    m_pB->Send("REQUEST " + std::to_string(A) + " /home/bob " + sWanted);
    ASSERT_TRUE(m_pB->WaitForPrefix("RESPONSE " + std::to_string(A) + " N", kWaitMs)) << Dumps();
    // A's user says no, then yes.
    ASSERT_TRUE(Command(*m_pA, "FRONTEND Y"));
    m_pB->Send("REQUEST " + std::to_string(A) + " /home/bob " + sWanted);
    ASSERT_TRUE(m_pB->WaitForPrefixCount("RESPONSE " + std::to_string(A) + " N", 2, kWaitMs)) << Dumps();
    EXPECT_TRUE(m_pA->WaitForPrefix("ASKED ", kWaitMs));
    // One question for two refused requests: the one made without a front end was turned down
    // without asking.
    EXPECT_EQ(m_pA->CountPrefix("ASKED "), 1);
    EXPECT_EQ(m_pB->CountPrefix("OFFER "), 0);
    ASSERT_TRUE(Command(*m_pA, "CONSENT Y"));
    m_pB->Send("REQUEST " + std::to_string(A) + " /home/bob " + sWanted);
    ASSERT_TRUE(m_pB->WaitForPrefix("RESPONSE " + std::to_string(A) + " Y", kWaitMs)) << Dumps();
    ASSERT_TRUE(m_pB->WaitForPrefix("OFFER ", kWaitMs)) << Dumps();
    // The folder B's request named is shown with the offer; B saves where its user chooses.
    EXPECT_NE(LastLine(*m_pB, "OFFER ").find("/home/bob"), std::string::npos);
    std::istringstream in(LastLine(*m_pB, "OFFER ").substr(6));
    int iFrom = 0, iFileId = -1;
    in >> iFrom >> iFileId;
    const std::string sTarget = m_sFolder + "/chosen";
    std::filesystem::create_directories(sTarget);
    m_pB->Send("ACCEPT " + std::to_string(iFileId) + " " + sTarget);
    ASSERT_TRUE(m_pA->WaitForPrefix("EXEC 27 Y", kWaitMs)) << Dumps();
    // Read only after A's "EXEC 27 Y", the line the tests take as the end of a transfer.
    EXPECT_EQ(ReadFile(sTarget + "/wanted.txt"), "the wanted bytes");
    EXPECT_TRUE(m_uRouter.Errors().empty()) << Dumps();
}

TEST_F(FileTransferLiveTest, OverwriteAnswersDecideWhatIsReplaced) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    const std::string sSource = m_sFolder + "/Ada-files";
    std::filesystem::create_directories(sSource);
    std::vector<std::string> vPaths;
    for (const char* s : {"a", "b", "c"}) {
        WriteFile(sSource + "/" + s, std::string("new ") + s);
        vPaths.push_back(sSource + "/" + s);
    }
    struct Case {
        // sAnswers is handed to B's driver as its overwrite replies; sReplaced names the files
        // that must hold the new bytes afterwards.
        const char* sAnswers;
        const char* sReplaced;
    };
    int iRound = 0;
    // "0,2,0" answers file by file: a and c are replaced, b is kept. A single 1 replaces all three
    // files, and a single 3 leaves all three as they were.
    for (const Case& c : {Case {"0,2,0", "ac"}, Case {"1", "abc"}, Case {"3", ""}}) {
        // A new target for each round, so the files replaced in one round do not count in the
        // next.
        const std::string sTarget = m_sFolder + "/target-" + std::to_string(iRound++);
        std::filesystem::create_directories(sTarget);
        for (const char* s : {"a", "b", "c"})
            WriteFile(sTarget + "/" + s, std::string("old ") + s);
        ASSERT_TRUE(Command(*m_pB, std::string("OVERWRITE ") + c.sAnswers));
        const int iDone = m_pA->CountPrefix("EXEC 27 Y");
        ASSERT_GE(OfferAndAccept(vPaths, sTarget), 0) << Dumps();
        // The sender gets its "Y" in the last round too, although none of the files is replaced
        // there.
        ASSERT_TRUE(m_pA->WaitForPrefixCount("EXEC 27 Y", iDone + 1, kWaitMs)) << Dumps();
        std::string sReplaced;
        for (const char* s : {"a", "b", "c"})
            if (ReadFile(sTarget + "/" + s) == std::string("new ") + s)
                sReplaced += s;
        EXPECT_EQ(sReplaced, c.sReplaced) << c.sAnswers;
    }
}

TEST_F(FileTransferLiveTest, ASenderLeavingMidTransferEndsItAtTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    // Blocks stop after the fifth, so the transfer is surely under way when A leaves.
    m_iBlocksLetThrough = 5;
    const std::string sSource = m_sFolder + "/Ada-files";
    std::filesystem::create_directories(sSource);
    std::mt19937 r(5);
    // Random bytes hardly compress, so 200000 of them need about 195 blocks of 1024, far more than
    // the five let through.
    WriteFile(sSource + "/big.bin", RandomBytes(r, 200000));
    ASSERT_TRUE(Command(*m_pA, "BLOCKSIZE 1024"));
    const std::string sTarget = m_sFolder + "/chosen";
    std::filesystem::create_directories(sTarget);
    ASSERT_GE(OfferAndAccept({sSource + "/big.bin"}, sTarget), 0) << Dumps();
    std::string sLine = WaitState(*m_pB, "RECEIVING ", [](const std::string& s) { return Field(s, "received") == "5"; });
    ASSERT_FALSE(sLine.empty()) << Dumps();
    const std::string sTemporary = Field(sLine, "temp");
    // The temporary file has to exist now, or its absence at the end would prove nothing.
    ASSERT_TRUE(Exists(sTemporary));
    EXPECT_TRUE(m_pA->Finish());
    sLine = WaitState(*m_pB, "RECEIVING ", [](const std::string& s) { return Field(s, "cancelled") == "1"; });
    ASSERT_FALSE(sLine.empty()) << Dumps();
    EXPECT_FALSE(Exists(sTemporary));
    // Nothing of the unfinished file may appear in the folder the user chose.
    EXPECT_TRUE(Tree(sTarget).empty());
}

TEST_F(FileTransferLiveTest, ThirtyOneSilentTimerPassesCancelBothSides) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    m_iBlocksLetThrough = 3;
    const std::string sSource = m_sFolder + "/Ada-files";
    std::filesystem::create_directories(sSource);
    std::mt19937 r(6);
    WriteFile(sSource + "/big.bin", RandomBytes(r, 100000));
    ASSERT_TRUE(Command(*m_pA, "BLOCKSIZE 1024"));
    const std::string sTarget = m_sFolder + "/chosen";
    std::filesystem::create_directories(sTarget);
    ASSERT_GE(OfferAndAccept({sSource + "/big.bin"}, sTarget), 0) << Dumps();
    std::string sReceiving =
        WaitState(*m_pB, "RECEIVING ", [](const std::string& s) { return Field(s, "received") == "3"; });
    ASSERT_FALSE(sReceiving.empty()) << Dumps();
    // Any SENDING line will do, as only the archive's path is wanted, and it is needed before the
    // cancel removes the file.
    std::string sSending = WaitState(*m_pA, "SENDING ", [](const std::string&) { return true; });
    const std::string sArchive = Field(sSending, "archive");
    ASSERT_TRUE(Exists(sArchive)) << sSending;
    // Only B's driver gets the timer passes, so A's cancelled state further down has to come about
    // through B.
    for (int i = 0; i < 31; ++i)
        m_pB->Send("TIMER");
    sReceiving = WaitState(*m_pB, "RECEIVING ", [](const std::string& s) { return Field(s, "cancelled") == "1"; });
    ASSERT_FALSE(sReceiving.empty()) << Dumps();
    EXPECT_FALSE(Exists(Field(sReceiving, "temp")));
    sSending = WaitState(*m_pA, "SENDING ", [](const std::string& s) { return Field(s, "cancelled") == "1"; });
    ASSERT_FALSE(sSending.empty()) << Dumps();
    EXPECT_FALSE(Exists(sArchive));
    EXPECT_TRUE(Tree(sTarget).empty());
}

}  // namespace
