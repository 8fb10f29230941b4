#include "platform/ThreadPriority.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sched.h>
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

namespace {

// The kernel's struct sched_attr (the C library has no wrapper for these calls).
struct SchedulingAttributes {
    uint32_t uSize;
    uint32_t uPolicy;
    uint64_t uFlags;
    int32_t iNice;
    uint32_t uPriority;
    uint64_t uRuntime;
    uint64_t uDeadline;
    uint64_t uPeriod;
    uint32_t uUtilMin;
    uint32_t uUtilMax;
};

}  // namespace

bool ThreadPriority::RequestShortSlices(int iMicroseconds, std::string& sError) {
    SchedulingAttributes uAttributes{};
    if (syscall(SYS_sched_getattr, 0, &uAttributes, unsigned(sizeof uAttributes), 0u) != 0) {
        sError = std::strerror(errno);
        return false;
    }
    if (uAttributes.uPolicy != SCHED_OTHER && uAttributes.uPolicy != SCHED_BATCH) {
        sError = "the thread is not under the fair scheduler";
        return false;
    }
    // Everything read back stays, the nice value included; only the slice changes.
    uAttributes.uSize = sizeof uAttributes;
    uAttributes.uFlags = 0;
    uAttributes.uRuntime = uint64_t(iMicroseconds > 0 ? iMicroseconds : 0) * 1000;
    if (syscall(SYS_sched_setattr, 0, &uAttributes, 0u) != 0) {
        sError = std::strerror(errno);
        return false;
    }
    return true;
}
