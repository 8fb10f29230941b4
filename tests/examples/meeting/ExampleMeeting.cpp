// A meeting to watch the join example in, on this machine alone: the tests' fake meeting
// router on 127.0.0.1 and a live client of the tests' meeting driver hosting the meeting and
// admitting whoever joins. It prints the line that joins it and runs until Ctrl+C.
//
//   ExampleMeeting [<meeting id>]

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/DriverMeeting.h"

namespace {

constexpr int kWaitMs = 60000;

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
            int iSignal = 0;
            sigwait(&uEnd, &iSignal);
            iStatus = 0;
        }
    }
    std::error_code uError;
    std::filesystem::remove_all(sFolder, uError);
    return iStatus;
}
