// The clipboard monitor on a private Xvfb server against xclip and a second owner of our own:
// another client's text is reported once, about a second after the copy; text and picture
// offered together come as a text record and then a picture record; two copies within the
// second give one record; our own paste is not reported back and reads back in xclip; a
// megabyte crosses both ways in pieces; what passes the cap or is not what its format says is
// refused; Stop returns in time while an owner never answers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/XvfbServer.h"
#include "media/codecs/CxImage.h"
#include "platform/ClipboardSelection.h"
#include "sharing/ClipboardMonitor.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"

namespace {

using Clock = std::chrono::steady_clock;

// xclip in the foreground owning the clipboard with sText until it is ended.
pid_t XclipIn(const std::string& sDisplay, const std::string& sText) {
    // The text reaches xclip through a pipe that becomes its standard input. The result is the
    // child's process id, which TearDown later signals, or -1 when no pipe could be made. With
    // -quiet xclip does not move to the background, so the id stays that of the process owning the
    // clipboard.
    int aPipe[2];
    if (::pipe(aPipe) != 0)
        return -1;
    const pid_t iPid = ::fork();
    // The child closes both pipe ends after the dup2. A write end left open here would keep xclip
    // from seeing the end of its input, and it offers the text only after reading all of it.
    if (iPid == 0) {
        ::dup2(aPipe[0], 0);
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        ::execlp("xclip", "xclip", "-display", sDisplay.c_str(), "-selection", "clipboard", "-quiet", "-i",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(aPipe[0]);
    // One write may take only part of the text: a megabyte is more than a pipe usually holds, so
    // it goes in as xclip drains it. Closing the write end afterwards is what ends xclip's input.
    size_t iDone = 0;
    while (iDone < sText.size()) {
        const ssize_t n = ::write(aPipe[1], sText.data() + iDone, sText.size() - iDone);
        if (n <= 0)
            break;
        iDone += size_t(n);
    }
    ::close(aPipe[1]);
    return iPid;
}

// What xclip reads from the clipboard (as text).
std::string XclipOut(const std::string& sDisplay) {
    // Runs one xclip to its end and returns its whole output. The exit status is not looked at, so
    // an empty string can mean an empty clipboard, a failed xclip or a missing pipe.
    int aPipe[2];
    if (::pipe(aPipe) != 0)
        return "";
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        ::dup2(aPipe[1], 1);
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        ::execlp("xclip", "xclip", "-display", sDisplay.c_str(), "-selection", "clipboard", "-o",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(aPipe[1]);
    // Reading comes before waitpid: with a text larger than the pipe, xclip would block in its
    // write while the parent waited for it to exit. The loop ends when read gives 0, which needs
    // the parent's own write end closed first.
    std::string sOut;
    char aBuffer[65536];
    ssize_t n;
    while ((n = ::read(aPipe[0], aBuffer, sizeof(aBuffer))) > 0)
        sOut.append(aBuffer, size_t(n));
    ::close(aPipe[0]);
    int iStatus = 0;
    ::waitpid(iPid, &iStatus, 0);
    return sOut;
}

// What xclip reads once it reads sWanted, or after 10 s of asking: our paste reaches the server
// on the monitor's thread, some time after the call that queued it (longer for a megabyte, or
// on an instrumented build).
std::string XclipOutOnceItIs(const std::string& sDisplay, const std::string& sWanted) {
    // Reads up to 101 times: once straight away, then once after each pause of 100 ms. The last
    // reading is returned even if it is not the wanted one, so the caller's comparison prints what
    // was there.
    std::string sOut = XclipOut(sDisplay);
    for (int i = 0; i < 100 && sOut != sWanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sOut = XclipOut(sDisplay);
    }
    return sOut;
}

// An 8 by 4 picture of 3 bytes per pixel, 96 bytes all of one value, encoded as PNG. Encode hands
// over a buffer that is copied and then released with free, not delete.
std::vector<uint8_t> SmallPng() {
    std::vector<uint8_t> vPixels(8 * 4 * 3, 0x80);
    CxImage oImage;
    EXPECT_TRUE(oImage.CreateFromArray(vPixels.data(), 8, 4, 24, 8 * 3, false));
    uint8_t* pBuffer = nullptr;
    int32_t iSize = 0;
    EXPECT_TRUE(oImage.Encode(pBuffer, iSize, CXIMAGE_FORMAT_PNG));
    std::vector<uint8_t> vPng(pBuffer, pBuffer + iSize);
    std::free(pBuffer);
    return vPng;
}

// Appends the closing zero that a TEXT record must carry, so the record is one byte longer than
// the text. That byte decides the cap row further down.
std::unique_ptr<ClipboardRecord> TextRecord(const std::string& sText) {
    auto p = std::make_unique<ClipboardRecord>();
    p->m_iFormat = ClipboardRecord::TEXT;
    p->m_pData.assign(sText.begin(), sText.end());
    p->m_pData.push_back(0);
    return p;
}

// The monitor's sink pushes records into m_oQueue and the test takes them out through Collect, so
// the expectations run on the test's own thread. Each test starts the monitor itself, since
// presenter role and cap must be set before Start.
class ClipboardMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty() || ::access("/usr/bin/xclip", X_OK) != 0)
            GTEST_SKIP() << "Xvfb or xclip is not installed";
        ASSERT_TRUE(m_uServer.Start(320, 200));
    }
    // Also runs after a skipped SetUp, when there is no monitor and no child. The monitor goes
    // first, while the server it is connected to still runs; waitpid then reaps each xclip so that
    // none outlives its test.
    void TearDown() override {
        m_pMonitor.reset();
        for (pid_t iPid : m_vChildren) {
            ::kill(iPid, SIGTERM);
            int iStatus = 0;
            ::waitpid(iPid, &iStatus, 0);
        }
    }
    void StartMonitor(bool bPresenter = false, size_t iCap = ClipboardMonitor::DEFAULT_SIZE_CAP) {
        m_pMonitor = std::make_unique<ClipboardMonitor>();
        m_pMonitor->SetDisplayName(m_uServer.Display());
        m_pMonitor->SetReportSink([this](std::unique_ptr<ClipboardRecord> p) { m_oQueue.Push(std::move(p)); });
        m_pMonitor->SetPresenter(bPresenter);
        m_pMonitor->SetSizeCap(iCap);
        m_pMonitor->Start();
        // Checked right after Start, without polling, so Start has to return with the window
        // already made. A failure here leaves only this helper; the test body goes on.
        ASSERT_TRUE(m_pMonitor->HasWindow());
    }
    void Own(const std::string& sText) { m_vChildren.push_back(XclipIn(m_uServer.Display(), sText)); }
    // Changes reported within iMs; pServe (a second owner) is served while waiting.
    std::vector<std::unique_ptr<ClipboardRecord>> Collect(int iMs, ClipboardSelection* pServe = nullptr) {
        // Always uses up the whole time, even when records have come early. That is why a size of
        // 1 also proves that no second record followed within the window.
        std::vector<std::unique_ptr<ClipboardRecord>> v;
        const auto uEnd = Clock::now() + std::chrono::milliseconds(iMs);
        while (Clock::now() < uEnd) {
            // The second owner lives on this thread and answers the monitor's questions only when
            // its events are processed, so the wait below is kept short.
            if (pServe)
                pServe->ProcessEvents();
            m_oQueue.Wait(20);
            if (auto pList = m_oQueue.TakeAll())
                for (auto& p : *pList)
                    v.push_back(std::move(p));
        }
        return v;
    }
    // A record without its closing zero gives a marker text that no test expects, so the
    // comparison fails with a readable reason.
    static std::string TextOf(const ClipboardRecord& u) {
        const auto& v = u.m_pData;
        return v.empty() || v.back() != 0 ? "<not zero-ended>" : std::string(v.begin(), v.end() - 1);
    }

    // Members are destroyed in reverse order, so the queue, which the sink writes to, and the
    // server both outlast the monitor even without TearDown.
    XvfbServer m_uServer;
    InboundQueue<ClipboardRecord> m_oQueue;
    std::unique_ptr<ClipboardMonitor> m_pMonitor;
    std::vector<pid_t> m_vChildren;
};

TEST_F(ClipboardMonitorTest, AnotherClientsTextIsReportedOnceAfterTheWait) {
    StartMonitor();
    const auto uCopied = Clock::now();
    Own("hello, clipboard");
    auto v = Collect(2500);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_GE(Clock::now() - uCopied, std::chrono::milliseconds(900));
    EXPECT_EQ(v[0]->m_iFormat, ClipboardRecord::TEXT);
    EXPECT_EQ(TextOf(*v[0]), "hello, clipboard");
    EXPECT_TRUE(Collect(1500).empty()) << "one copy, one record";
}

// While g_bIgnoreClipboardChange is left as it was after the start, a presenter's copy gives no
// record. The test clears the flag by hand, and the single record after that shows that the copy
// held back earlier is not delivered late.
TEST_F(ClipboardMonitorTest, ThePresentersChangesWaitForSomeoneToSendThemTo) {
    StartMonitor(true);
    Own("alone");
    EXPECT_TRUE(Collect(2000).empty());
    g_bIgnoreClipboardChange = false;
    Own("with company");
    auto v = Collect(2500);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->m_iFormat, ClipboardRecord::TEXT);
    EXPECT_EQ(TextOf(*v[0]), "with company");
}

TEST_F(ClipboardMonitorTest, TextAndPictureTogetherComeAsTextThenPicture) {
    StartMonitor();
    ClipboardSelection oOwner;
    std::string sProblem;
    ASSERT_TRUE(oOwner.Open(m_uServer.Display().c_str(), sProblem)) << sProblem;
    // The picture is compared byte for byte at the end, so the PNG has to pass through without
    // being encoded again.
    const std::vector<uint8_t> vPng = SmallPng();
    ASSERT_TRUE(oOwner.Own("caption", vPng));
    auto v = Collect(4000, &oOwner);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->m_iFormat, ClipboardRecord::TEXT);
    EXPECT_EQ(TextOf(*v[0]), "caption");
    EXPECT_EQ(v[1]->m_iFormat, ClipboardRecord::PICTURE);
    EXPECT_EQ(v[1]->m_pData, vPng);
}

TEST_F(ClipboardMonitorTest, TwoCopiesWithinASecondGiveOneRecordOfTheLatest) {
    StartMonitor();
    Own("first");
    // Well inside the one-second wait, so the second owner replaces the first before anything is
    // reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Own("second");
    auto v = Collect(3500);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(TextOf(*v[0]), "second");
}

TEST_F(ClipboardMonitorTest, OurPasteReadsBackElsewhereAndIsNotReported) {
    StartMonitor();
    // The last two bytes are one character outside ASCII, which shows that the text is offered to
    // xclip as UTF-8.
    ASSERT_TRUE(m_pMonitor->SetClipboard(TextRecord("from the other side \xC3\xA9")));
    EXPECT_EQ(XclipOutOnceItIs(m_uServer.Display(), "from the other side \xC3\xA9"), "from the other side \xC3\xA9");
    EXPECT_TRUE(Collect(2000).empty());
    ASSERT_TRUE(m_pMonitor->MyEmptyClipboard());
    EXPECT_EQ(XclipOutOnceItIs(m_uServer.Display(), ""), "");
}

TEST_F(ClipboardMonitorTest, AMegabyteCrossesBothWaysInPieces) {
    StartMonitor();
    // Every 97th byte is replaced by a letter that depends on its place: a at 0, t at 97, m at
    // 194. A lost piece would therefore change the text and not only its length.
    std::string sBig(1 << 20, 'x');
    for (size_t i = 0; i < sBig.size(); i += 97)
        sBig[i] = char('a' + i % 26);
    Own(sBig);
    auto v = Collect(4000);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(TextOf(*v[0]), sBig);
    // The reversed text differs from the one just copied, so xclip reading the old contents cannot
    // pass for the paste.
    std::reverse(sBig.begin(), sBig.end());
    ASSERT_TRUE(m_pMonitor->SetClipboard(TextRecord(sBig)));
    EXPECT_EQ(XclipOutOnceItIs(m_uServer.Display(), sBig), sBig);
}

TEST_F(ClipboardMonitorTest, OverTheCapOrNotItsFormatIsRefused) {
    // The cap is 65536 bytes here; the copied text has 102400.
    StartMonitor(false, 64 * 1024);
    Own(std::string(100 * 1024, 'y'));
    EXPECT_TRUE(Collect(3000).empty()) << "a text over the cap is not taken";

    auto Picture = [](std::vector<uint8_t> v) {
        auto p = std::make_unique<ClipboardRecord>();
        p->m_iFormat = ClipboardRecord::PICTURE;
        p->m_pData = std::move(v);
        return p;
    };
    // Adds no closing zero of its own. Rows with a zero inside give the length explicitly, because
    // a plain literal would end at the first zero.
    auto Raw = [](int iFormat, std::string s) {
        auto p = std::make_unique<ClipboardRecord>();
        p->m_iFormat = iFormat;
        p->m_pData.assign(s.begin(), s.end());
        return p;
    };
    // Half of the file still begins with the PNG signature, so looking at the first bytes is not
    // enough to refuse it.
    std::vector<uint8_t> vTruncated = SmallPng();
    vTruncated.resize(vTruncated.size() / 2);
    struct Case {
        const char* sName;
        std::unique_ptr<ClipboardRecord> pRecord;
    };
    // The row over the cap has 65536 letters plus the zero, one byte too many. In the UTF-8 rows,
    // C3 needs a continuation byte that 28 is not, and C0 AF spells a slash in two bytes where one
    // is required.
    Case aCases[] = {
        {"no record", nullptr},
        {"no data", Raw(ClipboardRecord::TEXT, "")},
        {"a text over the cap", TextRecord(std::string(64 * 1024, 'z'))},
        {"a text without its zero", Raw(ClipboardRecord::TEXT, "abc")},
        {"a zero inside the text", Raw(ClipboardRecord::TEXT, std::string("ab\0cd\0", 6))},
        {"a text that is not UTF-8", Raw(ClipboardRecord::TEXT, std::string("\xC3\x28\0", 3))},
        {"an overlong form", Raw(ClipboardRecord::TEXT, std::string("\xC0\xAF\0", 3))},
        {"a picture that is not PNG", Picture({'B', 'M', 1, 2, 3})},
        {"a truncated PNG", Picture(vTruncated)},
        {"an unknown format", Raw(7, "x")},
    };
    for (Case& uCase : aCases) {
        SCOPED_TRACE(uCase.sName);
        EXPECT_FALSE(m_pMonitor->SetClipboard(std::move(uCase.pRecord)));
    }
    // Accepting a good picture after ten refusals shows that the records were at fault and not a
    // monitor that takes nothing.
    EXPECT_TRUE(m_pMonitor->SetClipboard(Picture(SmallPng()))) << "the control row";
}

TEST_F(ClipboardMonitorTest, StopReturnsInTimeWhileAnOwnerNeverAnswers) {
    StartMonitor();
    // An owner that never reads its events: the monitor's question about the formats waits.
    Display* pSilent = XOpenDisplay(m_uServer.Display().c_str());
    ASSERT_NE(pSilent, nullptr);
    const Window uWindow = XCreateSimpleWindow(pSilent, DefaultRootWindow(pSilent), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(pSilent, XInternAtom(pSilent, "CLIPBOARD", False), uWindow, CurrentTime);
    // Xlib buffers requests; the round trip makes sure the server knows the new owner. Events stay
    // unread in the queue, as the test wants.
    XSync(pSilent, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto uStart = Clock::now();
    m_pMonitor->Stop();
    EXPECT_LT(Clock::now() - uStart, std::chrono::seconds(3));
    EXPECT_FALSE(m_pMonitor->HasWindow());
    EXPECT_FALSE(m_pMonitor->SetClipboard(TextRecord("too late")));
    XCloseDisplay(pSilent);
}

// The refused rows are, in order: a sequence cut short, the surrogate D800, a value above 10FFFF,
// an overlong slash, a zero inside, and a byte that UTF-8 never uses. The length is passed without
// a closing zero.
TEST(ClipboardMonitorTextTest, OnlyZeroFreeUtf8IsText) {
    struct Case {
        std::string sBytes;
        bool bClean;
    };
    const Case aCases[] = {
        {"plain", true},          {"\xC3\xA9t\xC3\xA9", true},     {"\xF0\x9F\x98\x80", true},
        {"\xE2\x82", false},      {"\xED\xA0\x80", false},         {"\xF4\x90\x80\x80", false},
        {"\xE0\x80\xAF", false},  {std::string("a\0b", 3), false}, {"\xFF", false},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(ClipboardMonitor::IsCleanText(reinterpret_cast<const uint8_t*>(c.sBytes.data()), c.sBytes.size()),
                  c.bClean)
            << testing::PrintToString(c.sBytes);
}

// Uses no fixture, so it runs without Xvfb too. Stop must also be callable after a Start that got
// no window.
TEST(ClipboardMonitorNoDisplayTest, WithoutADisplayThereIsNoWindowAndNothingIsTaken) {
    ClipboardMonitor oMonitor;
    oMonitor.SetDisplayName(":65000");
    oMonitor.Start();
    EXPECT_FALSE(oMonitor.HasWindow());
    EXPECT_FALSE(oMonitor.SetClipboard(TextRecord("x")));
    EXPECT_FALSE(oMonitor.MyEmptyClipboard());
    oMonitor.Stop();
}

}  // namespace
