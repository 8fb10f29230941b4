#pragma once

#include <cstdint>
#include <string>

#include "media/HandleDeleters.h"

struct AVPacket;
struct AVStream;
class AudioContext;
class VideoContext;

// One muxer output: stream 0 H.264, stream 1 AAC, time stamps in samples at 48,000 Hz.
// Mode 0 writes a file whose container the name's extension selects; mode 1 gathers the
// muxer's output (MPEG-TS) in memory and hands it out in segments.
// Life: Init, Open, WriteAVPacket..., Close. Close writes the trailer exactly once; an output
// still open at destruction is closed then. A failed write is sticky: later writes are
// refused and Close reports the failure.
class PackageContext {
public:
    static constexpr int IO_BUFFER_SIZE = 10240;

    PackageContext() = default;
    virtual ~PackageContext();
    PackageContext(const PackageContext&) = delete;
    PackageContext& operator=(const PackageContext&) = delete;

    bool Init(const std::string& filename, VideoContext* video, AudioContext* audio);
    bool Open();
    // packet's time stamps are in samples; the muxer takes over its data.
    bool WriteAVPacket(bool video, AVPacket* packet, int64_t timestamp);
    // Hands out what was gathered since the last cut (nothing in mode 0) and its length in
    // seconds, and starts a new segment.
    bool Flush(std::string* segmentOut, double* segmentSeconds);
    bool Close();

    bool IsOpen() const { return m_eState == State::Open; }
    // MP4 keeps H.264 as an avcC record and length-prefixed NAL units; packets given to
    // WriteAVPacket must then be in that form.
    bool WantsLengthPrefixedVideo() const { return m_bLengthPrefixedVideo; }
    // One frame period of the video stream, in samples: the length given to each picture.
    int64_t GetVideoFrameDuration() const { return m_lVideoFrameDuration; }

    std::string m_sFilename;
    AVStream* m_uVideoStream = nullptr;
    AVStream* m_uAudioStream = nullptr;
    int m_iOutputMode = 0;
    std::string m_sStreamBuffer;
    int64_t m_lSegmentStart = 0;
    uint32_t m_iAudioPacketCount = 0;

private:
    enum class State { Empty, Initialised, Open, Closed };

    void SetStreamOptions();
    bool CloseOutput(bool bReport);
    // Detaches the output's I/O context from the muxer and frees it; the file's close result.
    int ReleaseOutput();

    AVFormatContextPtr m_uFormatContext;
    AVIOContextPtr m_uIOContext;       // mode 1: the memory output the muxer writes to
    AVIOClosingPtr m_uFileIOContext;  // mode 0: the file the muxer writes to

    State m_eState = State::Empty;
    bool m_bFailed = false;
    bool m_bLengthPrefixedVideo = false;
    int64_t m_lVideoFrameDuration = 0;
    // The account written at Close.
    int64_t m_lAudioPacketsWritten = 0;
    int64_t m_lVideoPacketsWritten = 0;
    int64_t m_lWriteFailures = 0;
};
