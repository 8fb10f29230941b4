#pragma once

#include <cstdint>

// The monitor the presenter shares as the front end last chose it (a monitor handle and the
// three numbers the front end passes with it): written by the facade, read by the presenter
// side (through LockedRecord).
struct SharedMonitorRecord {
    intptr_t hMonitor = 0;
    int32_t iValue1 = 0;
    int32_t iValue2 = 0;
    int32_t iValue3 = 0;
};
