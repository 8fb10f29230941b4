#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/CriticalSection.h"

class InboundQueue;

// The process-wide log. One record per call, written under the logger's lock; the file is
// opened, appended, flushed and closed for every record so it is complete on disk even
// when the process dies. Rotated into ".bak" and ".bak.bak" at 1,024,000 bytes.
class MyLog {
public:
    static constexpr int MAX_LOG_SIZE = 1024000;
    static constexpr int INITIAL_MAX_SIZE = 102400;
    static constexpr int POSTED_RECORD_SIZE = 2048;

    // Creates the one logger; false (and nothing changed) when it exists already.
    static bool Initialize(const char* sLogName);
    static MyLog* GetInstance();

    // Folder and names of the log files, start rotation. False when the file cannot be made.
    bool InitializeLogFiles();

    // Before InitializeLogFiles: a bare file name ("GDRecordConverter.txt") to use in place
    // of the default, and optionally a folder other than the temporary folder (tests).
    void SetLogFileName(const std::string& sName);
    void SetLogFolder(const std::string& sFolder);

    // One record. Severity: 0 trace, 2 warning or failed call, 3 error; neither the
    // severity nor the source file is written into the record.
    void Write(const char* sFunction, int iSeverity, const char* sFile, int iLine,
               const char* sFormat, ...) __attribute__((format(printf, 6, 7)));
    void WriteV(const char* sFunction, int iSeverity, const char* sFile, int iLine,
                const char* sFormat, va_list args);
    // Hex dump of a packet buffer (used at log level 5).
    void WriteBuffer(const char* sFunction, const char* sFile, int iLine, const char* sComment,
                     int iLength, const void* pBuffer);
    // Formats a record now and queues it for the thread that drains pQueue (command 211).
    void PostRecord(InboundQueue* pQueue, const char* sFunction, int iSeverity, const char* sFile,
                    int iLine, const char* sFormat, ...) __attribute__((format(printf, 7, 8)));
    void PostText(InboundQueue* pQueue, const char* sText);
    // Appends a finished text handed over by PostRecord/PostText.
    void WriteText(const char* sText);
    // The whole current log file, or empty with bOk false.
    std::string Read(bool* pOk = nullptr);
    void BackupMemoryLog();
    void WriteMemoryLog();

    std::string GetLogFile() const { return m_sLogFile; }
    std::string GetBakFile() const { return m_sBakFile; }
    std::string GetBakBakFile() const { return m_sBakBakFile; }
    std::string GetLogName() const { return m_sLogName; }

    // The local time as "%d-%02d-%02d %02d:%02d:%02d".
    static std::string TimeText();
    // The record header: time, "\nFunction: ", name, "\nLine: ", line, "\nMessage: ".
    static std::string RecordHeader(const char* sFunction, int iLine);

    // Test support: forget the logger (it is never deleted in the program).
    static void ResetForTesting();

private:
    explicit MyLog(const char* sLogName);
    static void CopyOver(const std::string& sFrom, const std::string& sTo);

    std::string m_sLogFolder;
    std::string m_sLogFile;
    std::string m_sBakFile;
    std::string m_sBakBakFile;
    std::string m_sLogName;
    FILE* m_pFile = nullptr;
    CriticalSection m_uLock;
    int64_t m_iCurrentSize = 0;
    int64_t m_iMaxSize = INITIAL_MAX_SIZE;
    std::string m_sMemoryLogFile;
    std::string m_sMemoryLogBakFile;
    const char* m_pMemoryReport = nullptr;
};

extern MyLog* g_oMyLog;
extern int g_iLogLevel;
extern std::string g_sLogFilePath;

// The one log call: the function is written as "Class::Method".
#define LOG_WRITE(sFunction, iSeverity, ...)                                          \
    do {                                                                              \
        if (MyLog* pLogForCall__ = g_oMyLog)                                          \
            pLogForCall__->Write((sFunction), (iSeverity), __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

#define LOG_BUFFER(sFunction, sComment, iLength, pBuffer)                              \
    do {                                                                              \
        if (MyLog* pLogForCall__ = g_oMyLog)                                          \
            pLogForCall__->WriteBuffer((sFunction), __FILE__, __LINE__, (sComment), (iLength), (pBuffer)); \
    } while (0)
