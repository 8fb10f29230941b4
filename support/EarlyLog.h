#pragma once

#include <cstdarg>
#include <cstddef>

class MyLog;

// What a program says before its log is open. The converter's log opens with its first
// conversion, after the dialog has asked whether to replace a video and after Qt has said
// what it had to say at start: those records are kept, the first MAX_RECORDS of them, and
// written at the head of the log the moment InitializeLogFiles opens it. Once a log is open,
// a record goes into it at once, as LOG_WRITE's do. The logger tells it when it opens through
// LogOpening. Records may be said until the process ends, after main has returned too.
class EarlyLog {
public:
    static constexpr size_t MAX_RECORDS = 64;

    // One record, in the form of LOG_WRITE's.
    static void Write(const char* sFunction, int iSeverity, int iLine, const char* sFormat, ...)
        __attribute__((format(printf, 4, 5)));
    // Whether a log is open (records go into it at once).
    static bool LogOpen();
    // Records kept now, waiting for a log (tests).
    static size_t KeptCount();

private:
    // The hook it installs in LogOpening. Opened: rLog's file has just been opened (under
    // rLog's lock): the records kept so far are written into it, with a line for those not
    // kept. Not opened: rLog is going away; records are kept again, and those kept forgotten.
    static void OnLogOpening(MyLog& rLog, bool bOpened);
    static bool s_bHookInstalled;
};

// A record said before the log may be open: "Class::Method", severity, printf arguments.
#define EARLY_LOG_WRITE(sFunction, iSeverity, ...) EarlyLog::Write((sFunction), (iSeverity), __LINE__, __VA_ARGS__)
