#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

// Turns wrapping RTP counters (16-bit sequence numbers, 32-bit timestamps) into a 64-bit line:
// each value is placed at the distance from the newest value seen that is shortest modulo the
// counter's range, so a late packet lands before the newest and a wrap moves forward.
template <typename T>
class Unwrapper {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4, "for RTP counters");
    using Signed = std::make_signed_t<T>;

public:
    int64_t Unwrap(T uValue)
    {
        const int64_t lResult = Peek(uValue);
        if (!m_bStarted || lResult > m_lNewest)
            m_lNewest = lResult;
        m_bStarted = true;
        return lResult;
    }
    // Where uValue would land, without moving the newest value.
    int64_t Peek(T uValue) const
    {
        if (!m_bStarted)
            return int64_t(uValue);
        const Signed iDiff = static_cast<Signed>(static_cast<T>(uValue - static_cast<T>(m_lNewest)));
        return m_lNewest + iDiff;
    }
    bool Started() const { return m_bStarted; }
    int64_t Newest() const { return m_lNewest; }
    void Reset() { m_bStarted = false; m_lNewest = 0; }

private:
    bool m_bStarted = false;
    int64_t m_lNewest = 0;
};
