/*
 * Drives a StreamingClient with made-up screens, sound and timer ticks, then probes the recording
 * it saves and the packets it sends. The fixture fixes the static settings, starts the client's
 * thread, pushes events into the static queue and waits on the static count of handled events, so
 * a test and the loop run in step. Stopping and joining the thread yields the path of the saved
 * file. Other tests call the static helpers or the drawing methods directly, without a thread. The
 * last fixture adds real sockets and a fake router, whose received media is remuxed and probed
 * like the saved file.
 */
#include "facade/streaming/StreamingClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "SocketManager/SocketManager.h"
#include "SocketManager/SocketTestSupport.h"
#include "client/ClientState.h"
#include "client/web/ClientUtility.h"
#include "client/SharingMediaHooks.h"
#include "common/FakeMeetingRouter.h"
#include "common/MediaProbe.h"
#include "facade/FacadeSettings.h"
#include "facade/streaming/StreamingEvent.h"
#include "facade/streaming/StreamingTimer.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "media/CameraFrame.h"
#include "media/codecs/ChatTextRenderer.h"
#include "media/output/StreamingPacket.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace {

// Fontconfig keeps process-wide state until it is told to let go: at the end of the tests.
class ReleaseFontsAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ChatTextRenderer::ReleaseFontConfiguration(); }
};
// Registration happens while the globals are initialised, before any test runs. GoogleTest owns
// the environment and deletes it, so the new has no matching delete here, and the pointer itself
// is never read.
[[maybe_unused]] ::testing::Environment* const g_pReleaseFontsAtEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontsAtEnd);

// What the client handed to the meeting socket: command and data of each packet, read back
// from the wire header (16 bytes, big-endian).
struct SentPacket {
    int iCommand = 0;
    std::string sExtra;
    std::string sData;
};
// Guards g_vSent, because the hook that fills it can run on another thread than the test that
// reads it.
std::mutex g_uSentLock;
std::vector<SentPacket> g_vSent;

// Takes the place of the real outbound queue while MeetingPacket::m_pQueueOutboundPacket points
// here. It owns the packet, which is therefore freed on return, and it answers true even for one
// too short to hold a header, so a sender sees no failure.
bool CaptureOutbound(std::unique_ptr<OutboundPacket> o) {
    const auto* p = reinterpret_cast<const uint8_t*>(o->m_sBuffer);
    if (!p || o->m_iLength < MeetingPacket::HEADER_SIZE)
        return true;
    SentPacket s;
    // Bytes 2 and 3 give the length of the extra part, 4 to 7 that of the data and 12 and 13 the
    // command. The extra part starts at byte 16 and the data follows directly: with an extra
    // length of 10 the data begins at byte 26.
    const int iExtra = (p[2] << 8) | p[3];
    const uint32_t lData = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    s.iCommand = (p[12] << 8) | p[13];
    s.sExtra.assign(o->m_sBuffer + 16, size_t(iExtra));
    s.sData.assign(o->m_sBuffer + 16 + iExtra, lData);
    std::lock_guard<std::mutex> lock(g_uSentLock);
    g_vSent.push_back(std::move(s));
    return true;
}

// Returns a copy, so the caller can walk it without holding the lock while further packets arrive.
std::vector<SentPacket> Sent() {
    std::lock_guard<std::mutex> lock(g_uSentLock);
    return g_vSent;
}

// A GUI message reduced to what the tests compare. The text stays empty except for a
// recording-saved message that carries one.
struct PostedMessage {
    int iId = 0;
    std::string sText;
};

// Takes the GUI messages queued so far (no GUI message thread runs here).
std::vector<PostedMessage> TakeGUIMessages() {
    std::vector<PostedMessage> v;
    if (auto oList = g_oGUIMessageQueue.TakeAll()) {
        for (auto& pItemTaken : *oList) {
            std::unique_ptr<GUIMessage> m(pItemTaken.release());
            PostedMessage p;
            p.iId = m->m_iMessageId;
            // For this id m_iValue is a pointer to text carried as an integer. The text is copied
            // now because the payload is released two statements further on and must not be read
            // afterwards.
            if (m->m_iMessageId == GUIRecorder_RECORDING_SAVED_PhysicalGUI && m->m_iValue)
                p.sText = reinterpret_cast<const char*>(m->m_iValue);
            ReleaseGUIMessagePayload(m->m_iMessageId, m->m_iValue, m->m_pData);
            v.push_back(p);
        }
    }
    return v;
}

// Polls every 5 ms. The condition is tested before the deadline, so one that already holds returns
// true at once. The steady clock keeps a change of the system time from stretching or cutting the
// wait.
bool WaitFor(const std::function<bool()>& f, int iTimeoutMs = 60000) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Computes 10 x log10(255 x 255 / mean squared error), in decibels. If every sample is off by 8,
// the mean squared error is 64 and the result about 30.1, so a bound of 30 allows a typical error
// of about 8 levels. Buffers of different size or without content give 0, which fails any such
// lower bound; identical ones give 99 instead of a division by zero.
double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double dSum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        dSum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (dSum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / dSum);
}

// Reads four bytes as one number; memcpy avoids an unaligned or wrongly typed access. On a
// little-endian machine the bytes 00 00 FF FF become 0xFFFF0000, and the mask drops the fourth
// byte, leaving 0x00FF0000, which is kRed.
uint32_t Pixel(const std::vector<uint8_t>& vFrame, int iWidth, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &vFrame[(size_t(y) * iWidth + x) * 4], 4);
    return v & 0x00FFFFFF;
}

constexpr uint32_t kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF;

// The colour a pixel mostly is ('R', 'G', 'B', black 'K'): the box filter blends a few levels
// at the edges of bands.
char Colour(uint32_t v) {
    // Levels between the bounds give '?'. An even blend of red and blue (127, 0, 127) thus counts
    // as neither, and the 0x80 grey that Screen paints around its rectangle cannot pass for a
    // colour or for black.
    const int r = int(v >> 16) & 0xFF, g = int(v >> 8) & 0xFF, b = int(v) & 0xFF;
    if (r < 16 && g < 16 && b < 16)
        return 'K';
    if (r > 200 && g < 40 && b < 40)
        return 'R';
    if (g > 200 && r < 40 && b < 40)
        return 'G';
    if (b > 200 && r < 40 && g < 40)
        return 'B';
    return '?';
}

// The colour is a number of the form 0x00RRGGBB, but the bytes go into memory lowest first: blue,
// green, red, then a fourth byte of 0xFF. kRed therefore gives 00 00 FF FF.
std::vector<uint8_t> Solid(int w, int h, uint32_t bgr) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = uint8_t(bgr);
        v[i + 1] = uint8_t(bgr >> 8);
        v[i + 2] = uint8_t(bgr >> 16);
        v[i + 3] = 0xFF;
    }
    return v;
}

// A screen of w x h: the colour inside the rectangle, grey elsewhere.
std::vector<uint8_t> Screen(int w, int h, int rx, int ry, int rw, int rh, uint32_t bgr) {
    std::vector<uint8_t> v = Solid(w, h, 0x00808080);
    // The bounds are clamped to the image, so a rectangle that hangs over an edge is painted only
    // where it overlaps. Columns 1800 to 2000 on a screen 1920 wide paint 1800 to 1919.
    for (int y = std::max(ry, 0); y < std::min(ry + rh, h); ++y)
        for (int x = std::max(rx, 0); x < std::min(rx + rw, w); ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(bgr);
            p[1] = uint8_t(bgr >> 8);
            p[2] = uint8_t(bgr >> 16);
        }
    return v;
}

// Describes the pixels without copying them: m_pBits points into v, which must stay alive and keep
// its size while the description is in use. The line length has to fit 16 bits, so a width may be
// at most 16,383; 1920 gives 7,680.
ImageBuffer Describe(std::vector<uint8_t>& v, int w, int h) {
    ImageBuffer b;
    b.m_hWidth = uint16_t(w);
    b.m_hHeight = uint16_t(h);
    b.m_hBitsPerPixel = 32;
    b.m_hBytesPerLine = uint16_t(w * 4);
    b.m_pBits = v.data();
    return b;
}

// Gives each test its own folders and a known set of static settings. The event queue and the
// handled count belong to the class StreamingClient and not to an object, so the helpers are
// written for one running client at a time.
class StreamingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders. The tree is removed before it is made, so leftovers under the same name
        // cannot count as results.
        m_uRoot = fs::path(PlatformPaths::GetTempFolder()) /
                  ("streaming-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_uRoot);
        fs::create_directories(m_uRoot / "data");
        fs::create_directories(m_uRoot / "desktop");
        fs::create_directories(m_uRoot / "store");
        // Both variables must be set before a client starts, so that the folders looked up through
        // them lie in the test's own tree and not in the user's home.
        setenv("XDG_DATA_HOME", (m_uRoot / "data").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (m_uRoot / "desktop").c_str(), 1);
        FacadeSettings::m_sRecordingStorageFilePath.Set((m_uRoot / "store").string());

        // The queue outlives its client. An event left by an earlier test would be handled by the
        // next thread and push the handled count ahead of m_lPosted.
        StreamingClient::EventQueue().Clear();
        TakeGUIMessages();
        // A fixed size in place of the real monitor keeps the results the same on any machine,
        // also on one without a display.
        StreamingClient::m_pPrimaryMonitorSize = [](int& w, int& h) {
            w = 1920;
            h = 1080;
        };
        StreamingClient::m_iBandwidthCheckMs = 0;
        StreamingClient::m_iEndWaitMs = 0;
        // These statics are set anew for each test because tests change them and do not put them
        // back: SharedAreaAtWholeScreenScaleCentred, for one, leaves a width of 1368.
        StreamingClient::m_iStreamingBandwidthHigh = 524288;
        StreamingClient::m_iStreamingBandwidthLow = 262144;
        StreamingClient::m_bAdaptiveStreaming = true;
        StreamingClient::m_iStreamingWidth = 1366;
        StreamingClient::m_iStreamingHeight = 768;
        StreamingClient::m_bExitAfterStop = false;
        // The tests post their own timer events. Ticks from the real timer would be counted as
        // handled without having been added to m_lPosted, and the waits in PostBatch would end too
        // early.
        StreamingTimer::m_bQueueTicks = false;
        StreamingTimer::m_iTimerInterval = 40;
        ClientUtility::m_bAverageUploadBandwidthReady = true;
        // 2,000 kbit/s lies above the 1,152 at which BandwidthDecision expects both streams to
        // stay, so by default a run keeps its rates as set.
        ClientUtility::m_iAverageUploadBandwidth = 2000;
        SharingMediaHooks::m_bStreamingRequested = false;
        SharingMediaHooks::m_bStreamingStarted = false;
        SocketManager::m_iOutboundQueueSize = 0;
        // With these two at 0 the client is no broadcast host and sends nothing to the server.
        // StreamingRouterTest sets both to get the sending path.
        ClientBase::m_iJoinMeetingType = 0;
        ClientBase::m_iUserType = 0;
        ClientBase::m_iUserId = 7;
        ClientBase::m_iCameraDisplayFormat = 0;
        ClientState::m_lSecondsClock = 1000;
        {
            std::lock_guard<std::mutex> lock(g_uSentLock);
            g_vSent.clear();
        }
        MeetingPacket::m_pQueueOutboundPacket = &CaptureOutbound;
    }

    void TearDown() override {
        // The client goes first, while the hook, the queue and the folders its thread may still
        // use are in place. Only then are they taken away.
        m_oClient.reset();
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        StreamingClient::EventQueue().Clear();
        TakeGUIMessages();
        StreamingTimer::m_bQueueTicks = true;
        fs::remove_all(m_uRoot);
    }

    // Queues an event and waits until the loop has handled everything queued so far, so that
    // each call is one batch of its own.
    void Post(StreamingEvent* pEvent) { PostBatch({pEvent}); }
    // Gives each raw pointer to the queue, so an event must not be touched or posted again
    // afterwards. The wait compares running totals: with m_lPosted at 10, a batch of four waits
    // until 14 events are handled. A failed ASSERT leaves only this helper, which is why tests
    // wrap calls they depend on in ASSERT_NO_FATAL_FAILURE.
    void PostBatch(std::vector<StreamingEvent*> vEvents) {
        m_lPosted += vEvents.size();
        for (StreamingEvent* p : vEvents)
            StreamingClient::EventQueue().Push(std::unique_ptr<StreamingEvent>(p));
        ASSERT_TRUE(WaitFor([&] { return StreamingClient::m_lEventsHandled.load() >= m_lPosted; }));
    }
    static StreamingEvent* Event(int iType) { return new StreamingEvent(iType); }
    // A 440 Hz tone with a peak of 8,000. The phase starts at iChunk * 480, so chunks with
    // consecutive numbers join without a jump: chunk 1 goes on at sample 480, where chunk 0 ended.
    // The event takes its length in bytes, two for each sample.
    static StreamingEvent* Audio(int iChunk) {
        auto p = std::make_unique<int16_t[]>(StreamingClient::AUDIO_CHUNK_SAMPLES);
        for (int i = 0; i < StreamingClient::AUDIO_CHUNK_SAMPLES; ++i)
            p[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * (iChunk * 480 + i) / 48000.0));
        return new StreamingEvent(std::move(p), StreamingClient::AUDIO_CHUNK_SAMPLES * 2);
    }
    static StreamingEvent* ScreenEvent(int w, int h, int rx, int ry, int rw, int rh, uint32_t bgr) {
        std::vector<uint8_t> v = Screen(w, h, rx, ry, rw, rh, bgr);
        auto pCopy = std::make_unique<StreamingScreenCopy>();
        pCopy->m_sPixels.reset(new uint8_t[v.size()]);
        std::memcpy(pCopy->m_sPixels.get(), v.data(), v.size());
        pCopy->m_uImage = Describe(v, w, h);
        // Describe has pointed m_pBits at the local vector, which is gone when this function
        // returns. The pointer must move to the copy that travels with the event.
        pCopy->m_uImage.m_pBits = pCopy->m_sPixels.get();
        return new StreamingEvent(std::move(pCopy), int(v.size()));
    }
    // The four values are edges, not a position and a size; right and bottom are where the area
    // ends.
    static StreamingEvent* Rect(int l, int t, int r, int b) {
        return new StreamingEvent(std::array<int, 4> {l, t, r, b});
    }

    // Starts the thread with a START and waits until the recording is open.
    void Start() {
        m_oClient = std::make_unique<StreamingClient>();
        // The handled count runs on from earlier clients, so it is read as the base and not taken
        // as 0. It has to be read before StartStreaming, or the START might already be included
        // and the wait below would ask for one event too many.
        m_lPosted = StreamingClient::m_lEventsHandled.load();
        m_oClient->StartStreaming();
        ++m_lPosted;
        ASSERT_TRUE(WaitFor([&] { return StreamingClient::m_lEventsHandled.load() >= m_lPosted; }));
        // The display format queued by the START.
        ASSERT_TRUE(WaitFor([&] { return StreamingClient::m_lEventsHandled.load() >= m_lPosted + 1; }));
        // Counts the display format event as well. Without this, later waits would be satisfied
        // one event early and a test could look at the client before its last event was handled.
        ++m_lPosted;
    }

    // iTicks ticks of 40 ms of sound each (four chunks), each tick in its own batch.
    void Ticks(int iTicks, const std::function<void(int)>& fBeforeTick = nullptr) {
        // The callback comes first, so that a screen it posts is in place for the picture of the
        // same tick, and the sound goes in ahead of the timer event. m_iChunk is not reset between
        // calls, which keeps the tone continuous over a whole test.
        for (int t = 0; t < iTicks; ++t) {
            if (fBeforeTick)
                fBeforeTick(t);
            std::vector<StreamingEvent*> v;
            for (int i = 0; i < 4; ++i)
                v.push_back(Audio(m_iChunk++));
            PostBatch(v);
            Post(Event(STREAMING_EVENT_TIMER));
        }
    }

    // Ends the thread and returns where the recording went.
    std::string Finish() {
        // The wait has a limit, so a loop that does not end is reported as a failed expectation.
        // The path is read after the Join, when the thread can no longer change it.
        m_oClient->StopStreaming();
        EXPECT_TRUE(m_oClient->WaitForFinished(60000));
        m_oClient->Join();
        return m_oClient->GetSavedPath();
    }

    fs::path m_uRoot;
    std::unique_ptr<StreamingClient> m_oClient;
    // The value m_lEventsHandled must reach before the posted events count as done. Start takes it
    // from the static counter, so it is a running total and not the number of events of this
    // client.
    uint64_t m_lPosted = 0;
    int m_iChunk = 0;
};

// ---- Pieces ------------------------------------------------------------------------------------

TEST_F(StreamingClientTest, BandwidthDecision) {
    // The rows lie on both sides of the two bounds. With 1,024 bits to the kbit, 1,152 equals one
    // and a half times 524,288 + 262,144, and 768 equals one and a half times 524,288. Case 2 sets
    // both rates to the high one, case 1 both to the low one, and each of them turns the adaptive
    // flag off.
    struct Row {
        const char* sWhat;
        bool bReady;
        int iUpload;
        int iHigh, iLow;
        bool bAdaptive;
        int iCase;
    } rows[] = {
        {"1,152 kbit/s keeps both streams", true, 1152, 524288, 262144, true, 0},
        {"1,151 kbit/s drops the low stream", true, 1151, 524288, 524288, false, 2},
        {"768 kbit/s still carries the high rate", true, 768, 524288, 524288, false, 2},
        {"767 kbit/s leaves the low rate alone", true, 767, 262144, 262144, false, 1},
        {"no measurement leaves the low rate alone", false, 5000, 262144, 262144, false, 1},
    };
    for (const Row& r : rows) {
        // The two rates and the flag are both input and result, so they start afresh for each row;
        // otherwise a row would begin with the decision of the one before.
        int H = 524288, L = 262144;
        bool bAdaptive = true;
        EXPECT_EQ(StreamingClient::DecideBandwidth(r.bReady, r.iUpload, H, L, bAdaptive), r.iCase) << r.sWhat;
        EXPECT_EQ(H, r.iHigh) << r.sWhat;
        EXPECT_EQ(L, r.iLow) << r.sWhat;
        EXPECT_EQ(bAdaptive, r.bAdaptive) << r.sWhat;
    }
}

TEST_F(StreamingClientTest, SavedNames) {
    // tm_year counts from 1900 and tm_mon from 0, so 2 stands for March and appears as 03. The day
    // is expected without a leading zero, unlike the month and the time.
    std::tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // Three words of the computer name remain, joined by hyphens; the client name steps in when
    // the computer name is empty and keeps its spaces. Slashes and control characters are dropped,
    // so no row can name another folder. A computer name of just two dots shrinks to nothing and
    // does not fall back to the client name. The last literal is split before the c because C++
    // would otherwise read it as a further hex digit of \x01.
    struct Row {
        const char* sComputer;
        const char* sClient;
        const char* sName;
    } rows[] = {
        {"Room A PC Two", "Client", "Room-A-PC-2024-03-5-07-08-09.mp4"},
        {"Alpha", "Client", "Alpha-2024-03-5-07-08-09.mp4"},
        {"", "My Client", "My Client-2024-03-5-07-08-09.mp4"},
        {"../x", "Client", "..x-2024-03-5-07-08-09.mp4"},
        {"..", "Client", "-2024-03-5-07-08-09.mp4"},
        {"", "a/b\n\x01" "c", "abc-2024-03-5-07-08-09.mp4"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(StreamingClient::MakeSavedName(r.sComputer, r.sClient, t), r.sName) << r.sComputer;
}

TEST_F(StreamingClientTest, SavingNeverReplacesAFile) {
    const fs::path uTarget = m_uRoot / "store" / "Alpha.mp4";
    std::ofstream(uTarget) << "earlier";
    std::ofstream(m_uRoot / "store" / "Alpha-2.mp4") << "earlier too";
    std::ofstream(m_uRoot / "data" / "new.mp4") << "new";
    // Alpha.mp4 and Alpha-2.mp4 are both taken, so the move has to count on to Alpha-3.mp4. The
    // number starts at 2 and goes in front of the extension.
    const std::string sWhere = StreamingClient::MoveWithoutReplacing((m_uRoot / "data" / "new.mp4").string(), uTarget.string());
    EXPECT_EQ(sWhere, (m_uRoot / "store" / "Alpha-3.mp4").string());
    std::string s;
    std::getline(std::ifstream(uTarget), s);
    EXPECT_EQ(s, "earlier");
    std::getline(std::ifstream(sWhere), s);
    EXPECT_EQ(s, "new");
    EXPECT_FALSE(fs::exists(m_uRoot / "data" / "new.mp4"));
}

// A recording folder on another file system than the saving folder: the file is copied
// (whole) under a name no file has yet, and the recording's own file goes.
TEST_F(StreamingClientTest, SavingAcrossFileSystemsCopiesAndNeverReplaces) {
    const fs::path uOther = fs::path("/dev/shm") / ("quillora-streaming-" + std::to_string(getpid()));
    std::error_code e;
    fs::create_directories(uOther, e);
    struct stat a {}, b {};
    // Equal device numbers mean that both folders lie on one file system, where a plain rename
    // would succeed and the copying path would not be tried. The test then skips instead of
    // passing without having shown anything.
    if (e || stat(uOther.c_str(), &a) != 0 || stat((m_uRoot / "store").c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(uOther, e);
        GTEST_SKIP() << "no second file system at hand";
    }
    const fs::path uTarget = m_uRoot / "store" / "Alpha.mp4";
    std::ofstream(uTarget) << "earlier";
    std::string sBytes(300000, '\0');
    // i * 31 alone repeats every 256 bytes, so a lost or doubled block of 4,096 would go
    // unnoticed. i / 1000 shifts the pattern: 4,096 bytes further on it has grown by 4 or 5, and
    // the bytes differ.
    for (size_t i = 0; i < sBytes.size(); ++i)
        sBytes[i] = char(i * 31 + i / 1000);
    std::ofstream(uOther / "new.mp4", std::ios::binary) << sBytes;
    const std::string sWhere = StreamingClient::MoveWithoutReplacing((uOther / "new.mp4").string(), uTarget.string());
    EXPECT_EQ(sWhere, (m_uRoot / "store" / "Alpha-2.mp4").string());
    std::string s;
    std::getline(std::ifstream(uTarget), s);
    EXPECT_EQ(s, "earlier");
    std::ifstream uCopy(sWhere, std::ios::binary);
    const std::string sCopied((std::istreambuf_iterator<char>(uCopy)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 300,000 bytes.
    EXPECT_TRUE(sCopied == sBytes);
    EXPECT_FALSE(fs::exists(uOther / "new.mp4"));
    fs::remove_all(uOther, e);
}

TEST_F(StreamingClientTest, MediaMessagesCarryAtMost255Packets) {
    // The packet count of a message is a single byte, hence the limit of 255. The counts cover one
    // packet, a full message, one packet too many and several messages: 256 needs two, and 600 is
    // split over (600 + 254) / 255 = 3.
    for (int iCount : {1, 255, 256, 600}) {
        std::vector<StreamingPacket*> v;
        for (int i = 0; i < iCount; ++i) {
            auto* p = new StreamingPacket;
            p->m_iAudioBufferLength = 3 + i % 5;
            p->m_sAudioBuffer = new uint8_t[size_t(p->m_iAudioBufferLength)]();
            // The first sound byte carries the packet's index modulo 256, so the reading loop can
            // tell a swapped or repeated packet even where the lengths agree.
            p->m_sAudioBuffer[0] = uint8_t(i);
            if (i % 7 == 0) {
                p->m_iHighVideoBufferLength = 9;
                p->m_sHighVideoBuffer = new uint8_t[9]();
                p->m_bHighVideoKeyFrame = true;
                p->m_bKeyFrameRequested = true;
            }
            // Adding 2 to the power of 40 puts the time beyond 32 bits; a writer that kept only
            // the lower half would fail the comparison.
            p->m_lTimestamp = int64_t(i) * 1024 + (int64_t(1) << 40);
            v.push_back(p);
        }
        const std::vector<std::string> vMessages = StreamingClient::MakeStreamingMessages(v);
        EXPECT_EQ(vMessages.size(), size_t((iCount + 254) / 255)) << iCount;
        // Read back as a receiver would: every packet, in order, with its fields.
        int iNext = 0;
        for (const std::string& s : vMessages) {
            const auto* b = reinterpret_cast<const uint8_t*>(s.data());
            ASSERT_GE(s.size(), 1u);
            const int n = b[0];
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 255);
            size_t o = 1;
            for (int k = 0; k < n; ++k, ++iNext) {
                auto U32 = [&](size_t at) { return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3]; };
                // The sizes are asserted before the bytes are read, so a message that is too short
                // ends the test and is not read past its end.
                ASSERT_LE(o + 12, s.size());
                const uint32_t A = U32(o), H = U32(o + 4), L = U32(o + 8);
                const StreamingPacket& p = *v[size_t(iNext)];
                EXPECT_EQ(int(A), p.m_iAudioBufferLength);
                EXPECT_EQ(int(H), p.m_iHighVideoBufferLength);
                EXPECT_EQ(L, 0u);
                EXPECT_EQ(b[o + 12], uint8_t(iNext));
                // A packet is 12 bytes of lengths, the sound, the high and the low video, then 11
                // bytes: two key flags, eight bytes of time and the key-request flag. For the
                // first packet, with 3 bytes of sound and 9 of video, t is 1 + 12 + 12 = 25 and
                // the next packet starts at 36.
                const size_t t = o + 12 + A + H + L;
                ASSERT_LE(t + 11, s.size());
                EXPECT_EQ(b[t], p.m_bHighVideoKeyFrame ? 1 : 0);
                EXPECT_EQ(b[t + 1], 0);
                uint64_t ts = 0;
                for (int i = 0; i < 8; ++i)
                    ts = (ts << 8) | b[t + 2 + i];
                EXPECT_EQ(ts, uint64_t(p.m_lTimestamp));
                EXPECT_EQ(b[t + 10], p.m_bKeyFrameRequested ? 1 : 0);
                o = t + 11;
            }
            EXPECT_EQ(o, s.size());
        }
        EXPECT_EQ(iNext, iCount);
        if (iCount == 1) {
            EXPECT_EQ(vMessages[0].size(), size_t(1 + 23 + v[0]->m_iAudioBufferLength + 9));
        }
        // The packets remain the caller's after MakeStreamingMessages, and the comparison above
        // still reads them, so they are deleted last.
        for (StreamingPacket* p : v)
            delete p;
    }
}

// ---- The frame ---------------------------------------------------------------------------------

TEST_F(StreamingClientTest, SharedAreaAtWholeScreenScaleCentred) {
    StreamingClient c;
    // The size must be set before SetupBuffer builds the frame from it. 1368 is used because a
    // width of 1366 becomes 1368 in the frame, and the Pixel calls below need the true row length.
    StreamingClient::m_iStreamingWidth = 1368;
    StreamingClient::m_iStreamingHeight = 768;
    ASSERT_TRUE(c.SetupBuffer());
    c.m_uDesktopContainer.Set(100, 50, 960, 540);
    // The expected places follow from the scale of 0.5 and the centring. 400 x 300 in 960 x 540
    // leaves (960 - 400) / 2 = 280 and (540 - 300) / 2 = 120. The second window is 100 x 50 when
    // drawn, which leaves 430 and 245; 120 of its 200 columns lie on the screen, so 60 are filled
    // and the remaining 40 stay black.
    struct Row {
        const char* sWhat;
        int l, t, r, b;  // shared rectangle
        int iDrawnX, iDrawnY, iDrawnW, iDrawnH;  // where its pixels go (frame coordinates)
        int iBlackFromX;  // columns of the drawn area from here on stay black (beyond the screen)
    } rows[] = {
        // 1920 x 1080 in 960 x 540: s = 0.5, 800 x 600 becomes 400 x 300, centred.
        {"a window on the screen", 100, 100, 900, 700, 100 + 280, 50 + 120, 400, 300, 100 + 280 + 400},
        // 200 x 100 at (1800, 1000): 120 x 80 of it lie on the screen, the rest is black.
        {"a window past the screen's edge", 1800, 1000, 2000, 1100, 100 + 430, 50 + 245, 100, 50, 100 + 430 + 60},
    };
    // Both rows draw into the same client. The second one expects black at column 528, which the
    // first had painted red, so it also shows that DrawDesktop clears the area around the new
    // picture.
    for (const Row& r : rows) {
        c.SetSharedRect(r.l, r.t, r.r, r.b);
        std::vector<uint8_t> v = Screen(1920, 1080, r.l, r.t, r.r - r.l, r.b - r.t, kRed);
        c.DrawDesktop(Describe(v, 1920, 1080));
        const std::vector<uint8_t>& f = c.GetFrame();
        // The samples lie two pixels or so inside or outside the expected edges, because scaling
        // may blend the pixels on an edge.
        const int cx = r.iDrawnX + 2, cy = r.iDrawnY + 2;
        EXPECT_EQ(Colour(Pixel(f, 1368, cx, cy)), 'R') << r.sWhat;
        EXPECT_EQ(Pixel(f, 1368, r.iDrawnX - 2, cy), 0u) << r.sWhat;
        EXPECT_EQ(Pixel(f, 1368, cx, r.iDrawnY - 2), 0u) << r.sWhat;
        EXPECT_EQ(Pixel(f, 1368, cx, r.iDrawnY + r.iDrawnH + 1), 0u) << r.sWhat;
        if (r.iBlackFromX < r.iDrawnX + r.iDrawnW) {
            EXPECT_EQ(Colour(Pixel(f, 1368, r.iBlackFromX - 3, cy)), 'R') << r.sWhat;
            EXPECT_EQ(Pixel(f, 1368, r.iBlackFromX + 2, cy), 0u) << r.sWhat;
            EXPECT_EQ(Pixel(f, 1368, r.iDrawnX + r.iDrawnW - 2, cy), 0u) << r.sWhat;
        } else {
            EXPECT_EQ(Colour(Pixel(f, 1368, r.iDrawnX + r.iDrawnW - 2, cy)), 'R') << r.sWhat;
            EXPECT_EQ(Pixel(f, 1368, r.iDrawnX + r.iDrawnW + 1, cy), 0u) << r.sWhat;
        }
    }
}

TEST_F(StreamingClientTest, SharedAreaBeforeAnyRectangleDrawsNothing) {
    StreamingClient c;
    ASSERT_TRUE(c.SetupBuffer());
    c.m_uDesktopContainer.Set(0, 0, 960, 540);
    std::vector<uint8_t> v = Solid(1920, 1080, kRed);
    c.DrawDesktop(Describe(v, 1920, 1080));
    // ASSERT_EQ stops at the first wrong byte; EXPECT_EQ could report some four million of them.
    // The fourth byte of each pixel has to stay 0 too.
    for (uint8_t b : c.GetFrame())
        ASSERT_EQ(b, 0);
}

TEST_F(StreamingClientTest, CameraFrameCoversOrFitsItsWindow) {
    // The format selects the camera or the desktop layout, and the window's monitor handle selects
    // cover (0) or fit (1). Fit means black bars in the camera layout but stretching in the
    // desktop layout, so the four combinations give three kinds of picture.
    struct Row {
        const char* sWhat;
        int iFormat;
        intptr_t hMonitor;
        bool bBarsAboveAndBelow;
    } rows[] = {
        {"camera layout, cover: 427 x 240 cut to the window", 1, 0, false},
        {"camera layout, fit: 320 x 180 with black bars", 1, 1, true},
        {"desktop layout, cover: the middle cut out", 0, 0, false},
        {"desktop layout, fit: the whole frame stretched", 0, 1, false},
    };
    for (const Row& r : rows) {
        ClientBase::m_iCameraDisplayFormat = r.iFormat;
        StreamingClient c;
        StreamingClient::m_iStreamingWidth = 1368;
        StreamingClient::m_iStreamingHeight = 768;
        ASSERT_TRUE(c.SetupBuffer());
        // A layout 1000 wide in a 1368 frame: camera layouts are centred (dx = 184).
        c.m_iLayoutWidth = 1000;
        c.m_iLayoutHeight = 768;
        // Both containers get the same rectangle, so the expected origin holds whichever of them a
        // layout uses.
        c.m_uSmallCameraContainer.Set(10, 20, 700, 500);
        c.m_uVideoContainer.Set(10, 20, 700, 500);
        LayoutWindow w;
        w.Set(30, 40, 320, 240);
        w.m_hCameraUserId = 5;
        w.m_hMonitorHandle = r.hMonitor;
        c.m_uSmallCameraWindowList = {w};
        // A layout of 1000 in a frame of 1368 is moved right by (1368 - 1000) / 2 = 184 in camera
        // layouts. The window's origin is then this shift plus the container's corner plus the
        // window's corner inside it.
        const int dx = r.iFormat != 0 ? 184 : 0;
        const int x0 = dx + 10 + 30, y0 = 20 + 40;
        // A frame of 640 x 360: blue with a green band at the top and bottom 20 rows, red at
        // the left and right 120 columns.
        std::unique_ptr<CameraFrame> f(CameraFrame::Create(5, 640, 360));
        // The row test comes first, so the corners are green. At half size the green band is 10
        // rows high and starts below the 30-row bar, which makes row 33 green.
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint32_t bgr = (y < 20 || y >= 340) ? kGreen : (x < 120 || x >= 520) ? kRed : kBlue;
                uint8_t* p = f->m_pPixels + (size_t(y) * 640 + x) * 4;
                p[0] = uint8_t(bgr);
                p[1] = uint8_t(bgr >> 8);
                p[2] = uint8_t(bgr >> 16);
            }
        c.DrawCameraFrame(*f);
        const std::vector<uint8_t>& v = c.GetFrame();
        auto At = [&](int x, int y) { return Colour(Pixel(v, 1368, x0 + x, y0 + y)); };
        if (r.bBarsAboveAndBelow) {
            // 320 x 180 between bars of 30 rows.
            EXPECT_EQ(At(160, 10), 'K') << r.sWhat;
            EXPECT_EQ(At(160, 232), 'K') << r.sWhat;
            EXPECT_EQ(At(160, 33), 'G') << r.sWhat;
            EXPECT_EQ(At(2, 120), 'R') << r.sWhat;
            EXPECT_EQ(At(160, 120), 'B') << r.sWhat;
        } else if (r.hMonitor == 1) {
            // The whole frame stretched to the window.
            EXPECT_EQ(At(160, 3), 'G') << r.sWhat;
            EXPECT_EQ(At(160, 236), 'G') << r.sWhat;
            EXPECT_EQ(At(2, 120), 'R') << r.sWhat;
            EXPECT_EQ(At(50, 120), 'R') << r.sWhat;
            // Column 50 tells stretching from covering. Stretched, the 120 red columns shrink to
            // 60 and reach past it; covered, they scale to 80 and lose 53 at the edge, so red ends
            // near column 27.
            EXPECT_EQ(At(160, 120), 'B') << r.sWhat;
        } else {
            // Cover: the height fills the window, 53 columns of each side are cut away.
            EXPECT_EQ(At(160, 3), 'G') << r.sWhat;
            EXPECT_EQ(At(160, 236), 'G') << r.sWhat;
            EXPECT_EQ(At(2, 120), 'R') << r.sWhat;
            EXPECT_EQ(At(60, 120), 'B') << r.sWhat;
            EXPECT_EQ(At(317, 120), 'R') << r.sWhat;
        }
        // Nothing outside the window.
        EXPECT_EQ(Colour(Pixel(v, 1368, x0 - 2, y0 + 120)), 'K') << r.sWhat;
        EXPECT_EQ(Colour(Pixel(v, 1368, x0 + 322, y0 + 120)), 'K') << r.sWhat;
        // A user without a window draws nothing.
        std::vector<uint8_t> vBefore = v;
        // The only window belongs to user 5, so this frame finds none. vBefore has to be a copy: v
        // refers to the client's own frame and would be compared with itself.
        f->m_hUserId = 6;
        c.DrawCameraFrame(*f);
        EXPECT_EQ(vBefore, c.GetFrame()) << r.sWhat;
    }
    ClientBase::m_iCameraDisplayFormat = 0;
}

// ---- The thread --------------------------------------------------------------------------------

TEST_F(StreamingClientTest, RecordingDecodesWithKeyPicturesSixSecondsApart) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Post(Rect(0, 0, 1920, 1080));
    Post(ScreenEvent(1920, 1080, 200, 200, 600, 400, kRed));
    // 350 ticks of 40 ms are 14 s, long enough for key pictures at about 6 and 12 s and too short
    // for one at 18 s.
    const int iTicks = 350;  // 14 s
    ASSERT_NO_FATAL_FAILURE(Ticks(iTicks));
    // Copied once the loop has handled what was posted, so the thread is not drawing at the same
    // time, and before Finish ends the recording.
    std::vector<uint8_t> vComposed(m_oClient->GetFrame());
    const std::string sSaved = Finish();

    std::vector<PostedMessage> v = TakeGUIMessages();
    int iStarts = 0, iSaved = 0;
    for (const PostedMessage& m : v) {
        iStarts += m.iId == ClientController_START_TO_PRESENT_PhysicalGUI;
        if (m.iId == GUIRecorder_RECORDING_SAVED_PhysicalGUI) {
            ++iSaved;
            EXPECT_NE(m.sText.find(sSaved), std::string::npos);
        }
    }
    EXPECT_EQ(iStarts, 1);
    EXPECT_EQ(iSaved, 1);
    // Not a broadcast host: nothing goes to the server.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(fs::path(sSaved).parent_path(), m_uRoot / "store");
    ASSERT_TRUE(fs::exists(sSaved));

    ProbedMedia m = MediaProbe::Open(sSaved);
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    int iVideo = -1, iAudio = -1;
    for (size_t i = 0; i < m.streams.size(); ++i) {
        if (m.streams[i].eType == AVMEDIA_TYPE_VIDEO)
            iVideo = int(i);
        if (m.streams[i].eType == AVMEDIA_TYPE_AUDIO)
            iAudio = int(i);
    }
    ASSERT_GE(iVideo, 0);
    ASSERT_GE(iAudio, 0);
    // The primary monitor's size is used only with a streaming request: 1366 becomes 1368.
    EXPECT_EQ(m.streams[size_t(iVideo)].iWidth, 1368);
    EXPECT_EQ(m.streams[size_t(iVideo)].iHeight, 768);
    // All the sound: 14 s (within the codec's frame and priming).
    EXPECT_NEAR(double(m.audio.size()) / 48000, iTicks * 0.04, 0.1);
    // Key pictures: at the start, then every 288,000 samples.
    std::vector<double> vKeys;
    const AVRational tb = m.streams[size_t(iVideo)].uTimeBase;
    for (const ProbedPacket& p : m.packets)
        if (p.iStream == iVideo && p.bKey)
            vKeys.push_back(double(p.lPts) * tb.num / tb.den);
    // More than one key picture may come out right at the start, so the first check asks for at
    // least three. The spacing is then measured only on those after the first second.
    ASSERT_GE(vKeys.size(), 3u);
    EXPECT_LT(vKeys.front(), 0.1);
    std::vector<double> vLater;
    for (double k : vKeys)
        if (k > 1)
            vLater.push_back(k);
    // Due once 288,000 samples have passed: at the first tick after that, carried by the next
    // sound packet (a tick is 1,920 samples, a packet 1,024).
    ASSERT_EQ(vLater.size(), 2u);
    // A due key picture waits for at most one tick and one sound packet: 1,920 + 1,024 = 2,944
    // samples, rounded up to 3,000, or 62.5 ms. The first gets another 50 ms of tolerance. The
    // distance between the two may fall one packet short of 6 s, because the first may have come
    // late by more than the second.
    EXPECT_GE(vLater[0], 6.0);
    EXPECT_LT(vLater[0], 6.0 + 3000.0 / 48000 + 0.05);
    EXPECT_GE(vLater[1] - vLater[0], 6.0 - 1024.0 / 48000);
    EXPECT_LE(vLater[1] - vLater[0], 6.0 + 3000.0 / 48000);
    // The last picture is the composed frame.
    ASSERT_FALSE(m.pictures.empty());
    std::vector<uint8_t> y, u, vv;
    MediaProbe::ReferenceI420(vComposed.data(), 1368, 768, y, u, vv);
    // The picture has been through a lossy codec, so likeness is asked for and not equality. A
    // picture of another size would give a PSNR of 0 and fail here as well.
    EXPECT_GT(PSNR(m.pictures.back().y, y), 30.0);
}

TEST_F(StreamingClientTest, BackPressureLeavesOnlyKeyPictures) {
    // The rows sit on either side of the limit: two packets waiting in the outbound queue still
    // let ordinary pictures through, three leave only key pictures.
    struct Row {
        int iQueued;
        bool bOnlyKeys;
    } rows[] = {{2, false}, {3, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.iQueued);
        SocketManager::m_iOutboundQueueSize = r.iQueued;
        ASSERT_NO_FATAL_FAILURE(Start());
        Post(Rect(0, 0, 1920, 1080));
        // A new screen at every tick: without back-pressure every tick makes a picture.
        ASSERT_NO_FATAL_FAILURE(Ticks(40, [&](int t) {
            // Position and colour change at every tick, so there is always something new to encode
            // and a missing picture can only come from the back-pressure.
            Post(ScreenEvent(960, 540, t * 10, 100, 150, 150, t % 2 ? kRed : kGreen));
        }));
        const std::string sSaved = Finish();
        m_oClient.reset();
        TakeGUIMessages();
        ProbedMedia m = MediaProbe::Open(sSaved, false);
        ASSERT_TRUE(m.bOpened);
        int iPictures = 0, iKeys = 0;
        for (const ProbedPacket& p : m.packets)
            if (m.streams[size_t(p.iStream)].eType == AVMEDIA_TYPE_VIDEO) {
                ++iPictures;
                iKeys += p.bKey;
            }
        ASSERT_GT(iPictures, 0);
        if (r.bOnlyKeys) {
            EXPECT_EQ(iKeys, iPictures);
            // The 40 ticks last 1.6 s, well short of the 6 s between key pictures, so just the few
            // from the start can appear.
            EXPECT_LE(iPictures, 3);
        } else {
            EXPECT_GT(iPictures, 15);
            EXPECT_LT(iKeys, iPictures);
        }
        fs::remove(sSaved);
    }
    SocketManager::m_iOutboundQueueSize = 0;
}

TEST_F(StreamingClientTest, SecondStartAndStopWithoutStartChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string sFirstPath = m_oClient->GetRecordingPath();
    Post(Event(STREAMING_EVENT_START));
    EXPECT_EQ(m_oClient->GetRecordingPath(), sFirstPath);
    ASSERT_NO_FATAL_FAILURE(Ticks(30));
    // A STOP event closes the recording but leaves the loop running: the ticks posted below are
    // still counted as handled. It takes Finish to end the thread.
    Post(Event(STREAMING_EVENT_STOP));
    EXPECT_FALSE(StreamingClient::IsStreamingStarted());
    Post(Event(STREAMING_EVENT_STOP));
    // Ticks and sound after the STOP are dropped.
    ASSERT_NO_FATAL_FAILURE(Ticks(5));
    const std::string sSaved = Finish();
    int iStarts = 0, iSaved = 0;
    for (const PostedMessage& m : TakeGUIMessages()) {
        iStarts += m.iId == ClientController_START_TO_PRESENT_PhysicalGUI;
        iSaved += m.iId == GUIRecorder_RECORDING_SAVED_PhysicalGUI;
    }
    // One message of each kind shows that neither the second START nor the second STOP was
    // announced to the GUI.
    EXPECT_EQ(iStarts, 1);
    EXPECT_EQ(iSaved, 1);
    ProbedMedia m = MediaProbe::Open(sSaved, false);
    ASSERT_TRUE(m.bOpened);
    EXPECT_FALSE(m.packets.empty());
}

TEST_F(StreamingClientTest, SeveralTicksInOneBatchMakeOnePicture) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Post(Rect(0, 0, 1920, 1080));
    ASSERT_NO_FATAL_FAILURE(Ticks(10));
    // Sound for 20 ticks, then one batch with a new screen and 20 ticks.
    std::vector<StreamingEvent*> vSound;
    for (int i = 0; i < 80; ++i)
        vSound.push_back(Audio(m_iChunk++));
    // 80 chunks are the sound of 20 ticks, handed over beforehand so that the ticks in the next
    // batch have sound to go with.
    PostBatch(vSound);
    std::vector<StreamingEvent*> vBatch{ScreenEvent(1920, 1080, 0, 0, 100, 100, kRed)};
    for (int i = 0; i < 20; ++i)
        vBatch.push_back(Event(STREAMING_EVENT_TIMER));
    PostBatch(vBatch);
    ASSERT_NO_FATAL_FAILURE(Ticks(2));
    const std::string sSaved = Finish();
    ProbedMedia m = MediaProbe::Open(sSaved, false);
    ASSERT_TRUE(m.bOpened);
    int iPictures = 0;
    for (const ProbedPacket& p : m.packets)
        iPictures += m.streams[size_t(p.iStream)].eType == AVMEDIA_TYPE_VIDEO;
    // Key pictures at the first ticks (the last key is 0 until one comes out), one for the
    // batch's screen; none for its other 19 ticks.
    EXPECT_GE(iPictures, 2);
    // A picture for each of the batch's 20 ticks would go far beyond this bound; the small range
    // allows for the varying number of key pictures at the start.
    EXPECT_LE(iPictures, 4);
}

TEST_F(StreamingClientTest, StopRacingStopStreamingEndsTheThread) {
    // The two stops can meet in a different order each time, so the race is run five times. The
    // extra STOP is not added to m_lPosted, which does no harm because the next Start reads the
    // counter anew.
    for (int iRun = 0; iRun < 5; ++iRun) {
        SCOPED_TRACE(iRun);
        ASSERT_NO_FATAL_FAILURE(Start());
        // The loop's own STOP and the caller's stop arrive together.
        StreamingClient::PostStreamingStop();
        m_oClient->StopStreaming();
        EXPECT_TRUE(m_oClient->WaitForFinished(60000));
        EXPECT_FALSE(StreamingClient::IsStreamingStarted());
        m_oClient.reset();
        TakeGUIMessages();
    }
}

TEST_F(StreamingClientTest, FailedSetUpOpensNoRecording) {
    // The data folder is a file: no recording folder, no file, no recording.
    fs::remove_all(m_uRoot / "data");
    // A plain file where the data folder should be makes it impossible to create a folder below
    // it, whatever rights the user running the tests has.
    std::ofstream(m_uRoot / "data") << "x";
    m_oClient = std::make_unique<StreamingClient>();
    // Start() would also wait for the display format event and require it; here just the START
    // itself is awaited.
    m_lPosted = StreamingClient::m_lEventsHandled.load() + 1;
    m_oClient->StartStreaming();
    ASSERT_TRUE(WaitFor([&] { return StreamingClient::m_lEventsHandled.load() >= m_lPosted; }));
    // These waits succeed only if the loop goes on handling events, so they also show that a
    // failed START does not end the thread.
    ASSERT_NO_FATAL_FAILURE(Ticks(3));
    EXPECT_FALSE(StreamingClient::IsStreamingStarted());
    Finish();
    for (const PostedMessage& m : TakeGUIMessages()) {
        EXPECT_NE(m.iId, ClientController_START_TO_PRESENT_PhysicalGUI);
        EXPECT_NE(m.iId, GUIRecorder_RECORDING_SAVED_PhysicalGUI);
    }
    EXPECT_TRUE(fs::is_empty(m_uRoot / "store"));
}

// ---- Through the socket layer to the fake meeting router --------------------------------------

class StreamingRouterTest : public StreamingClientTest {
protected:
    // The order matters: the socket table is sized and initialised before it is used, and the
    // router listens before the manager gets its port. Both directions are started before the
    // wait, and the index reported with the established connection is stored where ClientBase
    // expects its socket.
    void SetUp() override {
        StreamingClientTest::SetUp();
        SocketList::ResetForTesting();
        g_iMyFDSetSize = 16;
        SocketList::Initialize();
        ASSERT_TRUE(m_uRouter.Start());
        m_oManager = std::make_unique<ClientSocketManager>();
        std::snprintf(m_oManager->m_sServerIP, sizeof(m_oManager->m_sServerIP), "%s", "127.0.0.1");
        m_oManager->m_iServerPort = m_uRouter.Port();
        ASSERT_TRUE(m_oManager->StartSide(SocketManager::OUTBOUND_THREAD));
        ASSERT_TRUE(m_oManager->StartSide(SocketManager::INBOUND_THREAD));
        ASSERT_TRUE(m_uController.WaitUntil(
            [&] { return m_uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 30000));
        ClientBase::m_iSocketIndex = m_uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    }
    // Takes things down from the sender to the receiver: first the client, then the socket
    // manager, then the sockets left in the table, then the router. The base class comes last
    // because it removes the folders and the hook.
    void TearDown() override {
        m_oClient.reset();
        if (m_oManager)
            m_oManager->Stop();
        m_oManager.reset();
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
        for (int i = 0; i < SocketList::GetTableSize(); ++i)
            SocketList::GetSocket(i)->m_oOutboundQueue = nullptr;
        SocketList::ResetForTesting();
        m_uRouter.Stop();
        StreamingClientTest::TearDown();
    }

    // The media the router received, remuxed into MPEG-TS with FFmpeg as a server would.
    bool Remux(const std::vector<W2Packet>& vPackets, const std::string& sPath) {
        AVFormatContext* c = nullptr;
        if (avformat_alloc_output_context2(&c, nullptr, "mpegts", sPath.c_str()) < 0 || !c)
            return false;
        AVStream* v = avformat_new_stream(c, nullptr);
        v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        v->codecpar->codec_id = AV_CODEC_ID_H264;
        v->codecpar->width = 1368;
        v->codecpar->height = 768;
        v->time_base = AVRational{1, 48000};
        AVStream* a = avformat_new_stream(c, nullptr);
        a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        a->codecpar->codec_id = AV_CODEC_ID_AAC;
        a->codecpar->sample_rate = 48000;
        av_channel_layout_default(&a->codecpar->ch_layout, 1);
        // AAC-LC, 48 kHz, one channel: the stream's configuration for the ADTS headers.
        a->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        a->codecpar->extradata[0] = 0x11;
        a->codecpar->extradata[1] = 0x88;
        a->codecpar->extradata_size = 2;
        a->time_base = AVRational{1, 48000};
        bool bOk = avio_open(&c->pb, sPath.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(c, nullptr) >= 0;
        for (const W2Packet& w : vPackets) {
            // Only media messages (316) hold packets; the opening 320 and the closing 322 are
            // passed over. After an error the remaining messages are skipped too, and the clean-up
            // below still runs.
            if (!bOk || w.hCommand != 316)
                continue;
            const auto* b = reinterpret_cast<const uint8_t*>(w.sData.data());
            size_t o = 1;
            for (int k = 0; k < b[0] && bOk; ++k) {
                auto U32 = [&](size_t at) { return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3]; };
                const uint32_t A = U32(o), H = U32(o + 4), L = U32(o + 8);
                const size_t t = o + 12 + A + H + L;
                int64_t ts = 0;
                for (int i = 0; i < 8; ++i)
                    ts = (ts << 8) | b[t + 2 + i];
                // A packet without a picture has a high length of 0 and adds sound alone. The low
                // stream is stepped over through L but not written.
                if (H > 0) {
                    AVPacket* p = av_packet_alloc();
                    av_new_packet(p, int(H));
                    std::memcpy(p->data, b + o + 12 + A, H);
                    p->stream_index = v->index;
                    // The muxer may replace the time base when the header is written, so times are
                    // converted to the one the stream has now. For MPEG-TS, at 90,000 ticks a
                    // second, 1,024 samples become 1,920 ticks. Using one time for both pts and
                    // dts requires pictures that arrive in display order.
                    p->pts = p->dts = av_rescale_q(ts, AVRational{1, 48000}, v->time_base);
                    if (b[t])
                        p->flags |= AV_PKT_FLAG_KEY;
                    bOk = av_interleaved_write_frame(c, p) >= 0;
                    av_packet_free(&p);
                }
                AVPacket* p = av_packet_alloc();
                av_new_packet(p, int(A));
                std::memcpy(p->data, b + o + 12, A);
                p->stream_index = a->index;
                p->pts = p->dts = av_rescale_q(ts, AVRational{1, 48000}, a->time_base);
                // A failed video write skips this one, yet the packet is still freed on the next
                // line.
                bOk = bOk && av_interleaved_write_frame(c, p) >= 0;
                av_packet_free(&p);
                o = t + 11;
            }
        }
        // A trailer may be written only after a header that succeeded, and bOk is false if that or
        // any later write failed.
        if (bOk)
            bOk = av_write_trailer(c) >= 0;
        avio_closep(&c->pb);
        avformat_free_context(c);
        return bOk;
    }

    FakeMeetingRouter m_uRouter;
    ControllerStandIn m_uController;
    std::unique_ptr<ClientSocketManager> m_oManager;
};

TEST_F(StreamingRouterTest, BroadcastReachesTheRouterAndEndsWithTheEndFrame) {
    ClientBase::m_iJoinMeetingType = 5;
    ClientBase::m_iUserType = 0x01;
    // 1,000 kbit/s lies between the bounds of 768 and 1,152, so the low rate is raised to the high
    // one and adaptive streaming goes off. That is why the opening message below says 524288 twice
    // and N.
    ClientUtility::m_iAverageUploadBandwidth = 1000;
    ASSERT_NO_FATAL_FAILURE(Start());
    Post(Rect(0, 0, 1920, 1080));
    Post(ScreenEvent(1920, 1080, 0, 0, 500, 500, kRed));
    ASSERT_NO_FATAL_FAILURE(Ticks(25));
    const std::string sSaved = Finish();
    // Packets reach the router some time after the client has finished, so the test waits for the
    // closing 322 before it takes the list.
    ASSERT_TRUE(m_uRouter.WaitFor(
        [&] {
            std::vector<uint16_t> v = m_uRouter.Commands();
            return !v.empty() && v.back() == 322;
        },
        60000));
    std::vector<W2Packet> v = m_uRouter.Packets();
    EXPECT_TRUE(m_uRouter.Errors().empty());
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v.front().hCommand, 320);
    EXPECT_EQ(v.front().hFrom, 7);
    EXPECT_EQ(v.front().hTo, 0);
    // The message names the configured width of 1366, although the pictures are 1368 wide. The
    // terminating zero is part of the extra data and is added by hand, since a string built from a
    // literal leaves it out.
    EXPECT_EQ(v.front().sExtra,
              std::string("StreamingWidth=1366\rStreamingHeight=768\rStreamingBandwidthHigh=524288\r"
                          "StreamingBandwidthLow=524288\rStreamingSegmentDuration=6.000000\r"
                          "EnablefAdaptiveStreaming=N\rTimerInterval=40") +
                  '\0');
    EXPECT_EQ(v.back().hCommand, 322);
    EXPECT_TRUE(v.back().sData.empty());
    // The media messages carry whole packets (1 + the 23 + A + H + L of each), in order.
    size_t iPackets = 0;
    uint64_t lLast = 0;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        ASSERT_EQ(v[i].hCommand, 316);
        const auto* b = reinterpret_cast<const uint8_t*>(v[i].sData.data());
        size_t o = 1;
        for (int k = 0; k < b[0]; ++k, ++iPackets) {
            auto U32 = [&](size_t at) { return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3]; };
            const uint32_t A = U32(o), H = U32(o + 4), L = U32(o + 8);
            EXPECT_GT(A, 0u);
            const size_t t = o + 12 + A + H + L;
            uint64_t ts = 0;
            for (int j = 0; j < 8; ++j)
                ts = (ts << 8) | b[t + 2 + j];
            if (iPackets > 0) {
                // The times rise by exactly one packet of sound, also from one message to the
                // next. A dropped or doubled packet would break the step.
                EXPECT_EQ(ts, lLast + 1024);
            }
            lLast = ts;
            o = t + 11;
        }
        EXPECT_EQ(o, v[i].sData.size());
    }
    // 1 s of the meeting and 3 s of silence, 1,024 samples a packet.
    EXPECT_GE(iPackets, size_t((25 * 1920 + 144000) / 1024) - 1);

    const std::string sTs = (m_uRoot / "router.ts").string();
    ASSERT_TRUE(Remux(v, sTs));
    for (const std::string& sFile : {sTs, sSaved}) {
        SCOPED_TRACE(sFile);
        // The remuxed file is opened with its format given by name; for the saved file the format
        // is left to be detected.
        ProbedMedia m = MediaProbe::Open(sFile, true, sFile == sTs ? "mpegts" : nullptr);
        ASSERT_TRUE(m.bOpened);
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        EXPECT_NEAR(double(m.audio.size()) / 48000, 4.0, 0.15);
        // The last picture is the end text, white on black; the last seconds are silent.
        ASSERT_FALSE(m.pictures.empty());
        const ProbedPicture& p = m.pictures.back();
        int iBright = 0, iDark = 0;
        for (uint8_t y : p.y) {
            iBright += y > 200;
            iDark += y < 30;
        }
        // The bounds ask for some text on an almost black picture: at least 500 bright pixels, and
        // more than 80 per cent of 1368 x 768, about 840,000, dark.
        EXPECT_GT(iBright, 500);
        EXPECT_GT(iDark, int(p.y.size() * 8 / 10));
        float fPeak = 0;
        // Looks at the last 2 of the 3 silent seconds and so keeps clear of the change from tone
        // to silence. The tone peaks at 8,000 / 32,768, about 0.24, so any of it left would exceed
        // 0.01 by far.
        for (size_t i = m.audio.size() - 48000 * 2; i < m.audio.size(); ++i)
            fPeak = std::max(fPeak, std::fabs(m.audio[i]));
        EXPECT_LT(fPeak, 0.01f);
    }
}

}  // namespace
