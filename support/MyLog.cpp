/*
 * Appends text records to a log file, opening and closing the file for each one under m_uLock.
 * Initialize makes the instance; InitializeLogFiles then settles the paths, keeps the last two
 * logs as backups and empties the log. Records are dropped while the file or folder name is empty.
 * WriteV, WriteBuffer and WriteText all pass through AppendUnderLock and differ in what they write
 * and when they call Rotate. Read gives the log back as text, and a separate memory log has its
 * own two files beside it.
 */
#include "support/MyLog.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <atomic>
#include <mutex>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "platform/SystemError.h"
#include "support/ErrorText.h"
#include "support/FormatText.h"
#include "support/LogOpening.h"
#include "support/SecretMask.h"
#include "support/TextCoding.h"

std::atomic<MyLog*> g_oMyLog {nullptr};
std::atomic<int> g_iLogLevel {1};
std::string g_sLogFilePath;

namespace {
// Guards g_pLogSingleton.
std::mutex g_uSingletonLock;
MyLog* g_pLogSingleton = nullptr;

bool FileExists(const std::string& sPath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(sPath, ec);
}

// The log's line ends on disk are "\r\n"; a '\r' already in front of a '\n' is kept as is.
std::string ToFileLineEnds(const std::string& sText) {
    std::string sOut;
    sOut.reserve(sText.size() + sText.size() / 16 + 4);
    for (size_t i = 0; i < sText.size(); ++i) {
        char c = sText[i];
        if (c == '\n' && (i == 0 || sText[i - 1] != '\r'))
            sOut.push_back('\r');
        sOut.push_back(c);
    }
    return sOut;
}
}  // namespace

MyLog::MyLog(const char* sLogName) : m_sLogName(sLogName ? sLogName : "") {}

bool MyLog::Initialize(const char* sLogName) {
    std::lock_guard<std::mutex> lock(g_uSingletonLock);
    if (g_pLogSingleton) {
        // The refusal is logged with g_uSingletonLock held, so the order is that lock first and
        // then m_uLock; code that holds m_uLock must not call GetInstance.
        g_pLogSingleton->Write("MyLog::Initialize", 2, __FILE__, __LINE__,
                               "More than log instance, reported from MyLog::Initialize()");
        return false;
    }
    g_pLogSingleton = new MyLog(sLogName);
    return true;
}

MyLog* MyLog::GetInstance() {
    std::lock_guard<std::mutex> lock(g_uSingletonLock);
    return g_pLogSingleton;
}

void MyLog::ResetForTesting() {
    std::lock_guard<std::mutex> lock(g_uSingletonLock);
    MyLog* pSingleton = g_pLogSingleton;
    // g_oMyLog is cleared only if it points to this instance. If it does not, the call overwrites
    // pSingleton, which is why the lines below use g_pLogSingleton. The hook is told before the
    // delete, while the log still exists.
    g_oMyLog.compare_exchange_strong(pSingleton, nullptr);
    if (g_pLogSingleton)
        LogOpening::Tell(*g_pLogSingleton, false);
    delete g_pLogSingleton;
    g_pLogSingleton = nullptr;
}

// Takes a bare name and must run before InitializeLogFiles, which puts the folder in front; a name
// with a slash gives way to the default name there.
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
    if (m_sLogFolder.empty()) {
        if (m_sLogName == "Server") {
            char sCurrent[4096];
            // SetLogFolder locks m_uLock again on the same thread, so that lock has to be
            // re-entrant.
            if (getcwd(sCurrent, sizeof(sCurrent)))
                SetLogFolder(sCurrent);
        } else {
            m_sLogFolder = PlatformPaths::GetTempFolder();
        }
    }
    if (m_sLogFolder.empty())
        return false;  // no safe folder: every record is dropped
    m_iMaxSize = MAX_LOG_SIZE;
    // With the name "a.txt" and the folder "/tmp/x/" the files are "/tmp/x/a.txt",
    // "/tmp/x/a.txt.bak" and "/tmp/x/a.txt.bak.bak".
    if (!m_sLogFile.empty() && m_sLogFile.find('/') == std::string::npos) {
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

    // The previous run's log becomes ".bak", the one before it ".bak.bak".
    CopyOver(m_sBakFile, m_sBakBakFile);
    // After the copy above: the other way round, the older log would be lost and both backups
    // would be the same.
    CopyOver(m_sLogFile, m_sBakFile);
    // Empties the log and shows that it can be written; the handle closes at once. On false the
    // paths stay set, so later records still try.
    if (!FilePtr(std::fopen(m_sLogFile.c_str(), "wb")))
        return false;
    // What was said before the log was open comes first.
    LogOpening::Tell(*this, true);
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

void MyLog::PutText(const std::string& sText) {
    std::string sOut = ToFileLineEnds(sText);
    std::fwrite(sOut.data(), 1, sOut.size(), m_pFile.get());
}

void MyLog::CloseFile() {
    m_pFile.reset();
}

void MyLog::Write(const char* sFunction, int iSeverity, const char* sFile, int iLine,
                  const char* sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    WriteV(sFunction, iSeverity, sFile, iLine, sFormat, args);
    va_end(args);
}

// The one frame for writing: lock, open for appending, run fWrite, flush, close. What fWrite
// throws stops here and does not reach the code that logs. Rotate, called from fWrite, may leave
// m_pFile null, hence the second test of it.
void MyLog::AppendUnderLock(const std::function<void()>& fWrite) {
    std::lock_guard<CriticalSection> lock(m_uLock);
    if (m_sLogFile.empty() || m_sLogFolder.empty())
        return;  // InitializeLogFiles has not run: nothing writes yet
    try {
        m_pFile.reset(std::fopen(m_sLogFile.c_str(), "ab"));
        if (!m_pFile)
            return;  // the record is lost; the next one tries again
        fWrite();
        if (m_pFile)
            std::fflush(m_pFile.get());
        CloseFile();
    } catch (...) {
        CloseFile();
    }
}

// Closing first puts buffered text on disk before the copy. Opening with "wb" then empties the
// log, and m_pFile stays open for the record that caused the rotation.
bool MyLog::Rotate(bool bShiftBak) {
    CloseFile();
    if (bShiftBak)
        CopyOver(m_sBakFile, m_sBakBakFile);
    CopyOver(m_sLogFile, m_sBakFile);
    m_iCurrentSize = 0;
    m_pFile.reset(std::fopen(m_sLogFile.c_str(), "wb"));
    return m_pFile != nullptr;
}

void MyLog::WriteV(const char* sFunction, int /*iSeverity*/, const char* /*sFile*/, int iLine,
                   const char* sFormat, va_list args) {
    AppendUnderLock([&] {
        // The position in a file just opened for appending need not be its end before the first
        // write, so it is moved there to get the size.
        std::fseek(m_pFile.get(), 0, SEEK_END);
        m_iCurrentSize = std::ftell(m_pFile.get());
        std::string sHeader = RecordHeader(sFunction, iLine);
        // Only the header counts towards the limit, never the message: a long message may
        // carry the file past the limit, and the next record rotates.
        m_iCurrentSize += static_cast<int64_t>(sHeader.size());
        // With a limit of 1000 and a header of 80, a file of 920 bytes takes the record and one of
        // 921 is rotated first. If the new log cannot be opened, the record is dropped.
        if (m_iCurrentSize > m_iMaxSize && !Rotate(true))
            return;
        // Masked after formatting, so text from the arguments is covered as well, and before the
        // header goes out, so a throw here leaves no header without its message.
        std::string sMessage = SecretMask::MaskText(FormatTextV(sFormat, args));
        PutText(sHeader);
        PutText(sMessage);
        PutText("\n\n");
    });
}

void MyLog::WriteBuffer(const char* sFunction, const char* sFile, int iLine, const char* sComment,
                        int iLength, const void* pBuffer) {
    // No size test and no rotation for dumps.
    AppendUnderLock([&] {
        char sLine[256];
        std::string sOut;
        sOut = TimeText() + "\nComment: " + (sComment ? sComment : "") +
               "\nModule: " + m_sLogName + "\nFunction: " + (sFunction ? sFunction : "") +
               "\nFile: " + (sFile ? sFile : "") + "\nLine: " + std::to_string(iLine) + "\n";
        if (!pBuffer) {
            std::snprintf(sLine, sizeof(sLine), "Buffer address: NULL\nLength: %d\n", iLength);
            sOut += sLine;
        } else {
            std::snprintf(sLine, sizeof(sLine), "Buffer address: %zx\nLength: %d\n",
                          static_cast<size_t>(reinterpret_cast<uintptr_t>(pBuffer)), iLength);
            sOut += sLine;
            const auto* p = static_cast<const unsigned char*>(pBuffer);
            // Sixteen bytes to a row. A length of 20 gives a row of 16 at offset 0000 and one of 4
            // at 0010; a length of 0 or less gives none.
            for (int iOffset = 0; iOffset < iLength; iOffset += 16) {
                const int iCount = iLength - iOffset < 16 ? iLength - iOffset : 16;
                std::snprintf(sLine, sizeof(sLine), "%4.4x  ", iOffset);
                sOut += sLine;
                for (int j = 0; j < 16; ++j) {
                    if (j < iCount) {
                        std::snprintf(sLine, sizeof(sLine), "%02x%c", p[iOffset + j], j == 7 ? ':' : ' ');
                        sOut += sLine;
                    } else {
                        // Three blanks stand for a missing byte, as wide as "%02x%c", so the text
                        // column stays in line.
                        sOut += "   ";
                    }
                }
                sOut += ' ';
                for (int j = 0; j < iCount; ++j) {
                    unsigned char c = p[iOffset + j];
                    sOut += (c >= 0x20 && c <= 0x7E && c != '%') ? static_cast<char>(c) : '.';
                }
                sOut += '\n';
            }
        }
        PutText(sOut);
    });
}

// Gives a record the same header and masking as WriteV, but as a string. The length is cut only
// after masking, so the masker sees the whole message.
bool MyLog::FormatPosted(std::string& sText, const char* sFunction, int iLine, const char* sFormat,
                         va_list args) {
    try {
        sText = RecordHeader(sFunction, iLine) + SecretMask::MaskText(FormatTextV(sFormat, args));
    } catch (...) {
        return false;
    }
    // The posted buffer holds POSTED_RECORD_SIZE bytes with its terminator.
    if (sText.size() > POSTED_RECORD_SIZE - 1)
        sText.resize(POSTED_RECORD_SIZE - 1);
    return true;
}

// Writes the text as it comes; the header and the masking must be in it already, as in what
// FormatPosted makes.
void MyLog::WriteText(const char* sText) {
    if (!sText)
        return;
    AppendUnderLock([&] {
        // Only the text's own length is tested here (the file's size is not consulted), and
        // ".bak" is not shifted on: this is how posted records have always rotated.
        m_iCurrentSize = static_cast<int64_t>(std::strlen(sText));
        if (m_iCurrentSize > m_iMaxSize && !Rotate(false))
            return;
        PutText(sText);
        PutText("\n\n");
    });
}

// Gives the whole log with "\r\n" turned back into "\n"; a '\r' on its own stays, so "a\r\nb\r"
// gives "a\nb\r". pOk tells an empty log from one that could not be read.
std::string MyLog::Read(bool* pOk) {
    if (pOk)
        *pOk = false;
    std::lock_guard<CriticalSection> lock(m_uLock);
    if (m_sLogFile.empty())
        return std::string();
    try {
        m_pFile.reset(std::fopen(m_sLogFile.c_str(), "rb"));
        if (!m_pFile)
            return std::string();
        std::string sRaw;
        char sChunk[65536];
        size_t n;
        while ((n = std::fread(sChunk, 1, sizeof(sChunk), m_pFile.get())) > 0)
            sRaw.append(sChunk, n);
        CloseFile();
        std::string sText;
        sText.reserve(sRaw.size());
        for (size_t i = 0; i < sRaw.size(); ++i) {
            if (sRaw[i] == '\r' && i + 1 < sRaw.size() && sRaw[i + 1] == '\n')
                continue;
            sText.push_back(sRaw[i]);
        }
        if (pOk)
            *pOk = true;
        return sText;
    } catch (...) {
        CloseFile();
        return std::string();
    }
}

// Call this before WriteMemoryLog, which empties the file. The names are empty until
// InitializeLogFiles has run, and until then both do nothing.
void MyLog::BackupMemoryLog() {
    if (m_sMemoryLogFile.empty())
        return;
    CopyOver(m_sMemoryLogFile, m_sMemoryLogBakFile);
}

void MyLog::WriteMemoryLog() {
    if (m_sMemoryLogFile.empty())
        return;
    FilePtr pFile(std::fopen(m_sMemoryLogFile.c_str(), "wb"));
    if (!pFile) {
        // Kept at once, because Write opens files of its own and can change errno.
        int iError = errno;
        Write("MyLog::MyLog", 0, __FILE__, __LINE__,
              "Failed to open the file media_log.txt, error code: %d, error: %s", iError,
              ErrorText::GetErrorText(iError));
        return;
    }
    if (m_pMemoryReport) {
        std::string sOut = ToFileLineEnds(m_pMemoryReport);
        std::fwrite(sOut.data(), 1, sOut.size(), pFile.get());
    }
}

bool MyLog::ToUTF16(const char* sText, char16_t* pOut, int iCapacity) {
    return TextCoding::UTF8ToUTF16(sText, pOut, iCapacity);
}

bool MyLog::ToUTF8(const char16_t* sText, char* pOut, int iCapacity) {
    return TextCoding::UTF16ToUTF8(sText, pOut, iCapacity);
}
