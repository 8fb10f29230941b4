#include "support/CrashHandler.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/CrashSignals.h"
#include "support/ClientBase.h"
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
// What the marker holds: the crashed program's own path, so that only that program reports it.
char g_sProgram[PATH_MAX];
size_t g_iProgramLength = 0;

// Guards g_sFolder and g_sCacheFile.
std::mutex g_uPathLock;
std::string g_sFolder;
std::string g_sCacheFile;

int Filter(int iSignal) {
    return CrashHandler::HandleException(iSignal, "Default");
}

void DebugOutput(const char* s) {
    CrashSignals::WriteAll(STDERR_FILENO, s, std::strlen(s));
}

// The running program, as its marker names it: the executable's path.
std::string ProgramIdentity() {
    char sLink[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", sLink, sizeof(sLink) - 1);
    return n > 0 ? std::string(sLink, static_cast<size_t>(n)) : std::string();
}

bool ReadWhole(const std::string& sPath, std::string& sData) {
    int64_t iSize = 0;
    return !sPath.empty() && Utility::GetFileData(sPath.c_str(), iSize, sData);
}

// "<name>: original size = %d, compressed size = %d, base64-encoded size = %d" and the
// Base64 data with line breaks; empty statistics when the file was not read.
void EncodeFile(const char* sName, const std::string* pData, bool bWithNul, std::string& sStats,
                std::string& sSize, std::string& sBase64) {
    sStats.clear();
    sBase64.clear();
    if (!pData) {
        // Assigned from a temporary: GCC 12 takes a literal assigned here for an overlapping copy.
        sSize = std::string("0");
        return;
    }
    std::string sInput = *pData;
    if (bWithNul)
        sInput.push_back('\0');
    std::string sCompressed;
    const size_t iCompressed = CrashHandler::Compress(sInput.data(), sInput.size(), sCompressed,
                                                      sInput.size() + (bWithNul ? 513 : 1000));
    if (iCompressed > 0)
        Utility::Base64Encode(sCompressed.data(), sCompressed.size(), sBase64, true);
    sSize = std::to_string(sInput.size());
    char sLine[160];
    std::snprintf(sLine, sizeof(sLine),
                  "%s: original size = %zu, compressed size = %zu, base64-encoded size = %zu",
                  sName, sInput.size(), iCompressed, sBase64.size());
    sStats = sLine;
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
    const std::string sProgram = ProgramIdentity();
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        g_sFolder = sBase;
        g_iProgramLength = sProgram.size() < PATH_MAX ? sProgram.size() : 0;
        std::memcpy(g_sProgram, sProgram.data(), g_iProgramLength);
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
    if (iFile >= 0) {
        WriteMiniDump(iFile, iSignal);
        close(iFile);
    }
    if (CrashSignals::IsDebuggerAttached())
        return 0;
    // A full-memory dump is the kernel's core file (the signal's default action that follows);
    // only the default dump type is reported.
    if (g_iMiniDumpType.load() == DEFAULT_DUMP_TYPE) {
        // The marker names the program that crashed: another program built on the library
        // may share the folder, and must not report this crash under its own settings.
        int iMarker = CrashSignals::CreateReportFile(g_sPendingPath);
        if (iMarker >= 0) {
            CrashSignals::WriteAll(iMarker, g_sProgram, g_iProgramLength);
            close(iMarker);
        }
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
    // The log goes as it is written: a NUL after it would reach the report's reader as a
    // stray character at its end.
    EncodeFile("Log", pLog, false, sLogStats, sLogSize, sLogData);
    std::string sCleanCache;
    if (pCache)
        sCleanCache = CleanCacheText(*pCache);
    EncodeFile("Cache", pCache ? &sCleanCache : nullptr, true, sCacheStats, sCacheSize, sCacheData);
    EncodeFile("dump", pDump, false, sDumpStats, sDumpSize, sDumpData);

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
    std::string sCachePath, sDumpPath;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        sCachePath = g_sCacheFile;
        sDumpPath = g_sDumpPath;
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
    const std::string sReport =
        BuildReport(sVersion, sEnvironment, iLastError, Utility::GetErrorText(iLastError),
                    bLog ? &sLog : nullptr, bCache ? &sCache : nullptr, bDump ? &sDump : nullptr);
    return ErrorHandler::PostReport(sReport);
}

bool CrashHandler::SendPendingReport() {
    std::string sPending;
    {
        std::lock_guard<std::mutex> lock(g_uPathLock);
        sPending = g_sPendingPath;
    }
    if (sPending.empty() || access(sPending.c_str(), F_OK) != 0)
        return false;
    // Only the program that crashed reports it, under its own settings; another program's
    // marker (or one naming no program) is left for its owner.
    std::string sOwner;
    if (!ReadWhole(sPending, sOwner) || sOwner.empty() || sOwner != ProgramIdentity()) {
        LOG_WRITE("CrashHandler::SendPendingReport", 0, "the crash marker %s names %s, not this program: left alone",
                  sPending.c_str(), sOwner.empty() ? "no program" : sOwner.c_str());
        return false;
    }
    const bool bSent = SendReport();
    unlink(sPending.c_str());
    return bSent;
}

void CrashHandler::ResetForTesting() {
    g_bArmed.store(true);
    g_iMiniDumpType.store(DEFAULT_DUMP_TYPE);
}
