// Utility's processes: command lines, starting programs from an argument vector, the
// process list.
#include "support/Utility.h"

#include <cstring>
#include <strings.h>

#include "platform/PlatformProcess.h"
#include "support/MyLog.h"

// ---- Processes ---------------------------------------------------------------------------

namespace {
// Words separated by blanks; a double quote groups blanks into a word and is dropped.
std::vector<std::string> CommandLineWords(const char* sCommandLine) {
    std::vector<std::string> vWords;
    std::string sWord;
    // bInWord is separate from sWord being empty, so that a pair of quotes with nothing between
    // them still yields an empty argument.
    bool bInWord = false, bQuoted = false;
    for (const char* p = sCommandLine; *p; ++p) {
        if (*p == '"') {
            // Quotes may open or close inside a word: a "b c"d gives the two words "a" and "b cd".
            // A quote that is never closed groups everything up to the end.
            bQuoted = !bQuoted;
            bInWord = true;
        } else if (*p == ' ' && !bQuoted) {
            if (bInWord)
                vWords.push_back(sWord);
            sWord.clear();
            bInWord = false;
        } else {
            sWord.push_back(*p);
            bInWord = true;
        }
    }
    if (bInWord)
        vWords.push_back(sWord);
    return vWords;
}
}  // namespace

// Takes the first word as the executable and leaves the rest as one unsplit string. StartProcess
// does not use it; it splits the whole line with CommandLineWords.
void Utility::SplitCommandLine(const char* sCommandLine, std::string& sExecutable,
                               std::string& sParameters) {
    sExecutable.clear();
    sParameters.clear();
    if (!sCommandLine)
        return;
    const char* p = sCommandLine;
    while (*p == ' ')
        ++p;
    const char* pEnd;
    if (*p == '"') {
        ++p;
        // Blanks inside the quotes belong to the executable's path. Without a closing quote, the
        // path runs to the end of the line.
        pEnd = std::strchr(p, '"');
        if (!pEnd)
            pEnd = p + std::strlen(p);
        sExecutable.assign(p, static_cast<size_t>(pEnd - p));
        p = pEnd;
        while (*p == '"' || *p == ' ')
            ++p;
    } else {
        pEnd = std::strchr(p, ' ');
        if (!pEnd)
            pEnd = p + std::strlen(p);
        sExecutable.assign(p, static_cast<size_t>(pEnd - p));
        p = pEnd;
        while (*p == ' ')
            ++p;
    }
    sParameters = p;
}

// With bWait, true means that the program ended with exit code 0. False can therefore also mean
// that it ran and returned another code, which m_iExitCode then holds. Without bWait, true means
// only that it was started.
bool Utility::StartProcess(const char* sCommandLine, const char* sWorkingDirectory, bool bWait,
                           ProcessResult& uResult) {
    // Cleared before any check, so a failed call cannot leave the process id of an earlier one.
    uResult = ProcessResult();
    if (!sCommandLine || !*sCommandLine)
        return false;
    const bool bHasDirectory = sWorkingDirectory && *sWorkingDirectory;
    if (bHasDirectory)
        LOG_WRITE("Utility::StartProcess", 0, "sCommandLine = %s, sWorkingDirectory = %s",
                  sCommandLine, sWorkingDirectory);
    else
        LOG_WRITE("Utility::StartProcess", 0, "sCommandLine = %s", sCommandLine);
    std::vector<std::string> vArgs = CommandLineWords(sCommandLine);
    int iPid = 0, iError = 0;
    if (!PlatformProcess::Spawn(vArgs, bHasDirectory ? sWorkingDirectory : "", iPid, iError)) {
        LOG_WRITE("Utility::StartProcess", 2, "iErrorCode = %d, Error = %s", iError,
                  GetErrorText(iError));
        return false;
    }
    LOG_WRITE("Utility::StartProcess", 0, "succeeded.");
    uResult.m_iProcessId = iPid;
    if (!bWait) {
        // No caller waits on this path, and on Unix a finished child that nobody waits for stays
        // in the process table as a zombie.
        PlatformProcess::ReapInBackground(iPid);
        return true;
    }
    int iExitCode = -1;
    if (!PlatformProcess::Wait(iPid, iExitCode))
        return false;
    uResult.m_iExitCode = iExitCode;
    return iExitCode == 0;
}

// Starts without waiting. *pProcessId is written only on success, and a null pointer is allowed
// when the id is of no interest.
bool Utility::StartProcess(const char* sCommandLine, const char* sWorkingDirectory,
                           int* pProcessId) {
    ProcessResult uResult;
    bool bOk = StartProcess(sCommandLine, sWorkingDirectory, false, uResult);
    if (bOk && pProcessId)
        *pProcessId = uResult.m_iProcessId;
    return bOk;
}

bool Utility::IsProcessRunning(const char* sExecutable) {
    if (!sExecutable || !*sExecutable)
        return false;
    for (const auto& uEntry : PlatformProcess::List()) {
        // The whole name must match, ignoring case: "Tool" matches "tool" but not "tool2". The
        // form of sExecutable must therefore be the one that List reports.
        if (strcasecmp(uEntry.m_sExecutable.c_str(), sExecutable) == 0)
            return true;
    }
    return false;
}
