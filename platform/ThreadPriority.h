#pragma once

#include <string>

// "Time-critical" threads: raised to the best priority the process may take without
// privilege. Never a real-time policy (SCHED_FIFO / SCHED_RR), even as root.
class ThreadPriority {
public:
    // Lowers the calling thread's nice value as far as RLIMIT_NICE allows an unprivileged
    // process. False with a reason when the change was refused; the thread runs on as it was.
    static bool RaiseCurrentThread(std::string& sError);
};
