/*
 * Collects, per time stamp, the millisecond clock at numbered points of the speaker, mic and
 * jitter buffer paths and turns the values into text reports. The record calls fill three maps,
 * each behind its own lock; a report walks one map in key order, logs its text and returns the
 * same text. Reports leave the maps as they are, so entries gather until Clear.
 */
#include "MediaUtility/DelayMeasure.h"

#include <cstdio>
#include <mutex>

#include "support/MyLog.h"
#include "support/Utility.h"

DelayMeasure g_oDelayMeasure;

namespace {

// Time stamps come from the network: a gap of billions would otherwise write billions of
// "missed" lines. Past this many in one gap the report jumps to the next record.
constexpr uint64_t MAX_MISSED_PER_GAP = 10000;

// A longer line is cut to the 511 characters that fit, since snprintf returns the length it
// wanted, which may exceed the buffer. A negative result (a format error) adds nothing.
template <typename... Args>
void Append(std::string& sText, const char* sFormat, Args... args)
{
    char sLine[512];
    const int iLength = std::snprintf(sLine, sizeof(sLine), sFormat, args...);
    if (iLength > 0)
        sText.append(sLine, size_t(iLength) < sizeof(sLine) ? size_t(iLength) : sizeof(sLine) - 1);
}

}  // namespace

// The first position recorded for a stamp creates the entry with its other positions zero;
// recording a position again overwrites its time. Positions out of range are ignored.
void DelayMeasure::Record(std::map<uint32_t, Positions>& mMap, std::mutex& uLock, uint32_t uTimeStamp,
                          int iPosition)
{
    if (iPosition < 0 || iPosition >= POSITIONS)
        return;
    std::lock_guard<std::mutex> oGuard(uLock);
    auto it = mMap.try_emplace(uTimeStamp, Positions {}).first;
    it->second[size_t(iPosition)] = int32_t(Utility::GetMilliseconds());
}

void DelayMeasure::SpeakerRecord(uint32_t uTimeStamp, int iPosition) { Record(m_mSpeaker, m_uSpeakerLock, uTimeStamp, iPosition); }

void DelayMeasure::MicRecord(uint32_t uTimeStamp, int iPosition) { Record(m_mMic, m_uMicLock, uTimeStamp, iPosition); }

void DelayMeasure::JitterBufferRecord(uint32_t uTimeStamp, int iPosition)
{
    Record(m_mJitterBuffer, m_uJitterBufferLock, uTimeStamp, iPosition);
}

// Replaces the whole entry, unlike Record, which sets one position.
void DelayMeasure::SetSpeakerPositions(uint32_t uTimeStamp, const Positions& vPositions)
{
    std::lock_guard<std::mutex> oGuard(m_uSpeakerLock);
    m_mSpeaker[uTimeStamp] = vPositions;
}

void DelayMeasure::SetMicPositions(uint32_t uTimeStamp, const Positions& vPositions)
{
    std::lock_guard<std::mutex> oGuard(m_uMicLock);
    m_mMic[uTimeStamp] = vPositions;
}

void DelayMeasure::Log(const std::string& sText) { LOG_WRITE("DelayMeasure::Report", 0, "%s", sText.c_str()); }

// Splits the report into texts of up to LINES_PER_RECORD lines, missed lines counted too; the size
// in each head is the number of entries in the map, not of lines. The lock is held through the
// logging, so speaker recording waits meanwhile. An empty map logs nothing.
std::vector<std::string> DelayMeasure::SpeakerRecordReport()
{
    std::vector<std::string> vLogged;
    std::lock_guard<std::mutex> oGuard(m_uSpeakerLock);
    if (m_mSpeaker.empty())
        return vLogged;
    std::string sText;
    int iCounter = 0;
    // Wider than the key so that adding the step never wraps back below it.
    uint64_t uExpected = m_mSpeaker.begin()->first;
    Positions vPrevious = m_mSpeaker.begin()->second;
    auto Flush = [&]() {
        char sHead[32];
        std::snprintf(sHead, sizeof(sHead), "size = %d\n", int(m_mSpeaker.size()));
        vLogged.push_back(sHead + sText);
        Log(vLogged.back());
        sText.clear();
        iCounter = 0;
    };
    for (const auto& [uKey, p] : m_mSpeaker) {
        // A longer gap is cut from its start, so the last MAX_MISSED_PER_GAP steps before the
        // record are still listed.
        if (uKey > uExpected && uKey - uExpected > MAX_MISSED_PER_GAP * SPEAKER_STEP)
            uExpected = uKey - MAX_MISSED_PER_GAP * SPEAKER_STEP;
        // With a step of S, records at 0 and 3S give missed lines for S and 2S.
        while (uExpected < uKey) {
            Append(sText, "Speaker: timestamp = %d, missed, current stamp = %d\n", int(uint32_t(uExpected)), int(uKey));
            uExpected += SPEAKER_STEP;
            if (++iCounter == LINES_PER_RECORD)
                Flush();
        }
        Append(sText,
               "Speaker: timestamp = %d, positions: (%d, %d, %d, %d, %d), period: (%d, %d, %d, %d, %d), "
               "delays: (%d, %d, %d, %d)\n",
               int(uKey), p[0], p[1], p[2], p[3], p[4], p[0] - vPrevious[0], p[1] - vPrevious[1],
               p[2] - vPrevious[2], p[3] - vPrevious[3], p[4] - vPrevious[4], p[1] - p[0], p[2] - p[1],
               p[3] - p[2], p[4] - p[3]);
        uExpected = uint64_t(uKey) + SPEAKER_STEP;
        // Periods run from the last record present, across any missed stamps; the first record is
        // compared with itself and shows 0.
        vPrevious = p;
        if (++iCounter == LINES_PER_RECORD)
            Flush();
    }
    if (iCounter != 0)
        Flush();
    return vLogged;
}

std::vector<std::string> DelayMeasure::MicRecordReport()
{
    std::lock_guard<std::mutex> oGuard(m_uMicLock);
    std::string sText;
    // Points into the map, whose entries stay in place while the lock is held; null only when the
    // loop has nothing to visit.
    const Positions* pPrevious = m_mMic.empty() ? nullptr : &m_mMic.begin()->second;
    for (const auto& [uKey, p] : m_mMic) {
        const Positions& q = *pPrevious;
        Append(sText,
               "Mic: timestamp = %d, positions: (%d, %d, %d, %d), period: (%d, %d, %d, %d), delays: (%d, %d, %d)\n",
               int(uKey), p[0], p[1], p[2], p[3], p[0] - q[0], p[1] - q[1], p[2] - q[2], p[3] - q[3], p[1] - p[0],
               p[2] - p[1], p[3] - p[2]);
        pPrevious = &p;
    }
    char sHead[32];
    std::snprintf(sHead, sizeof(sHead), "size = %d\n ", int(m_mMic.size()));
    // An empty map still yields and logs a head with size 0, unlike the speaker report.
    std::vector<std::string> vLogged {sHead + sText};
    Log(vLogged.back());
    return vLogged;
}

std::vector<std::string> DelayMeasure::JitterBufferRecordReport()
{
    std::lock_guard<std::mutex> oGuard(m_uJitterBufferLock);
    std::string sText;
    for (const auto& [uKey, p] : m_mJitterBuffer)
        Append(sText, "timestamp = %d, positions:(%d, %d, %d, %d)\n", int(uKey), p[0], p[1], p[2], p[3]);
    char sHead[32];
    std::snprintf(sHead, sizeof(sHead), "size = %d\n ", int(m_mJitterBuffer.size()));
    std::vector<std::string> vLogged {sHead + sText};
    Log(vLogged.back());
    return vLogged;
}

// Takes one lock at a time, so no lock order has to be kept. A record that arrives in between may
// land in a map already cleared and remain there.
void DelayMeasure::Clear()
{
    {
        std::lock_guard<std::mutex> oGuard(m_uSpeakerLock);
        m_mSpeaker.clear();
    }
    {
        std::lock_guard<std::mutex> oGuard(m_uMicLock);
        m_mMic.clear();
    }
    std::lock_guard<std::mutex> oGuard(m_uJitterBufferLock);
    m_mJitterBuffer.clear();
}
