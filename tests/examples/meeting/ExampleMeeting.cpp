// A meeting to watch the join example in, on this machine alone: the tests' fake meeting
// router on 127.0.0.1 and a live client of the tests' meeting driver hosting the meeting and
// admitting whoever joins. It prints the line that joins it, then who joins (once the host
// admitted them) and who leaves (their connection ended), and runs until Ctrl+C.
//
//   ExampleMeeting [<meeting id>]

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "common/DriverMeeting.h"

namespace {

constexpr int kWaitMs = 60000;

// Who is in the meeting as the router sees it, by user id: the host, and every attendee the
// host admitted, while its connection lasts.
std::map<int, std::string> InTheMeeting(FakeMeetingRoom& oRoom) {
    std::map<int, std::string> m;
    for (const FakeMeetingRoom::Member& u : oRoom.Members())
        if (u.iConnection >= 0 && (u.bHost || u.bAdmitted))
            m[u.iUserId] = u.sUserName;
    return m;
}

// Says who came and who went between two participant lists.
void SayChanges(const std::map<int, std::string>& mBefore, const std::map<int, std::string>& mNow) {
    for (const auto& [iUserId, sName] : mNow)
        if (!mBefore.count(iUserId))
            std::printf("%s joined the meeting\n", sName.c_str());
    for (const auto& [iUserId, sName] : mBefore)
        if (!mNow.count(iUserId))
            std::printf("%s left the meeting\n", sName.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int iMeetingId = argc > 1 ? std::atoi(argv[1]) : 4711;
    if (argc > 2 || iMeetingId <= 0) {
        std::fprintf(stderr, "usage: ExampleMeeting [<meeting id>]\n");
        return 2;
    }
    // Ctrl+C and a kill are waited for below, not delivered.
    sigset_t uEnd;
    sigemptyset(&uEnd);
    sigaddset(&uEnd, SIGINT);
    sigaddset(&uEnd, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &uEnd, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The host's program folder (its configuration and log go there), private to this run.
    const std::filesystem::path uTemp = std::filesystem::temp_directory_path() / "quillora-example-meeting-XXXXXX";
    std::string sFolder = uTemp.string();
    if (!mkdtemp(sFolder.data())) {
        std::perror("ExampleMeeting: mkdtemp");
        return 1;
    }
    int iStatus = 1;
    {
        DriverMeeting oMeeting(QL_MEETING_DRIVER, "", iMeetingId);
        DriverProcess* pHost = oMeeting.Open() ? oMeeting.Start(sFolder, "HOST", "Hal", kWaitMs) : nullptr;
        if (!pHost || !DriverMeeting::HostMeeting(*pHost, "Example", kWaitMs)) {
            std::fprintf(stderr, "ExampleMeeting: the meeting could not be opened\n%s", oMeeting.Dumps().c_str());
        } else {
            const std::string sAddress = "127.0.0.1:" + std::to_string(oMeeting.m_uRouter.Port());
            std::printf("meeting %d is open at %s, hosted by Hal, who admits whoever joins\n", iMeetingId,
                        sAddress.c_str());
            std::printf("join it with: %s %s %d <your name>\n", QL_JOIN_MEETING_PROGRAM, sAddress.c_str(), iMeetingId);
            std::printf("Ctrl+C ends the meeting\n");
            std::fflush(stdout);
            std::map<int, std::string> mIn = InTheMeeting(*oMeeting.m_oRoom);
            const timespec uPoll {0, 200 * 1000 * 1000};
            while (sigtimedwait(&uEnd, nullptr, &uPoll) < 0) {
                std::map<int, std::string> mNow = InTheMeeting(*oMeeting.m_oRoom);
                SayChanges(mIn, mNow);
                mIn = std::move(mNow);
            }
            iStatus = 0;
        }
    }
    std::error_code uError;
    std::filesystem::remove_all(sFolder, uError);
    return iStatus;
}
