#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Records when a voice packet passes fixed points of its road (keyed by the packet's media
// time stamp) and writes the timings to the log on request. One process-wide instance,
// g_oDelayMeasure; each map has a lock of its own.
class DelayMeasure {
public:
    static constexpr int POSITIONS = 5;
    static constexpr int LINES_PER_RECORD = 1000;
    // Voice packets are 40 ms apart on the time-stamp clock of the speaker map.
    static constexpr uint32_t SPEAKER_STEP = 40;

    using Positions = std::array<int32_t, POSITIONS>;

    void SpeakerRecord(uint32_t uTimeStamp, int iPosition);
    void MicRecord(uint32_t uTimeStamp, int iPosition);
    // No part of the voice path records here yet; kept so the dump has all three reports.
    void JitterBufferRecord(uint32_t uTimeStamp, int iPosition);

    // Each writes its map to the log and returns the texts it logged, one per log record.
    std::vector<std::string> SpeakerRecordReport();
    std::vector<std::string> MicRecordReport();
    std::vector<std::string> JitterBufferRecordReport();
    void Clear();

    // Test support: place a record with given positions.
    void SetSpeakerPositions(uint32_t uTimeStamp, const Positions& vPositions);
    void SetMicPositions(uint32_t uTimeStamp, const Positions& vPositions);

private:
    static void Record(std::map<uint32_t, Positions>& mMap, std::mutex& uLock, uint32_t uTimeStamp,
                       int iPosition);
    static void Log(const std::string& sText);

    std::map<uint32_t, Positions> m_mSpeaker;
    std::map<uint32_t, Positions> m_mMic;
    std::map<uint32_t, Positions> m_mJitterBuffer;
    // Each lock guards its own map: m_uSpeakerLock m_mSpeaker, m_uMicLock m_mMic,
    // m_uJitterBufferLock m_mJitterBuffer. Never two at once (Clear takes them one after the
    // other).
    std::mutex m_uSpeakerLock;
    std::mutex m_uMicLock;
    std::mutex m_uJitterBufferLock;
};

extern DelayMeasure g_oDelayMeasure;
