// The print bridges of one user's clients: queries and answers between real sockets, the
// pages taken from the driver's folder and sent from the cache, and what another user's
// process or a stale socket can do to them.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "facade/printing/PCRemotePrintingBridge.h"
#include "gui/GUIMessage.h"
#include "media/codecs/CxImage.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "common/PrivateTestFolder.h"
#include "PageImages.h"

namespace fs = std::filesystem;

namespace {

// Serves both as the key of this client's own answer and as the argument that selects its cache
// folder.
constexpr int kMeetingId = 4711;

// Tests the condition before the clock, so one that already holds returns without sleeping,
// whatever the timeout. The condition runs on the calling thread, once per round about 10 ms
// apart, and may have side effects: some callers drain a queue in it.
bool WaitUntil(const std::function<bool()>& f, int iTimeoutMs = 30000) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() > uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& v) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

// One call of the page sender. The PNG bytes are copied, so the record does not depend on the
// buffer the bridge passed.
struct SentPage {
    int iTo, iPage, iTotal;
    std::vector<uint8_t> vPng;
};

// The colour at the centre of a sent PNG page.
void CentreOf(const SentPage& u, int& r, int& g, int& b) {
    CxImage o;
    ASSERT_TRUE(o.Decode(u.vPng.data(), uint32_t(u.vPng.size()), CXIMAGE_FORMAT_PNG));
    // Pixels are read as four bytes each, blue first. For a 20 x 30 page the centre is row 15,
    // column 10: (15 * 20 + 10) * 4 = byte 1240. The pages have one colour, so it does not matter
    // whether rows run up or down.
    const uint8_t* p = o.GetBits() + (size_t(o.GetHeight() / 2) * o.GetWidth() + o.GetWidth() / 2) * 4;
    b = p[0];
    g = p[1];
    r = p[2];
}

// Empties the global GUI queue and returns the ids in queue order. An id is seen once, so a caller
// that polls has to collect the results itself.
std::vector<int> TakeGUIMessageIds() {
    std::vector<int> v;
    if (auto pList = g_oGUIMessageQueue.TakeAll())
        for (auto& pTaken : *pList) {
            // Ownership leaves the smart pointer here. The payload is released before the message
            // is deleted, because the release reads its id, value and data from that message.
            GUIMessage* m = pTaken.release();
            v.push_back(m->m_iMessageId);
            ReleaseGUIMessagePayload(m->m_iMessageId, m->m_iValue, m->m_pData);
            delete m;
        }
    return v;
}

// Runs one live bridge in a private runtime folder, with the client set up as host of kMeetingId.
// Instead of going to a meeting, pages end up in m_vSent.
class PCRemotePrintingBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_uFolder.Path().empty());
        m_sRoot = (m_uFolder.Path() / "rp").string();
        // Set before Start, because the bridge's socket is created inside this folder.
        PCRemotePrintingBridge::SetRuntimeFolder(m_sRoot);
        ClientBase::m_iMeetingId = kMeetingId;
        ClientBase::m_iUserType = 1;
        // The queue is global, so messages left by an earlier test would otherwise be taken for
        // this one's.
        TakeGUIMessageIds();
        m_oBridge.SetPageSender([this](int iTo, int iPage, int iTotal, int64_t lLength, const uint8_t* p) {
            // Pages sent on a posted message arrive while the test thread is polling Sent(), so
            // both sides take the lock.
            std::lock_guard<std::mutex> g(m_uLock);
            m_vSent.push_back({iTo, iPage, iTotal, std::vector<uint8_t>(p, p + lLength)});
            return true;
        });
        ASSERT_TRUE(m_oBridge.Start());
    }
    void TearDown() override {
        // The sender uses m_uLock and m_vSent, which are declared after the bridge and so
        // destroyed before it. The bridge has to be stopped while they still exist.
        m_oBridge.Stop();
        PCRemotePrintingBridge::SetRuntimeFolder("");
        ClientBase::m_iUserType = 0;
        TakeGUIMessageIds();
    }
    PCRemotePrintingBridge::AnswerMap Answers() {
        PCRemotePrintingBridge::AnswerMap m;
        m_oBridge.GetAnswers(m);
        return m;
    }
    // Messages to one bridge are handled in the order they arrive: once a marker answer is
    // in the map, everything posted to the bridge before it has been handled.
    void Settle(uint32_t uMarker) {
        // The marker must not be in the map yet, or the wait below ends at once and proves
        // nothing. Its address has the form of a bridge name because other names are refused.
        ASSERT_TRUE(PCRemotePrintingBridge::PostBridgeMessage(m_oBridge.Address(), PCRemotePrintingBridge::WM_PRINT_BRIDGE_ANSWER,
                                                              uMarker, "bridge-0-marker.sock"));
        ASSERT_TRUE(WaitUntil([&] { return Answers().count(uMarker) == 1; }));
    }
    // Returns a copy, so the caller can go through the pages without holding the lock.
    std::vector<SentPage> Sent() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vSent;
    }

    // Declared before the bridge, so the folder is removed after the bridge that has its socket
    // there is gone.
    PrivateTestFolder m_uFolder {"bridge"};
    std::string m_sRoot;
    PCRemotePrintingBridge m_oBridge;
    std::mutex m_uLock;
    std::vector<SentPage> m_vSent;
};

TEST_F(PCRemotePrintingBridgeTest, AQueryIsAnsweredByHostsAndPresentersOnly) {
    // The role is a set of bits: 0x85 is 0x80 + 0x04 + 0x01, so the host bit is enough even with
    // the attendee bit 0x04 beside it, while 0x04 alone gets no answer.
    const struct {
        const char* sWhat;
        int iUserType;
        bool bAnswers;
    } aCases[] = {
        {"host", 0x1, true},
        {"presenter", 0x2, true},
        {"host and more", 0x85, true},
        {"attendee", 0x4, false},
        {"no role", 0, false},
    };
    uint32_t uMarker = 1;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        ClientBase::m_iUserType = c.iUserType;
        m_oBridge.QueryBridges();
        if (c.bAnswers) {
            // Its own bridge answers the asking client too.
            ASSERT_TRUE(WaitUntil([&] { return Answers().count(kMeetingId) == 1; }));
            EXPECT_EQ(Answers().at(kMeetingId), m_oBridge.Address());
        } else {
            // The query is handled before the first marker, a possible answer before the second.
            Settle(uMarker++);
            // Needs a marker of its own: the first is already in the map, and waiting for it again
            // would return at once.
            Settle(uMarker++);
            EXPECT_EQ(Answers().count(kMeetingId), 0u);
        }
    }
}

// Answers are kept by meeting id. Meeting 77 is answered twice with 78 in between, so the later
// address must replace the first without touching its neighbour.
TEST_F(PCRemotePrintingBridgeTest, TheLastAnswerForAMeetingWins) {
    using B = PCRemotePrintingBridge;
    ASSERT_TRUE(B::PostBridgeMessage(m_oBridge.Address(), B::WM_PRINT_BRIDGE_ANSWER, 77, "bridge-1-first.sock"));
    ASSERT_TRUE(B::PostBridgeMessage(m_oBridge.Address(), B::WM_PRINT_BRIDGE_ANSWER, 78, "bridge-1-other.sock"));
    ASSERT_TRUE(B::PostBridgeMessage(m_oBridge.Address(), B::WM_PRINT_BRIDGE_ANSWER, 77, "bridge-1-last.sock"));
    Settle(1);
    const auto m = Answers();
    EXPECT_EQ(m.at(77), "bridge-1-last.sock");
    EXPECT_EQ(m.at(78), "bridge-1-other.sock");
    // A new query starts from nothing.
    ClientBase::m_iUserType = 0;
    // With role 0 the client's own bridge stays silent; as a host it could refill the map before
    // the check.
    m_oBridge.QueryBridges();
    EXPECT_TRUE(Answers().empty());
}

TEST_F(PCRemotePrintingBridgeTest, StaleSocketsAreRemovedAndOnlyBridgeAddressesAreUsed) {
    // A bridge of a client that ended without removing its socket.
    const std::string sStale = m_sRoot + "/bridge-999999-1.sock";
    {
        // Binding creates the socket file and closing the descriptor does not remove it. What
        // stays is a name that nobody listens on, as after a crash.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un u {};
        u.sun_family = AF_UNIX;
        // The whole path must fit into sun_path, 108 bytes with its terminator on Linux, so the
        // test folder's path has to stay short.
        std::strcpy(u.sun_path, sStale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(sStale));
    m_oBridge.QueryBridges();
    // Checked straight after the call, so the cleaning has to be done before QueryBridges returns.
    // The live bridge's socket in the same folder must survive it.
    EXPECT_FALSE(fs::exists(sStale));
    EXPECT_TRUE(fs::exists(m_sRoot + "/" + m_oBridge.Address()));
    // In turn: a path that climbs out of the folder, slashes inside the name, a wrong prefix,
    // nothing between prefix and suffix, and an empty name.
    for (const char* s : {"../bridge-1-1.sock", "bridge-1/../../x.sock", "driver.sock", "bridge-.sock", ""})
        EXPECT_FALSE(PCRemotePrintingBridge::PostBridgeMessage(s, PCRemotePrintingBridge::WM_PRINT_BRIDGE_QUERY, 0, ""))
            << s;
    // An answer naming something other than a bridge is not recorded.
    EXPECT_FALSE(PCRemotePrintingBridge::PostBridgeMessage(m_oBridge.Address(), PCRemotePrintingBridge::WM_PRINT_BRIDGE_ANSWER, 5,
                                                           "/etc/passwd"));
}

TEST_F(PCRemotePrintingBridgeTest, CachedPagesAreSentInNameOrderSkippingUnreadableOnes) {
    const fs::path uCache = PCRemotePrintingBridge::CacheFolder(kMeetingId);
    struct Case {
        const char* sWhat;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> vFiles;
        int iRecipient;
        std::vector<int> vPages;            // page numbers sent
        std::vector<std::array<int, 3>> vColours;
        // Counts the page files found, readable or not: with a1, a broken a2 and a3, pages 0 and 2
        // are sent and both carry the total 3.
        int iTotal;
    };
    // Each page has its own colour, so the colour received tells which file was sent.
    const std::vector<uint8_t> vRed = SolidBmp(20, 30, 255, 0, 0), vGreen = SolidBmp(20, 30, 0, 255, 0),
                               vBlue = SolidBmp(30, 20, 0, 0, 255);
    std::vector<uint8_t> vBroken = vGreen;
    // The bitmap headers take 14 + 40 = 54 bytes, so 40 bytes end inside them and leave no pixels.
    vBroken.resize(40);
    const Case aCases[] = {
        {"three pages, the second unreadable", {{"a1.bmp", vRed}, {"a2.bmp", vBroken}, {"a3.bmp", vBlue}}, 9, {0, 2},
         {{{255, 0, 0}}, {{0, 0, 255}}}, 3},
        {"names sorted without regard to case", {{"a3.bmp", vBlue}, {"A1.BMP", vRed}, {"a2.Bmp", vGreen}}, 9, {0, 1, 2},
         {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}}, 3},
        {"recipient 0 discards the pages", {{"a1.bmp", vRed}, {"a2.bmp", vGreen}}, 0, {}, {}, 0},
        {"a huge bitmap header is refused before any allocation", {{"a1.bmp", [] {
             auto v = SolidBmp(2, 2, 1, 2, 3);
             v[18] = 0xFF; v[19] = 0xFF; v[20] = 0xFF; v[21] = 0x7F;  // width 2^31 - 1
             return v;
         }()}, {"a2.bmp", vBlue}}, 4, {1}, {{{0, 0, 255}}}, 2},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vSent.clear();
        }
        // Made again for each case, because sending removes the folder.
        fs::create_directories(uCache);
        for (const auto& f : c.vFiles)
            WriteFile(uCache / f.first, f.second);
        // Other files of the folder are not pages.
        WriteFile(uCache.parent_path() / "b1.bmp", vRed);
        m_oBridge.SendPrinterCache(c.iRecipient);
        const auto v = Sent();
        // Stops the test on a wrong count, since the loop below uses the same index for the
        // expected pages and colours.
        ASSERT_EQ(v.size(), c.vPages.size());
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].iTo, c.iRecipient);
            EXPECT_EQ(v[i].iPage, c.vPages[i]);
            EXPECT_EQ(v[i].iTotal, c.iTotal);
            int r = 0, g = 0, b = 0;
            CentreOf(v[i], r, g, b);
            EXPECT_EQ((std::array<int, 3>{r, g, b}), c.vColours[i]) << "page " << i;
        }
        // Holds for recipient 0 too: nothing is sent, yet the pages are gone afterwards.
        EXPECT_FALSE(fs::exists(uCache)) << "the cache folder stays";
    }
}

TEST_F(PCRemotePrintingBridgeTest, MessagesCopyThePagesAndSendThem) {
    using B = PCRemotePrintingBridge;
    const fs::path uDriver = B::DriverFolder();
    // An empty driver folder: nothing copied, the front end still hears the pages are ready.
    ASSERT_TRUE(B::PostBridgeMessage(m_oBridge.Address(), B::WM_PRINT_BRIDGE_COPY_PAGES, 0, ""));
    std::vector<int> vIds;
    // Taking the ids empties the queue, so they are gathered in vIds across the rounds.
    ASSERT_TRUE(WaitUntil([&] {
        for (int i : TakeGUIMessageIds())
            vIds.push_back(i);
        return !vIds.empty();
    }));
    EXPECT_EQ(vIds, std::vector<int>{PCRemotePrintingBridge_PRINT_PAGES_READY_PhysicalGUI});

    fs::create_directories(uDriver);
    WriteFile(uDriver / "a1.bmp", SolidBmp(10, 10, 255, 0, 0));
    WriteFile(uDriver / "a2.bmp", SolidBmp(10, 10, 0, 0, 255));
    WriteFile(m_uFolder.Path() / "outside.bmp", SolidBmp(10, 10, 1, 1, 1));
    // A link is never followed out of the folder.
    fs::create_symlink(m_uFolder.Path() / "outside.bmp", uDriver / "a0.bmp");
    // Without this the wait below would end at once on the id from the first copy.
    vIds.clear();
    ASSERT_TRUE(B::PostBridgeMessage(m_oBridge.Address(), B::WM_PRINT_BRIDGE_COPY_PAGES, 0, ""));
    ASSERT_TRUE(WaitUntil([&] {
        for (int i : TakeGUIMessageIds())
            vIds.push_back(i);
        return !vIds.empty();
    }));
    // The files are checked only after the ready message, which must therefore come after the
    // copying.
    const fs::path uCache = B::CacheFolder(kMeetingId);
    EXPECT_TRUE(fs::exists(uCache / "a1.bmp"));
    EXPECT_TRUE(fs::exists(uCache / "a2.bmp"));
    EXPECT_FALSE(fs::exists(uCache / "a0.bmp"));
    EXPECT_TRUE(fs::exists(uDriver / "a1.bmp")) << "the driver's files stay";
    EXPECT_EQ(fs::status(uCache).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_TRUE(B::PostBridgeMessage(m_oBridge.Address(), B::WM_PRINT_BRIDGE_SEND_PAGES, 12, ""));
    // Twelve is the recipient, passed as the message's number. The link was not copied, so two
    // pages go out and the total is 2.
    ASSERT_TRUE(WaitUntil([&] { return Sent().size() == 2; }));
    EXPECT_EQ(Sent()[0].iTo, 12);
    EXPECT_EQ(Sent()[1].iTotal, 2);
}

// Sends one raw datagram to a socket path from a child process that runs as another user.
void SendAsOtherUser(const std::string& sPath, const void* p, size_t n) {
    // The user change happens in a child because the test process could not take it back. The
    // child leaves by _exit, so it runs none of the parent's exit handlers or remaining tests;
    // status 2 means the setup failed, 3 that the send did.
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un u {};
        u.sun_family = AF_UNIX;
        std::strcpy(u.sun_path, sPath.c_str());
        // Connected while still allowed into the private folder; the credentials that travel
        // are those of the sender at the time of sending.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        ::_exit(::send(fd, p, n, 0) == ssize_t(n) ? 0 : 3);
    }
    int iStatus = 0;
    ::waitpid(iPid, &iStatus, 0);
    // Without a proven send, a missing answer later on would not show that the bridge dropped it.
    ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
}

TEST_F(PCRemotePrintingBridgeTest, AnotherUsersOrAMalformedDatagramIsIgnored) {
    // The wire form of an answer for meeting 666 from "bridge-1-x.sock".
    struct {
        // The fields lie without gaps: 4 + 4 + 8 + 96 = 112 bytes, with the address starting at
        // byte 16.
        char aMagic[4] = {'Q', 'L', 'P', 'B'};
        int32_t iMessage = PCRemotePrintingBridge::WM_PRINT_BRIDGE_ANSWER;
        int64_t wParam = 666;
        char sLParam[96] = "bridge-1-x.sock";
    } uAnswer;
    const std::string sPath = m_sRoot + "/" + m_oBridge.Address();
    // Malformed: short, and without the terminator in the address.
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un u {};
        u.sun_family = AF_UNIX;
        std::strcpy(u.sun_path, sPath.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
        // Twelve bytes end in the middle of wParam. A successful send shows that the datagram was
        // queued, not that the bridge accepted it.
        EXPECT_GT(::send(fd, &uAnswer, 12, 0), 0);
        auto uBad = uAnswer;
        std::memset(uBad.sLParam, 'b', sizeof uBad.sLParam);
        EXPECT_GT(::send(fd, &uBad, sizeof uBad, 0), 0);
        ::close(fd);
    }
    if (::geteuid() == 0)
        SendAsOtherUser(sPath, &uAnswer, sizeof uAnswer);
    // The marker is queued behind the bad datagrams, so its arrival shows that they were handled
    // and that the bridge still works after them.
    Settle(1);
    EXPECT_EQ(Answers().count(666), 0u);
    // The skip comes last, so the malformed datagrams are checked without root as well.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's datagram needs root to send";
}

}  // namespace
