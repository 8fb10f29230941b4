#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/ConversionAccount.h"
#include "converter/ConversionFailure.h"

class EncodeUtility;
class PackageUtility;
class StreamingPacket;

// The one place a conversion's pictures and sound go to be encoded and written: the H.264
// and AAC encoders, the MP4 muxer and the thread that feeds them.
//
// Set-up: Setup (encoders and muxer), then Open (the file and the encoder thread). Work: per
// tick NextJob, fill it, SubmitJob. Close: Close, which encodes what was submitted, makes sure
// the file has a video track, writes the trailer and closes the file. Close is safe on every
// exit path and runs once: later calls return the first result; a stage that failed keeps its
// failure and never touches the file again.
//
// The MP4 is written under a temporary name in the output's folder, made new (never an
// existing file, never through a link), and takes the output's name only once its trailer is
// written: an interrupted or failed conversion (a full disk) leaves no broken video there,
// and a link already standing under the output's name is replaced, not followed.
class OutputStage {
public:
    static constexpr int SAMPLES_PER_TICK = 4800;
    // The AAC encoder is fed in pieces of 10 ms.
    static constexpr int SAMPLES_PER_AUDIO_CALL = 480;
    static constexpr int VIDEO_BIT_RATE = 2000000;

    // A tick's sound and picture. Jobs are encoded strictly in tick order, sound before
    // picture, so the encoder and the file see the same sequence as without the thread.
    struct Job {
        int16_t aSamples[SAMPLES_PER_TICK];
        std::vector<uint8_t> sPixels;  // width x height x 4, the output frame's size
        bool bSound = false;
        bool bPicture = false;
        bool bKeyFrame = false;
        bool bReady = false;  // filled by the replay, not yet encoded
    };

    explicit OutputStage(ConversionAccount& rAccount);
    ~OutputStage();
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    ConversionFailure Setup(int iWidth, int iHeight, const std::string& sOutputPath);
    ConversionFailure Open();
    // The next job to fill; waits while the encoder still holds it.
    Job& NextJob();
    void SubmitJob();
    // pFallbackFrame (width x height x 4) becomes the only picture of a file that got none.
    // True when the file was finished (trailer written, closed).
    bool Close(const uint8_t* pFallbackFrame);
    // The first failure of set-up, opening or closing (NONE while there was none).
    ConversionFailure GetFailure() const { return m_eFailure; }
    // The name the video is written under until it is finished (empty outside Setup..Close).
    const std::string& GetTemporaryPath() const { return m_sTemporaryPath; }

private:
    bool CreateTemporaryFile();
    // True when the temporary name still names the file made for it.
    bool TemporaryFileIsOurs() const;
    bool PublishTemporaryFile();
    void RemoveTemporaryFile();
    void EncoderMain();
    void StopEncoderThread();
    void WriteStreamingPacket(StreamingPacket* pPacket);

    ConversionAccount& m_rAccount;
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::string m_sOutputPath;
    std::string m_sTemporaryPath;
    // Held open to recognise the file under the temporary name at the end.
    int m_iTemporaryFd = -1;
    ConversionFailure m_eFailure = ConversionFailure::NONE;
    bool m_bOpen = false;
    bool m_bClosed = false;
    bool m_bFinished = false;

    // Declared before the muxer, which uses it: destroyed after it.
    std::unique_ptr<EncodeUtility> m_oEncodeUtility;
    std::unique_ptr<PackageUtility> m_oPackageUtility;

    std::thread m_uEncoderThread;
    std::mutex m_uLock;
    std::condition_variable m_uSignal;
    // Two jobs: one being encoded while the replay fills the other.
    Job m_aJobs[2];
    int m_iNextJob = 0;
    bool m_bQuit = false;
};
