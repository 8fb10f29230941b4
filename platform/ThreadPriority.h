#pragma once

#include <string>

// "Time-critical" threads: raised to the best priority the process may take without
// privilege. Never a real-time policy (SCHED_FIFO / SCHED_RR), even as root.
class ThreadPriority {
public:
    // Lowers the calling thread's nice value as far as RLIMIT_NICE allows an unprivileged
    // process. False with a reason when the change was refused; the thread runs on as it was.
    static bool RaiseCurrentThread(std::string& sError);

    // For a thread that must run soon after it wakes but needs little processor (a 10-ms
    // audio tick): asks the fair scheduler for time slices of iMicroseconds for the calling
    // thread. Since Linux 6.12 a thread with short slices is picked sooner on waking, for
    // the same share of the processor; older kernels take the request and ignore it. The
    // policy and the nice value stay as they were; a thread under another policy is left
    // alone (false). False with a reason when the kernel refused.
    static bool RequestShortSlices(int iMicroseconds, std::string& sError);
};
