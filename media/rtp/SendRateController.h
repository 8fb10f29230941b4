#pragma once

#include <cstdint>

// The send rate of one video stream, in bit/s: it follows the receiver's estimate (REMB)
// and the loss its reports show, and stays within the stream's minimum and maximum.
//
// Loss, once per receiver report: under 2 % the loss-based rate grows by 8 %, from 2 to 10 %
// it holds, above 10 % it is scaled by (1 - loss / 2). The target is the smaller of the
// loss-based rate and the last REMB, clamped to [minimum, maximum].
class SendRateController {
public:
    // Bit/s; a maximum of -1 (or below the minimum) means none.
    SendRateController(int64_t lMinBitRate, int64_t lStartBitRate, int64_t lMaxBitRate);

    void SetLimits(int64_t lMinBitRate, int64_t lStartBitRate, int64_t lMaxBitRate);
    void OnRemb(int64_t lBitRate);
    void OnReceiverReport(uint8_t uFractionLost);

    int64_t TargetBitRate() const;
    int64_t LastRemb() const { return m_lRemb; }

private:
    int64_t Clamp(int64_t lValue) const;

    int64_t m_lMin = 0;
    int64_t m_lMax = 0;
    int64_t m_lLossBased = 0;
    int64_t m_lRemb = -1;
};
