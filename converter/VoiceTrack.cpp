#include "converter/VoiceTrack.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <speex/speex_resampler.h>

#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordingItem.h"
#include "support/MyLog.h"

VoiceTrack::VoiceTrack(ConversionAccount& rAccount) : m_rAccount(rAccount) {}

void VoiceTrack::Setup() {
    m_oSpeexDecoder.Init(VOICE_FRAME_SIZE, VOICE_SAMPLE_RATE);
    int iError = 0;
    m_pResampler.reset(speex_resampler_init(1, VOICE_SAMPLE_RATE, OUTPUT_SAMPLE_RATE, 10, &iError));
    if (!m_pResampler)
        LOG_WRITE("ConverterCore::ConverterCore", 2, "speex_resampler_init return %d", iError);
}

VoiceTrack::~VoiceTrack() {
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bQuit = true;
        m_uWork.notify_all();
    }
    if (m_uWorker.joinable())
        m_uWorker.join();
}

void VoiceTrack::Describe(const PlayTimePacket* pSlot, Tick& rTick) {
    rTick.pSlot = pSlot;
    const RecordingItem* pVoice = pSlot->m_oVoicePacketList.empty() ? nullptr : pSlot->m_oVoicePacketList.front();
    rTick.bPacket = pVoice && pVoice->m_sData && pVoice->m_iLength > 0;
    if (rTick.bPacket)
        rTick.sPacket.assign(pVoice->m_sData, pVoice->m_sData + pVoice->m_iLength);
    else
        rTick.sPacket.clear();
}

void VoiceTrack::Decode(Tick& rTick) {
    int16_t aVoice[VOICE_FRAME_SIZE * VOICE_FRAMES_PER_PACKET];
    const uint8_t* pData = rTick.bPacket ? rTick.sPacket.data() : nullptr;
    const int iLength = rTick.bPacket ? static_cast<int>(rTick.sPacket.size()) : 0;
    // The decoder fills every frame: what the packet gave, its concealment, or silence.
    rTick.bDecoded = m_oSpeexDecoder.Decode(pData, iLength, VOICE_FRAMES_PER_PACKET, aVoice) > 0;
    spx_uint32_t iIn = VOICE_FRAME_SIZE * VOICE_FRAMES_PER_PACKET;
    spx_uint32_t iOut = SAMPLES_PER_TICK;
    if (m_pResampler) {
        speex_resampler_process_int(m_pResampler.get(), 0, aVoice, &iIn, rTick.aSamples, &iOut);
    } else {
        iOut = 0;
    }
    // Every tick is exactly 100 ms of sound, whatever the resampler gave.
    if (iOut < SAMPLES_PER_TICK)
        std::memset(rTick.aSamples + iOut, 0, sizeof(int16_t) * (SAMPLES_PER_TICK - iOut));
}

void VoiceTrack::DropAhead(std::unique_lock<std::mutex>& rLock) {
    std::erase_if(m_uAhead, [](const auto& pTick) { return !pTick->bStarted; });
    m_uDone.wait(rLock, [&] {
        return std::all_of(m_uAhead.begin(), m_uAhead.end(), [](const auto& pTick) { return pTick->bDone; });
    });
    m_uAhead.clear();
}

std::unique_ptr<VoiceTrack::Tick> VoiceTrack::TakeAhead(const PlayTimePacket* pSlot) {
    std::unique_lock<std::mutex> lock(m_uLock);
    if (m_uAhead.empty())
        return nullptr;
    if (m_uAhead.front()->pSlot != pSlot) {
        // The replay went elsewhere than it said: the decoder's history holds ticks it never reached.
        LOG_WRITE("VoiceTrack", 2, "the voice decoded ahead is not the tick replayed: it is dropped");
        DropAhead(lock);
        return nullptr;
    }
    std::unique_ptr<Tick> pTick;
    if (!m_uAhead.front()->bStarted) {
        // The worker has not got to it (on a busy machine it may not have run at all): the replay
        // decodes it itself rather than wait, and the worker waits meanwhile, so the ticks keep
        // their order and one thread at a time holds the decoder.
        pTick = std::move(m_uAhead.front());
        m_uAhead.pop_front();
        m_bReplayDecodes = true;
        lock.unlock();
        Decode(*pTick);
        lock.lock();
        m_bReplayDecodes = false;
        m_uWork.notify_all();
        return pTick;
    }
    m_uDone.wait(lock, [&] { return m_uAhead.front()->bDone; });
    pTick = std::move(m_uAhead.front());
    m_uAhead.pop_front();
    return pTick;
}

void VoiceTrack::Close() {
    std::unique_lock<std::mutex> lock(m_uLock);
    DropAhead(lock);
}

void VoiceTrack::DecodeTick(PlayTimePacket* pSlot, int16_t* aOutput) {
    std::unique_ptr<Tick> pAhead = TakeAhead(pSlot);
    const Tick* pTick = pAhead.get();
    if (!pTick) {
        Describe(pSlot, m_uInLine);
        Decode(m_uInLine);
        pTick = &m_uInLine;
    }
    if (pTick->bPacket) {
        ++m_rAccount.iVoicePackets;
        if (pTick->bDecoded)
            ++m_rAccount.iVoicePacketsDecoded;
    } else
        ++m_rAccount.iConcealedTicks;
    std::memcpy(aOutput, pTick->aSamples, sizeof(pTick->aSamples));
    if (pAhead)
        m_uSpares.push_back(std::move(pAhead));
}

bool VoiceTrack::RunAhead(const PlayTimePacket* pSlot) {
    if (!pSlot || m_bNoWorker)
        return false;
    if (!m_uWorker.joinable()) {
        try {
            m_uWorker = std::thread(&VoiceTrack::WorkerMain, this);
        } catch (const std::system_error& e) {
            LOG_WRITE("VoiceTrack", 2, "no thread for the voice (%s): it is decoded in line", e.what());
            m_bNoWorker = true;
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (m_uAhead.size() >= TICKS_AHEAD)
            return false;
        for (const auto& pQueued : m_uAhead)
            if (pQueued->pSlot == pSlot)
                return true;
    }
    // The ticks taken are used again: a new one would cost fresh pages at every tick.
    std::unique_ptr<Tick> pTick;
    if (m_uSpares.empty()) {
        pTick.reset(new Tick);
    } else {
        pTick = std::move(m_uSpares.back());
        m_uSpares.pop_back();
    }
    pTick->bStarted = pTick->bDone = false;
    Describe(pSlot, *pTick);
    std::lock_guard<std::mutex> lock(m_uLock);
    m_uAhead.push_back(std::move(pTick));
    m_uWork.notify_all();
    return true;
}

void VoiceTrack::WorkerMain() {
    pthread_setname_np(pthread_self(), "ql-voice");
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        Tick* pTick = nullptr;
        m_uWork.wait(lock, [&] {
            if (m_bQuit)
                return true;
            if (m_bReplayDecodes)
                return false;
            for (const auto& p : m_uAhead)
                if (!p->bStarted) {
                    pTick = p.get();
                    return true;
                }
            return false;
        });
        if (m_bQuit)
            return;
        pTick->bStarted = true;
        lock.unlock();
        Decode(*pTick);
        lock.lock();
        pTick->bDone = true;
        m_uDone.notify_all();
    }
}
