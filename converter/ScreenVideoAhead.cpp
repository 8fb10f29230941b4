#include "converter/ScreenVideoAhead.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/codecs/MySceenVideoDecoder.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "media/ScreenUpdateItem.h"
#include "support/MyLog.h"

namespace {
const char* FN = "ScreenVideoAhead";

// The planes of a picture copied by DecodedPlanesCallback: Y, U, V one after the other.
MyScreenVideoCallback::Planes PlanesIn(const uint8_t* sPlanes, int iWidth, int iHeight) {
    MyScreenVideoCallback::Planes u;
    u.iWidth = iWidth;
    u.iHeight = iHeight;
    u.iStrideY = iWidth;
    u.iStrideU = u.iStrideV = (iWidth + 1) / 2;
    u.pY = sPlanes;
    u.pU = u.pY + static_cast<size_t>(iWidth) * iHeight;
    u.pV = u.pU + static_cast<size_t>(u.iStrideU) * ((iHeight + 1) / 2);
    return u;
}

size_t PlaneBytes(int iWidth, int iHeight) {
    return static_cast<size_t>(iWidth) * iHeight + 2 * static_cast<size_t>((iWidth + 1) / 2) * ((iHeight + 1) / 2);
}

bool IsScreenVideo(const ScreenUpdateItem& u) {
    return u.m_iType >= ScreenUpdateItem::SCREEN_VIDEO && u.m_iType <= ScreenUpdateItem::SCREEN_VIDEO3 &&
           u.m_sData && u.m_lLength > 0;
}
}  // namespace

ScreenVideoAhead::ScreenVideoAhead(MyScreenVideoCallback* pSink, const std::atomic<bool>* pStop)
    : m_pSink(pSink), m_pStop(pStop) {}

ScreenVideoAhead::~ScreenVideoAhead() {
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bQuit = true;
        m_uWork.notify_all();
    }
    if (m_uWorker.joinable())
        m_uWorker.join();
    m_uJobs.clear();
    m_oDecoder.reset();
}

void ScreenVideoAhead::SetTicksAhead(size_t iTicks) {
    std::lock_guard<std::mutex> lock(m_uLock);
    m_iTicksAhead = std::clamp<size_t>(iTicks, 1, MAX_TICKS_AHEAD);
    m_uWork.notify_all();
}

size_t ScreenVideoAhead::PictureMemory(int iWidth, int iHeight, size_t iTicksAhead) {
    const size_t w = static_cast<size_t>(std::max(iWidth, 1)), h = static_cast<size_t>(std::max(iHeight, 1));
    return (iTicksAhead + 1) * (PlaneBytes(static_cast<int>(w), static_cast<int>(h)) + w * h * 4);
}

size_t ScreenVideoAhead::ReckonedMemory() const {
    if (!m_oDecoder || !m_uStated.Any())
        return 0;
    // Reckon keeps what was stated within the decoder's maxima: the sides fit an int.
    return m_oDecoder->Memory(m_uStated) +
           PictureMemory(static_cast<int>(m_uStated.uWidth), static_cast<int>(m_uStated.uHeight), m_iTicksAhead.load());
}

void ScreenVideoAhead::Reckon(const uint8_t* sData, size_t iLength) {
    // Only what the decoder admits is decoded: a frame stating more than it takes changes
    // nothing.
    VpxFrameSizeReader::Stated uAfter = m_uStated;
    uAfter.Add(VpxFrameSizeReader::CODEC_VP9, sData, iLength);
    if (uAfter.uWidth <= uint32_t(MySceenVideoDecoder::MAX_FRAME_WIDTH) &&
        uAfter.uHeight <= uint32_t(MySceenVideoDecoder::MAX_FRAME_HEIGHT))
        m_uStated = uAfter;
}

void ScreenVideoAhead::Reset(int iWidth, int iHeight) {
    DropAhead();
    // The decoder let go gives back what it was reckoned at; the new one is reckoned by what
    // its stream states.
    m_uStated = VpxFrameSizeReader::Stated();
    m_oDecoder = std::make_unique<SceenVideoDecoder>(this);
    // A superframe of eight large frames is seconds of decoding: Stop is looked at between them.
    m_oDecoder->SetStopCheck([this] { return Stopped(); });
    m_oDecoder->InitDecode(iWidth, iHeight);
}

void ScreenVideoAhead::Close() {
    DropAhead();
    m_oDecoder.reset();
    m_uStated = VpxFrameSizeReader::Stated();
    std::lock_guard<std::mutex> lock(m_uSpareLock);
    m_uSpares.clear();
    m_uPlaneSpares.clear();
}

bool ScreenVideoAhead::AllDecoded() const {
    return std::all_of(m_uJobs.begin(), m_uJobs.end(), [](const auto& pJob) { return pJob->bDone; });
}

size_t ScreenVideoAhead::CountPicturesWaiting() const {
    size_t iPictures = 0;
    for (const auto& pJob : m_uJobs)
        if (pJob->bDone)
            iPictures += pJob->uPictures.size();
    return iPictures;
}

ScreenVideoAhead::Job* ScreenVideoAhead::NextJob() const {
    if (Stopped() || CountPicturesWaiting() >= m_iTicksAhead.load())
        return nullptr;
    for (const auto& pJob : m_uJobs)
        if (!pJob->bStarted)
            return pJob.get();
    return nullptr;
}

void ScreenVideoAhead::WaitPulsing(std::unique_lock<std::mutex>& rLock, const std::function<bool()>& bReady,
                                   bool bCounted) {
    if (bReady())
        return;
    // Stop is an atomic set without a word to this thread, and the replay's progress goes on
    // while it waits: the wait is cut into pulses.
    const auto tStart = std::chrono::steady_clock::now();
    while (!m_uDone.wait_for(rLock, std::chrono::milliseconds(PULSE_MS), bReady)) {
        if (m_fPulse) {
            rLock.unlock();
            m_fPulse();
            rLock.lock();
        }
    }
    if (bCounted)
        m_iWaitedUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
}

void ScreenVideoAhead::WaitForAhead() {
    std::unique_lock<std::mutex> lock(m_uLock);
    WaitPulsing(
        lock,
        [&] {
            const bool bDecoding = std::any_of(m_uJobs.begin(), m_uJobs.end(),
                                               [](const auto& pJob) { return pJob->bStarted && !pJob->bDone; });
            return !bDecoding && NextJob() == nullptr;
        },
        false);
}

size_t ScreenVideoAhead::PicturesWaiting() {
    std::lock_guard<std::mutex> lock(m_uLock);
    return CountPicturesWaiting();
}

void ScreenVideoAhead::Recycle(std::unique_ptr<uint8_t[]> sPixels, size_t iBytes) {
    KeepSpare(m_uSpares, std::move(sPixels), iBytes);
}

void ScreenVideoAhead::KeepSpare(std::vector<Spare>& rSpares, std::unique_ptr<uint8_t[]> sBuffer, size_t iBytes) {
    if (!sBuffer || iBytes == 0)
        return;
    std::lock_guard<std::mutex> lock(m_uSpareLock);
    std::erase_if(rSpares, [&](const Spare& u) { return u.iBytes != iBytes; });
    if (rSpares.size() <= m_iTicksAhead.load())
        rSpares.push_back({std::move(sBuffer), iBytes});
}

uint8_t* ScreenVideoAhead::TakeSpare(std::vector<Spare>& rSpares, size_t iBytes) {
    {
        std::lock_guard<std::mutex> lock(m_uSpareLock);
        if (!rSpares.empty() && rSpares.back().iBytes == iBytes) {
            uint8_t* pSpare = rSpares.back().sBuffer.release();
            rSpares.pop_back();
            return pSpare;
        }
    }
    return new (std::nothrow) uint8_t[iBytes];
}

void ScreenVideoAhead::LeaveAhead() {
    std::erase_if(m_uJobs, [](const std::unique_ptr<Job>& pJob) { return !pJob->bStarted || pJob->bDone; });
    m_pQueuedSlot = nullptr;
}

void ScreenVideoAhead::DropAhead() {
    std::unique_lock<std::mutex> lock(m_uLock);
    // Jobs not started go at once; the one being decoded is waited for (libvpx cannot be
    // interrupted) so that no thread uses the decoder once this returns.
    for (auto it = m_uJobs.begin(); it != m_uJobs.end();)
        it = (*it)->bStarted ? std::next(it) : m_uJobs.erase(it);
    WaitPulsing(lock, [&] { return AllDecoded(); }, false);
    m_uJobs.clear();
    m_pQueuedSlot = nullptr;
}

bool ScreenVideoAhead::JoinScreenVideo(const ScreenUpdateDelta* pDelta, std::vector<uint8_t>& sData) {
    sData.clear();
    if (!pDelta || !pDelta->m_oScreenUpdateItem)
        return false;
    for (int i = 0; i < pDelta->m_hNumberOfImage; ++i) {
        const ScreenUpdateItem& u = pDelta->m_oScreenUpdateItem[i];
        if (IsScreenVideo(u))
            sData.insert(sData.end(), u.m_sData, u.m_sData + u.m_lLength);
    }
    return !sData.empty();
}

bool ScreenVideoAhead::Decode(const ScreenUpdateDelta* pDelta) {
    m_bLastDamaged = false;
    std::unique_lock<std::mutex> lock(m_uLock);
    if (!m_uJobs.empty()) {
        Job* pFront = m_uJobs.front().get();
        WaitPulsing(lock, [&] { return pFront->bDone || Stopped(); }, true);
        if (Stopped()) {
            // Nothing of it or what follows is shown; a frame under way is the worker's until
            // the decoder goes.
            LeaveAhead();
            return true;
        }
        if (pFront->pDelta == pDelta) {
            const std::unique_ptr<Job> pJob = std::move(m_uJobs.front());
            m_uJobs.pop_front();
            // Its pictures no longer count against what may wait: the worker may go on.
            m_uWork.notify_all();
            lock.unlock();
            m_bLastDamaged = pJob->bDamaged;
            return Deliver(pJob->uPictures) && pJob->bDecoded;
        }
        // The replay went elsewhere than it said: the decoder is past frames it never got to.
        LOG_WRITE(FN, 2, "the screen video decoded ahead is not the one replayed: the decoder starts again");
        lock.unlock();
        DropAhead();
        return false;
    }
    lock.unlock();
    if (Stopped())
        return true;  // nothing more is decoded, nor refused
    if (!m_oDecoder || !pDelta || !pDelta->m_oScreenUpdateItem)
        return false;
    // One piece (the usual case) is decoded where it lies; several are joined first.
    const ScreenUpdateItem* pOnly = nullptr;
    int iPieces = 0;
    for (int i = 0; i < pDelta->m_hNumberOfImage; ++i)
        if (IsScreenVideo(pDelta->m_oScreenUpdateItem[i])) {
            pOnly = &pDelta->m_oScreenUpdateItem[i];
            ++iPieces;
        }
    if (iPieces == 0)
        return false;
    std::vector<Picture> uPictures;
    bool bDecoded;
    if (iPieces == 1) {
        Reckon(pOnly->m_sData, static_cast<size_t>(pOnly->m_lLength));
        bDecoded = DecodeNow(pOnly->m_sData, static_cast<size_t>(pOnly->m_lLength), pDelta->IsKeyFrame(), uPictures,
                             m_bLastDamaged);
    } else {
        std::vector<uint8_t> sJoined;
        JoinScreenVideo(pDelta, sJoined);
        Reckon(sJoined.data(), sJoined.size());
        bDecoded = DecodeNow(sJoined.data(), sJoined.size(), pDelta->IsKeyFrame(), uPictures, m_bLastDamaged);
    }
    return Deliver(uPictures) && bDecoded;
}

bool ScreenVideoAhead::DecodeNow(const uint8_t* sData, size_t iLength, bool bKeyFrame,
                                 std::vector<Picture>& rPictures, bool& rbDamaged) {
    m_pCapture = &rPictures;
    m_bCaptureFailed = false;
    if (m_fBeforeDecode)
        m_fBeforeDecode();
    const bool bDecoded = m_oDecoder->Decode(sData, static_cast<int>(iLength), bKeyFrame);
    rbDamaged = m_oDecoder->DamagedInLastDecode();
    m_pCapture = nullptr;
    return bDecoded && !m_bCaptureFailed;
}

bool ScreenVideoAhead::Deliver(std::vector<Picture>& rPictures) {
    bool bAll = true;
    for (Picture& uPicture : rPictures) {
        if (Stopped())
            break;
        const size_t iBytes = static_cast<size_t>(uPicture.iWidth) * uPicture.iHeight * 4;
        std::unique_ptr<uint8_t[]> sPixels(TakeSpare(m_uSpares, iBytes));
        if (!sPixels) {
            LOG_WRITE(FN, 2, "no memory for a picture of %d x %d", uPicture.iWidth, uPicture.iHeight);
            bAll = false;
            continue;
        }
        const bool bWhole =
            ToPixels(PlanesIn(uPicture.sPlanes.get(), uPicture.iWidth, uPicture.iHeight), sPixels.get());
        KeepSpare(m_uPlaneSpares, std::move(uPicture.sPlanes), uPicture.iBytes);
        if (!bWhole) {
            KeepSpare(m_uSpares, std::move(sPixels), iBytes);
            break;
        }
        if (m_pSink)
            m_pSink->DecodedImageCallback(sPixels.release(), uPicture.iWidth, uPicture.iHeight);
    }
    rPictures.clear();
    return bAll;
}

bool ScreenVideoAhead::ToPixels(const Planes& uPlanes, uint8_t* sPixels) const {
    // Bands of an even number of rows: each begins a pair of rows sharing their chroma, and the
    // pixels are those of one conversion of the whole picture.
    const size_t iWidth = static_cast<size_t>(std::max(uPlanes.iWidth, 1));
    const int iBandRows = static_cast<int>(std::max<size_t>(PIXELS_PER_BAND / iWidth / 2 * 2, 2));
    for (int y = 0; y < uPlanes.iHeight; y += iBandRows) {
        if (Stopped())
            return false;
        Planes uBand = uPlanes;
        uBand.iHeight = std::min(iBandRows, uPlanes.iHeight - y);
        uBand.pY += static_cast<ptrdiff_t>(y) * uPlanes.iStrideY;
        uBand.pU += static_cast<ptrdiff_t>(y / 2) * uPlanes.iStrideU;
        uBand.pV += static_cast<ptrdiff_t>(y / 2) * uPlanes.iStrideV;
        SceenVideoDecoder::ToPixels(uBand, sPixels + static_cast<size_t>(y) * iWidth * 4);
    }
    return true;
}

bool ScreenVideoAhead::DecodedPlanesCallback(const Planes& uPlanes) {
    if (!m_pCapture)
        return false;
    Picture uPicture;
    uPicture.iWidth = uPlanes.iWidth;
    uPicture.iHeight = uPlanes.iHeight;
    uPicture.iBytes = PlaneBytes(uPlanes.iWidth, uPlanes.iHeight);
    uPicture.sPlanes.reset(TakeSpare(m_uPlaneSpares, uPicture.iBytes));
    if (!uPicture.sPlanes) {
        LOG_WRITE(FN, 2, "no memory for a picture of %d x %d", uPlanes.iWidth, uPlanes.iHeight);
        m_bCaptureFailed = true;
        return true;
    }
    // Plane after plane, as PlanesIn finds them.
    uint8_t* pTo = uPicture.sPlanes.get();
    auto copyPlane = [&pTo](const uint8_t* pFrom, int iStride, int iWidth, int iRows) {
        for (int y = 0; y < iRows; ++y, pTo += iWidth)
            std::memcpy(pTo, pFrom + static_cast<ptrdiff_t>(y) * iStride, static_cast<size_t>(iWidth));
    };
    const int iChromaWidth = (uPlanes.iWidth + 1) / 2, iChromaRows = (uPlanes.iHeight + 1) / 2;
    copyPlane(uPlanes.pY, uPlanes.iStrideY, uPlanes.iWidth, uPlanes.iHeight);
    copyPlane(uPlanes.pU, uPlanes.iStrideU, iChromaWidth, iChromaRows);
    copyPlane(uPlanes.pV, uPlanes.iStrideV, iChromaWidth, iChromaRows);
    m_pCapture->push_back(std::move(uPicture));
    return true;
}

void ScreenVideoAhead::RunAhead(const PlayTimePacket* pSlot, const PlayTimePacket* pBefore) {
    if (!pSlot || !m_oDecoder || m_bWorkerFailed || Stopped())
        return;
    // Behind pBefore, the jobs queued must be all of pBefore's screen video and nothing after
    // it: a delta of pBefore the worker never got would find pSlot's at the front. Without
    // pBefore, everything before pSlot was decoded and what ran ahead was pSlot's already.
    auto mayQueue = [&] {
        return pBefore ? m_pQueuedSlot == pBefore && m_bQueuedWhole : m_uJobs.empty();
    };
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (!mayQueue())
            return;
    }
    std::vector<std::unique_ptr<Job>> uJobs;
    bool bWhole = true;
    for (const ScreenUpdateDelta* pDelta : pSlot->m_oScreenUpdateDeltaList) {
        if (!pDelta || !pDelta->m_oScreenUpdateItem)
            continue;
        bool bScreenSize = false;
        for (int i = 0; i < pDelta->m_hNumberOfImage && !bScreenSize; ++i)
            bScreenSize = pDelta->m_oScreenUpdateItem[i].m_iType == ScreenUpdateItem::SCREEN_SIZE;
        if (bScreenSize) {
            bWhole = false;
            break;  // it may bring a new decoder: what follows waits for the replay
        }
        auto pJob = std::make_unique<Job>();
        if (!JoinScreenVideo(pDelta, pJob->sData))
            continue;
        pJob->pDelta = pDelta;
        pJob->bKeyFrame = pDelta->IsKeyFrame();
        uJobs.push_back(std::move(pJob));
    }
    if (uJobs.empty()) {
        // Nothing to decode: the slot after this one may still run ahead behind it.
        std::lock_guard<std::mutex> lock(m_uLock);
        if (mayQueue()) {
            m_pQueuedSlot = pSlot;
            m_bQueuedWhole = bWhole;
        }
        return;
    }
    if (!m_uWorker.joinable()) {
        try {
            m_uWorker = std::thread(&ScreenVideoAhead::WorkerMain, this);
        } catch (const std::system_error& e) {
            LOG_WRITE(FN, 2, "no thread for the screen video (%s): it is decoded in line", e.what());
            m_bWorkerFailed = true;
            return;
        }
    }
    std::lock_guard<std::mutex> lock(m_uLock);
    // The worker may have dropped what was queued (a frame it could not decode) meanwhile.
    if (!mayQueue())
        return;
    for (auto& pJob : uJobs) {
        // Reckoned before the worker decodes it.
        Reckon(pJob->sData.data(), pJob->sData.size());
        m_uJobs.push_back(std::move(pJob));
    }
    m_pQueuedSlot = pSlot;
    m_bQueuedWhole = bWhole;
    m_uWork.notify_all();
}

void ScreenVideoAhead::WorkerMain() {
    pthread_setname_np(pthread_self(), "ql-screen");
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        Job* pJob = nullptr;
        m_uWork.wait(lock, [&] {
            pJob = NextJob();
            return m_bQuit || pJob != nullptr;
        });
        if (m_bQuit)
            return;
        pJob->bStarted = true;
        lock.unlock();
        bool bDamaged = false;
        const bool bDecoded =
            DecodeNow(pJob->sData.data(), pJob->sData.size(), pJob->bKeyFrame, pJob->uPictures, bDamaged);
        lock.lock();
        pJob->bDone = true;
        pJob->bDecoded = bDecoded;
        pJob->bDamaged = bDamaged;
        if (!bDecoded) {
            // The replay makes a new decoder at this frame: the frames after it wait for it.
            for (auto it = m_uJobs.begin(); it != m_uJobs.end();)
                it = (*it)->bStarted ? std::next(it) : m_uJobs.erase(it);
            m_pQueuedSlot = nullptr;
        }
        m_uDone.notify_all();
    }
}
