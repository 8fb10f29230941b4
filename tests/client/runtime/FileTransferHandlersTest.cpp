/*
 * Feeds packets to the client's inbound dispatcher and checks what comes out: calls on the GUI,
 * changes in a private home folder and packets on the outbound road. A Bench sets up the folders,
 * the capture, a recording GUI and the controller; its Send builds a received packet and runs it
 * through ProcessInboundMeetingPacket. List plays a full round trip by handing the captured 123
 * back in. Folder roots, folder consent, the print job list and the probe clock are process-wide,
 * so tests reset what they rely on before use or when they end.
 */
#include "client/handlers/FileTransferHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/web/ClientUtility.h"
#include "client/handlers/PrintJobList.h"
#include "client/handlers/RemoteFolderSession.h"
#include "gui/PrintJob.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "common/PrivateTestFolder.h"

// Participant A (user 2) browses participant B (user 3). Both run the same dispatcher here:
// B's answers are taken off the outbound road and handed to the dispatcher as A's inbound.

namespace fs = std::filesystem;

namespace {

// Some packet texts below spell this id out as "UserId=2", so the departure cases depend on the
// number as well as on the constant.
constexpr uint16_t A = 2;
// Bench makes this the local user id, and Send addresses its packets to it.
constexpr uint16_t B = 3;

// Keeps what the last call delivered. Listings and file offers write the same path and entries, so
// m_iListings alone tells that a listing arrived.
class ListingGUI : public RecordingGUI {
public:
    void ReturnDirectoryContent(const char* sPath, const DirectoryEntryList& v) override {
        m_sPath = sPath;
        m_vEntries = v;
        // Counted even when the list is empty, which separates a delivered empty listing (1 call,
        // 0 entries) from a refused one (0 calls).
        ++m_iListings;
    }
    // Leaves m_iListings alone, so an offer does not pass for a listing.
    void RequestSendFile(const char* sDirectory, const DirectoryEntryList& v, int iFrom) override {
        m_sPath = sDirectory;
        m_vEntries = v;
        m_iFrom = iFrom;
    }
    bool Execute(int iCommand, void* p) override {
        // 26 hands over a finished print job as a raw pointer. It is kept here and does not reach
        // the base class's record, so a test looks for it in m_vJobs and not in Executed().
        if (iCommand == 26) {
            // The unique_ptr takes ownership: the job is freed together with this GUI.
            m_vJobs.emplace_back(static_cast<PrintJob*>(p));
            return true;
        }
        return RecordingGUI::Execute(iCommand, p);
    }
    std::string m_sPath;
    DirectoryEntryList m_vEntries;
    int m_iListings = 0;
    int m_iFrom = 0;
    std::vector<std::unique_ptr<PrintJob>> m_vJobs;
};

// The constructor body already needs uHome, and oController is given the address of oQueue, so the
// order of the members at the end is part of the set-up.
struct Bench {
    Bench() : oController(&oQueue) {
        // Moves the trash below the private home, where the first test looks for data/Trash/files.
        // setenv copies the text, so the temporary string may go.
        setenv("XDG_DATA_HOME", (uHome.Path() / "data").c_str(), 1);
        fs::create_directories(Documents());
        fs::create_directories(Desktop());
        // Lies beside Documents and Desktop, below neither, so a request reaches it only by
        // leaving the roots set below.
        fs::create_directories(Outside() / "canary");
        std::ofstream(Outside() / "canary" / "keep.txt") << "canary";
        fs::create_directories(Documents() / "existing");
        RemoteFolderSession::SetRoots({Desktop().string(), Documents().string()});
        // Consent is process-wide; an earlier test's grant would make the refusals checked here
        // pass for the wrong state.
        RemoteFolderSession::RevokeAll();
        ClientBase::m_iUserId = B;
    }
    // Runs before the members are destroyed, so the roots are withdrawn while the folders they
    // name still belong to uHome.
    ~Bench() {
        RemoteFolderSession::SetRoots({});
        RemoteFolderSession::RevokeAll();
        unsetenv("XDG_DATA_HOME");
    }
    fs::path Documents() const { return uHome.Path() / "Documents"; }
    fs::path Desktop() const { return uHome.Path() / "Desktop"; }
    fs::path Outside() const { return uHome.Path() / "outside"; }

    void Send(int iCommand, uint16_t hFrom, const std::string& sExtra, const std::string& sData = "") {
        SendTo(iCommand, hFrom, B, sExtra, sData);
    }
    // Takes the addressee separately because a rejection has a different effect when it is
    // addressed to somebody other than B.
    void SendTo(int iCommand, uint16_t hFrom, uint16_t hTo, const std::string& sExtra, const std::string& sData = "") {
        oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, hFrom, hTo, sExtra, sData));
    }
    // A asks B for a listing; B's answer, if any, is handed back to the dispatcher.
    bool List(const std::string& sPath) {
        // The capture keeps earlier packets until it is cleared; without this the answer below
        // could be one to a former request.
        OutboundCapture::Clear();
        // The path travels in the data with its ending NUL, and the extra text stays empty.
        Send(122, A, "", sPath + std::string(1, '\0'));
        auto v = OutboundCapture::Taken();
        // No packet at all is how a refused request shows, so false means refused and not an empty
        // folder.
        if (v.empty())
            return false;
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, 123);
        EXPECT_EQ(v[0].hTo, A);
        // The one controller plays both sides: the answer that B addressed to A comes in again as
        // a packet from B to the local user.
        Send(123, B, v[0].sExtra, v[0].sData);
        return true;
    }
    // Compares whole names in the entries last delivered, so a refused listing leaves the former
    // entries in place.
    bool Names(const std::string& sName) const {
        for (const DirectoryEntry& u : oGUI.m_vEntries)
            if (sName == u.m_sName)
                return true;
        return false;
    }
    // Everything below the home folder, links as links.
    std::vector<std::string> Tree() const {
        std::vector<std::string> v;
        // The iterator does not follow directory links by default, so a link out of the tree
        // counts as one entry. The filter drops what lies under data, such as trashed items, but
        // keeps the data folder itself.
        for (auto it = fs::recursive_directory_iterator(uHome.Path()); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().string().find("/data/") == std::string::npos)
                v.push_back(it->path().string());
        // The order of a directory walk is unspecified; sorting lets two snapshots be compared as
        // vectors.
        std::sort(v.begin(), v.end());
        return v;
    }

    // Declaration order is construction order: the home folder first, and the queue before the
    // controller that points to it. Destruction runs the other way, so the controller goes before
    // its queue.
    PrivateTestFolder uHome{"remotefolders"};
    OutboundCapture oCapture;
    ListingGUI oGUI;
    TCPPacketQueue oQueue;
    ClientController oController;
};

// Builds the data of a 123: four bytes with the unpacked length L, then the packed text. L counts
// the ending NUL, so the empty text gives L = 1. A nonzero iDelta makes L disagree with the
// stream.
std::string Listing(const std::string& sText, int iDelta = 0) {
    uint32_t iLength = uint32_t(sText.size() + 1);
    // A short text can grow when packed, hence the room beyond its own size.
    std::vector<char> vPacked(sText.size() + 1100);
    int n = ClientUtility::Compress(sText.c_str(), int(sText.size() + 1), vPacked.data(), int(vPacked.size()));
    EXPECT_GT(n, 0);
    iLength = uint32_t(int64_t(iLength) + iDelta);
    std::string s(4, '\0');
    // Lowest byte first: a length of 258 is written as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((iLength >> (8 * i)) & 0xff);
    return s + std::string(vPacked.data(), size_t(n));
}

}  // namespace

// Walks one folder through its life after the grant: create with 241, rename with 313, trash with
// 314. The file system is checked after each step, because each request names the folder the step
// before left behind.
TEST(RemoteFolders, AfterConsentAListsCreatesRenamesAndTrashes) {
    Bench b;
    EXPECT_FALSE(b.List(b.Documents().string())) << "no answer before the local user agrees";
    RemoteFolderSession::Grant(A);

    // The empty path is answered too, but what comes back must hold no entry of type DRIVE.
    ASSERT_TRUE(b.List(""));
    EXPECT_FALSE([&] {
        for (const DirectoryEntry& u : b.oGUI.m_vEntries)
            if (u.m_iType == DirectoryEntry::DRIVE)
                return true;
        return false;
    }()) << "no drive entry in a remote listing";

    ASSERT_TRUE(b.List(b.Documents().string()));
    EXPECT_EQ(b.oGUI.m_sPath, b.Documents().string());
    EXPECT_TRUE(b.Names("existing"));

    b.Send(241, A, Extra((b.Documents() / "made").string()));
    EXPECT_TRUE(fs::is_directory(b.Documents() / "made"));
    // RemotePath is the full path of the item, NewName a bare name within the same folder; a
    // carriage return separates the fields.
    b.Send(313, A, Extra("RemotePath=" + (b.Documents() / "made").string() + "\rNewName=renamed"));
    EXPECT_TRUE(fs::is_directory(b.Documents() / "renamed"));
    EXPECT_FALSE(fs::exists(b.Documents() / "made"));
    b.Send(314, A, Extra((b.Documents() / "renamed").string()));
    EXPECT_FALSE(fs::exists(b.Documents() / "renamed"));
    // Trashing moves the folder instead of deleting it: it turns up under the data folder that
    // XDG_DATA_HOME names.
    EXPECT_TRUE(fs::is_directory(b.uHome.Path() / "data" / "Trash" / "files" / "renamed"));
    ASSERT_TRUE(b.List(b.Documents().string()));
    EXPECT_FALSE(b.Names("renamed"));
}

// Runs requests that must be refused and checks two things after each: nothing was sent back, and
// the tree equals the snapshot. Since no case may change anything, the cases share one Bench and
// do not depend on their order.
TEST(RemoteFolders, HostileRequestsLeaveTheCanaryTreeAndGetNoAnswer) {
    Bench b;
    RemoteFolderSession::Grant(A);
    // A link that lies inside an allowed root but leads outside it, so comparing path prefixes
    // would not be enough to refuse what goes through it.
    fs::create_symlink(b.Outside(), b.Documents() / "linkout");
    const std::string sDocs = b.Documents().string();
    const std::string sOut = b.Outside().string();
    // Taken after the link is made; otherwise the link itself would count as a change in the first
    // case.
    const std::vector<std::string> vBefore = b.Tree();
    struct Case {
        const char* sName;
        int iCommand;
        uint16_t hFrom;
        std::string sExtra;
        std::string sData;
    };
    // User 9 got no grant, so its paths are ones that A may use. In the case with a NUL inside,
    // the part before the NUL is the allowed Documents folder: reading the data as a plain C
    // string would answer it.
    const std::vector<Case> vCases = {
        {"list outside", 122, A, "", sOut + std::string(1, '\0')},
        {"list through ..", 122, A, "", sDocs + "/../outside"},
        {"list through a link out", 122, A, "", sDocs + "/linkout"},
        {"list the file-system root", 122, A, "", "/"},
        {"list with a NUL inside", 122, A, "", sDocs + std::string(1, '\0') + "/../outside"},
        {"list overlong", 122, A, "", sDocs + "/" + std::string(600, 'a')},
        {"list without consent", 122, 9, "", sDocs},
        {"create outside", 241, A, Extra(sOut + "/new"), ""},
        {"create through a link out", 241, A, Extra(sDocs + "/linkout/new"), ""},
        {"create named ..", 241, A, Extra(sDocs + "/.."), ""},
        {"create without consent", 241, 9, Extra(sDocs + "/new"), ""},
        {"rename into another folder", 313, A, Extra("RemotePath=" + sDocs + "/existing\rNewName=../../outside/x"), ""},
        {"rename outside", 313, A, Extra("RemotePath=" + sOut + "/canary\rNewName=gone"), ""},
        {"rename onto an existing item", 313, A, Extra("RemotePath=" + sDocs + "/existing\rNewName=linkout"), ""},
        {"rename a root", 313, A, Extra("RemotePath=" + sDocs + "\rNewName=gone"), ""},
        {"trash a root", 314, A, Extra(sDocs), ""},
        {"trash outside", 314, A, Extra(sOut + "/canary"), ""},
        {"trash through a link out", 314, A, Extra(sDocs + "/linkout/canary"), ""},
        {"trash ..", 314, A, Extra(sDocs + "/.."), ""},
        {"trash without consent", 314, 9, Extra(sDocs + "/existing"), ""},
    };
    for (const Case& c : vCases) {
        OutboundCapture::Clear();
        b.Send(c.iCommand, c.hFrom, c.sExtra, c.sData);
        EXPECT_TRUE(OutboundCapture::Taken().empty()) << c.sName;
        EXPECT_EQ(b.Tree(), vBefore) << c.sName;
    }
    // Trashing the link itself is allowed and leaves its target alone.
    b.Send(314, A, Extra(sDocs + "/linkout"));
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // folder outside.
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.Documents() / "linkout")));
    EXPECT_TRUE(fs::exists(b.Outside() / "canary" / "keep.txt"));
}

// Sends 123 without any grant: consent governs what a peer may ask of this client, while a
// returned listing stands or falls by its own length field and stream.
TEST(RemoteFolders, ReturnedListingsAreCheckedBeforeTheyReachTheGUI) {
    Bench b;
    // Two rows of 16 and 17 bytes, so L is 34 with the NUL. The cases with a delta claim 33 and 35
    // for the same stream, and both must be refused.
    const std::string sText = "1\rN\rN\rN\rsub\r0\r0\n0\rN\rY\rN\r.f\r3\r100\n";
    struct Case {
        const char* sName;
        std::string sData;
        int iListings;
        size_t iEntries;
    };
    // The last of the four bytes is the highest, so L becomes 0x7f000000 = 2130706432. In the
    // case, substr(4) removes the true length and puts this one before a sound stream.
    std::string sHuge(4, '\0');
    sHuge[3] = char(0x7f);  // claims about 2 GiB
    const std::vector<Case> vCases = {
        {"exact", Listing(sText), 1, 2},
        {"empty listing, L = 1", Listing(""), 1, 0},
        {"inflates to one byte more than L", Listing(sText, -1), 0, 0},
        {"inflates to one byte less than L", Listing(sText, +1), 0, 0},
        {"L over the cap", sHuge + Listing(sText).substr(4), 0, 0},
        {"no stream", std::string("\x05\0\0\0", 4), 0, 0},
    };
    for (const Case& c : vCases) {
        // Reset for each case, since a refused listing leaves the former case's count and entries
        // standing.
        b.oGUI.m_iListings = 0;
        b.oGUI.m_vEntries.clear();
        b.Send(123, A, Extra("/remote"), c.sData);
        EXPECT_EQ(b.oGUI.m_iListings, c.iListings) << c.sName;
        EXPECT_EQ(b.oGUI.m_vEntries.size(), c.iEntries) << c.sName;
    }
}

TEST(RemoteFolders, ALargeFolderListsItsFirstFoldersThenItsFiles) {
    Bench b;
    RemoteFolderSession::Grant(A);
    fs::path uBig = b.Documents() / "big";
    fs::create_directories(uBig);
    // The number of folders must not fall below MAX_LISTED_FOLDERS, or the equality at the end
    // cannot hold.
    for (int i = 0; i < 10245; ++i)
        fs::create_directory(uBig / ("d" + std::to_string(i)));
    std::ofstream(uBig / "file.txt") << "x";
    ASSERT_TRUE(b.List(uBig.string()));
    size_t iFolders = 0;
    // Counts folders alone, so the entry of file.txt does not disturb the comparison with the cap.
    for (const DirectoryEntry& u : b.oGUI.m_vEntries)
        iFolders += u.m_iType == DirectoryEntry::FOLDER;
    EXPECT_EQ(iFolders, ClientUtility::MAX_LISTED_FOLDERS);
}

TEST(FileTransferIntake, OffersAndResultsReachTheGUI) {
    Bench b;
    // An offer's data is plain text, not a packed listing. The second line has no fields and is
    // left out, while the first still reaches the GUI.
    b.Send(124, A, Extra("/their/dir"), "0\rN\rN\rN\ra.txt\r5\r1\nbad line\n");
    EXPECT_EQ(b.oGUI.m_sPath, "/their/dir");
    ASSERT_EQ(b.oGUI.m_vEntries.size(), 1u);
    EXPECT_EQ(b.oGUI.m_iFrom, A);
    struct Case {
        std::string sExtra;
        const char* sText;
    } aCases[] = {{Extra("Other=1"), "N"},
                  {Extra("CompletedWithoutDamage=Y"), "Y"},
                  {Extra("CompletedWithoutDamage=" + std::string(40, 'Z')), "ZZZZZZZZZZZZZZZ"}};
    for (const Case& c : aCases) {
        // A result without the expected field, with Y, and with a value of 40 letters: each must
        // lead to the GUI's command 27.
        b.Send(130, A, c.sExtra);
        auto v = b.oGUI.Executed();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v.back().iCommand, 27);
    }
}

TEST(RemotePrinting, SlicesFromThePeerBecomeOneJobForTheGUI) {
    Bench b;
    // A slice with a text opens a page and states its length; one without a text continues it.
    // Page 0 needs 6 bytes and gets them as "abc" and "def".
    b.Send(126, A, Extra("PageNumber=0\rTotalPageNumber=2\rPageLength=6"), "abc");
    b.Send(126, A, "", "def");
    // Four bytes arrive for a page of 2: "gh" is kept and the surplus cut. It is the last of two
    // pages, so the job is complete and goes to the GUI.
    b.Send(126, A, Extra("PageNumber=1\rTotalPageNumber=2\rPageLength=2"), "ghXX");
    ASSERT_EQ(b.oGUI.m_vJobs.size(), 1u);
    const PrintJob& o = *b.oGUI.m_vJobs[0];
    EXPECT_EQ(o.m_iSender, A);
    ASSERT_EQ(o.m_lPages.size(), 2u);
    EXPECT_EQ(std::string(o.m_lPages[0]->m_vData.begin(), o.m_lPages[0]->m_vData.end()), "abcdef");
    EXPECT_EQ(std::string(o.m_lPages[1]->m_vData.begin(), o.m_lPages[1]->m_vData.end()), "gh");
    // The finished job has left the list; the GUI owns it now.
    EXPECT_EQ(PrintJobList::Instance().JobCount(), 0u);
}

TEST(FileTransferFuzz, SeededMutationsOfListingsOffersAndPrintSlices) {
    Bench b;
    // The standard fixes the numbers this generator gives for a seed, so a failing round can be
    // run again with the same build.
    std::mt19937 g(2024);
    const std::string sGood = Listing("1\rN\rN\rN\rsub\r0\r0\n0\rY\rN\rN\rf\r3\r1\n");
    const std::string sOffer = "0\rN\rN\rN\ra\r5\r1\n";
    for (int i = 0; i < 3000; ++i) {
        int iKind = int(g() % 3);
        std::string s = iKind == 0 ? sGood : iKind == 1 ? sOffer : std::string("slice-bytes");
        // Overwrites one to four bytes, so most of each input stays well formed and gets past the
        // first checks.
        int iFlips = 1 + int(g() % 4);
        for (int k = 0; k < iFlips && !s.empty(); ++k)
            s[g() % s.size()] = char(g());
        // About one input in five is also cut, to any length from nothing to its full size.
        if (g() % 5 == 0)
            s.resize(g() % (s.size() + 1));
        // Print slices come from the senders 0 to 2, half of them with a text. Its numbers run
        // past both ends of what makes sense: page -1 to 1, total 0 to 2, length -2 to 37.
        if (iKind == 0)
            b.Send(123, A, Extra("/r"), s);
        else if (iKind == 1)
            b.Send(124, A, Extra("/r"), s);
        else
            b.Send(126, uint16_t(g() % 3), g() % 2 ? Extra("PageNumber=" + std::to_string(int(g() % 3) - 1) +
                                                           "\rTotalPageNumber=" + std::to_string(g() % 3) +
                                                           "\rPageLength=" + std::to_string(int(g() % 40) - 2))
                                                   : "",
                   s);
        // Checked after every packet, because many unfinished pages together must not pass the cap
        // either.
        ASSERT_LE(PrintJobList::Instance().AllocatedBytes(), PrintJobList::MAX_TOTAL_BYTES);
    }
}

// A participant's departure takes its print job and its folder consent; a rejection takes them
// only when it is the listed host's (user 1 here): addressed to this client, everybody's go
// with it, addressed to another participant only that participant's.
TEST(RemotePrinting, DepartedSendersLoseTheirJobsAndTheirConsent) {
    Bench b;
    constexpr uint16_t HOST = 1;
    ProtectedGlobal::Initialize();
    Participant uHost;
    uHost.m_iUserId = HOST;
    uHost.m_iUserType = USER_TYPE_HOST;
    // Lists the host alone. A stays unlisted, and so does user 9, whose rejections must therefore
    // change nothing.
    ProtectedGlobal::GetInstance()->SetParticipantList({uHost});
    struct Case {
        const char* sName;
        int iCommand;
        uint16_t hFrom;
        uint16_t hTo;
        std::string sExtra;
        bool bJobOfAKept;
        bool bConsentOfAKept;
    };
    // The second case puts UserId last, so the id has to be found by its name and not by its place
    // in the text.
    const std::vector<Case> vCases = {
        {"another participant exits", 42, 0, B, Extra("UserId=7\rUserUid=x"), true, true},
        {"the sender exits", 42, 0, B, Extra("UserUid=x\rUserId=2"), false, false},
        {"the sender goes offline", 43, 0, B, Extra("UserId=2"), false, false},
        {"this client is rejected", 5, HOST, B, "", false, false},
        {"the host turns another participant away", 5, HOST, 7, "", true, true},
        {"the host turns the sender away", 5, HOST, A, "", false, false},
        {"an id nobody lists rejects this client", 5, 9, B, "", true, true},
        {"an id nobody lists turns the sender away", 5, 9, A, "", true, true},
    };
    for (const Case& c : vCases) {
        // Each case starts with exactly one job and one consent, whatever the former case removed.
        PrintJobList::Instance().Clear();
        RemoteFolderSession::RevokeAll();
        RemoteFolderSession::Grant(A);
        // Three of ten bytes: the page stays unfinished, so the job remains in the list where its
        // removal can be seen.
        b.Send(126, A, Extra("PageNumber=0\rTotalPageNumber=1\rPageLength=10"), "abc");
        ASSERT_EQ(PrintJobList::Instance().JobCount(), 1u) << c.sName;
        b.SendTo(c.iCommand, c.hFrom, c.hTo, c.sExtra);
        EXPECT_EQ(PrintJobList::Instance().JobCount(), c.bJobOfAKept ? 1u : 0u) << c.sName;
        EXPECT_EQ(RemoteFolderSession::IsGranted(A), c.bConsentOfAKept) << c.sName;
    }
}

TEST(BandwidthProbe, StartsWhenTheMeetingIsCreatedAndEndsOnItsEchoes) {
    Bench b;
    int64_t lNow = 0;
    // Time stands still unless the loop moves it, so the measurement does not depend on the
    // machine.
    ClientUtility::m_pProbeClock = [&lNow] { return lNow; };
    OutboundCapture::Clear();
    b.Send(32, 0, "");
    // Each echo makes the client send the next probe. The capture is not cleared in between, so
    // round i finds i + 1 packets, and the last echo adds none.
    for (int i = 0; i < ClientUtility::PROBE_COUNT; ++i) {
        auto v = OutboundCapture::Taken();
        ASSERT_EQ(v.size(), size_t(i + 1));
        EXPECT_EQ(v.back().hCommand, 321);
        // Moved between the probe and its echo, so that a round trip longer than zero is measured.
        lNow += 3000;
        b.Send(321, B, v.back().sExtra);
    }
    EXPECT_TRUE(ClientUtility::m_bAverageUploadBandwidthReady);
    EXPECT_EQ(OutboundCapture::Taken().size(), size_t(ClientUtility::PROBE_COUNT));
    // The lambda refers to the local lNow, so the process-wide clock is taken back before lNow
    // goes out of scope.
    ClientUtility::m_pProbeClock = nullptr;
}
