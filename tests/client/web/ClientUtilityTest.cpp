/*
 * Checks ClientUtility's helpers for compression, contact ids, localized dates, folder listings,
 * monitor enumeration and the upload-bandwidth probe. The earlier tests feed in values and compare
 * results. The monitor and probe tests swap in global function pointers, so they put them back to
 * null for the tests that follow. The probe tests move a fake clock and play the echoes by calling
 * the client with a sequence number; that call makes the client send its next probe, which
 * OutboundCapture records for the checks.
 */
#include "client/web/ClientUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/ClientHarness.h"
#include "common/GeneratedLocale.h"
#include "common/PrivateTestFolder.h"
#include "common/XvfbServer.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"

namespace {

// Trims the buffer to the byte count Compress returns. The 1100 spare bytes leave room for input
// that grows when packed, as random bytes can. A failed call returns 0 and so yields an empty
// vector, which a caller can assert on.
std::vector<char> Packed(const std::string& s) {
    std::vector<char> v(s.size() + 1100);
    int n = ClientUtility::Compress(s.data(), int(s.size()), v.data(), int(v.size()));
    v.resize(size_t(n));
    return v;
}

// Keeps the low byte of each generator output. The sequence of mt19937 is fixed by the C++
// standard for a given seed, so the same arguments give the same bytes on each run and a failure
// can be reproduced.
std::string Noise(size_t n, unsigned iSeed) {
    std::mt19937 g(iSeed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(g());
    return s;
}

// Copies at most one byte less than the array holds, so a longer name is cut and the last byte of
// m_sName is not written here.
DirectoryEntry Entry(int iType, const std::string& sName) {
    DirectoryEntry u;
    u.m_iType = iType;
    std::strncpy(u.m_sName, sName.c_str(), sizeof u.m_sName - 1);
    return u;
}

}  // namespace

TEST(ClientUtilityPacking, RoundTripsAndFailsOnTooSmallOutput) {
    struct Case {
        const char* sName;
        std::string sInput;
    };
    // The inputs are the smallest possible one, 20004 bytes that are nearly all equal and shrink
    // well, and 50000 random bytes that do not shrink.
    const std::vector<Case> vCases = {
        {"single NUL", std::string(1, '\0')},
        {"text", std::string(20000, 'a') + "tail"},
        {"incompressible over many 4 KiB steps", Noise(50000, 7)},
    };
    for (const Case& c : vCases) {
        std::vector<char> vPacked = Packed(c.sInput);
        ASSERT_GT(vPacked.size(), 0u) << c.sName;
        // Exactly the original length, so a success also shows that Decompress needs no spare
        // room.
        std::vector<char> vOut(c.sInput.size());
        EXPECT_EQ(ClientUtility::Decompress(vPacked.data(), int(vPacked.size()), vOut.data(), int(vOut.size())),
                  int(c.sInput.size()))
            << c.sName;
        EXPECT_EQ(std::string(vOut.begin(), vOut.end()), c.sInput) << c.sName;
        // One byte less room than the content: no partial result.
        if (c.sInput.size() > 1) {
            // Left out for the one-byte input, where one byte less would mean a capacity of zero.
            EXPECT_EQ(ClientUtility::Decompress(vPacked.data(), int(vPacked.size()), vOut.data(), int(vOut.size()) - 1), 0)
                << c.sName;
        }
        // The compressor's own output capacity.
        std::vector<char> vSmall(vPacked.size() - 1);
        // Packed has just produced one byte more than this from the same input, so the result
        // cannot fit. The expected answer is 0, not a truncated stream with a positive length.
        EXPECT_EQ(ClientUtility::Compress(c.sInput.data(), int(c.sInput.size()), vSmall.data(), int(vSmall.size())), 0)
            << c.sName;
    }
}

TEST(ClientUtilityPacking, DamagedOrTrailingStreamsGiveZero) {
    std::string s = "a listing\r\n" + std::string(3000, 'x');
    std::vector<char> vPacked = Packed(s);
    // Ten bytes more than the 3011 of the original, so a zero below comes from the damage and not
    // from a lack of room.
    std::vector<char> vOut(s.size() + 10);
    std::vector<char> vCut(vPacked.begin(), vPacked.end() - 3);
    std::vector<char> vTrailing = vPacked;
    // A complete stream followed by one stray byte: Decompress has to account for its whole input
    // instead of stopping where the stream ends.
    vTrailing.push_back('!');
    std::vector<char> vFlipped = vPacked;
    // XOR with a non-zero value is certain to change the byte, whatever it held.
    vFlipped[vFlipped.size() / 2] ^= 0x55;
    for (const auto& v : {vCut, vTrailing, vFlipped})
        EXPECT_EQ(ClientUtility::Decompress(v.data(), int(v.size()), vOut.data(), int(vOut.size())), 0);
}

TEST(ClientUtilityConversions, MakeContactUid) {
    struct Case {
        int iType, iId, iContact, iInstallation;
        const char* sExpected;
    } aCases[] = {{2, 5, 7, 9, "5.2.7.9"}, {3, 5, 7, 9, "0.3.7.0"}, {1, 5, 7, 9, "5.1.7.0"}};
    for (const Case& c : aCases)
        EXPECT_EQ(ClientUtility::MakeContactUid(c.iType, c.iId, c.iContact, c.iInstallation), c.sExpected);
}

// A stored date and time shown in the translator's locale: its long date (names and order of
// the language), and its time the way the locale writes hours, with the translator's words.
TEST(ClientUtilityConversions, GetLocalDateTimeStringFollowsTheLocale) {
    // Declared at test scope so that the built locale is still there when the German row runs.
    GeneratedLocale uGerman("de_DE");
    ASSERT_TRUE(uGerman.Ready()) << "localedef cannot build de_DE (package \"locales\")";
    // Two input orders are accepted: year first, and month first without seconds. On the 12-hour
    // clock 14:05 becomes 2:05 and 00:30 becomes 12:30, not 0:30. Input that is no real date comes
    // back unchanged; February 30 and hour 24 show that ranges are checked and not just the
    // digits.
    struct Row {
        const char* sWhat;
        int iLocaleId;
        const char* sAM;
        const char* sPM;
        const char* sInput;
        const char* sExpected;
    } rows[] = {
        {"US English, stored form", 0x0409, "AM", "PM", "2015/03/07 14:05:09", "Saturday, March 07, 2015, 2:05 PM"},
        {"US English, the invitation's form", 0x0409, "AM", "PM", "03/07/2015 00:30", "Saturday, March 07, 2015, 12:30 AM"},
        {"the translator's own AM/PM words", 0x0409, "vorm.", "nachm.", "2015/03/07 09:59:59",
         "Saturday, March 07, 2015, 9:59 vorm."},
        {"German: German names and order, 24 hours", 0x0407, "AM", "PM", "2015/03/07 14:05:09",
         "Samstag, 07. M\u00e4rz 2015, 14:05"},
        {"a locale not installed writes English", 0x0809, "AM", "PM", "2015/03/07 14:05", "Saturday, March 07, 2015, 14:05"},
        {"empty stays empty", 0x0409, "AM", "PM", "", ""},
        {"not a date", 0x0409, "AM", "PM", "not a date", "not a date"},
        {"no such month", 0x0409, "AM", "PM", "2015/13/07 14:05", "2015/13/07 14:05"},
        {"no such day", 0x0409, "AM", "PM", "2015/02/30 14:05", "2015/02/30 14:05"},
        {"no such hour", 0x0409, "AM", "PM", "2015/02/03 24:05", "2015/02/03 24:05"},
    };
    for (const Row& r : rows) {
        Translator t;
        t.m_lLocaleId = r.iLocaleId;
        t.m_sAMText = r.sAM;
        t.m_sPMText = r.sPM;
        EXPECT_EQ(ClientUtility::GetLocalDateTimeString(r.sInput, &t), r.sExpected) << r.sWhat;
    }
}

// Puts in 10302 entries: early-file, d0 to d10299, then late-file. The first 10240 of them are
// early-file and d0 to d10238, so late-file at index 10301 falls outside. Type 1 entries are
// written first, which moves early-file behind them although it was added before them.
TEST(ClientUtilityListing, FoldersFirstCappedThenOtherEntriesOfTheFirst10240) {
    std::vector<DirectoryEntry> v;
    v.push_back(Entry(0, "early-file"));
    for (int i = 0; i < 10300; ++i)
        v.push_back(Entry(1, "d" + std::to_string(i)));
    v.push_back(Entry(0, "late-file"));
    std::vector<DirectoryEntry> vBack;
    ClientUtility::ParseListingText(ClientUtility::BuildListingText(v), false, vBack);
    ASSERT_EQ(vBack.size(), ClientUtility::MAX_LISTED_FOLDERS + 1);
    EXPECT_STREQ(vBack[0].m_sName, "d0");
    // With d0 at index 0, finding d10238 at the last folder index puts the cap at 10239 folders;
    // early-file brings the total to 10240.
    EXPECT_STREQ(vBack[ClientUtility::MAX_LISTED_FOLDERS - 1].m_sName, "d10238");
    EXPECT_STREQ(vBack.back().m_sName, "early-file");
}

TEST(ClientUtilityListing, LinesOfOtherFieldCountsAreSkipped) {
    // Carriage returns separate fields and line feeds separate lines. Each name tells its line's
    // field count, and only seven is accepted: type, read-only, hidden, system, name, size, time.
    std::string sText = "0\rN\rN\rN\rsix\r1\n"
                        "0\rY\rN\rY\rseven\r42\r-5\n"
                        "0\rN\rN\rN\reight\r1\r2\r3\n";
    std::vector<DirectoryEntry> v;
    ClientUtility::ParseListingText(sText, true, v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].m_sName, "seven");
    EXPECT_TRUE(v[0].m_bReadOnly);
    EXPECT_FALSE(v[0].m_bHidden);
    EXPECT_TRUE(v[0].m_bSystem);
    EXPECT_EQ(v[0].m_iSize, 42);
    // The time field is read as signed, so a value below zero survives.
    EXPECT_EQ(v[0].m_lTime, -5);
    // The line carries no date text; the parser is expected to fill m_sDate itself.
    EXPECT_NE(v[0].m_sDate[0], '\0');
}

TEST(ClientUtilityListing, ListsAFolderWithItsAttributes) {
    PrivateTestFolder uFolder("listing");
    ASSERT_FALSE(uFolder.Path().empty());
    std::filesystem::create_directory(uFolder.Path() / "sub");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so its five bytes can be measured when the folder is listed.
    std::ofstream(uFolder.Path() / ".hidden") << "12345";
    // The target is a directory, so following the link would report a folder and fail the FILE
    // check below.
    std::filesystem::create_symlink("/", uFolder.Path() / "link");
    std::vector<DirectoryEntry> v;
    ClientUtility::GetDirectoryContent(uFolder.Path().c_str(), &v);
    ASSERT_EQ(v.size(), 3u);
    // Matched by name, because directory enumeration promises no order.
    for (const DirectoryEntry& u : v) {
        std::string s = u.m_sName;
        if (s == "sub")
            EXPECT_EQ(u.m_iType, DirectoryEntry::FOLDER);
        else if (s == ".hidden") {
            EXPECT_TRUE(u.m_bHidden);
            EXPECT_EQ(u.m_iSize, 5);
        } else {
            EXPECT_EQ(s, "link");
            EXPECT_EQ(u.m_iType, DirectoryEntry::FILE) << "a link is listed as itself, not followed";
        }
    }
    // A path that does not exist leaves the list empty, so the list alone does not tell it from an
    // empty folder.
    std::vector<DirectoryEntry> vNone;
    ClientUtility::GetDirectoryContent((uFolder.Path() / "missing").c_str(), &vNone);
    EXPECT_TRUE(vNone.empty());
    std::vector<DirectoryEntry> vTop;
    // An empty path asks for the top level instead of a folder. Of its four entries the third is
    // not pinned here.
    ClientUtility::GetDirectoryContent("", &vTop);
    ASSERT_EQ(vTop.size(), 4u);
    EXPECT_EQ(vTop[0].m_iType, DirectoryEntry::DESKTOP);
    EXPECT_EQ(vTop[1].m_iType, DirectoryEntry::DOCUMENTS);
    EXPECT_EQ(vTop[3].m_iType, DirectoryEntry::DRIVE);
    EXPECT_STREQ(vTop[3].m_sName, "/");
}

// The list passed in doubles as the fallback. If it is empty and the enumeration finds nothing,
// one 800 by 480 entry is made up. If it already holds monitors they stay: the width of 1234 would
// have gone back to 800 had the dummy been used again.
TEST(ClientUtilityMonitors, EmptyEnumerationKeepsThePreviousOrADummy) {
    ProtectedGlobal::m_pGetMonitorList = [](std::vector<MonitorInfo>&) {};
    std::vector<MonitorInfo> v;
    ClientUtility::GetMonitorList(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].m_iWidth, 800);
    EXPECT_EQ(v[0].m_iHeight, 480);
    v[0].m_iWidth = 1234;
    ClientUtility::GetMonitorList(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].m_iWidth, 1234);
    // The pointer is global, and the next test asserts that it is null before it installs a
    // source.
    ProtectedGlobal::m_pGetMonitorList = nullptr;
}

TEST(ClientUtilityMonitors, TheInstalledSourceReadsTheDisplayInsteadOfTheDummy) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    // Differs from the 800 by 480 dummy in both dimensions, so the size checks below cannot pass
    // on the fallback.
    ASSERT_TRUE(uServer.Start(1024, 600));
    // X clients find their server through this variable, so it has to be set before the source is
    // called.
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    ASSERT_EQ(ProtectedGlobal::m_pGetMonitorList, nullptr);
    ClientUtility::InstallMonitorList();
    ASSERT_NE(ProtectedGlobal::m_pGetMonitorList, nullptr);
    std::vector<MonitorInfo> v;
    ProtectedGlobal::m_pGetMonitorList(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].m_iWidth, 1024);
    EXPECT_EQ(v[0].m_iHeight, 600);
    EXPECT_TRUE(v[0].m_bIsPrimary) << "the only monitor leads the list";
    // A source installed before is kept.
    const auto pOwn = [](std::vector<MonitorInfo>&) {};
    ProtectedGlobal::m_pGetMonitorList = pOwn;
    ClientUtility::InstallMonitorList();
    // The lambda captures nothing and therefore converts to a plain function pointer; the cast
    // makes both sides the same type for the comparison.
    EXPECT_EQ(ProtectedGlobal::m_pGetMonitorList, static_cast<ProtectedGlobal::GetMonitorListFunction>(pOwn));
    ProtectedGlobal::m_pGetMonitorList = nullptr;
}

// ---- The upload-bandwidth probe on a clock of the test's own ------------------------------

namespace {

// Lets a test decide how long each echo takes: lNow, in microseconds, replaces the clock. The
// installed lambda holds the address of this object, so a bench must not be copied or moved. The
// destructor removes the clock while lNow still exists.
struct ProbeBench {
    ProbeBench() {
        ClientUtility::m_pProbeClock = [this] { return lNow; };
    }
    ~ProbeBench() { ClientUtility::m_pProbeClock = nullptr; }
    // The sequence of the last probe sent.
    int LastSequence() {
        auto v = OutboundCapture::Taken();
        EXPECT_FALSE(v.empty());
        // EXPECT_FALSE records a failure but does not leave the function, so back() needs this
        // guard. The -1 matches no real sequence, since they start at 0.
        if (v.empty())
            return -1;
        EXPECT_EQ(v.back().hCommand, 321);
        return std::atoi(v.back().sExtra.c_str() + std::strlen("Sequence="));
    }
    OutboundCapture oCapture;
    int64_t lNow = 1'000'000;
};

}  // namespace

// Plays a complete run. Starting sends probe 0, and each echo handed in sends the next one, until
// the last echo sets the ready flag and sends nothing more.
TEST(ClientUtilityProbe, TwelveProbesWithTheirSizesThenReady) {
    ProbeBench b;
    ClientUtility::StartToGetAverageUploadBandwidth();
    for (int i = 0; i < ClientUtility::PROBE_COUNT; ++i) {
        ASSERT_EQ(b.LastSequence(), i);
        EXPECT_EQ(OutboundCapture::Taken().back().sData.size(), size_t(ClientUtility::ProbeSize(i)));
        EXPECT_FALSE(ClientUtility::m_bAverageUploadBandwidthReady);
        // Empty probes come back in 4 ms; a full one at 8 bits per 2 us over the delay.
        b.lNow += ClientUtility::ProbeSize(i) == 0 ? 4000 : 2000 + ClientUtility::ProbeSize(i) / 4;
        ClientUtility::CalculateAverageUploadBandwidth(i);
    }
    EXPECT_EQ(OutboundCapture::Taken().size(), size_t(ClientUtility::PROBE_COUNT));
    EXPECT_TRUE(ClientUtility::m_bAverageUploadBandwidthReady);
    // The mean time of the empty probes less 2000 us: 4000 - 2000 = 2000.
    EXPECT_EQ(ClientUtility::m_iAverageRoundTripDelay, 2000);
    // A probe of 16384 bytes takes 2000 + 4096 us. Without the delay that is 131072 bits in 4096
    // us, or 32 bits per us, which is 32000 kbit/s. The size cancels out, so larger probes give
    // the same figure.
    EXPECT_EQ(ClientUtility::m_iAverageUploadBandwidth, 32000);
}

TEST(ClientUtilityProbe, OnlyEmptyEchoesSoFarKeepTheBandwidthAndNegativeDelaysAreLeftOut) {
    ProbeBench b;
    // The value is static and may still hold an earlier test's result; starting from zero makes an
    // unwanted update visible.
    ClientUtility::m_iAverageUploadBandwidth = 0;
    ClientUtility::StartToGetAverageUploadBandwidth();
    b.lNow += 6000;
    // Also sends sequence 1, stamped with the present time, so stepping the clock back by 100
    // afterwards gives that probe a negative duration.
    ClientUtility::CalculateAverageUploadBandwidth(0);
    EXPECT_EQ(ClientUtility::m_iAverageRoundTripDelay, 4000);
    EXPECT_EQ(ClientUtility::m_iAverageUploadBandwidth, 0);
    // Sequence 1 (16 KiB) echoes before it was sent: invalid, left out of both averages.
    b.lNow -= 100;
    ClientUtility::CalculateAverageUploadBandwidth(1);
    EXPECT_FALSE(ClientUtility::m_vBandwidthPackets[1].m_bValid);
    EXPECT_EQ(ClientUtility::m_iAverageUploadBandwidth, 0);
    // Sequence 2 (empty) echoed after 2 ms: the delay is the mean of the valid empty ones.
    b.lNow += 2000;
    // Measured from the moment echo 1 was handled: an invalid echo still moves the run on to the
    // next probe.
    ClientUtility::CalculateAverageUploadBandwidth(2);
    EXPECT_EQ(ClientUtility::m_iAverageRoundTripDelay, (6000 + 2000) / 2 - 2000);
    // Out of sequence and unknown echoes change nothing.
    size_t iSent = OutboundCapture::Taken().size();
    // Sequence 1 has been answered already and 3 is now awaited, so this echo must not trigger
    // another send.
    ClientUtility::CalculateAverageUploadBandwidth(1);
    EXPECT_EQ(OutboundCapture::Taken().size(), iSent);
}

TEST(ClientUtilityProbe, ALostEchoEndsTheProbeWithoutAResult) {
    ProbeBench b;
    ClientUtility::StartToGetAverageUploadBandwidth();
    b.lNow += 1000;
    ClientUtility::CalculateAverageUploadBandwidth(0);
    // The wait counts from the last probe sent, not from the start, which lies 1000 us further
    // back. One microsecond short of the limit is still waiting; reaching it exactly ends the run.
    b.lNow += ClientUtility::PROBE_TIMEOUT_MICROSECONDS - 1;
    EXPECT_FALSE(ClientUtility::CheckBandwidthProbeTimeout());
    b.lNow += 1;
    EXPECT_TRUE(ClientUtility::CheckBandwidthProbeTimeout());
    EXPECT_FALSE(ClientUtility::m_bAverageUploadBandwidthReady);
    // The timeout is reported once; after that no probe is pending, so a caller that polls does
    // not see it again.
    EXPECT_FALSE(ClientUtility::CheckBandwidthProbeTimeout());
    size_t iSent = OutboundCapture::Taken().size();
    ClientUtility::CalculateAverageUploadBandwidth(1);
    EXPECT_EQ(OutboundCapture::Taken().size(), iSent) << "a late echo does not restart the probe";
}
