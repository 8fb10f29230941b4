#include "converter/ScreenVideoAhead.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "media/ScreenUpdateItem.h"
#include "support/MyLog.h"

namespace {
const char* FN = "ScreenVideoAhead";

bool IsScreenVideo(const ScreenUpdateItem& u) {
    return u.m_iType >= ScreenUpdateItem::SCREEN_VIDEO && u.m_iType <= ScreenUpdateItem::SCREEN_VIDEO3 &&
           u.m_sData && u.m_lLength > 0;
}
}  // namespace

ScreenVideoAhead::ScreenVideoAhead(MyScreenVideoCallback* pSink) : m_pSink(pSink) {}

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

void ScreenVideoAhead::Reset(int iWidth, int iHeight) {
    DropAhead();
    m_oDecoder = std::make_unique<SceenVideoDecoder>(this);
    m_oDecoder->InitDecode(iWidth, iHeight);
}

void ScreenVideoAhead::Close() {
    DropAhead();
    m_oDecoder.reset();
    std::lock_guard<std::mutex> lock(m_uSpareLock);
    m_uSpares.clear();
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
    if (CountPicturesWaiting() >= m_iTicksAhead.load())
        return nullptr;
    for (const auto& pJob : m_uJobs)
        if (!pJob->bStarted)
            return pJob.get();
    return nullptr;
}

void ScreenVideoAhead::WaitForAhead() {
    std::unique_lock<std::mutex> lock(m_uLock);
    m_uDone.wait(lock, [&] {
        const bool bDecoding = std::any_of(m_uJobs.begin(), m_uJobs.end(),
                                           [](const auto& pJob) { return pJob->bStarted && !pJob->bDone; });
        return !bDecoding && NextJob() == nullptr;
    });
}

size_t ScreenVideoAhead::PicturesWaiting() {
    std::lock_guard<std::mutex> lock(m_uLock);
    return CountPicturesWaiting();
}

void ScreenVideoAhead::Recycle(std::unique_ptr<uint8_t[]> sPixels, size_t iBytes) {
    if (!sPixels || iBytes == 0)
        return;
    std::lock_guard<std::mutex> lock(m_uSpareLock);
    std::erase_if(m_uSpares, [&](const Spare& u) { return u.iBytes != iBytes; });
    if (m_uSpares.size() <= m_iTicksAhead.load())
        m_uSpares.push_back({std::move(sPixels), iBytes});
}

uint8_t* ScreenVideoAhead::NewImageBuffer(size_t iBytes) {
    {
        std::lock_guard<std::mutex> lock(m_uSpareLock);
        if (!m_uSpares.empty() && m_uSpares.back().iBytes == iBytes) {
            uint8_t* pSpare = m_uSpares.back().sPixels.release();
            m_uSpares.pop_back();
            return pSpare;
        }
    }
    return MyScreenVideoCallback::NewImageBuffer(iBytes);
}

void ScreenVideoAhead::DropAhead() {
    std::unique_lock<std::mutex> lock(m_uLock);
    // Jobs not started go at once; the one being decoded is waited for (libvpx cannot be
    // interrupted) so that no thread uses the decoder once this returns.
    for (auto it = m_uJobs.begin(); it != m_uJobs.end();)
        it = (*it)->bStarted ? std::next(it) : m_uJobs.erase(it);
    m_uDone.wait(lock, [&] { return AllDecoded(); });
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
    std::unique_lock<std::mutex> lock(m_uLock);
    if (!m_uJobs.empty()) {
        Job* pFront = m_uJobs.front().get();
        ConversionAccount::TimedWait(m_uDone, lock, m_iWaitedUs, [&] { return pFront->bDone; });
        if (pFront->pDelta == pDelta) {
            const std::unique_ptr<Job> pJob = std::move(m_uJobs.front());
            m_uJobs.pop_front();
            // Its pictures no longer count against what may wait: the worker may go on.
            m_uWork.notify_all();
            lock.unlock();
            Deliver(pJob->uPictures);
            return pJob->bDecoded;
        }
        // The replay went elsewhere than it said: the decoder is past frames it never got to.
        LOG_WRITE(FN, 2, "the screen video decoded ahead is not the one replayed: the decoder starts again");
        lock.unlock();
        DropAhead();
        return false;
    }
    lock.unlock();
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
        bDecoded = DecodeNow(pOnly->m_sData, static_cast<size_t>(pOnly->m_lLength), pDelta->IsKeyFrame(), uPictures);
    } else {
        std::vector<uint8_t> sJoined;
        JoinScreenVideo(pDelta, sJoined);
        bDecoded = DecodeNow(sJoined.data(), sJoined.size(), pDelta->IsKeyFrame(), uPictures);
    }
    Deliver(uPictures);
    return bDecoded;
}

bool ScreenVideoAhead::DecodeNow(const uint8_t* sData, size_t iLength, bool bKeyFrame,
                                 std::vector<Picture>& rPictures) {
    m_pCapture = &rPictures;
    const bool bDecoded = m_oDecoder->Decode(sData, static_cast<int>(iLength), bKeyFrame);
    m_pCapture = nullptr;
    return bDecoded;
}

void ScreenVideoAhead::Deliver(std::vector<Picture>& rPictures) {
    for (Picture& uPicture : rPictures)
        if (m_pSink)
            m_pSink->DecodedImageCallback(uPicture.sPixels.release(), uPicture.iWidth, uPicture.iHeight);
    rPictures.clear();
}

void ScreenVideoAhead::DecodedImageCallback(uint8_t* sBuffer, int iWidth, int iHeight) {
    std::unique_ptr<uint8_t[]> sPixels(sBuffer);
    if (m_pCapture)
        m_pCapture->push_back({std::move(sPixels), iWidth, iHeight});
}

void ScreenVideoAhead::RunAhead(const PlayTimePacket* pSlot, const PlayTimePacket* pBefore) {
    if (!pSlot || !m_oDecoder || m_bWorkerFailed)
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
    for (auto& pJob : uJobs)
        m_uJobs.push_back(std::move(pJob));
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
        const bool bDecoded = DecodeNow(pJob->sData.data(), pJob->sData.size(), pJob->bKeyFrame, pJob->uPictures);
        lock.lock();
        pJob->bDone = true;
        pJob->bDecoded = bDecoded;
        if (!bDecoded) {
            // The replay makes a new decoder at this frame: the frames after it wait for it.
            for (auto it = m_uJobs.begin(); it != m_uJobs.end();)
                it = (*it)->bStarted ? std::next(it) : m_uJobs.erase(it);
            m_pQueuedSlot = nullptr;
        }
        m_uDone.notify_all();
    }
}
