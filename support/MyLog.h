#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/CriticalSection.h"
#include "support/FileDeleter.h"
#include "support/InboundQueue.h"
#include "support/PostedLogText.h"

// The process-wide log. One record per call, written under the logger's lock; the file is
// opened, appended, flushed and closed for every record so it is complete on disk even
// when the process dies. Rotated into ".bak" and ".bak.bak" at 1,024,000 bytes.
//
// Records are stored with "\r\n" line ends (the file format readers of these logs expect);
// Read gives them back with single '\n'. Every message passes SecretMask::MaskText.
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
    // Formats a record now (cut to POSTED_RECORD_SIZE bytes with its terminator) and queues it
    // for the thread that drains pQueue, as command 211, in the item PostedLogItem makes for
    // that queue's item type.
    template <class Item, class Deleter>
    void PostRecord(InboundQueue<Item, Deleter>* pQueue, const char* sFunction, int iSeverity, const char* sFile,
                    int iLine, const char* sFormat, ...) __attribute__((format(printf, 7, 8)));
    template <class Item, class Deleter>
    void PostText(InboundQueue<Item, Deleter>* pQueue, const char* sText) {
        if (pQueue && sText)
            Post(pQueue, sText);
    }
    // Appends a finished text handed over by PostRecord/PostText; a null text is ignored.
    void WriteText(const char* sText);
    // The whole current log file with '\n' line ends; empty with *pOk false when it cannot be
    // read.
    std::string Read(bool* pOk = nullptr);
    // Memory-report pair: copy "ClientMemoryLog.txt" over its ".bak"; write the report.
    void BackupMemoryLog();
    void WriteMemoryLog();
    void SetMemoryReport(const char* pMemoryReport) { m_pMemoryReport = pMemoryReport; }

    // UTF-8 to UTF-16 into a buffer of iCapacity units (always terminated), and back into a
    // buffer of iCapacity bytes (false, nothing written, when it does not fit).
    static bool ToUTF16(const char* sText, char16_t* pOut, int iCapacity);
    static bool ToUTF8(const char16_t* sText, char* pOut, int iCapacity);

    std::string GetLogFile() const { return m_sLogFile; }
    std::string GetBakFile() const { return m_sBakFile; }
    std::string GetBakBakFile() const { return m_sBakBakFile; }
    std::string GetLogName() const { return m_sLogName; }
    std::string GetMemoryLogFile() const { return m_sMemoryLogFile; }
    std::string GetMemoryLogBakFile() const { return m_sMemoryLogBakFile; }

    // The local time as "%d-%02d-%02d %02d:%02d:%02d".
    static std::string TimeText();
    // The record header: time, "\nFunction: ", name, "\nLine: ", line, "\nMessage: ".
    static std::string RecordHeader(const char* sFunction, int iLine);

    // Test support: forget the logger (it is never deleted in the program).
    static void ResetForTesting();

private:
    explicit MyLog(const char* sLogName);
    static void CopyOver(const std::string& sFrom, const std::string& sTo);
    // Writes sText with every '\n' stored as "\r\n".
    void PutText(const std::string& sText);
    void CloseFile();
    // Opens the log for appending under the lock, runs fWrite (which may rotate; m_pFile is
    // open or null afterwards), then flushes and closes. An exception loses the record only.
    void AppendUnderLock(const std::function<void()>& fWrite);
    // Closes the file, shifts the generations (".bak" to ".bak.bak" only with bShiftBak) and
    // reopens the log empty. False when it cannot be reopened (the record is lost).
    bool Rotate(bool bShiftBak);
    template <class Item, class Deleter>
    void Post(InboundQueue<Item, Deleter>* pQueue, const std::string& sText) {
        try {
            pQueue->Push(PostedLogItem<std::unique_ptr<Item, Deleter>>::Make(sText));
        } catch (...) {
            // Out of memory: the record is lost, the caller goes on.
        }
    }
    // The header and the masked message of a posted record, cut to fit; false (nothing to
    // post) when it could not be formatted.
    static bool FormatPosted(std::string& sText, const char* sFunction, int iLine, const char* sFormat,
                             va_list args);

    std::string m_sLogFolder;
    std::string m_sLogFile;
    std::string m_sBakFile;
    std::string m_sBakBakFile;
    std::string m_sLogName;
    FilePtr m_pFile;
    // Guards the file, the names and the sizes around it. Re-entrant because InitializeLogFiles
    // holds it while it calls SetLogFolder. Taken inside the callers' locks (any of them may
    // log), so under it only the path lock of PlatformPaths is taken (InitializeLogFiles).
    CriticalSection m_uLock;
    int64_t m_iCurrentSize = 0;
    int64_t m_iMaxSize = INITIAL_MAX_SIZE;
    std::string m_sMemoryLogFile;
    std::string m_sMemoryLogBakFile;
    const char* m_pMemoryReport = nullptr;
};

// Set by whichever thread opens the log while others may be logging already: read it once into
// a local before using it.
extern std::atomic<MyLog*> g_oMyLog;
extern std::atomic<int> g_iLogLevel;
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

template <class Item, class Deleter>
void MyLog::PostRecord(InboundQueue<Item, Deleter>* pQueue, const char* sFunction, int /*iSeverity*/,
                       const char* /*sFile*/, int iLine, const char* sFormat, ...) {
    if (!pQueue)
        return;
    std::string sText;
    va_list args;
    va_start(args, sFormat);
    const bool bFormatted = FormatPosted(sText, sFunction, iLine, sFormat, args);
    va_end(args);
    if (bFormatted)
        Post(pQueue, sText);
}
