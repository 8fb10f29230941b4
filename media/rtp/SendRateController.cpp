#include "media/rtp/SendRateController.h"

#include <algorithm>

namespace {
// With no maximum the loss-based rate must still be bounded; 100 Mbit/s is beyond any
// camera stream we send.
constexpr int64_t NO_MAXIMUM = 100000000;
} // namespace

SendRateController::SendRateController(int64_t lMinBitRate, int64_t lStartBitRate, int64_t lMaxBitRate)
{
    SetLimits(lMinBitRate, lStartBitRate, lMaxBitRate);
}

void SendRateController::SetLimits(int64_t lMinBitRate, int64_t lStartBitRate, int64_t lMaxBitRate)
{
    m_lMin = std::max<int64_t>(0, lMinBitRate);
    m_lMax = lMaxBitRate < 0 || lMaxBitRate < m_lMin ? NO_MAXIMUM : lMaxBitRate;
    m_lLossBased = Clamp(lStartBitRate > 0 ? lStartBitRate : m_lMin);
}

int64_t SendRateController::Clamp(int64_t lValue) const
{
    return std::clamp(lValue, m_lMin, m_lMax);
}

void SendRateController::OnRemb(int64_t lBitRate)
{
    // The field can say up to 2^63 bit/s; nothing above our own ceiling means anything.
    m_lRemb = std::clamp<int64_t>(lBitRate, 0, NO_MAXIMUM);
    // A loss-based rate far above what the receiver allows would jump back at once when the
    // REMB lifts; keep it within reach.
    m_lLossBased = Clamp(std::min(m_lLossBased, m_lRemb * 3 / 2 + 10000));
}

void SendRateController::OnReceiverReport(uint8_t uFractionLost)
{
    const double dLoss = uFractionLost / 256.0;
    if (dLoss < 0.02)
        m_lLossBased = Clamp(m_lLossBased + m_lLossBased * 8 / 100 + 1000);
    else if (dLoss > 0.10)
        m_lLossBased = Clamp(int64_t(double(m_lLossBased) * (1.0 - dLoss / 2.0)));
}

int64_t SendRateController::TargetBitRate() const
{
    int64_t lTarget = m_lLossBased;
    if (m_lRemb >= 0)
        lTarget = std::min(lTarget, m_lRemb);
    return Clamp(lTarget);
}
