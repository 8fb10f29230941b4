#include "support/EarlyLog.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/FormatText.h"
#include "support/LogOpening.h"
#include "support/MyLog.h"
#include "support/SecretMask.h"

namespace {
// Guards what follows. Taken inside a logger's own lock (Opened, from InitializeLogFiles) and
// never held while a logger is written to.
std::mutex g_uEarlyLock;
std::vector<std::string> g_vKept;  // whole records: header and masked message
size_t g_iNotKept = 0;
MyLog* g_pOpenedLog = nullptr;  // the logger whose file is open, once one is

}  // namespace

void EarlyLog::Write(const char* sFunction, int iSeverity, int iLine, const char* sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    if (MyLog* pLog = g_oMyLog) {
        pLog->WriteV(sFunction, iSeverity, __FILE__, iLine, sFormat, args);
        va_end(args);
        return;
    }
    std::string sRecord;
    try {
        sRecord = MyLog::RecordHeader(sFunction, iLine) + SecretMask::MaskText(FormatTextV(sFormat, args));
    } catch (...) {
        // Out of memory: the record is lost, the caller goes on.
    }
    va_end(args);
    MyLog* pOpened = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_uEarlyLock);
        pOpened = g_pOpenedLog;
        if (!pOpened) {
            if (g_vKept.size() < MAX_RECORDS && !sRecord.empty())
                g_vKept.push_back(std::move(sRecord));
            else
                ++g_iNotKept;
            return;
        }
    }
    // Opened, not yet published as the process logger.
    pOpened->WriteText(sRecord.c_str());
}

bool EarlyLog::LogOpen() {
    if (g_oMyLog.load())
        return true;
    std::lock_guard<std::mutex> lock(g_uEarlyLock);
    return g_pOpenedLog != nullptr;
}

// Installed while the program's statics are made: before any log can open.
bool EarlyLog::s_bHookInstalled = (LogOpening::Install(&EarlyLog::OnLogOpening), true);

void EarlyLog::OnLogOpening(MyLog& rLog, bool bOpened) {
    if (!bOpened) {
        std::lock_guard<std::mutex> lock(g_uEarlyLock);
        if (g_pOpenedLog == &rLog)
            g_pOpenedLog = nullptr;
        g_vKept.clear();
        g_iNotKept = 0;
        return;
    }
    std::vector<std::string> vKept;
    size_t iNotKept = 0;
    {
        std::lock_guard<std::mutex> lock(g_uEarlyLock);
        g_pOpenedLog = &rLog;
        vKept.swap(g_vKept);
        iNotKept = g_iNotKept;
        g_iNotKept = 0;
    }
    for (const std::string& sRecord : vKept)
        rLog.WriteText(sRecord.c_str());
    if (iNotKept > 0) {
        const std::string sRecord =
            MyLog::RecordHeader("EarlyLog::OnLogOpening", __LINE__) + std::to_string(iNotKept) +
            " more records said before the log was open are not kept (the first " + std::to_string(MAX_RECORDS) +
            " are above)";
        rLog.WriteText(sRecord.c_str());
    }
}

size_t EarlyLog::KeptCount() {
    std::lock_guard<std::mutex> lock(g_uEarlyLock);
    return g_vKept.size();
}
