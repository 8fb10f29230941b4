/*
 * Keeps an ordered map of the sequence numbers skipped so far, filled when a packet jumps ahead
 * and emptied by late arrivals, expiry or DropBefore. TakeNackList stamps each request, and
 * OnPacket uses that stamp to refine the round trip, which in turn spaces the next requests.
 */
#include "media/rtp/RtpNackTracker.h"

#include <algorithm>

RtpNackTracker::RtpNackTracker(int64_t lInitialRttMs) : m_lRttMs(lInitialRttMs) {}

bool RtpNackTracker::OnPacket(int64_t lSequence, int64_t lNowMs)
{
    if (!m_bStarted) {
        m_bStarted = true;
        m_lNewest = lSequence;
        return true;
    }
    // Late, repeated or rebuilt packets never move m_lNewest back.
    if (lSequence <= m_lNewest) {
        const auto it = m_mMissing.find(lSequence);
        if (it != m_mMissing.end()) {
            // Answered at the first request: a clean round-trip sample.
            if (it->second.m_iRetries == 1) {
                const int64_t lSample = std::max<int64_t>(1, lNowMs - it->second.m_lLastSentMs);
                // A second request would make it unclear which one was answered. With 100 ms and a
                // sample of 20 the average becomes 90.
                m_lRttMs = (7 * m_lRttMs + lSample) / 8;
            }
            m_mMissing.erase(it);
        }
        return true;
    }
    // Newest 10 and arrival 14 give a gap of 3: 11, 12 and 13 are listed.
    const int64_t lGap = lSequence - m_lNewest - 1;
    bool bTracked = true;
    if (lGap > MAX_GAP) {
        m_mMissing.clear();
        bTracked = false;
    } else {
        for (int64_t l = m_lNewest + 1; l < lSequence; ++l)
            m_mMissing.emplace(l, Missing {lNowMs, 0, 0});
        // The map is sorted by sequence number, so the oldest entries go first.
        while (m_mMissing.size() > MAX_MISSING)
            m_mMissing.erase(m_mMissing.begin());
    }
    m_lNewest = lSequence;
    return bTracked;
}

void RtpNackTracker::TakeNackList(int64_t lNowMs, std::vector<uint16_t>& vOut)
{
    vOut.clear();
    // A quarter above the round trip leaves room for a late answer: 100 ms waits 125, 4 ms waits
    // the minimum of 10.
    const int64_t lInterval = std::max(MIN_RETRY_MS, m_lRttMs + m_lRttMs / 4);
    for (auto it = m_mMissing.begin(); it != m_mMissing.end();) {
        Missing& u = it->second;
        if (u.m_iRetries >= MAX_RETRIES || lNowMs - u.m_lFirstSeenMs > MAX_AGE_MS) {
            it = m_mMissing.erase(it);
            continue;
        }
        if (u.m_iRetries == 0 || lNowMs - u.m_lLastSentMs >= lInterval) {
            ++u.m_iRetries;
            u.m_lLastSentMs = lNowMs;
            vOut.push_back(uint16_t(it->first));
        }
        ++it;
    }
}

void RtpNackTracker::DropBefore(int64_t lSequence)
{
    m_mMissing.erase(m_mMissing.begin(), m_mMissing.lower_bound(lSequence));
}
