/*
 * Runs TestSoundClient against a packet queue and checks what its thread puts there: the header
 * fields, the payload blocks and the number counted as sent. A test registers a wave made in
 * memory, or leaves the client its built-in sound, points the client at the sink's queue, then
 * starts it and sets the play flag, in either order. The client's thread fills the queue while the
 * test thread drains it into parsed packets. Where totals are compared, one more drain after Stop
 * picks up what was queued in between.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MediaUtility/ProgramResources.h"
#include "media/MediaPacket.h"
#include "media/voice/TestSoundClient.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "tools/testtone/WaveFileWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(60);

// One packet as it arrives on the queue, read back from its header bytes.
struct Received {
    int iCommand;
    int iSender;
    int iType;
    bool bFlag;
    unsigned uSequence;
    uint32_t uTimeStamp;
    std::vector<uint8_t> vPayload;
};

class PacketSink {
public:
    // Takes out what a test left queued; the length check in Drain runs on those packets too.
    ~PacketSink() { Drain(); }

    // Takes what is queued, parsing each packet from its buffer.
    void Drain()
    {
        std::unique_ptr<MediaPacketQueue::ItemList> pList = m_oQueue.TakeAll();
        if (!pList)
            return;
        for (const OwnedMediaPacket& oPacket : *pList) {
            // Multi-byte fields are read high byte first: sender in bytes 1 and 2, sequence number
            // in 5 and 6, time stamp in 7 to 10, payload length in 11 to 14. Byte 4 holds the flag
            // in its top bit and the type in the other seven, so 0x86 reads as type 6 with the
            // flag set.
            const auto* p = reinterpret_cast<const uint8_t*>(oPacket->m_sBuffer);
            Received r;
            r.iCommand = p[3];
            r.iSender = (p[1] << 8) | p[2];
            r.iType = p[4] & 0x7F;
            r.bFlag = (p[4] & 0x80) != 0;
            r.uSequence = unsigned((p[5] << 8) | p[6]);
            r.uTimeStamp = (uint32_t(p[7]) << 24) | (uint32_t(p[8]) << 16) | (uint32_t(p[9]) << 8) | p[10];
            const uint32_t uLength = (uint32_t(p[11]) << 24) | (uint32_t(p[12]) << 16) | (uint32_t(p[13]) << 8) | p[14];
            EXPECT_EQ(int(uLength) + MediaPacket::HEADER_SIZE, oPacket->m_hTotalLength);
            // A copy, since the packet list ends with this call while m_vReceived lasts as long as
            // the sink.
            r.vPayload.assign(p + MediaPacket::HEADER_SIZE, p + MediaPacket::HEADER_SIZE + uLength);
            m_vReceived.push_back(std::move(r));
        }
    }

    // Waits (generously) until at least iCount packets arrived.
    bool WaitFor(size_t iCount)
    {
        const Clock::time_point tEnd = Clock::now() + DEADLINE;
        while (Clock::now() < tEnd) {
            Drain();
            // The count is the total since the sink was made, not the new arrivals: a caller that
            // wants two more passes the old size plus two.
            if (m_vReceived.size() >= iCount)
                return true;
            m_oQueue.Wait(100);
        }
        return false;
    }

    MediaPacketQueue m_oQueue;
    std::vector<Received> m_vReceived;
};

// A wave registered under its own id for the time of one test.
class RegisteredWave {
public:
    RegisteredWave(int iId, std::vector<uint8_t> vImage) : m_iId(iId), m_vImage(std::move(vImage))
    {
        // The registration is given a pointer into m_vImage, so the vector is kept as a member;
        // the destructor removes the entry before the vector is destroyed.
        ProgramResources::Add(m_iId, "WAVE", m_vImage.data(), m_vImage.size());
    }
    ~RegisteredWave() { ProgramResources::Remove(m_iId, "WAVE"); }

private:
    int m_iId;
    std::vector<uint8_t> m_vImage;
};

std::vector<uint8_t> Counting(size_t iCount)
{
    std::vector<uint8_t> v(iCount);
    // The i / 256 term keeps the pattern from repeating every 256 bytes. Blocks at 0, 320 and 640
    // begin with 0, 193 and 130, so a block from the wrong offset is noticed.
    for (size_t i = 0; i < iCount; ++i)
        v[i] = uint8_t(i * 7 + i / 256);
    return v;
}

std::vector<uint8_t> WaveOf(int iBits, const std::vector<uint8_t>& vData)
{
    WaveFileWriter oWriter(16000, 1, iBits);
    oWriter.AddChunk("data", vData);
    return oWriter.Finish();
}

// The 320-byte block at iOffset of the data with its sample bytes swapped.
std::vector<uint8_t> Swapped(const std::vector<uint8_t>& vData, size_t iOffset)
{
    std::vector<uint8_t> v(320);
    for (size_t i = 0; i < 320; i += 2) {
        // Wave files hold the low byte first, L16 packets the high byte first: 0, 7, 14, 21
        // becomes 7, 0, 21, 14. The data must hold 320 bytes from iOffset on.
        v[i] = vData[iOffset + i + 1];
        v[i + 1] = vData[iOffset + i];
    }
    return v;
}

}  // namespace

// 1,000 bytes of 16-bit samples: blocks of 320 bytes at 0, 320, 640, then 0 again (the
// 40-byte tail is never sent); sequence numbers from 1, time stamps 160 x sequence.
TEST(TestSoundClientTest, PlaysWholeBlocksInALoopWithSequenceAndTimeStamp)
{
    // 1234 is 4 * 256 + 210, so both sender bytes take part in the check.
    ClientBase::m_iUserId = 1234;
    const std::vector<uint8_t> vData = Counting(1000);
    RegisteredWave oWave(91001, WaveOf(16, vData));
    // Declared before the client, so that the queue outlives the client pointing to it.
    PacketSink oSink;
    TestSoundClient oClient;
    oClient.m_pQueue = &oSink.m_oQueue;
    oClient.m_iResourceId = 91001;
    ASSERT_TRUE(oClient.Start());
    oClient.SetPlaying(true);
    // Eight packets are two full rounds of the three blocks and two of a third, so the jump back
    // to offset 0 is seen twice.
    ASSERT_TRUE(oSink.WaitFor(8)) << "packets queued: " << oSink.m_vReceived.size();
    oClient.SetPlaying(false);
    oClient.Stop();
    oSink.Drain();

    const size_t aOffsets[] = {0, 320, 640};
    for (size_t i = 0; i < oSink.m_vReceived.size(); ++i) {
        SCOPED_TRACE(i);
        const Received& r = oSink.m_vReceived[i];
        EXPECT_EQ(r.iCommand, 0);
        EXPECT_EQ(r.iSender, 1234);
        EXPECT_EQ(r.iType, 6) << "L16 at 16,000 Hz";
        EXPECT_FALSE(r.bFlag);
        EXPECT_EQ(r.uSequence, unsigned(i + 1));
        EXPECT_EQ(r.uTimeStamp, uint32_t(160 * (i + 1)));
        EXPECT_EQ(r.vPayload, Swapped(vData, aOffsets[i % 3]));
    }
    EXPECT_EQ(oClient.m_uPacketsSent.load(), oSink.m_vReceived.size());
}

// Playing again starts the sound from its beginning; the sequence goes on.
TEST(TestSoundClientTest, PlayingAgainStartsTheSoundAgainAndKeepsCounting)
{
    // Ten blocks: after three packets a sound that merely resumed would go on at offset 960, not
    // 0.
    const std::vector<uint8_t> vData = Counting(3200);
    RegisteredWave oWave(91002, WaveOf(16, vData));
    PacketSink oSink;
    TestSoundClient oClient;
    oClient.m_pQueue = &oSink.m_oQueue;
    oClient.m_iResourceId = 91002;
    ASSERT_TRUE(oClient.Start());
    oClient.SetPlaying(true);
    ASSERT_TRUE(oSink.WaitFor(3));
    oClient.SetPlaying(false);
    // Once the thread has seen the flag clear, nothing more comes.
    const Clock::time_point tEnd = Clock::now() + DEADLINE;
    while (!oClient.IsIdle() && Clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(oClient.IsIdle());
    // Read once the thread is idle, so the count no longer grows. Waiting for that many packets
    // clears the first run out of the queue, and iFirstRun is then the index of the second run's
    // first packet.
    const uint32_t uSent = oClient.m_uPacketsSent.load();
    ASSERT_TRUE(oSink.WaitFor(uSent));
    const size_t iFirstRun = oSink.m_vReceived.size();
    oClient.SetPlaying(true);
    ASSERT_TRUE(oSink.WaitFor(iFirstRun + 2));
    oClient.Stop();
    oSink.Drain();

    const Received& r = oSink.m_vReceived[iFirstRun];
    EXPECT_EQ(r.uSequence, unsigned(iFirstRun + 1));
    EXPECT_EQ(r.uTimeStamp, uint32_t(160 * (iFirstRun + 1)));
    EXPECT_EQ(r.vPayload, Swapped(vData, 0));
}

struct NothingToPlayCase {
    const char* sName;
    int iResourceId;
    int iBits;
    size_t iDataBytes;
};

// Waves that cannot be played end the thread by themselves and queue nothing.
TEST(TestSoundClientTest, UnplayableWavesEndTheThreadWithoutSending)
{
    const NothingToPlayCase aCases[] = {
        {"319 bytes: shorter than one block", 91010, 16, 319},
        {"no such resource", 91011, 0, 0},
        {"8-bit samples", 91012, 8, 4000},
        {"an empty data chunk", 91013, 16, 0},
    };
    for (const NothingToPlayCase& uCase : aCases) {
        SCOPED_TRACE(uCase.sName);
        std::unique_ptr<RegisteredWave> pWave;
        // An iBits of 0 means that no wave is registered under the id.
        if (uCase.iBits != 0)
            pWave = std::make_unique<RegisteredWave>(uCase.iResourceId, WaveOf(uCase.iBits, Counting(uCase.iDataBytes)));
        PacketSink oSink;
        TestSoundClient oClient;
        oClient.m_pQueue = &oSink.m_oQueue;
        oClient.m_iResourceId = uCase.iResourceId;
        oClient.SetPlaying(true);
        ASSERT_TRUE(oClient.Start());
        // Asked before Stop, which would end the thread anyway and hide one that keeps running.
        EXPECT_TRUE(oClient.WaitForFinished(60000)) << "the thread should end by itself";
        oClient.Stop();
        oSink.Drain();
        EXPECT_TRUE(oSink.m_vReceived.empty());
        EXPECT_EQ(oClient.m_uPacketsSent.load(), 0u);
    }
}

// The built-in sound plays, and a stop ends the thread while it plays or idles.
TEST(TestSoundClientTest, BuiltInSoundPlaysAndStopEndsTheThread)
{
    PacketSink oSink;
    {
        TestSoundClient oIdle;
        oIdle.m_pQueue = &oSink.m_oQueue;
        ASSERT_TRUE(oIdle.Start());
        oIdle.Stop();
        // With no time allowed for waiting, this holds only if the thread has finished by the time
        // Stop returns.
        EXPECT_TRUE(oIdle.WaitForFinished(0));
    }
    oSink.Drain();
    EXPECT_TRUE(oSink.m_vReceived.empty()) << "nothing is sent while the play flag is clear";

    // The resource id keeps its default, which selects the built-in sound.
    TestSoundClient oClient;
    oClient.m_pQueue = &oSink.m_oQueue;
    ASSERT_TRUE(oClient.Start());
    oClient.SetPlaying(true);
    ASSERT_TRUE(oSink.WaitFor(2));
    oClient.Stop();
    EXPECT_TRUE(oClient.WaitForFinished(0));
    for (const Received& r : oSink.m_vReceived)
        EXPECT_EQ(r.vPayload.size(), 320u);
}
