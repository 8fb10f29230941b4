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
// What is kept until a log opens. Made on first use and never destroyed: a library may still
// say something while the program's statics are torn down, after main has returned (Qt
// unloading its plugins, for one), and the record then goes into a store that is still there.
struct Store {
    // Guards what follows. Taken inside a logger's own lock (Opened, from InitializeLogFiles)
    // and never held while a logger is written to.
    std::mutex uLock;
    std::vector<std::string> vKept;  // whole records: header and masked message
    size_t iNotKept = 0;
    MyLog* pOpenedLog = nullptr;  // the logger whose file is open, once one is
};

Store& TheStore() {
    static Store* const s_pStore = new Store;
    return *s_pStore;
}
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
    Store& rStore = TheStore();
    MyLog* pOpened = nullptr;
    {
        std::lock_guard<std::mutex> lock(rStore.uLock);
        pOpened = rStore.pOpenedLog;
        if (!pOpened) {
            if (rStore.vKept.size() < MAX_RECORDS && !sRecord.empty())
                rStore.vKept.push_back(std::move(sRecord));
            else
                ++rStore.iNotKept;
            return;
        }
    }
    // Opened, not yet published as the process logger.
    pOpened->WriteText(sRecord.c_str());
}

bool EarlyLog::LogOpen() {
    if (g_oMyLog.load())
        return true;
    Store& rStore = TheStore();
    std::lock_guard<std::mutex> lock(rStore.uLock);
    return rStore.pOpenedLog != nullptr;
}

// Installed while the program's statics are made: before any log can open.
bool EarlyLog::s_bHookInstalled = (LogOpening::Install(&EarlyLog::OnLogOpening), true);

void EarlyLog::OnLogOpening(MyLog& rLog, bool bOpened) {
    Store& rStore = TheStore();
    if (!bOpened) {
        std::lock_guard<std::mutex> lock(rStore.uLock);
        if (rStore.pOpenedLog == &rLog)
            rStore.pOpenedLog = nullptr;
        rStore.vKept.clear();
        rStore.iNotKept = 0;
        return;
    }
    std::vector<std::string> vKept;
    size_t iNotKept = 0;
    {
        std::lock_guard<std::mutex> lock(rStore.uLock);
        rStore.pOpenedLog = &rLog;
        vKept.swap(rStore.vKept);
        iNotKept = rStore.iNotKept;
        rStore.iNotKept = 0;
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
    Store& rStore = TheStore();
    std::lock_guard<std::mutex> lock(rStore.uLock);
    return rStore.vKept.size();
}
