#pragma once

#include <cstdint>
#include <mutex>

// The monitor the presenter shares as the front end last chose it (a monitor handle and the
// three numbers the front end passes with it): written by the facade, read by the presenter
// side, whole, under a lock.
struct SharedMonitorRecord {
    intptr_t hMonitor = 0;
    int32_t iValue1 = 0;
    int32_t iValue2 = 0;
    int32_t iValue3 = 0;

    static void Set(const SharedMonitorRecord& uRecord) {
        std::lock_guard<std::mutex> g(Lock());
        Current() = uRecord;
    }
    static SharedMonitorRecord Get() {
        std::lock_guard<std::mutex> g(Lock());
        return Current();
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static SharedMonitorRecord& Current() {
        static SharedMonitorRecord u;
        return u;
    }
};
