/*
 * Drives an archive packer and extractor over real files in private folders: round trips,
 * overwrite choices, malformed archives, planted links and packing errors. Archives come either
 * from the packer, in the order CreateNewZip, adds, FinalizeZip, or from Entry, which lays out the
 * bytes by hand. Tree and StoredNames then read the results back without using the class under
 * test. A complete UnZip deletes its archive, so a test that extracts again writes the archive
 * anew first.
 */
#include "support/CZLib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/PrivateTestFolder.h"

namespace fs = std::filesystem;

namespace {
// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about existence check it separately.
std::string ReadAll(const fs::path& uPath) {
    std::ifstream in(uPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the missing parent folders first, because an ofstream does not, and replaces the content
// of an existing file.
void WriteAll(const fs::path& uPath, const std::string& sData) {
    fs::create_directories(uPath.parent_path());
    std::ofstream out(uPath, std::ios::binary);
    out << sData;
}

std::string Deflate(const std::string& sData) {
    // compress2 reads n as the room available and writes back the real stream length, so the
    // buffer starts at the worst-case size and is cut afterwards.
    uLongf n = compressBound(sData.size());
    std::string sOut(n, '\0');
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(sOut.data()), &n,
                        reinterpret_cast<const Bytef*>(sData.data()), sData.size(), 6),
              Z_OK);
    sOut.resize(n);
    return sOut;
}

// Lowest byte first whatever the host's byte order: 1000 (0x3E8) becomes E8 03 00 00.
std::string LE32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// One archive entry written field by field, so that each field can be made wrong.
std::string Entry(const std::string& sName, const std::string& sData) {
    // The layout is name length, name, NUL, stream length, two iFileMask bytes, zlib stream. The
    // name length counts the NUL, so "a.txt" is stored with 6, and the stream length is the
    // compressed one.
    std::string sStream = Deflate(sData);
    return LE32(static_cast<uint32_t>(sName.size() + 1)) + sName + std::string(1, '\0') +
           LE32(static_cast<uint32_t>(sStream.size())) + std::string("\xa4\x01", 2) + sStream;
}

// The same seed gives the same bytes in each run, so a failure can be repeated. Such data hardly
// compresses, which keeps the stream about as long as the input.
std::string RandomBytes(size_t n, unsigned iSeed) {
    std::mt19937 uGen(iSeed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(uGen());
    return s;
}

// Every regular file below uRoot by relative path, with its content.
std::map<std::string, std::string> Tree(const fs::path& uRoot) {
    std::map<std::string, std::string> mFiles;
    // Iterating a missing folder would throw; an extraction that created nothing is reported as an
    // empty map instead.
    if (!fs::exists(uRoot))
        return mFiles;
    for (auto& e : fs::recursive_directory_iterator(uRoot)) {
        // Links are tested first because is_regular_file follows them, and a link to a file would
        // otherwise be recorded as that file's content. Folders and pipes match neither branch and
        // are left out.
        if (e.is_symlink())
            mFiles[fs::relative(e.path(), uRoot).string()] = "<link>";
        else if (e.is_regular_file())
            mFiles[fs::relative(e.path(), uRoot).string()] = ReadAll(e.path());
    }
    return mFiles;
}

// The stored names of an archive, read independently of CZLib.
std::vector<std::string> StoredNames(const std::string& sArchive) {
    std::string s = ReadAll(sArchive);
    std::vector<std::string> vNames;
    size_t i = 0;
    while (i + 4 <= s.size()) {
        // Each byte goes through unsigned char, since a plain char of 0x80 or more may be negative
        // and would set all the higher bits of the length.
        uint32_t n = static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8 |
                     static_cast<unsigned char>(s[i + 2]) << 16 | static_cast<unsigned char>(s[i + 3]) << 24;
        // Built from a C string, so the name ends at its NUL and does not include it.
        vNames.push_back(std::string(s.c_str() + i + 4));
        i += 4 + n;
        uint32_t l = static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8 |
                     static_cast<unsigned char>(s[i + 2]) << 16 | static_cast<unsigned char>(s[i + 3]) << 24;
        // Skips the 4-byte stream length, the 2 mask bytes and the stream. For "a.txt" with a
        // 13-byte stream, the name ends at 10 and the next entry starts at 10 + 6 + 13 = 29.
        i += 6 + l;
    }
    return vNames;
}
}  // namespace

TEST(CZLib, FolderTreeRoundTripsByteForByte) {
    PrivateTestFolder uDir("czlib");
    ASSERT_FALSE(uDir.Path().empty());
    fs::path uSource = uDir.Path() / "src" / "tree";
    // The sizes cover an empty file, one byte, and one below, at and above 4096, besides data that
    // compresses badly and data that compresses very well.
    const std::map<std::string, std::string> mFiles = {
        {"empty.bin", ""},
        {"one.txt", "x"},
        {"block.bin", RandomBytes(4096, 1)},
        {"block-1.bin", RandomBytes(4095, 2)},
        {"block+1.bin", RandomBytes(4097, 3)},
        {"sub/random.bin", RandomBytes(200000, 4)},
        {"sub/deeper/text.txt", std::string(300000, 'a') + "end"},
        {"sub/name with spaces \xc3\xa9.txt", "utf-8 name"},
    };
    for (auto& [sName, sData] : mFiles)
        WriteAll(uSource / sName, sData);
    // Empty folders, the link and the pipe must all be left out of the archive; the entry count
    // and the comparison of the trees below prove it. A plain open of the pipe for reading would
    // wait for a writer and hang the test.
    fs::create_directories(uSource / "only-empty" / "inner");
    fs::create_symlink("/etc/passwd", uSource / "link-to-outside");
    ASSERT_EQ(mkfifo((uSource / "pipe").c_str(), 0600), 0);
    WriteAll(uDir.Path() / "src" / "single.txt", "chosen on its own");

    CZLib oZip;
    std::string sArchive = oZip.CreateNewZip();
    ASSERT_FALSE(sArchive.empty());
    std::string sFolder = uSource.string();
    // The prefix is the index of the last slash, and stored names begin after it. For
    // ".../src/tree" they start with "tree", so the folder's own name is kept and its parents are
    // not.
    int iPrefix = static_cast<int>(sFolder.rfind('/'));
    ASSERT_TRUE(oZip.AddFolderToArchive(sFolder.c_str(), iPrefix));
    std::string sSingle = (uDir.Path() / "src" / "single.txt").string();
    ASSERT_TRUE(oZip.AddFileToArchive(sSingle.c_str(), static_cast<int>(sSingle.rfind('/'))));
    ASSERT_TRUE(oZip.FinalizeZip());
    // 17 is the length of "chosen on its own", the one file outside mFiles. The total counts
    // uncompressed bytes over both the folder and the single add.
    uint64_t lExpectedTotal = 17;
    for (auto& [sName, sData] : mFiles)
        lExpectedTotal += sData.size();
    EXPECT_EQ(oZip.GetTotalSize(), lExpectedTotal);

    for (const std::string& sName : StoredNames(sArchive)) {
        // Stored names separate folders with a backslash, even though the source paths use
        // slashes.
        EXPECT_EQ(sName.find('/'), std::string::npos) << sName;
        EXPECT_TRUE(sName.rfind("tree\\", 0) == 0 || sName == "single.txt") << sName;
    }
    EXPECT_EQ(StoredNames(sArchive).size(), mFiles.size() + 1);

    fs::path uTarget = uDir.Path() / "out";
    CZLib oUnzip;
    // The target does not exist yet, so the extraction has to create it. It is given with a
    // trailing slash here and without one in the other tests; both forms must work.
    ASSERT_TRUE(oUnzip.UnZip(sArchive.c_str(), (uTarget.string() + "/").c_str()));
    EXPECT_FALSE(fs::exists(sArchive)) << "a complete extraction deletes the archive";
    auto mOut = Tree(uTarget);
    std::map<std::string, std::string> mExpected;
    for (auto& [sName, sData] : mFiles)
        mExpected["tree/" + sName] = sData;
    mExpected["single.txt"] = "chosen on its own";
    EXPECT_EQ(mOut.size(), mExpected.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message, not both maps with
    // about half a megabyte each.
    EXPECT_TRUE(mOut == mExpected) << "extracted tree differs";
    EXPECT_FALSE(fs::exists(uTarget / "tree" / "only-empty")) << "folders live only in names";
}

TEST(CZLib, EmptyArchiveAndEmptyFolders) {
    PrivateTestFolder uDir("czlib");
    fs::create_directories(uDir.Path() / "hollow" / "a" / "b");
    CZLib oZip;
    std::string sArchive = oZip.CreateNewZip();
    std::string sFolder = (uDir.Path() / "hollow").string();
    ASSERT_TRUE(oZip.AddFolderToArchive(sFolder.c_str(), static_cast<int>(sFolder.rfind('/'))));
    ASSERT_TRUE(oZip.FinalizeZip());
    // Only files make entries and the format has no header or trailer, so a tree of empty folders
    // gives an archive of zero bytes.
    EXPECT_EQ(fs::file_size(sArchive), 0u);
    EXPECT_FALSE(oZip.FinalizeZip()) << "nothing open any more";

    CZLib oUnzip;
    fs::path uTarget = uDir.Path() / "out";
    // Zero entries is a complete extraction, not an error: it succeeds and the archive is deleted
    // as usual.
    ASSERT_TRUE(oUnzip.UnZip(sArchive.c_str(), uTarget.c_str()));
    EXPECT_FALSE(fs::exists(sArchive));
    EXPECT_TRUE(Tree(uTarget).empty());
}

TEST(CZLib, OverwriteCheckAndListedExtraction) {
    PrivateTestFolder uDir("czlib");
    const std::string sArchiveBytes = Entry("a.txt", "new a") + Entry("d\\b.txt", "new bbb") + Entry("c.txt", "c");
    fs::path uArchive = uDir.Path() / "in.arc";
    fs::path uTarget = uDir.Path() / "out";
    WriteAll(uTarget / "a.txt", "old a content");
    WriteAll(uTarget / "d" / "b.txt", "old b");

    CZLib oZip;
    std::list<OverwriteFileInfo> lOverwrite;
    WriteAll(uArchive, sArchiveBytes);
    ASSERT_TRUE(oZip.PreUnZip_CheckOverwriting(uArchive.c_str(), uTarget.c_str(), lOverwrite));
    EXPECT_TRUE(fs::exists(uArchive)) << "the check keeps the archive";
    EXPECT_FALSE(fs::exists(uTarget / "c.txt")) << "the check writes nothing";
    // Only entries whose target already exists are listed, in archive order; c.txt has no target
    // and is absent.
    ASSERT_EQ(lOverwrite.size(), 2u);
    EXPECT_EQ(lOverwrite.front().m_sName, "a.txt");
    // The new length is that of the uncompressed data, 5 for "new a", while the stat describes the
    // old file on disk, 13 bytes of "old a content".
    EXPECT_EQ(lOverwrite.front().m_lNewLength, 5u);
    EXPECT_EQ(lOverwrite.front().m_uStat.st_size, 13);
    // The stored "d\\b.txt" has become a path with a slash below the target.
    EXPECT_EQ(lOverwrite.back().m_sTargetPath, (uTarget / "d" / "b.txt").string());
    EXPECT_EQ(lOverwrite.back().m_lNewLength, 7u);

    // Only the listed existing target is overwritten; new files are written.
    lOverwrite.pop_front();
    ASSERT_TRUE(oZip.DoUnZip_WithOverwriting(uArchive.c_str(), uTarget.c_str(), lOverwrite));
    // a.txt was taken off the list, so its entry is skipped, yet the run as a whole still returns
    // true.
    EXPECT_EQ(ReadAll(uTarget / "a.txt"), "old a content");
    EXPECT_EQ(ReadAll(uTarget / "d" / "b.txt"), "new bbb");
    EXPECT_EQ(ReadAll(uTarget / "c.txt"), "c");

    // With an empty list a second run writes nothing; UnZip overwrites everything.
    WriteAll(uArchive, Entry("c.txt", "c2"));
    ASSERT_TRUE(oZip.DoUnZip_WithOverwriting(uArchive.c_str(), uTarget.c_str(), {}));
    EXPECT_EQ(ReadAll(uTarget / "c.txt"), "c");
    WriteAll(uArchive, sArchiveBytes);
    ASSERT_TRUE(oZip.UnZip(uArchive.c_str(), uTarget.c_str()));
    EXPECT_EQ(ReadAll(uTarget / "a.txt"), "new a");
}

TEST(CZLib, HostileArchivesWriteNothingOutsideTheTarget) {
    const std::string sGood = Entry("ok.txt", "fine");
    std::string sCutStream = Deflate(RandomBytes(20000, 9));
    // Half of a stream that hardly compressed: the decoder runs out of input long before the end
    // of the data.
    sCutStream.resize(sCutStream.size() / 2);
    // A complete zlib stream with more bytes behind it, all inside the entry's stated length. The
    // reader must find the next entry by that length and not by where the stream ended.
    std::string sEarlyEnd = Deflate("short") + "trailing bytes inside the entry";
    std::string sBadStream = Deflate(std::string(5000, 'z'));
    sBadStream[sBadStream.size() / 2] ^= 0x55;
    // A zlib header takes two bytes, so byte 2 is the first of the compressed data. XOR with a
    // non-zero value is sure to change the byte.
    sBadStream[2] ^= 0x7f;

    struct Case {
        const char* sWhat;
        std::string sArchive;
        // A refused name costs only its own entry and the run succeeds; broken framing, a bad
        // stream or an exceeded cap fails the run.
        bool bSucceeds;
        std::vector<std::string> vWritten;  // inside the target, with these contents
        uint64_t lEntryCap = CZLib::DEFAULT_MAX_ENTRY_SIZE;
        uint64_t lTotalCap = CZLib::DEFAULT_MAX_TOTAL_SIZE;
    };
    // Takes the name length apart from the name, so the two can disagree: raw(10, "abc", "")
    // promises ten bytes and supplies three.
    auto raw = [](uint32_t iNameLength, const std::string& sNameBytes, const std::string& sRest) {
        return LE32(iNameLength) + sNameBytes + sRest;
    };
    // Rows with a refused name put the good entry last, to show that the run goes on. Rows that
    // must fail put it first, to show that files already extracted stay. In the total bomb each
    // file of 700000 bytes fits the cap of 1048576, but the second brings the sum to 1400004, so
    // b1.bin stays and the run fails.
    const Case aCases[] = {
        {"parent escape", Entry("..\\escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"nested escape", Entry("a\\..\\..\\escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"slash escape", Entry("../escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"absolute backslash", Entry("\\tmp\\escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"absolute slash", Entry("/tmp/escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"drive prefix", Entry("C:\\escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"drive relative", Entry("c:escaped.txt", "x") + sGood, true, {"ok.txt"}},
        {"empty part", Entry("a\\\\b.txt", "x") + sGood, true, {"ok.txt"}},
        {"trailing separator", Entry("a\\", "x") + sGood, true, {"ok.txt"}},
        {"name without NUL", sGood + raw(4, "abcd", LE32(0) + "\xa4\x01"), false, {"ok.txt"}},
        {"name length 0", sGood + raw(0, "", LE32(0) + "\xa4\x01"), false, {"ok.txt"}},
        {"name length 781", sGood + raw(781, std::string(780, 'n') + '\0', LE32(0)), false, {"ok.txt"}},
        {"name length huge", sGood + raw(0xffffffffu, "x", ""), false, {"ok.txt"}},
        {"cut inside the name", sGood + raw(10, "abc", ""), false, {"ok.txt"}},
        {"cut before lFileLength", sGood + raw(2, std::string("a\0", 2), "\x01"), false, {"ok.txt"}},
        {"cut before iFileMask", sGood + raw(2, std::string("a\0", 2), LE32(0) + "\xa4"), false, {"ok.txt"}},
        {"lFileLength past the end", sGood + raw(2, std::string("a\0", 2), LE32(1000) + "\xa4\x01" + "xyz"), false, {"ok.txt"}},
        {"cut zlib stream", sGood + raw(2, std::string("a\0", 2), LE32(static_cast<uint32_t>(sCutStream.size())) + "\xa4\x01" + sCutStream), false, {"ok.txt"}},
        {"corrupt zlib stream", sGood + raw(2, std::string("a\0", 2), LE32(static_cast<uint32_t>(sBadStream.size())) + "\xa4\x01" + sBadStream), false, {"ok.txt"}},
        {"stream ending early skips to the entry's end", raw(2, std::string("a\0", 2), LE32(static_cast<uint32_t>(sEarlyEnd.size())) + "\xa4\x01" + sEarlyEnd) + sGood, true, {"a", "ok.txt"}},
        {"entry bomb", sGood + Entry("bomb.bin", std::string(3 << 20, '\0')), false, {"ok.txt"}, 1 << 20},
        {"total bomb", sGood + Entry("b1.bin", std::string(700000, '\0')) + Entry("b2.bin", std::string(700000, '\0')), false, {"ok.txt", "b1.bin"}, 1 << 20, 1 << 20},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        PrivateTestFolder uDir("czlib");
        fs::path uArchive = uDir.Path() / "in.arc";
        // The extra "box" level gives an escape by one folder a place to land where the test can
        // see it: "..\\escaped.txt" would become box/escaped.txt.
        fs::path uTarget = uDir.Path() / "box" / "target";
        fs::create_directories(uTarget);
        WriteAll(uArchive, c.sArchive);
        CZLib oZip;
        oZip.m_lMaxEntrySize = c.lEntryCap;
        oZip.m_lMaxTotalSize = c.lTotalCap;
        EXPECT_EQ(oZip.UnZip(uArchive.c_str(), uTarget.c_str()), c.bSucceeds);
        EXPECT_EQ(fs::exists(uArchive), !c.bSucceeds) << "a failed run keeps the archive";
        // Nothing outside the target: the box holds only the target, the folder only these.
        EXPECT_EQ(Tree(uDir.Path() / "box").size(), Tree(uTarget).size());
        // For the rows with absolute names. The content is compared too, so an unrelated file of
        // that name with other content does not fail the test.
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt") && ReadAll("/tmp/escaped.txt") == "x");
        for (const std::string& sName : c.vWritten)
            EXPECT_TRUE(fs::exists(uTarget / sName)) << sName;
        // The exact count is checked only for runs that succeed; after a failure the listed files
        // must exist, but a partly written one beside them is not ruled out.
        if (c.bSucceeds) {
            EXPECT_EQ(Tree(uTarget).size(), c.vWritten.size());
        }
        if (fs::exists(uTarget / "ok.txt")) {
            EXPECT_EQ(ReadAll(uTarget / "ok.txt"), "fine");
        }
        if (std::string(c.sWhat).rfind("stream ending", 0) == 0) {
            EXPECT_EQ(ReadAll(uTarget / "a"), "short");
        }
        // Success with one file written picks the rows whose other entry was refused. The row with
        // the early stream end writes two files and is left out.
        if (c.bSucceeds && c.vWritten.size() == 1) {
            ASSERT_FALSE(oZip.GetFailureListPath().empty());
            std::string sList = ReadAll(oZip.GetFailureListPath());
            EXPECT_NE(sList.find("The following files failed to copy to the destination:\n\n"), std::string::npos);
            // The failure list outlives the extraction, so the test deletes it itself.
            fs::remove(oZip.GetFailureListPath());
        }
    }
}

TEST(CZLib, PlantedLinksCannotRedirectWrites) {
    struct Case {
        const char* sWhat;
        std::string sEntryName;
        // A link in the folder part of a name fails the whole run, while a link or a pipe at the
        // file itself only puts that entry on the failure list.
        bool bSucceeds;
    };
    const Case aCases[] = {
        {"link as the entry's folder", "linkdir\\x.txt", false},
        {"link as the entry's file", "linkfile", true},
        {"pipe as the entry's file", "pipe", true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        PrivateTestFolder uDir("czlib");
        fs::path uOutside = uDir.Path() / "outside";
        fs::path uTarget = uDir.Path() / "target";
        fs::create_directories(uTarget);
        WriteAll(uOutside / "victim", "untouched");
        fs::create_directory_symlink(uOutside, uTarget / "linkdir");
        fs::create_symlink(uOutside / "victim", uTarget / "linkfile");
        // Nobody reads from this pipe, so an extractor that simply opened it for writing would
        // wait and hang the test.
        ASSERT_EQ(mkfifo((uTarget / "pipe").c_str(), 0600), 0);
        fs::path uArchive = uDir.Path() / "in.arc";
        WriteAll(uArchive, Entry(c.sEntryName, "payload"));
        CZLib oZip;
        EXPECT_EQ(oZip.UnZip(uArchive.c_str(), uTarget.c_str()), c.bSucceeds);
        auto mOutside = Tree(uOutside);
        // A write through the folder link would add x.txt as a second file here; one through the
        // file link would change the victim.
        EXPECT_EQ(mOutside.size(), 1u);
        EXPECT_EQ(ReadAll(uOutside / "victim"), "untouched");
        if (c.bSucceeds) {
            EXPECT_NE(ReadAll(oZip.GetFailureListPath()).find(c.sEntryName), std::string::npos);
            fs::remove(oZip.GetFailureListPath());
        }
    }
}

TEST(CZLib, PackingFailuresAreReported) {
    PrivateTestFolder uDir("czlib");
    CZLib oZip;
    EXPECT_FALSE(oZip.AddFileToArchive("/nonexistent", 0)) << "no archive open";
    std::string sArchive = oZip.CreateNewZip();
    ASSERT_FALSE(sArchive.empty());
    // Checked before anything is packed: other users have no access to the archive from the moment
    // it is created.
    EXPECT_EQ(fs::status(sArchive).permissions() & fs::perms::others_all, fs::perms::none);
    EXPECT_FALSE(oZip.AddFileToArchive((uDir.Path() / "missing.txt").c_str(), 0));
    EXPECT_FALSE(oZip.AddFolderToArchive((uDir.Path() / "missing").c_str(), 0));
    EXPECT_FALSE(oZip.FinalizeZip()) << "a failed folder closes the archive";
    // remove returns false for a missing file and does not throw, so this works whether or not the
    // failed run left the archive behind.
    fs::remove(sArchive);
}
