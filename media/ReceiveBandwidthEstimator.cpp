/*
 * Turns packet arrivals and loss reports into a bit rate estimate kept between the minimum and
 * maximum. A packet updates the byte window and the delay sum, then lets the estimate move; a loss
 * report cuts it directly. Both kinds of cut set the same hold time, which blocks growth and
 * further overuse cuts but not loss cuts. The clock comes from the caller, in milliseconds.
 */
#include "media/ReceiveBandwidthEstimator.h"

#include <algorithm>

ReceiveBandwidthEstimator::ReceiveBandwidthEstimator(int64_t lStartBitRate, int64_t lMinBitRate, int64_t lMaxBitRate)
    : m_lEstimate(lStartBitRate), m_lMin(lMinBitRate), m_lMax(std::max(lMinBitRate, lMaxBitRate))
{
    m_lEstimate = std::clamp(m_lEstimate, m_lMin, m_lMax);
}

int64_t ReceiveBandwidthEstimator::IncomingBitRate(int64_t lNowMs)
{
    while (!m_dqWindow.empty() && lNowMs - m_dqWindow.front().first > RATE_WINDOW_MS) {
        m_uWindowBytes -= m_dqWindow.front().second;
        m_dqWindow.pop_front();
    }
    return int64_t(m_uWindowBytes) * 8 * 1000 / RATE_WINDOW_MS;
}

void ReceiveBandwidthEstimator::OnPacket(int64_t lNowMs, uint32_t uTimeStamp, size_t uBytes)
{
    m_dqWindow.emplace_back(lNowMs, uBytes);
    m_uWindowBytes += uBytes;
    IncomingBitRate(lNowMs);
    if (!m_bHasGroup) {
        m_bHasGroup = true;
        m_uGroupTimeStamp = uTimeStamp;
        m_lGroupArrivalMs = lNowMs;
    } else if (uTimeStamp != m_uGroupTimeStamp) {
        // The signed difference survives timestamp wrap: 0xFFFFFFF0 to 0x10 gives 32, while a late
        // packet of an older frame gives a negative gap and leaves the group unchanged.
        const int32_t iTimeStampGap = int32_t(uTimeStamp - m_uGroupTimeStamp);
        if (iTimeStampGap > 0) {
            // Only forward steps of the sender's clock say anything about the path.
            const double dDelta = double(lNowMs - m_lGroupArrivalMs) - double(iTimeStampGap) / 90.0;
            // With a gap of 3000 ticks (33.3 ms) and arrivals 40 ms apart, the sum gains about
            // 5.7.
            m_dDelaySum = std::clamp(m_dDelaySum + dDelta - 1.0, 0.0, 1000.0);
            m_uGroupTimeStamp = uTimeStamp;
            m_lGroupArrivalMs = lNowMs;
        }
    }
    Update(lNowMs);
}

void ReceiveBandwidthEstimator::Update(int64_t lNowMs)
{
    const int64_t lIncoming = IncomingBitRate(lNowMs);
    if (m_lLastUpdateMs == INT64_MIN)
        m_lLastUpdateMs = lNowMs;
    const int64_t lElapsed = std::min<int64_t>(lNowMs - m_lLastUpdateMs, 1000);
    m_lLastUpdateMs = lNowMs;
    if (Overusing()) {
        if (lNowMs >= m_lHoldUntilMs && lIncoming > 0) {
            // Taking the minimum keeps a cut from raising the estimate when more arrives than it
            // allows.
            m_lEstimate = std::min(m_lEstimate, lIncoming * 85 / 100);
            m_lHoldUntilMs = lNowMs + HOLD_MS;
            m_dDelaySum = 0; // measure the new rate afresh
        }
    } else if (lNowMs >= m_lHoldUntilMs && lElapsed > 0) {
        const int64_t lGrown = m_lEstimate + int64_t(double(m_lEstimate) * 0.08 * double(lElapsed) / 1000.0);
        // With an estimate of 300000 and 100000 arriving, the ceiling is 300000, not 160000: a
        // slow sender stops growth without lowering the estimate.
        const int64_t lCeiling = std::max(m_lEstimate, lIncoming * 3 / 2 + 10000);
        m_lEstimate = std::min(lGrown, lCeiling);
    }
    m_lEstimate = std::clamp(m_lEstimate, m_lMin, m_lMax);
}

void ReceiveBandwidthEstimator::OnLoss(double dFractionLost, int64_t lNowMs)
{
    if (dFractionLost > 0.10) {
        m_lEstimate = int64_t(double(m_lEstimate) * (1.0 - dFractionLost / 2.0));
        m_lEstimate = std::clamp(m_lEstimate, m_lMin, m_lMax);
        m_lHoldUntilMs = lNowMs + HOLD_MS;
    }
}

bool ReceiveBandwidthEstimator::TakeRembDue(int64_t lNowMs)
{
    // m_lLastRembMs starts at INT64_MIN / 2, so the first call is due and the subtraction does not
    // overflow for ordinary clock values.
    const bool bDue = lNowMs - m_lLastRembMs >= REMB_INTERVAL_MS ||
                      (m_lLastRembValue > 0 && m_lEstimate * 100 <= m_lLastRembValue * 97);
    if (bDue) {
        m_lLastRembMs = lNowMs;
        m_lLastRembValue = m_lEstimate;
    }
    return bDue;
}
