#include "platform/ThreadPriority.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool ThreadPriority::RaiseCurrentThread(std::string& sError) {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    int iCurrent = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (iCurrent == -1 && errno != 0) {
        sError = std::strerror(errno);
        return false;
    }
    // RLIMIT_NICE r lets an unprivileged thread go down to nice 20 - r. Staying within it
    // means root gets no more than any other user.
    struct rlimit limit {};
    int iFloor = iCurrent;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        int iAllowed = 20 - static_cast<int>(limit.rlim_cur);
        if (iAllowed < iFloor)
            iFloor = iAllowed;
    }
    if (iFloor >= iCurrent)
        return true;  // nothing better is allowed without privilege
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), iFloor) != 0) {
        sError = std::strerror(errno);
        return false;
    }
    return true;
}
