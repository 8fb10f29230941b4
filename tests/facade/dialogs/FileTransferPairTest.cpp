/*
 * Runs a sender and a receiver against each other over a simulated wire and checks the packets,
 * the dialogs' records and the files on disk. A test offers files, accepts them into a folder and
 * pumps the wire, or stops after the header and hands packets to one side itself. Settings, the
 * front end and the participant list are reached through static calls, so a test sets what it
 * needs before the step that depends on it. The checks cover round trips, user consent, refused
 * packets, cancelling, archive entry names and the byte layout of packets.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <unistd.h>
#include <zlib.h>

#include "facade/dialogs/FileTransferPair.h"
#include "support/CZLib.h"

namespace {

using ft::Pair;

// Uses lstat, so a symbolic link counts as present even when its target is gone. Any lstat failure
// reads as absent.
bool Exists(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

// The size of the archive the sender makes of these paths (the same packing calls).
int64_t ArchiveSize(const std::vector<std::string>& vPaths) {
    CZLib uZip;
    std::string sArchive = uZip.CreateNewZip();
    for (const std::string& sPath : vPaths) {
        struct stat st {};
        lstat(sPath.c_str(), &st);
        // The index of the last slash, so "/tmp/s/top" gives 6. Each path gets its own prefix,
        // because the paths need not share a parent.
        int iPrefix = int(sPath.find_last_of('/'));
        if (S_ISDIR(st.st_mode))
            uZip.AddFolderToArchive(sPath.c_str(), iPrefix);
        else
            uZip.AddFileToArchive(sPath.c_str(), iPrefix);
    }
    uZip.FinalizeZip();
    // The size is read only after FinalizeZip, when the archive is complete, and before the
    // unlink. If stat fails, the zeroed struct makes the result 0, for which BlockSizeDividing
    // finds no divisor.
    struct stat st {};
    stat(sArchive.c_str(), &st);
    unlink(sArchive.c_str());
    return st.st_size;
}

// A divisor of n between 16 and n / 3 (so at least three blocks), 0 when none.
int BlockSizeDividing(int64_t n) {
    // Searches downwards, so the largest fitting block and thus the fewest blocks win: 24000
    // starts at 8000, which divides it, and gives three blocks. The cap of 65535 is the most a
    // 16-bit length field holds. Any n below 48 starts under 16 and returns 0, and so does a
    // negative n.
    for (int64_t d = std::min<int64_t>(n / 3, 65535); d >= 16; --d)
        if (n % d == 0)
            return int(d);
    return 0;
}

// Holds the paths to offer and the folder they lie in. The paths cover everything in sRoot, so the
// tree of sRoot can be compared directly with the tree that arrives.
struct Source {
    std::string sRoot;
    std::vector<std::string> vPaths;
};

// A folder tree and a loose file; the padding file is grown until the archive size suits.
Source MakeSource(const std::string& sTag, int iPadding) {
    Source u;
    u.sRoot = ft::NewFolder(sTag);
    // The fixed seed makes every call write the same bytes for the same padding. Only single.bin
    // changes in length from call to call, so the archive size can be steered through it alone.
    std::mt19937 r(1234);
    std::string sTop = u.sRoot + "/top";
    mkdir(sTop.c_str(), 0700);
    mkdir((sTop + "/sub").c_str(), 0700);
    mkdir((sTop + "/sub/deeper").c_str(), 0700);
    ft::WriteFile(sTop + "/a.bin", ft::RandomBytes(r, 3000));
    // An empty file in the tree checks that an entry without content arrives too.
    ft::WriteFile(sTop + "/empty.txt", "");
    std::string sText;
    for (int i = 0; i < 400; ++i)
        sText += "line " + std::to_string(i) + " of a text that packs well\n";
    ft::WriteFile(sTop + "/sub/b.txt", sText);
    ft::WriteFile(sTop + "/sub/deeper/c.bin", ft::RandomBytes(r, 20000));
    ft::WriteFile(u.sRoot + "/single.bin", ft::RandomBytes(r, 1000 + size_t(iPadding)));
    u.vPaths = {sTop, u.sRoot + "/single.bin"};
    return u;
}

// One round trip. With iExtra 0 the archive ends exactly on a block boundary; with 1 a last block
// of a single byte follows.
struct RoundTripCase {
    const char* sName;
    // Archive bytes = blocks x block size + iExtra.
    int iExtra;
    int iMeetingType;
};

// CTest names each case by what GoogleTest prints for it: the name, not the bytes.
void PrintTo(const RoundTripCase& c, std::ostream* o) { *o << c.sName; }

class FileTransferRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FileTransferRoundTrip, FolderTreeArrivesByteForByteInTheChosenFolder) {
    const RoundTripCase c = GetParam();
    Source uSource;
    int iBlockSize = 0;
    int64_t iSize = 0;
    // Tries growing paddings until the archive size less iExtra has a usable divisor. The previous
    // tree is deleted before the next is made, so only the last one remains to be sent.
    for (int iPadding = 0; iPadding < 400 && iBlockSize == 0; ++iPadding) {
        if (!uSource.sRoot.empty())
            VirtualGUI::DeleteFolder(uSource.sRoot);
        uSource = MakeSource(c.sName, iPadding);
        iSize = ArchiveSize(uSource.vPaths);
        iBlockSize = BlockSizeDividing(iSize - c.iExtra);
    }
    ASSERT_GT(iBlockSize, 0);
    // With 24001 archive bytes and iExtra 1, the block size is 8000 and the count 24000 / 8000 + 1
    // = 4. With 24000 bytes and iExtra 0 it is 3.
    const int iBlocks = int((iSize - c.iExtra) / iBlockSize) + (c.iExtra ? 1 : 0);

    Pair o;
    // Meeting type and block size are static settings rather than part of the Pair, so each case
    // sets both before the offer is made.
    GUIEnvironment::ClientValues v;
    v.m_iMeetingType = c.iMeetingType;
    GUIEnvironment::SetClientValues(v);
    FacadeSettings::m_iFileBlockSize = iBlockSize;
    std::string sTarget = ft::NewFolder("target");
    ASSERT_TRUE(o.Offer(uSource.vPaths, "C:\\suggested"));
    // The path is noted while the file is still pending, so its removal can be checked after the
    // transfer.
    const std::string sArchive = o.Dialog(Pair::A).GetPendingFilesForTesting().at(0).m_sZipFilePath;
    // Holds because packing the same paths a second time gives an archive of the same size as the
    // one measured above.
    EXPECT_EQ(o.m_vOffers[Pair::B].back().m_iZipFileSize, iSize);
    EXPECT_EQ(o.m_vOffers[Pair::B].back().m_sSaveDirectory, "C:\\suggested") << "shown to the user";
    ASSERT_TRUE(o.Accept(sTarget));
    // Acceptance, header, request and block 0: the receiver's temporary file exists now.
    o.Pump(4);
    // There are at least three blocks, so four packets cannot finish the transfer and the
    // receiver's record still names a temporary file. The path is copied here for the check after
    // completion.
    const std::string sTemporary = o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_sTempFilePath;
    EXPECT_FALSE(sTemporary.empty());
    EXPECT_NE(sTemporary.find("/GDDownload/ZIP"), std::string::npos);
    o.Pump();

    // Command 71 is the header with block count and length, 73 a data block, 130 the receiver's
    // report to the sender.
    auto vHeaders = o.Sent(71);
    ASSERT_EQ(vHeaders.size(), 1u);
    EXPECT_EQ(ft::Value(vHeaders[0].sExtra, "__NumberOfBlock__"), std::to_string(iBlocks));
    EXPECT_EQ(ft::Value(vHeaders[0].sExtra, "__FileLength__"), std::to_string(iSize));
    auto vBlocks = o.Sent(73);
    ASSERT_EQ(int(vBlocks.size()), iBlocks);
    // Each block packet has 24 bytes of header before its data, so the one-byte last block makes a
    // packet of 25 bytes.
    EXPECT_EQ(vBlocks.back().sData.size(), size_t(24 + (c.iExtra ? c.iExtra : iBlockSize)));

    auto mSent = ft::Tree(uSource.sRoot);
    auto mArrived = ft::Tree(sTarget);
    EXPECT_EQ(mArrived, mSent);
    auto vDone = o.Sent(130);
    ASSERT_EQ(vDone.size(), 1u);
    EXPECT_EQ(vDone[0].iTo, Pair::A);
    EXPECT_EQ(ft::Value(vDone[0].sExtra, "CompletedWithoutDamage"), "Y");
    EXPECT_FALSE(Exists(sTemporary)) << "the receiver's temporary archive is gone";
    EXPECT_FALSE(Exists(sArchive)) << "the sender's archive is gone";
    EXPECT_TRUE(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_bCompleted);
    auto vIds = Pair::DrainMessages();
    // Meeting types 1 and 2 are expected to post message 5058, type 0 message 5061. One occurrence
    // is enough; how often it is posted is left open.
    const bool bProgress = c.iMeetingType == 1 || c.iMeetingType == 2;
    EXPECT_EQ(std::count(vIds.begin(), vIds.end(), bProgress ? 5058 : 5061) > 0, true);
    VirtualGUI::DeleteFolder(uSource.sRoot);
    VirtualGUI::DeleteFolder(sTarget);
}

// Both block boundaries are run with meeting type 0 and with another type. The names also become
// test name suffixes, for which GoogleTest takes letters and digits but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Sizes, FileTransferRoundTrip,
                         ::testing::Values(RoundTripCase {"exact", 0, 0}, RoundTripCase {"onemore", 1, 0},
                                           RoundTripCase {"exactremote", 0, 1}, RoundTripCase {"onemoretype2", 1, 2}),
                         [](const auto& i) { return std::string(i.param.sName); });

TEST(FileTransferPairTest, FilesLandOnlyInTheFolderChosenOnAccepting) {
    Pair o;
    std::string sSource = ft::NewFolder("src");
    std::string sTarget = ft::NewFolder("target");
    // The process id keeps the name apart from files already in /etc and from test runs going on
    // at the same time, so the check there speaks for this run only.
    std::string sName = "ft-planted-" + std::to_string(getpid()) + ".txt";
    ft::WriteFile(sSource + "/" + sName, "payload");
    ASSERT_TRUE(o.Offer({sSource + "/" + sName}, "/etc"));
    EXPECT_EQ(o.m_vOffers[Pair::B].back().m_sSaveDirectory, "/etc");
    // No folder, a missing folder and a file are no place to unpack to.
    for (const std::string& sBad : {std::string(), sTarget + "/missing", sSource + "/" + sName})
        o.As(Pair::B, [&] { EXPECT_FALSE(o.Dialog(Pair::B).AcceptFileOffer(o.m_vOffers[Pair::B].back(), sBad)); });
    // The three refusals must leave the offer open, as the same offer is accepted here.
    ASSERT_TRUE(o.Accept(sTarget));
    o.Pump();
    EXPECT_EQ(ft::ReadFile(sTarget + "/" + sName), "payload");
    EXPECT_FALSE(Exists("/etc/" + sName));
    VirtualGUI::DeleteFolder(sSource);
    VirtualGUI::DeleteFolder(sTarget);
}

// One set of answers to the overwrite questions. As the cases show, 0 replaces this file, 1
// replaces it and all later ones, 2 keeps this file, and 3 keeps it and all later ones.
struct OverwriteCase {
    const char* sName;
    bool bFrontEnd;
    std::vector<int> vAnswers;
    // Which of a, b, c carry the new bytes afterwards, and how many questions were asked.
    std::string sReplaced;
    size_t iAsked;
};

void PrintTo(const OverwriteCase& c, std::ostream* o) { *o << c.sName; }

class FileTransferOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(FileTransferOverwrite, AnswersDecideWhichFilesAreReplaced) {
    const OverwriteCase c = GetParam();
    Pair o;
    ft::Answers uAnswers;
    uAnswers.m_vOverwrite = c.vAnswers;
    // Without this call nobody can be asked, and the files already in the target folder must then
    // stay as they are.
    if (c.bFrontEnd)
        VFileTransferDialog::SetFrontEnd(&uAnswers);
    std::string sSource = ft::NewFolder("src");
    std::string sTarget = ft::NewFolder("target");
    std::vector<std::string> vPaths;
    // Each name exists on both sides with different content, so each of the three files is a
    // conflict and the bytes tell afterwards which version won.
    for (const char* s : {"a", "b", "c"}) {
        ft::WriteFile(sSource + "/" + s, std::string("new ") + s);
        ft::WriteFile(sTarget + "/" + s, std::string("old ") + s);
        vPaths.push_back(sSource + "/" + s);
    }
    ASSERT_TRUE(o.Offer(vPaths));
    ASSERT_TRUE(o.Accept(sTarget));
    o.Pump();
    // Collects the replaced names in the order a, b, c, so the result compares directly with the
    // expected string.
    std::string sReplaced;
    for (const char* s : {"a", "b", "c"})
        if (ft::ReadFile(sTarget + "/" + s) == std::string("new ") + s)
            sReplaced += s;
    EXPECT_EQ(sReplaced, c.sReplaced);
    EXPECT_EQ(uAnswers.m_vAsked.size(), c.iAsked);
    VirtualGUI::DeleteFolder(sSource);
    VirtualGUI::DeleteFolder(sTarget);
}

// In OneByOne the answers 0, 2, 0 replace a, keep b and replace c, which gives "ac" after three
// questions. In NoneFromTheSecond the answers 0, 3 replace a and keep b; c is kept without a third
// question, hence "a" and 2.
INSTANTIATE_TEST_SUITE_P(Answers, FileTransferOverwrite,
                         ::testing::Values(OverwriteCase {"OneByOne", true, {0, 2, 0}, "ac", 3},
                                           OverwriteCase {"AllFromTheFirst", true, {1}, "abc", 1},
                                           OverwriteCase {"NoneFromTheSecond", true, {0, 3}, "a", 2},
                                           OverwriteCase {"NoFrontEndKeepsAll", false, {}, "", 0}),
                         [](const auto& i) { return std::string(i.param.sName); });

// One request for a local file. bYes matters only with a front end, since without one the question
// cannot be put.
struct RequestCase {
    const char* sName;
    bool bFrontEnd;
    bool bYes;
    int iMeetingType;
};

void PrintTo(const RequestCase& c, std::ostream* o) { *o << c.sName; }

class FileTransferRequestToSend : public ::testing::TestWithParam<RequestCase> {};

TEST_P(FileTransferRequestToSend, LocalFilesLeaveOnlyWithTheLocalUsersYes) {
    const RequestCase c = GetParam();
    Pair o;
    GUIEnvironment::ClientValues v;
    v.m_iMeetingType = c.iMeetingType;
    GUIEnvironment::SetClientValues(v);
    ft::Answers uAnswers;
    uAnswers.m_bSend = c.bYes;
    if (c.bFrontEnd)
        VFileTransferDialog::SetFrontEnd(&uAnswers);
    std::string sSource = ft::NewFolder("src");
    std::string sTarget = ft::NewFolder("target");
    ft::WriteFile(sSource + "/wanted.txt", "wanted");
    SendFileRequest uRequest;
    // The folder named by the asking side. The file is later checked in sTarget, the folder given
    // on accepting.
    uRequest.m_sSaveDirectory = "/home/bob/in";
    uRequest.m_iFromUserId = Pair::B;
    uRequest.m_vEntries.resize(1);
    // m_sName is an array of fixed size. snprintf ends it with a NUL and would cut a longer path
    // instead of writing past the array.
    std::snprintf(uRequest.m_vEntries[0].m_sName, sizeof uRequest.m_vEntries[0].m_sName, "%s",
                  (sSource + "/wanted.txt").c_str());
    o.As(Pair::A, [&] { o.Dialog(Pair::A).OnRequestSendFileInThread(uRequest); });
    o.Pump();
    auto vAnswers = o.Sent(125);
    ASSERT_EQ(vAnswers.size(), 1u);
    EXPECT_EQ(vAnswers[0].iTo, Pair::B);
    // The file goes out only if there is someone to ask and the answer is yes. The reply (125) is
    // sent in either case, the offer (69) only after a yes.
    const bool bSent = c.bFrontEnd && c.bYes;
    EXPECT_EQ(ft::Value(vAnswers[0].sExtra, "Accept"), bSent ? "Y" : "N");
    EXPECT_EQ(uAnswers.m_vRequests.size(), c.bFrontEnd ? 1u : 0u) << "asked in every kind of meeting";
    EXPECT_EQ(o.Sent(69).size(), bSent ? 1u : 0u);
    if (bSent) {
        ASSERT_TRUE(o.Accept(sTarget));
        o.Pump();
        EXPECT_EQ(ft::ReadFile(sTarget + "/wanted.txt"), "wanted");
    }
    // A participant not in the meeting gets nothing, not even an answer.
    o.ClearSent();
    // The front end and its answer are still in place, so in the cases with a yes it is the
    // unknown user id alone that stops the file.
    uRequest.m_iFromUserId = 9;
    o.As(Pair::A, [&] { o.Dialog(Pair::A).OnRequestSendFileInThread(uRequest); });
    EXPECT_TRUE(o.Sent(125).empty());
    EXPECT_TRUE(o.Sent(69).empty());
    VirtualGUI::DeleteFolder(sSource);
    VirtualGUI::DeleteFolder(sTarget);
}

INSTANTIATE_TEST_SUITE_P(Consent, FileTransferRequestToSend,
                         ::testing::Values(RequestCase {"NoFrontEnd", false, false, 0},
                                           RequestCase {"NoFrontEndRemoteSupport", false, false, 2},
                                           RequestCase {"UserSaysNo", true, false, 1},
                                           RequestCase {"UserSaysYes", true, true, 0},
                                           RequestCase {"UserSaysYesMeetingType1", true, true, 1}),
                         [](const auto& i) { return std::string(i.param.sName); });

// A accepted by B and its header delivered: B has asked for block 0, nothing more is on the wire.
struct Prepared {
    // The state the packet tests start from. sName is the last part of the archive's path, the
    // name that headers and blocks carry, and sBytes is the whole archive, from which tests cut
    // blocks of their own. If the offer or the acceptance fails, the id and block count stay 0 and
    // the archive fields empty.
    std::string sSource;
    std::string sTarget;
    std::string sArchive;
    std::string sName;
    int iFileId = 0;
    int iBlocks = 0;
    std::string sBytes;
};

Prepared Prepare(Pair& o, int iBlockSize, size_t iFileBytes) {
    Prepared u;
    FacadeSettings::m_iFileBlockSize = iBlockSize;
    u.sSource = ft::NewFolder("src");
    u.sTarget = ft::NewFolder("target");
    // Random bytes hardly pack, so 5000 of them stay near that size and give about ten blocks of
    // 512. The fixed seed keeps the content the same in every run.
    std::mt19937 r(7);
    ft::WriteFile(u.sSource + "/data.bin", ft::RandomBytes(r, iFileBytes));
    if (!o.Offer({u.sSource + "/data.bin"}) || !o.Accept(u.sTarget))
        return u;
    o.Pump(2);  // 70 to A, 71 to B; B's request for block 0 stays on the wire
    // Dropping the request means that the sender never serves block 0, so the test alone decides
    // what the receiver gets next.
    o.DropWire();
    PendingSendFile uPending = o.Dialog(Pair::A).GetPendingFilesForTesting().at(0);
    u.sArchive = uPending.m_sZipFilePath;
    u.sName = u.sArchive.substr(u.sArchive.find_last_of('/') + 1);
    u.iFileId = uPending.m_iFileId;
    u.iBlocks = uPending.m_iNumberOfBlock;
    // Read now because the sender's archive is deleted once a transfer is cancelled or complete.
    u.sBytes = ft::ReadFile(u.sArchive);
    return u;
}

// One block handed to a receiver that waits for block 0, and the state it must leave behind.
struct HostileBlock {
    const char* sName;
    int iFrom;
    int iBlockId;
    // Bytes of the archive from iBlockId x block size; -1: the exact block; else this many.
    int iLength;
    // Expected: blocks received, failed, a request for block 0 sent again.
    int iReceived;
    bool bFailed;
    bool bAskedAgain;
};

void PrintTo(const HostileBlock& c, std::ostream* o) { *o << c.sName; }

class FileTransferHostileBlocks : public ::testing::TestWithParam<HostileBlock> {};

TEST_P(FileTransferHostileBlocks, OnlyTheExpectedBlockOfTheDeclaredLengthIsWritten) {
    const HostileBlock c = GetParam();
    Pair o;
    constexpr int kBlock = 512;
    Prepared u = Prepare(o, kBlock, 5000);
    ASSERT_GE(u.iBlocks, 3);
    o.ClearSent();
    // The product is formed in 64 bits, as INT_MAX x 512 does not fit an int, and is then clamped
    // to the archive's end. Block id -2 reads from offset 0, so its data is plausible and only the
    // id is wrong.
    int64_t iAt = std::clamp<int64_t>(int64_t(std::max(c.iBlockId, 0)) * kBlock, 0, int64_t(u.sBytes.size()));
    std::string sBlock = u.sBytes.substr(size_t(iAt), c.iLength < 0 ? kBlock : size_t(c.iLength));
    // Fills up to the requested length where the archive has too few bytes: INT_MAX starts at the
    // end, takes nothing and becomes 16 times 'x'. A length of -1 never pads.
    if (sBlock.size() < size_t(std::max(c.iLength, 0)))
        sBlock.resize(size_t(c.iLength), 'x');
    o.As(Pair::B, [&] {
        o.Dialog(Pair::B).ReceiveFileBlock(c.iFrom, u.iFileId, u.sName.c_str(), c.iBlockId, int(sBlock.size()),
                                           reinterpret_cast<const uint8_t*>(sBlock.data()));
    });
    ReceivingFile uFile = o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0);
    EXPECT_EQ(uFile.m_iReceivedBlock, c.iReceived);
    EXPECT_EQ(uFile.m_bFailed, c.bFailed);
    bool bAskedAgain = false;
    bool bStopped = false;
    // Command 72 normally asks for a block, but id -1 tells the sender to stop. A request for any
    // other block sets neither flag.
    for (const auto& w : o.Sent(72)) {
        bAskedAgain |= ft::Value(w.sExtra, "__iBlockId__") == "0";
        bStopped |= ft::Value(w.sExtra, "__iBlockId__") == "-1";
    }
    EXPECT_EQ(bAskedAgain, c.bAskedAgain);
    EXPECT_EQ(bStopped, c.bFailed) << "a failed file stops its sender";
    if (c.bFailed) {
        EXPECT_TRUE(uFile.m_sTempFilePath.empty());
    }
    // A repeated block 0 after a good one changes nothing.
    if (c.iReceived == 1) {
        // Copied before the wrong lengths below, because a failed file no longer names its
        // temporary file.
        const std::string sTemporary = uFile.m_sTempFilePath;
        o.As(Pair::B, [&] {
            o.Dialog(Pair::B).ReceiveFileBlock(Pair::A, u.iFileId, u.sName.c_str(), 0, kBlock,
                                               reinterpret_cast<const uint8_t*>(u.sBytes.data()));
        });
        EXPECT_EQ(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_iReceivedBlock, 1);
        EXPECT_EQ(ft::ReadFile(sTemporary), u.sBytes.substr(0, kBlock));
        // Later blocks must have block 0's length: one byte less or more fails the file.
        for (int iLength : {kBlock - 1, kBlock + 1}) {
            o.As(Pair::B, [&] {
                std::string sNext = u.sBytes.substr(kBlock, size_t(iLength));
                sNext.resize(size_t(iLength), 'x');
                o.Dialog(Pair::B).ReceiveFileBlock(Pair::A, u.iFileId, u.sName.c_str(), 1, iLength,
                                                   reinterpret_cast<const uint8_t*>(sNext.data()));
            });
        }
        EXPECT_TRUE(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_bFailed);
        EXPECT_FALSE(Exists(sTemporary));
    }
    // Holds for the good block too: one block does not complete the file, and nothing is unpacked
    // before that.
    EXPECT_TRUE(ft::Tree(u.sTarget).empty());
    Pair::DrainMessages();
    VirtualGUI::DeleteFolder(u.sSource);
    VirtualGUI::DeleteFolder(u.sTarget);
}

// Take an archive of 5030 bytes: blocks of 512 give the header's count of 10, whereas 400 would
// give 13 and 600 would give 9, so both fail the file. A wrong id or an unexpected sender must
// leave the file alive, as a stray packet could otherwise end a running transfer.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FileTransferHostileBlocks,
    ::testing::Values(HostileBlock {"Good", Pair::A, 0, -1, 1, false, false},
                      HostileBlock {"MinusTwo", Pair::A, -2, -1, 0, false, false},
                      HostileBlock {"Skipped", Pair::A, 1, -1, 0, false, true},
                      HostileBlock {"Huge", Pair::A, INT_MAX, 16, 0, false, true},
                      // Block 0 sets the block size; one that cannot give the header's count fails.
                      HostileBlock {"ShortForTheHeader", Pair::A, 0, 400, 0, true, false},
                      HostileBlock {"LongForTheHeader", Pair::A, 0, 600, 0, true, false},
                      HostileBlock {"BeyondTheField", Pair::A, 0, 65536, 0, true, false},
                      HostileBlock {"Empty", Pair::A, 0, 0, 0, true, false},
                      HostileBlock {"FromAnotherParticipant", 3, 0, -1, 0, false, false}),
    [](const auto& i) { return std::string(i.param.sName); });

TEST(FileTransferPairTest, HeadersAndOffersThatDoNotFitAreRefused) {
    Pair o;
    Prepared u = Prepare(o, 512, 5000);
    // Prepare has already delivered the true header, so even an exact repeat of it counts as a
    // second one and is refused.
    const int64_t iLength = int64_t(u.sBytes.size());
    struct Header {
        int64_t iLength;
        int iBlocks;
        const char* sName;
    };
    // A second header for an accepted file, wrong sizes, blocks the record cannot carry.
    for (const Header& h : {Header {iLength, u.iBlocks, nullptr}, Header {iLength + 1, u.iBlocks, nullptr},
                            Header {iLength, 0, nullptr}, Header {iLength, -3, nullptr}, Header {-iLength, 2, nullptr},
                            Header {iLength, u.iBlocks, "other.tmp"}}) {
        o.As(Pair::B, [&] {
            EXPECT_FALSE(o.Dialog(Pair::B).ReceiveFileHeader(Pair::A, u.iFileId, h.sName ? h.sName : u.sName.c_str(),
                                                              h.iLength, h.iBlocks));
        });
    }
    // Offers of no size, a negative size or beyond the 32-bit length reach nobody.
    Pair::DrainMessages();
    // Both sizes must lie above zero. The last pair adds 1 to INT_MAX in 64 bits, since the sum
    // would overflow an int.
    for (auto [iOriginal, iZip] : std::vector<std::pair<int64_t, int64_t>> {{0, 10}, {10, 0}, {-5, 10}, {10, -5},
                                                                            {10, int64_t(INT_MAX) + 1}})
        EXPECT_FALSE(o.Dialog(Pair::B).ReceiveFileMessage(Pair::A, 5, iOriginal, iZip, "x.tmp", ""));
    EXPECT_TRUE(Pair::DrainMessages().empty());
    // A block size beyond the 16-bit field: 70,000 bytes in one block.
    FileTransferOffer uBig;
    // One block of 70000 bytes exceeds the limit of 65535, while two blocks of 35000 fit. The
    // second header also shows that the refused one did not use up the acceptance.
    uBig.m_iFromUserId = Pair::A;
    uBig.m_iFileId = 77;
    uBig.m_iZipFileSize = 70000;
    uBig.m_sFileName = "big.tmp";
    o.As(Pair::B, [&] {
        ASSERT_TRUE(o.Dialog(Pair::B).AcceptFileOffer(uBig, u.sTarget));
        EXPECT_FALSE(o.Dialog(Pair::B).ReceiveFileHeader(Pair::A, 77, "big.tmp", 70000, 1));
        EXPECT_TRUE(o.Dialog(Pair::B).ReceiveFileHeader(Pair::A, 77, "big.tmp", 70000, 2));
    });
    VirtualGUI::DeleteFolder(u.sSource);
    VirtualGUI::DeleteFolder(u.sTarget);
}

TEST(FileTransferPairTest, BlocksAreServedOnlyForTheFileAndReceiverThatAccepted) {
    Pair o;
    Prepared u = Prepare(o, 512, 5000);
    o.ClearSent();
    // Each request differs from a valid one in a single field, so each refusal can be put down to
    // that field. Valid ids run from 0 to iBlocks - 1, which makes iBlocks the first one too high.
    // Id -1 is left out because it means stop.
    struct Ask {
        int iTo;
        int iFileId;
        std::string sName;
        int iBlockId;
    };
    for (const Ask& a : {Ask {3, u.iFileId, u.sName, 0}, Ask {Pair::B, u.iFileId + 1, u.sName, 0},
                         Ask {Pair::B, u.iFileId, "other.tmp", 0}, Ask {Pair::B, u.iFileId, u.sName, -2},
                         Ask {Pair::B, u.iFileId, u.sName, u.iBlocks}, Ask {Pair::B, u.iFileId, u.sName, INT_MAX},
                         Ask {Pair::B, u.iFileId, "../" + u.sName, 0}}) {
        o.As(Pair::A, [&] {
            EXPECT_FALSE(o.Dialog(Pair::A).ReceiveFileBlockRequest(a.iTo, a.iFileId, a.sName.c_str(), a.iBlockId));
        });
    }
    EXPECT_TRUE(o.Sent(73).empty());
    // Acceptance by a participant the file was not offered to.
    o.As(Pair::A, [&] { EXPECT_FALSE(o.Dialog(Pair::A).ReceiveRespondSendFile(3, u.iFileId)); });
    EXPECT_TRUE(o.Sent(71).empty());
    // The same file is served once every field is right. Block 1 is given although block 0 was
    // never sent, so the sender answers any id in range without keeping an order.
    o.As(Pair::A, [&] { EXPECT_TRUE(o.Dialog(Pair::A).ReceiveFileBlockRequest(Pair::B, u.iFileId, u.sName.c_str(), 1)); });
    auto v = o.Sent(73);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].iTo, Pair::B);
    // The data after the 24 header bytes must be archive bytes 512 to 1023.
    EXPECT_EQ(v[0].sData.substr(24), u.sBytes.substr(512, 512));
    VirtualGUI::DeleteFolder(u.sSource);
    VirtualGUI::DeleteFolder(u.sTarget);
}

TEST(FileTransferPairTest, ThirtyOneSilentTimerPassesCancelBothSides) {
    Pair o;
    Prepared u = Prepare(o, 512, 5000);
    // Block 0 is delivered first so that a temporary file exists whose removal can be checked.
    o.As(Pair::B, [&] {
        o.Dialog(Pair::B).ReceiveFileBlock(Pair::A, u.iFileId, u.sName.c_str(), 0, 512,
                                           reinterpret_cast<const uint8_t*>(u.sBytes.data()));
    });
    o.DropWire();
    const std::string sTemporary = o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_sTempFilePath;
    ASSERT_TRUE(Exists(sTemporary));
    // Every pass but the first asks for the block again; the requests are lost.
    for (int i = 0; i < 30; ++i) {
        o.As(Pair::B, [&] { o.Dialog(Pair::B).BlockRequestTimer(); });
        o.DropWire();
    }
    EXPECT_FALSE(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_bCancelled);
    // Passes 1 to 30 are done and the transfer still lives. Clearing here leaves only what the
    // 31st pass sends.
    o.ClearSent();
    o.As(Pair::B, [&] { o.Dialog(Pair::B).BlockRequestTimer(); });
    EXPECT_TRUE(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_bCancelled);
    EXPECT_FALSE(Exists(sTemporary));
    auto v = o.Sent(72);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(ft::Value(v.back().sExtra, "__iBlockId__"), "-1");
    // Carries the stop request to the sender, which must then cancel its record and delete its
    // archive.
    o.Pump();
    EXPECT_TRUE(o.Dialog(Pair::A).GetSendingFilesForTesting().at(0).m_bCancelled);
    EXPECT_FALSE(Exists(u.sArchive));
    Pair::DrainMessages();
    VirtualGUI::DeleteFolder(u.sSource);
    VirtualGUI::DeleteFolder(u.sTarget);
}

TEST(FileTransferPairTest, CancelNoticesEndTheTransferOnTheOtherSide) {
    for (int iSide : {Pair::A, Pair::B}) {
        Pair o;
        Prepared u = Prepare(o, 512, 5000);
        o.As(Pair::B, [&] {
            o.Dialog(Pair::B).ReceiveFileBlock(Pair::A, u.iFileId, u.sName.c_str(), 0, 512,
                                               reinterpret_cast<const uint8_t*>(u.sBytes.data()));
        });
        o.DropWire();
        o.ClearSent();
        const std::string sTemporary = o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_sTempFilePath;
        // The sender cancels its own file (no uid: this user's), or the receiver the incoming one
        // (the sender's uid).
        o.As(iSide, [&] { o.Dialog(iSide).PToVCancelFileTransfer(iSide == Pair::A ? "" : "uid-a", u.iFileId); });
        if (iSide == Pair::A) {
            // The sender's cancel travels as a block packet: file id in bytes 0-1, block id in
            // 2-5, data length in 6-7, name in 8-23, data from 24. With one space as data it is 25
            // bytes long.
            auto v = o.Sent(73);
            ASSERT_EQ(v.size(), 1u);
            const std::string& d = v[0].sData;
            ASSERT_EQ(d.size(), 25u);
            EXPECT_EQ(d.substr(2, 4), std::string(4, '\xff')) << "block -1";
            // The length 2 is given explicitly, as the leading NUL would otherwise end the string
            // at once.
            EXPECT_EQ(d.substr(6, 2), std::string("\0\1", 2)) << "length 1";
            EXPECT_EQ(d[24], ' ');
        }
        o.Pump();
        EXPECT_TRUE(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_bCancelled);
        EXPECT_TRUE(o.Dialog(Pair::A).GetSendingFilesForTesting().at(0).m_bCancelled);
        EXPECT_FALSE(Exists(sTemporary));
        EXPECT_FALSE(Exists(u.sArchive));
        Pair::DrainMessages();
        VirtualGUI::DeleteFolder(u.sSource);
        VirtualGUI::DeleteFolder(u.sTarget);
    }
}

TEST(FileTransferPairTest, AParticipantLeavingEndsItsTransfersOnBothSides) {
    Pair o;
    Prepared u = Prepare(o, 512, 5000);
    o.As(Pair::B, [&] {
        o.Dialog(Pair::B).ReceiveFileBlock(Pair::A, u.iFileId, u.sName.c_str(), 0, 512,
                                           reinterpret_cast<const uint8_t*>(u.sBytes.data()));
    });
    const std::string sTemporary = o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_sTempFilePath;
    ASSERT_TRUE(Exists(sTemporary));
    // Each side is told that the other left (commands 42 and 43).
    o.Dialog(Pair::B).ParticipantGone(3);
    EXPECT_TRUE(Exists(sTemporary)) << "another participant leaving changes nothing";
    o.Dialog(Pair::B).ParticipantGone(Pair::A);
    EXPECT_TRUE(o.Dialog(Pair::B).GetReceivingFilesForTesting().at(0).m_bCancelled);
    EXPECT_FALSE(Exists(sTemporary));
    // Nothing is pumped between the two notices, so the sender's side must end through its own
    // notice and not through a packet from the receiver.
    o.Dialog(Pair::A).ParticipantGone(Pair::B);
    EXPECT_TRUE(o.Dialog(Pair::A).GetSendingFilesForTesting().at(0).m_bCancelled);
    EXPECT_FALSE(Exists(u.sArchive));
    VirtualGUI::DeleteFolder(u.sSource);
    VirtualGUI::DeleteFolder(u.sTarget);
}

// An archive of the packing format written by hand: u32 name length (NUL included), name,
// u32 data length, u16 mask, one zlib stream.
std::string Entry(const std::string& sName, const std::string& sContent);

TEST(FileTransferPairTest, HostileArchivesWriteNothingOutsideTheChosenFolder) {
    Pair o;
    std::string sOutside = ft::NewFolder("outside");
    std::string sTarget = ft::NewFolder("target");
    // The link lies inside the chosen folder but leads out of it, so an entry below "link" has a
    // harmless name and still aims at the outside folder.
    ASSERT_EQ(symlink(sOutside.c_str(), (sTarget + "/link").c_str()), 0);
    const std::string sOutsideName = sOutside.substr(sOutside.find_last_of('/') + 1);
    // Four entries: one climbs out with "..", one is absolute, one goes through the link, and one
    // is ordinary.
    std::string sArchive = Entry("..\\" + sOutsideName + "\\up.txt", "up") + Entry("/abs.txt", "abs") +
                           Entry("link\\planted.txt", "planted") + Entry("ok.txt", "ok");
    FileTransferOffer uOffer;
    uOffer.m_iFromUserId = Pair::A;
    uOffer.m_iFileId = 9;
    // The declared size is the true one and the archive goes out as a single block, so header and
    // block are accepted and only the entry names are at issue.
    uOffer.m_iZipFileSize = int64_t(sArchive.size());
    uOffer.m_sFileName = "evil.tmp";
    o.As(Pair::B, [&] {
        ASSERT_TRUE(o.Dialog(Pair::B).AcceptFileOffer(uOffer, sTarget));
        ASSERT_TRUE(o.Dialog(Pair::B).ReceiveFileHeader(Pair::A, 9, "evil.tmp", int64_t(sArchive.size()), 1));
        o.Dialog(Pair::B).ReceiveFileBlock(Pair::A, 9, "evil.tmp", 0, int(sArchive.size()),
                                           reinterpret_cast<const uint8_t*>(sArchive.data()));
    });
    // The block was handed over directly and nothing is pumped, so the unpacking it asks for is
    // run here, before the folders are checked.
    o.RunUnpackRequests(Pair::B);
    EXPECT_TRUE(ft::Tree(sOutside).empty());
    // A file of that name may already be on the machine, so only one with this entry's content
    // counts as written by the test.
    EXPECT_FALSE(Exists("/abs.txt") && ft::ReadFile("/abs.txt") == "abs");
    auto m = ft::Tree(sTarget);
    // The ordinary entry may arrive but need not: refusing the whole archive passes as well.
    for (const auto& [sPath, sBytes] : m)
        EXPECT_TRUE(sPath == "ok.txt" || sPath == "link") << sPath;
    Pair::DrainMessages();
    // The link goes first, so that the folder deletes below meet no path leading from one folder
    // into the other.
    unlink((sTarget + "/link").c_str());
    VirtualGUI::DeleteFolder(sOutside);
    VirtualGUI::DeleteFolder(sTarget);
}

TEST(FileTransferPairTest, PacketsCarryTheirFieldsAsReceiversReadThem) {
    Pair o;
    const uint8_t aBytes[3] = {1, 2, 3};
    o.As(Pair::A, [&] {
        EXPECT_TRUE(ClientInterface::SendFileBlock(Pair::B, 0x1234, "a-name-of-twenty-chr", 5, 3, aBytes));
        // The length field has 16 bits, so 65536 cannot be sent. The refusal has to come before
        // any data is read, as aBytes holds three bytes.
        EXPECT_FALSE(ClientInterface::SendFileBlock(Pair::B, 1, "x", 0, 65536, aBytes));
        EXPECT_FALSE(ClientInterface::RespondSendFile("", Pair::B, true));
    });
    auto v = o.Sent(73);
    ASSERT_EQ(v.size(), 1u);
    // Numbers go out high byte first: 0x1234 becomes 12 34 and block 5 becomes 00 00 00 05. The
    // name field holds 16 characters, so the last four of the twenty are cut off.
    EXPECT_EQ(v[0].sData, std::string("\x12\x34\0\0\0\5\0\3", 8) + "a-name-of-twenty" + "\1\2\3");
    EXPECT_TRUE(o.Sent(125).empty());
    // Offers to everybody else, and to the host and staff only (0x85).
    std::vector<Participant> vList(4);
    // 0x85 is 0x80 + 0x04 + 0x01. Users 3 and 4 match it by these bits and the host belongs to it
    // too, while the attendee, user 2, does not.
    int aTypes[4] = {Participant::USER_TYPE_HOST, Participant::USER_TYPE_ATTENDEE, 0x04, 0x80};
    for (int i = 0; i < 4; ++i) {
        vList[size_t(i)].m_iUserId = i + 1;
        vList[size_t(i)].m_iUserType = aTypes[i];
    }
    ProtectedGlobal::GetInstance()->SetParticipantList(vList);
    o.ClearSent();
    // A receiver of 0 means everybody but the sender, and -1 in the calls below the host and
    // staff. A sender who is one of them is left out, which is why the last list lacks user 1.
    o.As(Pair::A, [&] { ClientInterface::SendFileMessage(0, 1, 10, 10, "n.tmp", ""); });
    std::vector<int> vTo;
    for (const auto& w : o.Sent(69))
        vTo.push_back(w.iTo);
    // Sorted because the test fixes who gets the offer, not in which order.
    std::sort(vTo.begin(), vTo.end());
    EXPECT_EQ(vTo, (std::vector<int> {2, 3, 4}));
    o.ClearSent();
    o.As(Pair::B, [&] { ClientInterface::SendFileMessage(-1, 1, 10, 10, "n.tmp", ""); });
    vTo.clear();
    for (const auto& w : o.Sent(69))
        vTo.push_back(w.iTo);
    std::sort(vTo.begin(), vTo.end());
    EXPECT_EQ(vTo, (std::vector<int> {1, 3, 4}));
    o.ClearSent();
    o.As(Pair::A, [&] { ClientInterface::SendFileMessage(-1, 1, 10, 10, "n.tmp", ""); });
    vTo.clear();
    for (const auto& w : o.Sent(69))
        vTo.push_back(w.iTo);
    std::sort(vTo.begin(), vTo.end());
    EXPECT_EQ(vTo, (std::vector<int> {3, 4}));
}

TEST(FileTransferPairTest, SeededFuzzOfBlocksAndTextsLeavesNoTraceOutsideTheChosenFolder) {
    Pair o;
    Prepared u = Prepare(o, 512, 5000);
    // A fixed seed repeats the same 3000 packets in every run, so a failure can be reproduced.
    std::mt19937 r(20261215);
    const char* aKeys[] = {"__FileId__", "__OriginalSize__", "__ZipFileSize__", "__FileName__", "__SaveDirectory__",
                           "__FileLength__", "__NumberOfBlock__", "__iBlockId__"};
    const char* aValues[] = {"0", "-1", "1", "2147483647", "-2147483648", "99999999999999999999", "../../etc/passwd",
                             "/etc", "a\\b", "", "x=y", u.sName.c_str(), std::to_string(u.iFileId).c_str()};
    const std::string sFileId = std::to_string(u.iFileId);
    // Entry 12 points into sFileId, which lives as long as the loop that reads the table.
    aValues[12] = sFileId.c_str();
    for (int i = 0; i < 3000; ++i) {
        ft::WirePacket w;
        // Gives commands 69 to 73. About a quarter of them come from user 3, who is not part of
        // this transfer.
        w.iCommand = 69 + int(r() % 5);
        w.iFrom = r() % 4 == 0 ? 3 : Pair::A;
        w.iTo = Pair::B;
        // Block requests run from receiver to sender, so this command turns the direction round.
        if (w.iCommand == 72) {
            w.iFrom = Pair::B;
            w.iTo = Pair::A;
        }
        if (w.iCommand == 73) {
            // Lengths from 0 to 79 include packets shorter than the 24-byte header.
            size_t n = r() % 80;
            w.sData = ft::RandomBytes(r, n);
            if (n >= 24 && r() % 2) {
                // A plausible header: this file's id and name, any block id and length.
                w.sData[0] = char(u.iFileId >> 8);
                w.sData[1] = char(u.iFileId);
                // The name field is filled up with NULs to exactly 16 bytes, so replacing it keeps
                // the packet's length. Bytes 2 to 7 stay random and supply the block id and
                // length.
                std::string sName = u.sName.substr(0, 16);
                w.sData.replace(8, 16, sName + std::string(16 - sName.size(), '\0'));
            }
        } else {
            // Up to five pairs drawn independently, so keys may be missing, repeated or foreign to
            // the command.
            int iPairs = int(r() % 6);
            for (int k = 0; k < iPairs; ++k) {
                if (k)
                    w.sExtra += '\r';
                w.sExtra += std::string(aKeys[r() % 8]) + "=" + aValues[r() % 13];
            }
            if (r() % 5 == 0)
                w.sExtra += ft::RandomBytes(r, r() % 20);
        }
        // Replies are dropped after each packet, so the state changes only through the generated
        // ones.
        o.Deliver(w);
        o.DropWire();
    }
    // The target may hold the offered file or nothing, but no other name.
    EXPECT_TRUE(ft::Tree(u.sTarget).size() <= 1u);
    for (const auto& [sPath, sBytes] : ft::Tree(u.sTarget))
        EXPECT_EQ(sPath, "data.bin");
    Pair::DrainMessages();
    Pair::DrainRequests();
    VirtualGUI::DeleteFolder(u.sSource);
    VirtualGUI::DeleteFolder(u.sTarget);
}

// Builds one entry as the unpacker reads it. For "ok.txt" the name length is 7, as the NUL counts.
std::string Entry(const std::string& sName, const std::string& sContent) {
    // Low byte first, unlike the packet header: 7 becomes 07 00 00 00.
    auto U32 = [](uint32_t v) { return std::string {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // compressBound gives the worst case for the buffer, and compress2 then sets n to the real
    // size. The string must be cut to n before its length is written, or the length field would
    // count unused bytes.
    uLongf n = compressBound(uLong(sContent.size()));
    std::string sPacked(n, '\0');
    compress2(reinterpret_cast<Bytef*>(sPacked.data()), &n, reinterpret_cast<const Bytef*>(sContent.data()),
              uLong(sContent.size()), 6);
    sPacked.resize(n);
    // The mask 420 is 0x1A4 and goes out as A4 01, low byte first like the lengths.
    return U32(uint32_t(sName.size() + 1)) + sName + std::string(1, '\0') + U32(uint32_t(sPacked.size())) +
           std::string {char(420 & 0xff), char(420 >> 8)} + sPacked;
}
}  // namespace
