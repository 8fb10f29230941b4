// Two real clients with cameras in one meeting, each in a process of its own under the meeting
// driver, through the fake meeting router's room and the fake video router: the host A and the
// attendee B start their cameras (a Y4M clip behind the capture), the video router admits them
// and starts a feed for each camera the other displays, and each client's front end is shown
// the other's camera (GUI::Execute 63). Cases: over UDP, through the meeting connection with
// UDP blocked, images lost at the router, a slow link to B, A's camera moved to a new feed,
// simulated receive loss at B, and both cameras sent in VP8. Every assertion is about an
// outcome, waited for with a generous deadline; none is about how the scheduler shared the
// machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakeVideoRouter.h"
#include "common/WireMember.h"
#include "media/video/Y4mFileCamera.h"
#include "platform/PlatformPaths.h"
#include "support/CameraResolutionTable.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-video";
constexpr int CLIP_WIDTH = 320;
constexpr int CLIP_HEIGHT = 180;
constexpr int CLIP_FRAMES = 12;
// Outcomes are waited for this long at most: the suite shares a loaded machine under ASan.
constexpr int kDeadlineMs = 120000;
// Frames that show a camera works (a few seconds of video on an idle machine).
constexpr int kFrames = 12;

// A moving, textured picture: the encoder has real work at any rate, and each picture differs
// from the others, so a frame is compared with the one it shows.
std::vector<uint8_t> ClipPicture(int iIndex) {
    const size_t uLuma = size_t(CLIP_WIDTH) * CLIP_HEIGHT;
    std::vector<uint8_t> v(uLuma + 2 * (uLuma / 4), 128);
    for (int y = 0; y < CLIP_HEIGHT; ++y)
        for (int x = 0; x < CLIP_WIDTH; ++x) {
            double d = 120 + 50 * std::sin((x + 6 * iIndex) / 11.0) * std::cos((y - 3 * iIndex) / 9.0) +
                       25 * (((x / 8) + (y / 8) + iIndex) % 2);
            const int sx = (iIndex * 20) % (CLIP_WIDTH - 40);
            if (x >= sx && x < sx + 40 && y >= 60 && y < 100)
                d = 235;
            v[size_t(y) * CLIP_WIDTH + x] = uint8_t(std::max(16.0, std::min(235.0, d)));
        }
    for (size_t i = 0; i < uLuma / 4; ++i) {
        v[uLuma + i] = uint8_t(100 + (i + size_t(iIndex) * 3) % 50);
        v[uLuma + uLuma / 4 + i] = uint8_t(150 - (i / 160) % 40);
    }
    return v;
}

// One camera frame as the driver printed it: "FRAME <user> <width> <height> <PSNR x 10>".
struct Frame {
    int iUser = 0, iWidth = 0, iHeight = 0;
    double dPsnr = 0;
};
bool ParseFrame(const std::string& s, Frame& f) {
    if (s.rfind("FRAME ", 0) != 0)
        return false;
    std::istringstream in(s.substr(6));
    int iPsnr = 0;
    if (!(in >> f.iUser >> f.iWidth >> f.iHeight >> iPsnr))
        return false;
    f.dPsnr = iPsnr / 10.0;
    return true;
}

struct Case {
    const char* sName;
    bool bUdp;           // the video router takes UDP and the meeting router says it works
    int iLossEvery;      // every n-th image to a viewer lost at the router
    bool bSlowLink;      // the link to the viewers is capped once the camera runs
    bool bMoveFeed;      // A's camera moves to a new feed
    const char* sLossAtB;  // "<__VIDEO_LOSS__>" at B
    bool bVP8 = false;     // both cameras are sent in VP8
};

void PrintTo(const Case& c, std::ostream* o) { *o << c.sName; }

const Case kCases[] = {
    {"OverUdpAndANewFeedId", true, 0, false, true, ""},
    {"ThroughTheMeetingConnectionWithUdpBlocked", false, 0, false, false, ""},
    {"EveryTwelfthImageLostAndRepaired", true, 12, false, false, ""},
    {"SlowLinkRembLowersTheRate", true, 0, true, false, ""},
    {"VideoLoss100AtB", true, 0, false, false, "100"},
    {"VideoLoss101AtB", true, 0, false, false, "101"},
    {"BothCamerasInVP8", true, 0, false, false, "", true},
};

class VideoMeetingTest : public ::testing::TestWithParam<Case> {
protected:
    VideoMeetingTest() {
        // Two clients encoding and decoding video under ASan load a machine heavily: the cases
        // run one at a time, whatever the number of tests CTest runs at once.
        m_iLock = ::open((PlatformPaths::GetTempFolder() + "videomeeting.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_iLock >= 0)
            while (::flock(m_iLock, LOCK_EX) != 0 && errno == EINTR) {
            }
        m_sFolder = PlatformPaths::GetTempFolder() + "videomeeting-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~VideoMeetingTest() override {
        m_oA.reset();
        m_oB.reset();
        m_uVideo.Stop();
        m_uRouter.Stop();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
        if (m_iLock >= 0)
            ::close(m_iLock);
    }

    void StartRouters(const Case& c) {
        FakeMeetingRoom::Settings u;
        u.iMeetingId = kMeetingId;
        u.sPassword = kPassword;
        m_oRoom = std::make_unique<FakeMeetingRoom>(u);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        // The video router sits beside the room: 245 goes to it, its 244 comes back through the
        // room; the room's heartbeat answer says whether the client's UDP reaches the server.
        auto fRoom = uOptions.fRoute;
        const bool bUdp = c.bUdp;
        uOptions.fRoute = [this, fRoom, bUdp](int iConnection, const W2Packet& uPacket, FakeMeetingRouter::Options::Routed& vOut,
                                              std::vector<std::string>& vErrors) {
            if (uPacket.hCommand == 245) {
                m_uVideo.FromTunnel(uPacket.hFrom, uPacket.sData);
                return;
            }
            fRoom(iConnection, uPacket, vOut, vErrors);
            for (auto& r : vOut)
                if (r.second.hCommand == 44 && bUdp) {
                    const std::string sNo = "UDPClientToServerConnected=N";
                    const size_t i = r.second.sExtra.find(sNo);
                    if (i != std::string::npos)
                        r.second.sExtra.replace(i + sNo.size() - 1, 1, "Y");
                }
        };
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        FakeVideoRouter::Options uVideo;
        uVideo.bUdp = c.bUdp;
        uVideo.fMembers = [this] {
            std::vector<FakeVideoRouter::Options::Member> v;
            for (const auto& m : m_oRoom->Members())
                v.push_back({m.iUserId, m.sUserName, m.sUserUid});
            return v;
        };
        ASSERT_TRUE(m_uVideo.Start(uVideo, [this](int iTo, const std::string& sPacket) {
            m_oRoom->Cue(m_uRouter, 244, "", 0, sPacket, iTo);
        }));
    }

    std::unique_ptr<DriverProcess> StartDriver(const char* sRole, const char* sName, const std::string& sLoss,
                                               bool bVP8) {
        // Heartbeats every 1.5 s: a connection check of three missed heartbeats that the video
        // load on a busy machine does not trip.
        std::vector<std::string> v = {"--camera", m_sClip, "--video-port", std::to_string(m_uVideo.UdpPort()),
                                      "--heartbeat-ticks", "75"};
        if (!sLoss.empty()) {
            v.push_back("--video-loss");
            v.push_back(sLoss);
        }
        if (bVP8) {
            v.push_back("--send-codec");
            v.push_back("vp8");
        }
        auto o = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, sRole, sName, m_uRouter.Port(), kMeetingId, kPassword, false,
                                                 m_sFolder + "/" + sName, "", v);
        EXPECT_TRUE(o->WaitForPrefix("READY", kDeadlineMs)) << sName;
        return o;
    }

    // The frames of iUser's camera that a driver's front end was shown.
    static std::vector<Frame> FramesOf(DriverProcess& o, int iUser) {
        std::vector<Frame> v;
        o.Count([&](const std::string& s) {
            Frame f;
            if (ParseFrame(s, f) && f.iUser == iUser)
                v.push_back(f);
            return false;
        });
        return v;
    }
    static int CountFrames(DriverProcess& o, int iUser) { return int(FramesOf(o, iUser).size()); }
    bool WaitFrames(DriverProcess& o, int iUser, int iCount) {
        return m_uVideo.WaitFor([&] { return CountFrames(o, iUser) >= iCount; }, kDeadlineMs);
    }
    std::string Dumps() {
        std::string s;
        for (DriverProcess* o : {m_oA.get(), m_oB.get()})
            if (o) {
                // Frame lines say little one by one: only the others are shown.
                std::istringstream in(o->Dump());
                std::string sLine;
                while (std::getline(in, sLine))
                    if (sLine.find("> FRAME ") == std::string::npos)
                        s += sLine + "\n";
            }
        for (const std::string& e : m_uVideo.Errors())
            s += "video router: " + e + "\n";
        return s;
    }

    int m_iLock = -1;
    std::string m_sFolder;
    std::string m_sClip;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    FakeVideoRouter m_uVideo;
    std::unique_ptr<DriverProcess> m_oA, m_oB;
};

TEST_P(VideoMeetingTest, BothClientsSeeTheOthersCamera) {
    const Case& c = GetParam();
    m_sClip = m_sFolder + "/clip.y4m";
    std::vector<std::vector<uint8_t>> vPictures;
    for (int i = 0; i < CLIP_FRAMES; ++i)
        vPictures.push_back(ClipPicture(i));
    ASSERT_TRUE(Y4mFileCamera::WriteClip(m_sClip, CLIP_WIDTH, CLIP_HEIGHT, 25, vPictures));
    StartRouters(c);
    if (HasFatalFailure())
        return;

    m_oA = StartDriver("HOST", "Ada", "", c.bVP8);
    m_oA->Send("<__Message__><__HostMeeting__><__Subject__>Cameras</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oA->WaitForPrefix("EXEC 47 0", kDeadlineMs)) << Dumps();
    m_oB = StartDriver("ATTENDEE", "Bea", c.sLossAtB, c.bVP8);
    m_oB->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" + std::string(kPassword) +
               "</__Password__><__Name__>Bea</__Name__></__JoinMeeting__></__Message__>");
    ASSERT_TRUE(m_oB->WaitForPrefix("EXEC 48 0", kDeadlineMs)) << Dumps();
    ASSERT_TRUE(m_oB->WaitForPrefix("LIST 2", kDeadlineMs)) << Dumps();
    const int A = m_oRoom->UserIdOf("Ada"), B = m_oRoom->UserIdOf("Bea");
    ASSERT_TRUE(A > 0 && B > 0);

    // Both cameras start once each client's video client runs.
    m_oA->Send("CAMERA");
    m_oB->Send("CAMERA");
    ASSERT_TRUE(m_oA->WaitForPrefix("CAMERA ", kDeadlineMs)) << Dumps();
    ASSERT_TRUE(m_oB->WaitForPrefix("CAMERA ", kDeadlineMs)) << Dumps();
    ASSERT_EQ(m_oA->CountPrefix("CAMERA 1"), 1) << "A's video client runs" << Dumps();
    ASSERT_EQ(m_oB->CountPrefix("CAMERA 1"), 1) << "B's video client runs" << Dumps();

    // A sees B's camera in every case: both clients, both routers and B's camera work.
    ASSERT_TRUE(WaitFrames(*m_oA, B, kFrames)) << CountFrames(*m_oA, B) << " frames of B at A" << Dumps();

    if (std::string(c.sLossAtB) != "") {
        // B drops all camera video it receives: A's images reach the router and are relayed to
        // B, yet B's front end is shown none of them.
        ASSERT_TRUE(m_uVideo.WaitFor([&] { return m_uVideo.Stats(A).iRelayed >= 60; }, kDeadlineMs)) << Dumps();
        EXPECT_EQ(CountFrames(*m_oB, A), 0) << "video loss " << c.sLossAtB << " at B";
    } else {
        ASSERT_TRUE(WaitFrames(*m_oB, A, kFrames)) << CountFrames(*m_oB, A) << " frames of A at B" << Dumps();
        // Count, size and PSNR of what B's front end shows of A's camera (the figures go to
        // the log for the record).
        std::map<std::string, int> mSizes;
        double dLowest = 99;
        for (const Frame& f : FramesOf(*m_oB, A)) {
            ++mSizes[std::to_string(f.iWidth) + "x" + std::to_string(f.iHeight)];
            dLowest = std::min(dLowest, f.dPsnr);
        }
        std::string sSizes;
        for (const auto& e : mSizes)
            sSizes += " " + e.first + ":" + std::to_string(e.second);
        std::cout << "[ frames  ] of A at B:" << sSizes << ", lowest PSNR " << dLowest << " dB" << std::endl;
        if (!c.bSlowLink) {
            // The size B asked for in its display list (a resolution type of the shared table).
            const CameraResolutionTable::Size uSize = CameraResolutionTable::Get(m_uVideo.Stats(A).iResolutionType);
            ASSERT_GT(uSize.m_hWidth, 0);
            for (const Frame& f : FramesOf(*m_oB, A)) {
                EXPECT_EQ(f.iWidth, uSize.m_hWidth);
                EXPECT_EQ(f.iHeight, uSize.m_hHeight);
                EXPECT_GT(f.dPsnr, 25.0) << "a frame of A at B";
            }
        }
    }

    const FakeVideoRouter::CameraStats uA = m_uVideo.Stats(A);
    // Each camera travels in the codec chosen, and only in it.
    for (const int iUser : {A, B}) {
        const FakeVideoRouter::CameraStats u = m_uVideo.Stats(iUser);
        EXPECT_GT(c.bVP8 ? u.iVP8Images : u.iVP9Images, 0) << "user " << iUser;
        EXPECT_EQ(c.bVP8 ? u.iVP9Images : u.iVP8Images, 0) << "user " << iUser;
    }
    if (c.bUdp) {
        // Some images travel by UDP; which share does depends on when the router's heartbeat
        // first says UDP works, so only "some" is asserted.
        ASSERT_TRUE(m_uVideo.WaitFor([&] { return m_uVideo.Stats(A).iImagesUdp > 0 && m_uVideo.Stats(B).iImagesUdp > 0; },
                                     kDeadlineMs))
            << Dumps();
    } else {
        EXPECT_EQ(uA.iImagesUdp, 0);
        EXPECT_GT(uA.iImagesTunnelled, 0);
        // The clients find their UDP check unanswered and check through the meeting connection.
        EXPECT_TRUE(m_uVideo.WaitFor([&] { return m_uVideo.TunnelledChecks() > 0; }, kDeadlineMs)) << Dumps();
    }

    if (c.iLossEvery > 0) {
        // Images are lost on the way to B, and B keeps showing A's camera after the losses.
        m_uVideo.SetLossEvery(c.iLossEvery);
        ASSERT_TRUE(m_uVideo.WaitFor([&] { return m_uVideo.Stats(A).iLost >= 5; }, kDeadlineMs)) << Dumps();
        const int iShown = CountFrames(*m_oB, A);
        EXPECT_TRUE(WaitFrames(*m_oB, A, iShown + kFrames)) << "frames shown at B after the losses" << Dumps();
    }

    if (c.bSlowLink) {
        // B's estimate on the free link (the highest REMB it reported), then the link to B
        // capped well below it: B's REMB must fall to less than half of it, and A's images with
        // it. (On a loaded machine B's estimate may sink on its own too; the cap makes sure.)
        ASSERT_TRUE(m_uVideo.WaitFor([&] { return m_uVideo.Stats(A).lHighestRemb >= 200000; }, kDeadlineMs))
            << "B reports an estimate (REMB) above 200 kbit/s on the free link: " << m_uVideo.Stats(A).lHighestRemb << Dumps();
        const int64_t lRembFree = m_uVideo.Stats(A).lHighestRemb;
        const int64_t lCap = std::max<int64_t>(40000, std::min<int64_t>(64000, lRembFree / 4));
        m_uVideo.SetLinkCap(lCap);
        const bool bLowered = m_uVideo.WaitFor(
            [&] { return m_uVideo.Stats(A).lLatestRemb < lRembFree / 2 && m_uVideo.ImageRate(A, 3000) < lRembFree / 2; },
            kDeadlineMs);
        EXPECT_TRUE(bLowered) << "B's REMB " << m_uVideo.Stats(A).lLatestRemb << " bit/s and A's images "
                              << m_uVideo.ImageRate(A, 3000) << " bit/s on a " << lCap << " bit/s link; B's REMB was "
                              << lRembFree << " on the free link" << Dumps();
        std::cout << "[ rates   ] free link: B's REMB " << lRembFree << "; capped at " << lCap << ": REMB "
                  << m_uVideo.Stats(A).lLatestRemb << ", A's images " << m_uVideo.ImageRate(A, 3000) << " bit/s" << std::endl;
    }

    if (c.bMoveFeed) {
        // A's camera moves to a new feed with a new SSRC: B's channel follows it (its reports
        // name the new feed) and B keeps showing A's camera.
        const int iOldFeed = m_uVideo.Stats(A).iFeed;
        ASSERT_TRUE(m_uVideo.MoveCamera(A));
        const int iShown = CountFrames(*m_oB, A);
        ASSERT_TRUE(m_uVideo.WaitFor(
            [&] {
                const FakeVideoRouter::CameraStats u = m_uVideo.Stats(A);
                return u.iFeed != iOldFeed && u.iRelayed > 0 && u.iReports > 0;
            },
            kDeadlineMs))
            << Dumps();
        EXPECT_TRUE(WaitFrames(*m_oB, A, iShown + kFrames)) << Dumps();
    }

    EXPECT_TRUE(m_uVideo.Errors().empty()) << Dumps();
    EXPECT_TRUE(m_oA->Finish()) << Dumps();
    EXPECT_TRUE(m_oB->Finish()) << Dumps();
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoMeetingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& u) { return std::string(u.param.sName); });

// A third member's video through the meeting connection speaks only for itself. With A's and
// B's cameras running, the attendee C tunnels to A a picture (250) whose inner header names B,
// and the video router's stop (258) for A's feed, also under B's id: A refuses both before
// they act, says so in its log, keeps showing B's own pictures in B's window and keeps sending
// its camera.
class VideoTunnelSenderTest : public VideoMeetingTest {
protected:
    std::string ReadLog(const char* sName) {
        std::ifstream in(m_sFolder + "/" + sName + "/" + sName + ".txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_P(VideoTunnelSenderTest, AnAttendeesTunnelNamingAnotherIsRefused) {
    const Case& c = GetParam();
    m_sClip = m_sFolder + "/clip.y4m";
    std::vector<std::vector<uint8_t>> vPictures;
    for (int i = 0; i < CLIP_FRAMES; ++i)
        vPictures.push_back(ClipPicture(i));
    ASSERT_TRUE(Y4mFileCamera::WriteClip(m_sClip, CLIP_WIDTH, CLIP_HEIGHT, 25, vPictures));
    StartRouters(c);
    if (HasFatalFailure())
        return;
    m_oA = StartDriver("HOST", "Ada", "", false);
    m_oA->Send("<__Message__><__HostMeeting__><__Subject__>Cameras</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oA->WaitForPrefix("EXEC 47 0", kDeadlineMs)) << Dumps();
    m_oB = StartDriver("ATTENDEE", "Bea", "", false);
    m_oB->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" + std::string(kPassword) +
               "</__Password__><__Name__>Bea</__Name__></__JoinMeeting__></__Message__>");
    ASSERT_TRUE(m_oB->WaitForPrefix("EXEC 48 0", kDeadlineMs)) << Dumps();
    const int A = m_oRoom->UserIdOf("Ada"), B = m_oRoom->UserIdOf("Bea");
    ASSERT_TRUE(A > 0 && B > 0);
    m_oA->Send("CAMERA");
    m_oB->Send("CAMERA");
    ASSERT_TRUE(WaitFrames(*m_oA, B, kFrames)) << Dumps();
    ASSERT_TRUE(WaitFrames(*m_oB, A, kFrames)) << Dumps();

    // C enters, is let in by the host, and A lists it.
    WireMember uC;
    ASSERT_TRUE(uC.Connect(m_uRouter.Port()));
    ASSERT_TRUE(uC.Enter(kMeetingId, kPassword, "Cyd", false, kDeadlineMs));
    ASSERT_TRUE(m_oA->WaitForPrefix("LIST 3", kDeadlineMs)) << Dumps();
    const int C = uC.UserId();
    const int iFeedOfA = m_uVideo.Stats(A).iFeed;
    ASSERT_GE(iFeedOfA, 0);

    const int iBAtA = CountFrames(*m_oA, B);
    const int iAAtB = CountFrames(*m_oB, A);
    const std::string vForged[] = {
        FakeVideoRouter::Write(B, 250, 1, "", std::string(600, '\x5a')),
        FakeVideoRouter::Write(B, 258, 0, "CameraFeedId=" + std::to_string(iFeedOfA) + std::string(1, '\0'), ""),
    };
    for (const std::string& sInner : vForged) {
        W2Packet p;
        p.hCommand = 244;
        p.hFrom = uint16_t(C);
        p.hTo = uint16_t(A);
        p.sData = sInner;
        ASSERT_TRUE(uC.Send(p));
    }
    const std::string sPicture = "video command 250 (VPRESENTER_SEND_IMAGE_VVIEWER) from m_hFromUserId = " + std::to_string(B) +
                                 " tunnelled by m_hFromUserId = " + std::to_string(C) + ": a participant speaks only for itself: dropped";
    const std::string sStop = "video command 258 (VROUTER_STOP_STREAMING_VPRESENTER) from m_hFromUserId = " + std::to_string(B) +
                              " tunnelled by m_hFromUserId = " + std::to_string(C) + ": a participant speaks only for itself: dropped";
    EXPECT_TRUE(m_uVideo.WaitFor(
        [&] {
            const std::string sLog = ReadLog("Ada");
            return sLog.find(sPicture) != std::string::npos && sLog.find(sStop) != std::string::npos;
        },
        kDeadlineMs))
        << Dumps();

    // A keeps sending its camera to B, and B's window at A keeps showing B's own pictures.
    EXPECT_TRUE(WaitFrames(*m_oB, A, iAAtB + kFrames)) << "A's camera after C's stop" << Dumps();
    EXPECT_TRUE(WaitFrames(*m_oA, B, iBAtA + kFrames)) << "B's window at A" << Dumps();
    for (const Frame& f : FramesOf(*m_oA, B))
        EXPECT_GT(f.dPsnr, 25.0) << "a frame of B at A";
    uC.Close();
    EXPECT_TRUE(m_oA->Finish()) << Dumps();
    EXPECT_TRUE(m_oB->Finish()) << Dumps();
    // Nothing of C's reached A's handlers: no stop of a feed was handled.
    std::istringstream in(ReadLog("Ada"));
    for (std::string sLine; std::getline(in, sLine);) {
        if (sLine.find("VROUTER_STOP_STREAMING_VPRESENTER") != std::string::npos) {
            EXPECT_NE(sLine.find("dropped"), std::string::npos) << sLine;
        }
    }
    EXPECT_TRUE(m_uVideo.Errors().empty()) << Dumps();
}

const Case kTunnelCases[] = {{"OverUdp", true, 0, false, false, ""}};
INSTANTIATE_TEST_SUITE_P(Cases, VideoTunnelSenderTest, ::testing::ValuesIn(kTunnelCases),
                         [](const ::testing::TestParamInfo<Case>& u) { return std::string(u.param.sName); });

}  // namespace
