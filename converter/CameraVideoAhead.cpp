#include "converter/CameraVideoAhead.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "Recording/Player/PlayTimePacket.h"
#include "gui/MeetingPacket.h"
#include "media/CameraFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoEngine.h"
#include "media/codecs/MyWebcamVideoDecoder.h"
#include "media/I420VideoFrame.h"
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

    // A job's packets go one after the other; each picture replaces the one before it in the
    // tick, unconverted: only the last is converted, at EndTick.
    void BeginTick() { m_pKept = nullptr; }

    // bShow: the picture may be drawn (held back for EndTick); else it is decoded only to keep
    // the decoder current, and let go unconverted.
    void Decode(Work& rWork, bool bShow) {
        if (!m_oDecoder)
            m_oDecoder = std::make_unique<MyWebcamVideoDecoder>(m_iUserId, this, MyWebcamVideoDecoder::CODEC_VP9, 1);
        if (m_oDecoder->WaitsForKeyFrame() && !rWork.bStill) {
            // Nothing to decode it against: refused here, without a new decoder for each.
            rWork.uResult.bWaitedForKeyFrame = true;
            if (!m_bWaitLogged)
                LOG_WRITE(FN, 2, "camera %d: its frames are refused until a key frame comes (a new decoder)",
                          m_iUserId);
            m_bWaitLogged = true;
            return;
        }
        m_bWaitLogged = false;
        m_oDecoder->m_bDrop = !bShow;
        m_oDecoder->m_bHold = bShow;
        const bool bDecoded = m_oDecoder->Decode(rWork.sPayload.empty() ? nullptr : rWork.sPayload.data(),
                                                 static_cast<int>(rWork.sPayload.size()), rWork.bStill);
        if (const int iPictures = m_oDecoder->PicturesOfLastDecode(); bShow && iPictures > 0) {
            rWork.uResult.iFramesPassedOver += iPictures - 1 + (m_pKept ? 1 : 0);
            m_pKept = &rWork;
            m_pLeftOver.reset();
        }
        if (!bDecoded) {
            LOG_WRITE(FN, 2, "camera %d: a frame of %zu bytes was refused; a new decoder waits for a key frame",
                      m_iUserId, rWork.sPayload.size());
            // What it showed before the refused frame stays the tick's picture unless a later
            // packet shows another.
            if (std::unique_ptr<I420VideoFrame> pHeld = m_oDecoder->TakeHeld())
                m_pLeftOver = std::move(pHeld);
            m_oDecoder.reset();
        }
    }

    // Converts the tick's last picture, for the packet it came from.
    void EndTick() {
        if (m_pKept) {
            m_pCapture = &m_pKept->uResult;
            if (m_oDecoder && m_oDecoder->HasHeld()) {
                m_oDecoder->DeliverHeld();
            } else if (m_pLeftOver) {
                RawVideoFrame uRaw;
                uRaw.m_hUserId = static_cast<uint16_t>(m_iUserId);
                uRaw.m_hWidth = static_cast<uint16_t>(m_pLeftOver->Width());
                uRaw.m_hHeight = static_cast<uint16_t>(m_pLeftOver->Height());
                uRaw.m_sImage = m_pLeftOver.get();
                DecodedImageCallback(&uRaw);
            }
            m_pCapture = nullptr;
        }
        m_pKept = nullptr;
        m_pLeftOver.reset();
    }

    // The decoded picture as the front end draws it: 32-bit pixels of the upright size.
    bool DecodedImageCallback(RawVideoFrame* pRaw) override {
        if (!pRaw || !m_pCapture)
            return false;
        ++m_pCapture->iPicturesConverted;
        const char* sWhy = nullptr;
        std::unique_ptr<CameraFrame> pFrame = MyVideoEngine::CameraFrameFromDecoded(*pRaw, sWhy);
        if (!pFrame) {
            LOG_WRITE(FN, 2, "camera %d: frame %d x %d: %s", m_iUserId, pRaw->m_hWidth, pRaw->m_hHeight, sWhy);
            return false;
        }
        m_pCapture->uFrames.push_back(std::move(pFrame));
        return false;  // the decoder keeps its picture's storage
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

    // Replay thread, while no job runs.
    int64_t m_iLastPacketTick = 0;  // the last tick it sent in
    std::vector<std::unique_ptr<Work>> m_uBacklog;  // sent while it had no window, not decoded yet

private:
    int m_iUserId;
    std::unique_ptr<MyWebcamVideoDecoder> m_oDecoder;
    bool m_bWaitLogged = false;
    Packet* m_pCapture = nullptr;  // where the converted picture goes
    Work* m_pKept = nullptr;       // the packet of the tick whose picture is held
    // The picture held by a decoder that refused a later packet, when it is m_pKept's.
    std::unique_ptr<I420VideoFrame> m_pLeftOver;
};

CameraVideoAhead::CameraVideoAhead(const std::atomic<bool>* pStop)
    : m_pStop(pStop), m_tLastPulse(std::chrono::steady_clock::now()) {}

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
            // No window shows this camera now: settled when its tick is replayed (SettleHidden).
            pWork->uResult.bNotShown = true;
        }
    }
    rTick.uWork.push_back(std::move(pWork));
}

bool CameraVideoAhead::IsShown(int iUserId) const {
    return !m_bShowOnly || std::binary_search(m_vShown.begin(), m_vShown.end(), iUserId);
}

bool CameraVideoAhead::IsListed(int iUserId) const {
    return !m_bKeepListedOnly || std::binary_search(m_vListed.begin(), m_vListed.end(), iUserId);
}

size_t CameraVideoAhead::HiddenDecoderCount() const {
    size_t n = 0;
    for (const auto& [iUserId, pSender] : m_uSenders)
        n += !IsShown(iUserId);
    return n;
}

CameraVideoAhead::Sender& CameraVideoAhead::SenderFor(int iUserId) {
    std::unique_ptr<Sender>& pSender = m_uSenders[iUserId];
    if (!pSender)
        pSender = std::make_unique<Sender>(iUserId);
    pSender->m_iLastPacketTick = m_iTick;
    return *pSender;
}

CameraVideoAhead::Job& CameraVideoAhead::JobFor(Tick& rTick, Sender& rSender) {
    auto it = std::find_if(rTick.uJobs.begin(), rTick.uJobs.end(), [&](const Job& j) { return j.pSender == &rSender; });
    if (it != rTick.uJobs.end())
        return *it;
    rTick.uJobs.push_back(Job {&rSender, std::move(rSender.m_uBacklog), {}, false});
    rSender.m_uBacklog.clear();
    return rTick.uJobs.back();
}

void CameraVideoAhead::AddToJob(Tick& rTick, Work& rWork) {
    JobFor(rTick, SenderFor(rWork.iUserId)).uWork.push_back(&rWork);
}

void CameraVideoAhead::SettleHidden(Tick& rTick) {
    // The layout is made within the tick: cameras that got a window after their packets were
    // prepared are decoded now, in line, after what their decoder has not decoded yet.
    Tick uLate;
    for (auto& pWork : rTick.uWork) {
        if (!pWork->uResult.bNotShown || pWork->iUserId < 0)
            continue;
        if (IsShown(pWork->iUserId)) {
            pWork->uResult.bNotShown = false;
            AddToJob(uLate, *pWork);
        } else if (IsListed(pWork->iUserId)) {
            auto pHidden = std::make_unique<Work>();
            pHidden->iUserId = pWork->iUserId;
            pHidden->bStill = pWork->bStill;
            pHidden->sPayload = std::move(pWork->sPayload);
            SenderFor(pWork->iUserId).m_uBacklog.push_back(std::move(pHidden));
        }
    }
    DecodeInLine(uLate);
    LetGoHidden();
}

void CameraVideoAhead::LetGoHidden() {
    // No worker holds a decoder here.
    std::vector<std::pair<int64_t, int>> vHidden;  // last packet's tick, sender
    for (auto it = m_uSenders.begin(); it != m_uSenders.end();) {
        if (IsShown(it->first)) {
            ++it;
        } else if (!IsListed(it->first)) {
            it = m_uSenders.erase(it);
        } else {
            vHidden.emplace_back(it->second->m_iLastPacketTick, it->first);
            ++it;
        }
    }
    if (vHidden.size() <= MAX_HIDDEN_DECODERS)
        return;
    std::sort(vHidden.begin(), vHidden.end());
    for (size_t i = 0; i + MAX_HIDDEN_DECODERS < vHidden.size(); ++i)
        m_uSenders.erase(vHidden[i].second);
}

std::unique_ptr<CameraVideoAhead::Tick> CameraVideoAhead::Prepare(const PlayTimePacket* pSlot) {
    auto pTick = std::make_unique<Tick>();
    pTick->pSlot = pSlot;
    ++m_iTick;
    LetGoHidden();
    if (pSlot) {
        for (const MeetingPacket* pPacket : pSlot->m_oVideoPacketList) {
            if (!pPacket)
                continue;
            const auto* sData = reinterpret_cast<const uint8_t*>(pPacket->m_sData);
            if (IsCameraPacket(sData, pPacket->m_lDataLength))
                AddPacket(*pTick, sData, pPacket->m_lDataLength);
        }
    }
    // What the cameras without a window sent is decoded with their next job, one tick late.
    for (auto& [iUserId, pSender] : m_uSenders)
        if (!pSender->m_uBacklog.empty())
            JobFor(*pTick, *pSender);
    return pTick;
}

void CameraVideoAhead::ShowOnly(std::vector<int> vUserIds) {
    std::sort(vUserIds.begin(), vUserIds.end());
    m_vShown = std::move(vUserIds);
    m_bShowOnly = true;
}

void CameraVideoAhead::KeepListed(std::vector<int> vUserIds) {
    std::sort(vUserIds.begin(), vUserIds.end());
    m_vListed = std::move(vUserIds);
    m_bKeepListedOnly = true;
}

void CameraVideoAhead::RunJob(Job& rJob, const std::function<void()>& fBetween) const {
    rJob.pSender->BeginTick();
    auto stopped = [&] { return m_pStop && m_pStop->load(); };
    for (std::unique_ptr<Work>& pWork : rJob.uBacklog) {
        if (stopped())
            break;
        rJob.pSender->Decode(*pWork, false);
        if (fBetween)
            fBetween();
    }
    rJob.uBacklog.clear();
    for (Work* pWork : rJob.uWork) {
        if (stopped()) {
            pWork->uResult.bStopped = true;
            continue;
        }
        rJob.pSender->Decode(*pWork, true);
        if (fBetween)
            fBetween();
    }
    rJob.pSender->EndTick();
}

void CameraVideoAhead::Pulse() {
    if (!m_fPulse)
        return;
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow - m_tLastPulse < std::chrono::milliseconds(PULSE_MS))
        return;
    m_tLastPulse = tNow;
    m_fPulse();
}

void CameraVideoAhead::DecodeInLine(Tick& rTick) {
    const std::function<void()> fBetween = [this] { Pulse(); };
    for (Job& rJob : rTick.uJobs)
        RunJob(rJob, fBetween);
}

void CameraVideoAhead::Finish(Tick& rTick, std::vector<Packet>& rPackets) {
    rPackets.clear();
    for (auto& pWork : rTick.uWork)
        rPackets.push_back(std::move(pWork->uResult));
}

void CameraVideoAhead::WaitAhead(std::unique_lock<std::mutex>& rLock) {
    auto bDone = [&] { return !m_pAhead || m_pAhead->iJobsDone == m_pAhead->uJobs.size(); };
    if (bDone())
        return;
    // The replay's progress goes on while it waits: the wait is cut into pulses.
    const auto tStart = std::chrono::steady_clock::now();
    while (!m_uDone.wait_for(rLock, std::chrono::milliseconds(PULSE_MS), bDone)) {
        rLock.unlock();
        Pulse();
        rLock.lock();
    }
    m_iWaitedUs +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
}

void CameraVideoAhead::Decode(const PlayTimePacket* pSlot, std::vector<Packet>& rPackets) {
    std::unique_ptr<Tick> pTick;
    {
        std::unique_lock<std::mutex> lock(m_uLock);
        WaitAhead(lock);
        pTick = std::move(m_pAhead);
    }
    if (pTick && pTick->pSlot == pSlot) {
        SettleHidden(*pTick);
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
    SettleHidden(*pTick);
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
    SettleHidden(uTick);
    Finish(uTick, rPackets);
}

void CameraVideoAhead::RunAhead(const PlayTimePacket* pSlot) {
    if (!pSlot || m_bNoWorkers || (m_pStop && m_pStop->load()))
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
                // Prepared: the decoders took their backlog. The tick is decoded now, in line,
                // and taken by its Decode as if it had run ahead.
                DecodeInLine(*pTick);
                pTick->iJobsDone = pTick->uJobs.size();
                std::lock_guard<std::mutex> lock(m_uLock);
                m_pAhead = std::move(pTick);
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
        RunJob(*pJob, nullptr);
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
