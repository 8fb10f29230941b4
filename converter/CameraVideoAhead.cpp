#include "converter/CameraVideoAhead.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "Recording/Player/PlayTimePacket.h"
#include "gui/MeetingPacket.h"
#include "media/CameraFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoEngine.h"
#include "media/codecs/MyWebcamVideoDecoder.h"
#include "media/RawVideoFrame.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

namespace {
const char* FN = "CameraVideoAhead";
// Decoders beyond this many senders share the workers.
constexpr size_t MAX_WORKERS = 4;
// The feed id that marks a still picture (a key frame by the sender's word).
constexpr int STILL_FEED = 1;
}  // namespace

// One sender's decoder and where its frames go while it decodes.
class CameraVideoAhead::Sender : public MyVideoEngineCallback {
public:
    explicit Sender(int iUserId) : m_iUserId(iUserId) {}

    // A job's packets go one after the other; each picture lets go of the camera's picture
    // before it in the tick (before the new one is converted, so no more than one is held).
    void BeginTick() { m_pKept = nullptr; }

    void Decode(Work& rWork) {
        if (!m_oDecoder)
            m_oDecoder = std::make_unique<MyWebcamVideoDecoder>(m_iUserId, this);
        m_oDecoder->m_bDrop = false;
        m_pCapture = &rWork.uResult;
        const bool bDecoded = m_oDecoder->Decode(rWork.sPayload.empty() ? nullptr : rWork.sPayload.data(),
                                                 static_cast<int>(rWork.sPayload.size()), rWork.bStill);
        m_pCapture = nullptr;
        if (!rWork.uResult.uFrames.empty())
            m_pKept = &rWork.uResult;
        if (!bDecoded) {
            LOG_WRITE(FN, 2, "camera %d: a frame of %zu bytes was refused; a new decoder waits for a key frame",
                      m_iUserId, rWork.sPayload.size());
            m_oDecoder.reset();
        }
    }

    // The decoded picture as the front end draws it: 32-bit pixels of the upright size.
    bool DecodedImageCallback(RawVideoFrame* pRaw) override {
        if (!pRaw || !m_pCapture)
            return false;
        for (Packet* pEarlier : {m_pKept, m_pCapture})
            if (pEarlier) {
                m_pCapture->iFramesPassedOver += static_cast<int64_t>(pEarlier->uFrames.size());
                pEarlier->uFrames.clear();
            }
        const char* sWhy = nullptr;
        std::unique_ptr<CameraFrame> pFrame = MyVideoEngine::CameraFrameFromDecoded(*pRaw, sWhy);
        if (!pFrame) {
            LOG_WRITE(FN, 2, "camera %d: frame %d x %d: %s", m_iUserId, pRaw->m_hWidth, pRaw->m_hHeight, sWhy);
            return false;
        }
        m_pCapture->uFrames.push_back(std::move(pFrame));
        return false;  // the decoder keeps and frees its picture
    }

    // Nothing else of the video engine reaches a decoder.
    int SendPacket(int, const uint8_t*, int) override { return 0; }
    int SendRTCP(int, const uint8_t*, int, int, int) override { return 0; }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame*) override { return false; }
    bool EncodedFrame(int, const uint8_t*, int, bool, bool, int) override { return false; }

private:
    int m_iUserId;
    std::unique_ptr<MyWebcamVideoDecoder> m_oDecoder;
    Packet* m_pCapture = nullptr;  // the packet being decoded
    Packet* m_pKept = nullptr;     // the packet of the tick holding the camera's picture
};

CameraVideoAhead::CameraVideoAhead() = default;

CameraVideoAhead::~CameraVideoAhead() { Close(); }

// A recording keeps every 'V' packet the meeting carried, but a replay only shows what the
// cameras sent: the frames. Everything else is addressed to a live client (its exit, alerts
// about cameras stopped or refused, device lists, router and feedback traffic) and would act on
// this process instead of on the picture; the layout and the spotlight come from the blocks'
// meeting state.
bool CameraVideoAhead::IsCameraPacket(const uint8_t* sData, size_t iLength) {
    if (!sData || iLength < static_cast<size_t>(VMediaPacket::HEADER_SIZE) || iLength > static_cast<size_t>(INT32_MAX))
        return false;
    ByteReader oReader(sData, iLength);
    uint16_t hCommand = 0;
    return oReader.Skip(3) && oReader.ReadU16(hCommand) && hCommand == VideoClientController::VPRESENTER_SEND_IMAGE_VVIEWER;
}

void CameraVideoAhead::AddPacket(Tick& rTick, const uint8_t* sData, size_t iLength) {
    auto pWork = std::make_unique<Work>();
    // 'V', sender, command, camera feed, payload length, extra length; then extra and payload.
    ByteReader oReader(sData, iLength);
    uint8_t cMark = 0, cFeed = 0;
    uint16_t hUserId = 0, hCommand = 0, hExtra = 0;
    uint32_t lPayload = 0;
    const bool bHeader = oReader.ReadU8(cMark) && oReader.ReadU16(hUserId) && oReader.ReadU16(hCommand) &&
                         oReader.ReadU8(cFeed) && oReader.ReadU32(lPayload) && oReader.ReadU16(hExtra);
    // Added in 64 bits: a payload length near 4 GiB cannot wrap the sum.
    const uint64_t iExpected = uint64_t(VMediaPacket::HEADER_SIZE) + hExtra + lPayload;
    if (!bHeader || hCommand != VideoClientController::VPRESENTER_SEND_IMAGE_VVIEWER || iLength != iExpected ||
        hUserId >= MAX_USER) {
        pWork->uResult.bDropped = true;
    } else if (cMark == 'V') {
        // Anything not marked as a video packet is passed over without a word, as the video
        // client does.
        pWork->iUserId = hUserId;
        pWork->bStill = cFeed == STILL_FEED;
        const uint8_t* pPayload = sData + VMediaPacket::HEADER_SIZE + hExtra;
        pWork->sPayload.assign(pPayload, pPayload + lPayload);
        if (IsShown(hUserId)) {
            AddToJob(rTick, *pWork);
        } else {
            // No window shows this camera: nothing is decoded, and its decoder goes.
            pWork->uResult.bNotShown = true;
            m_uSenders.erase(hUserId);
        }
    }
    rTick.uWork.push_back(std::move(pWork));
}

bool CameraVideoAhead::IsShown(int iUserId) const {
    return !m_bShowOnly || std::binary_search(m_vShown.begin(), m_vShown.end(), iUserId);
}

void CameraVideoAhead::AddToJob(Tick& rTick, Work& rWork) {
    std::unique_ptr<Sender>& pSender = m_uSenders[rWork.iUserId];
    if (!pSender)
        pSender = std::make_unique<Sender>(rWork.iUserId);
    auto it = std::find_if(rTick.uJobs.begin(), rTick.uJobs.end(),
                           [&](const Job& j) { return j.pSender == pSender.get(); });
    if (it == rTick.uJobs.end()) {
        rTick.uJobs.push_back(Job {pSender.get(), {}, false});
        it = rTick.uJobs.end() - 1;
    }
    it->uWork.push_back(&rWork);
}

void CameraVideoAhead::DecodeNowShown(Tick& rTick) {
    // Cameras that got a window after their packets ran ahead (the layout is made within the
    // tick) are decoded now, in line, each from a new decoder.
    Tick uLate;
    for (auto& pWork : rTick.uWork)
        if (pWork->uResult.bNotShown && IsShown(pWork->iUserId)) {
            pWork->uResult.bNotShown = false;
            AddToJob(uLate, *pWork);
        }
    DecodeInLine(uLate);
}

std::unique_ptr<CameraVideoAhead::Tick> CameraVideoAhead::Prepare(const PlayTimePacket* pSlot) {
    auto pTick = std::make_unique<Tick>();
    pTick->pSlot = pSlot;
    // No worker holds a decoder here: the decoders of cameras without a window go.
    for (auto it = m_uSenders.begin(); m_bShowOnly && it != m_uSenders.end();)
        it = std::binary_search(m_vShown.begin(), m_vShown.end(), it->first) ? std::next(it) : m_uSenders.erase(it);
    if (!pSlot)
        return pTick;
    for (const MeetingPacket* pPacket : pSlot->m_oVideoPacketList) {
        if (!pPacket)
            continue;
        const auto* sData = reinterpret_cast<const uint8_t*>(pPacket->m_sData);
        if (IsCameraPacket(sData, pPacket->m_lDataLength))
            AddPacket(*pTick, sData, pPacket->m_lDataLength);
    }
    return pTick;
}

void CameraVideoAhead::ShowOnly(std::vector<int> vUserIds) {
    std::sort(vUserIds.begin(), vUserIds.end());
    m_vShown = std::move(vUserIds);
    m_bShowOnly = true;
}

void CameraVideoAhead::RunJob(Job& rJob) {
    rJob.pSender->BeginTick();
    for (Work* pWork : rJob.uWork)
        rJob.pSender->Decode(*pWork);
}

void CameraVideoAhead::DecodeInLine(Tick& rTick) {
    for (Job& rJob : rTick.uJobs)
        RunJob(rJob);
}

void CameraVideoAhead::Finish(Tick& rTick, std::vector<Packet>& rPackets) {
    rPackets.clear();
    for (auto& pWork : rTick.uWork)
        rPackets.push_back(std::move(pWork->uResult));
}

void CameraVideoAhead::WaitAhead(std::unique_lock<std::mutex>& rLock) {
    ConversionAccount::TimedWait(m_uDone, rLock, m_iWaitedUs,
                                 [&] { return !m_pAhead || m_pAhead->iJobsDone == m_pAhead->uJobs.size(); });
}

void CameraVideoAhead::Decode(const PlayTimePacket* pSlot, std::vector<Packet>& rPackets) {
    std::unique_ptr<Tick> pTick;
    {
        std::unique_lock<std::mutex> lock(m_uLock);
        WaitAhead(lock);
        pTick = std::move(m_pAhead);
    }
    if (pTick && pTick->pSlot == pSlot) {
        DecodeNowShown(*pTick);
        Finish(*pTick, rPackets);
        return;
    }
    if (pTick) {
        // The replay went elsewhere than it said: the decoders are past frames it never got
        // to. They start again at the next key frame.
        LOG_WRITE(FN, 2, "the camera video decoded ahead is not the one replayed: the decoders start again");
        m_uSenders.clear();
    }
    pTick = Prepare(pSlot);
    DecodeInLine(*pTick);
    Finish(*pTick, rPackets);
}

void CameraVideoAhead::DecodeOne(const uint8_t* sData, size_t iLength, std::vector<Packet>& rPackets) {
    {
        std::unique_lock<std::mutex> lock(m_uLock);
        WaitAhead(lock);
        if (m_pAhead) {
            LOG_WRITE(FN, 2, "a camera packet between two ticks: the decoders start again");
            m_pAhead.reset();
            m_uSenders.clear();
        }
    }
    Tick uTick;
    AddPacket(uTick, sData, iLength);
    DecodeInLine(uTick);
    Finish(uTick, rPackets);
}

void CameraVideoAhead::RunAhead(const PlayTimePacket* pSlot) {
    if (!pSlot || m_bNoWorkers)
        return;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (m_pAhead)
            return;  // what ran ahead before was not replayed yet
    }
    std::unique_ptr<Tick> pTick = Prepare(pSlot);
    if (pTick->uJobs.empty() && pTick->uWork.empty())
        return;
    const size_t iWanted = std::min(MAX_WORKERS, pTick->uJobs.size());
    while (m_uWorkers.size() < iWanted) {
        try {
            m_uWorkers.emplace_back(&CameraVideoAhead::WorkerMain, this);
        } catch (const std::system_error& e) {
            LOG_WRITE(FN, 2, "no more threads for the cameras (%s): %zu", e.what(), m_uWorkers.size());
            if (m_uWorkers.empty()) {
                m_bNoWorkers = true;
                return;
            }
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m_uLock);
    m_pAhead = std::move(pTick);
    m_uWork.notify_all();
}

void CameraVideoAhead::WorkerMain() {
    pthread_setname_np(pthread_self(), "ql-camera");
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        Job* pJob = nullptr;
        m_uWork.wait(lock, [&] {
            if (m_bQuit)
                return true;
            if (m_pAhead)
                for (Job& j : m_pAhead->uJobs)
                    if (!j.bStarted) {
                        pJob = &j;
                        return true;
                    }
            return false;
        });
        if (m_bQuit)
            return;
        pJob->bStarted = true;
        Tick* pTick = m_pAhead.get();
        lock.unlock();
        RunJob(*pJob);
        lock.lock();
        ++pTick->iJobsDone;
        m_uDone.notify_all();
    }
}

void CameraVideoAhead::Close() {
    {
        std::unique_lock<std::mutex> lock(m_uLock);
        WaitAhead(lock);
        m_pAhead.reset();
        m_bQuit = true;
        m_uWork.notify_all();
    }
    for (std::thread& t : m_uWorkers)
        if (t.joinable())
            t.join();
    m_uWorkers.clear();
    m_uSenders.clear();
    std::lock_guard<std::mutex> lock(m_uLock);
    m_bQuit = false;
}
