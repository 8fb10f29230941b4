#include "converter/OutputStage.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "converter/RowBands.h"
#include "converter/TemporaryOutputName.h"
#include "media/output/EncodeUtility.h"
#include "media/output/PackageUtility.h"
#include "media/output/StreamingPacket.h"
#include "media/output/VideoContext.h"
#include "platform/SystemFacts.h"
#include "support/MyLog.h"

namespace {
const char* LOOP = "PlayController::PlayControllerMain2";
constexpr int MAX_IDR_PIC_ID = 65535;
// The encoder instances and the picture rows held (in flight, or kept spare for the next whole
// picture) share one memory bound: the instances the count allows, at ENCODER_BYTES_PER_PIXEL
// each, PICTURES_PER_ENCODER whole pictures for each of them and PICTURES_BESIDE_ENCODERS more.
// Rows may use what instances not started leave, up to the larger of MAX_BYTES_IN_FLIGHT and
// the pictures the bound gives them, never fewer than two whole pictures. An instance starts
// only when it fits beside the rows held.
//
// Whole pictures (full motion) need the rows per instance: an instance takes a whole group
// while the replay goes on to the next groups, which other instances take only once their
// first picture was handed over. With a group of eleven pictures the replay must run about
// half a group ahead per instance to keep them all busy; with fewer rows the replay waits for
// room while all but one or two instances wait for pictures.
constexpr size_t PICTURES_PER_ENCODER = 6;
constexpr size_t PICTURES_BESIDE_ENCODERS = 6;
constexpr size_t MAX_BYTES_IN_FLIGHT = size_t(64) << 20;
constexpr size_t MAX_SPARE_BUFFERS = 4;

bool SameExtradata(const AVCodecContext* a, const AVCodecContext* b) {
    return a && b && a->extradata_size == b->extradata_size && a->extradata_size > 0 &&
           std::memcmp(a->extradata, b->extradata, static_cast<size_t>(a->extradata_size)) == 0;
}
}  // namespace

OutputStage::OutputStage(ConversionAccount& rAccount) : m_rAccount(rAccount) {}

OutputStage::~OutputStage() { Close(nullptr); }

size_t OutputStage::EncoderMemoryBudget(int64_t iAvailableMemory) {
    if (iAvailableMemory <= 0)
        return DEFAULT_ENCODER_MEMORY;
    return std::max(DEFAULT_ENCODER_MEMORY, static_cast<size_t>(iAvailableMemory / AVAILABLE_MEMORY_SHARE));
}

size_t OutputStage::EncoderMemory(int iWidth, int iHeight) {
    return std::max<size_t>(1, static_cast<size_t>(std::max(iWidth, 1)) * static_cast<size_t>(std::max(iHeight, 1)) *
                                   ENCODER_PEAK_BYTES_PER_PIXEL);
}

size_t OutputStage::ConversionMemory(int iWidth, int iHeight, int iEncoders) {
    const size_t iPixels = static_cast<size_t>(std::max(iWidth, 1)) * static_cast<size_t>(std::max(iHeight, 1));
    return CONVERSION_PEAK_BYTES + iPixels * CONVERSION_PEAK_BYTES_PER_PIXEL +
           static_cast<size_t>(std::max(iEncoders, 1)) * EncoderMemory(iWidth, iHeight);
}

size_t OutputStage::MemoryLeftBeside(int iWidth, int iHeight, int iEncoders, int64_t iAvailableMemory) {
    const size_t iBudget = EncoderMemoryBudget(iAvailableMemory);
    const size_t iReckoned = ConversionMemory(iWidth, iHeight, iEncoders);
    return iBudget > iReckoned ? iBudget - iReckoned : 0;
}

int OutputStage::EncoderCount(int iConfigured, int iWidth, int iHeight, long iProcessors, int64_t iAvailableMemory) {
    const long iOnline = iProcessors >= 0 ? iProcessors : sysconf(_SC_NPROCESSORS_ONLN);
    int n = iOnline > 0 ? static_cast<int>(std::min<long>(iOnline, MAX_ENCODERS)) : 1;
    if (iConfigured > 0) {
        n = std::min(n, iConfigured);
    } else {
        const int64_t iAvailable = iAvailableMemory >= 0 ? iAvailableMemory : SystemFacts::GetAvailableMemory();
        const size_t iBudget = EncoderMemoryBudget(iAvailable);
        int iFit = 1;
        while (iFit < n && ConversionMemory(iWidth, iHeight, iFit + 1) <= iBudget)
            ++iFit;
        n = iFit;
    }
    return std::max(n, 1);
}

ConversionFailure OutputStage::Setup(int iWidth, int iHeight, const std::string& sOutputPath, int iEncoders) {
    static const char* FN = "OutputStage::Setup";
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    m_sOutputPath = sOutputPath;
    m_oEncodeUtility = std::make_unique<EncodeUtility>();
    if (!m_oEncodeUtility->InitAudio())
        return m_eFailure = ConversionFailure::ENCODER_FAILED;
    if (!m_oEncodeUtility->InitVideo(true, iWidth, iHeight, iWidth, iHeight, VIDEO_BIT_RATE))
        return m_eFailure = ConversionFailure::OUTPUT_SIZE_REFUSED;
    const AVCodecContext* pStream = m_oEncodeUtility->GetVideoContext(true)->GetCodecContext();
    // Pictures of other instances go into one stream only when the writer can tell their
    // IDR pictures apart.
    if (iEncoders > 1 &&
        !H264SliceHeader::ReadSequenceFields(pStream->extradata, pStream->extradata_size, m_uSequence)) {
        LOG_WRITE(FN, 2, "the encoder's sequence parameter set cannot be read: one encoder instance");
        iEncoders = 1;
    }
    m_iMaxEncoders = std::clamp(iEncoders, 1, static_cast<int>(MAX_ENCODERS));
    if (!CreateTemporaryFile())
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    m_oPackageUtility = std::make_unique<PackageUtility>(0);
    if (!m_oPackageUtility->Init(true, m_sTemporaryPath, m_oEncodeUtility.get()))
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    LOG_WRITE(FN, 0, "%d x %d, up to %d encoder instances", iWidth, iHeight, m_iMaxEncoders);
    return ConversionFailure::NONE;
}

bool OutputStage::CreateTemporaryFile() {
    // Beside the output (the rename cannot cross file systems), hidden, ending in ".mp4" (the
    // muxer picks its format by the name).
    const size_t iSlash = m_sOutputPath.rfind('/');
    const std::string sFolder = iSlash == std::string::npos ? std::string() : m_sOutputPath.substr(0, iSlash + 1);
    const std::string sName = iSlash == std::string::npos ? m_sOutputPath : m_sOutputPath.substr(iSlash + 1);
    // A conversion that crashed left its file under such a name: the writer says whether it
    // still runs, so only leftovers go, never a file another conversion is writing.
    TemporaryOutputName::RemoveLeftovers(sFolder);
    TemporaryOutputName::Writer uWriter;
    if (!TemporaryOutputName::ThisProcess(uWriter))
        LOG_WRITE(LOOP, 2, "this process cannot be identified: a crash would leave %s's temporary file behind",
                  m_sOutputPath.c_str());
    static std::atomic<uint32_t> s_iCounter {0};
    for (int iTry = 0; iTry < 100; ++iTry) {
        const auto iClock = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint32_t iUnique = (s_iCounter++ << 20) ^ static_cast<uint32_t>(iClock & 0xFFFFF);
        const std::string sPath = TemporaryOutputName::Make(sFolder, sName, uWriter, iUnique);
        std::lock_guard<std::mutex> lock(m_uNameLock);
        if (m_bAbandoned) {
            LOG_WRITE(LOOP, 2, "the conversion was given up: nothing is written beside %s", m_sOutputPath.c_str());
            return false;
        }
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
    std::lock_guard<std::mutex> lock(m_uNameLock);
    if (m_bAbandoned) {
        LOG_WRITE(LOOP, 2, "the conversion was given up: %s is not published", m_sOutputPath.c_str());
        return false;
    }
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
    m_bPublished = true;
    return true;
}

bool OutputStage::Abandon() {
    std::lock_guard<std::mutex> lock(m_uNameLock);
    m_bAbandoned = true;
    if (m_bPublished)
        return false;
    // The muxer may still write into the file: it goes on into a file without a name, which
    // goes when it is closed.
    if (!m_sTemporaryPath.empty() && TemporaryFileIsOurs() && ::unlink(m_sTemporaryPath.c_str()) == 0)
        LOG_WRITE(LOOP, 2, "the conversion was given up: %s removed", m_sTemporaryPath.c_str());
    return true;
}

void OutputStage::RemoveTemporaryFile() {
    std::lock_guard<std::mutex> lock(m_uNameLock);
    if (!m_sTemporaryPath.empty() && TemporaryFileIsOurs())
        ::unlink(m_sTemporaryPath.c_str());
    m_sTemporaryPath.clear();
    if (m_iTemporaryFd >= 0)
        ::close(m_iTemporaryFd);
    m_iTemporaryFd = -1;
}

ConversionFailure OutputStage::Open() {
    if (m_eFailure != ConversionFailure::NONE || m_bOpen || m_bClosed)
        return m_eFailure;
    if (!m_oPackageUtility || !m_oPackageUtility->Open(true)) {
        LOG_WRITE(LOOP, 3, "the output file %s cannot be opened", m_sOutputPath.c_str());
        return m_eFailure = ConversionFailure::OUTPUT_FILE_FAILED;
    }
    m_bOpen = true;
    m_iWholePictureBytes = static_cast<size_t>(m_iWidth) * m_iHeight * 3 / 2;
    m_iBytesPerEncoder = static_cast<size_t>(m_iWidth) * m_iHeight * ENCODER_BYTES_PER_PIXEL;
    const size_t iPictures = static_cast<size_t>(m_iMaxEncoders) * PICTURES_PER_ENCODER + PICTURES_BESIDE_ENCODERS;
    m_iMemoryBound = static_cast<size_t>(m_iMaxEncoders) * m_iBytesPerEncoder + iPictures * m_iWholePictureBytes;
    m_iMaxBytesInFlight = std::max(MAX_BYTES_IN_FLIGHT, iPictures * m_iWholePictureBytes);
    m_sMirror.assign(m_iWholePictureBytes, 0);
    m_bMirrorComplete = false;
    m_iStaleFirstRow = m_iStaleEndRow = 0;
    m_iLastIdrPicId = -1;
    try {
        m_uWriterThread = std::thread(&OutputStage::WriterMain, this);
        m_uEncoderThreads.emplace_back(&OutputStage::EncoderMain, this, 0);
    } catch (const std::system_error& e) {
        LOG_WRITE(LOOP, 3, "the encoder threads cannot be started: %s", e.what());
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bEncoderFailed = true;
        m_uWork.notify_all();
        m_uEncoded.notify_all();
        return m_eFailure = ConversionFailure::ENCODER_FAILED;
    }
    return ConversionFailure::NONE;
}

ConversionFailure OutputStage::GetFailure() const {
    std::lock_guard<std::mutex> lock(m_uLock);
    if (m_eFailure == ConversionFailure::NONE && m_bEncoderFailed)
        return ConversionFailure::ENCODING_FAILED;
    return m_eFailure;
}

bool OutputStage::Published() const {
    std::lock_guard<std::mutex> lock(m_uNameLock);
    return m_bPublished;
}

void OutputStage::NoteEncoderFailure(int64_t iTick) {
    m_bEncoderFailed = true;
    int64_t& riFirst = m_rAccount.iEncoderFailedTick;
    if (iTick >= 0 && (riFirst < 0 || iTick < riFirst))
        riFirst = iTick;
    m_uWork.notify_all();
    m_uEncoded.notify_all();
    m_uRoom.notify_all();
}

bool OutputStage::PrepareRows(const Picture& uPicture, bool bWhole, PictureSlot& rSlot) {
    const int w = m_iWidth, h = m_iHeight;
    const size_t iLumaRow = static_cast<size_t>(w), iChromaRow = static_cast<size_t>(w / 2);
    // Rows go in pairs: the chroma rows lie under two luma rows each.
    int iFirst = std::clamp(uPicture.iFirstRow, 0, h) & ~1;
    int iEnd = std::clamp(uPicture.iEndRow, 0, h);
    iEnd = std::min(h, (iEnd + 1) & ~1);
    if (iEnd < iFirst)
        iEnd = iFirst;
    if (bWhole) {
        // The mirror takes the rows drawn since it was last brought up to date, from the
        // frame as it is now; then the whole of it goes.
        int iStaleFirst = 0, iStaleEnd = h;
        if (m_bMirrorComplete) {
            iStaleFirst = m_iStaleFirstRow < m_iStaleEndRow ? std::min(m_iStaleFirstRow, iFirst) : iFirst;
            iStaleEnd = m_iStaleFirstRow < m_iStaleEndRow ? std::max(m_iStaleEndRow, iEnd) : iEnd;
        }
        uint8_t* pY = m_sMirror.data();
        uint8_t* pU = pY + iLumaRow * h;
        uint8_t* pV = pU + iChromaRow * (h / 2);
        if (!ConvertRows(uPicture.pFrame, iStaleFirst, iStaleEnd, pY + iLumaRow * iStaleFirst,
                         pU + iChromaRow * (iStaleFirst / 2), pV + iChromaRow * (iStaleFirst / 2)))
            return false;
        m_bMirrorComplete = true;
        m_iStaleFirstRow = m_iStaleEndRow = 0;
        iFirst = 0;
        iEnd = h;
    } else if (iFirst < iEnd) {
        // Converted straight into the hand-over; the mirror catches up at the next group.
        m_iStaleFirstRow = m_iStaleFirstRow < m_iStaleEndRow ? std::min(m_iStaleFirstRow, iFirst) : iFirst;
        m_iStaleEndRow = std::max(m_iStaleEndRow, iEnd);
    }
    const size_t iLuma = static_cast<size_t>(iEnd - iFirst) * iLumaRow;
    const size_t iChroma = static_cast<size_t>((iEnd - iFirst) / 2) * iChromaRow;
    const size_t iBytes = iLuma + 2 * iChroma;
    if (!AcquireRows(iBytes, rSlot))
        return false;
    rSlot.iFirstRow = iFirst;
    rSlot.iEndRow = iEnd;
    rSlot.bKeyFrame = uPicture.bKeyFrame || bWhole;
    uint8_t* pOut = rSlot.sRows.get();
    if (bWhole) {
        std::memcpy(pOut, m_sMirror.data(), iBytes);
        return true;
    }
    return ConvertRows(uPicture.pFrame, iFirst, iEnd, pOut, pOut + iLuma, pOut + iLuma + iChroma);
}

bool OutputStage::ConvertRows(const uint8_t* pFrame, int iFirst, int iEnd, uint8_t* pY, uint8_t* pU, uint8_t* pV) {
    const int w = m_iWidth;
    if (!m_pRowBands || iFirst >= iEnd)
        return VideoContext::ConvertRows(pFrame, w, iFirst, iEnd, pY, pU, pV);
    const size_t iLumaRow = static_cast<size_t>(w), iChromaRow = static_cast<size_t>(w / 2);
    // Bands of whole row pairs: each pair's chroma comes from its own two rows only, so the
    // bands give the bytes one conversion would.
    return m_pRowBands->Run(iEnd - iFirst, 2, [&](int a, int b) {
        return VideoContext::ConvertRows(pFrame, w, iFirst + a, iFirst + b, pY + iLumaRow * a,
                                         pU + iChromaRow * (a / 2), pV + iChromaRow * (a / 2));
    });
}

bool OutputStage::AcquireRows(size_t iBytes, PictureSlot& rSlot) {
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        if (m_bEncoderFailed)
            return false;
        if (iBytes == m_iWholePictureBytes && !m_uSpareBuffers.empty()) {
            // Already counted: it only changes hands.
            rSlot.sRows = std::move(m_uSpareBuffers.back());
            m_uSpareBuffers.pop_back();
            break;
        }
        if (!m_uSpareBuffers.empty() && m_iBytesHeld + iBytes > RowBudget()) {
            // A spare whole picture makes room for rows of another size.
            m_uSpareBuffers.pop_back();
            m_iBytesHeld -= m_iWholePictureBytes;
            continue;
        }
        // One picture larger than the budget still goes, alone.
        if (m_iBytesHeld + iBytes <= RowBudget() || m_iBytesHeld == 0) {
            lock.unlock();
            rSlot.sRows.reset(new (std::nothrow) uint8_t[std::max<size_t>(iBytes, 1)]);
            lock.lock();
            if (!rSlot.sRows)
                return false;
            m_iBytesHeld += iBytes;
            break;
        }
        const auto tStart = std::chrono::steady_clock::now();
        m_uRoom.wait(lock);
        m_rAccount.iReplayWaitedForRowsUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
    }
    rSlot.iBytes = iBytes;
    return true;
}

bool OutputStage::SubmitTick(const int16_t* pSamples, const Picture* pPicture) {
    if (!m_bOpen || m_bClosed)
        return false;
    std::shared_ptr<PictureSlot> pSlot;
    if (pPicture) {
        pSlot = std::make_shared<PictureSlot>();
        pSlot->iTick = pPicture->iTick;
        pSlot->iPicture = m_iPicturesSubmitted++;
        // A group starts with a key picture, and from a whole picture.
        const bool bStartsGroup = pPicture->bKeyFrame || !m_pCurrentGroup;
        if (!PrepareRows(*pPicture, bStartsGroup, *pSlot)) {
            if (GetFailure() != ConversionFailure::NONE)
                return false;  // an encoder failed while the rows waited for room
            LOG_WRITE(LOOP, 3, "the picture's rows %d to %d of tick %lld cannot be handed to the encoder",
                      pPicture->iFirstRow, pPicture->iEndRow, static_cast<long long>(pPicture->iTick));
            std::lock_guard<std::mutex> lock(m_uLock);
            NoteEncoderFailure(pPicture->iTick);
            return false;
        }
    }
    // A tick's item is taken from those the writer is done with: a new one each tick costs more
    // in fresh pages than the samples cost to copy, which a still meeting pays at every tick.
    std::unique_ptr<TickItem> pItem;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (!m_uSpareTicks.empty()) {
            pItem = std::move(m_uSpareTicks.back());
            m_uSpareTicks.pop_back();
        }
    }
    if (!pItem)
        pItem.reset(new TickItem);  // its samples are read only when they were copied in
    pItem->bSound = pSamples != nullptr;
    if (pSamples)
        std::memcpy(pItem->aSamples, pSamples, sizeof(pItem->aSamples));
    pItem->pPicture = pSlot;

    std::unique_lock<std::mutex> lock(m_uLock);
    if (pSlot) {
        if (m_bEncoderFailed)
            return false;
        if (pSlot->bKeyFrame || !m_pCurrentGroup) {
            if (m_pCurrentGroup)
                m_pCurrentGroup->bClosed = true;
            m_pCurrentGroup = std::make_shared<Group>();
            m_uWaitingGroups.push_back(m_pCurrentGroup);
        }
        m_pCurrentGroup->uPictures.push_back(pSlot);
        StartEncoderIfNeeded();
        m_uWork.notify_all();
    }
    ConversionAccount::TimedWait(m_uRoom, lock, m_rAccount.iReplayWaitedForWriterUs,
                                 [&] { return m_bEncoderFailed || m_uTicks.size() < MAX_TICKS_AHEAD; });
    if (m_bEncoderFailed)
        return false;
    m_uTicks.push_back(std::move(pItem));
    m_uEncoded.notify_all();
    return true;
}

void OutputStage::RecycleRows(PictureSlot& rSlot) {
    // Under the lock. A spare whole picture stays counted against the budget.
    if (rSlot.iBytes == m_iWholePictureBytes && m_uSpareBuffers.size() < MAX_SPARE_BUFFERS)
        m_uSpareBuffers.push_back(std::move(rSlot.sRows));
    else
        m_iBytesHeld -= rSlot.iBytes;
    rSlot.sRows.reset();
    rSlot.iBytes = 0;
}

size_t OutputStage::RowBudget() const {
    const size_t iEncoders = m_uEncoderThreads.size() * m_iBytesPerEncoder;
    const size_t iLeft = m_iMemoryBound > iEncoders ? m_iMemoryBound - iEncoders : 0;
    return std::max(2 * m_iWholePictureBytes, std::min(m_iMaxBytesInFlight, iLeft));
}

void OutputStage::StartEncoderIfNeeded() {
    if (m_uWaitingGroups.empty() || m_iIdleEncoders > 0 || static_cast<int>(m_uEncoderThreads.size()) >= m_iMaxEncoders)
        return;
    if (m_iBytesHeld + (m_uEncoderThreads.size() + 1) * m_iBytesPerEncoder > m_iMemoryBound)
        return;  // the rows held leave no room for one more instance now
    try {
        m_uEncoderThreads.emplace_back(&OutputStage::EncoderMain, this, static_cast<int>(m_uEncoderThreads.size()));
    } catch (const std::system_error& e) {
        LOG_WRITE(LOOP, 2, "no more encoder threads (%s): %d instances", e.what(),
                  static_cast<int>(m_uEncoderThreads.size()));
        m_iMaxEncoders = static_cast<int>(m_uEncoderThreads.size());
    }
}

void OutputStage::EncoderMain(int iInstance) {
    static const char* FN = "OutputStage::EncoderMain";
    pthread_setname_np(pthread_self(), "ql-encode");
    VideoContext* oEncoder = m_oEncodeUtility->GetVideoContext(true);
    std::unique_ptr<VideoContext> oOwn;
    if (iInstance > 0) {
        // Set up like the first, and its pictures go into the same stream: the parameter sets
        // must be the same.
        oOwn = std::make_unique<VideoContext>(m_iWidth, m_iHeight, VIDEO_BIT_RATE);
        if (!oOwn->Init(m_iWidth, m_iHeight) || !SameExtradata(oOwn->GetCodecContext(), oEncoder->GetCodecContext())) {
            LOG_WRITE(FN, 2, "encoder instance %d could not be set up like the first; the others go on",
                      iInstance + 1);
            return;
        }
        oEncoder = oOwn.get();
    }
    const size_t w = static_cast<size_t>(m_iWidth);
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        ++m_iIdleEncoders;
        ConversionAccount::TimedWait(m_uWork, lock, m_rAccount.iEncodersWaitedForPicturesUs, [&] {
            return !m_uWaitingGroups.empty() || m_bInputEnded || m_bEncoderFailed;
        });
        --m_iIdleEncoders;
        if (m_bEncoderFailed || m_uWaitingGroups.empty())
            return;
        const std::shared_ptr<Group> pGroup = m_uWaitingGroups.front();
        m_uWaitingGroups.pop_front();
        for (size_t k = 0;;) {
            ConversionAccount::TimedWait(m_uWork, lock, m_rAccount.iEncodersWaitedForPicturesUs, [&] {
                return k < pGroup->uPictures.size() || pGroup->bClosed || m_bEncoderFailed;
            });
            if (m_bEncoderFailed)
                return;
            if (k >= pGroup->uPictures.size())
                break;
            const std::shared_ptr<PictureSlot> pSlot = pGroup->uPictures[k++];
            lock.unlock();
            const size_t iRows = static_cast<size_t>(pSlot->iEndRow - pSlot->iFirstRow);
            const uint8_t* pY = pSlot->sRows.get();
            const uint8_t* pU = pY + iRows * w;
            const uint8_t* pV = pU + iRows / 2 * (w / 2);
            AVPacket* pEncoded = nullptr;
            const bool bOk = pSlot->iPicture != m_iFailAtPicture &&
                             oEncoder->SetPictureRows(pY, pU, pV, pSlot->iFirstRow, pSlot->iEndRow) &&
                             oEncoder->EncodePicture(pSlot->bKeyFrame, &pEncoded);
            lock.lock();
            RecycleRows(*pSlot);
            pSlot->pPacket.reset(pEncoded);
            pSlot->bDone = true;
            pSlot->bFailed = !bOk;
            if (!bOk) {
                LOG_WRITE(FN, 3, "encoder instance %d failed on picture %lld (tick %lld): the conversion ends",
                          iInstance + 1, static_cast<long long>(pSlot->iPicture + 1),
                          static_cast<long long>(pSlot->iTick));
                NoteEncoderFailure(pSlot->iTick);
            }
            m_uEncoded.notify_all();
            m_uRoom.notify_all();
        }
    }
}

void OutputStage::WriterMain() {
    pthread_setname_np(pthread_self(), "ql-write");
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        m_uEncoded.wait(lock, [&] { return !m_uTicks.empty() || m_bInputEnded; });
        if (m_uTicks.empty())
            return;
        std::unique_ptr<TickItem> pItem = std::move(m_uTicks.front());
        m_uTicks.pop_front();
        m_uRoom.notify_all();
        lock.unlock();
        for (int i = 0; pItem->bSound && i < SAMPLES_PER_TICK / SAMPLES_PER_AUDIO_CALL; ++i) {
            StreamingPacket* pPacket = nullptr;
            m_oEncodeUtility->AddAudio(pItem->aSamples + i * SAMPLES_PER_AUDIO_CALL, SAMPLES_PER_AUDIO_CALL, nullptr,
                                       &pPacket);
            WriteStreamingPacket(pPacket);
        }
        lock.lock();
        if (PictureSlot* pSlot = pItem->pPicture.get()) {
            // Pictures leave in tick order: this one waits for its encoder.
            ConversionAccount::TimedWait(m_uEncoded, lock, m_rAccount.iWriterWaitedForPicturesUs,
                                         [&] { return pSlot->bDone || m_bEncoderFailed; });
            if (pSlot->bDone && !pSlot->bFailed && !m_bEncoderFailed) {
                lock.unlock();
                WritePicture(*pSlot);
                lock.lock();
            }
        }
        pItem->pPicture.reset();
        if (m_uSpareTicks.size() < MAX_TICKS_AHEAD)
            m_uSpareTicks.push_back(std::move(pItem));
    }
}

void OutputStage::WritePicture(PictureSlot& rSlot) {
    static const char* FN = "OutputStage::WritePicture";
    AVPacketPtr pPacket = std::move(rSlot.pPacket);
    if (pPacket && m_uSequence.bValid) {
        // Two IDR pictures in a row need different idr_pic_id values. Each encoder instance
        // counts its own IDR pictures, so neighbours from two instances may carry the same
        // one: the later picture then gets the next value, nothing else in it changes.
        int iId = H264SliceHeader::ReadIdrPicId(pPacket->data, pPacket->size, m_uSequence);
        if (iId >= 0 && iId == m_iLastIdrPicId) {
            const int iNewId = (iId + 1) % (MAX_IDR_PIC_ID + 1);
            std::vector<uint8_t> sRewritten;
            AVPacketPtr pRewritten(av_packet_alloc());
            if (pRewritten &&
                H264SliceHeader::RewriteIdrPicId(pPacket->data, pPacket->size, m_uSequence, iNewId, sRewritten) &&
                av_new_packet(pRewritten.get(), static_cast<int>(sRewritten.size())) == 0) {
                std::memcpy(pRewritten->data, sRewritten.data(), sRewritten.size());
                pRewritten->flags = pPacket->flags;
                pPacket = std::move(pRewritten);
                iId = iNewId;
            } else {
                LOG_WRITE(FN, 2, "the IDR picture's idr_pic_id %d could not be changed", iId);
            }
        }
        m_iLastIdrPicId = iId;
    }
    if (m_oEncodeUtility->AddEncodedVideo(true, pPacket.release(), rSlot.bKeyFrame))
        ++m_rAccount.iVideoFrames;
}

void OutputStage::WriteStreamingPacket(StreamingPacket* pPacket) {
    if (!pPacket)
        return;
    std::unique_ptr<StreamingPacket> uPacket(pPacket);
    if (m_oPackageUtility->WriteStreamingPacket(true, uPacket.get(), nullptr, nullptr))
        ++m_rAccount.iAudioPackets;
}

void OutputStage::StopThreads() {
    {
        // Everything submitted is still encoded and written: the threads end once the input
        // is used up.
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bInputEnded = true;
        if (m_pCurrentGroup)
            m_pCurrentGroup->bClosed = true;
        m_uWork.notify_all();
        m_uEncoded.notify_all();
    }
    for (std::thread& t : m_uEncoderThreads)
        if (t.joinable())
            t.join();
    m_uEncoderThreads.clear();
    if (m_uWriterThread.joinable())
        m_uWriterThread.join();
    m_pCurrentGroup.reset();
    m_uWaitingGroups.clear();
    m_uTicks.clear();
    m_uSpareBuffers.clear();
    m_iBytesHeld = 0;
}

bool OutputStage::Close(const uint8_t* pFallbackFrame) { return Finish(pFallbackFrame, true); }

void OutputStage::Discard(const char* sWhy) {
    if (!m_bClosed && m_bOpen)
        LOG_WRITE(LOOP, 2, "%s: %s is left as it was", sWhy, m_sOutputPath.c_str());
    Finish(nullptr, false);
}

bool OutputStage::Finish(const uint8_t* pFallbackFrame, bool bPublish) {
    if (m_bClosed)
        return m_bFinished;
    m_bClosed = true;
    StopThreads();
    // The threads are joined: the flag is read without the lock. Pictures an encoder failed on
    // are missing from the file (the first of them, or the last): it is no video of the
    // recording and never takes the output's name.
    if (m_bOpen && bPublish && m_bEncoderFailed) {
        LOG_WRITE(LOOP, 3, "the encoder failed: nothing is saved, %s is left as it was", m_sOutputPath.c_str());
        bPublish = false;
    }
    if (m_bOpen && !bPublish) {
        // The muxer still lets go of the file; what it wrote is removed below.
        m_oPackageUtility->Close(true, nullptr, nullptr);
        m_bOpen = false;
    }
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
    if (m_bEncoderFailed && m_eFailure == ConversionFailure::NONE)
        m_eFailure = ConversionFailure::ENCODING_FAILED;
    m_sMirror.clear();
    m_sMirror.shrink_to_fit();
    m_oPackageUtility.reset();
    m_oEncodeUtility.reset();
    // Whatever was not finished goes; a finished file has already left this name.
    RemoveTemporaryFile();
    return m_bFinished;
}
