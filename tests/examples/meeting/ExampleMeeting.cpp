// A meeting to watch the join example in, on this machine alone: the tests' fake meeting
// router on 127.0.0.1 and a live client of the tests' meeting driver hosting the meeting and
// admitting whoever joins. It prints the line that joins it, then who joins and who leaves as
// the host's participant list shows it, and runs until Ctrl+C.
//
//   ExampleMeeting [<meeting id>]

#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "common/DriverMeeting.h"

namespace {

constexpr int kWaitMs = 60000;

// The participants of a "LIST <count> <id>:<type>:<name> ..." line of the meeting driver, by
// user id. A name may hold blanks: an entry runs up to the next " <id>:<type>:".
std::map<int, std::string> Participants(const std::string& sLine) {
    std::map<int, std::string> m;
    auto EntryAt = [&](size_t i) {
        size_t j = i;
        for (int iField = 0; iField < 2; ++iField) {
            const size_t iDigits = j;
            while (j < sLine.size() && std::isdigit(static_cast<unsigned char>(sLine[j])))
                ++j;
            if (j == iDigits || j >= sLine.size() || sLine[j] != ':')
                return std::string::npos;
            ++j;
        }
        return j;
    };
    size_t i = sLine.find(' ', sizeof "LIST");
    while (i != std::string::npos) {
        const size_t iName = EntryAt(i + 1);
        if (iName == std::string::npos) {
            i = sLine.find(' ', i + 1);
            continue;
        }
        size_t iEnd = sLine.find(' ', iName);
        while (iEnd != std::string::npos && EntryAt(iEnd + 1) == std::string::npos)
            iEnd = sLine.find(' ', iEnd + 1);
        m[std::atoi(sLine.c_str() + i + 1)] = sLine.substr(iName, iEnd == std::string::npos ? std::string::npos : iEnd - iName);
        i = iEnd;
    }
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
            // The host's participant list, as its front end was last given it; the host is in
            // it from the start.
            size_t iNextLine = 0;
            std::map<int, std::string> mParticipants;
            bool bListed = false;
            const timespec uPoll {0, 200 * 1000 * 1000};
            while (sigtimedwait(&uEnd, nullptr, &uPoll) < 0) {
                for (const std::string& sLine : pHost->LinesAfter(iNextLine)) {
                    if (sLine.rfind("LIST ", 0) != 0)
                        continue;
                    std::map<int, std::string> mNow = Participants(sLine);
                    if (bListed)
                        SayChanges(mParticipants, mNow);
                    mParticipants = std::move(mNow);
                    bListed = true;
                }
            }
            iStatus = 0;
        }
    }
    std::error_code uError;
    std::filesystem::remove_all(sFolder, uError);
    return iStatus;
}
