#include "support/LogOpening.h"

#include <atomic>

namespace {
// Constant-initialized: a hook installed while the program's statics are made is kept.
std::atomic<LogOpening::Hook> g_fHook {nullptr};
}  // namespace

void LogOpening::Install(Hook fHook) {
    g_fHook = fHook;
}

void LogOpening::Tell(MyLog& rLog, bool bOpened) {
    if (Hook fHook = g_fHook.load())
        fHook(rLog, bOpened);
}
