#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "media/rtp/Unwrapper.h"

// The receive side's estimate of the bandwidth the sender may use, sent back as REMB. It is
// deliberately simple:
//
// - Delay: packets are grouped by RTP timestamp (one frame each). The first packet of each
//   group gives the one-way delay up to a constant, arrival - timestamp / 90. The queue on
//   the path is that delay (the smallest of the last three groups, against jitter) minus the
//   smallest delay of the last BASE_WINDOW_MS; a queue above OVERUSE_MS is overuse.
// - Overuse cuts the estimate to 85 % of the rate actually arriving over the last second and
//   holds it for HOLD_MS; otherwise the estimate grows by 8 % a second (by ADDITIVE_STEP a
//   second once it is within 10 % of the rate at which the path last filled up), but never
//   beyond 1.5 times the arriving rate, so an idle sender does not earn an unlimited estimate.
// - Loss: a reported fraction above 10 % scales the estimate by (1 - loss / 2).
//
// A REMB is due once a second, and at once when the estimate has fallen by 3 % or more since
// the last one sent.
class ReceiveBandwidthEstimator {
public:
    static constexpr int64_t OVERUSE_MS = 30;
    static constexpr int64_t BASE_WINDOW_MS = 10000;
    static constexpr int64_t HOLD_MS = 500;
    static constexpr int64_t REMB_INTERVAL_MS = 1000;
    static constexpr int64_t RATE_WINDOW_MS = 1000;
    static constexpr int64_t ADDITIVE_STEP = 20000; // bit/s per second
    static constexpr size_t MAX_SAMPLES = 8192;

    ReceiveBandwidthEstimator(int64_t lStartBitRate = 300000, int64_t lMinBitRate = 30000,
                              int64_t lMaxBitRate = 20000000);

    void OnPacket(int64_t lNowMs, uint32_t uTimeStamp, size_t uBytes);
    void OnLoss(double dFractionLost, int64_t lNowMs);

    int64_t Estimate() const { return m_lEstimate; }
    int64_t IncomingBitRate(int64_t lNowMs);
    bool Overusing() const { return m_lQueueMs > OVERUSE_MS; }
    int64_t QueueDelayMs() const { return m_lQueueMs; }
    // True when a REMB should go out now; marks it as sent.
    bool TakeRembDue(int64_t lNowMs);

private:
    void Update(int64_t lNowMs);

    int64_t m_lEstimate;
    int64_t m_lMin;
    int64_t m_lMax;
    std::deque<std::pair<int64_t, size_t>> m_dqWindow;
    size_t m_uWindowBytes = 0;
    Unwrapper<uint32_t> m_oTimeStamps;
    bool m_bHasGroup = false;
    int64_t m_lGroupTimeStamp = 0;
    std::deque<std::pair<int64_t, int64_t>> m_dqBase;   // (arrival, delay), rising delays: a sliding minimum
    std::deque<int64_t> m_dqRecent;                     // delays of the last three groups
    int64_t m_lQueueMs = 0;
    int64_t m_lLastUpdateMs = INT64_MIN;
    int64_t m_lHoldUntilMs = INT64_MIN;
    int64_t m_lCongestedRate = 0;
    int64_t m_lLastRembMs = INT64_MIN / 2;
    int64_t m_lLastRembValue = 0;
};
