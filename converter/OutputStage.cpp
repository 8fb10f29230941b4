#include "converter/OutputStage.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (!CreateTemporaryFile())
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    m_oPackageUtility = std::make_unique<PackageUtility>(0);
    if (!m_oPackageUtility->Init(true, m_sTemporaryPath, m_oEncodeUtility.get()))
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    return ConversionFailure::NONE;
}

bool OutputStage::CreateTemporaryFile() {
    // Beside the output (the rename cannot cross file systems), hidden, ending in ".mp4" (the
    // muxer picks its format by the name).
    const size_t iSlash = m_sOutputPath.rfind('/');
    const std::string sFolder = iSlash == std::string::npos ? std::string() : m_sOutputPath.substr(0, iSlash + 1);
    const std::string sName = iSlash == std::string::npos ? m_sOutputPath : m_sOutputPath.substr(iSlash + 1);
    static std::atomic<uint32_t> s_iCounter {0};
    for (int iTry = 0; iTry < 100; ++iTry) {
        char sUnique[32];
        const auto iClock = std::chrono::steady_clock::now().time_since_epoch().count();
        std::snprintf(sUnique, sizeof(sUnique), "%x%x%x", static_cast<unsigned>(getpid()),
                      static_cast<unsigned>(s_iCounter++), static_cast<unsigned>(iClock & 0xFFFFF));
        const std::string sPath = sFolder + "." + sName + "." + sUnique + ".mp4";
        // O_EXCL: a new file or nothing; with O_CREAT it also refuses a link under the name.
        const int iFd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (iFd >= 0) {
            m_sTemporaryPath = sPath;
            m_iTemporaryFd = iFd;
            return true;
        }
        if (errno != EEXIST) {
            const int iError = errno;
            LOG_WRITE(LOOP, 3, "the output file %s cannot be created, error code: %d, error: %s", sPath.c_str(),
                      iError, std::strerror(iError));
            return false;
        }
    }
    LOG_WRITE(LOOP, 3, "no free temporary name beside %s", m_sOutputPath.c_str());
    return false;
}

bool OutputStage::TemporaryFileIsOurs() const {
    struct stat uOurs {}, uNamed {};
    return m_iTemporaryFd >= 0 && fstat(m_iTemporaryFd, &uOurs) == 0 &&
           lstat(m_sTemporaryPath.c_str(), &uNamed) == 0 && S_ISREG(uNamed.st_mode) &&
           uOurs.st_dev == uNamed.st_dev && uOurs.st_ino == uNamed.st_ino;
}

bool OutputStage::PublishTemporaryFile() {
    if (!TemporaryFileIsOurs()) {
        LOG_WRITE(LOOP, 3, "the temporary output %s was replaced", m_sTemporaryPath.c_str());
        return false;
    }
    // rename replaces whatever stands under the output's name (a link itself, not its target).
    if (std::rename(m_sTemporaryPath.c_str(), m_sOutputPath.c_str()) != 0) {
        const int iError = errno;
        LOG_WRITE(LOOP, 3, "the output file %s cannot take its name, error code: %d, error: %s",
                  m_sOutputPath.c_str(), iError, std::strerror(iError));
        return false;
    }
    m_sTemporaryPath.clear();
    return true;
}

void OutputStage::RemoveTemporaryFile() {
    if (!m_sTemporaryPath.empty() && TemporaryFileIsOurs())
        ::unlink(m_sTemporaryPath.c_str());
    m_sTemporaryPath.clear();
    if (m_iTemporaryFd >= 0)
        ::close(m_iTemporaryFd);
    m_iTemporaryFd = -1;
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
        m_bFinished = m_oPackageUtility->Close(true, nullptr, nullptr) && PublishTemporaryFile();
        if (!m_bFinished) {
            LOG_WRITE(LOOP, 3, "the output file %s could not be finished", m_sOutputPath.c_str());
            m_eFailure = ConversionFailure::CLOSING_FAILED;
        }
        m_bOpen = false;
    }
    m_oPackageUtility.reset();
    m_oEncodeUtility.reset();
    // Whatever was not finished goes; a finished file has already left this name.
    RemoveTemporaryFile();
    return m_bFinished;
}
