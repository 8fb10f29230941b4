#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// The receive side's estimate of the bandwidth the sender may use, sent back as REMB. It is
// deliberately simple:
//
// - Delay: packets are grouped by RTP timestamp (one frame each). For each new group the
//   change of one-way delay is d = (arrival gap) - (timestamp gap / 90). A CUSUM of d with a
//   1 ms drift, S = max(0, S + d - 1), stays near zero while the queue on the path is steady
//   and climbs while it fills; S above OVERUSE_MS is overuse.
// - Overuse cuts the estimate to 85 % of the rate actually arriving over the last second and
//   holds it for HOLD_MS; otherwise the estimate grows by 8 % a second, but never beyond 1.5
//   times the arriving rate, so an idle sender does not earn an unlimited estimate.
// - Loss: a reported fraction above 10 % scales the estimate by (1 - loss / 2).
//
// A REMB is due once a second, and at once when the estimate has fallen by 3 % or more since
// the last one sent.
class ReceiveBandwidthEstimator {
public:
    static constexpr double OVERUSE_MS = 40.0;
    static constexpr int64_t HOLD_MS = 500;
    static constexpr int64_t REMB_INTERVAL_MS = 1000;
    static constexpr int64_t RATE_WINDOW_MS = 1000;

    ReceiveBandwidthEstimator(int64_t lStartBitRate = 300000, int64_t lMinBitRate = 30000,
                              int64_t lMaxBitRate = 20000000);

    void OnPacket(int64_t lNowMs, uint32_t uTimeStamp, size_t uBytes);
    void OnLoss(double dFractionLost, int64_t lNowMs);

    int64_t Estimate() const { return m_lEstimate; }
    int64_t IncomingBitRate(int64_t lNowMs);
    bool Overusing() const { return m_dDelaySum > OVERUSE_MS; }
    // True when a REMB should go out now; marks it as sent.
    bool TakeRembDue(int64_t lNowMs);

private:
    void Update(int64_t lNowMs);

    int64_t m_lEstimate;
    int64_t m_lMin;
    int64_t m_lMax;
    std::deque<std::pair<int64_t, size_t>> m_dqWindow;
    size_t m_uWindowBytes = 0;
    bool m_bHasGroup = false;
    uint32_t m_uGroupTimeStamp = 0;
    int64_t m_lGroupArrivalMs = 0;
    double m_dDelaySum = 0;
    int64_t m_lLastUpdateMs = INT64_MIN;
    int64_t m_lHoldUntilMs = INT64_MIN;
    int64_t m_lLastRembMs = INT64_MIN / 2;
    int64_t m_lLastRembValue = 0;
};
