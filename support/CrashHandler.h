#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// The dump type of the crash files: 0x51 by default (data segments, scanned and indirectly
// referenced memory), 2 (full memory) when the configuration asks for full dumps. A report
// is sent only for the default type.
extern std::atomic<int> g_iMiniDumpType;

// What runs when a fault or an uncaught exception reaches the top of any thread: it writes
// "ERRORLOG.TXT" (the loaded modules) and "CRASH.DMP" (the faulting thread's stack, in place
// of a minidump) into the crash folder, once per process.
//
// The handler runs in signal context, where nothing may allocate, lock or talk to the
// network, so it only writes files and leaves a "CRASH.PENDING" marker naming the program
// that crashed (its name and version, and the copy's path: CrashMarker) and the dump it
// wrote. The report itself (version, machine, log, cleaned configuration and the stack,
// compressed and Base64-encoded) is built and posted by the next start of a copy of that
// program (SendPendingReport), under its own settings, and only when a report server is
// configured. Every program built on the library shares the folder: a marker of another
// program that still exists is not touched; one whose program is gone from its path is
// dropped.
class CrashHandler {
public:
    static constexpr int DEFAULT_DUMP_TYPE = 0x51;
    static constexpr int FULL_MEMORY_DUMP = 2;
    static constexpr const char* ERROR_LOG_NAME = "ERRORLOG.TXT";
    static constexpr const char* DUMP_NAME = "CRASH.DMP";
    static constexpr const char* PENDING_NAME = "CRASH.PENDING";

    // Arms the handler for the whole process with its files in sFolder (normally the private
    // temporary folder). False when the folder is empty or the signals cannot be caught.
    static bool Install(const std::string& sFolder);
    // The filter: sTag is not used. Returns 1 (handled) or 0 (not ours: an earlier crash was
    // handled already, the report file could not be made, or a debugger is attached).
    static int HandleException(int iSignal, const char* sTag);
    static void WriteMiniDump(int iFile, int iSignal);
    static int WriteModuleList(int iFile);

    // Where the files of the last crash are.
    static std::string GetFolder();
    // The configuration file whose cleaned copy goes with the report.
    static void SetCacheFile(const std::string& sPath);

    // Builds and posts the report of the last crash, with the crashed run's log (the ".bak"
    // of this run's log); false when no report server is configured or it cannot be sent.
    static bool SendReport();
    // At start-up: when a run of this program (its name and version, any copy) left a crash
    // marker, send its report (when a report server is configured) and drop the marker either
    // way, saying in the log what became of it. The marker and the dump are taken (renamed to
    // names of this process) before the report is made, so a crash meanwhile leaves files of
    // its own that this report neither sends nor removes; the dump is given back afterwards
    // unless a newer one took its name. A marker of another program that still exists is left
    // as it is; one naming a program gone from its path, or no program, is removed. True only
    // when a report was sent.
    static bool SendPendingReport();
    // The report text (before URL encoding) from the given file contents; a file that was not
    // read is passed as nullptr.
    static std::string BuildReport(const std::string& sClientVersion, const std::string& sEnvironment,
                                   int iLastError, const std::string& sErrorText,
                                   const std::string* pLog, const std::string* pCache,
                                   const std::string* pDump);
    // Empties the values of the elements that hold secrets (passwords, keys, access codes),
    // keeping their markers.
    static std::string CleanCacheText(const std::string& sCache);
    // zlib (level 6) of the data appended to sOut; the compressed length, or 0 (and sOut
    // unchanged) when it would pass iCapacity bytes.
    static size_t Compress(const void* pData, size_t iSize, std::string& sOut, size_t iCapacity);

    // Re-arms the one-shot flag (tests).
    static void ResetForTesting();
};
