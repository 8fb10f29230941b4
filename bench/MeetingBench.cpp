// Figures for meetings between live clients, each in its own process (the meeting driver),
// through the fake router's meeting room on loopback with the payload cipher on:
//  - join: from the attendee's join request (GUI text, queued as 51) to its front end's
//    ATTENDEE_MEETING_ON (Execute 48), for twenty attendees joining at once and for single
//    joins afterwards;
//  - twenty attendees joining at once: the time until every front end (host and twenty)
//    shows the full list of twenty-one;
//  - chat between front ends: from the host's chat text to the attendee's display.
// Run by hand from a Release build: build-rel/bench/MeetingBench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "platform/PlatformPaths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMeetingId = 4711;
const char* const kPassword = "bench-password";
constexpr int kAttendees = 20;
constexpr int kSingleJoins = 10;
constexpr int kChats = 300;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* sName, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-44s no samples\n", sName);
        return;
    }
    std::sort(v.begin(), v.end());
    auto At = [&v](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    std::printf("%-44s n=%4zu  p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", sName, v.size(), At(0.5), At(0.99), v.back());
}

std::string JoinText(const std::string& sName) {
    return "<__Message__><__JoinMeeting__><__MeetingId__>" + std::to_string(kMeetingId) + "</__MeetingId__><__Password__>" +
           kPassword + "</__Password__><__Name__>" + sName + "</__Name__></__JoinMeeting__></__Message__>";
}

}  // namespace

int main() {
    const std::string sFolder = PlatformPaths::GetTempFolder() + "meetingbench-" + std::to_string(::getpid());
    std::filesystem::create_directories(sFolder);
    FakeMeetingRoom::Settings uSettings;
    uSettings.iMeetingId = kMeetingId;
    uSettings.sPassword = kPassword;
    uSettings.bCipher = true;
    FakeMeetingRoom oRoom(uSettings);
    FakeMeetingRouter oRouter;
    FakeMeetingRouter::Options uOptions;
    oRoom.Install(uOptions);
    if (!oRouter.Start(uOptions)) {
        std::fprintf(stderr, "the router did not start\n");
        return 1;
    }
    auto Start = [&](const char* sRole, const std::string& sName) {
        return std::make_unique<DriverProcess>(QL_MEETING_DRIVER, sRole, sName, oRouter.Port(), kMeetingId, kPassword, true,
                                               sFolder + "/" + sName);
    };

    auto oHost = Start("HOST", "Host");
    oHost->WaitForPrefix("READY");
    oHost->Send("<__Message__><__HostMeeting__><__Subject__>bench</__Subject__></__HostMeeting__></__Message__>");
    if (!oHost->WaitForPrefix("EXEC 47 0")) {
        std::fprintf(stderr, "the host's meeting did not start\n");
        return 1;
    }

    // Twenty attendees ready, then all join at once.
    std::vector<std::unique_ptr<DriverProcess>> vAttendees;
    for (int i = 0; i < kAttendees; ++i)
        vAttendees.push_back(Start("ATTENDEE", "A" + std::to_string(i)));
    for (auto& o : vAttendees)
        o->WaitForPrefix("READY");
    const Clock::time_point tJoin = Clock::now();
    for (int i = 0; i < kAttendees; ++i)
        vAttendees[size_t(i)]->Send(JoinText("A" + std::to_string(i)));
    std::vector<double> vJoinAtOnce;
    for (auto& o : vAttendees) {
        Clock::time_point t;
        if (o->TimeOf("EXEC 48 0", t, 10000))
            vJoinAtOnce.push_back(Ms(t - tJoin));
    }
    const std::string sFull = "LIST " + std::to_string(kAttendees + 1) + " ";
    Clock::time_point tLast = tJoin;
    int iFull = 0;
    for (DriverProcess* o : [&] {
             std::vector<DriverProcess*> v{oHost.get()};
             for (auto& a : vAttendees)
                 v.push_back(a.get());
             return v;
         }()) {
        Clock::time_point t;
        if (o->TimeOf(sFull, t, 10000)) {
            ++iFull;
            tLast = std::max(tLast, t);
        }
    }

    // Chat from the host to everybody, timed at the first attendee's front end.
    std::vector<double> vChat;
    for (int i = 0; i < kChats; ++i) {
        const std::string sText = "message " + std::to_string(i);
        const Clock::time_point t0 = Clock::now();
        oHost->Send("CHAT 0 " + sText);
        Clock::time_point t;
        if (vAttendees[0]->TimeOf("CHAT 1 0 Host to all|" + sText, t, 5000))
            vChat.push_back(Ms(t - t0));
    }

    // Single joins in a meeting of twenty-one.
    std::vector<double> vSingle;
    for (int i = 0; i < kSingleJoins; ++i) {
        auto o = Start("ATTENDEE", "S" + std::to_string(i));
        o->WaitForPrefix("READY");
        const Clock::time_point t0 = Clock::now();
        o->Send(JoinText("S" + std::to_string(i)));
        Clock::time_point t;
        if (o->TimeOf("EXEC 48 0", t, 10000))
            vSingle.push_back(Ms(t - t0));
        vAttendees.push_back(std::move(o));
    }

    std::printf("meeting bench: %d attendees at once, payload cipher on, loopback\n", kAttendees);
    Report("join at once: 51 queued -> Execute 48", vJoinAtOnce);
    Report("single join: 51 queued -> Execute 48", vSingle);
    Report("chat host -> attendee front end", vChat);
    std::printf("%-44s %d of %d front ends, last after %.1f ms (%s 2 s)\n", "twenty join at once: full lists", iFull,
                kAttendees + 1, Ms(tLast - tJoin), iFull == kAttendees + 1 && Ms(tLast - tJoin) <= 2000.0 ? "within" : "NOT within");

    for (auto& o : vAttendees)
        o->Send("QUIT");
    oHost->Send("QUIT");
    vAttendees.clear();
    oHost.reset();
    oRouter.Stop();
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
    return 0;
}
