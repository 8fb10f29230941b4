// How long a change of the presenter's screen takes to reach a viewer between live processes:
// the meeting driver hosts a meeting in the fake router's room on loopback and presents a
// private 1280 x 720 Xvfb server with lossless tiles; a wire-level viewer connects to it
// through the room and rebuilds the screen. Push mode beside request mode.
//
// In push mode the room asks the presenter to push to the viewer (331) once the viewer is set
// up, and reports the viewer's delay as 0 once a second (332); the viewer asks for nothing. In
// request mode the viewer asks again as soon as a frame is complete. The client runs with the
// heart-beat items of a real client (every 5 seconds), so its CPU samples stretch the pacing
// interval as a busy machine would. A change counts as had when the viewer's rebuilt screen
// shows the new colour at the changed rectangle's centre (bench/BenchPushChanges.h: the
// changes and their figures).
// Usage: PushMeetingBench [changes per mode, default 100] [push|request|both, default both].
// Run a Release build.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/BenchPushChanges.h"
#include "bench/BenchScreen.h"
#include "common/DriverMeeting.h"
#include "common/WireMember.h"
#include "common/WireViewer.h"
#include "platform/PlatformPaths.h"
#include "support/MeetingCommands.h"

namespace {

using Clock = BenchPushChanges::Clock;
using BenchPushChanges::LOST_AFTER_MS;
using BenchPushChanges::SIDE;
constexpr int W = 1280, H = 720;
constexpr int kMeetingId = 4711;
const char* const kPassword = "bench-push";
// Setting the meeting up on a loaded machine.
constexpr int kWaitMs = 60000;
constexpr int kLosslessLevel = 5;
// Heart-beat items every 5 seconds: 250 of the driver's 20 ms ticks.
const char* const kHeartBeatTicks = "250";
constexpr unsigned long kBackground = 0x204060;
// Colours far from the background and from each other, taken in turn.
constexpr unsigned long kColours[] = {0xE0E0E0, 0xE02020, 0x20E020, 0x2020E0, 0xE0E020, 0x20E0E0};

using BenchFigures::LoadAverage;

bool Shows(const WireViewer& oViewer, int x, int y, unsigned long uColour) {
    if (!oViewer.Screen().IsSetUp())
        return false;
    const uint32_t p = oViewer.Screen().Pixel(x, y);
    for (int iShift : {0, 8, 16})
        if (std::abs(int((p >> iShift) & 0xFF) - int((uColour >> iShift) & 0xFF)) > 4)
            return false;
    return true;
}

// One mode's meeting: the host driver presenting, the wire viewer connected; the figures.
bool RunMode(bool bPush, int iChanges, BenchScreen& uScreen, std::mt19937& uRandom, const std::string& sFolder) {
    DriverMeeting m(QL_MEETING_DRIVER, kPassword, kMeetingId);
    if (!m.Open()) {
        std::fprintf(stderr, "the router did not start\n");
        return false;
    }
    // Each mode's client keeps its files apart.
    DriverProcess* oHost = m.Start(sFolder + (bPush ? "/push" : "/request"), "HOST", "Hal", kWaitMs,
                                   {"--heartbeat-ticks", kHeartBeatTicks});
    if (!oHost || !DriverMeeting::HostMeeting(*oHost, "Push", kWaitMs)) {
        std::fprintf(stderr, "the host did not start the meeting\n%s", m.Dumps().c_str());
        return false;
    }
    oHost->Send("TILES " + std::to_string(kLosslessLevel));
    WireMember oMember;
    if (!oHost->WaitForPrefix("TILESSET", kWaitMs) || !oMember.Connect(m.m_uRouter.Port(), kWaitMs) ||
        !oMember.Enter(kMeetingId, kPassword, "Vic", false, kWaitMs)) {
        std::fprintf(stderr, "the viewer did not enter\n%s", m.Dumps().c_str());
        return false;
    }
    // The host admits the viewer; until then the viewer is nobody the presenter serves.
    const int iViewer = oMember.UserId();
    if (!m.m_uRouter.WaitFor(
            [&] {
                for (const auto& u : m.m_oRoom->Members())
                    if (u.iUserId == iViewer)
                        return u.bAdmitted;
                return false;
            },
            kWaitMs)) {
        std::fprintf(stderr, "the viewer was not admitted\n%s", m.Dumps().c_str());
        return false;
    }
    const int iHost = m.m_oRoom->UserIdOf("Hal");
    // The host's front end starts sharing with the meeting; the router's go-ahead restarts
    // presenting, which drops any viewer, so the viewer connects after both.
    if (iHost <= 0 || !oHost->WaitForPrefix("POST 5122", kWaitMs)) {
        std::fprintf(stderr, "the host did not share\n%s", m.Dumps().c_str());
        return false;
    }
    m.m_oRoom->Cue(m.m_uRouter, 37, "", 0, "", iHost);
    if (!oHost->WaitForPrefixCount("POST 5122", 2, kWaitMs)) {
        std::fprintf(stderr, "the host did not present\n%s", m.Dumps().c_str());
        return false;
    }
    W2Packet u;
    u.hCommand = MeetingCommand::VIEWER_CONNECT_TO_PRESENTER;
    u.hFrom = uint16_t(iViewer);
    u.hTo = uint16_t(iHost);
    u.sExtra = WireMember::Extra("UserUid=" + m.UidOf(iViewer) + "\rClientType=0\rInGoodConnection=Y");
    oMember.Send(u);
    WireViewer::Options uOptions;
    uOptions.bPushMode = bPush;
    WireViewer oViewer(oMember, iHost, uOptions);
    if (!oViewer.WaitFor([&] { return oViewer.Screen().IsSetUp(); }, kWaitMs)) {
        std::fprintf(stderr, "the viewer was not set up\n%s", m.Dumps().c_str());
        return false;
    }
    auto tLastReport = Clock::now();
    auto Report = [&] {
        if (bPush && Clock::now() - tLastReport >= std::chrono::seconds(1)) {
            m.m_oRoom->CueViewerDelay(m.m_uRouter, iHost, 0, iViewer);
            tLastReport = Clock::now();
        }
    };
    if (bPush)
        m.m_oRoom->CueStillPush(m.m_uRouter, iHost, iViewer);
    // The first whole screen.
    if (!oViewer.WaitFor([&] { Report(); return Shows(oViewer, W / 2, H / 2, kBackground); }, kWaitMs)) {
        std::fprintf(stderr, "the viewer never showed the screen\n%s", m.Dumps().c_str());
        return false;
    }
    oViewer.Pump(300);

    const int iFrames0 = oViewer.Screen().Counts().iFrames;
    size_t iColour = 0;
    const BenchPushChanges::Figures uFigures = BenchPushChanges::Run(
        iChanges, uScreen, W, H, uRandom,
        [&](Clock::time_point tUntil) {
            while (Clock::now() < tUntil) {
                Report();
                oViewer.Pump(10);
            }
        },
        [&](const BenchPushChanges::Change& c) {
            // A colour the viewer does not show there yet.
            iColour = size_t(c.iIndex) % std::size(kColours);
            while (Shows(oViewer, c.x + SIDE / 2, c.y + SIDE / 2, kColours[iColour]))
                iColour = (iColour + 1) % std::size(kColours);
            uScreen.Fill(c.x, c.y, SIDE, SIDE, kColours[iColour]);
        },
        [&](const BenchPushChanges::Change& c, Clock::time_point& tHad) {
            if (!oViewer.WaitFor([&] { Report(); return Shows(oViewer, c.x + SIDE / 2, c.y + SIDE / 2, kColours[iColour]); },
                                 LOST_AFTER_MS))
                return false;
            tHad = Clock::now();
            return true;
        });
    char a[64];
    std::snprintf(a, sizeof(a), "%.2f frames per change",
                  double(oViewer.Screen().Counts().iFrames - iFrames0) / iChanges);
    BenchPushChanges::Print(bPush ? "push" : "request", uFigures, a);
    if (!oViewer.Errors().empty())
        std::fprintf(stderr, "the viewer refused: %s\n", oViewer.Errors().front().c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int iChanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const std::string sOnly = argc > 2 ? argv[2] : "both";
    BenchScreen uScreen;
    if (!uScreen.Start(W, H))
        return 1;
    uScreen.Fill(0, 0, W, H, kBackground);
    XSync(uScreen.Get(), False);
    const std::string sFolder = PlatformPaths::GetTempFolder() + "pushmeetingbench-" + std::to_string(::getpid());
    std::filesystem::create_directories(sFolder);
    std::printf("PushMeetingBench: %d x %d, lossless tiles, %d changes per mode, load %s\n", W, H, iChanges,
                LoadAverage().c_str());
    std::fflush(stdout);
    std::mt19937 uRandom(20260611);
    bool bOk = true;
    for (const bool bPush : {true, false})
        if (sOnly == "both" || sOnly == (bPush ? "push" : "request"))
            bOk = RunMode(bPush, iChanges, uScreen, uRandom, sFolder) && bOk;
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
    return bOk ? 0 : 1;
}
