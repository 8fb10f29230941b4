// Figures for the newcomer's hold of a 5 (ClientTiming::m_iRejectionHoldMs): the gap from the
// router's 30 to the host (a newcomer asks to join) to the host's answer (4) reaching the
// router, with live clients in processes of their own (the tests' meeting driver) through the
// fake router's meeting room. The host sits behind the HTTPS tunnel whose send channels open
// late (the tests' slow proxy, FakeTunnelServer::SetSendChannelOpenDelay); each newcomer joins
// directly, one after another, and leaves once admitted. The hold must stay well above the
// worst gap seen, also on a loaded machine: run it beside a build, and with busy threads.
// Run by hand: build-asan/bench/AdmissionGapBench [runs] [busy threads] [direct]
//   ("direct": the host on a plain connection instead, for comparison).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/BusyThreads.h"
#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakeTunnelServer.h"
#include "common/TestCertificateAuthority.h"
#include "platform/PlatformPaths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMeetingId = 4711;
const char* const kPassword = "bench-password";
// The slow proxy of the tunnel tests: a send channel opens seven heartbeats of theirs late.
constexpr int kSendChannelOpenDelayMs = 1400;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string JoinText(const std::string& sName) {
    return "<__Message__><__JoinMeeting__><__MeetingId__>" + std::to_string(kMeetingId) + "</__MeetingId__><__Password__>" +
           kPassword + "</__Password__><__Name__>" + sName + "</__Name__></__JoinMeeting__></__Message__>";
}

// The id the room gave the member of this name once the router accepted its join; 0 until then.
int MemberId(FakeMeetingRoom& oRoom, const std::string& sName) {
    for (const auto& m : oRoom.Members())
        if (m.sUserName == sName)
            return m.iUserId;
    return 0;
}

// The host's 4 about iUserId has reached the router.
bool AdmissionSeen(FakeMeetingRoom& oRoom, int iUserId) {
    const std::string sAbout = "UserId=" + std::to_string(iUserId) + "\r";
    for (const auto& s : oRoom.SeenPackets())
        if (s.uPacket.hCommand == 4 && s.uPacket.hFrom == 1 && s.uPacket.sExtra.rfind(sAbout, 0) == 0)
            return true;
    return false;
}

bool PollFor(const std::function<bool()>& f, int iTimeoutMs) {
    const auto uEnd = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (Clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int iRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int iBusy = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const bool bDirect = argc > 3 && std::string(argv[3]) == "direct";
    const std::string sFolder = PlatformPaths::GetTempFolder() + "admissiongap-" + std::to_string(::getpid());
    std::filesystem::create_directories(sFolder);

    FakeMeetingRoom::Settings uSettings;
    uSettings.iMeetingId = kMeetingId;
    uSettings.sPassword = kPassword;
    uSettings.bHoldJoins = true;
    FakeMeetingRoom oRoom(uSettings);
    FakeMeetingRouter oRouter;
    FakeMeetingRouter::Options uOptions;
    oRoom.Install(uOptions);
    if (!oRouter.Start(uOptions)) {
        std::fprintf(stderr, "the router did not start\n");
        return 1;
    }
    TestCertificateAuthority uCA(sFolder, "gap");
    TestCertificateAuthority::Leaf uLeaf;
    FakeTunnelServer oTunnel;
    std::vector<std::string> vHostRoad;
    if (!bDirect) {
        if (!uCA.Create() || !uCA.IssueLeaf("server", {"localhost"}, {}, -1, 30, uLeaf)) {
            std::fprintf(stderr, "no certificate\n");
            return 1;
        }
        FakeTunnelServer::Options uTunnel;
        uTunnel.sCertificateFile = uLeaf.sCertificateFile;
        uTunnel.sKeyFile = uLeaf.sKeyFile;
        uTunnel.iRouterPort = oRouter.Port();
        uTunnel.iUserId = 1;
        if (!oTunnel.Start(uTunnel)) {
            std::fprintf(stderr, "the tunnel did not start\n");
            return 1;
        }
        oTunnel.SetSendChannelOpenDelay(kSendChannelOpenDelayMs);
        vHostRoad = {"--tunnel-port", std::to_string(oTunnel.Port()), "--ca", uCA.RootFile()};
    }

    auto oHost = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, "HOST", "Host", oRouter.Port(), kMeetingId, kPassword,
                                                 false, sFolder + "/Host", "", vHostRoad);
    oHost->WaitForPrefix("READY");
    // On the tunnel the connection's first start sends the host's start itself.
    if (bDirect || !oHost->WaitForPrefix("LIST 1 1:5:Host", 15000)) {
        oHost->Send("<__Message__><__HostMeeting__><__Subject__>bench</__Subject__></__HostMeeting__></__Message__>");
        if (!oHost->WaitForPrefix("LIST 1 1:5:Host", 30000)) {
            std::fprintf(stderr, "the host's meeting did not start\n%s", oHost->Dump().c_str());
            return 1;
        }
    }

    std::unique_ptr<BusyThreads> oBusy = iBusy > 0 ? std::make_unique<BusyThreads>(iBusy) : nullptr;
    std::vector<double> vGaps;
    for (int i = 0; i < iRuns; ++i) {
        const std::string sName = "N" + std::to_string(i);
        auto oNewcomer = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, "ATTENDEE", sName, oRouter.Port(), kMeetingId,
                                                         kPassword, false, sFolder + "/" + sName);
        oNewcomer->WaitForPrefix("READY");
        oNewcomer->Send(JoinText(sName));
        int iId = 0;
        if (!PollFor([&] { return (iId = MemberId(oRoom, sName)) != 0; }, 60000)) {
            std::fprintf(stderr, "%s was not accepted\n", sName.c_str());
            break;
        }
        const Clock::time_point t0 = Clock::now();
        oRoom.ReleaseJoin(oRouter, iId);
        if (!PollFor([&] { return AdmissionSeen(oRoom, iId); }, 60000)) {
            std::fprintf(stderr, "the host did not admit %s\n%s", sName.c_str(), oHost->Dump().c_str());
            break;
        }
        vGaps.push_back(Ms(Clock::now() - t0));
        oNewcomer->WaitForPrefix("LIST ", 30000);
        oNewcomer->Finish();
    }
    oBusy.reset();

    std::printf("admission gap, router's 30 to the host's 4 at the router, host %s\n",
                bDirect ? "direct" : "behind the HTTPS tunnel with the slow proxy");
    std::printf("runs %zu  busy threads %d  load %s\n", vGaps.size(), iBusy, BenchFigures::LoadAverage().c_str());
    std::printf("median %8.1f ms  p90 %8.1f ms  max %8.1f ms\n", BenchFigures::Percentile(vGaps, 0.5),
                BenchFigures::Percentile(vGaps, 0.9), vGaps.empty() ? 0.0 : *std::max_element(vGaps.begin(), vGaps.end()));
    oHost->Finish();
    oTunnel.Stop();
    oRouter.Stop();
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
    return vGaps.size() == size_t(iRuns) ? 0 : 1;
}
