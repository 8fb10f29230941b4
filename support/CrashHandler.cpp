#include "support/CrashHandler.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/CrashSignals.h"
#include "support/ClientBase.h"
#include "support/CrashMarker.h"
#include "support/ErrorHandler.h"
#include "support/MyLog.h"
#include "support/SecretMask.h"
#include "support/Utility.h"

std::atomic<int> g_iMiniDumpType{CrashHandler::DEFAULT_DUMP_TYPE};

namespace {

std::atomic<bool> g_bArmed{true};
// Paths prepared at installation: the handler cannot build strings.
char g_sErrorLogPath[PATH_MAX];
char g_sDumpPath[PATH_MAX];
char g_sPendingPath[PATH_MAX];
// Where the handler writes the marker before it renames it into place (a reader never sees
// half a marker).
char g_sPendingNewPath[PATH_MAX + 48];
// The marker: the program's lines, prepared at installation; the handler appends the
// crash's own.
char g_aMarker[2 * PATH_MAX];
size_t g_iMarkerLength = 0;

// Guards g_sFolder and g_sCacheFile.
std::mutex g_uPathLock;
std::string g_sFolder;
std::string g_sCacheFile;

constexpr const char* kPending = "CrashHandler::SendPendingReport";

int Filter(int iSignal) {
    return CrashHandler::HandleException(iSignal, "Default");
}

void DebugOutput(const char* s) {
    CrashSignals::WriteAll(STDERR_FILENO, s, std::strlen(s));
}

// Leaves the marker naming this program, this process and its dump (nullptr: none).
// Signal context.
void WritePendingMarker(const struct stat* pDump) {
    const long iPid = static_cast<long>(getpid());
    const size_t n = CrashMarker::AppendCrashLines(g_aMarker, g_iMarkerLength, sizeof(g_aMarker), iPid, pDump);
    if (!CrashMarker::HeldName(g_sPendingPath, iPid, "new", g_sPendingNewPath, sizeof(g_sPendingNewPath)))
        return;
    const int iMarker = CrashSignals::CreateReportFile(g_sPendingNewPath);
    if (iMarker < 0)
        return;
    const bool bWritten = CrashSignals::WriteAll(iMarker, g_aMarker, n);
    close(iMarker);
    if (!bWritten || rename(g_sPendingNewPath, g_sPendingPath) != 0)
        unlink(g_sPendingNewPath);
}

bool ReadWhole(const std::string& sPath, std::string& sData) {
    int64_t iSize = 0;
    return !sPath.empty() && Utility::GetFileData(sPath.c_str(), iSize, sData);
}

// "<name>: original size = %d, compressed size = %d, base64-encoded size = %d" and the
// Base64 data with line breaks; empty statistics when the file was not read. The compressed
// data may take iSlack bytes more than the file.
void EncodeFile(const char* sName, const std::string* pData, size_t iSlack, std::string& sStats,
                std::string& sSize, std::string& sBase64) {
    sStats.clear();
    sBase64.clear();
    if (!pData) {
        // Assigned from a temporary: GCC 12 takes a literal assigned here for an overlapping copy.
        sSize = std::string("0");
        return;
    }
    std::string sCompressed;
    const size_t iCompressed =
        CrashHandler::Compress(pData->data(), pData->size(), sCompressed, pData->size() + iSlack);
    if (iCompressed > 0)
        Utility::Base64Encode(sCompressed.data(), sCompressed.size(), sBase64, true);
    sSize = std::to_string(pData->size());
    char sLine[160];
    std::snprintf(sLine, sizeof(sLine),
                  "%s: original size = %zu, compressed size = %zu, base64-encoded size = %zu",
                  sName, pData->size(), iCompressed, sBase64.size());
    sStats = sLine;
}

// The name of a marker or dump while this process holds it.
std::string HeldPath(const std::string& sPath, const char* sSuffix) {
    char sHeld[PATH_MAX + 48];
    return CrashMarker::HeldName(sPath.c_str(), static_cast<long>(getpid()), sSuffix, sHeld, sizeof(sHeld))
               ? std::string(sHeld)
               : std::string();
}

// Puts a held file back under its name, unless a newer one took the name meanwhile: the held
// one is then the older, and dropped, as the newer one's writing would have dropped it.
void GiveBack(const std::string& sHeld, const std::string& sName) {
    if (link(sHeld.c_str(), sName.c_str()) == 0 || errno == EEXIST) {
        unlink(sHeld.c_str());
        return;
    }
    // A file system without hard links.
    rename(sHeld.c_str(), sName.c_str());
}

// Files held by a process that ended while it held them (killed while it wrote its marker or
// sent a report): a taken dump goes back under its name, a marker is dropped (a report is
// never tried twice).
void RemoveAbandoned(const std::string& sFolder) {
    std::unique_ptr<DIR, int (*)(DIR*)> pFolder(opendir(sFolder.c_str()), &closedir);
    if (!pFolder)
        return;
    std::vector<std::string> vNames;
    while (const dirent* pEntry = readdir(pFolder.get()))
        vNames.emplace_back(pEntry->d_name);
    pFolder.reset();
    for (const std::string& sName : vNames) {
        for (const char* sBase : {CrashHandler::PENDING_NAME, CrashHandler::DUMP_NAME}) {
            long iPid = 0;
            std::string sSuffix;
            if (!CrashMarker::ParseHeldName(sName, sBase, iPid, sSuffix) || iPid == static_cast<long>(getpid()))
                continue;
            // Still running, or a process of another user now has the number: not ours to touch.
            if (kill(static_cast<pid_t>(iPid), 0) == 0 || errno != ESRCH)
                continue;
            const bool bDump = std::strcmp(sBase, CrashHandler::DUMP_NAME) == 0 && sSuffix == "taken";
            if (bDump)
                GiveBack(sFolder + sName, sFolder + CrashHandler::DUMP_NAME);
            else
                unlink((sFolder + sName).c_str());
            LOG_WRITE(kPending, 0, "%s%s was held by process %ld, which has ended: %s", sFolder.c_str(), sName.c_str(),
                      iPid, bDump ? "put back" : "removed");
        }
    }
}

// Builds and posts the report of the last crash with the dump at sDumpPath (none when empty).
bool PostCrashReport(const std::string& sDumpPath, int iLastError) {
    std::string sCachePath;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        sCachePath = g_sCacheFile;
    }
    std::string sLog, sCache, sDump;
    // The report is sent by the run after the crash, whose start moved the crashed run's log
    // to ".bak": the current file holds only this run's first lines.
    MyLog* pLog = g_oMyLog;
    const std::string sLogPath = pLog ? pLog->GetBakFile() : std::string();
    const bool bLog = ReadWhole(sLogPath, sLog);
    const bool bCache = ReadWhole(sCachePath, sCache);
    const bool bDump = ReadWhole(sDumpPath, sDump);

    ErrorHandler uEnvironment;
    uEnvironment.GetIEVersion();
    uEnvironment.GetWindowsVersion();
    uEnvironment.GetHostNameAndIP();
    std::string sEnvironment = "\nComputer Name: " + uEnvironment.m_sComputerName +
                               "\nComputer IP: " + uEnvironment.m_sComputerIP +
                               "\nOS: " + uEnvironment.m_sWindowsVersion +
                               "\nIE: " + uEnvironment.m_sIEVersion +
                               "\nIE Minor: " + uEnvironment.m_sIEMinorVersion +
                               "\nIE Build: " + uEnvironment.m_sIEBuild;
    std::string sVersion = ClientBase::m_sClientVersion.Get();
    if (sVersion.empty()) {
        int64_t iSize = 0;
        Utility::GetFileData("version.txt", iSize, sVersion);
    }
    const std::string sReport = CrashHandler::BuildReport(
        sVersion, sEnvironment, iLastError, Utility::GetErrorText(iLastError), bLog ? &sLog : nullptr,
        bCache ? &sCache : nullptr, bDump ? &sDump : nullptr);
    return ErrorHandler::PostReport(sReport);
}

// Sends the report of this program's crash whose marker this process took, with the dump that
// crash wrote: the dump is taken as well, so that a crash during the sending writes a dump of
// its own, and given back afterwards. False when it was not sent (logged either way).
bool ReportTakenCrash(const CrashMarker& uMarker, const std::string& sDumpPath, int iLastError) {
    const std::string sCrash = uMarker.Describe();
    if (!ErrorHandler::IsReportServerConfigured()) {
        LOG_WRITE(kPending, 0, "a crash of this program, %s, was seen and not sent: %s", sCrash.c_str(),
                  ErrorHandler::AreReportsAllowed() ? "no report server is configured" : "error reports are switched off");
        return false;
    }
    const std::string sTakenDump = HeldPath(sDumpPath, "taken");
    bool bTaken = !sTakenDump.empty() && rename(sDumpPath.c_str(), sTakenDump.c_str()) == 0;
    if (bTaken) {
        struct stat uDump {};
        const bool bSame = stat(sTakenDump.c_str(), &uDump) == 0 && uMarker.CheckDump(uDump) != CrashMarker::DumpCheck::Other;
        if (!bSame) {
            GiveBack(sTakenDump, sDumpPath);
            bTaken = false;
            LOG_WRITE(kPending, 0, "%s is not the dump of this crash (%s): the report goes without one",
                      sDumpPath.c_str(), uMarker.WroteNoDump() ? "it wrote none" : "a later crash wrote it");
        }
    }
    const bool bSent = PostCrashReport(bTaken ? sTakenDump : std::string(), iLastError);
    if (bTaken)
        GiveBack(sTakenDump, sDumpPath);
    if (bSent)
        LOG_WRITE(kPending, 0, "a crash of this program, %s, was seen: its report was sent", sCrash.c_str());
    else
        LOG_WRITE(kPending, 0, "a crash of this program, %s, was seen and not sent: the report server could not be reached",
                  sCrash.c_str());
    return bSent;
}

}  // namespace

bool CrashHandler::Install(const std::string& sFolder) {
    if (sFolder.empty())
        return false;
    std::string sBase = sFolder;
    if (sBase.back() != '/')
        sBase.push_back('/');
    const std::string sLog = sBase + ERROR_LOG_NAME, sDump = sBase + DUMP_NAME,
                      sPending = sBase + PENDING_NAME;
    if (sPending.size() >= PATH_MAX)
        return false;
    // A program line cut short would name another program: a marker too long for its
    // buffer names none, and the next start of any program drops it.
    const std::string sProgramLines = CrashMarker::ProgramLines(CrashMarker::ThisProgram());
    const size_t iCrashLines = 160;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        g_sFolder = sBase;
        g_iMarkerLength = sProgramLines.size() + iCrashLines <= sizeof(g_aMarker) ? sProgramLines.size() : 0;
        std::memcpy(g_aMarker, sProgramLines.data(), g_iMarkerLength);
        std::memcpy(g_sErrorLogPath, sLog.c_str(), sLog.size() + 1);
        std::memcpy(g_sDumpPath, sDump.c_str(), sDump.size() + 1);
        std::memcpy(g_sPendingPath, sPending.c_str(), sPending.size() + 1);
    }
    return CrashSignals::Install(Filter);
}

std::string CrashHandler::GetFolder() {
    std::lock_guard<std::mutex> lock(g_uPathLock);
    return g_sFolder;
}

void CrashHandler::SetCacheFile(const std::string& sPath) {
    std::lock_guard<std::mutex> lock(g_uPathLock);
    g_sCacheFile = sPath;
}

int CrashHandler::HandleException(int iSignal, const char* /*sTag*/) {
    // The test and the disarming are one step: only the first caller passes.
    if (!g_bArmed.exchange(false))
        return 0;
    int iFile = CrashSignals::CreateReportFile(g_sErrorLogPath);
    if (iFile < 0) {
        DebugOutput("Error creating exception report\r\n");
        return 0;
    }
    WriteModuleList(iFile);
    close(iFile);
    iFile = CrashSignals::CreateReportFile(g_sDumpPath);
    // The dump as written, so that the report of this crash never carries one that a later
    // crash wrote under the same name.
    struct stat uDump {};
    bool bDump = false;
    if (iFile >= 0) {
        WriteMiniDump(iFile, iSignal);
        bDump = fstat(iFile, &uDump) == 0;
        close(iFile);
    }
    if (CrashSignals::IsDebuggerAttached())
        return 0;
    // A full-memory dump is the kernel's core file (the signal's default action that follows);
    // only the default dump type is reported.
    if (g_iMiniDumpType.load() == DEFAULT_DUMP_TYPE) {
        // The marker names the program that crashed: another program built on the library
        // may share the folder, and must not report this crash under its own settings.
        WritePendingMarker(bDump ? &uDump : nullptr);
    }
    return 1;
}

void CrashHandler::WriteMiniDump(int iFile, int iSignal) {
    DebugOutput("writing minidump\r\n");
    CrashSignals::WriteBacktrace(iFile, iSignal);
}

int CrashHandler::WriteModuleList(int iFile) {
    return CrashSignals::WriteModuleList(iFile, ERROR_LOG_NAME);
}

size_t CrashHandler::Compress(const void* pData, size_t iSize, std::string& sOut, size_t iCapacity) {
    z_stream uStream {};
    if (deflateInit(&uStream, 6) != Z_OK)
        return 0;
    std::string sResult;
    const auto* pInput = static_cast<const unsigned char*>(pData);
    size_t iOffset = 0;
    unsigned char aChunk[4096];
    int iFlush;
    do {
        const size_t iTake = std::min<size_t>(4096, iSize - iOffset);
        uStream.next_in = const_cast<unsigned char*>(pInput + iOffset);
        uStream.avail_in = static_cast<uInt>(iTake);
        iOffset += iTake;
        iFlush = iOffset >= iSize ? Z_FINISH : Z_NO_FLUSH;
        do {
            uStream.next_out = aChunk;
            uStream.avail_out = sizeof(aChunk);
            deflate(&uStream, iFlush);
            const size_t iHave = sizeof(aChunk) - uStream.avail_out;
            if (sResult.size() + iHave > iCapacity) {
                deflateEnd(&uStream);
                return 0;
            }
            sResult.append(reinterpret_cast<const char*>(aChunk), iHave);
        } while (uStream.avail_out == 0);
    } while (iFlush != Z_FINISH);
    deflateEnd(&uStream);
    sOut += sResult;
    return sResult.size();
}

std::string CrashHandler::CleanCacheText(const std::string& sCache) {
    std::string sText = sCache;
    // Every element "<__NAME__>value</__NAME__>" whose name marks a secret loses its value.
    size_t iPos = 0;
    while ((iPos = sText.find("<__", iPos)) != std::string::npos) {
        const size_t iNameStart = iPos + 3;
        const size_t iNameEnd = sText.find("__>", iNameStart);
        if (iNameEnd == std::string::npos)
            break;
        const std::string sName = sText.substr(iNameStart, iNameEnd - iNameStart);
        const size_t iValueStart = iNameEnd + 3;
        if (sName.empty() || sName[0] == '/' || sName.find_first_of("<> \r\n") != std::string::npos) {
            iPos = iNameStart;
            continue;
        }
        const std::string sClose = "</__" + sName + "__>";
        const size_t iValueEnd = sText.find(sClose, iValueStart);
        if (iValueEnd == std::string::npos) {
            iPos = iValueStart;
            continue;
        }
        const bool bSecret = SecretMask::IsSecretName(sName) ||
                             sName.find("AES_KEY") != std::string::npos ||
                             sName.find("AES_IV") != std::string::npos;
        if (bSecret) {
            sText.erase(iValueStart, iValueEnd - iValueStart);
            iPos = iValueStart + sClose.size();
        } else {
            // Elements nest (the whole file is one "<__CACHE__>" element): look inside.
            iPos = iValueStart;
        }
    }
    return sText;
}

std::string CrashHandler::BuildReport(const std::string& sClientVersion,
                                      const std::string& sEnvironment, int iLastError,
                                      const std::string& sErrorText, const std::string* pLog,
                                      const std::string* pCache, const std::string* pDump) {
    std::string sDumpPath, sFolder;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        sDumpPath = g_sDumpPath;
        sFolder = g_sFolder;
    }
    std::string sLogStats, sLogSize, sLogData, sCacheStats, sCacheSize, sCacheData, sDumpStats,
        sDumpSize, sDumpData;
    // The log and the configuration go as they are written: a NUL after either would reach
    // the report's reader as a stray character at its end.
    EncodeFile("Log", pLog, 1000, sLogStats, sLogSize, sLogData);
    std::string sCleanCache;
    if (pCache)
        sCleanCache = CleanCacheText(*pCache);
    EncodeFile("Cache", pCache ? &sCleanCache : nullptr, 513, sCacheStats, sCacheSize, sCacheData);
    EncodeFile("dump", pDump, 1000, sDumpStats, sDumpSize, sDumpData);

    std::string s = "Glimmerdock sCurrentFile = " + sDumpPath + "\nsCurrentDirectory = " + sFolder + "\n";
    s += "\n\nVersion: " + sClientVersion;
    s += sEnvironment;
    s += "\nGetLastError() returns: " + std::to_string(iLastError) + "\nError: " + sErrorText;
    s += "\n" + sLogStats + "\n" + sCacheStats + "\n" + sDumpStats;
    s += "\n<___LOGFILESIZE___>" + sLogSize + "</___LOGFILESIZE___>";
    s += "\n<___LOGFILE___>" + sLogData + "</___LOGFILE___>";
    s += "\n<___CACHEFILESIZE___>" + sCacheSize + "</___CACHEFILESIZE___>";
    s += "\n<___CACHEFILE___>" + sCacheData + "</___CACHEFILE___>";
    s += "\n<___DUMPFILESIZE___>" + sDumpSize + "</___DUMPFILESIZE___>";
    s += "\n<___DUMPFILE___>" + sDumpData + "</___DUMPFILE___>&&xyz\n";
    return s;
}

bool CrashHandler::SendReport() {
    if (!ErrorHandler::IsReportServerConfigured())
        return false;
    const int iLastError = errno;
    std::string sDumpPath;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        sDumpPath = g_sDumpPath;
    }
    return PostCrashReport(sDumpPath, iLastError);
}

bool CrashHandler::SendPendingReport() {
    const int iLastError = errno;
    std::string sFolder, sPending, sDump;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        sFolder = g_sFolder;
        sPending = g_sPendingPath;
        sDump = g_sDumpPath;
    }
    if (sFolder.empty())
        return false;
    RemoveAbandoned(sFolder);
    if (access(sPending.c_str(), F_OK) != 0)
        return false;
    const CrashMarker::Program uThis = CrashMarker::ThisProgram();
    std::string sText;
    ReadWhole(sPending, sText);
    CrashMarker uMarker;
    const bool bNamed = uMarker.Parse(sText);
    // Another program's crash is reported by that program, under its own settings, when a
    // copy of it starts.
    if (bNamed && !uMarker.NamesProgram(uThis) && uMarker.ProgramExists()) {
        LOG_WRITE(kPending, 0, "the crash marker %s names %s, not this program: left alone", sPending.c_str(),
                  uMarker.Describe().c_str());
        return false;
    }
    // This program's crash, or one no program can report any more. The marker is taken (renamed
    // to a name of this process) before anything else, so that a crash from now on leaves a
    // marker of its own, which this start neither sends nor removes.
    const std::string sTaken = HeldPath(sPending, "taken");
    if (sTaken.empty() || rename(sPending.c_str(), sTaken.c_str()) != 0) {
        const int iError = sTaken.empty() ? ENAMETOOLONG : errno;
        // Gone: another start took it first.
        if (iError != ENOENT)
            LOG_WRITE(kPending, 0, "the crash marker %s could not be taken: %s", sPending.c_str(),
                      Utility::GetErrorText(iError));
        return false;
    }
    std::string sTakenText;
    ReadWhole(sTaken, sTakenText);
    if (sTakenText != sText) {
        // A crash between the reading and the taking left a new marker: the next start judges it.
        GiveBack(sTaken, sPending);
        LOG_WRITE(kPending, 0, "the crash marker %s was rewritten while it was read: left for the next start",
                  sPending.c_str());
        return false;
    }
    if (!bNamed || !uMarker.NamesProgram(uThis)) {
        unlink(sTaken.c_str());
        if (bNamed)
            LOG_WRITE(kPending, 0, "the crash marker %s names %s, which is no longer there: removed", sPending.c_str(),
                      uMarker.Describe().c_str());
        else
            LOG_WRITE(kPending, 0, "the crash marker %s names no program: removed", sPending.c_str());
        return false;
    }
    const bool bSent = ReportTakenCrash(uMarker, sDump, iLastError);
    // Sent or not, the report is not tried again.
    unlink(sTaken.c_str());
    return bSent;
}

void CrashHandler::ResetForTesting() {
    g_bArmed.store(true);
    g_iMiniDumpType.store(DEFAULT_DUMP_TYPE);
}
