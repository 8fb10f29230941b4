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
#include "media/codecs/Vp9DecoderMemory.h"
#include "media/codecs/VpxFrameSizeReader.h"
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
// How often the replay looks at the stop flag while it waits for the workers.
constexpr auto STOP_LOOK = std::chrono::milliseconds(20);
// Each decoder runs on one thread: the workers already decode the senders side by side.
constexpr unsigned DECODER_THREADS = 1;
// The 32-bit pictures a camera with a window has handed on and that are not drawn yet: the
// tick drawn and the tick decoded ahead.
constexpr size_t PICTURES_HANDED_ON = 2;

}  // namespace

// One sender's decoder and where its frames go while it decodes.
class CameraVideoAhead::Sender : public MyVideoEngineCallback {
public:
    Sender(int iUserId, std::function<bool()> fStopped) : m_iUserId(iUserId), m_fStopped(std::move(fStopped)) {}

    // A job's packets go one after the other; each picture replaces the one before it in the
    // tick, unconverted: only the last is converted, at EndTick.
    void BeginTick() { m_pKept = nullptr; }

    // bShow: the picture may be drawn (held back for EndTick); else it is decoded only to keep
    // the decoder current, and let go unconverted.
    void Decode(Work& rWork, bool bShow) {
        if (rWork.uResult.bRefusedForMemory) {
            // Refused in its place in the stream: what follows it would decode against
            // references it never made, so the decoder goes and its successor waits for a key
            // frame. What was shown before it stays the tick's picture.
            if (m_oDecoder) {
                if (std::unique_ptr<I420VideoFrame> pHeld = m_oDecoder->TakeHeld())
                    m_pLeftOver = std::move(pHeld);
            }
            LetGo();
            return;
        }
        if (!m_oDecoder) {
            m_oDecoder = std::make_unique<MyWebcamVideoDecoder>(m_iUserId, this, MyWebcamVideoDecoder::CODEC_VP9,
                                                                DECODER_THREADS);
            m_oDecoder->SetStopCheck(m_fStopped);
        }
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
        if (m_bLetGo)
            m_uSinceLetGo.Add(rWork.sPayload);
        m_oDecoder->m_bDrop = !bShow;
        m_oDecoder->m_bHold = bShow;
        const bool bDecoded = m_oDecoder->Decode(rWork.sPayload.empty() ? nullptr : rWork.sPayload.data(),
                                                 static_cast<int>(rWork.sPayload.size()), rWork.bStill);
        rWork.uResult.bDamaged = m_oDecoder->DamagedInLastDecode();
        if (m_oDecoder->StoppedInLastDecode()) {
            rWork.uResult.bStopped = true;
            return;
        }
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
            LetGo();
        }
    }

    // Converts the tick's last picture, for the packet it came from; under Stop (bConvert
    // false) nobody takes it: it is let go unconverted.
    void EndTick(bool bConvert) {
        if (!bConvert && m_oDecoder)
            m_oDecoder->TakeHeld();
        if (m_pKept && bConvert) {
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

    // What its decoder is reckoned to hold (replay thread, from the packets given to it): the
    // largest picture its stream stated, each side, in the fullest format it stated. A stream
    // may change both at a key or intra-only frame while its references keep the earlier ones.
    struct Reckoning : VpxFrameSizeReader::Stated {
        void Add(const std::vector<uint8_t>& sPayload) {
            Stated::Add(VpxFrameSizeReader::CODEC_VP9, sPayload.data(), sPayload.size());
        }
        int Width() const { return static_cast<int>(std::min<uint32_t>(uWidth, INT32_MAX)); }
        int Height() const { return static_cast<int>(std::min<uint32_t>(uHeight, INT32_MAX)); }
        // bShown: with the pictures a camera with a window holds (ShownPictureMemory).
        size_t Memory(bool bShown) const {
            if (!Any())
                return 0;
            return DecoderMemory(Width(), Height(), uBytesPerFourPixels) +
                   (bShown ? ShownPictureMemory(Width(), Height()) : 0);
        }
    };
    size_t Memory(bool bShown) const { return m_uReckoning.Memory(bShown); }

    // Replay thread, once the jobs that used it are done: a decoder let go during them (for
    // memory, or after it refused a frame) gives back what it was reckoned at, and only what
    // its successor was given since counts.
    void GiveBackLetGo() {
        if (!m_bLetGo)
            return;
        m_uReckoning = m_uSinceLetGo;
        m_bLetGo = false;
        m_uSinceLetGo = Reckoning();
    }

    // Replay thread, while no job runs.
    int64_t m_iLastPacket = 0;  // the last packet it sent, counted over all senders
    std::vector<std::unique_ptr<Work>> m_uBacklog;  // sent while it had no window, not decoded yet
    Reckoning m_uReckoning;
    bool m_bRefusalLogged = false;  // its stream was refused for memory and said so

private:
    // Its job's thread: the decoder was let go, and what its successor was given since.
    void LetGo() {
        m_oDecoder.reset();
        m_bLetGo = true;
        m_uSinceLetGo = Reckoning();
    }
    bool m_bLetGo = false;
    Reckoning m_uSinceLetGo;

    int m_iUserId;
    const std::function<bool()> m_fStopped;  // the owner's Stopped, asked between a packet's frames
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

size_t CameraVideoAhead::DecoderMemory(int iWidth, int iHeight, uint32_t uBytesPerFourPixels) {
    // The buffer pool refuses a larger picture buffer: the frame fails and its decoder goes.
    return Vp9DecoderMemory::Reckon(iWidth, iHeight, uBytesPerFourPixels, DECODER_THREADS,
                                    MyWebcamVideoDecoder::MAX_PICTURE_BUFFER_BYTES);
}

size_t CameraVideoAhead::ShownPictureMemory(int iWidth, int iHeight) {
    const size_t w = static_cast<size_t>(std::max(iWidth, 1)), h = static_cast<size_t>(std::max(iHeight, 1));
    // The held copy in 8-bit 4:2:0 (the only format shown), and the 32-bit pictures handed on.
    return w * h * 3 / 2 + PICTURES_HANDED_ON * w * h * 4;
}

size_t CameraVideoAhead::Room() const {
    return m_iDecoderMemory > m_iMemoryBeside ? m_iDecoderMemory - m_iMemoryBeside : 0;
}

void CameraVideoAhead::GiveBackLetGo() {
    if (m_bLeftJobs)
        return;  // a worker may still be in its decoder
    for (auto& [iUserId, pSender] : m_uSenders)
        pSender->GiveBackLetGo();
}

bool CameraVideoAhead::IsCameraPacket(const uint8_t* sData, size_t iLength) {
    if (!sData || iLength < static_cast<size_t>(VMediaPacket::HEADER_SIZE) || iLength > static_cast<size_t>(INT32_MAX))
        return false;
    ByteReader oReader(sData, iLength);
    uint16_t hCommand = 0;
    return oReader.Skip(3) && oReader.ReadU16(hCommand) && hCommand == VideoClientController::VPRESENTER_SEND_IMAGE_VVIEWER;
}

bool CameraVideoAhead::ReadPacket(const uint8_t* sData, size_t iLength, Work& rWork) {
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
        rWork.uResult.bDropped = true;
        return false;
    }
    // Anything not marked as a video packet is passed over without a word, as the video
    // client does.
    if (cMark != 'V')
        return false;
    rWork.iUserId = hUserId;
    rWork.bStill = cFeed == STILL_FEED;
    const uint8_t* pPayload = sData + VMediaPacket::HEADER_SIZE + hExtra;
    rWork.sPayload.assign(pPayload, pPayload + lPayload);
    return true;
}

void CameraVideoAhead::AddPacket(Tick& rTick, const uint8_t* sData, size_t iLength) {
    auto pWork = std::make_unique<Work>();
    if (ReadPacket(sData, iLength, *pWork)) {
        if (IsShown(pWork->iUserId)) {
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

size_t CameraVideoAhead::HiddenMemory() const {
    size_t iBytes = 0;
    for (const auto& [iUserId, pSender] : m_uSenders)
        if (!IsShown(iUserId))
            iBytes += pSender->Memory(false);
    return iBytes;
}

size_t CameraVideoAhead::ShownMemory() const {
    size_t iBytes = 0;
    for (const auto& [iUserId, pSender] : m_uSenders)
        if (IsShown(iUserId))
            iBytes += pSender->Memory(true);
    return iBytes;
}

size_t CameraVideoAhead::JobsUnderWay() const {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_iJobsRunning;
}

CameraVideoAhead::Sender& CameraVideoAhead::SenderFor(const Work& rWork) {
    std::unique_ptr<Sender>& pSender = m_uSenders[rWork.iUserId];
    if (!pSender)
        pSender = std::make_unique<Sender>(rWork.iUserId, [this] { return Stopped(); });
    pSender->m_iLastPacket = ++m_iPackets;
    return *pSender;
}

CameraVideoAhead::Job& CameraVideoAhead::JobFor(Tick& rTick, Sender& rSender, size_t iFrom) {
    for (size_t i = iFrom; i < rTick.uJobs.size(); ++i)
        if (rTick.uJobs[i].pSender == &rSender)
            return rTick.uJobs[i];
    rTick.uJobs.push_back(Job {&rSender, std::move(rSender.m_uBacklog), {}, false, false});
    rSender.m_uBacklog.clear();
    return rTick.uJobs.back();
}

void CameraVideoAhead::AddToJob(Tick& rTick, Work& rWork, size_t iFrom) {
    Sender& rSender = SenderFor(rWork);
    AdmitShown(rSender, rWork);
    JobFor(rTick, rSender, iFrom).uWork.push_back(&rWork);
}

void CameraVideoAhead::AdmitShown(Sender& rSender, Work& rWork) {
    Sender::Reckoning uAfter = rSender.m_uReckoning;
    uAfter.Add(rWork.sPayload);
    const size_t iBefore = rSender.Memory(true), iAfter = uAfter.Memory(true);
    // The decoders of the other cameras with a window stay; those without one are let go to
    // make room (LetGoHidden) before any of their packets is decoded.
    const size_t iBeside = ShownMemory() - iBefore;
    const size_t iRoom = Room();
    if (iAfter <= iBefore || (iAfter <= iRoom && iBeside <= iRoom - iAfter)) {
        rSender.m_uReckoning = uAfter;
        return;
    }
    rWork.uResult.bRefusedForMemory = true;
    ++m_uDecoderAccount.iRefusedForMemory;
    if (!rSender.m_bRefusalLogged)
        LOG_WRITE(FN, 2,
                  "camera %d: its stream states pictures of %d x %d at %u bytes per four pixels, a decoder reckoned at "
                  "%zu MB, more than the %zu MB the camera decoders have left of %zu MB: its frames are refused, not "
                  "decoded, until one states less (the summary counts them)",
                  rWork.iUserId, uAfter.Width(), uAfter.Height(), uAfter.uBytesPerFourPixels, iAfter >> 20,
                  iBeside < iRoom ? (iRoom - iBeside) >> 20 : 0, iRoom >> 20);
    rSender.m_bRefusalLogged = true;
}

void CameraVideoAhead::SettleHidden(const std::shared_ptr<Tick>& pTick) {
    // The layout is made within the tick: cameras that got a window after their packets were
    // prepared are decoded now, after what their decoder has not decoded yet, in jobs of their
    // own after the tick's (done by now).
    Tick& rTick = *pTick;
    const size_t iFirstLate = rTick.uJobs.size();
    for (auto& pWork : rTick.uWork) {
        if (!pWork->uResult.bNotShown || pWork->iUserId < 0)
            continue;
        if (IsShown(pWork->iUserId)) {
            pWork->uResult.bNotShown = false;
            AddToJob(rTick, *pWork, iFirstLate);
        } else if (IsListed(pWork->iUserId)) {
            auto pHidden = std::make_unique<Work>();
            pHidden->iUserId = pWork->iUserId;
            pHidden->bStill = pWork->bStill;
            pHidden->sPayload = std::move(pWork->sPayload);
            Sender& rSender = SenderFor(*pHidden);
            rSender.m_uReckoning.Add(pHidden->sPayload);
            rSender.m_uBacklog.push_back(std::move(pHidden));
        }
    }
    if (rTick.uJobs.size() > iFirstLate) {
        // The late cameras' decoders may have grown: those without a window make room first.
        LetGoHidden();
        Dispatch(pTick);
        Collect();
        GiveBackLetGo();
    }
    if (!m_bLeftJobs)
        LetGoHidden();
}

void CameraVideoAhead::LetGoHidden() {
    // No worker holds a decoder here.
    struct Hidden {
        int64_t iLastPacket;
        int iUserId;
        size_t iBytes;
    };
    std::vector<Hidden> vHidden;
    size_t iBytes = 0;
    // What the decoders of the cameras with a window leave of the decoders' memory.
    const size_t iShown = ShownMemory();
    const size_t iRoom = iShown < Room() ? Room() - iShown : 0;
    for (auto it = m_uSenders.begin(); it != m_uSenders.end();) {
        if (IsShown(it->first)) {
            ++it;
        } else if (!IsListed(it->first)) {
            it = m_uSenders.erase(it);
        } else {
            vHidden.push_back({it->second->m_iLastPacket, it->first, it->second->Memory(false)});
            iBytes += vHidden.back().iBytes;
            ++it;
        }
    }
    std::sort(vHidden.begin(), vHidden.end(),
              [](const Hidden& a, const Hidden& b) { return a.iLastPacket < b.iLastPacket; });
    size_t n = vHidden.size();
    for (const Hidden& h : vHidden) {
        const bool bCount = n > MAX_HIDDEN_DECODERS;
        if (!bCount && iBytes <= iRoom)
            break;
        if (!bCount && h.iBytes == 0)
            continue;  // letting it go frees nothing
        if (!bCount && m_uDecoderAccount.iLetGoForMemory == 0)
            LOG_WRITE(FN, 1,
                      "camera %d has no window: its decoder is let go, the decoders of such cameras being reckoned "
                      "at %zu MB, more than the %zu MB left for them (the summary counts the others)",
                      h.iUserId, iBytes >> 20, iRoom >> 20);
        m_uSenders.erase(h.iUserId);
        --n;
        iBytes -= h.iBytes;
        ++(bCount ? m_uDecoderAccount.iLetGoForCount : m_uDecoderAccount.iLetGoForMemory);
    }
    m_uDecoderAccount.iHiddenBytesMost = std::max(m_uDecoderAccount.iHiddenBytesMost, iBytes);
    m_uDecoderAccount.iBytesMost = std::max(m_uDecoderAccount.iBytesMost, iShown + iBytes);
    m_uDecoderAccount.iWithBesideMost =
        std::max(m_uDecoderAccount.iWithBesideMost, iShown + iBytes + m_iMemoryBeside);
}

std::shared_ptr<CameraVideoAhead::Tick> CameraVideoAhead::Prepare(const PlayTimePacket* pSlot) {
    auto pTick = std::make_shared<Tick>();
    pTick->pSlot = pSlot;
    if (pSlot) {
        for (const MeetingPacket* pPacket : pSlot->m_oVideoPacketList) {
            if (!pPacket)
                continue;
            const auto* sData = reinterpret_cast<const uint8_t*>(pPacket->m_sData);
            if (IsCameraPacket(sData, pPacket->m_lDataLength))
                AddPacket(*pTick, sData, pPacket->m_lDataLength);
        }
    }
    // After the cameras with a window were reckoned with this tick's packets: those without one
    // make room for them before anything is decoded.
    LetGoHidden();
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
    for (std::unique_ptr<Work>& pWork : rJob.uBacklog) {
        if (Stopped())
            break;
        rJob.pSender->Decode(*pWork, false);
        if (fBetween)
            fBetween();
    }
    rJob.uBacklog.clear();
    for (Work* pWork : rJob.uWork) {
        if (Stopped()) {
            pWork->uResult.bStopped = true;
            continue;
        }
        rJob.pSender->Decode(*pWork, true);
        if (fBetween)
            fBetween();
    }
    rJob.pSender->EndTick(!Stopped());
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
    // Only without workers: nobody else touches the tick.
    const std::function<void()> fBetween = [this] { Pulse(); };
    for (Job& rJob : rTick.uJobs) {
        if (rJob.bStarted)
            continue;
        rJob.bStarted = true;
        RunJob(rJob, fBetween);
        rJob.bDone = true;
        ++rTick.iJobsDone;
    }
}

void CameraVideoAhead::Finish(Tick& rTick, std::vector<Packet>& rPackets) {
    rPackets.clear();
    for (auto& pWork : rTick.uWork) {
        if (std::find(rTick.vLeft.begin(), rTick.vLeft.end(), pWork.get()) != rTick.vLeft.end()) {
            // Its worker may still be decoding it: what it gives is dropped.
            Packet uStopped;
            uStopped.bStopped = true;
            rPackets.push_back(std::move(uStopped));
            continue;
        }
        rPackets.push_back(std::move(pWork->uResult));
    }
}

void CameraVideoAhead::FinishStopped(const PlayTimePacket* pSlot, std::vector<Packet>& rPackets) {
    rPackets.clear();
    if (!pSlot)
        return;
    for (const MeetingPacket* pPacket : pSlot->m_oVideoPacketList) {
        if (!pPacket)
            continue;
        const auto* sData = reinterpret_cast<const uint8_t*>(pPacket->m_sData);
        if (!IsCameraPacket(sData, pPacket->m_lDataLength))
            continue;
        Work uWork;
        if (ReadPacket(sData, pPacket->m_lDataLength, uWork))
            uWork.uResult.bStopped = true;
        rPackets.push_back(std::move(uWork.uResult));
    }
}

void CameraVideoAhead::Dispatch(const std::shared_ptr<Tick>& pTick) {
    size_t iWaiting = 0;
    for (const Job& rJob : pTick->uJobs)
        iWaiting += !rJob.bStarted;
    const size_t iWanted = std::min(MAX_WORKERS, iWaiting);
    while (!m_bNoWorkers && m_uWorkers.size() < iWanted) {
        try {
            m_uWorkers.emplace_back(&CameraVideoAhead::WorkerMain, this);
        } catch (const std::system_error& e) {
            LOG_WRITE(FN, 2, "no more threads for the cameras (%s): %zu", e.what(), m_uWorkers.size());
            m_bNoWorkers = m_uWorkers.empty();
            break;
        }
    }
    if (m_bNoWorkers) {
        // Everything is decoded in line; the tick is taken by Collect as if it had run on
        // the workers.
        DecodeInLine(*pTick);
    }
    std::lock_guard<std::mutex> lock(m_uLock);
    m_pAhead = pTick;
    m_uWork.notify_all();
}

void CameraVideoAhead::LeaveJobs(Tick& rTick) {
    int64_t iLeft = 0;
    for (Job& rJob : rTick.uJobs) {
        if (!rJob.bStarted) {
            rJob.bStarted = rJob.bDone = true;
            ++rTick.iJobsDone;
            for (Work* pWork : rJob.uWork)
                pWork->uResult.bStopped = true;
            rJob.uBacklog.clear();
        } else if (!rJob.bDone) {
            ++iLeft;
            rTick.vLeft.insert(rTick.vLeft.end(), rJob.uWork.begin(), rJob.uWork.end());
        }
    }
    if (iLeft == 0)
        return;
    // The workers' decoders stay theirs: nothing is decoded for the replay and no sender is
    // let go until Close has joined them.
    m_bLeftJobs = true;
    m_iJobsLeftAtStop += iLeft;
    LOG_WRITE(FN, 1, "Stop: %lld camera decodes under way are not waited for; their pictures are dropped",
              static_cast<long long>(iLeft));
}

std::shared_ptr<CameraVideoAhead::Tick> CameraVideoAhead::Collect() {
    std::unique_lock<std::mutex> lock(m_uLock);
    if (!m_pAhead)
        return nullptr;
    auto bDone = [&] { return m_pAhead->iJobsDone == m_pAhead->uJobs.size(); };
    if (!bDone()) {
        // The replay's progress goes on while it waits, and Stop ends the wait: the wait is
        // cut into short looks at the stop flag, with a pulse now and then.
        const auto tStart = std::chrono::steady_clock::now();
        while (!bDone()) {
            if (Stopped()) {
                LeaveJobs(*m_pAhead);
                break;
            }
            if (!m_uDone.wait_for(lock, STOP_LOOK, bDone)) {
                lock.unlock();
                Pulse();
                lock.lock();
            }
        }
        m_iWaitedUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
    }
    return std::move(m_pAhead);
}

void CameraVideoAhead::Decode(const PlayTimePacket* pSlot, std::vector<Packet>& rPackets) {
    std::shared_ptr<Tick> pTick = Collect();
    if (m_bLeftJobs) {
        // Stop came while the workers decoded: what they finished of this slot is kept.
        if (pTick && pTick->pSlot == pSlot)
            Finish(*pTick, rPackets);
        else
            FinishStopped(pSlot, rPackets);
        return;
    }
    if (pTick && pTick->pSlot != pSlot) {
        // The replay went elsewhere than it said: the decoders are past frames it never got
        // to. They start again at the next key frame.
        LOG_WRITE(FN, 2, "the camera video decoded ahead is not the one replayed: the decoders start again");
        m_uSenders.clear();
        pTick.reset();
    }
    if (!pTick) {
        pTick = Prepare(pSlot);
        Dispatch(pTick);
        Collect();
    }
    GiveBackLetGo();
    if (!m_bLeftJobs)
        SettleHidden(pTick);
    Finish(*pTick, rPackets);
}

void CameraVideoAhead::DecodeOne(const uint8_t* sData, size_t iLength, std::vector<Packet>& rPackets) {
    if (Collect() && !m_bLeftJobs) {
        LOG_WRITE(FN, 2, "a camera packet between two ticks: the decoders start again");
        m_uSenders.clear();
    }
    auto pTick = std::make_shared<Tick>();
    if (m_bLeftJobs) {
        Work uWork;
        if (ReadPacket(sData, iLength, uWork))
            uWork.uResult.bStopped = true;
        rPackets.clear();
        rPackets.push_back(std::move(uWork.uResult));
        return;
    }
    AddPacket(*pTick, sData, iLength);
    Dispatch(pTick);
    Collect();
    GiveBackLetGo();
    if (!m_bLeftJobs)
        SettleHidden(pTick);
    Finish(*pTick, rPackets);
}

void CameraVideoAhead::RunAhead(const PlayTimePacket* pSlot) {
    if (!pSlot || m_bLeftJobs || Stopped())
        return;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (m_pAhead)
            return;  // what ran ahead before was not replayed yet
    }
    std::shared_ptr<Tick> pTick = Prepare(pSlot);
    if (pTick->uJobs.empty() && pTick->uWork.empty())
        return;
    Dispatch(pTick);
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
        ++m_iJobsRunning;
        // Held while the job runs: a tick Stop left behind lives on until its last job ends.
        const std::shared_ptr<Tick> pTick = m_pAhead;
        lock.unlock();
        RunJob(*pJob, nullptr);
        lock.lock();
        pJob->bDone = true;
        ++pTick->iJobsDone;
        --m_iJobsRunning;
        m_uDone.notify_all();
    }
}

void CameraVideoAhead::Close() {
    size_t iUnderWay = 0;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bQuit = true;
        iUnderWay = m_iJobsRunning;
        m_uWork.notify_all();
    }
    // A decode under way cannot be cut short: its worker is joined once libvpx returns.
    const auto tStart = std::chrono::steady_clock::now();
    if (iUnderWay > 0)
        LOG_WRITE(FN, 1, "%zu camera decodes still under way: their workers end when they return", iUnderWay);
    for (std::thread& t : m_uWorkers)
        if (t.joinable())
            t.join();
    if (iUnderWay > 0)
        LOG_WRITE(FN, 1, "the camera decodes under way returned after %lld ms",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - tStart)
                                             .count()));
    m_uWorkers.clear();
    m_uSenders.clear();
    m_bLeftJobs = false;
    std::lock_guard<std::mutex> lock(m_uLock);
    m_pAhead.reset();
    m_bQuit = false;
}
