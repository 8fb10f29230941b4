#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The record that Utility::ConvertDateTimeFormat fills. A new record holds empty texts, the
// 24-hour flag set and every number 0. The input members let a caller hand the whole request
// over in one record (see the one-argument overload).
struct DateTimeFormatRequest {
    // Results.
    std::string m_sDate;
    std::string m_sTime;
    std::string m_sMarker;
    bool m_b24Hour = true;
    uint16_t m_hYear = 0;
    uint16_t m_hMonth = 0;
    uint16_t m_hDay = 0;
    uint16_t m_hHour = 0;  // hour - 12 for a PM time of a 12-hour format
    uint16_t m_hMinute = 0;
    uint16_t m_hSecond = 0;
    uint16_t m_hHour24 = 0;    // never changed by the 12-hour rule
    uint16_t m_hMinute24 = 0;  // never changed
    // Inputs for the one-argument overload.
    std::string m_sInput;
    int m_iLocaleId = 1033;
    std::string m_sAM = "AM";
    std::string m_sPM = "PM";
    bool m_bDesignatorFirst = false;
};

// What Utility::StartProcess reports back.
struct ProcessResult {
    int m_iProcessId = 0;   // 0 when no process was created
    int m_iExitCode = -1;   // only with the wait flag: the program's exit status
};

// Static helpers shared by the whole library: texts and encodings, files, folders and
// processes, clocks and dates, system queries. Texts are UTF-8 throughout; UTF-16 appears only
// where a caller needs it. No routine keeps state between calls except the clocks' origins and
// the processor-load samples.
class Utility {
public:
    // ---- Error texts -------------------------------------------------------------------
    // Fixed English texts for the socket error numbers 10004..11004 of the table, the system's
    // text (strerror) for every other number, the empty text when the system has none. The
    // result is constant or lives in a buffer of the calling thread until its next call.
    static const char* GetErrorText(int iErrorCode);

    // ---- Tag text ----------------------------------------------------------------------
    // The value between the first sOpenTag and the next sCloseTag (sought from the start of the
    // opening tag's occurrence). sOut is emptied first; false when an argument is missing, a
    // tag is missing or the closing tag begins before the end of the opening tag. An empty
    // value is true.
    static bool GetTagValue(const char* sText, const char* sOpenTag, const char* sCloseTag,
                            std::string& sOut);
    // sOut := text up to and including the first opening tag, sNewValue, text from the first
    // closing tag on. Missing text or tag: sOut is a copy of the text (when given), false.
    // Tags not found or out of order: false, sOut untouched.
    static bool ReplaceTagValue(const char* sText, const char* sNewValue, const char* sOpenTag,
                                const char* sCloseTag, std::string& sOut);

    // ---- General text ------------------------------------------------------------------
    // Appends the pieces between occurrences of sDelimiter (empty pieces kept). An empty text
    // clears vOut; an empty delimiter appends the whole text.
    static void SplitString(const std::string& sText, const std::string& sDelimiter,
                            std::vector<std::string>& vOut);
    // Every occurrence replaced left to right; the search resumes after each replacement.
    static std::string ReplaceAll(const std::string& sText, const std::string& sPattern,
                                  const std::string& sReplacement);

    // ---- Extra-command text ------------------------------------------------------------
    // Adds key=value lines (separated by '\r') to mOut; the first occurrence of a key wins,
    // also against what mOut held already. iLength counts the terminating NUL; the text ends
    // at its first NUL or after iLength bytes at the latest. The caller's bytes are never
    // changed. A missing terminator is logged once.
    static void ParseExtraCommand(const char* sText, int iLength,
                                  std::map<std::string, std::string>& mOut);

    // ---- Encodings ---------------------------------------------------------------------
    // UTF-8 to UTF-16 into pOut of iCapacity units, always terminated (truncated when it does
    // not fit), invalid sequences become U+FFFD. Always true (false only with no room at all).
    static bool UTF8ToUTF16(const char* sText, char16_t* pOut, int iCapacity);
    // UTF-16 to UTF-8 into pOut of iCapacity bytes. False and an empty output when the text
    // and its terminator do not fit. Unpaired surrogates become U+FFFD.
    static bool UTF16ToUTF8(const char16_t* sText, char* pOut, int iCapacity);
    static std::u16string UTF8ToUTF16(const std::string& sText);
    static std::string UTF16ToUTF8(const std::u16string& sText);

    // RFC 4648 Base64. With bLineBreak a '\n' is put between lines of 76 characters.
    static void Base64Encode(const void* pData, size_t iLength, std::string& sOut,
                             bool bLineBreak = false);
    // Decodes into pOut (nullptr: count only). Line breaks between groups are skipped,
    // characters outside the alphabet count as 0, a short final group yields what its
    // characters carry and nothing is read past the text. False when pOut is given and
    // iCapacity is too small (then nothing beyond iCapacity is written).
    static bool Base64Decode(const std::string& sText, unsigned char* pOut, size_t iCapacity,
                             size_t& iCount);
    static std::vector<unsigned char> Base64Decode(const std::string& sText);

    // Letters, digits, '-', '_' and '.' stay, ' ' becomes '+', other bytes "%XX".
    static std::string URLEncode(const std::string& sText);
    // In place on the first n characters; nothing changes when the text is missing or shorter.
    static void ToLower(char* sText, int n);
    static void ToUpper(char* sText, int n);
    static std::string ToLowerCase(const std::string& sText);
    // 7 characters: 4-3; 8: 4-4; 9: 3-3-3; other lengths undashed.
    static std::string FormatMeetingID(int64_t iMeetingId);
    static std::string FormatMeetingID(const std::string& sMeetingId);
    // Index of the first occurrence of the pattern in the buffer, -1 when none (also for an
    // empty pattern or a buffer shorter than the pattern). Note the argument order: pattern
    // first, buffer second.
    static int FindPattern(const void* pPattern, int iPatternLength, const void* pBuffer,
                           int iBufferLength);

    // ---- Files, folders and processes --------------------------------------------------
    // Folder of the running program, without a trailing '/'.
    static void GetExecutableDirectory(std::string& sOut);
    // The private temporary folder, with a trailing '/' (empty when it is refused).
    static void GetTempDirectory(std::string& sOut);
    // Every folder the client needs. sClientName empty or "Orlanmere" names the folder
    // "Glimmerdock".
    static void GetUserDirectory(const char* sClientName, std::string& sCurrentDirectory,
                                 std::string& sCurrentFile, std::string& sUserApplicationDirectory,
                                 std::string& sTempDirectory, std::string& sStartMenuDirectory,
                                 std::string& sDesktopDirectory, bool& bUserAppDirAccessable,
                                 bool& bSystemUser, std::string& sDocumentsDirectory);
    // Split at the last cSeparator; no separator: sBefore empty, sAfter the whole path.
    static bool SplitPath(const char* sPath, std::string& sBefore, std::string& sAfter,
                          char cSeparator = '/');
    // Reads a file whole; iSize 0 and false when it cannot be read (logged).
    static bool GetFileData(const char* sFileName, int64_t& iSize, std::string& sData);
    static bool MakeDirectory(const char* sPath, bool bRecreate);
    // Deletes the folder and everything below it except files whose full path contains sKeep
    // (when not empty) and the folders leading to them.
    static bool RemoveAllFile(const char* sPath, const char* sKeep);
    // Moves a file or folder to the user's trash (freedesktop.org layout).
    static bool MoveLocalFileAndDirectoryToRecycleBin(const char* sPath, const char* sText);
    // Renames within the same folder; a trailing '/' of the path is dropped. The new name is a
    // plain name: one with a '/', "." or ".." would move the item elsewhere and is refused.
    static bool RenameFile(const char* sPath, const char* sNewName);
    // Starts a program from a command line split into an argument vector (quotes group
    // words; no shell is involved). The caller does not wait; the child is reaped.
    static bool StartProcess(const char* sCommandLine, const char* sWorkingDirectory,
                             int* pProcessId);
    // With bWait the program runs to its end and its exit status is reported; true when it
    // ran and exited with 0.
    static bool StartProcess(const char* sCommandLine, const char* sWorkingDirectory, bool bWait,
                             ProcessResult& uResult);
    static void SplitCommandLine(const char* sCommandLine, std::string& sExecutable,
                                 std::string& sParameters);
    // A running process whose executable file name equals sExecutable, ignoring case.
    static bool IsProcessRunning(const char* sExecutable);

    // ---- Time and dates ----------------------------------------------------------------
    // Monotonic milliseconds, arbitrary origin.
    static int64_t GetMilliseconds();
    // Microseconds since the first call (single-precision seconds, as the bandwidth probe
    // expects). GetElapsedSeconds is the same clock under its other name.
    static uint32_t GetElapsedMicroseconds();
    static uint32_t GetElapsedSeconds();
    // Local offset from UTC in whole hours, truncated (UTC+5:30 gives 5).
    static int GetTimeZoneOffset();
    // Local "%Y/%m/%d %H:%M:%S"; empty (and logged) for 0 or less.
    static std::string InToStringTime(int64_t iTimeInSecond);
    static bool ConvertDateTimeFormat(const char* sDateTime, int iLocaleId, const char* sAM,
                                      const char* sPM, bool bDesignatorFirst,
                                      DateTimeFormatRequest& uRequest);
    // The same with the inputs taken from the record.
    static bool ConvertDateTimeFormat(DateTimeFormatRequest& uRequest);

    // ---- System queries ----------------------------------------------------------------
    // This system is never older than the versions the callers test for.
    static bool IsVistaOrLater();
    static bool IsWindows8OrLater();
    // The account's name, upper-cased, is "SYSTEM".
    static bool IsSystemUser();
    // Root, or a member of the sudo, wheel or admin group.
    static bool IsUserAdmin();
    // No 32-bit emulation layer here: false.
    static bool IsWow64();
    static bool EnableWow64FsRedirection(bool bEnable);
    // Fills the processor count; returns the emulation flag (always false).
    static bool GetProcessorInfo(int& iProcessorCount, bool& bWow64);
    // Load in percent since the previous call of the same mode.
    static int GetCPUUsage(int iProcessorCount, bool bWholeMachine);
    static void GetPrimaryMonitorSize(int& iWidth, int& iHeight);
    static void GetVirtualScreenSize(int& iWidth, int& iHeight);
    static int GetTaskbarHeight();
    static bool IsPrinterInstalled(const char* sName);
    // Kernel version ("6.1" form: major.minor, at most 7 characters) and the distribution's
    // name. False (both empty) when the kernel does not tell its version.
    static bool GetOSVersion(std::string& sVersion, std::string& sProductName);

    // ---- Under their usual names: scramblers, request check, unique ids, host lookup ----
    // These forward to Scrambler, PayloadCipher, RequestCheck, UniqueId and HostLookup, where
    // they are documented.
    static bool EncryptString(char* sText, const char* sKeyOrSelector, bool bSelector);
    static bool DecryptString(char* sText, const char* sKeyOrSelector, bool bSelector);
    static bool DecodeString(char* sText, const char* sSelector);
    static void EncryptBuffer(void* pBuffer, size_t iLength, const char* sKey);
    static bool EncryptRequest(const std::string& sQuery, std::string& sOutput);
    static std::string GenerateUniqueID();
    static bool ParseURL(const std::string& sURL, std::string& sHost, int& iPort,
                         std::string& sPath);
    static bool GetIPAddressByName(const std::string& sHost, std::string& sAddress);
    static bool GetIPAddressOfHost(const std::string& sHost, std::string& sAddress);
    static bool IsPrivateIPAddress(const std::string& sAddress);
    static std::string TrimURLQuery(const std::string& sURL);
    static bool URLDownload(const std::string& sURL, int iExpectedLength, bool bSmallChunks,
                            char*& pData, int& iContentLength, int& iReceivedLength);
};
