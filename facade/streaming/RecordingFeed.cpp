/*
 * Gathers recorded sound, video packets and screen deltas in three separately locked queues until
 * a consumer takes them. Sound is first collected in one buffer and queued as chunks of equal
 * size, while the other items are queued as they come. Prepare sets the chunk size; before that
 * PushAudio drops its input.
 */
#include "facade/streaming/RecordingFeed.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "facade/GUIRecoderProprietary.h"

RecordingFeed::~RecordingFeed() {
    for (AudioPiece* p : m_lAudio)
        FreeAudioChunk(p);
    for (RecordingItem* p : m_lVideo)
        delete p;
    for (RecordingItem* p : m_lScreen)
        delete p;
}

void RecordingFeed::Prepare(int iSamplesPerFrame, int iChannels) {
    m_iSamplesPerFrame = std::max(iSamplesPerFrame, 0);
    m_iChannels = std::max(iChannels, 0);
    // Two bytes per sample: 960 samples in 2 channels make a chunk of 3840 bytes. The buffer has
    // no lock, so Prepare must not overlap with PushAudio.
    m_pAudioBuffer.assign(static_cast<size_t>(m_iSamplesPerFrame) * m_iChannels * 2, 0);
    m_iAudioBufferedBytes = 0;
}

bool RecordingFeed::PushScreenDelta(RecordingItem* pItem) {
    if (g_bDiscardRecordingData.load()) {
        // The item was handed over with the call, so a discarded one is freed here and still
        // reported as accepted.
        delete pItem;
        return true;
    }
    std::lock_guard<std::mutex> lock(m_uScreenLock);
    m_lScreen.push_back(pItem);
    return true;
}

bool RecordingFeed::PushVideoPacket(RecordingItem* pItem) {
    if (g_bDiscardRecordingData.load()) {
        delete pItem;
        return true;
    }
    std::lock_guard<std::mutex> lock(m_uVideoLock);
    m_lVideo.push_back(pItem);
    return true;
}

bool RecordingFeed::PushAudio(const AudioPiece& uPiece) {
    if (!m_bActive.load())
        return false;
    if (g_bDiscardRecordingData.load())
        return true;
    size_t iChunk = m_pAudioBuffer.size();
    if (iChunk == 0 || !uPiece.m_pData)
        return true;
    // A piece is normally shorter than a chunk, so at most one chunk completes per push; a
    // longer piece completes several rather than overrunning the buffer.
    size_t iOffset = 0;
    while (iOffset < uPiece.m_uLength) {
        // With 3840-byte chunks and 3000 bytes waiting, a piece of 1920 gives 840 to finish the
        // chunk and leaves 1080 for the next.
        size_t iTake = std::min<size_t>(uPiece.m_uLength - iOffset, iChunk - m_iAudioBufferedBytes);
        std::memcpy(m_pAudioBuffer.data() + m_iAudioBufferedBytes, uPiece.m_pData + iOffset, iTake);
        m_iAudioBufferedBytes += iTake;
        iOffset += iTake;
        if (m_iAudioBufferedBytes < iChunk)
            break;
        // The chunk inherits the time stamp and words of the piece that completes it; the copied
        // data pointer is replaced at once.
        auto* pChunk = new AudioPiece(uPiece);
        pChunk->m_pData = new uint8_t[iChunk];
        std::memcpy(pChunk->m_pData, m_pAudioBuffer.data(), iChunk);
        pChunk->m_uLength = static_cast<uint32_t>(iChunk);
        m_iAudioBufferedBytes = 0;
        std::lock_guard<std::mutex> lock(m_uAudioLock);
        m_lAudio.push_back(pChunk);
    }
    return true;
}

std::deque<AudioPiece*> RecordingFeed::TakeAudio() {
    std::lock_guard<std::mutex> lock(m_uAudioLock);
    return std::exchange(m_lAudio, {});
}

std::deque<RecordingItem*> RecordingFeed::TakeVideo() {
    std::lock_guard<std::mutex> lock(m_uVideoLock);
    return std::exchange(m_lVideo, {});
}

std::deque<RecordingItem*> RecordingFeed::TakeScreen() {
    std::lock_guard<std::mutex> lock(m_uScreenLock);
    return std::exchange(m_lScreen, {});
}

void RecordingFeed::FreeAudioChunk(AudioPiece* pChunk) {
    if (!pChunk)
        return;
    delete[] pChunk->m_pData;
    delete pChunk;
}
