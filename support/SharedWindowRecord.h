#pragma once

#include <cstdint>
#include <mutex>

// The presenter's shared application window as the front end last reported it: written by
// the facade, read by the presenter side. The record is several words, so it is kept under a
// lock and read whole.
struct SharedWindowRecord {
    intptr_t hWindow = 0;
    uint8_t cFlag = 0;
    bool bMinimized = false;
    uint8_t cReserved = 0;
    int32_t iX = 0;
    int32_t iY = 0;
    int32_t iWidth = 0;
    int32_t iHeight = 0;
    bool bLost = false;

    static void Set(const SharedWindowRecord& uRecord) {
        std::lock_guard<std::mutex> g(Lock());
        Current() = uRecord;
    }
    static SharedWindowRecord Get() {
        std::lock_guard<std::mutex> g(Lock());
        return Current();
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static SharedWindowRecord& Current() {
        static SharedWindowRecord u;
        return u;
    }
};
