#include "SocketManager/SocketTiming.h"

#include <time.h>

int64_t SocketTiming::NowSeconds() const {
    if (m_fNowSeconds)
        return m_fNowSeconds();
    timespec uNow {};
    clock_gettime(CLOCK_MONOTONIC, &uNow);
    // Never 0: a packet's first-attempt time of 0 means "not tried yet".
    return int64_t(uNow.tv_sec) + 1;
}
