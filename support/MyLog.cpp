#include "support/MyLog.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/PlatformPaths.h"

MyLog* g_oMyLog = nullptr;
int g_iLogLevel = 1;
std::string g_sLogFilePath;

namespace {
std::mutex g_uSingletonLock;
MyLog* g_pLogSingleton = nullptr;

std::string FormatV(const char* sFormat, va_list args) {
    char sSmall[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(sSmall, sizeof(sSmall), sFormat, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof(sSmall))
        return std::string(sSmall, static_cast<size_t>(n));
    std::string sOut(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(sOut.data(), sOut.size(), sFormat, copy);
    va_end(copy);
    sOut.resize(static_cast<size_t>(n));
    return sOut;
}

bool FileExists(const std::string& sPath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(sPath, ec);
}
}  // namespace

MyLog::MyLog(const char* sLogName) : m_sLogName(sLogName ? sLogName : "") {}

bool MyLog::Initialize(const char* sLogName) {
    std::lock_guard<std::mutex> lock(g_uSingletonLock);
    if (g_pLogSingleton)
        return false;
    g_pLogSingleton = new MyLog(sLogName);
    return true;
}

MyLog* MyLog::GetInstance() {
    std::lock_guard<std::mutex> lock(g_uSingletonLock);
    return g_pLogSingleton;
}

void MyLog::ResetForTesting() {
    std::lock_guard<std::mutex> lock(g_uSingletonLock);
    if (g_oMyLog == g_pLogSingleton)
        g_oMyLog = nullptr;
    delete g_pLogSingleton;
    g_pLogSingleton = nullptr;
}

void MyLog::SetLogFileName(const std::string& sName) {
    std::lock_guard<CriticalSection> lock(m_uLock);
    m_sLogFile = sName;
}

void MyLog::SetLogFolder(const std::string& sFolder) {
    std::lock_guard<CriticalSection> lock(m_uLock);
    m_sLogFolder = sFolder;
    if (!m_sLogFolder.empty() && m_sLogFolder.back() != '/')
        m_sLogFolder.push_back('/');
}

void MyLog::CopyOver(const std::string& sFrom, const std::string& sTo) {
    if (!FileExists(sFrom))
        return;
    std::error_code ec;
    std::filesystem::copy_file(sFrom, sTo, std::filesystem::copy_options::overwrite_existing, ec);
}

bool MyLog::InitializeLogFiles() {
    std::lock_guard<CriticalSection> lock(m_uLock);
    if (m_sLogFolder.empty())
        m_sLogFolder = PlatformPaths::GetTempFolder();
    if (m_sLogFolder.empty())
        return false;  // no safe folder: every record is dropped
    m_iMaxSize = MAX_LOG_SIZE;
    if (!m_sLogFile.empty()) {
        m_sLogFile = m_sLogFolder + m_sLogFile;
        m_sBakFile = m_sLogFile + ".bak";
        m_sBakBakFile = m_sLogFile + ".bak.bak";
    } else {
        m_sLogFile = m_sLogFolder + "qnt7731v.txt";
        m_sBakFile = m_sLogFolder + "qnt7731v.bak";
        m_sBakBakFile = m_sLogFolder + "qnt7731v.bak.bak";
    }
    m_sMemoryLogFile = m_sLogFolder + "ClientMemoryLog.txt";
    m_sMemoryLogBakFile = m_sLogFolder + "ClientMemoryLog.bak";
    g_sLogFilePath = m_sLogFile;

    CopyOver(m_sBakFile, m_sBakBakFile);
    CopyOver(m_sLogFile, m_sBakFile);
    FILE* pFile = std::fopen(m_sLogFile.c_str(), "w");
    if (!pFile)
        return false;
    std::fclose(pFile);
    return true;
}

std::string MyLog::TimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char sText[64];
    std::snprintf(sText, sizeof(sText), "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return sText;
}

std::string MyLog::RecordHeader(const char* sFunction, int iLine) {
    std::string sHeader = TimeText();
    sHeader += "\nFunction: ";
    sHeader += sFunction ? sFunction : "";
    sHeader += "\nLine: ";
    sHeader += std::to_string(iLine);
    sHeader += "\nMessage: ";
    return sHeader;
}

void MyLog::Write(const char* sFunction, int iSeverity, const char* sFile, int iLine,
                  const char* sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    WriteV(sFunction, iSeverity, sFile, iLine, sFormat, args);
    va_end(args);
}

void MyLog::WriteV(const char* sFunction, int /*iSeverity*/, const char* /*sFile*/, int iLine,
                   const char* sFormat, va_list args) {
    std::lock_guard<CriticalSection> lock(m_uLock);
    if (m_sLogFile.empty() || m_sLogFolder.empty())
        return;  // InitializeLogFiles has not run: nothing writes yet
    try {
        m_pFile = std::fopen(m_sLogFile.c_str(), "a");
        if (!m_pFile)
            return;
        std::fseek(m_pFile, 0, SEEK_END);
        m_iCurrentSize = std::ftell(m_pFile);
        std::string sHeader = RecordHeader(sFunction, iLine);
        // Only the header counts towards the limit, never the message.
        m_iCurrentSize += static_cast<int64_t>(sHeader.size());
        if (m_iCurrentSize > m_iMaxSize) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
            CopyOver(m_sBakFile, m_sBakBakFile);
            CopyOver(m_sLogFile, m_sBakFile);
            m_iCurrentSize = 0;
            m_pFile = std::fopen(m_sLogFile.c_str(), "w");
            if (!m_pFile)
                return;
        }
        std::string sMessage = sFormat ? FormatV(sFormat, args) : std::string();
        std::fwrite(sHeader.data(), 1, sHeader.size(), m_pFile);
        std::fwrite(sMessage.data(), 1, sMessage.size(), m_pFile);
        std::fwrite("\n\n", 1, 2, m_pFile);
        std::fflush(m_pFile);
        std::fclose(m_pFile);
        m_pFile = nullptr;
    } catch (...) {
        if (m_pFile) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
        }
    }
}
