/*
 * Carries 16-bit audio between a server stream and its owner's thread. The owner opens the stream;
 * from then on callbacks on the main-loop thread queue recorded packets or count write requests,
 * and the owner's calls wait on m_uCondition for either. Two locks divide the state: the main-loop
 * lock covers calls on the stream, m_uLock covers the queue, its counters and the write count.
 * Callbacks run with the main-loop lock held and then take m_uLock, so code here must never ask
 * for the main-loop lock while holding m_uLock, or the two threads could deadlock.
 */
#include "platform/PulseAudioStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pulse/pulseaudio.h>

PulseAudioStream::PulseAudioStream(PulseAudioClient& oClient) : m_oClient(oClient) {}

PulseAudioStream::~PulseAudioStream() { Close(); }

bool PulseAudioStream::OpenRecord(const std::string& sDevice, int iRate, int iChannels, int iBlockBytes, int iBufferBytes,
                                  const char* sName)
{
    return Open(true, sDevice, iRate, iChannels, iBlockBytes, iBufferBytes, sName);
}

bool PulseAudioStream::OpenPlayback(const std::string& sDevice, int iRate, int iChannels, int iBlockBytes,
                                    int iBufferBytes, const char* sName)
{
    return Open(false, sDevice, iRate, iChannels, iBlockBytes, iBufferBytes, sName);
}

bool PulseAudioStream::Open(bool bRecord, const std::string& sDevice, int iRate, int iChannels, int iBlockBytes,
                            int iBufferBytes, const char* sName)
{
    Close();
    // Cleared only after Close has detached the old stream's callbacks, which could otherwise set
    // it again.
    m_bFailed = false;
    if (m_oClient.MainLoop() == nullptr || m_oClient.Context() == nullptr || iRate <= 0 || iChannels < 1 ||
        iChannels > 2 || iBlockBytes <= 0 || iBufferBytes < iBlockBytes)
        return false;
    {
        std::lock_guard<std::mutex> oGuard(m_uLock);
        m_vPackets.clear();
        m_iFrontOffset = 0;
        m_iBuffered = 0;
        m_iMaxBufferedBytes = size_t(iBufferBytes);
        m_bLostBefore = false;
    }
    pa_sample_spec uSpec;
    uSpec.format = PA_SAMPLE_S16LE;
    uSpec.rate = uint32_t(iRate);
    uSpec.channels = uint8_t(iChannels);
    // Held while the stream is created, given its callbacks and connected, so the loop thread
    // cannot dispatch events for a half-prepared stream.
    pa_threaded_mainloop_lock(m_oClient.MainLoop());
    bool bReady = false;
    if (m_oClient.IsConnected())
        m_pStream.reset(pa_stream_new(m_oClient.Context(), sName, &uSpec, nullptr));
    if (m_pStream != nullptr) {
        pa_stream_set_state_callback(m_pStream.get(), &PulseAudioStream::StateCallback, this);
        pa_buffer_attr uAttr;
        // uint32_t(-1) leaves a field to the server; the branches below replace only the fields
        // that matter for their direction.
        uAttr.maxlength = uint32_t(-1);
        uAttr.prebuf = uint32_t(-1);
        uAttr.minreq = uint32_t(-1);
        uAttr.tlength = uint32_t(-1);
        uAttr.fragsize = uint32_t(-1);
        const char* sTarget = sDevice.empty() ? nullptr : sDevice.c_str();
        const pa_stream_flags_t eFlags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        int iResult = -1;
        if (bRecord) {
            uAttr.fragsize = uint32_t(iBlockBytes);
            pa_stream_set_read_callback(m_pStream.get(), &PulseAudioStream::ReadCallback, this);
            pa_stream_set_overflow_callback(m_pStream.get(), &PulseAudioStream::OverflowCallback, this);
            iResult = pa_stream_connect_record(m_pStream.get(), sTarget, &uAttr, eFlags);
        } else {
            uAttr.tlength = uint32_t(iBufferBytes);
            uAttr.minreq = uint32_t(iBlockBytes);
            pa_stream_set_write_callback(m_pStream.get(), &PulseAudioStream::WriteCallback, this);
            iResult = pa_stream_connect_playback(m_pStream.get(), sTarget, &uAttr, eFlags, nullptr, nullptr);
        }
        if (iResult == 0) {
            pa_stream* pStream = m_pStream.get();
            // FAILED and TERMINATED end the wait too, so a refused connection is reported without
            // using up the time-out.
            m_oClient.WaitLocked([pStream] {
                const pa_stream_state_t e = pa_stream_get_state(pStream);
                return e == PA_STREAM_READY || e == PA_STREAM_FAILED || e == PA_STREAM_TERMINATED;
            }, PulseAudioClient::DEFAULT_TIMEOUT_MS);
            bReady = pa_stream_get_state(m_pStream.get()) == PA_STREAM_READY;
        }
    }
    pa_threaded_mainloop_unlock(m_oClient.MainLoop());
    if (!bReady)
        Close();
    return bReady;
}

std::string PulseAudioStream::DeviceName()
{
    std::string sName;
    if (m_pStream == nullptr || m_oClient.MainLoop() == nullptr)
        return sName;
    pa_threaded_mainloop_lock(m_oClient.MainLoop());
    if (pa_stream_get_state(m_pStream.get()) == PA_STREAM_READY) {
        const char* s = pa_stream_get_device_name(m_pStream.get());
        if (s != nullptr)
            sName = s;
    }
    pa_threaded_mainloop_unlock(m_oClient.MainLoop());
    return sName;
}

void PulseAudioStream::Close()
{
    if (m_pStream != nullptr && m_oClient.MainLoop() != nullptr) {
        pa_threaded_mainloop_lock(m_oClient.MainLoop());
        // No callback may reach this object once it is gone.
        pa_stream_set_state_callback(m_pStream.get(), nullptr, nullptr);
        pa_stream_set_read_callback(m_pStream.get(), nullptr, nullptr);
        pa_stream_set_write_callback(m_pStream.get(), nullptr, nullptr);
        pa_stream_set_overflow_callback(m_pStream.get(), nullptr, nullptr);
        if (pa_stream_get_state(m_pStream.get()) == PA_STREAM_READY || pa_stream_get_state(m_pStream.get()) == PA_STREAM_CREATING)
            pa_stream_disconnect(m_pStream.get());
        // Released under the lock, as the last unref touches state shared with the loop thread.
        m_pStream.reset();
        pa_threaded_mainloop_unlock(m_oClient.MainLoop());
    }
    // The client disconnected first: its loop is gone, and freeing the stream would reach
    // into that loop's freed event sources, so the stream is left behind rather than freed.
    (void)m_pStream.release();
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_vPackets.clear();
    m_iFrontOffset = 0;
    m_iBuffered = 0;
    m_uCondition.notify_all();
}

void PulseAudioStream::StateCallback(pa_stream* pStream, void* pUser)
{
    auto* pThis = static_cast<PulseAudioStream*>(pUser);
    const pa_stream_state_t eState = pa_stream_get_state(pStream);
    if (eState == PA_STREAM_FAILED || eState == PA_STREAM_TERMINATED) {
        // Set first, then m_uLock is taken before notifying: a waiter that has just tested its
        // predicate holds that lock until it sleeps, so it cannot miss the wake-up.
        pThis->m_bFailed = true;
        std::lock_guard<std::mutex> oGuard(pThis->m_uLock);
        pThis->m_uCondition.notify_all();
    }
    // Wakes threads blocked in pa_threaded_mainloop_wait; 0 means the loop thread does not wait
    // for an acknowledgement.
    pa_threaded_mainloop_signal(pThis->m_oClient.MainLoop(), 0);
}

void PulseAudioStream::OverflowCallback(pa_stream*, void* pUser)
{
    auto* pThis = static_cast<PulseAudioStream*>(pUser);
    std::lock_guard<std::mutex> oGuard(pThis->m_uLock);
    pThis->m_bLostBefore = true;
}

void PulseAudioStream::ReadCallback(pa_stream*, size_t, void* pUser) { static_cast<PulseAudioStream*>(pUser)->Drain(); }

void PulseAudioStream::Drain()
{
    // Main-loop thread, loop locked.
    bool bAny = false;
    // On error the size is size_t(-1), which passes this test; pa_stream_peek then fails and ends
    // the loop.
    while (pa_stream_readable_size(m_pStream.get()) > 0) {
        const void* pData = nullptr;
        size_t iBytes = 0;
        if (pa_stream_peek(m_pStream.get(), &pData, &iBytes) < 0)
            break;
        if (iBytes == 0)
            break;
        Packet uPacket;
        if (pData == nullptr) {
            // A hole: the server lost data here. It is kept as silence, marked.
            uPacket.m_vData.assign(iBytes, 0);
            uPacket.m_bDiscontinuity = true;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(pData);
            uPacket.m_vData.assign(p, p + iBytes);
        }
        // pData is valid only until this call, hence the copy first. A hole must be dropped as
        // well, or the next peek would return it again.
        pa_stream_drop(m_pStream.get());
        std::lock_guard<std::mutex> oGuard(m_uLock);
        if (m_bLostBefore) {
            uPacket.m_bDiscontinuity = true;
            m_bLostBefore = false;
        }
        // m_iBuffered is the sum of the queued packet sizes less m_iFrontOffset; every change to
        // the queue must keep it so.
        m_iBuffered += uPacket.m_vData.size();
        m_vPackets.push_back(std::move(uPacket));
        // Bounded: a reader that fell behind loses the oldest audio, not memory.
        while (m_iBuffered > m_iMaxBufferedBytes && m_vPackets.size() > 1) {
            // Only the unread part counts. With a limit of 2000, three packets of 1000 bytes and
            // 400 already read from the first, 2600 are buffered; dropping the front removes 600
            // and leaves 2000. The newest packet stays even when it alone exceeds the limit.
            const size_t iDropped = m_vPackets.front().m_vData.size() - m_iFrontOffset;
            m_uDroppedBytes += iDropped;
            m_iBuffered -= iDropped;
            m_vPackets.pop_front();
            m_iFrontOffset = 0;
            m_vPackets.front().m_bDiscontinuity = true;
        }
        bAny = true;
    }
    if (bAny) {
        std::lock_guard<std::mutex> oGuard(m_uLock);
        m_uCondition.notify_all();
    }
}

size_t PulseAudioStream::BufferedBytes()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    return m_iBuffered;
}

bool PulseAudioStream::TakePacket(Packet& uPacket, int iTimeoutMs)
{
    std::unique_lock<std::mutex> oLock(m_uLock);
    // Packets queued before a failure are still handed out; false comes once the queue is empty.
    m_uCondition.wait_for(oLock, std::chrono::milliseconds(iTimeoutMs), [this] { return !m_vPackets.empty() || m_bFailed; });
    if (m_vPackets.empty())
        return false;
    uPacket = std::move(m_vPackets.front());
    // ReadExact may have used the start of this packet: of 960 bytes with an offset of 320, the
    // last 640 are returned and subtracted.
    if (m_iFrontOffset > 0)
        uPacket.m_vData.erase(uPacket.m_vData.begin(), uPacket.m_vData.begin() + std::ptrdiff_t(m_iFrontOffset));
    m_iBuffered -= uPacket.m_vData.size();
    m_iFrontOffset = 0;
    m_vPackets.pop_front();
    return true;
}

// All or nothing: on false no byte is consumed, and what is queued stays for a later call. Since
// Drain trims the queue to m_iMaxBufferedBytes, iBytes should not exceed it, or the wait may run
// out.
bool PulseAudioStream::ReadExact(uint8_t* pData, size_t iBytes, int iTimeoutMs, bool* pDiscontinuity)
{
    if (pDiscontinuity)
        *pDiscontinuity = false;
    std::unique_lock<std::mutex> oLock(m_uLock);
    if (!m_uCondition.wait_for(oLock, std::chrono::milliseconds(iTimeoutMs),
                               [this, iBytes] { return m_iBuffered >= iBytes || m_bFailed; }) ||
        m_iBuffered < iBytes)
        return false;
    size_t iDone = 0;
    while (iDone < iBytes) {
        Packet& uFront = m_vPackets.front();
        // Tested only at a packet's start, so a gap is reported once. Reading 400 bytes from
        // packets of 300 and 500 takes 300, then 100; the next call starts at offset 100 and does
        // not report the second packet's flag again.
        if (pDiscontinuity && m_iFrontOffset == 0 && uFront.m_bDiscontinuity)
            *pDiscontinuity = true;
        const size_t iTake = std::min(iBytes - iDone, uFront.m_vData.size() - m_iFrontOffset);
        std::memcpy(pData + iDone, uFront.m_vData.data() + m_iFrontOffset, iTake);
        iDone += iTake;
        m_iFrontOffset += iTake;
        m_iBuffered -= iTake;
        if (m_iFrontOffset == uFront.m_vData.size()) {
            m_vPackets.pop_front();
            m_iFrontOffset = 0;
        }
    }
    return true;
}

void PulseAudioStream::WriteCallback(pa_stream*, size_t, void* pUser)
{
    auto* pThis = static_cast<PulseAudioStream*>(pUser);
    std::lock_guard<std::mutex> oGuard(pThis->m_uLock);
    ++pThis->m_uWriteRequests;
    pThis->m_uCondition.notify_all();
}

bool PulseAudioStream::WaitWritable(size_t iBytes, int iTimeoutMs)
{
    // One deadline for all rounds: requests too small for iBytes do not extend the wait.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        uint64_t uSeen = 0;
        {
            std::lock_guard<std::mutex> oGuard(m_uLock);
            uSeen = m_uWriteRequests;
        }
        if (m_pStream == nullptr || m_bFailed)
            return false;
        pa_threaded_mainloop_lock(m_oClient.MainLoop());
        const size_t iWritable = pa_stream_writable_size(m_pStream.get());
        pa_threaded_mainloop_unlock(m_oClient.MainLoop());
        // size_t(-1) is the error answer and would otherwise pass for ample room.
        if (iWritable != size_t(-1) && iWritable >= iBytes)
            return true;
        std::unique_lock<std::mutex> oLock(m_uLock);
        // A request that came between the size check and here is not missed: the count moved.
        if (!m_uCondition.wait_until(oLock, tDeadline, [this, uSeen] { return m_uWriteRequests != uSeen || m_bFailed; }))
            return false;
    }
}

bool PulseAudioStream::Write(const uint8_t* pData, size_t iBytes)
{
    if (m_pStream == nullptr || m_bFailed)
        return false;
    pa_threaded_mainloop_lock(m_oClient.MainLoop());
    // With no free callback the library copies the data, so pData may be reused on return. Success
    // means queued, not yet played.
    const int iResult = pa_stream_write(m_pStream.get(), pData, iBytes, nullptr, 0, PA_SEEK_RELATIVE);
    pa_threaded_mainloop_unlock(m_oClient.MainLoop());
    return iResult == 0;
}
