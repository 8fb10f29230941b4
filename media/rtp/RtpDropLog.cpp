/*
 * Counts refused packets in one process-wide atomic counter and thins out the log lines written
 * about them.
 */
#include "media/rtp/RtpDropLog.h"

#include "support/MyLog.h"

std::atomic<uint64_t> RtpDropLog::s_lDrops {0};

void RtpDropLog::Report(const char* sFunction, const char* sWhat, size_t uOffset)
{
    // fetch_add returns the old value, so each caller gets its own number and one thread alone
    // logs number 1000.
    const uint64_t lCount = s_lDrops.fetch_add(1, std::memory_order_relaxed) + 1;
    if (lCount <= FULL_LOG_COUNT || lCount % LOG_EVERY == 0)
        LOG_WRITE(sFunction, 2, "packet dropped: %s at offset %zu (%llu dropped so far)", sWhat, uOffset,
                  static_cast<unsigned long long>(lCount));
}

uint64_t RtpDropLog::DropCount()
{
    return s_lDrops.load(std::memory_order_relaxed);
}
