#include "media/voice/TestSoundClient.h"

#include <chrono>
#include <vector>

#include "MediaUtility/WaveIO.h"
#include "media/MediaPacket.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

namespace {

constexpr const char* RUN_FUNCTION = "TestSoundClient::Run";
// Further behind than this (a stalled machine) the pacing starts again from now instead of
// sending a burst to catch up.
constexpr int MAX_LAG_MS = 100;

}  // namespace

TestSoundClient::TestSoundClient() : m_hWakeEvent(false, false) {}

TestSoundClient::~TestSoundClient()
{
    Stop();
}

bool TestSoundClient::Start()
{
    m_bStop = false;
    return StartThreadAndWait();
}

void TestSoundClient::Stop()
{
    m_bStop = true;
    m_hWakeEvent.Set();
    Join();
}

void TestSoundClient::SetPlaying(bool bPlay)
{
    m_bPlay = bPlay;
    m_hWakeEvent.Set();
}

void TestSoundClient::Run()
{
    WaveIO oWaveIO;
    if (!oWaveIO.Load(m_iResourceId)) {
        LOG_WRITE(RUN_FUNCTION, 3, "oWaveIO.Load() failed");
        return;
    }
    LOG_WRITE(RUN_FUNCTION, 0, "oWaveIO.Load() succeeded.");
    const size_t iBlockSize = size_t(oWaveIO.m_wBitsPerSample) * SAMPLES_PER_BLOCK / 8;
    const size_t iLength = oWaveIO.GetDataLength();
    if (iBlockSize == 0 || iLength < iBlockSize) {
        LOG_WRITE(RUN_FUNCTION, 3, "wave file is too short.");
        return;
    }
    // The packets say 16-bit linear audio; any other sample size would be sent as noise and,
    // swapped as 160 two-byte samples, read past a smaller block.
    if (oWaveIO.m_wBitsPerSample != 16) {
        LOG_WRITE(RUN_FUNCTION, 3, "the wave has %u-bit samples, only 16-bit ones can be played",
                  unsigned(oWaveIO.m_wBitsPerSample));
        return;
    }
    const uint8_t* pData = oWaveIO.GetData();
    const size_t iBlocks = iLength / iBlockSize;
    std::vector<char> vBlock(iBlockSize);

    using Clock = std::chrono::steady_clock;
    size_t iNextBlock = 0;
    bool bWasPlaying = false;
    Clock::time_point tNext = Clock::now();
    while (!m_bStop) {
        if (!m_bPlay) {
            bWasPlaying = false;
            m_bIdle = true;
            m_hWakeEvent.Wait(IDLE_WAIT_MS);
            continue;
        }
        if (!bWasPlaying) {
            // Each test starts at the beginning of the sound.
            bWasPlaying = true;
            m_bIdle = false;
            iNextBlock = 0;
            tNext = Clock::now();
        }
        const uint8_t* pBlock = pData + iNextBlock * iBlockSize;
        // WAVE keeps little-endian samples; the packet carries them big-endian.
        for (size_t i = 0; i + 1 < iBlockSize; i += 2) {
            vBlock[i] = char(pBlock[i + 1]);
            vBlock[i + 1] = char(pBlock[i]);
        }
        iNextBlock = (iNextBlock + 1) % iBlocks;

        const uint32_t uSequence = m_uPacketsSent.load() + 1;
        OwnedMediaPacket oPacket(new MediaPacket());
        oPacket->m_iCommand = MEDIA_COMMAND_VOICE;
        oPacket->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
        oPacket->m_cFlag = 0;
        oPacket->m_iPayloadType = CODEC_KIND_L16;
        oPacket->m_hSequenceNumber = uint16_t(uSequence);
        oPacket->m_lTimeStamp = uint32_t(SAMPLES_PER_BLOCK) * uSequence;
        oPacket->m_iPayloadLength = int(iBlockSize);
        oPacket->m_sPayload = vBlock.data();
        oPacket->WriteHeader(nullptr);
        m_uPacketsSent = uSequence;
        // Without a queue the packet is dropped here.
        if (MediaPacketQueue* pQueue = m_pQueue)
            pQueue->Push(std::move(oPacket));

        // Paced against the clock, not by sleeping 10 ms after each send, so that the sound
        // keeps real time and the playing side's buffer neither drains nor grows.
        tNext += std::chrono::milliseconds(BLOCK_INTERVAL_MS);
        const Clock::time_point tNow = Clock::now();
        if (tNow - tNext > std::chrono::milliseconds(MAX_LAG_MS))
            tNext = tNow;
        // A wake-up (play flag touched) does not send early: only the stop ends the wait.
        for (Clock::time_point t = tNow; t < tNext && !m_bStop; t = Clock::now())
            m_hWakeEvent.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(tNext - t).count() + 1);
    }
}
