#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PulseAudioClient.h"

// One 16-bit record or playback stream of a PulseAudioClient. The server's main-loop thread
// fills (record) or asks for (playback) data; the owner's thread waits on it here with a
// bounded wait, so a stalled or vanished server ends a wait instead of holding a thread.
//
// Recorded data are kept as the packets the server handed over, each with a flag when data
// were lost before it (an overflow or a hole in the stream); at most m_iMaxBufferedBytes are
// kept, the oldest dropped first.
class PulseAudioStream {
public:
    struct Packet {
        std::vector<uint8_t> m_vData;
        bool m_bDiscontinuity = false;
    };

    explicit PulseAudioStream(PulseAudioClient& oClient);
    ~PulseAudioStream();
    PulseAudioStream(const PulseAudioStream&) = delete;
    PulseAudioStream& operator=(const PulseAudioStream&) = delete;

    // sDevice: the server's device name, empty for its default. iBlockBytes: what the owner
    // moves at a time (the fragment asked of the server). iBufferBytes: playback target
    // latency, or the most recorded data kept.
    bool OpenRecord(const std::string& sDevice, int iRate, int iChannels, int iBlockBytes, int iBufferBytes,
                    const char* sName);
    bool OpenPlayback(const std::string& sDevice, int iRate, int iChannels, int iBlockBytes, int iBufferBytes,
                      const char* sName);
    void Close();
    bool IsOpen() const { return m_pStream != nullptr; }
    // The stream ended (server gone, device removed with no other to move to).
    bool IsFailed() const { return m_bFailed; }
    // The device the stream is on now (the server may have moved it); empty when not open.
    std::string DeviceName();

    // Record: the next packet, waiting up to iTimeoutMs. False on time-out or failure.
    bool TakePacket(Packet& uPacket, int iTimeoutMs);
    // Record: exactly iBytes, waiting up to iTimeoutMs. pDiscontinuity, when given, tells
    // whether data were lost before any packet these bytes begin or come from.
    bool ReadExact(uint8_t* pData, size_t iBytes, int iTimeoutMs, bool* pDiscontinuity = nullptr);
    // Recorded bytes waiting (no wait).
    size_t BufferedBytes();

    // Playback: waits up to iTimeoutMs for the server to want iBytes; then Write.
    bool WaitWritable(size_t iBytes, int iTimeoutMs);
    bool Write(const uint8_t* pData, size_t iBytes);

    uint64_t DroppedBytes() const { return m_uDroppedBytes; }

private:
    bool Open(bool bRecord, const std::string& sDevice, int iRate, int iChannels, int iBlockBytes, int iBufferBytes,
              const char* sName);
    static void StateCallback(pa_stream* pStream, void* pUser);
    static void ReadCallback(pa_stream* pStream, size_t iBytes, void* pUser);
    static void WriteCallback(pa_stream* pStream, size_t iBytes, void* pUser);
    static void OverflowCallback(pa_stream* pStream, void* pUser);
    void Drain();

    PulseAudioClient& m_oClient;
    PaStreamPtr m_pStream;
    std::atomic<bool> m_bFailed {false};
    std::atomic<uint64_t> m_uDroppedBytes {0};

    std::mutex m_uLock;
    std::condition_variable m_uCondition;
    std::deque<Packet> m_vPackets;
    size_t m_iFrontOffset = 0;  // ReadExact's place in the front packet
    size_t m_iBuffered = 0;
    size_t m_iMaxBufferedBytes = 0;
    bool m_bLostBefore = false;
    uint64_t m_uWriteRequests = 0;
};
