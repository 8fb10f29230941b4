// File transfer between two live clients (each in a process of its own, the tests' file
// transfer driver) through the fake router's meeting room on loopback: one file of 100 MiB
// (incompressible), blocks of 8,192 bytes. Prints the block transfer's rate (from accepting
// the offer to the receiver's last block), and packing and unpacking timed apart, in this
// process, on the same data.
//
//   FileTransferBench [MiB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "platform/PlatformPaths.h"
#include "support/CZLib.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int iMiB = argc > 1 ? std::atoi(argv[1]) : 100;
    const int64_t iBytes = int64_t(iMiB) << 20;
    const std::string sFolder = PlatformPaths::GetTempFolder() + "filetransferbench-" + std::to_string(getpid());
    std::filesystem::create_directories(sFolder + "/source");
    std::filesystem::create_directories(sFolder + "/target");
    const std::string sFile = sFolder + "/source/big.bin";
    {
        std::mt19937_64 r(42);
        std::ofstream out(sFile, std::ios::binary);
        std::vector<uint64_t> v(1 << 16);
        for (int64_t i = 0; i < iBytes; i += int64_t(v.size() * 8)) {
            for (auto& x : v)
                x = r();
            out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(std::min<int64_t>(iBytes - i, int64_t(v.size() * 8))));
        }
    }

    // Packing and unpacking alone.
    auto t0 = Clock::now();
    CZLib uZip;
    std::string sArchive = uZip.CreateNewZip();
    uZip.AddFileToArchive(sFile.c_str(), int(sFile.find_last_of('/')));
    uZip.FinalizeZip();
    auto t1 = Clock::now();
    const int64_t iArchive = int64_t(std::filesystem::file_size(sArchive));
    std::filesystem::create_directories(sFolder + "/unpacked");
    CZLib uUnzip;
    bool bUnpacked = uUnzip.UnZip(sArchive.c_str(), (sFolder + "/unpacked").c_str());
    auto t2 = Clock::now();
    std::filesystem::remove(sArchive);

    FakeMeetingRoom::Settings u;
    u.sPassword = "pw-bench";
    u.bKeepSeen = false;
    FakeMeetingRoom oRoom(u);
    FakeMeetingRouter oRouter;
    FakeMeetingRouter::Options uOptions;
    oRoom.Install(uOptions);
    // The router and its room still check every packet they relay, but keep none: 100 MB of
    // blocks held in the test router would measure its memory growth rather than the clients.
    uOptions.bKeepPackets = false;
    if (!oRouter.Start(uOptions)) {
        std::fprintf(stderr, "router did not start\n");
        return 1;
    }
    DriverProcess oA(QL_FILE_TRANSFER_DRIVER, "HOST", "Ada", oRouter.Port(), u.iMeetingId, u.sPassword, false, sFolder + "/Ada");
    oA.WaitForPrefix("READY", 30000);
    oA.Send("<__Message__><__HostMeeting__><__Subject__>Bench</__Subject__></__HostMeeting__></__Message__>");
    oA.WaitForPrefix("EXEC 47 0", 30000);
    DriverProcess oB(QL_FILE_TRANSFER_DRIVER, "ATTENDEE", "Bob", oRouter.Port(), u.iMeetingId, u.sPassword, false, sFolder + "/Bob");
    oB.WaitForPrefix("READY", 30000);
    oB.Send("<__Message__><__JoinMeeting__><__MeetingId__>" + std::to_string(u.iMeetingId) +
            "</__MeetingId__><__Password__>pw-bench</__Password__><__Name__>Bob</__Name__></__JoinMeeting__></__Message__>");
    if (!oB.WaitForPrefix("EXEC 48 0", 30000) || !oA.WaitForPrefix("LIST 2", 30000)) {
        std::fprintf(stderr, "meeting not joined\n%s%s", oA.Dump().c_str(), oB.Dump().c_str());
        return 1;
    }
    const int B = oRoom.UserIdOf("Bob");
    // The product's trace bits and log level (the drivers start at their most talkative):
    // block traffic is not logged beyond the controller's one record per packet.
    for (DriverProcess* o : {&oA, &oB}) {
        o->Send("TRACE 0");
        o->Send("LOGLEVEL 3");
    }
    oA.Send("BLOCKSIZE 8192");
    auto t3 = Clock::now();
    oA.Send("SEND " + std::to_string(B) + " " + sFile);
    if (!oB.WaitForPrefix("OFFER ", 600000)) {
        std::fprintf(stderr, "no offer\n");
        return 1;
    }
    auto t4 = Clock::now();
    std::string sOffer;
    oB.Count([&](const std::string& s) {
        if (s.rfind("OFFER ", 0) == 0)
            sOffer = s;
        return false;
    });
    std::istringstream in(sOffer.substr(6));
    int iFrom = 0, iFileId = 0;
    in >> iFrom >> iFileId;
    oB.Send("ACCEPT " + std::to_string(iFileId) + " " + sFolder + "/target");
    auto t5 = Clock::now();
    Clock::time_point t6, t7;
    if (!oB.TimeOf("PROGRESS ", t6, 3600000) || !oA.TimeOf("EXEC 27 Y", t7, 600000)) {
        std::fprintf(stderr, "transfer did not finish\n%s%s", oA.Dump().c_str(), oB.Dump().c_str());
        return 1;
    }
    const bool bSame = std::filesystem::file_size(sFolder + "/target/big.bin") == uint64_t(iBytes);
    const double fMB = double(iArchive) / 1e6;
    std::printf("file %d MiB, archive %.1f MB, blocks of 8192 bytes\n", iMiB, fMB);
    std::printf("packing alone:       %.2f s (%.1f MB/s)\n", Seconds(t0, t1), fMB / Seconds(t0, t1));
    std::printf("unpacking alone:     %.2f s (%.1f MB/s)%s\n", Seconds(t1, t2), fMB / Seconds(t1, t2),
                bUnpacked ? "" : " FAILED");
    std::printf("sender packs+offers: %.2f s\n", Seconds(t3, t4));
    std::printf("blocks (accept to last block): %.2f s = %.1f MB/s\n", Seconds(t5, t6), fMB / Seconds(t5, t6));
    std::printf("accept to sender told done (incl. unpacking): %.2f s\n", Seconds(t5, t7));
    std::printf("received file %s\n", bSame ? "complete" : "WRONG SIZE");
    oA.Finish();
    oB.Finish();
    oRouter.Stop();
    std::filesystem::remove_all(sFolder);
    return bSame ? 0 : 1;
}
