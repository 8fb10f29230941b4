#pragma once

#include <mutex>

// One process-wide record of type T that one side writes and another reads, always whole,
// under a lock (the record is several words).
template <typename T>
class LockedRecord {
public:
    static void Set(const T& uRecord) {
        std::lock_guard<std::mutex> g(Lock());
        Current() = uRecord;
    }
    static T Get() {
        std::lock_guard<std::mutex> g(Lock());
        return Current();
    }

private:
    static std::mutex& Lock() {
        // Guards Current().
        static std::mutex m;
        return m;
    }
    static T& Current() {
        static T u;
        return u;
    }
};
