#include "converter/OutputStage.h"

#include "media/EncodeUtility.h"
#include "media/PackageUtility.h"
#include "media/StreamingPacket.h"
#include "support/MyLog.h"

namespace {
const char* LOOP = "PlayController::PlayControllerMain2";
}  // namespace

OutputStage::OutputStage(ConversionAccount& rAccount) : m_rAccount(rAccount) {}

OutputStage::~OutputStage() { Close(nullptr); }

ConversionFailure OutputStage::Setup(int iWidth, int iHeight, const std::string& sOutputPath) {
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    m_sOutputPath = sOutputPath;
    m_oEncodeUtility = std::make_unique<EncodeUtility>();
    if (!m_oEncodeUtility->InitAudio())
        return m_eFailure = ConversionFailure::ENCODER_FAILED;
    if (!m_oEncodeUtility->InitVideo(true, iWidth, iHeight, iWidth, iHeight, VIDEO_BIT_RATE))
        return m_eFailure = ConversionFailure::OUTPUT_SIZE_REFUSED;
    m_oPackageUtility = std::make_unique<PackageUtility>(0);
    if (!m_oPackageUtility->Init(true, sOutputPath, m_oEncodeUtility.get()))
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    return ConversionFailure::NONE;
}

ConversionFailure OutputStage::Open() {
    if (m_eFailure != ConversionFailure::NONE || m_bOpen)
        return m_eFailure;
    if (!m_oPackageUtility || !m_oPackageUtility->Open(true)) {
        LOG_WRITE(LOOP, 3, "the output file %s cannot be opened", m_sOutputPath.c_str());
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    }
    m_bOpen = true;
    m_bQuit = false;
    m_iNextJob = 0;
    for (Job& uJob : m_aJobs) {
        uJob.bReady = false;
        uJob.sPixels.resize(static_cast<size_t>(m_iWidth) * m_iHeight * 4);
    }
    m_uEncoderThread = std::thread(&OutputStage::EncoderMain, this);
    return ConversionFailure::NONE;
}

OutputStage::Job& OutputStage::NextJob() {
    std::unique_lock<std::mutex> lock(m_uLock);
    Job& uJob = m_aJobs[m_iNextJob];
    m_uSignal.wait(lock, [&uJob] { return !uJob.bReady; });
    return uJob;
}

void OutputStage::SubmitJob() {
    std::lock_guard<std::mutex> lock(m_uLock);
    m_aJobs[m_iNextJob].bReady = true;
    m_iNextJob ^= 1;
    m_uSignal.notify_all();
}

void OutputStage::StopEncoderThread() {
    if (!m_uEncoderThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bQuit = true;
        m_uSignal.notify_all();
    }
    m_uEncoderThread.join();
}

void OutputStage::EncoderMain() {
    int iJob = 0;
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        Job& uJob = m_aJobs[iJob];
        // Jobs already submitted are finished before a quit is obeyed.
        m_uSignal.wait(lock, [&] { return uJob.bReady || m_bQuit; });
        if (!uJob.bReady)
            return;
        lock.unlock();
        for (int i = 0; uJob.bSound && i < SAMPLES_PER_TICK / SAMPLES_PER_AUDIO_CALL; ++i) {
            StreamingPacket* pPacket = nullptr;
            m_oEncodeUtility->AddAudio(uJob.aSamples + i * SAMPLES_PER_AUDIO_CALL, SAMPLES_PER_AUDIO_CALL, nullptr,
                                       &pPacket);
            WriteStreamingPacket(pPacket);
        }
        bool bAdded = false;
        if (uJob.bPicture)
            bAdded = m_oEncodeUtility->AddVideo(true, m_iWidth, m_iHeight, uJob.bKeyFrame, uJob.sPixels.data(),
                                                nullptr);
        lock.lock();
        if (bAdded)
            ++m_rAccount.iVideoFrames;
        uJob.bReady = false;
        iJob ^= 1;
        m_uSignal.notify_all();
    }
}

void OutputStage::WriteStreamingPacket(StreamingPacket* pPacket) {
    if (!pPacket)
        return;
    std::unique_ptr<StreamingPacket> uPacket(pPacket);
    if (m_oPackageUtility->WriteStreamingPacket(true, uPacket.get(), nullptr, nullptr))
        ++m_rAccount.iAudioPackets;
}

bool OutputStage::Close(const uint8_t* pFallbackFrame) {
    if (m_bClosed)
        return m_bFinished;
    m_bClosed = true;
    StopEncoderThread();
    if (m_bOpen) {
        if (m_rAccount.iVideoFrames == 0 && pFallbackFrame) {
            // Nothing was ever drawn (a recording without screen, cameras or chat, or one
            // whose first tick failed): the file still gets its video track, one frame.
            if (m_oEncodeUtility->AddVideo(true, m_iWidth, m_iHeight, true, pFallbackFrame, nullptr))
                ++m_rAccount.iVideoFrames;
        }
        m_bFinished = m_oPackageUtility->Close(true, nullptr, nullptr);
        if (!m_bFinished) {
            LOG_WRITE(LOOP, 3, "the output file %s could not be finished", m_sOutputPath.c_str());
            m_eFailure = ConversionFailure::CLOSING_FAILED;
        }
        m_bOpen = false;
    }
    m_oPackageUtility.reset();
    m_oEncodeUtility.reset();
    return m_bFinished;
}
