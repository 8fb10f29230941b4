/*
 * Turns packet arrivals and loss reports into the bit rate a sender may use. Each packet enters a
 * one-second byte window, the first packet of a newer timestamp also refreshes the queue delay,
 * and from the two the estimate is then cut, held or grown. A heavy loss report scales the same
 * estimate and sets the same hold time, so either kind of cut pauses growth. Times are
 * milliseconds from one clock that must not run backwards.
 */
#include "media/rtp/ReceiveBandwidthEstimator.h"

#include <algorithm>

ReceiveBandwidthEstimator::ReceiveBandwidthEstimator(int64_t lStartBitRate, int64_t lMinBitRate, int64_t lMaxBitRate)
    : m_lEstimate(lStartBitRate), m_lMin(lMinBitRate), m_lMax(std::max(lMinBitRate, lMaxBitRate))
{
    // std::clamp needs a low bound no higher than the high one, which the initialiser of m_lMax
    // ensures.
    m_lEstimate = std::clamp(m_lEstimate, m_lMin, m_lMax);
}

// Drops samples older than the window first, so the call changes state; 125,000 bytes left give
// 1,000,000 bit/s.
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
    // A flood must not grow the window without bound; the rate it shows is then too low,
    // which only makes the estimate more careful.
    if (m_dqWindow.size() > MAX_SAMPLES) {
        m_uWindowBytes -= m_dqWindow.front().second;
        m_dqWindow.pop_front();
    }
    IncomingBitRate(lNowMs);
    const int64_t lTimeStamp = m_oTimeStamps.Unwrap(uTimeStamp);
    if (!m_bHasGroup || lTimeStamp > m_lGroupTimeStamp) {
        // A new frame: its first packet's one-way delay (up to the clocks' offset).
        m_bHasGroup = true;
        m_lGroupTimeStamp = lTimeStamp;
        const int64_t lDelay = lNowMs - lTimeStamp / 90;
        // Older samples with an equal or larger delay can never be the minimum again; dropping
        // them keeps the smallest at the front.
        while (!m_dqBase.empty() && m_dqBase.back().second >= lDelay)
            m_dqBase.pop_back();
        m_dqBase.emplace_back(lNowMs, lDelay);
        if (m_dqBase.size() > MAX_SAMPLES)
            m_dqBase.pop_front();
        while (lNowMs - m_dqBase.front().first > BASE_WINDOW_MS)
            m_dqBase.pop_front();
        m_dqRecent.push_back(lDelay);
        if (m_dqRecent.size() > 3)
            m_dqRecent.pop_front();
        const int64_t lRecent = *std::min_element(m_dqRecent.begin(), m_dqRecent.end());
        m_lQueueMs = std::max<int64_t>(0, lRecent - m_dqBase.front().second);
    }
    Update(lNowMs);
}

void ReceiveBandwidthEstimator::Update(int64_t lNowMs)
{
    const int64_t lIncoming = IncomingBitRate(lNowMs);
    if (m_lLastUpdateMs == INT64_MIN)
        m_lLastUpdateMs = lNowMs;
    // The cap keeps a long silence from being paid out as one big growth step.
    const int64_t lElapsed = std::min<int64_t>(lNowMs - m_lLastUpdateMs, 1000);
    m_lLastUpdateMs = lNowMs;
    if (Overusing()) {
        if (lNowMs >= m_lHoldUntilMs && lIncoming > 0) {
            // With 1,000,000 bit/s arriving, an estimate of 1,200,000 falls to 850,000; the
            // minimum keeps a cut from raising it.
            m_lEstimate = std::min(m_lEstimate, lIncoming * 85 / 100);
            m_lCongestedRate = lIncoming;
            m_lHoldUntilMs = lNowMs + HOLD_MS;
        }
    } else if (lNowMs >= m_lHoldUntilMs && lElapsed > 0) {
        // Near the rate at which the path last filled up, probe slowly (additively); far
        // below it, or before any congestion, grow by 8 % a second.
        const bool bNearCongestion = m_lCongestedRate > 0 && m_lEstimate * 10 >= m_lCongestedRate * 9;
        const int64_t lStep = bNearCongestion ? ADDITIVE_STEP * lElapsed / 1000
                                              : int64_t(double(m_lEstimate) * 0.08 * double(lElapsed) / 1000.0);
        const int64_t lGrown = m_lEstimate + lStep;
        // The maximum lets the ceiling stop growth without lowering the estimate: 200,000 arriving
        // allows 310,000, but an estimate of 400,000 stays.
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
    // After a REMB of 1,000,000, an estimate of 970,000 or less is due at once, while a rise waits
    // for the interval.
    const bool bDue = lNowMs - m_lLastRembMs >= REMB_INTERVAL_MS ||
                      (m_lLastRembValue > 0 && m_lEstimate * 100 <= m_lLastRembValue * 97);
    if (bDue) {
        m_lLastRembMs = lNowMs;
        m_lLastRembValue = m_lEstimate;
    }
    return bDue;
}
