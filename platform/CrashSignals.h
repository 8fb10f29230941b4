#pragma once

#include <cstddef>
#include <cstdint>

// The Linux side of the crash handler: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) and std::terminate reach one handler, and the handler writes its files with the
// async-signal-safe primitives below (open/write/close, backtrace_symbols_fd). Nothing here
// allocates once installed.
class CrashSignals {
public:
    // Called on the faulting thread: the signal number, or 0 for std::terminate. The return
    // value follows the exception-filter convention (1 handled, 0 continue); either way the
    // process then ends with the signal's default action.
    using Handler = int (*)(int iSignal);

    // Installs pHandler for the fatal signals and std::terminate (the process's one handler,
    // later calls replace it). Warms up the unwinder so that the first backtrace in signal
    // context does not have to load it. False when a signal action cannot be set.
    static bool Install(Handler pHandler);
    // Restores the default actions and the previous terminate handler (tests).
    static void Uninstall();

    // Creates (truncating) a report file for writing, mode 0600, synchronous writes, never
    // through a symbolic link. Returns the descriptor or -1.
    static int CreateReportFile(const char* sPath);
    // One block per loaded ELF module, in address order, in UTF-16LE with CR LF line ends,
    // followed by the end line naming sFileName. Returns the number of modules written.
    static int WriteModuleList(int iFile, const char* sFileName);
    // The faulting thread's stack as symbolised text lines (stands in for a minidump).
    static void WriteBacktrace(int iFile, int iSignal);
    // True when a tracer (debugger) is attached to the process.
    static bool IsDebuggerAttached();
    // Async-signal-safe write of a whole buffer; false on a write error.
    static bool WriteAll(int iFile, const void* pData, size_t iLength);
};
